/*
 * Runs a throw-away PostgreSQL server by calling its command-line tools as child processes. A
 * constructor fills the data folder, with initdb for a primary or pg_basebackup for a standby,
 * then start() writes the settings and launches the server on a free port. The server tools go
 * through runServerProgram, which switches user when needed and turns a failing status into
 * std::runtime_error, the type that the retry in start() depends on. SQL goes through psql over
 * the socket instead. start() sets port_ and running_; the connection strings read port_, and
 * stop() does nothing unless running_ is set.
 */
#include "testing/postgres_cluster.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "testing/child_process.h"
#include "testing/local_server.h"

namespace testsupport {
namespace {

// Longer than the 60 seconds pg_ctl is told to wait below, so that pg_ctl can report its own
// timeout first.
constexpr std::chrono::seconds kProgramLimit(120);
// The system user that owns the clusters of a Debian installation.
constexpr const char* kServerUser = "postgres";

// The version folder of /usr/lib/postgresql as a number ("15" -> 15), or -1.
int versionOf(const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    // all_of is true for an empty name, which std::stoi would reject with an exception. A name
    // such as "9.6" gives -1 because of its dot.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoi(name);
}

// PostgreSQL's tools read these from the environment; the test's own must not leak in.
const std::vector<std::string> kEnvironment = {
    "LC_ALL=C",    "PGHOST=",    "PGPORT=",    "PGUSER=",     "PGDATABASE=",
    "PGPASSWORD=", "PGSERVICE=", "PGOPTIONS=", "PGPASSFILE=", "PGDATA="};

}  // namespace

std::filesystem::path PostgresCluster::serverPrograms() {
    std::filesystem::path best;
    int bestVersion = -1;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/usr/lib/postgresql", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const int version = versionOf(entry->path());
        const std::filesystem::path bin = entry->path() / "bin";
        // A version of -1 never exceeds bestVersion, so folders without a plain number are passed
        // over. With 13 and 15 both complete, 15 wins in whatever order they are listed.
        if (version > bestVersion && ::access((bin / "initdb").c_str(), X_OK) == 0 &&
            ::access((bin / "pg_ctl").c_str(), X_OK) == 0 &&
            ::access((bin / "postgres").c_str(), X_OK) == 0) {
            best = bin;
            bestVersion = version;
        }
    }
    return best;
}

std::filesystem::path PostgresCluster::odbcDriver() {
    return findOdbcDriver("psqlodbcw.so");
}

// The class declares folder_ before dataFolder_, so it exists when the path is built from it; keep
// that order.
PostgresCluster::PostgresCluster()
    : programs_(serverPrograms()), dataFolder_(folder_ / "data"), password_(randomPassword()) {
    if (programs_.empty()) {
        throw std::runtime_error("PostgreSQL's server programs are not installed");
    }
    if (::geteuid() == 0) {
        // Must come before initdb, which then creates the data folder in here as that user.
        giveToSystemUser(folder_.path(), kServerUser);
        runAs_ = kServerUser;
    }
    // The superuser logs in on the cluster's own socket without a password (only its owner
    // and root reach that folder); TCP logins need the role's password.
    runServerProgram("initdb",
                     {"-D", dataFolder_.string(), "-U", "postgres", "--auth-local=trust",
                      "--auth-host=scram-sha-256", "-E", "UTF8", "--no-locale", "--no-sync"},
                     "initdb");
    start();
    try {
        // The test database does not exist yet, so both commands connect to the "postgres" one
        // that initdb makes. The role comes first because it will own the database, and the calls
        // are separate because CREATE DATABASE cannot run inside a transaction block.
        psql("postgres", "CREATE ROLE " + user_ + " LOGIN PASSWORD '" + password_ + "'");
        psql("postgres", "CREATE DATABASE " + database_ + " OWNER " + user_);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the running server has to be
        // stopped here.
        stop();
        throw;
    }
}

// Creates no role or database: the copy brings them along, so the primary's names and password
// stay valid here. The primary is used during construction and no reference to it is kept.
PostgresCluster::PostgresCluster(StandbyOf standby)
    : programs_(standby.primary.programs_),
      dataFolder_(folder_ / "data"),
      database_(standby.primary.database_),
      user_(standby.primary.user_),
      password_(standby.primary.password_) {
    if (::geteuid() == 0) {
        giveToSystemUser(folder_.path(), kServerUser);
        runAs_ = kServerUser;
    }
    // Over the primary's own socket as its superuser, whom its pg_hba.conf (initdb's) lets
    // replicate without a password; -R writes the settings that make the copy follow it, and a
    // fast checkpoint starts the copy at once rather than spread over minutes.
    runServerProgram("pg_basebackup",
                     {"-h", standby.primary.folder_.path().string(), "-p",
                      std::to_string(standby.primary.port_), "-U", "postgres", "-D",
                      dataFolder_.string(), "-R", "-X", "stream", "--no-sync", "-c", "fast"},
                     "pg_basebackup");
    start();
}

