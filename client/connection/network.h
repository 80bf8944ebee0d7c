#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer_list.h"
#include "answer_reader.h"

namespace base {
class TcpSocket;
}  // namespace base
namespace sqlclient {
class LineReader;
class LineWriter;
class TlsChannel;
}  // namespace sqlclient

// NetWork is the SQL client's connection to the gateway: it opens a session (a probe
// connection that yields the session port, then the session connection), writes requests as
// text lines and reads each answer, up to its "$ENDLINE$" terminator line, into get_list.
//
// The client owns exactly one NetWork and shares it with its window; it is used by one thread
// at a time (the event thread, or the run thread in console mode) and takes no locks. Every
// call blocks that thread: a read waits at most Options::readTimeout without data, a connection
// attempt at most Options::connectTimeout, the session port read at most
// Options::probeTimeout.
//
// Failures are reported the client's way: the operation returns false (Rece has no result),
// keeps the description in strError and writes one Japanese line on std::cout, flushed:
// "接続エラー:", "切断エラー:", "受信エラー:" or "エラー!" followed by the description.
//
// Text is UTF-8 inside; on the wire it is in the locale's character set as base::localeCharset
// chooses it (a no-op on a UTF-8 locale; the plain ASCII of the C locale counts as UTF-8, a
// Shift_JIS locale is CP932), converted by the rules of wire_text.h. The lines on std::cout are
// UTF-8. Lines written end in CR LF and are flushed one by one; lines read end at LF, CR or
// CR LF.
//
// A time-out does not lose track of the answers: NetWork counts the answers it is owed. A Rece
// that starts while an earlier answer is still owed first reads and discards that stale answer
// up to its terminator, then reads its own; while only one answer is owed, a Rece after a
// time-out simply goes on reading that answer (lines already read stay in get_list).
class NetWork {
public:
    // Bounds on every wait, and the wire's character set. The shipped values are the default
    // member values; tests pass shorter ones so that no test waits longer than it must.
    struct Options {
        // One wait on the session connection: a read that sees no byte for this long ends
        // with "Read timed out", and Rece waits again while an answer is owed, up to
        // answerWait.
        std::chrono::milliseconds readTimeout{1000};
        // One connection attempt (name resolution excluded) over all addresses of the host.
        std::chrono::milliseconds connectTimeout{10000};
        // The wait for the session port line on the probe connection.
        std::chrono::milliseconds probeTimeout{10000};
        // The longest Rece waits for one answer, over all its reads; zero: no bound, the wait
        // lasts as long as the session.
        std::chrono::milliseconds answerWait{0};
        // A session whose gateway has been unreachable this long (no acknowledgement of data
        // or keep-alive probes: a dead link or host) ends as lost, even while an answer is
        // awaited without a bound; a gateway that is reachable but slow is waited for.
        std::chrono::seconds unreachableAfter{60};
        // How often a wait calls the wait hook and looks for a cancel.
        std::chrono::milliseconds waitSlice{50};
        // The iconv name of the wire's character set; empty means the locale's character set
        // (base::localeCharset: LC_CTYPE of the environment, whether or not the program called
        // setlocale).
        std::string wireCharset;
    };

    NetWork();
    explicit NetWork(Options options);
    ~NetWork();
    NetWork(const NetWork&) = delete;
    NetWork& operator=(const NetWork&) = delete;
    NetWork(NetWork&&) noexcept;
    NetWork& operator=(NetWork&&) noexcept;

    // Takes effect at the next NConnect (the time-outs of an open session stay as they were).
    void setOptions(Options options);
    const Options& options() const { return options_; }

    // Joins the credentials line s_username + "/" + s_passwd + "@" + s_dsn and calls
    // NConnect(msg) with it.
    bool NConnect();
    // Ends any earlier session (its "$dis" is sent), performs the handshake with
    // ServerName:ServerPort, then writes "$ncon" and msg. Also empties get_list, so that the
    // connect answer is never confused with the previous session's last answer. False on any
    // failure, a session port outside 1 to 65535 and a msg holding a line break (CR or LF)
    // included; a probe answer that is not a number is the gateway's refusal ("busy: ..."),
    // and its text is the description; a failure after the session connection was made leaves it
    // recorded in s, for the caller to close with DisConnect().
    bool NConnect(const std::string& msg);
    // Writes "$dis", closes the session and writes "close" on std::cout. True, and nothing
    // written, when there is no session.
    bool DisConnect();
    // The send family returns true, writing nothing, when there is no session. A line holding
    // a line break (CR or LF) would reach the gateway as two requests: it is refused with
    // false and "エラー!", and nothing is written. Write errors are not reported; a broken
    // session shows when the answer is read.
    //
    // Query statement: empties get_list, writes "$tran1" and msg.
    bool Send(const std::string& msg);
    // Other statement: empties get_list, writes "$tran2" and msg.
    bool Send2(const std::string& msg);
    // Control command: empties get_list, writes msg alone.
    bool Send3(const std::string& msg);
    // Two-line command: empties get_list, writes pre, then msg (the second argument goes
    // first), as in Send3(table, "$shtables").
    bool Send3(const std::string& msg, const std::string& pre);
    // Reads one answer into get_list: the body lines, count line and terminator left out.
    // Without a session it writes and appends "接続できていません。".
    void Rece();
    // The same, waiting at most `longest` in all (zero: no bound) instead of
    // Options::answerWait.
    void Rece(std::chrono::milliseconds longest);

