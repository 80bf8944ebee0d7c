#pragma once

// The client's two parameter readers, apart from its fields: the page host's
// named parameters and the command line's name=value arguments follow
// different rules, and both yield the values that change the client's fields.
// Pure functions, used by Client during start-up.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/application.h"

namespace sqlclient {

inline constexpr std::string_view kParamHostsname = "hostsname";
inline constexpr std::string_view kParamPortNo = "port_no";
inline constexpr std::string_view kParamCon = "con";
inline constexpr std::string_view kParamDsn = "DSN";
inline constexpr std::string_view kParamUser = "USER";
inline constexpr std::string_view kParamPasswd = "PASSWD";
// TLS to the gateway, all optional: "tls" is off (the default), require or verify; "tls_ca"
// the trusted certificates, "tls_cert" and "tls_key" the client's own certificate (PEM files).
inline constexpr std::string_view kParamTls = "tls";
inline constexpr std::string_view kParamTlsCa = "tls_ca";
inline constexpr std::string_view kParamTlsCert = "tls_cert";
inline constexpr std::string_view kParamTlsKey = "tls_key";

// The longest the client waits for one answer, in seconds, a decimal integer; absent or 0:
// as long as the session lives.
inline constexpr std::string_view kParamWait = "wait";
// How answers are shown, all optional, so that without them the output is as it always was:
// "null" the text shown for SQL NULL (everything after the first "=", which may be empty),
// "format" the console's rows as plain (the default), csv or tsv, "timing" on or off (the
// default): on writes each statement's elapsed time on the standard error.
inline constexpr std::string_view kParamNull = "null";
inline constexpr std::string_view kParamFormat = "format";
inline constexpr std::string_view kParamTiming = "timing";

// The client's TLS to the gateway, as its parameters give it; mode is "off", "require" or
// "verify" when it comes from the command line, and as the page gave it otherwise (the
// connection refuses a value it does not know).
struct TlsParameters {
    std::string mode = "off";
    std::string ca;
    std::string cert;
    std::string key;
};

// What the parameters set; an empty member leaves the field as it was.
struct ParameterValues {
    std::optional<std::string> hostsname;
    std::optional<std::int32_t> port_no;
    bool con = false;
    std::optional<std::string> dsn;
    std::optional<std::string> user;
    std::optional<std::string> passwd;
    std::optional<std::string> tls;
    std::optional<std::string> tlsCa;
    std::optional<std::string> tlsCert;
    std::optional<std::string> tlsKey;
    std::optional<std::int32_t> waitSeconds;
    std::optional<std::string> nullText;
    // "plain", "csv" or "tsv" from the command line; as the page gave it otherwise.
    std::optional<std::string> format;
    // "on" or "off" from the command line; as the page gave it otherwise.
    std::optional<std::string> timing;
};

// A command line that cannot be read. what() says in Japanese, for the user, which parameter
// and argument it is and why; the run reports it as it stands (vm::ApplicationError).
class ParameterError : public vm::ApplicationError {
public:
    ParameterError(std::string parameter, const std::string& message)
        : vm::ApplicationError(message), parameter_(std::move(parameter)) {}

    // The parameter's name ("port_no"); empty for an argument without a name.
    const std::string& parameter() const noexcept { return parameter_; }

private:
    std::string parameter_;
};

// The host's parameter for a name, or nullopt when the page does not give it.
using ParameterLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Asks for "hostsname", "port_no", "con", "DSN", "USER", "PASSWD" in that
// order. A "port_no" that is not a decimal integer (base::parseInt32) ends the reading of these
// there: what was read before it stays, the rest is not read. Then asks for "tls", "tls_ca",
// "tls_cert" and "tls_key" in any case, so that a broken port never turns TLS off; "wait" too,
// taken only when it is a decimal integer of 0 or more; and "null", "format" and "timing".
ParameterValues readHostParameters(const ParameterLookup& getParameter);

// Splits each argument at "=" (empty pieces skipped) into a name and a value,
// which thus ends at its first "=". "con" needs no value; unknown names are
// ignored. Throws ParameterError for an argument without any piece, a known
// name other than "con" and "null" without a value, a "port_no" that is not a
// decimal integer, a "tls" other than off, require and verify, a "wait" that is not a
// decimal integer of 0 or more, a "format" other than plain, csv and tsv, or a "timing"
// other than on and off.
ParameterValues readCommandLineParameters(const std::vector<std::string>& args);

}  // namespace sqlclient
