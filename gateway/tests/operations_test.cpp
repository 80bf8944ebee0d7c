// The program's operations as a service manager and a monitoring system see them: SIGHUP
// reloads, the admin endpoint's /healthz, /readyz and /metrics (read by Prometheus' own
// text-format parser), and the drain that SIGTERM starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "base/integer_text.h"
#include "base/temporary_folder.h"
#include "gateway_process.h"
#include "line_client.h"
#include "testing/child_process.h"

namespace gateway::testing_support {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A statement of a few million steps, about a second on SQLite, and one that never ends.
constexpr const char* kSecondLongCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) "
    "SELECT count(*) AS n FROM c";
constexpr const char* kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

// What Prometheus' parser (python3-prometheus-client) reads in a /metrics text: each family's
// type, and each sample's value by "name{label=value,...}", labels in name order.
struct Scrape {
    std::map<std::string, std::string> types;
    std::map<std::string, double> samples;

    double at(const std::string& sample) const {
        const auto found = samples.find(sample);
        EXPECT_NE(found, samples.end()) << sample;
        return found == samples.end() ? -1 : found->second;
    }
};

// Debian's interpreter, where python3-prometheus-client installs the parser.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kParser = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
with open(sys.argv[1], encoding="utf-8") as text:
    for family in text_string_to_metric_families(text.read()):
        print("TYPE", family.name, family.type)
        for sample in family.samples:
            labels = ",".join(k + "=" + v for k, v in sorted(sample.labels.items()))
            print("SAMPLE", sample.name + "{" + labels + "}", repr(float(sample.value)))
)";

class OperatedGateway : public testing::Test {
protected:
    // Writes the configuration file: head, the settings every test shares, then extra.
    void writeConfig(const std::string& extra,
                     const std::string& head = "port = 0\nencoding = \"UTF-8\"\n") {
        std::ofstream(config_) << head << "admin_listen = \"127.0.0.1:0\"\n"
                               << "data_dir = \"" << (temp_.path() / "data").string() << "\"\n"
                               << extra;
    }

    // Starts the program on the configuration file; probePort_ and adminPort_ tell where.
    void start() {
        process_ = std::make_unique<GatewayProcess>(
            std::vector<std::string>{"--config", config_.string()}, std::vector<std::string>{},
            temp_.path() / ("stderr-" + std::to_string(++starts_) + ".log"));
        const std::optional<std::string> line = process_->firstLine();
        ASSERT_TRUE(line) << process_->stderrText();
        probePort_ = static_cast<std::uint16_t>(base::parseInt32(*line).value_or(0));
        std::smatch match;
        const std::string log = process_->stderrText();
        ASSERT_TRUE(
            std::regex_search(log, match, std::regex("admin endpoint on 127\\.0\\.0\\.1:([0-9]+)")))
            << log;
        adminPort_ = static_cast<std::uint16_t>(std::stoi(match[1]));
    }

    // Sends SIGHUP and waits until the log tells the reload's outcome; what the log gained.
    std::string reload() {
        const std::size_t seen = process_->stderrText().size();
        ++reloads_;
        ::kill(process_->pid(), SIGHUP);
        waitForLog(std::regex("configuration reloaded|reload refused"), reloads_);
        return process_->stderrText().substr(seen);
    }

