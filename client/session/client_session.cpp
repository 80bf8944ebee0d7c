/*
 * Connects a client to the gateway and then trades statements for answers, all over one NetWork
 * that it refers to but does not own. Credentials and statements are checked against the wire's
 * character set before they go out. Each request is then sent, the success of the send checked,
 * and the answer read into net_.get_list, where the caller finds it; the returned layout tells how
 * to show it. Connecting reports failures through a callback and an Outcome, while exchanges throw
 * SessionError or SessionLost. Both paths take their failure texts from net_.strError.
 */
#include "client_session.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/charset.h"
#include "base/iconv_codec.h"
#include "client/connection/network.h"
#include "sql_text.h"
#include "wire_escape.h"

namespace sqlclient {

namespace {

// The character of UTF-8 `text` that begins at `at`, and its code point as "U+XXXX".
std::pair<std::string, std::string> characterAt(std::string_view text, std::size_t at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the first byte of another form, or
    // the end of the text, ends it.
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    const std::string_view bytes = text.substr(at, end - at);
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const int length = static_cast<int>(bytes.size());
    // The lead byte keeps only its payload bits, fewer as the sequence grows. For E3 81 82 that is
    // 3; the loop below then gives (3 << 6) | 1 = 0xC1 and (0xC1 << 6) | 2 = 0x3042, shown as
    // "U+3042".
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1Fu
                    : length == 3 ? lead & 0x0Fu
                                  : lead & 0x07u;
    for (int i = 1; i < length; ++i) {
        code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
    }
    // Even eight hexadecimal digits with "U+" and the closing zero take 11 bytes, so the buffer
    // cannot cut the text short.
    char point[16];
    std::snprintf(point, sizeof point, "U+%04X", static_cast<unsigned>(code));
    return {std::string(bytes), point};
}

}  // namespace

std::optional<std::string> ClientSession::unsendable(std::string_view text) const {
    const std::string& configured = net_.options().wireCharset;
    // With no character set configured, the locale's is the one checked and the one named in the
    // message.
    const std::string& charset = configured.empty() ? base::localeCharset() : configured;
    if (base::isUtf8Charset(charset)) {
        return std::nullopt;
    }
    // A trial conversion: the converted text is thrown away, and only the offset where it stopped
    // matters, as the start of the character to name.
    base::TextCodec encoder(base::TextCodec::Direction::FromUtf8, charset);
    std::string converted;
    const base::Conversion conversion = encoder.convert(text, converted);
    if (conversion.ok()) {
        return std::nullopt;
    }
    const auto [character, point] = characterAt(text, conversion.offset);
    return "文字「" + character + "」(" + point + ") はゲートウェイとの文字コード " + charset +
           " では送れません。何も送っていません";
}

// The throwing form of the check, for exchange and command. connect calls unsendable itself,
// because it reports the reason instead of throwing it.
void ClientSession::refuseUnsendable(std::string_view text) const {
    if (const std::optional<std::string> reason = unsendable(text)) {
        throw SessionError(*reason);
    }
}

ConnectionSettings startSettings(const ParameterValues& values) {
    // Each parameter replaces its default only when it was given, so a lone port_no of 3000 yields
    // localhost, port 3000, user "Admin". A parameter given as an empty text would still replace
    // the default.
    ConnectionSettings settings{std::string(kDefaultHost), kDefaultPort, std::string(kDefaultUser),
                                "", std::string(kDefaultDsn)};
    settings.host = values.hostsname.value_or(settings.host);
    settings.port = values.port_no.value_or(settings.port);
    settings.user = values.user.value_or(settings.user);
    settings.password = values.passwd.value_or(settings.password);
    settings.dsn = values.dsn.value_or(settings.dsn);
    settings.tls.mode = values.tls.value_or(settings.tls.mode);
    settings.tls.ca = values.tlsCa.value_or(settings.tls.ca);
    settings.tls.cert = values.tlsCert.value_or(settings.tls.cert);
    settings.tls.key = values.tlsKey.value_or(settings.tls.key);
    return settings;
}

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
        // An unknown mode ends the attempt instead of falling back to one of the three, so a
        // misspelt "require" cannot turn into a connection without TLS.
        const std::string reason =
            "パラメータ tls の値 \"" + settings.tls.mode +
            "\" は off、require、verify のどれでもありません。何も送っていません";
        // NetWork has not failed here, so the reason is stored in strError by hand to match what
        // the reporter receives.
        net_.strError = reason;
        report(Outcome::NotConnected, {"接続エラー:" + reason});
        net_.DisConnect();
        return Outcome::NotConnected;
    }
    net_.tlsCa = settings.tls.ca;
    net_.tlsCert = settings.tls.cert;
    net_.tlsKey = settings.tls.key;

    // A character the wire cannot carry would reach the gateway as "?": another user, another
    // password, another data source.
    if (const std::optional<std::string> reason =
            unsendable(settings.user + "/" + settings.password + "@" + settings.dsn)) {
        // The joined user, password and data source serve only this check; one pass covers all
        // three.
        net_.strError = *reason;
        report(Outcome::NotConnected, {"接続エラー:" + *reason});
        net_.DisConnect();
        return Outcome::NotConnected;
    }
    if (!net_.NConnect()) {
        report(Outcome::NotConnected, {"接続エラー:" + net_.strError.value_or("")});
        net_.DisConnect();
        return Outcome::NotConnected;
    }
    if (const std::optional<std::string> failure = awaitConnectAnswer()) {
        // A failed read may have left its own description in the list, which must not remain there
        // as if it were an answer.
        net_.get_list.clear();
        report(Outcome::NoAnswer, {"接続エラー:" + *failure});
        net_.DisConnect();
        return Outcome::NoAnswer;
    }
    // Index 0 exists: awaitConnectAnswer returns nullopt only once the list holds a line.
    if (net_.get_list[0] == "ERROR") {
        // The reason is decoded into its own string before the list is cleared; an "ERROR" without
        // a second line gives an empty reason.
        const std::string reason = net_.get_list.size() > 1 ? decodeWireLine(net_.get_list[1]) : "";
        net_.get_list.clear();
        report(Outcome::Refused, {"接続エラーが発生しました。", reason});
        return Outcome::Refused;
    }
    // Any first line other than "ERROR" counts as acceptance, and its text is dropped.
    net_.get_list.clear();
    return Outcome::Connected;
}

