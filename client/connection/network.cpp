#include "network.h"

#include <dlfcn.h>

#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/iconv_codec.h"
#include "base/integer_text.h"
#include "base/quoting.h"
#include "base/tcp_socket.h"
#include "line_reader.h"
#include "line_writer.h"
#include "net_error.h"
#include "tls_channel.h"

using sqlclient::LineReader;
using sqlclient::LineWriter;
using sqlclient::NetError;
using sqlclient::TlsChannel;
using sqlclient::TlsConnector;

namespace {

// What the socket layer refuses is an I/O failure of the connection, in the socket layer's
// words.
base::TcpSocket connectSocket(const std::string& host, std::int32_t port,
                              std::chrono::milliseconds timeout,
                              const std::function<void()>& whileWaiting) {
    try {
        return base::TcpSocket::connectTo(host, port, timeout, whileWaiting);
    } catch (const base::SocketError& e) {
        throw NetError(NetError::Kind::Io, e.what());
    }
}

void closeSocket(base::TcpSocket& socket, const std::string& what) {
    try {
        socket.close(what);
    } catch (const base::SocketError& e) {
        throw NetError(NetError::Kind::Io, e.what());
    }
}

constexpr std::string_view kNotConnected = "接続できていません。";
// How the gateway's connect answer ends when it honours "$cancel".
constexpr std::string_view kCancelOffer = " [$cancel]";
constexpr std::string_view kLost = "ゲートウェイとの接続が切れました";
constexpr std::string_view kAbandoned = "中止しました";

// The wire carries one request line per line; a line break inside one would split it into
// two requests, the second of which the gateway would run as a command of its own.
bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != text.npos;
}

// A probe answer that does not even begin as a number is text: the gateway's reason for
// refusing the session ("busy: ..."). One that begins as a number and goes wrong is a broken
// port.
bool isRefusal(std::string_view line) {
    if (line.starts_with('-') || line.starts_with('+')) {
        line.remove_prefix(1);
    }
    return !line.empty() && (line[0] < '0' || line[0] > '9');
}

// The TLS module's entry once it has loaded, and how it is loaded (NetWork::setTlsModuleLoader).
struct TlsModule {
    std::mutex mutex;
    std::function<void*()> loader;
    sqlclient::MakeTlsConnector make = nullptr;
};

TlsModule& tlsModule() {
    static TlsModule module;
    return module;
}

// Marks this module's code in memory, for dladdr.
const char kWhereThisModuleIs = 0;

// The TLS module's file in the folder this module was loaded from, when it is there; else its
// name for the dynamic loader's search. The folder is asked of the loader rather than left to
// the RUNPATH: that search follows the object that calls dlopen, which a sanitizer's dlopen
// interceptor makes its own runtime.
std::string tlsModuleFile() {
    Dl_info info{};
    if (::dladdr(&kWhereThisModuleIs, &info) != 0 && info.dli_fname != nullptr) {
        const std::filesystem::path self(info.dli_fname);
        std::error_code error;
        const std::filesystem::path beside = self.parent_path() / sqlclient::kTlsModuleFile;
        if (self.has_parent_path() && std::filesystem::is_regular_file(beside, error)) {
            return beside.string();
        }
    }
    return sqlclient::kTlsModuleFile;
}

void* openTlsModuleFile() {
    const std::string file = tlsModuleFile();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // glibc keeps dlerror's message per thread.
        const char* reason = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
        throw std::runtime_error(reason != nullptr ? reason : file);
    }
    return handle;
}

