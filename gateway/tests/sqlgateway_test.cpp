/*
 * Runs the gateway program as a process of its own and judges it from outside, by its exit code,
 * its standard error, the files it creates and the answers a client gets over the wire. The
 * fixture starts it on a port the system picks, takes that port from the first line the program
 * prints, and keeps it for the clients opened afterwards. Tests that look into the log stop the
 * process first, so that what it writes while ending is there too. Failing starts and options that
 * print and exit use GatewayProcess directly, because they announce no port.
 */
#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "gateway/auth/password_hash.h"
#include "gateway_process.h"
#include "line_client.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Only the permission bits are kept, so a folder compares equal to 0700 without its file type
// bits. The struct starts zeroed: a path that stat cannot find gives 0, and the comparison fails.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Each test gets a new fixture and so a folder of its own. The processes are locals of the test
// body, so they are destroyed before temp_ is.
class SqlGatewayProgram : public testing::Test {
protected:
    // Waits for the first line of output, so when it returns port_ is set and a client can connect
    // at once. If no line comes, the failure is recorded with the program's standard error, but
    // the test runs on with port_ 0; a line that is not a number gives 0 too.
    std::unique_ptr<GatewayProcess> start(std::vector<std::string> args,
                                          std::vector<std::string> env = {}) {
        auto process = std::make_unique<GatewayProcess>(args, env, temp_.path() / "stderr.log");
        const std::optional<std::string> line = process->firstLine();
        EXPECT_TRUE(line) << process->stderrText();
        port_ = line ? static_cast<std::uint16_t>(base::parseInt32(*line).value_or(0)) : 0;
        return process;
    }
    // Port 0 lets the system choose a free port, so no fixed number can collide. The data folder
    // is the same for every start within one test: a later process finds the database an earlier
    // one left.
    std::vector<std::string> portZero() {
        return {"--port", "0", "--data-dir", (temp_.path() / "data").string()};
    }

    base::TemporaryFolder temp_{"gateway-test"};
    std::uint16_t port_ = 0;
};

TEST_F(SqlGatewayProgram, ServesTheDemoDatabaseOnThePortItPrintsAndLogsNoPassword) {
    auto process = start(portZero());
    // start() only records a failure; this ends the test before a client tries port 0.
    ASSERT_NE(port_, 0);
    EXPECT_EQ(modeOf(temp_.path() / "data"), 0700u);
    LineClient client = LineClient::open(port_);
    // The other tests log in to demo with nothing after the slash, so the password here is not
    // needed to get in: it is there to be searched for in the log.
    EXPECT_THAT(client.connect("Admin/s3cret-pw@demo").body,
                ElementsAre(StartsWith("connected to demo")));
    const Answer items = client.request({"$tran1", "select id, name from items order by id"});
    ASSERT_TRUE(items.complete);
    // An answer holds the column names on one line, the number of columns, then each value on its
    // own line. One row of two columns therefore takes at least 2 + 2 = 4 lines.
    ASSERT_GE(items.body.size(), 4u);
    EXPECT_EQ(items.body[0], "id, name");
    EXPECT_EQ(items.body[1], "2");
    EXPECT_EQ(items.body[2], "1");
    EXPECT_THAT(client.request({"$shtables", "%"}).body, testing::Contains("items"));
    client.request({"$dis"});
    // Waiting for the close puts the client's own disconnect before the signal; otherwise the log
    // could give the stop as the reason the session ended.
    EXPECT_TRUE(client.closedByPeer());

    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);
    const std::string log = process->stderrText();
    EXPECT_THAT(log, HasSubstr("Admin@demo connected"));
    EXPECT_THAT(log, HasSubstr("Admin@demo closed (disconnected by the client)"));
    EXPECT_THAT(log, Not(HasSubstr("s3cret-pw")));
}

