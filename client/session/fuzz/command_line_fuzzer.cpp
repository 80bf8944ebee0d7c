// Feeds arbitrary bytes, as the client's command-line arguments (separated by NUL bytes, as
// the process receives them), to the name=value reader. What must hold: the reader either
// refuses with ParameterError naming the argument (引数 N), or every value it yields is the piece
// after its name in one of the arguments (no "=" in it), "tls" is one of its three words, and an
// argument of a name it does not know changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/session/parameter_reader.h"
#include "testing/fuzz_check.h"

namespace {

using sqlclient::ParameterValues;

bool cameFrom(const std::optional<std::string>& value, std::string_view name,
              const std::vector<std::string>& args) {
    if (!value) {
        return true;
    }
    if (value->find('=') != std::string::npos || value->empty()) {
        return false;
    }
    for (const std::string& arg : args) {
        const std::size_t at = arg.find(std::string(name));
        if (at != std::string::npos && arg.find(*value, at + name.size()) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool same(const ParameterValues& a, const ParameterValues& b) {
    return a.hostsname == b.hostsname && a.port_no == b.port_no && a.con == b.con &&
           a.dsn == b.dsn && a.user == b.user && a.passwd == b.passwd && a.tls == b.tls &&
           a.tlsCa == b.tlsCa && a.tlsCert == b.tlsCert && a.tlsKey == b.tlsKey;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= bytes.size() && args.size() < 32) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        args.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    ParameterValues values;
    try {
        values = sqlclient::readCommandLineParameters(args);
    } catch (const sqlclient::ParameterError& error) {
        testsupport::fuzzCheck(std::string_view(error.what()).find("引数 ") !=
                               std::string_view::npos);
        return 0;
    }
    testsupport::fuzzCheck(cameFrom(values.hostsname, sqlclient::kParamHostsname, args));
    testsupport::fuzzCheck(cameFrom(values.dsn, sqlclient::kParamDsn, args));
    testsupport::fuzzCheck(cameFrom(values.user, sqlclient::kParamUser, args));
    testsupport::fuzzCheck(cameFrom(values.passwd, sqlclient::kParamPasswd, args));
    testsupport::fuzzCheck(cameFrom(values.tlsCa, sqlclient::kParamTlsCa, args));
    testsupport::fuzzCheck(cameFrom(values.tlsCert, sqlclient::kParamTlsCert, args));
    testsupport::fuzzCheck(cameFrom(values.tlsKey, sqlclient::kParamTlsKey, args));
    testsupport::fuzzCheck(!values.tls || *values.tls == "off" || *values.tls == "require" ||
                           *values.tls == "verify");
    std::vector<std::string> more = args;
    more.insert(more.begin() + static_cast<std::ptrdiff_t>(args.size() / 2), "unknown_name=1");
    testsupport::fuzzCheck(same(sqlclient::readCommandLineParameters(more), values));
    return 0;
}