// The TLS module's entry, the module loaded on the first call that succeeds. Throws NetError
// saying why TLS cannot be used.
sqlclient::MakeTlsConnector tlsEntry() {
    TlsModule& module = tlsModule();
    std::lock_guard lock(module.mutex);
    if (module.make != nullptr) {
        return module.make;
    }
    void* handle = nullptr;
    try {
        handle = module.loader ? module.loader() : openTlsModuleFile();
    } catch (const std::exception& e) {
        throw NetError(NetError::Kind::Io,
                       std::string("cannot use TLS: its library does not load: ") + e.what());
    }
    void* entry = handle != nullptr ? ::dlsym(handle, sqlclient::kTlsModuleEntry) : nullptr;
    if (entry == nullptr) {
        throw NetError(NetError::Kind::Io, std::string("cannot use TLS: its library has no ") +
                                               sqlclient::kTlsModuleEntry);
    }
    module.make = reinterpret_cast<sqlclient::MakeTlsConnector>(entry);
    return module.make;
}

// The client's TLS settings of this connect, from the TLS module; what does not load is a
// connect error that says so.
std::unique_ptr<TlsConnector> makeTlsConnector(const sqlclient::TlsSettings& settings) {
    const sqlclient::MakeTlsConnector make = tlsEntry();
    try {
        return std::unique_ptr<TlsConnector>(make(settings));
    } catch (const std::runtime_error& e) {
        throw NetError(NetError::Kind::Io, e.what());
    }
}

// The TLS handshake on a connection just made to peer; a failure is an I/O failure of the
// connection that says what went wrong.
std::unique_ptr<TlsChannel> startTls(const TlsConnector& connector, const base::TcpSocket& socket,
                                     const std::string& host, const std::string& peer,
                                     std::chrono::milliseconds timeout) {
    try {
        return connector.connect(socket.fd(), host, std::chrono::steady_clock::now() + timeout);
    } catch (const std::runtime_error& e) {
        throw NetError(NetError::Kind::Io, "TLS with " + peer + ": " + e.what());
    }
}

void report(std::string_view heading, std::string_view description) {
    std::cout << heading << description << std::endl;
}

}  // namespace

void NetWork::setTlsModuleLoader(std::function<void*()> loader) {
    TlsModule& module = tlsModule();
    std::lock_guard lock(module.mutex);
    module.loader = std::move(loader);
    module.make = nullptr;
}

NetWork::NetWork() = default;

NetWork::NetWork(Options options) : options_(std::move(options)) {}

NetWork::~NetWork() = default;

NetWork::NetWork(NetWork&&) noexcept = default;

NetWork& NetWork::operator=(NetWork&&) noexcept = default;

void NetWork::setOptions(Options options) {
    options_ = std::move(options);
}

bool NetWork::NConnect() {
    return NConnect(s_username + "/" + s_passwd + "@" + s_dsn);
}

bool NetWork::NConnect(const std::string& msg) {
    DisConnect();
    get_list.clear();
    answers_.reset();
    interrupt_.value.store(Interrupt::None);
    cancelOffered_ = false;
    cancelSent_ = false;
    if (hasLineBreak(msg)) {
        failConnect("the credentials line holds a line break, which would end it early");
        return false;
    }
    try {
        return handshake(msg);
    } catch (const std::exception& e) {
        failConnect(e.what());
        return false;
    }
}