    // Runs on the waiting thread a few times a second while a read waits (Options::waitSlice);
    // empty for none. It must not use this object, except for the calls below.
    void setWaitHook(std::function<void()> hook) { waitHook_ = std::move(hook); }
    // Asks for the end of the wait under way: the running statement is cancelled through
    // "$cancel" when the gateway offered it (its answer then comes, an error, and the session
    // goes on), a connect is given up; a statement wait on a gateway that offers no cancel goes
    // on. Any thread; safe in a signal handler.
    void requestCancel() noexcept { interrupt_.value.store(Interrupt::Cancel); }
    // Gives up the wait under way and closes the session, as the gateway may never answer.
    // Any thread; safe in a signal handler.
    void abandonWait() noexcept { interrupt_.value.store(Interrupt::Abandon); }
    // The gateway's connect answer offered "$cancel".
    bool cancelOffered() const { return cancelOffered_; }
    // A "$cancel" went out for the request under way.
    bool cancelSent() const { return cancelSent_; }

    // True exactly when a session connection is recorded in s.
    bool isConnected() const { return s != nullptr; }
    // The session port received in the last handshake (0 before any).
    std::int32_t sessionPort() const { return port_no; }

    // The body lines of the last answer, in arrival order, stored packed; its memory is kept
    // from answer to answer.
    sqlclient::AnswerList get_list;
    // The session connection and its line streams; empty when there is no session.
    std::unique_ptr<base::TcpSocket> s;
    std::unique_ptr<sqlclient::LineReader> istream;
    std::unique_ptr<sqlclient::LineWriter> prtream;
    // Description of the last failure; empty until one happens.
    std::optional<std::string> strError;
    std::string ServerName = "localhost";
    std::int32_t ServerPort = 2550;
    std::string s_username;
    std::string s_passwd;
    std::string s_dsn;
    // TLS to the gateway, on both the probe and the session connection; read from the
    // parameters "tls", "tls_ca", "tls_cert" and "tls_key", and taking effect at the next
    // NConnect. Off, the default, speaks plain TCP, byte for byte as without these settings.
    // Require encrypts without checking the gateway's certificate; Verify checks that it
    // chains to a certificate of tlsCa (empty: the system's trusted ones) and that it names
    // ServerName. tlsCert and tlsKey (PEM files) are the certificate the client shows, for a
    // gateway that requires one. A failed handshake is a connect error that says what failed.
    enum class TlsMode { Off, Require, Verify };
    TlsMode tlsMode = TlsMode::Off;
    std::string tlsCa;
    std::string tlsCert;
    std::string tlsKey;

    // Where the TLS (OpenSSL) comes from: a module of its own, NetTls, loaded at the first
    // connect that asks for TLS, so that a process that never does loads no libssl. By
    // default it is opened from the folder this module was loaded from (libNetTls.so), or by
    // that name through the dynamic loader's search when it is not there. A program that carries
    // the module elsewhere (the Client deliverable, in its class container) gives the function that
    // loads it and returns its dlopen handle, or throws std::runtime_error saying why it cannot;
    // empty restores the default. A module that does not load fails that connect, and strError says
    // why; the next connect tries again. Set before the first connect; any thread may connect then.
    static void setTlsModuleLoader(std::function<void*()> loader);

private:
    enum class Interrupt { None, Cancel, Abandon };
    // What a cancel does during the wait under way.
    enum class Phase { Connecting, Answer };

    bool sendLines(const std::string* prefix, const std::string& msg);
    // Between the slices of a wait: the hook, then the user's interrupt.
    void betweenSlices(Phase phase);
    // Closes the session without a word to the gateway: it is gone, or will not answer.
    void dropSession() noexcept;
    // A lost session: strError says so with its cause, and the session is closed.
    void lose(std::string_view heading, const std::string& cause);
    bool handshake(const std::string& msg);
    void failConnect(const std::string& description);

    std::int32_t port_no = 0;
    Options options_;
    // The answers owed on this session, and where reading the oldest one stands.
    sqlclient::AnswerReader answers_;
    // host:port of the session, for failure descriptions.
    std::string sessionPeer_;
    // The TLS connection over s, when the session speaks TLS.
    std::unique_ptr<sqlclient::TlsChannel> tls_;
    std::function<void()> waitHook_;
    // The user's interrupt, set from any thread or a signal handler; moves with its value.
    struct InterruptFlag {
        std::atomic<Interrupt> value = Interrupt::None;
        static_assert(std::atomic<Interrupt>::is_always_lock_free, "set from a signal handler");
        InterruptFlag() = default;
        ~InterruptFlag() = default;
        InterruptFlag(const InterruptFlag&) = delete;
        InterruptFlag& operator=(const InterruptFlag&) = delete;
        InterruptFlag(InterruptFlag&& other) noexcept : value(other.value.load()) {}
        InterruptFlag& operator=(InterruptFlag&& other) noexcept {
            value.store(other.value.load());
            return *this;
        }
    };
    InterruptFlag interrupt_;
    // The next answer read is the connect answer, which tells whether "$cancel" is offered.
    bool connectAnswerOwed_ = false;
    bool cancelOffered_ = false;
    bool cancelSent_ = false;
};
