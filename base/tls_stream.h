#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

// OpenSSL's types stay out of every header but this one's implementation.
struct ssl_ctx_st;
struct ssl_st;

namespace base {

// What the TLS layer throws: a certificate or key that does not load, a handshake that fails
// or does not finish in time. The text says which file or which step, and why.
class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// TlsContext holds the settings every connection of one side shares: TLS 1.2 or later, the
// modern cipher suites only, no renegotiation, no compression, no session tickets. Built once
// and shared read-only by every thread that makes TlsStreams from it.
class TlsContext {
public:
    // How a client checks the gateway: Require encrypts without checking the certificate,
    // Verify checks the chain against the trusted certificates and the host name.
    enum class Check { Require, Verify };

    // The gateway's side: its certificate chain and key (PEM), and when clientCa is not empty,
    // the certificates that must have signed a client's certificate, which is then required.
    // Throws TlsError naming the file that does not load, or the key that does not match.
    static TlsContext server(const std::string& certFile, const std::string& keyFile,
                             const std::string& clientCa);
    // The client's side: caFile (PEM) holds the trusted certificates (empty: the system's);
    // certFile and keyFile, when not empty, the certificate the client shows.
    static TlsContext client(Check check, const std::string& caFile, const std::string& certFile,
                             const std::string& keyFile);

    TlsContext() noexcept = default;
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;
    TlsContext(TlsContext&& other) noexcept;
    TlsContext& operator=(TlsContext&& other) noexcept;

    bool valid() const noexcept { return ctx_ != nullptr; }
    bool verifies() const noexcept { return check_ == Check::Verify; }

private:
    friend class TlsStream;
    ssl_ctx_st* ctx_ = nullptr;
    Check check_ = Check::Require;
};

// TlsStream is one TLS connection over a connected socket that the caller keeps owning. The
// socket is non-blocking from the handshake on; every read and write waits with poll, so the
// time-outs of plain connections keep their meaning: a read waits at most its time-out for
// data, a write at most the socket's send time-out (SO_SNDTIMEO) for room. Used by one thread
// at a time; another thread may still shut the socket down to wake it.
class TlsStream {
public:
    enum class Status { Data, Closed, TimedOut };

    // The gateway's handshake on an accepted connection, within deadline; a readable wakeFd
    // (not -1) ends it early. The peer's first bytes must be a TLS handshake: anything else
    // fails it, so no byte sent in the clear is ever taken as a request. Throws TlsError.
    static std::unique_ptr<TlsStream> accept(const TlsContext& context, int fd,
                                             std::chrono::steady_clock::time_point deadline,
                                             int wakeFd = -1);
    // The client's handshake on a connection to hostName, within deadline; with a Verify
    // context the certificate must chain to a trusted one and name hostName. Throws TlsError
    // saying what failed.
    static std::unique_ptr<TlsStream> connect(const TlsContext& context, int fd,
                                              const std::string& hostName,
                                              std::chrono::steady_clock::time_point deadline);

    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;
    TlsStream(TlsStream&&) = delete;
    TlsStream& operator=(TlsStream&&) = delete;

    // Reads up to size bytes into data, waiting at most timeout for some (negative: without
    // limit). Data sets got; Closed covers the peer's end and every failure (error() tells
    // which, empty for an orderly end).
    Status read(char* data, std::size_t size, std::size_t& got, std::chrono::milliseconds timeout);
    // Writes all of data; false on a failure or when the peer takes nothing for the socket's
    // send time-out (timedOut() then tells so), with error() saying why.
    bool write(const char* data, std::size_t size);
    // Sends the closing alert, without waiting for the peer's.
    void shutdown() noexcept;

    const std::string& error() const { return error_; }
    bool timedOut() const { return timedOut_; }
    // The protocol version agreed ("TLSv1.3"), for logs.
    std::string version() const;

private:
    TlsStream(ssl_st* ssl, int fd);
    // Waits for the socket to be ready for what OpenSSL asked; false when the wait ran out.
    bool wait(int sslError, int timeoutMs, int wakeFd);

    ssl_st* ssl_;
    int fd_;
    std::chrono::milliseconds sendTimeout_{-1};
    std::string error_;
    bool timedOut_ = false;
};

}  // namespace base