TEST_F(SqlGatewayProgram, SignalsRollBackOpenSessionsAndExitZero) {
    // Both turns and the start after the loop share one data folder, so a row stored on either
    // signal would still be there for the final count.
    for (const int signal : {SIGTERM, SIGINT}) {
        auto process = start(portZero());
        LineClient client = LineClient::open(port_);
        client.connect("Admin/@demo");
        const Answer inserted =
            client.request({"$tran2", "INSERT INTO items VALUES (99, 'x', 1, NULL)"});
        // Shows that the insert did take place, so that the count of 0 at the end means rolled
        // back and not never written.
        EXPECT_EQ(inserted.body, std::vector<std::string>{"1 row affected"});
        EXPECT_EQ(process->signalAndWait(signal), 0) << process->stderrText();
        EXPECT_TRUE(client.closedByPeer());
    }
    auto process = start(portZero());
    LineClient client = LineClient::open(port_);
    client.connect("Admin/@demo");
    EXPECT_EQ(client.request({"$tran1", "select count(*) from items where id = 99"}).body,
              (std::vector<std::string>{"count(*)", "1", "0"}));
}

TEST_F(SqlGatewayProgram, PlainAsciiLocaleCountsAsUtf8OnTheWire) {
    // A process started with no locale at all (LC_ALL=C overrides every other variable):
    // UTF-8 statements work, and UTF-8 answers come back unchanged.
    auto process = start(portZero(), {"LC_ALL=C", "LANG=", "LC_CTYPE=", "LANGUAGE="});
    LineClient client = LineClient::open(port_);
    ASSERT_THAT(client.connect("Admin/@demo").body, ElementsAre(StartsWith("connected")));
    // The text travels to the database and back, so one comparison covers both directions. It
    // mixes characters of two bytes in UTF-8 (è) with characters of three (東).
    EXPECT_EQ(client.request({"$tran1", "select 'Crème brûlée 東京' as v"}).body,
              (std::vector<std::string>{"v", "1", "Crème brûlée 東京"}));
    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);
    EXPECT_THAT(process->stderrText(), Not(HasSubstr("cannot be converted")));
}

TEST_F(SqlGatewayProgram, DefaultDataFolderIsPrivateAndPerUser) {
    // Neither of the two folder levels exists yet: the program has to create the parents as well,
    // and the modes below cover a parent too.
    const std::filesystem::path xdg = temp_.path() / "xdg" / "share";
    auto process = start({"--port", "0"}, {"XDG_DATA_HOME=" + xdg.string()});
    EXPECT_TRUE(std::filesystem::exists(xdg / "sqlgateway" / "demo.db"));
    EXPECT_EQ(modeOf(xdg / "sqlgateway"), 0700u);
    EXPECT_EQ(modeOf(xdg), 0700u);
    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);

    const std::filesystem::path home = temp_.path() / "home";
    std::filesystem::create_directory(home);
    // An empty XDG_DATA_HOME counts as unset, so the folder is looked for under HOME.
    auto second = start({"--port", "0"}, {"XDG_DATA_HOME=", "HOME=" + home.string()});
    EXPECT_TRUE(std::filesystem::exists(home / ".local" / "share" / "sqlgateway" / "demo.db"));
    EXPECT_EQ(second->signalAndWait(SIGTERM), 0);
}

TEST_F(SqlGatewayProgram, ConfigurationFileChoosesTheDataSources) {
    const std::filesystem::path config = temp_.path() / "gateway.toml";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the process reads it.
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n"
                          << "[sources.books]\nsqlite = \"" << (temp_.path() / "books.db").string()
                          << "\"\n";
    auto process = start({"--config", config.string()});
    LineClient client = LineClient::open(port_);
    // A file that names its own sources replaces the built-in demo. The refusal leaves the
    // connection open, and the next login goes over the same one.
    EXPECT_EQ(client.connect("Admin/@demo").body,
              (std::vector<std::string>{"ERROR", "unknown data source"}));
    EXPECT_THAT(client.connect("Admin/@books").body, ElementsAre(StartsWith("connected")));
    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);
}

