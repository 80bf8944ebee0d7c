#include "parameter_reader.h"

#include "base/integer_text.h"

namespace sqlclient {
namespace {

std::vector<std::string_view> splitAtEquals(std::string_view argument) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= argument.size()) {
        std::size_t end = argument.find('=', start);
        if (end == std::string_view::npos) {
            end = argument.size();
        }
        if (end > start) {
            pieces.push_back(argument.substr(start, end - start));
        }
        start = end + 1;
    }
    return pieces;
}

std::int32_t integerValue(std::string_view value, std::string_view where) {
    const std::optional<std::int32_t> port = base::parseInt32(value);
    if (!port) {
        throw ParameterError(std::string(where) + ": \"" + std::string(value) +
                             "\" is not a decimal integer");
    }
    return *port;
}

void readTlsParameters(const ParameterLookup& getParameter, ParameterValues& values) {
    values.tls = getParameter(kParamTls);
    values.tlsCa = getParameter(kParamTlsCa);
    values.tlsCert = getParameter(kParamTlsCert);
    values.tlsKey = getParameter(kParamTlsKey);
    if (const auto wait = getParameter(kParamWait)) {
        const std::optional<std::int32_t> seconds = base::parseInt32(*wait);
        if (seconds && *seconds >= 0) {
            values.waitSeconds = seconds;
        }
    }
}

ParameterValues readSixParameters(const ParameterLookup& getParameter) {
    ParameterValues values;
    if (auto host = getParameter(kParamHostsname)) {
        values.hostsname = std::move(*host);
    }
    if (auto port = getParameter(kParamPortNo)) {
        values.port_no = base::parseInt32(*port);
        if (!values.port_no) {
            return values;
        }
    }
    if (getParameter(kParamCon)) {
        values.con = true;
    }
    if (auto dsn = getParameter(kParamDsn)) {
        values.dsn = std::move(*dsn);
    }
    if (auto user = getParameter(kParamUser)) {
        values.user = std::move(*user);
    }
    if (auto passwd = getParameter(kParamPasswd)) {
        values.passwd = std::move(*passwd);
    }
    return values;
}

}  // namespace

ParameterValues readHostParameters(const ParameterLookup& getParameter) {
    ParameterValues values = readSixParameters(getParameter);
    readTlsParameters(getParameter, values);
    return values;
}

ParameterValues readCommandLineParameters(const std::vector<std::string>& args) {
    ParameterValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string where = "argument " + std::to_string(i + 1);
        const std::vector<std::string_view> pieces = splitAtEquals(args[i]);
        if (pieces.empty()) {
            throw ParameterError(where + " \"" + args[i] + "\" has no parameter name");
        }
        const std::string_view name = pieces[0];
        if (name == kParamCon) {
            values.con = true;
            continue;
        }
        const bool known = name == kParamHostsname || name == kParamPortNo || name == kParamDsn ||
                           name == kParamUser || name == kParamPasswd || name == kParamTls ||
                           name == kParamTlsCa || name == kParamTlsCert || name == kParamTlsKey ||
                           name == kParamWait;
        if (!known) {
            continue;
        }
        if (pieces.size() < 2) {
            throw ParameterError(where + ": the parameter \"" + std::string(name) +
                                 "\" has no value");
        }
        const std::string value(pieces[1]);
        if (name == kParamHostsname) {
            values.hostsname = value;
        } else if (name == kParamPortNo) {
            values.port_no = integerValue(value, where + " (port_no)");
        } else if (name == kParamDsn) {
            values.dsn = value;
        } else if (name == kParamUser) {
            values.user = value;
        } else if (name == kParamTls) {
            if (value != "off" && value != "require" && value != "verify") {
                std::string message = where;
                message += " (tls): \"";
                message += value;
                message += "\" is not off, require or verify";
                throw ParameterError(message);
            }
            values.tls = value;
        } else if (name == kParamTlsCa) {
            values.tlsCa = value;
        } else if (name == kParamTlsCert) {
            values.tlsCert = value;
        } else if (name == kParamTlsKey) {
            values.tlsKey = value;
        } else if (name == kParamWait) {
            const std::int32_t seconds = integerValue(value, where + " (wait)");
            if (seconds < 0) {
                std::string message = where;
                message += " (wait): \"";
                message += value;
                message += "\" is below 0";
                throw ParameterError(message);
            }
            values.waitSeconds = seconds;
        } else {
            values.passwd = value;
        }
    }
    return values;
}

}  // namespace sqlclient
