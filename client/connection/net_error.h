#pragma once

#include <stdexcept>
#include <string>

namespace sqlclient {

// NetError is what the socket and line units throw; NetWork catches it and turns it into its
// false-plus-strError report. The kind decides which report line a receive failure gets.
class NetError : public std::runtime_error {
public:
    enum class Kind {
        // No byte arrived within the read time-out.
        Timeout,
        // The peer ended the stream.
        EndOfStream,
        // The system refused an operation (resolution, connection, read, close).
        Io,
        // A line that must hold a decimal integer does not.
        Format,
        // The user gave up the wait (NetWork::abandonWait).
        Abandoned,
    };

    NetError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace sqlclient