    // Waits until the log holds count lines matching pattern; fails the test after a while.
    void waitForLog(const std::regex& pattern, std::size_t count = 1) {
        for (int i = 0; i < 500; ++i) {
            const std::string log = process_->stderrText();
            const auto found = std::distance(std::sregex_iterator(log.begin(), log.end(), pattern),
                                             std::sregex_iterator());
            if (static_cast<std::size_t>(found) >= count) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the log never held the line looked for: " << process_->stderrText();
    }

    httplib::Result get(const std::string& path) {
        httplib::Client client("127.0.0.1", adminPort_);
        client.set_read_timeout(10, 0);
        return client.Get(path.c_str());
    }

    Scrape scrape() {
        const httplib::Result response = get("/metrics");
        EXPECT_TRUE(response);
        if (!response) {
            return {};
        }
        EXPECT_EQ(response->status, 200);
        EXPECT_THAT(response->get_header_value("Content-Type"),
                    StartsWith("text/plain; version=0.0.4"));
        const std::filesystem::path file = temp_.path() / "metrics.txt";
        std::ofstream(file) << response->body;
        const testsupport::ChildProcess::Result parsed =
            testsupport::ChildProcess::run(kPython, {"-c", kParser, file.string()});
        EXPECT_EQ(parsed.status, 0) << parsed.err << "\n" << response->body;
        Scrape result;
        std::istringstream lines(parsed.out);
        std::string kind;
        std::string name;
        std::string value;
        while (lines >> kind >> name >> value) {
            if (kind == "TYPE") {
                result.types[name] = value;
            } else {
                result.samples[name] = std::stod(value);
            }
        }
        return result;
    }

    // Waits until the gauge name reads value: a session's thread ends a little after its
    // client sees the connection closed.
    void waitForGauge(const std::string& name, int value) {
        const std::string line = "\n" + name + " " + std::to_string(value) + "\n";
        for (int i = 0; i < 500; ++i) {
            const httplib::Result response = get("/metrics");
            if (response && response->body.find(line) != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << name << " never read " << value;
    }

    void waitForRunningStatement() { waitForGauge("sqlgateway_statements_running", 1); }

    std::string sqlite(const std::string& name) const {
        return "[sources." + name + "]\nsqlite = \"" + (temp_.path() / (name + ".db")).string() +
               "\"\n";
    }

    base::TemporaryFolder temp_{"gateway-test"};
    std::filesystem::path config_ = temp_.path() / "gateway.toml";
    std::unique_ptr<GatewayProcess> process_;
    std::uint16_t probePort_ = 0;
    std::uint16_t adminPort_ = 0;
    std::size_t reloads_ = 0;
    int starts_ = 0;
};

TEST_F(OperatedGateway, ReloadAppliesAGoodConfigurationWholeWhileOpenSessionsKeepTheirs) {
    writeConfig("max_sessions = 8\n" + sqlite("old") + sqlite("kept"));
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient early = LineClient::open(probePort_);
    ASSERT_THAT(early.connect("ann/@old").body, ElementsAre(StartsWith("connected to old")));
    EXPECT_EQ(early.request({"$tran2", "create table t (v integer)"}).body,
              std::vector<std::string>{"0 rows affected"});

    // old goes, fresh comes, a limit changes, and the port cannot change without a restart.
    writeConfig("max_sessions = 2\n" + sqlite("kept") + sqlite("fresh"),
                "port = 1\nencoding = \"UTF-8\"\n");
    const std::string log = reload();
    EXPECT_THAT(log, HasSubstr("configuration reloaded: data sources added: fresh; removed: old"));
    EXPECT_THAT(log, HasSubstr("reload: port changed, which takes a restart: the running value "
                               "stays"));

    // The probe port is the one the gateway started on.
    LineClient late = LineClient::open(probePort_);
    EXPECT_EQ(late.connect("ann/@old").body,
              (std::vector<std::string>{"ERROR", "unknown data source"}));
    EXPECT_THAT(late.connect("ann/@fresh").body, ElementsAre(StartsWith("connected to fresh")));
    // max_sessions = 2: early and late are the two.
    std::string busy;
    EXPECT_EQ(LineClient::probe(probePort_, &busy), std::nullopt);
    EXPECT_EQ(busy, "busy: the gateway already serves 2 sessions");

    // The session opened before goes on with the source that is gone for everyone else.
    EXPECT_EQ(early.request({"$tran2", "insert into t values (7)"}).body,
              std::vector<std::string>{"1 row affected"});
    EXPECT_EQ(early.request({"$commit"}).body, std::vector<std::string>{"committed"});
    EXPECT_EQ(early.request({"$tran1", "select v from t"}).body,
              (std::vector<std::string>{"v", "1", "7"}));
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

TEST_F(OperatedGateway, ReloadRefusesABrokenConfigurationAsAWhole) {
    writeConfig(sqlite("kept"));
    ASSERT_NO_FATAL_FAILURE(start());
    // Each file adds a source beside what is wrong with it; none of it may take effect.
    struct Broken {
        std::string text;
        std::string head;
        std::string reason;
    };
    const std::string head = "port = 0\nencoding = \"UTF-8\"\n";
    const std::vector<Broken> broken = {
        {"max_sessions = \"many\"\n" + sqlite("added"), head, "max_sessions must be an integer"},
        {sqlite("added") + "[sources.kept\n", head, "gateway.toml:"},
        // Read well, refused by the gateway: iconv knows no such character set.
        {sqlite("added"), "port = 0\nencoding = \"NO-SUCH-CHARSET\"\n", "NO-SUCH-CHARSET"},
    };
    for (const auto& [text, fileHead, reason] : broken) {
        writeConfig(text, fileHead);
        const std::string log = reload();
        EXPECT_THAT(log, HasSubstr("reload refused, the running configuration stays"));
        EXPECT_THAT(log, HasSubstr(reason));
        EXPECT_THAT(log, Not(HasSubstr("configuration reloaded")));
        LineClient client = LineClient::open(probePort_);
        EXPECT_EQ(client.connect("ann/@added").body,
                  (std::vector<std::string>{"ERROR", "unknown data source"}));
        EXPECT_THAT(client.connect("ann/@kept").body, ElementsAre(StartsWith("connected to kept")));
    }
    EXPECT_EQ(scrape().at("sqlgateway_reloads_total{outcome=refused}"), 3);
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

TEST_F(OperatedGateway, HealthAndReadinessFollowTheDataSources) {
    writeConfig(sqlite("good"));
    ASSERT_NO_FATAL_FAILURE(start());
    httplib::Result health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    httplib::Result ready = get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200) << ready->body;

    // A SQLite file in a folder that does not exist, and an ODBC data source that no ini file
    // defines: neither can be reached.
    writeConfig(sqlite("good") + "[sources.lost]\nsqlite = \"" +
                (temp_.path() / "no-such-folder" / "lost.db").string() + "\"\n" +
                "[sources.ghost]\ndsn = \"gateway_test_no_such_dsn\"\n");
    reload();
    ready = get("/readyz");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 503);
    EXPECT_THAT(ready->body, HasSubstr("data source lost: "));
    EXPECT_THAT(ready->body, HasSubstr("data source ghost: "));
    EXPECT_THAT(ready->body, Not(HasSubstr("data source good")));
    health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(get("/nothing-here")->status, 404);
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

TEST_F(OperatedGateway, MetricsParseAsPrometheusTextAndCountWhatSessionsDo) {
    writeConfig("max_sessions = 1\nstatement_timeout_s = 1\n" + sqlite("books"));
    ASSERT_NO_FATAL_FAILURE(start());
    const Scrape before = scrape();
    EXPECT_EQ(before.types.at("sqlgateway_sessions"), "gauge");
    EXPECT_EQ(before.types.at("sqlgateway_logins_accepted"), "counter");
    EXPECT_EQ(before.types.at("sqlgateway_statement_seconds"), "histogram");
    EXPECT_EQ(before.at("sqlgateway_sessions{}"), 0);
    EXPECT_EQ(before.at("sqlgateway_logins_accepted_total{}"), 0);

    LineClient client = LineClient::open(probePort_);
    EXPECT_EQ(client.connect("ann/@nowhere").body,
              (std::vector<std::string>{"ERROR", "unknown data source"}));
    ASSERT_THAT(client.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    client.request({"$tran2", "create table t (v integer)"});
    client.request({"$tran1", "select 1"});
    client.request({"$tran1", "select 2"});
    client.request({"$commit"});
    // A request counts once its answer has gone: the answer to the next one, which counts
    // nothing, says that the ones before are all counted.
    EXPECT_EQ(client.request({"$uncounted"}).body,
              std::vector<std::string>{"ERROR unknown command $uncounted"});
    // The one session there may be: a second probe is refused by max_sessions.
    EXPECT_EQ(LineClient::probe(probePort_), std::nullopt);

    const Scrape during = scrape();
    EXPECT_EQ(during.at("sqlgateway_sessions{}"), 1);
    EXPECT_EQ(during.at("sqlgateway_logging_in{}"), 0);
    EXPECT_EQ(during.at("sqlgateway_logins_accepted_total{}"), 1);
    EXPECT_EQ(during.at("sqlgateway_logins_refused_total{reason=unknown_source}"), 1);
    EXPECT_EQ(during.at("sqlgateway_limit_refusals_total{limit=max_sessions}"), 1);
    EXPECT_EQ(during.at("sqlgateway_statements_total{kind=tran1}"), 2);
    EXPECT_EQ(during.at("sqlgateway_statements_total{kind=tran2}"), 1);
    EXPECT_EQ(during.at("sqlgateway_statements_total{kind=command}"), 1);
    EXPECT_EQ(during.at("sqlgateway_statement_seconds_count{kind=tran1}"), 2);
    EXPECT_EQ(during.at("sqlgateway_statement_seconds_bucket{kind=tran1,le=+Inf}"), 2);
    EXPECT_GT(during.at("sqlgateway_received_bytes_total{}"), 0);
    EXPECT_GT(during.at("sqlgateway_sent_bytes_total{}"), 0);

    client.request({"$dis"});
    EXPECT_TRUE(client.closedByPeer());
    waitForGauge("sqlgateway_sessions", 0);
    const Scrape after = scrape();
    EXPECT_EQ(after.at("sqlgateway_sessions{}"), 0);
    EXPECT_GT(after.at("sqlgateway_sent_bytes_total{}"), 0);
    EXPECT_GE(after.at("sqlgateway_received_bytes_total{}"),
              during.at("sqlgateway_received_bytes_total{}") + std::string("$dis\r\n").size());
    EXPECT_EQ(after.at("sqlgateway_statements_timed_out_total{}"), 0);
    EXPECT_EQ(after.at("sqlgateway_statements_cancelled_total{}"), 0);

    // A statement beyond statement_timeout_s, and one whose client vanishes while it runs.
    LineClient slow = LineClient::open(probePort_);
    ASSERT_THAT(slow.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    EXPECT_THAT(slow.request({"$tran2", kEndlessCount}).body, ElementsAre(HasSubstr("[HYT00]")));
    EXPECT_EQ(scrape().at("sqlgateway_statements_timed_out_total{}"), 1);
    slow.request({"$dis"});
    EXPECT_TRUE(slow.closedByPeer());
    waitForGauge("sqlgateway_sessions", 0);
    LineClient gone = LineClient::open(probePort_);
    ASSERT_THAT(gone.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    gone.sendLine("$tran1");
    gone.sendLine(kEndlessCount);
    ASSERT_NO_FATAL_FAILURE(waitForRunningStatement());
    gone.vanish();
    double cancelled = 0;
    for (int i = 0; i < 200 && cancelled == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cancelled = scrape().at("sqlgateway_statements_cancelled_total{}");
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

TEST_F(OperatedGateway, DrainDeliversAStatementThatEndsWithinTheGraceTime) {
    writeConfig("shutdown_grace_s = 60\n" + sqlite("books"));
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient client = LineClient::open(probePort_);
    ASSERT_THAT(client.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    client.sendLine("$tran1");
    client.sendLine(kSecondLongCount);
    ASSERT_NO_FATAL_FAILURE(waitForRunningStatement());
    ::kill(process_->pid(), SIGTERM);
    waitForLog(std::regex("stopped listening on port"));
    // No new session while it drains: the probe port is closed.
    EXPECT_FALSE(LineClient::connectTo(probePort_).valid());
    const Answer answer = client.readAnswer();
    EXPECT_TRUE(answer.complete);
    EXPECT_EQ(answer.body, (std::vector<std::string>{"n", "1", "5000000"}));
    EXPECT_EQ(process_->wait(), 0);
    EXPECT_TRUE(client.closedByPeer());
}

TEST_F(OperatedGateway, DrainCancelsAndRollsBackAStatementLongerThanTheGraceTime) {
    writeConfig("shutdown_grace_s = 1\n" + sqlite("books"));
    ASSERT_NO_FATAL_FAILURE(start());
    {
        LineClient client = LineClient::open(probePort_);
        ASSERT_THAT(client.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
        client.request({"$tran2", "create table t (v integer)"});
        client.request({"$commit"});
        EXPECT_EQ(client.request({"$tran2", "insert into t values (1)"}).body,
                  std::vector<std::string>{"1 row affected"});
        client.sendLine("$tran1");
        client.sendLine(kEndlessCount);
        ASSERT_NO_FATAL_FAILURE(waitForRunningStatement());
        EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
        EXPECT_FALSE(client.readAnswer().complete);
    }
    EXPECT_THAT(process_->stderrText(),
                HasSubstr("1 statements still running after 1000 ms (shutdown_grace_s): "
                          "cancelled and rolled back"));
    // The insert of the open transaction did not survive.
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient again = LineClient::open(probePort_);
    ASSERT_THAT(again.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    EXPECT_EQ(again.request({"$tran1", "select count(*) as n from t"}).body,
              (std::vector<std::string>{"n", "1", "0"}));
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
}

TEST_F(OperatedGateway, SecondSigtermEndsTheDrainAtOnce) {
    // A grace far beyond the time the test waits for the program to end.
    writeConfig("shutdown_grace_s = 3600\n" + sqlite("books"));
    ASSERT_NO_FATAL_FAILURE(start());
    LineClient client = LineClient::open(probePort_);
    ASSERT_THAT(client.connect("ann/@books").body, ElementsAre(StartsWith("connected")));
    client.sendLine("$tran1");
    client.sendLine(kEndlessCount);
    ASSERT_NO_FATAL_FAILURE(waitForRunningStatement());
    ::kill(process_->pid(), SIGTERM);
    waitForLog(std::regex("SIGTERM received: no new sessions"));
    EXPECT_EQ(process_->signalAndWait(SIGTERM), 0);
    EXPECT_THAT(process_->stderrText(),
                HasSubstr("SIGTERM received again: stopping at once, 1 statements cancelled"));
}

}  // namespace
}  // namespace gateway::testing_support
