/*
 * Turns start-up parameters into one ParameterValues along two routes that treat bad input
 * differently. The host route asks a lookup for fixed names one after another and throws no
 * ParameterError: a number it cannot use is left out, and texts are passed on unchecked. The
 * command-line route walks the arguments in the order given, checks numbers and fixed choices as
 * it meets them, and throws at the first bad one, so its caller never gets a partial result. Both
 * start from empty values and keep nothing between calls.
 */
#include "parameter_reader.h"

#include "base/integer_text.h"

namespace sqlclient {
namespace {

// The pieces are views into the argument, so they hold only while its text lives. Leading,
// trailing and doubled "=" add nothing: "=USER==a=b" gives USER, a and b.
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
        // In the last round end is the size, so start becomes size + 1 and the loop stops; an
        // empty argument takes one round and yields no piece.
        start = end + 1;
    }
    return pieces;
}

// "（引数 N）": which argument of the command line a message is about.
std::string argumentNote(std::size_t index) {
    return "（引数 " + std::to_string(index + 1) + "）";
}

// The strict reading for the command line: a bad number throws, naming parameter, value and
// argument. The index counts from 0 and serves only the message.
std::int32_t integerValue(std::string_view value, std::string_view name, std::size_t index) {
    const std::optional<std::int32_t> number = base::parseInt32(value);
    if (!number) {
        throw ParameterError(std::string(name),
                             "パラメータ " + std::string(name) + " の値 \"" + std::string(value) +
                                 "\" は10進の整数ではありません" + argumentNote(index));
    }
    return *number;
}

// Kept apart from the six older names so that their early return cannot skip these. The mode is
// copied without a check, unlike on the command line.
void readTlsParameters(const ParameterLookup& getParameter, ParameterValues& values) {
    values.tls = getParameter(kParamTls);
    values.tlsCa = getParameter(kParamTlsCa);
    values.tlsCert = getParameter(kParamTlsCert);
    values.tlsKey = getParameter(kParamTlsKey);
    if (const auto wait = getParameter(kParamWait)) {
        const std::optional<std::int32_t> seconds = base::parseInt32(*wait);
        // A wait that is malformed or negative leaves waitSeconds empty, just as if the page had
        // not given it; 0 is kept as a value.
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
        // parseInt32 has already left port_no empty here, so a bad port looks like an absent one,
        // while a host name read before it is kept.
        if (!values.port_no) {
            return values;
        }
    }
    // Only presence counts: whatever value the page gives for it, even an empty one, sets the
    // flag.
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
    values.nullText = getParameter(kParamNull);
    values.format = getParameter(kParamFormat);
    values.timing = getParameter(kParamTiming);
    return values;
}

// A name given twice takes its last value, since each assignment overwrites the one before. Any
// throw discards what earlier arguments had set.
ParameterValues readCommandLineParameters(const std::vector<std::string>& args) {
    ParameterValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::vector<std::string_view> pieces = splitAtEquals(args[i]);
        if (pieces.empty()) {
            throw ParameterError({}, "引数 " + std::to_string(i + 1) + " \"" + args[i] +
                                         "\" にはパラメータ名がありません");
        }
        // The first non-empty piece is the name, so "=port_no=5" is read like "port_no=5". The
        // view points into args[i], which outlives this round.
        const std::string_view name = pieces[0];
        if (name == kParamCon) {
            values.con = true;
            continue;
        }
        // Handled before the check for a missing value, because an empty text is allowed here, and
        // from the raw argument, because the pieces lose every "=". "null=a=b" gives "a=b"; "null"
        // and "null=" both give the empty text. Searching from the name onwards passes over any
        // "=" in front of it.
        if (name == kParamNull) {
            // The text may be empty and may hold "=": all of the argument after the first "=".
            const std::size_t equals = args[i].find('=', args[i].find(kParamNull));
            values.nullText = equals == std::string::npos ? "" : args[i].substr(equals + 1);
            continue;
        }
        const bool known = name == kParamHostsname || name == kParamPortNo || name == kParamDsn ||
                           name == kParamUser || name == kParamPasswd || name == kParamTls ||
                           name == kParamTlsCa || name == kParamTlsCert || name == kParamTlsKey ||
                           name == kParamWait || name == kParamFormat || name == kParamTiming;
        // Comes before the check for a value, so an unknown name without one is ignored too
        // instead of throwing.
        if (!known) {
            continue;
        }
        if (pieces.size() < 2) {
            throw ParameterError(std::string(name), "パラメータ " + std::string(name) +
                                                        " に値がありません" + argumentNote(i));
        }
        // Further pieces are dropped: "DSN=a=b" gives "a".
        const std::string value(pieces[1]);
        if (name == kParamHostsname) {
            values.hostsname = value;
        } else if (name == kParamPortNo) {
            values.port_no = integerValue(value, kParamPortNo, i);
        } else if (name == kParamDsn) {
            values.dsn = value;
        } else if (name == kParamUser) {
            values.user = value;
        } else if (name == kParamTls) {
            if (value != "off" && value != "require" && value != "verify") {
                throw ParameterError(std::string(kParamTls),
                                     "パラメータ tls の値 \"" + value +
                                         "\" は off、require、verify のどれでもありません" +
                                         argumentNote(i));
            }
            values.tls = value;
        } else if (name == kParamFormat) {
            if (value != "plain" && value != "csv" && value != "tsv") {
                throw ParameterError(std::string(kParamFormat),
                                     "パラメータ format の値 \"" + value +
                                         "\" は plain、csv、tsv のどれでもありません" +
                                         argumentNote(i));
            }
            values.format = value;
        } else if (name == kParamTiming) {
            if (value != "on" && value != "off") {
                throw ParameterError(std::string(kParamTiming),
                                     "パラメータ timing の値 \"" + value +
                                         "\" は on、off のどちらでもありません" + argumentNote(i));
            }
            values.timing = value;
        } else if (name == kParamTlsCa) {
            values.tlsCa = value;
        } else if (name == kParamTlsCert) {
            values.tlsCert = value;
        } else if (name == kParamTlsKey) {
            values.tlsKey = value;
        } else if (name == kParamWait) {
            // Two refusals with their own messages: text that is no integer throws inside
            // integerValue, a negative number just below. 0 passes.
            const std::int32_t seconds = integerValue(value, kParamWait, i);
            if (seconds < 0) {
                throw ParameterError(std::string(kParamWait), "パラメータ wait の値 \"" + value +
                                                                  "\" は 0 より小さい値です" +
                                                                  argumentNote(i));
            }
            values.waitSeconds = seconds;
        } else {
            // PASSWD is the only known name left at this point. A name added to the known list
            // without a branch of its own would end up here and overwrite the password.
            values.passwd = value;
        }
    }
    return values;
}

}  // namespace sqlclient
