// NetTls, the client's TLS module: base::TlsContext and base::TlsStream (OpenSSL) behind the
// interface of tls_channel.h. NetWork loads it at its first TLS connection.

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "base/tls_stream.h"
#include "tls_channel.h"

namespace {

using sqlclient::TlsChannel;

// Adapts one base::TlsStream to TlsChannel. It owns the stream and keeps no state beside it, so
// error() and timedOut() answer from the stream itself.
class StreamChannel final : public TlsChannel {
public:
    explicit StreamChannel(std::unique_ptr<base::TlsStream> stream) : stream_(std::move(stream)) {}

    Status read(char* data, std::size_t size, std::size_t& got,
                std::chrono::milliseconds timeout) override {
        // The two Status enums are unrelated types, so values are matched by name. Without a
        // default case, a compiler that warns about switches can point out a value added to the
        // base enum; until it is mapped, it comes out as Closed.
        switch (stream_->read(data, size, got, timeout)) {
            case base::TlsStream::Status::Data:
                return Status::Data;
            case base::TlsStream::Status::TimedOut:
                return Status::TimedOut;
            case base::TlsStream::Status::Closed:
                break;
        }
        return Status::Closed;
    }
    bool write(const char* data, std::size_t size) override { return stream_->write(data, size); }
    void shutdown() noexcept override { stream_->shutdown(); }
    const std::string& error() const override { return stream_->error(); }
    bool timedOut() const override { return stream_->timedOut(); }

private:
    std::unique_ptr<base::TlsStream> stream_;
};

// Keeps one context for its whole life: what was set up from the settings serves each connect()
// made through it.
class ContextConnector final : public sqlclient::TlsConnector {
public:
    explicit ContextConnector(base::TlsContext context) : context_(std::move(context)) {}

    std::unique_ptr<TlsChannel> connect(
        int fd, const std::string& hostName,
        std::chrono::steady_clock::time_point deadline) const override {
        // base::TlsError stays inside the module: what crosses is the standard error type.
        try {
            return std::make_unique<StreamChannel>(
                base::TlsStream::connect(context_, fd, hostName, deadline));
        } catch (const base::TlsError& e) {
            // Only the message survives the change of type. Other exceptions, such as
            // std::bad_alloc, pass through as they are.
            throw std::runtime_error(e.what());
        }
    }

private:
    base::TlsContext context_;
};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be found by its
// plain name. Nothing here keeps the returned pointer: the caller owns the connector.
extern "C" __attribute__((visibility("default"))) sqlclient::TlsConnector*
sqlclientMakeTlsConnector(const sqlclient::TlsSettings& settings) {
    try {
        // settings.verify picks only the check mode; ca, cert and key are passed on in both cases.
        return new ContextConnector(base::TlsContext::client(
            settings.verify ? base::TlsContext::Check::Verify : base::TlsContext::Check::Require,
            settings.ca, settings.cert, settings.key));
    } catch (const base::TlsError& e) {
        throw std::runtime_error(e.what());
    }
}

// A symbol looked up at run time carries no type, so a changed signature has to be caught here, at
// build time.
static_assert(std::is_same_v<decltype(&sqlclientMakeTlsConnector), sqlclient::MakeTlsConnector>,
              "the entry NetWork looks up has the type it calls it with");
