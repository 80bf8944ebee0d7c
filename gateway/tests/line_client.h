#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/tcp_socket.h"

namespace gateway::testing_support {

// One answer as it came off the wire: the count line and the body lines, without the
// terminator. complete is false when the connection ended or went silent first.
struct Answer {
    std::string count;
    std::vector<std::string> body;
    bool complete = false;
};

// One value line of a row answer as the client reads it: nullopt for SQL NULL, else the line
// with its escapes decoded by the client's own rule.
std::optional<std::string> readValue(std::string_view line);

// LineClient is the tests' own plain-socket peer of the gateway: it performs the probe and
// session handshake and reads answers, with nothing of the real client in it. Every wait is
// bounded by a generous limit so that a broken gateway fails a test instead of hanging it.
class LineClient {
public:
    static constexpr std::chrono::milliseconds kWaitLimit{10000};

    // Reads the session port from the probe port; the probe's line as it came when it is not
    // a number (busy gateway), in rawLine.
    static std::optional<std::uint16_t> probe(std::uint16_t port, std::string* rawLine = nullptr,
                                              const std::string& localAddress = {});
    // A TCP connection to 127.0.0.1:port, from localAddress when it is given; an invalid
    // socket when the connection is refused.
    static base::TcpSocket connectTo(std::uint16_t port, const std::string& localAddress = {});

    // Probe, then session connection, both from localAddress when it is given; throws
    // std::runtime_error when either fails.
    static LineClient open(std::uint16_t probePort, const std::string& localAddress = {});
    explicit LineClient(base::TcpSocket session);

    void sendLine(const std::string& line);
    Answer readAnswer();
    // Sends the lines of one request and reads its answer.
    Answer request(const std::vector<std::string>& lines);
    // The same, waiting up to wait for each line of the answer (a statement known to be slow).
    Answer request(const std::vector<std::string>& lines, std::chrono::milliseconds wait);
    // Sends "$ncon" and the credentials line and reads the connect answer.
    Answer connect(const std::string& credentials);
    // True when the gateway has closed the connection (read sees the end of the stream).
    bool closedByPeer();
    // Ends the connection with a reset, as a crashed client does.
    void vanish();

private:
    std::optional<std::string> readLine();

    // How long a read waits for the next bytes.
    std::chrono::milliseconds wait_ = kWaitLimit;
    base::TcpSocket socket_;
    std::string buffer_;
};

}  // namespace gateway::testing_support
