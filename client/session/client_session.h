#pragma once

// The client's session with the gateway, apart from any widget: the connect
// flow (connection bar to NetWork, "$ncon" and the credentials line, the wait
// for the connect answer) and the exchange of one statement or control
// command with its answer. The window and the console both run their
// statements through it and show the answers their own way.
//
// It drives the client's one NetWork, which it does not own (Client::netcon);
// one thread at a time, the thread that runs the statements.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "parameter_reader.h"

class NetWork;

namespace sqlclient {

// A statement or command that cannot run; what() says why. Thrown by the
// session's runners, shown by their callers.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The session ended while its answer was read (the gateway went away, or the user gave up
// the wait): the client is not connected any more. what() says so, with the cause.
class SessionLost : public SessionError {
public:
    using SessionError::SessionError;
};

// What the connection bar says: where the gateway is and who connects.
struct ConnectionSettings {
    std::string host;
    std::int32_t port = 0;
    std::string user;
    std::string password;
    std::string dsn;
    // TLS to the gateway (parameter_reader.h); off unless a parameter asks for it.
    TlsParameters tls{};
};

// What the connection bar holds before any parameter changes it.
inline constexpr std::string_view kDefaultHost = "localhost";
inline constexpr std::int32_t kDefaultPort = 2550;
inline constexpr std::string_view kDefaultUser = "Admin";
inline constexpr std::string_view kDefaultDsn =
    "MS Access Database;DBQ=db1.mdb;DefaultDir=.;DriverId=25;FIL=MS Access;MaxBufferSize=512;"
    "PageTimeout=5;";

// The connection bar at start: the defaults, with what the parameters set.
ConnectionSettings startSettings(const ParameterValues& values);

class ClientSession {
public:
    // The longest the connect flow waits for the gateway's connect answer.
    static constexpr std::chrono::milliseconds kConnectAnswerWait{30000};

    // How a connect attempt ended.
    enum class Outcome {
        // The gateway accepted the credentials; the session is open.
        Connected,
        // No session could be made (NetWork reported why); it is closed.
        NotConnected,
        // The connect answer did not come or could not be read; the session is closed.
        NoAnswer,
        // The gateway answered "ERROR"; the session stays open until the next connect.
        Refused,
    };

    // Receives a failed attempt's message, one entry per line, before the
    // session is closed: NetWork's own "close" line on the standard output
    // comes after it.
    using Reporter = std::function<void(Outcome outcome, const std::vector<std::string>& lines)>;

    // How an answer is to be shown: plain lines, or rows with or without a heading.
    enum class AnswerLayout { Plain, RowsWithHeading, RowsWithoutHeading };

    explicit ClientSession(NetWork& net) : net_(net) {}

    void setConnectAnswerWait(std::chrono::milliseconds wait) { connectAnswerWait_ = wait; }

    // Ends any earlier session and connects with the settings. Every failure
    // is reported, the messages being "接続エラー:" and the reason (NotConnected,
    // NoAnswer), or "接続エラーが発生しました。" and the gateway's reason
    // (Refused). The answer list is empty afterwards.
    Outcome connect(const ConnectionSettings& settings, const Reporter& report);

    // Sends one statement the way its kind asks for and reads its answer into
    // the answer list. Throws SessionError for a request that could not be
    // sent, a "$shtables" without its pattern, or a statement holding a
    // character that the wire's character set cannot carry (the message names
    // it; nothing is sent then), and SessionLost when the session ended before
    // the answer did.
    AnswerLayout exchange(const std::string& statement);

    // Sends a control command ("$commit", "$roll", ...) and reads its answer.
    // Throws SessionError when it could not be sent or holds a character the
    // wire cannot carry, SessionLost as exchange does.
    void command(const std::string& command);

private:
    // Why `text` cannot go out in the wire's character set (the first
    // character it cannot carry, and its code point), or nullopt when it can.
    std::optional<std::string> unsendable(std::string_view text) const;
    void refuseUnsendable(std::string_view text) const;
    // The failure's description when the wait ran out or the read failed.
    std::optional<std::string> awaitConnectAnswer();
    void sent(bool ok);
    // Reads the answer of the request just sent.
    void receive();

    NetWork& net_;
    std::chrono::milliseconds connectAnswerWait_ = kConnectAnswerWait;
};

}  // namespace sqlclient