bool NetWork::handshake(const std::string& msg) {
    // An empty wireCharset gives the locale's character set (base::localeCharset).
    using Codec = base::TextCodec;
    Codec encoder(Codec::Direction::FromUtf8, options_.wireCharset);
    Codec decoder(Codec::Direction::ToUtf8, options_.wireCharset);

    std::unique_ptr<TlsConnector> tlsConnector;
    if (tlsMode != TlsMode::Off) {
        tlsConnector = makeTlsConnector({tlsMode == TlsMode::Verify, tlsCa, tlsCert, tlsKey});
    }
    const std::string probePeer = ServerName + ":" + std::to_string(ServerPort);
    // The attempts wait a slice at a time, as reads do, so that they can be given up.
    const auto whileConnecting = [this] { betweenSlices(Phase::Connecting); };
    base::TcpSocket probe =
        connectSocket(ServerName, ServerPort, options_.connectTimeout, whileConnecting);
    std::unique_ptr<TlsChannel> probeTls;
    if (tlsConnector) {
        probeTls = startTls(*tlsConnector, probe, ServerName, probePeer, options_.connectTimeout);
    }
    std::string portLine;
    try {
        LineReader probeReader(probe.fd(), options_.probeTimeout,
                               Codec(Codec::Direction::ToUtf8, options_.wireCharset),
                               probeTls.get());
        probeReader.setWaitSlices(options_.waitSlice, [this] { betweenSlices(Phase::Connecting); });
        if (!probeReader.readLine(portLine)) {
            throw NetError(NetError::Kind::EndOfStream,
                           "the gateway at " + probePeer +
                               " closed the probe connection before sending the session port");
        }
    } catch (const NetError& e) {
        if (e.kind() == NetError::Kind::Timeout) {
            throw NetError(e.kind(), "no session port from " + probePeer + " within " +
                                         std::to_string(options_.probeTimeout.count()) + " ms");
        }
        if (e.kind() == NetError::Kind::Abandoned) {
            throw;
        }
        if (e.kind() == NetError::Kind::Io) {
            throw NetError(e.kind(),
                           "cannot read the session port from " + probePeer + ": " + e.what());
        }
        throw;
    }
    const std::optional<std::int32_t> port = base::parseInt32(portLine);
    if (!port && isRefusal(portLine)) {
        // A gateway that will not open a session says why in place of the port.
        throw NetError(NetError::Kind::Format, portLine);
    }
    if (!port) {
        throw NetError(NetError::Kind::Format,
                       "the session port " + base::quoted(portLine, base::QuoteStyle::Plain) +
                           " from " + probePeer + " is not a decimal integer");
    }
    port_no = *port;
    if (port_no < 1 || port_no > 65535) {
        throw NetError(NetError::Kind::Format, "the session port " + std::to_string(port_no) +
                                                   " from " + probePeer +
                                                   " is out of range 1 to 65535");
    }
    probeTls.reset();
    closeSocket(probe, "the probe connection to " + probePeer);

    sessionPeer_ = ServerName + ":" + std::to_string(port_no);
    auto session = std::make_unique<base::TcpSocket>(
        connectSocket(ServerName, port_no, options_.connectTimeout, whileConnecting));
    session->giveUpUnreachablePeer(options_.unreachableAfter);
    if (tlsConnector) {
        tls_ = startTls(*tlsConnector, *session, ServerName, sessionPeer_, options_.connectTimeout);
    }
    s = std::move(session);
    prtream = std::make_unique<LineWriter>(s->fd(), std::move(encoder), tls_.get());
    istream =
        std::make_unique<LineReader>(s->fd(), options_.readTimeout, std::move(decoder), tls_.get());
    istream->setWaitSlices(options_.waitSlice, [this] {
        betweenSlices(connectAnswerOwed_ ? Phase::Connecting : Phase::Answer);
    });
    prtream->writeLine("$ncon");
    prtream->writeLine(msg);
    answers_.requestSent();
    connectAnswerOwed_ = true;
    return true;
}

void NetWork::failConnect(const std::string& description) {
    strError = description;
    report("接続エラー:", description);
}

bool NetWork::DisConnect() {
    if (!s) {
        return true;
    }
    try {
        prtream->writeLine("$dis");
        prtream->close();
        istream->close();
        if (tls_) {
            tls_->shutdown();
        }
        closeSocket(*s, "the session connection to " + sessionPeer_);
    } catch (const NetError& e) {
        strError = e.what();
        report("切断エラー:", e.what());
        return false;
    }
    std::cout << "close" << std::endl;
    dropSession();
    return true;
}

void NetWork::dropSession() noexcept {
    prtream.reset();
    istream.reset();
    tls_.reset();
    s.reset();
    answers_.reset();
    connectAnswerOwed_ = false;
    cancelOffered_ = false;
}

void NetWork::lose(std::string_view heading, const std::string& cause) {
    strError = std::string(kLost) + "（" + cause + "）";
    report(heading, *strError);
    dropSession();
}

