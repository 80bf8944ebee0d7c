#pragma once

// The client's TLS as NetWork sees it. OpenSSL lives in a module of its own, NetTls
// (libNetTls.so, client/connection/tls_module.cpp), which NetWork loads at its first TLS
// connection: a client that speaks plain TCP never loads libssl or libcrypto, and does not
// pay for binding them while it starts. The module's only exported function makes a
// TlsConnector; everything else is reached through the virtual functions below, so NetWork
// binds no symbol of the module but that one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace sqlclient {

// One TLS connection over a connected socket that the caller keeps owning, with the waits and
// failures of base::TlsStream (base/tls_stream.h). Used by one thread at a time.
class TlsChannel {
public:
    enum class Status { Data, Closed, TimedOut };

    TlsChannel() = default;
    virtual ~TlsChannel() = default;
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;
    TlsChannel(TlsChannel&&) = delete;
    TlsChannel& operator=(TlsChannel&&) = delete;

    // Reads up to size bytes, waiting at most timeout for some (negative: without limit).
    virtual Status read(char* data, std::size_t size, std::size_t& got,
                        std::chrono::milliseconds timeout) = 0;
    // Writes all of data; false with error() saying why (timedOut() for the send time-out).
    virtual bool write(const char* data, std::size_t size) = 0;
    // Sends the closing alert, without waiting for the peer's.
    virtual void shutdown() noexcept = 0;
    virtual const std::string& error() const = 0;
    virtual bool timedOut() const = 0;
};

// What the client's side checks, as the connection parameters give it.
struct TlsSettings {
    // Verify: the gateway's certificate must chain to ca (empty: the system's trusted ones)
    // and name the host; otherwise the connection is encrypted without a check.
    bool verify = false;
    std::string ca;
    // The certificate and key the client shows (PEM files), when not empty.
    std::string cert;
    std::string key;
};

// The client's TLS settings, loaded once per connect and shared by its connections.
class TlsConnector {
public:
    TlsConnector() = default;
    virtual ~TlsConnector() = default;
    TlsConnector(const TlsConnector&) = delete;
    TlsConnector& operator=(const TlsConnector&) = delete;
    TlsConnector(TlsConnector&&) = delete;
    TlsConnector& operator=(TlsConnector&&) = delete;

    // The handshake on fd with the gateway hostName, within deadline. Throws
    // std::runtime_error saying what failed.
    virtual std::unique_ptr<TlsChannel> connect(
        int fd, const std::string& hostName,
        std::chrono::steady_clock::time_point deadline) const = 0;
};

// The module's exported entry: a new connector of settings, which the caller owns. Throws
// std::runtime_error naming the file that does not load.
using MakeTlsConnector = TlsConnector* (*)(const TlsSettings& settings);
inline constexpr const char* kTlsModuleClass = "NetTls";
inline constexpr const char* kTlsModuleFile = "libNetTls.so";
inline constexpr const char* kTlsModuleEntry = "sqlclientMakeTlsConnector";

}  // namespace sqlclient
