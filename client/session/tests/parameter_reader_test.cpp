/*
 * Covers the two sources of connection parameters. The command line reader takes a list of
 * arguments and throws ParameterError on a bad one, while the host reader asks a lookup function
 * for one name after another and does not throw on a bad port or wait. Both fill a
 * ParameterValues, where a parameter that was not given stays nullopt, or false for con. The host
 * tests supply a map through lookupIn, which can also record the order of the questions.
 */
#include "parameter_reader.h"

#include <gtest/gtest.h>

#include <map>

namespace sqlclient {
namespace {

// The first two non-empty pieces are the name and the value, and later pieces are lost: PASSWD=p=q
// gives p, and the DSN ends before its second "=". Names are case-sensitive and unknown ones are
// no error, so user=x does not replace the u set before it.
TEST(CommandLineParametersTest, SplitsAtEqualsAndSkipsEmptyPieces) {
    const ParameterValues values =
        readCommandLineParameters({"DSN=MS Access Database;DBQ=db1.mdb", "USER==u", "=hostsname=h",
                                   "port_no=2551", "PASSWD=p=q", "user=x", "unknown"});
    EXPECT_EQ(values.dsn, "MS Access Database;DBQ");
    EXPECT_EQ(values.user, "u");
    EXPECT_EQ(values.hostsname, "h");
    EXPECT_EQ(values.port_no, 2551);
    EXPECT_EQ(values.passwd, "p");
    EXPECT_FALSE(values.con);
}

// The name alone sets the flag, and text after "=" is accepted. Con is just an unknown name, so it
// leaves the flag false without an error.
TEST(CommandLineParametersTest, ConNeedsNoValue) {
    EXPECT_TRUE(readCommandLineParameters({"con"}).con);
    EXPECT_TRUE(readCommandLineParameters({"con=anything"}).con);
    EXPECT_FALSE(readCommandLineParameters({"Con"}).con);
}

// Each parameter is a whole argument list, so a row can put a good argument before the bad one.
class CommandLineFailureTest : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineFailureTest, Throws) {
    EXPECT_THROW(readCommandLineParameters(GetParam()), ParameterError);
}

// The rows cover arguments with no name, known names without a value, numbers that are malformed,
// negative or too large, and a tls value outside the known set. 99999999999 does not fit in 32
// bits and must be rejected, not wrapped to some other port.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineFailureTest,
    testing::Values(std::vector<std::string>{""}, std::vector<std::string>{"==="},
                    std::vector<std::string>{"hostsname"}, std::vector<std::string>{"DSN="},
                    std::vector<std::string>{"con", "port_no=x"},
                    std::vector<std::string>{"port_no=99999999999"},
                    std::vector<std::string>{"tls=on"}, std::vector<std::string>{"tls"},
                    std::vector<std::string>{"wait=-1"}, std::vector<std::string>{"wait=soon"}));

// A wait of 0 is a given value and must stay distinct from nullopt, so users of waitSeconds have
// to test the optional and not the number.
TEST(CommandLineParametersTest, WaitIsTheLongestWaitInSeconds) {
    EXPECT_EQ(readCommandLineParameters({"wait=90"}).waitSeconds, 90);
    EXPECT_EQ(readCommandLineParameters({"wait=0"}).waitSeconds, 0);
    EXPECT_EQ(readCommandLineParameters({"con"}).waitSeconds, std::nullopt);
}

TEST(CommandLineParametersTest, ReadsTheTlsParameters) {
    const ParameterValues values = readCommandLineParameters(
        {"tls=verify", "tls_ca=/etc/ca.pem", "tls_cert=me.pem", "tls_key=me.key"});
    EXPECT_EQ(values.tls, "verify");
    EXPECT_EQ(values.tlsCa, "/etc/ca.pem");
    EXPECT_EQ(values.tlsCert, "me.pem");
    EXPECT_EQ(values.tlsKey, "me.key");
    EXPECT_EQ(readCommandLineParameters({"hostsname=h"}).tls, std::nullopt);
}

// Each failure is told in Japanese, naming the parameter and the argument, and carries the
// parameter's name.
TEST(CommandLineParametersTest, FailureNamesTheParameterAndTheArgumentInJapanese) {
    const struct {
        // Messages count arguments from 1, so port_no=x after con is argument 2.
        std::vector<std::string> args;
        // Empty when the argument holds no name, as with "===".
        const char* parameter;
        const char* message;
    } cases[] = {
        {{"con", "port_no=x"},
         "port_no",
         "パラメータ port_no の値 \"x\" は10進の整数ではありません（引数 2）"},
        {{"DSN="}, "DSN", "パラメータ DSN に値がありません（引数 1）"},
        {{"con", "tls=on"},
         "tls",
         "パラメータ tls の値 \"on\" は off、require、verify のどれでもありません（引数 2）"},
        {{"==="}, "", "引数 1 \"===\" にはパラメータ名がありません"},
    };
    for (const auto& c : cases) {
        try {
            readCommandLineParameters(c.args);
            // The bad argument is the last one in each row, so back() names it.
            ADD_FAILURE() << "no failure for " << c.args.back();
        } catch (const ParameterError& error) {
            EXPECT_EQ(error.parameter(), c.parameter);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// The output parameters: null takes all after its first "=", empty included; format and
// timing take only the values they know.
TEST(CommandLineParametersTest, ReadsTheOutputParameters) {
    const ParameterValues values =
        readCommandLineParameters({"null=a=b", "format=csv", "timing=on"});
    EXPECT_EQ(values.nullText, "a=b");
    EXPECT_EQ(values.format, "csv");
    EXPECT_EQ(values.timing, "on");
    // Valid here, whereas DSN= throws: an empty null text is a value of its own, distinct from
    // nullopt.
    EXPECT_EQ(readCommandLineParameters({"null="}).nullText, "");
    const ParameterValues none = readCommandLineParameters({"con"});
    EXPECT_EQ(none.nullText, std::nullopt);
    EXPECT_EQ(none.format, std::nullopt);
    EXPECT_EQ(none.timing, std::nullopt);
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"format=xml"}, std::vector<std::string>{"format"},
          std::vector<std::string>{"timing=yes"}}) {
        EXPECT_THROW(readCommandLineParameters(bad), ParameterError) << bad[0];
    }
}

