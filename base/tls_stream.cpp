/*
 * Runs TLS over an already connected socket with OpenSSL. A context is built once with protocol,
 * ciphers and certificates; accept() or connect() makes a connection from it, switches the socket
 * to non-blocking and hands out a stream only once the handshake has succeeded. Handshake, read()
 * and write() share one pattern: try the OpenSSL call, and when it wants the socket, poll in
 * wait() and try again. OpenSSL's error queue belongs to the thread, so it is cleared before these
 * loops and drained by takeErrors() after a failure.
 */
#include "base/tls_stream.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <utility>

#include "base/errno_text.h"

namespace base {

namespace {

using Clock = std::chrono::steady_clock;

// TLS 1.2's suites with forward secrecy and authenticated encryption only; TLS 1.3 has no
// others.
constexpr const char* kCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.3's suites, the quickest first (AES-128 where the processor has AES instructions).
constexpr const char* kCipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";

// The reason of the oldest entry of OpenSSL's error queue, the first failure and so the cause
// of the others; the queue is emptied. fallback when the queue holds none.
std::string takeErrors(const std::string& fallback) {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        // Later entries are only popped: one left behind could make SSL_get_error misjudge the
        // next call on this thread.
        if (!reason.empty()) {
            continue;
        }
        if (ERR_SYSTEM_ERROR(code)) {
            reason = errnoText(static_cast<int>(ERR_GET_REASON(code)));
            continue;
        }
        const char* text = ERR_reason_error_string(code);
        std::array<char, 256> buffer{};
        if (text == nullptr) {
            ERR_error_string_n(code, buffer.data(), buffer.size());
            text = buffer.data();
        }
        reason = text;
    }
    if (reason == "no start line") {
        return "not a PEM file (no start line)";
    }
    return reason.empty() ? fallback : reason;
}

// The caller owns the result and puts it into a TlsContext at once, whose destructor then frees it
// if a later step throws.
ssl_ctx_st* newContext(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    if (ctx == nullptr) {
        throw TlsError("cannot set up TLS: " + takeErrors("out of memory"));
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Records are read with as few receives as the bytes that have come allow, rather than a
    // receive for each header and another for each body.
    SSL_CTX_set_read_ahead(ctx, 1);
    // Sessions are not resumed (no tickets, no cache): a client makes few connections, and
    // each ticket would cost every handshake a message for nothing.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // SSL_OP_NO_TICKET covers TLS 1.2's tickets, the count of zero above TLS 1.3's. With
    // SSL_OP_IGNORE_UNEXPECTED_EOF a peer that closes the socket without the closing alert counts
    // as an orderly end, so read() returns Closed with an empty error().
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                                 SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, kCipherSuites) != 1) {
        SSL_CTX_free(ctx);
        throw TlsError("cannot set up TLS's cipher list: " + takeErrors("unknown reason"));
    }
    return ctx;
}

// The certificate goes in first: loading the key then compares the two, so a mismatch already
// shows there and gets its own message. whose only words the text, as in "cannot load the client
// key".
void loadCertificate(SSL_CTX* ctx, const std::string& certFile, const std::string& keyFile,
                     const char* whose) {
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        throw TlsError(std::string("cannot load ") + whose + " certificate " + certFile + ": " +
                       takeErrors("not a PEM certificate"));
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const std::string reason = takeErrors("not a PEM private key");
        if (reason == "key values mismatch") {
            throw TlsError("the key " + keyFile + " does not match the certificate " + certFile);
        }
        throw TlsError(std::string("cannot load ") + whose + " key " + keyFile + ": " + reason);
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        throw TlsError("the key " + keyFile + " does not match the certificate " + certFile + ": " +
                       takeErrors("they differ"));
    }
}

