/*
 * Talks to the gateway in CR LF lines over plain blocking IPv4 sockets. A first, short connection
 * to the probe port yields the session port as a decimal line, and a second connection to that
 * port becomes the client. A request is lines sent and then one answer read up to "$ENDLINE$".
 * Bytes received beyond a line stay in buffer_ for the next read, so answers have to be read in
 * the order of their requests.
 */
#include "line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"
#include "base/integer_text.h"
#include "client/session/wire_escape.h"
#include "gateway/wire/wire_format.h"

namespace gateway::testing_support {

// The marker is compared with the raw line, before decoding, so a value whose decoded text equals
// the marker still comes back as text.
std::optional<std::string> readValue(std::string_view line) {
    if (line == WireFormat::kNull) {
        return std::nullopt;
    }
    return sqlclient::decodeWireLine(line);
}

base::TcpSocket LineClient::connectTo(std::uint16_t port, const std::string& localAddress) {
    base::TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!localAddress.empty()) {
        // The port stays zero, so the system picks a free source port and only the address is
        // fixed.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
        if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("bind: " + base::errnoText(errno));
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return base::TcpSocket();
    }
    // Each line leaves in a send of its own, as the real client's do; without this, the
    // second line of a request would wait for the acknowledgement of the first.
    const int one = 1;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

std::optional<std::uint16_t> LineClient::probe(std::uint16_t port, std::string* rawLine,
                                               const std::string& localAddress) {
    base::TcpSocket socket = connectTo(port, localAddress);
    if (!socket.valid()) {
        return std::nullopt;
    }
    LineClient probe(std::move(socket));
    const std::optional<std::string> line = probe.readLine();
    // Set to whatever line came, number or not, and to an empty string when none did. A refused
    // connection has returned earlier and leaves it untouched.
    if (rawLine != nullptr) {
        *rawLine = line.value_or("");
    }
    if (!line) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> number = base::parseInt32(*line);
    // Keeps the cast below exact: 65536 would otherwise wrap to port 0 and -1 to 65535.
    if (!number || *number < 0 || *number > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*number);
}

LineClient LineClient::open(std::uint16_t probePort, const std::string& localAddress) {
    const std::optional<std::uint16_t> sessionPort = probe(probePort, nullptr, localAddress);
    if (!sessionPort) {
        throw std::runtime_error("the probe gave no session port");
    }
    base::TcpSocket session = connectTo(*sessionPort, localAddress);
    if (!session.valid()) {
        throw std::runtime_error("the session port refused the connection");
    }
    return LineClient(std::move(session));
}

LineClient::LineClient(base::TcpSocket session) : socket_(std::move(session)) {}

void LineClient::sendLine(const std::string& line) {
    const std::string bytes = line + "\r\n";
    std::size_t sent = 0;
    // send may take only part of the bytes, so the loop goes on from where the last call stopped.
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL a send to a closed peer fails with an error instead of raising
        // SIGPIPE, which would end the whole test process.
        const ssize_t n =
            ::send(socket_.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> LineClient::readLine() {
    for (;;) {
        // CR, LF and CR LF each end a line. With "ab\r\ncd" in the buffer, end is 2 and skip
        // becomes 4, so "ab" is returned and "cd" stays.
        const std::size_t end = buffer_.find_first_of("\r\n");
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            std::size_t skip = end + 1;
            if (buffer_[end] == '\r' && skip < buffer_.size() && buffer_[skip] == '\n') {
                ++skip;
            } else if (buffer_[end] == '\r' && skip == buffer_.size()) {
                // The LF of this CR LF may still be on its way; the gateway always sends both.
                char lf = 0;
                pollfd entry{socket_.fd(), POLLIN, 0};
                // Peeking first leaves any byte other than LF in the socket for the next line. An
                // LF is taken here, or the next call would report it as an empty line.
                if (::poll(&entry, 1, static_cast<int>(wait_.count())) > 0 &&
                    ::recv(socket_.fd(), &lf, 1, MSG_PEEK) == 1 && lf == '\n') {
                    ::recv(socket_.fd(), &lf, 1, 0);
                }
            }
            buffer_.erase(0, skip);
            return line;
        }
        pollfd entry{socket_.fd(), POLLIN, 0};
        // The wait starts afresh for each block, so it bounds silence and not the whole answer. A
        // partial line stays in buffer_ when it runs out.
        if (::poll(&entry, 1, static_cast<int>(wait_.count())) <= 0) {
            return std::nullopt;
        }
        char block[65536];
        const ssize_t got = ::recv(socket_.fd(), block, sizeof block, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        buffer_.append(block, static_cast<std::size_t>(got));
    }
}

Answer LineClient::readAnswer() {
    Answer answer;
    std::optional<std::string> line = readLine();
    if (!line) {
        return answer;
    }
    // The first line is taken as the count without being compared with the terminator.
    answer.count = *line;
    while ((line = readLine())) {
        if (*line == "$ENDLINE$") {
            answer.complete = true;
            break;
        }
        answer.body.push_back(*line);
    }
    return answer;
}

Answer LineClient::request(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        sendLine(line);
    }
    return readAnswer();
}

Answer LineClient::request(const std::vector<std::string>& lines, std::chrono::milliseconds wait) {
    // readLine takes its limit from wait_, so swapping the member covers each read of this answer.
    // The former limit is put back for later requests.
    const std::chrono::milliseconds usual = std::exchange(wait_, wait);
    Answer answer = request(lines);
    wait_ = usual;
    return answer;
}

Answer LineClient::connect(const std::string& credentials) {
    return request({"$ncon", credentials});
}

bool LineClient::closedByPeer() {
    pollfd entry{socket_.fd(), POLLIN, 0};
    // Waits by kWaitLimit, whatever wait_ holds. Both an orderly end (0) and a reset (-1) count as
    // closed, while a byte that arrives is consumed and gives false.
    if (::poll(&entry, 1, static_cast<int>(kWaitLimit.count())) <= 0) {
        return false;
    }
    char byte;
    return ::recv(socket_.fd(), &byte, 1, 0) <= 0;
}

void LineClient::vanish() {
    // Lingering for zero seconds makes the close drop unsent data and send a reset instead of a
    // normal end, so it must be set before the socket is closed.
    linger hard{1, 0};
    setsockopt(socket_.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    socket_.reset();
}

}  // namespace gateway::testing_support