// The returned function refers to page and asked without copying them, so both must outlive it. A
// temporary map works only when the reading ends within the same full expression, as in the wait
// test below. std::less<> lets find take the string_view directly.
ParameterLookup lookupIn(const std::map<std::string, std::string, std::less<>>& page,
                         std::vector<std::string>* asked = nullptr) {
    return [&page, asked](std::string_view name) -> std::optional<std::string> {
        if (asked != nullptr) {
            asked->emplace_back(name);
        }
        const auto it = page.find(name);
        // A parameter that is present but empty gives an empty string, not nullopt; con relies on
        // that difference, since its value here is empty.
        return it == page.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(HostParametersTest, ReadsAllSixInOrder) {
    const std::map<std::string, std::string, std::less<>> page = {
        {"hostsname", "db.example"}, {"port_no", "3000"}, {"con", ""},
        {"DSN", "a=b;c=d"},          {"USER", "u"},       {"PASSWD", "p"}};
    std::vector<std::string> asked;
    const ParameterValues values = readHostParameters(lookupIn(page, &asked));
    // The reader asks for 14 names in this order, including the eight that the page lacks. The
    // order has meaning, because a bad port_no discards the connection parameters that come after
    // it.
    EXPECT_EQ(asked, (std::vector<std::string>{"hostsname", "port_no", "con", "DSN", "USER",
                                               "PASSWD", "tls", "tls_ca", "tls_cert", "tls_key",
                                               "wait", "null", "format", "timing"}));
    EXPECT_EQ(values.hostsname, "db.example");
    EXPECT_EQ(values.port_no, 3000);
    EXPECT_TRUE(values.con);
    // A page may give a whole connection string: no splitting at "=".
    EXPECT_EQ(values.dsn, "a=b;c=d");
    EXPECT_EQ(values.user, "u");
    EXPECT_EQ(values.passwd, "p");
}

// hostsname comes before port_no and is kept; con, DSN and USER come after it and stay unset
// although the page gives them. The caller gets no exception, unlike with port_no=x on the command
// line.
TEST(HostParametersTest, BadPortEndsTheReadingAndKeepsTheHost) {
    const std::map<std::string, std::string, std::less<>> page = {
        {"hostsname", "h"}, {"port_no", "x"}, {"con", "1"}, {"DSN", "d"}, {"USER", "u"}};
    const ParameterValues values = readHostParameters(lookupIn(page));
    EXPECT_EQ(values.hostsname, "h");
    EXPECT_EQ(values.port_no, std::nullopt);
    EXPECT_FALSE(values.con);
    EXPECT_EQ(values.dsn, std::nullopt);
    EXPECT_EQ(values.user, std::nullopt);
}

// The tls parameters are exempt from that cut-off. Otherwise a page that asks for verify would
// lose the demand without notice.
TEST(HostParametersTest, BadPortDoesNotTurnTlsOff) {
    const std::map<std::string, std::string, std::less<>> page = {
        {"port_no", "x"}, {"tls", "verify"}, {"tls_ca", "ca.pem"}};
    const ParameterValues values = readHostParameters(lookupIn(page));
    EXPECT_EQ(values.tls, "verify");
    EXPECT_EQ(values.tlsCa, "ca.pem");
    EXPECT_EQ(values.tlsCert, std::nullopt);
}

TEST(HostParametersTest, MissingParametersChangeNothing) {
    const std::map<std::string, std::string, std::less<>> page;
    const ParameterValues values = readHostParameters(lookupIn(page));
    // An optional holding an empty string would count as set here, so this also shows that absent
    // names do not turn into empty values.
    EXPECT_FALSE(values.hostsname || values.port_no || values.con || values.dsn || values.user ||
                 values.passwd || values.tls || values.tlsCa || values.tlsCert || values.tlsKey);
}

// -5 and x are passed over as if absent, where the command line reader throws for a bad wait.
TEST(HostParametersTest, WaitIsTakenOnlyAsANumberOfSeconds) {
    using Page = std::map<std::string, std::string, std::less<>>;
    EXPECT_EQ(readHostParameters(lookupIn(Page{{"wait", "30"}})).waitSeconds, 30);
    EXPECT_EQ(readHostParameters(lookupIn(Page{{"wait", "-5"}})).waitSeconds, std::nullopt);
    EXPECT_EQ(readHostParameters(lookupIn(Page{{"wait", "x"}})).waitSeconds, std::nullopt);
}

}  // namespace
}  // namespace sqlclient