// Writes on the socket with MSG_NOSIGNAL: a peer that went away is a failed write, never a
// SIGPIPE for a process that has not ignored it (the client is a library in other programs).
int sendWithoutSignal(BIO* bio, const char* data, int size) {
    const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
    const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // The flags are cleared on each write and set again just for an error worth retrying, such as
    // a full send buffer. That flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE, which the
    // callers wait on, instead of a failure.
    BIO_clear_retry_flags(bio);
    if (sent < 0 && BIO_sock_should_retry(static_cast<int>(sent))) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

// The socket BIO of OpenSSL with the write above; made once, shared by every connection.
const BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* plain = BIO_s_socket();
        BIO_METHOD* made = BIO_meth_new(BIO_TYPE_SOCKET, "socket without SIGPIPE");
        if (made != nullptr) {
            BIO_meth_set_write(made, sendWithoutSignal);
            BIO_meth_set_read(made, BIO_meth_get_read(plain));
            BIO_meth_set_puts(made, BIO_meth_get_puts(plain));
            BIO_meth_set_ctrl(made, BIO_meth_get_ctrl(plain));
            BIO_meth_set_create(made, BIO_meth_get_create(plain));
            BIO_meth_set_destroy(made, BIO_meth_get_destroy(plain));
        }
        return made;
    }();
    return method;
}

// A TLS connection of context on fd, which stays the caller's.
SSL* newConnection(SSL_CTX* context, int fd) {
    SSL* ssl = SSL_new(context);
    BIO* bio = socketMethod() != nullptr ? BIO_new(socketMethod()) : nullptr;
    if (ssl == nullptr || bio == nullptr) {
        SSL_free(ssl);
        BIO_free(bio);
        throw TlsError("cannot set up TLS: " + takeErrors("out of memory"));
    }
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    // Given the same BIO for both directions, SSL_set_bio takes over the single reference, so
    // SSL_free alone releases both objects; BIO_NOCLOSE keeps it off the descriptor.
    SSL_set_bio(ssl, bio, bio);
    return ssl;
}

void setBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

// Turns a deadline into poll's time-out: -1, no limit, for the largest time point, otherwise whole
// milliseconds rounded up. With 2.3 ms left it gives 3, so poll does not return just short of the
// deadline; 5 ms past it, -5 is clamped to 0, which callers take as expired.
int millisecondsLeft(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
}

// Words a failed client handshake the way a user can act on it.
std::string clientFailure(SSL* ssl, bool verifies, const std::string& hostName,
                          const std::string& reason) {
    // The verdict comes before the reason, since the error queue would only say that verification
    // failed. Without verification the reason alone decides.
    const long verdict = verifies ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
        return "the gateway's certificate does not name " + hostName;
    }
    if (verdict != X509_V_OK) {
        return std::string("the gateway's certificate is not trusted: ") +
               X509_verify_cert_error_string(verdict);
    }
    if (reason == "wrong version number" || reason == "packet length too long" ||
        reason == "unknown protocol" || reason == "record layer failure") {
        return "the gateway does not speak TLS (" + reason + ")";
    }
    return "the TLS handshake with the gateway failed: " + reason;
}

}  // namespace

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

TlsContext::TlsContext(TlsContext&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)), check_(other.check_) {}

TlsContext& TlsContext::operator=(TlsContext&& other) noexcept {
    // Without this test a self-move would free the settings and then store the freed pointer back.
    if (this != &other) {
        SSL_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
        check_ = other.check_;
    }
    return *this;
}

TlsContext TlsContext::server(const std::string& certFile, const std::string& keyFile,
                              const std::string& clientCa) {
    TlsContext context;
    context.ctx_ = newContext(TLS_server_method());
    SSL_CTX* ctx = context.ctx_;
    loadCertificate(ctx, certFile, keyFile, "the");
    if (!clientCa.empty()) {
        // The file is read twice for two uses: names are sent to clients so that they can pick a
        // fitting certificate, while the verify locations are what that certificate is checked
        // against.
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCa.c_str());
        if (names == nullptr ||
            SSL_CTX_load_verify_locations(ctx, clientCa.c_str(), nullptr) != 1) {
            // names still belongs to this function here, and may be null;
            // SSL_CTX_set_client_CA_list below takes it over.
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            throw TlsError("cannot load the client certificate authorities " + clientCa + ": " +
                           takeErrors("no PEM certificate in it"));
        }
        SSL_CTX_set_client_CA_list(ctx, names);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    return context;
}

