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
#include <vector>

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
};

// A command line that cannot be read; what() names the argument and why.
class ParameterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's parameter for a name, or nullopt when the page does not give it.
using ParameterLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Asks for "hostsname", "port_no", "con", "DSN", "USER", "PASSWD" in that
// order. A "port_no" that is not a decimal integer (base::parseInt32) ends the reading of these
// there: what was read before it stays, the rest is not read. Then asks for "tls", "tls_ca",
// "tls_cert" and "tls_key" in any case, so that a broken port never turns TLS off; "wait" too,
// taken only when it is a decimal integer of 0 or more.
ParameterValues readHostParameters(const ParameterLookup& getParameter);

// Splits each argument at "=" (empty pieces skipped) into a name and a value,
// which thus ends at its first "=". "con" needs no value; unknown names are
// ignored. Throws ParameterError for an argument without any piece, a known
// name other than "con" without a value, a "port_no" that is not a decimal
// integer, a "tls" other than off, require and verify, or a "wait" that is not a decimal
// integer of 0 or more.
ParameterValues readCommandLineParameters(const std::vector<std::string>& args);

}  // namespace sqlclient