std::optional<std::string> ClientSession::awaitConnectAnswer() {
    // Fixed once for the whole wait, so reads that bring nothing do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + connectAnswerWait_;
    while (true) {
        // Cleared before each read, so that an error found afterwards belongs to this read and not
        // to an earlier one.
        net_.strError.reset();
        // Rounded up, and below raised to at least 1 ms: 0.4 ms left becomes 1, and so does a
        // deadline already 3 ms past. Rece is therefore never given a zero or negative wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        net_.Rece(std::max(left, std::chrono::milliseconds(1)));
        // Tested before the list, so a session that ended is a failure even if lines are present.
        if (!net_.isConnected()) {
            return "the connect answer could not be read: " + net_.strError.value_or("");
        }
        if (!net_.get_list.empty()) {
            // A failed read replaces the list with its description: that is
            // no answer from the gateway, however it looks.
            if (net_.strError) {
                return "接続の答えを読めませんでした: " + *net_.strError;
            }
            return std::nullopt;
        }
        // Tested after the read, so at least one read takes place however short the configured
        // wait is.
        if (std::chrono::steady_clock::now() >= deadline) {
            return "ゲートウェイから " + std::to_string(connectAnswerWait_.count()) +
                   " ms のうちに接続の答えがありませんでした";
        }
    }
}

// Wraps the result of each send and must come before receive(), which would otherwise wait for the
// answer to a request that never left.
void ClientSession::sent(bool ok) {
    // A request that did not go out has no answer to read.
    if (!ok) {
        throw SessionError(net_.strError.value_or("要求を送れませんでした"));
    }
}

void ClientSession::receive() {
    // Remembered before the read, so SessionLost is thrown only when the session ended during it.
    // A read that fails but leaves the session open does not throw here.
    const bool connected = net_.isConnected();
    net_.Rece();
    if (connected && !net_.isConnected()) {
        throw SessionLost(net_.strError.value_or(""));
    }
}

void ClientSession::command(const std::string& command) {
    refuseUnsendable(command);
    sent(net_.Send3(command));
    receive();
}

ClientSession::AnswerLayout ClientSession::exchange(const std::string& statement) {
    // Nothing of a statement goes out unless all of it can.
    refuseUnsendable(statement);
    switch (kindOf(statement)) {
        case StatementKind::Command: {
            // Taking words[0] relies on kindOf calling a statement a Command only when it has a
            // first word.
            const std::vector<std::string> words = sqlclient::words(statement);
            if (words[0] == "$shtables") {
                if (words.size() < 2) {
                    throw SessionError(
                        "\"$shtables\" には引数としてテーブル名のパターンが要ります");
                }
                // Only the pattern is passed on, with the command as a separate argument; words
                // after the second are ignored.
                sent(net_.Send3(words[1], "$shtables"));
                receive();
                return AnswerLayout::RowsWithoutHeading;
            }
            // This repeats the character check, which the same text has just passed.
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
    // Reached only by StatementKind::Other, since the other kinds return inside the switch.
    sent(net_.Send2(statement));
    receive();
    return AnswerLayout::Plain;
}

}  // namespace sqlclient