TlsContext TlsContext::client(Check check, const std::string& caFile, const std::string& certFile,
                              const std::string& keyFile) {
    TlsContext context;
    context.ctx_ = newContext(TLS_client_method());
    context.check_ = check;
    SSL_CTX* ctx = context.ctx_;
    if (check == Check::Verify) {
        const int loaded = caFile.empty()
                               ? SSL_CTX_set_default_verify_paths(ctx)
                               : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
        if (loaded != 1) {
            throw TlsError("cannot load the trusted certificates " + caFile + ": " +
                           takeErrors("no PEM certificate in it"));
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    // With only certFile given, that file must hold both certificate and key. With only keyFile
    // given, loading fails on the certificate instead of passing over the key.
    if (!certFile.empty() || !keyFile.empty()) {
        loadCertificate(ctx, certFile, keyFile.empty() ? certFile : keyFile, "the client");
    }
    return context;
}

TlsStream::TlsStream(ssl_st* ssl, int fd) : ssl_(ssl), fd_(fd) {}

TlsStream::~TlsStream() {
    // Frees the BIO too but leaves fd open, and sends no closing alert: shutdown() has to come
    // before.
    SSL_free(ssl_);
}

// True means the OpenSSL call should be tried again; false, that time ran out or wakeFd has an
// event, even if the socket is ready too. A hang-up or error on the socket counts as ready, so
// that the retried call reports it.
bool TlsStream::wait(int sslError, int timeoutMs, int wakeFd) {
    std::array<pollfd, 2> entries{};
    // The direction comes from OpenSSL's answer, not from the caller's operation: a read may need
    // to send and a write to receive.
    entries[0] = {fd_, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    entries[1] = {wakeFd, POLLIN, 0};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = ::poll(entries.data(), count, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A failed poll lets the next call on the socket report the failure.
        return ready != 0 && (count == 1 || entries[1].revents == 0);
    }
}

std::unique_ptr<TlsStream> TlsStream::accept(const TlsContext& context, int fd,
                                             Clock::time_point deadline, int wakeFd) {
    SSL* ssl = newConnection(context.ctx_, fd);
    std::unique_ptr<TlsStream> stream(new TlsStream(ssl, fd));
    setBlocking(fd, false);
    // SSL_get_error looks at the thread's error queue as well; an old entry there would turn a
    // mere wait into a failure.
    ERR_clear_error();
    for (;;) {
        const int rc = SSL_accept(ssl);
        if (rc == 1) {
            return stream;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const int saved = errno;
            std::string reason = takeErrors(error == SSL_ERROR_SYSCALL && saved != 0
                                                ? errnoText(saved)
                                                : "the peer closed the connection");
            if (SSL_get_verify_result(ssl) != X509_V_OK) {
                reason += std::string(" (client certificate: ") +
                          X509_verify_cert_error_string(SSL_get_verify_result(ssl)) + ")";
            }
            throw TlsError("TLS handshake failed: " + reason);
        }
        // The deadline covers the whole handshake, so the remainder is worked out anew for each
        // wait. Without the test for 0, a peer sending its bytes one by one could keep the loop
        // going past it. A wake through wakeFd ends in the same error.
        const int left = millisecondsLeft(deadline);
        if (left == 0 || !stream->wait(error, left, wakeFd)) {
            throw TlsError("TLS handshake not done in time");
        }
    }
}

std::unique_ptr<TlsStream> TlsStream::connect(const TlsContext& context, int fd,
                                              const std::string& hostName,
                                              Clock::time_point deadline) {
    SSL* ssl = newConnection(context.ctx_, fd);
    std::unique_ptr<TlsStream> stream(new TlsStream(ssl, fd));
    // An address is checked against the certificate's addresses, a name against its names
    // (and sent as the server name).
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // The call doubles as the test for an address: it fails on text that is not one, and the entry
    // this may leave in the error queue is removed.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str()) != 1) {
        ERR_clear_error();
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (context.verifies() && SSL_set1_host(ssl, hostName.c_str()) != 1) {
            throw TlsError("cannot check the host name " + hostName);
        }
        SSL_set_tlsext_host_name(ssl, hostName.c_str());
    }
    setBlocking(fd, false);
    ERR_clear_error();
    for (;;) {
        const int rc = SSL_connect(ssl);
        if (rc == 1) {
            return stream;
        }
        const int error = SSL_get_error(ssl, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const int saved = errno;
            const std::string reason =
                takeErrors(error == SSL_ERROR_SYSCALL && saved != 0
                               ? errnoText(saved)
                               : "the gateway closed the connection during the handshake");
            throw TlsError(clientFailure(ssl, context.verifies(), hostName, reason));
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0 || !stream->wait(error, left, -1)) {
            throw TlsError("the TLS handshake with the gateway did not finish in time");
        }
    }
}

TlsStream::Status TlsStream::read(char* data, std::size_t size, std::size_t& got,
                                  std::chrono::milliseconds timeout) {
    // A negative time-out becomes the largest time point, for which millisecondsLeft() gives -1
    // and poll waits without limit.
    const Clock::time_point deadline =
        timeout.count() < 0 ? Clock::time_point::max() : Clock::now() + timeout;
    ERR_clear_error();
    // With nothing buffered, the wait comes first: a receive now would mostly find nothing.
    if (SSL_has_pending(ssl_) == 0) {
        // Poll does not see bytes OpenSSL has already read ahead, hence the test for pending ones.
        // With a time-out of 0 and none pending, this returns TimedOut without touching the
        // socket.
        const int left = millisecondsLeft(deadline);
        if (left == 0 || !wait(SSL_ERROR_WANT_READ, left, -1)) {
            got = 0;
            return Status::TimedOut;
        }
    }
    for (;;) {
        got = 0;
        const int rc = SSL_read_ex(ssl_, data, size, &got);
        if (rc == 1) {
            return Status::Data;
        }
        const int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // Part of a record may have come, which yields no data yet; the wait for the rest uses
            // what remains of the same deadline.
            const int left = millisecondsLeft(deadline);
            if (left == 0 || !wait(error, left, -1)) {
                return Status::TimedOut;
            }
            continue;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            error_.clear();
        } else if (error == SSL_ERROR_SYSCALL) {
            error_ = errno != 0 ? errnoText(errno) : std::string();
            ERR_clear_error();
        } else {
            error_ = "TLS: " + takeErrors("unknown failure");
        }
        return Status::Closed;
    }
}

bool TlsStream::write(const char* data, std::size_t size) {
    // -1 means not asked yet: the option is read at the first write and kept, so a later change of
    // it on the socket has no effect here. A failed query leaves 0, no limit.
    if (sendTimeout_.count() < 0) {
        timeval value{};
        socklen_t length = sizeof value;
        sendTimeout_ = std::chrono::milliseconds(0);
        if (::getsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &value, &length) == 0) {
            sendTimeout_ = std::chrono::milliseconds(value.tv_sec * 1000 + value.tv_usec / 1000);
        }
    }
    ERR_clear_error();
    while (size > 0) {
        std::size_t sent = 0;
        // After a wait OpenSSL expects the same data and size again, which holds because both move
        // on success alone.
        const int rc = SSL_write_ex(ssl_, data, size, &sent);
        if (rc == 1) {
            data += sent;
            size -= sent;
            continue;
        }
        const int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            // A send time-out of zero waits without limit, as it does on a plain socket.
            const int limit =
                sendTimeout_.count() > 0
                    ? static_cast<int>(std::min<std::int64_t>(sendTimeout_.count(), INT_MAX))
                    : -1;
            // Each wait gets the full limit, so it bounds a stall and not the whole write: a slow
            // peer that keeps taking bytes does not time out.
            if (!wait(error, limit, -1)) {
                timedOut_ = true;
                error_ = "the peer took nothing for the send time-out";
                return false;
            }
            continue;
        }
        error_ = error == SSL_ERROR_SYSCALL && errno != 0 ? errnoText(errno)
                                                          : "TLS: " + takeErrors("broken pipe");
        return false;
    }
    return true;
}

void TlsStream::shutdown() noexcept {
    // One attempt whose result is ignored; errors it leaves are cleared so that they do not
    // mislead the next OpenSSL call on this thread.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

std::string TlsStream::version() const {
    // accept() and connect() hand out a stream only after the handshake, so a version has been
    // agreed by now.
    return SSL_get_version(ssl_);
}

}  // namespace base