void NetWork::betweenSlices(Phase phase) {
    if (waitHook_) {
        waitHook_();
    }
    switch (interrupt_.value.load()) {
        case Interrupt::None:
            return;
        case Interrupt::Abandon:
            break;
        case Interrupt::Cancel:
            if (phase == Phase::Connecting) {
                break;
            }
            if (cancelOffered_ && !cancelSent_ && prtream) {
                // The gateway reads it while the statement runs and answers the statement
                // with its cancel; after the answer it drops the line unanswered.
                prtream->writeLine("$cancel");
                cancelSent_ = true;
            }
            interrupt_.value.store(Interrupt::None);
            return;
    }
    interrupt_.value.store(Interrupt::None);
    throw NetError(NetError::Kind::Abandoned, std::string(kAbandoned));
}

bool NetWork::Send(const std::string& msg) {
    static const std::string prefix = "$tran1";
    return sendLines(&prefix, msg);
}

bool NetWork::Send2(const std::string& msg) {
    static const std::string prefix = "$tran2";
    return sendLines(&prefix, msg);
}

bool NetWork::Send3(const std::string& msg) {
    return sendLines(nullptr, msg);
}

bool NetWork::Send3(const std::string& msg, const std::string& pre) {
    return sendLines(&pre, msg);
}

bool NetWork::sendLines(const std::string* prefix, const std::string& msg) {
    get_list.clear();
    if (!s) {
        return true;
    }
    try {
        if (hasLineBreak(msg) || (prefix != nullptr && hasLineBreak(*prefix))) {
            throw std::invalid_argument(
                "a request line holds a line break, which the gateway would read as two "
                "requests; nothing was sent");
        }
        interrupt_.value.store(Interrupt::None);
        cancelSent_ = false;
        if (prefix != nullptr) {
            prtream->writeLine(*prefix);
        }
        prtream->writeLine(msg);
        answers_.requestSent();
        return true;
    } catch (const std::exception& e) {
        strError = e.what();
        report("エラー!", e.what());
        return false;
    }
}

void NetWork::Rece() {
    Rece(options_.answerWait);
}

void NetWork::Rece(std::chrono::milliseconds longest) {
    if (!s) {
        report("", kNotConnected);
        get_list.emplace_back(kNotConnected);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        for (;;) {
            try {
                answers_.read(*istream, get_list, sessionPeer_);
                break;
            } catch (const NetError& e) {
                // A statement that runs long is no failure: while the session lives, each
                // wait that brought nothing is followed by another, up to the bound.
                const bool boundReached =
                    longest.count() > 0 && std::chrono::steady_clock::now() - started >= longest;
                // With no answer owed (no request went out) nothing is on its way.
                if (e.kind() != NetError::Kind::Timeout || boundReached || answers_.owed() == 0) {
                    throw;
                }
            }
        }
        if (std::exchange(connectAnswerOwed_, false) && !get_list.empty()) {
            cancelOffered_ = std::string_view(get_list[0]).ends_with(kCancelOffer);
        }
    } catch (const NetError& e) {
        switch (e.kind()) {
            case NetError::Kind::Timeout:
                strError = e.what();
                report("受信エラー:", e.what());
                break;
            case NetError::Kind::Io:
                lose("受信エラー:", sessionPeer_ + " から読めません: " + e.what());
                break;
            case NetError::Kind::EndOfStream:
                // The list shows an empty line for an answer cut short; strError says why.
                get_list.clear();
                get_list.push_back({});
                lose("エラー!", sessionPeer_ + " が応答の途中で接続を閉じました");
                break;
            case NetError::Kind::Abandoned:
                strError = std::string(kAbandoned) + "。ゲートウェイとの接続を切りました";
                report("受信エラー:", *strError);
                dropSession();
                break;
            case NetError::Kind::Format:
                strError = e.what();
                report("エラー!", e.what());
                get_list.clear();
                get_list.push_back(*strError);
                break;
        }
    } catch (const std::exception& e) {
        strError = e.what();
        report("エラー!", e.what());
        get_list.clear();
        get_list.push_back(*strError);
    }
}