TEST_F(SqlGatewayProgram, ConnectionSourceOnTheSqliteOdbcDriverIsLoggedAsNotConfined) {
    const std::filesystem::path config = temp_.path() / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n[sources]\n"
                          << "raw = { connection = \"DRIVER=SQLite3;Database="
                          << (temp_.path() / "raw.db").string() << "\" }\n"
                          << "kept = { sqlite = \"" << (temp_.path() / "kept.db").string()
                          << "\" }\n";
    // No client connects, so the warning must come from the start alone, not from the first use of
    // the source.
    auto process = start({"--config", config.string()});
    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);
    const std::string log = process->stderrText();
    EXPECT_THAT(log, HasSubstr("data source raw is a connection on the SQLite ODBC driver, which "
                               "is not confined"));
    EXPECT_THAT(log, HasSubstr("use a sqlite = \"file\" source"));
    // The counterpart: a file named through the sqlite setting gets no such warning.
    EXPECT_THAT(log, Not(HasSubstr("data source kept")));
}

// A command line that must not start, with a part of the standard error it must leave.
struct FailedStart {
    std::vector<std::string> args;
    const char* message;
};

TEST_F(SqlGatewayProgram, StartFailuresExitOneAndSayWhy) {
    const std::filesystem::path bad = temp_.path() / "bad.toml";
    std::ofstream(bad) << "port = \"x\"\n";
    const std::filesystem::path guarded = temp_.path() / "guarded.toml";
    // With a users table the source passes the check for logins, so this start gets as far as
    // listening and fails there.
    std::ofstream(guarded) << "allow_plaintext_network = true\n[sources.books]\nsqlite = "
                              "\"b.db\"\n[sources.books.users]\nann = \""
                           << PasswordHash::make("pw") << "\"\n";
    const std::filesystem::path open = temp_.path() / "open.toml";
    // Three kinds of source, none with users. The rule speaks of sqlite and connection sources,
    // which are books and files here; sales is a dsn source.
    std::ofstream(open) << "[sources]\nbooks = { sqlite = \"b.db\" }\n"
                        << "files = { connection = \"DRIVER=x\" }\n"
                        << "sales = { dsn = \"pgsales\" }\n";
    const std::filesystem::path exposed = temp_.path() / "exposed.toml";
    std::ofstream(exposed) << "admin_listen = \"0.0.0.0:0\"\n";
    const std::vector<FailedStart> cases = {
        {{"--port", "0", "--config", exposed.string()},
         "the admin endpoint has no login and listens on a loopback address only"},
        {{"--config", bad.string()}, "port must be an integer"},
        // 203.0.113.1 belongs to no machine: nothing is ever listened on beyond loopback.
        {{"--port", "0", "--listen", "203.0.113.1", "--config", guarded.string()},
         "cannot listen on 203.0.113.1:0"},
        {{"--port", "0", "--listen", "203.0.113.1", "--data-dir", (temp_.path() / "d").string()},
         "beyond loopback, needs a users table for every sqlite and connection data source, and "
         "these have none: demo"},
        {{"--port", "0", "--listen", "203.0.113.1", "--config", open.string()},
         "these have none: books, files"},
    };
    for (const FailedStart& c : cases) {
        // Not through start(), which would record the missing port line as a failure.
        GatewayProcess process(c.args, {}, temp_.path() / "stderr.log");
        EXPECT_EQ(process.wait(), 1);
        EXPECT_THAT(process.stderrText(), HasSubstr(c.message));
    }
}

