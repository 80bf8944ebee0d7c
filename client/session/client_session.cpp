#include "client_session.h"

#include <algorithm>
#include <optional>

#include "client/connection/network.h"
#include "sql_text.h"
#include "wire_escape.h"

namespace sqlclient {

ClientSession::Outcome ClientSession::connect(const ConnectionSettings& settings,
                                              const Reporter& report) {
    net_.s_username = settings.user;
    net_.s_passwd = settings.password;
    net_.s_dsn = settings.dsn;
    net_.ServerName = settings.host;
    net_.ServerPort = settings.port;
    if (settings.tls.mode == "off") {
        net_.tlsMode = NetWork::TlsMode::Off;
    } else if (settings.tls.mode == "require") {
        net_.tlsMode = NetWork::TlsMode::Require;
    } else if (settings.tls.mode == "verify") {
        net_.tlsMode = NetWork::TlsMode::Verify;
    } else {
        const std::string reason = "the parameter tls is \"" + settings.tls.mode +
                                   "\", not off, require or verify; nothing was sent";
        net_.strError = reason;
        report(Outcome::NotConnected, {"接続エラー:" + reason});
        net_.DisConnect();
        return Outcome::NotConnected;
    }
    net_.tlsCa = settings.tls.ca;
    net_.tlsCert = settings.tls.cert;
    net_.tlsKey = settings.tls.key;

    if (!net_.NConnect()) {
        report(Outcome::NotConnected, {"接続エラー:" + net_.strError.value_or("")});
        net_.DisConnect();
        return Outcome::NotConnected;
    }
    if (const std::optional<std::string> failure = awaitConnectAnswer()) {
        net_.get_list.clear();
        report(Outcome::NoAnswer, {"接続エラー:" + *failure});
        net_.DisConnect();
        return Outcome::NoAnswer;
    }
    if (net_.get_list[0] == "ERROR") {
        const std::string reason = net_.get_list.size() > 1 ? decodeWireLine(net_.get_list[1]) : "";
        net_.get_list.clear();
        report(Outcome::Refused, {"接続エラーが発生しました。", reason});
        return Outcome::Refused;
    }
    net_.get_list.clear();
    return Outcome::Connected;
}

std::optional<std::string> ClientSession::awaitConnectAnswer() {
    const auto deadline = std::chrono::steady_clock::now() + connectAnswerWait_;
    while (true) {
        net_.strError.reset();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        net_.Rece(std::max(left, std::chrono::milliseconds(1)));
        if (!net_.isConnected()) {
            return "the connect answer could not be read: " + net_.strError.value_or("");
        }
        if (!net_.get_list.empty()) {
            // A failed read replaces the list with its description: that is
            // no answer from the gateway, however it looks.
            if (net_.strError) {
                return "the connect answer could not be read: " + *net_.strError;
            }
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return "the gateway sent no connect answer within " +
                   std::to_string(connectAnswerWait_.count()) + " ms";
        }
    }
}

void ClientSession::sent(bool ok) {
    // A request that did not go out has no answer to read.
    if (!ok) {
        throw SessionError(net_.strError.value_or("the request could not be sent"));
    }
}

void ClientSession::receive() {
    const bool connected = net_.isConnected();
    net_.Rece();
    if (connected && !net_.isConnected()) {
        throw SessionLost(net_.strError.value_or(""));
    }
}

void ClientSession::command(const std::string& command) {
    sent(net_.Send3(command));
    receive();
}

ClientSession::AnswerLayout ClientSession::exchange(const std::string& statement) {
    switch (kindOf(statement)) {
        case StatementKind::Command: {
            const std::vector<std::string> words = sqlclient::words(statement);
            if (words[0] == "$shtables") {
                if (words.size() < 2) {
                    throw SessionError("\"$shtables\" needs a table name pattern as its argument");
                }
                sent(net_.Send3(words[1], "$shtables"));
                receive();
                return AnswerLayout::RowsWithoutHeading;
            }
            command(statement);
            return AnswerLayout::Plain;
        }
        case StatementKind::Query:
            sent(net_.Send(statement));
            receive();
            return AnswerLayout::RowsWithHeading;
        case StatementKind::Other:
            break;
    }
    sent(net_.Send2(statement));
    receive();
    return AnswerLayout::Plain;
}

}  // namespace sqlclient