void PostgresCluster::promote() {
    runServerProgram("pg_ctl", {"-D", dataFolder_.string(), "-w", "-t", "60", "promote"},
                     "pg_ctl promote");
}

PostgresCluster::~PostgresCluster() noexcept {
    // Runs before the members are destroyed, so the data folder is still there for pg_ctl to use.
    stop();
}

void PostgresCluster::runServerProgram(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::string& step) const {
    const std::string path = (programs_ / program).string();
    ChildProcess::Result result;
    if (runAs_.empty()) {
        result = ChildProcess::run(path, args, kEnvironment, kProgramLimit);
    } else {
        // The "--" ends runuser's own options, so that "-D" and the like reach the program.
        std::vector<std::string> wrapped = {"-u", runAs_, "--", path};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        std::string runuser = findProgram("runuser");
        if (runuser.empty()) {
            runuser = "/usr/sbin/runuser";
        }
        result = ChildProcess::run(runuser, wrapped, kEnvironment, kProgramLimit);
    }
    if (result.status != 0) {
        throw std::runtime_error(step + " failed (status " + std::to_string(result.status) +
                                 (result.timedOut ? ", timed out" : "") + "): " + result.err +
                                 result.out);
    }
}

void PostgresCluster::writeSettings() const {
    // A throw-away cluster: durability is not wanted, speed is.
    std::ofstream settings(dataFolder_ / "postgresql.conf", std::ios::app);
    // Appended again at each attempt: PostgreSQL takes the last value of a repeated setting, so
    // the newest port wins. On a standby the same rule overrides the lines copied from the
    // primary.
    settings << "\nlisten_addresses = '127.0.0.1'\n"
             << "port = " << port_ << "\n"
             << "unix_socket_directories = '" << folder_.path().string() << "'\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "max_connections = 40\nshared_buffers = 32MB\n";
    if (!settings) {
        throw std::runtime_error("cannot write the cluster's settings");
    }
}

void PostgresCluster::start() {
    const std::filesystem::path log = folder_ / "server.log";
    startOnFreePort(
        "PostgreSQL",
        [this, &log](std::uint16_t port) {
            port_ = port;
            writeSettings();
            // Set before the launch, since pg_ctl can fail, on a timeout say, while a server is
            // still coming up; with the flag unset, stop() would return without ending it.
            running_ = true;
            try {
                runServerProgram(
                    "pg_ctl",
                    {"-D", dataFolder_.string(), "-l", log.string(), "-w", "-t", "60", "start"},
                    "pg_ctl start");
            } catch (const std::runtime_error&) {
                stop();
                throw;
            }
        },
        [&log] { return log; });
}

void PostgresCluster::stop() noexcept {
    if (!running_) {
        return;
    }
    try {
        runServerProgram("pg_ctl",
                         {"-D", dataFolder_.string(), "-m", "fast", "-w", "-t", "30", "stop"},
                         "pg_ctl stop");
    } catch (const std::exception&) {
        try {
            runServerProgram("pg_ctl",
                             {"-D", dataFolder_.string(), "-m", "immediate", "-w", "stop"},
                             "pg_ctl stop -m immediate");
        } catch (const std::exception&) {
            // Not running (its start failed before the server came up): nothing to stop.
        }
    }
    // Cleared even when both stops failed, so a later call does not try again.
    running_ = false;
}

std::string PostgresCluster::connectionString(const std::string& extra) const {
    return withSettings("Driver=" + odbcDriver().string() + ";Servername=127.0.0.1;Port=" +
                            std::to_string(port_) + ";Database=" + database_ + ";Uid=" + user_ +
                            ";Pwd=" + password_ + ";SSLmode=disable;Debug=0;CommLog=0;",
                        extra);
}

std::string PostgresCluster::conninfo(const std::string& extra) const {
    // The values stand unquoted, which suits the fixed names and the hexadecimal password; extra
    // has to bring any quoting it needs.
    std::string text = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database_ +
                       " user=" + user_ + " password=" + password_ + " sslmode=disable";
    if (!extra.empty()) {
        text += " " + extra;
    }
    return text;
}

std::vector<std::string> PostgresCluster::superuserQuery(const std::string& sql) const {
    return psql(database_, sql);
}

std::vector<std::string> PostgresCluster::psql(const std::string& database,
                                               const std::string& sql) const {
    // A host given as a folder path means a Unix socket there, and the port is part of the
    // socket's file name, so -p is needed as well. -A and -t print bare rows with psql's default
    // '|' between values, which is also the default separator of outputRows. runAs_ plays no part,
    // since psql does not refuse root.
    const ChildProcess::Result result = ChildProcess::run(
        (programs_ / "psql").string(),
        {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", folder_.path().string(), "-p",
         std::to_string(port_), "-U", "postgres", "-d", database, "-c", sql},
        kEnvironment, kProgramLimit);
    if (result.status != 0) {
        throw std::runtime_error("psql: " + sql + ": " + result.err);
    }
    return outputRows(result.out);
}

}  // namespace testsupport