TEST_F(SqlGatewayProgram, LoginsAreCheckedAndLoggedWithoutThePassword) {
    const std::filesystem::path config = temp_.path() / "gateway.toml";
    std::ofstream(config) << "port = 0\nencoding = \"UTF-8\"\n[sources.books]\nsqlite = \""
                          << (temp_.path() / "books.db").string() << "\"\n[sources.books.users]\n"
                          << "alice = \"" << PasswordHash::make("Right-Pw-17") << "\"\n";
    auto process = start({"--config", config.string()});
    LineClient client = LineClient::open(port_);
    EXPECT_EQ(client.connect("alice/Wrong-Pw-42@books").body,
              (std::vector<std::string>{"ERROR", "login refused for data source books"}));
    // Here the password is alice's right one and only the name is wrong. The answer is the same as
    // for a wrong password, so a client cannot learn which names exist; the reason goes to the
    // log.
    EXPECT_EQ(client.connect("mallory/Right-Pw-17@books").body,
              (std::vector<std::string>{"ERROR", "login refused for data source books"}));
    EXPECT_THAT(client.connect("alice/Right-Pw-17@books").body,
                ElementsAre(StartsWith("connected to books")));
    EXPECT_EQ(process->signalAndWait(SIGTERM), 0);
    const std::string log = process->stderrText();
    EXPECT_THAT(log, testing::ContainsRegex("session 127\\.0\\.0\\.1:[0-9]+: alice@books "
                                            "refused: user name or password does not match"));
    EXPECT_THAT(log, testing::ContainsRegex("session 127\\.0\\.0\\.1:[0-9]+: mallory@books "
                                            "refused"));
    EXPECT_THAT(log, HasSubstr("alice@books connected"));
    // This password was sent twice, in a refused login and in an accepted one, so both paths are
    // covered.
    EXPECT_THAT(log, Not(HasSubstr("Right-Pw-17")));
    EXPECT_THAT(log, Not(HasSubstr("Wrong-Pw-42")));
}

TEST_F(SqlGatewayProgram, HashPasswordPrintsAHashThatCryptVerifies) {
    // Standard input, and the password the hash must stand for.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s3cret\n", "s3cret"},
        {"\n", ""},
        {"with space/@x\r\n", "with space/@x"},
        {"no line break", "no line break"},
        {"first\nsecond\n", "first"},
    };
    std::vector<std::string> hashes;
    // Only the first line counts, and its ending, "\n" or "\r\n", is not part of the password;
    // spaces, slashes and @ are. A last line without a break is taken as well.
    for (const auto& [input, password] : cases) {
        GatewayProcess process({"--hash-password"}, {}, temp_.path() / "stderr.log", input);
        const std::optional<std::string> hash = process.firstLine();
        ASSERT_TRUE(hash) << process.stderrText();
        EXPECT_EQ(process.wait(), 0);
        EXPECT_THAT(*hash, StartsWith("$y$"));
        // Checked with libcrypt directly, not with the gateway's own code.
        crypt_data state{};
        // Given a whole hash as its setting, crypt_r takes the method and salt from it, so it
        // returns the same text only for the same password.
        const char* again = crypt_r(password.c_str(), hash->c_str(), &state);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(std::string(again), *hash) << "password \"" << password << "\"";
        // Not a terminal: no prompt, and the password is not shown anywhere.
        EXPECT_EQ(process.stderrText(), "");
        hashes.push_back(*hash);
    }
    // A fresh random salt each time.
    std::sort(hashes.begin(), hashes.end());
    EXPECT_EQ(std::adjacent_find(hashes.begin(), hashes.end()), hashes.end());

    // Input that ends without any line is an error, unlike the lone line break in the table above,
    // which is accepted as a password line.
    GatewayProcess empty({"--hash-password"}, {}, temp_.path() / "stderr.log", std::string());
    EXPECT_EQ(empty.firstLine(), std::nullopt);
    EXPECT_EQ(empty.wait(), 1);
    EXPECT_THAT(empty.stderrText(), HasSubstr("reads the password as one line of standard input"));
}

TEST_F(SqlGatewayProgram, HelpAndVersion) {
    GatewayProcess help({"--help"}, {}, temp_.path() / "stderr.log");
    EXPECT_EQ(help.firstLine(), "sqlgateway: runs SQL statements for remote clients through ODBC");
    EXPECT_EQ(help.wait(), 0);
    GatewayProcess version({"--version"}, {}, temp_.path() / "stderr.log");
    // Only the start is compared, so the test holds whatever version number follows.
    EXPECT_THAT(version.firstLine(), testing::Optional(StartsWith("sqlgateway ")));
    EXPECT_EQ(version.wait(), 0);
}

}  // namespace
}  // namespace gateway::testing_support
