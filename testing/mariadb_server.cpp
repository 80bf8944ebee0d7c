/*
 * Runs a private MariaDB server for tests: the constructor installs a data folder, starts mariadbd
 * on a loopback port, waits until it answers and creates the test database and user.
 * Administration goes through the client program as root over the socket in folder_, while
 * connectionString gives tests the TCP port and the test user. The data folder must be installed
 * before the first start, and queries need the server running. stop ends the server while folder_
 * still exists.
 */
#include "testing/mariadb_server.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "testing/local_server.h"

namespace testsupport {
namespace {

constexpr std::chrono::seconds kProgramLimit(120);
constexpr std::chrono::seconds kStartLimit(60);
// The system user of a Debian installation that the server runs as when started by root.
constexpr const char* kServerUser = "mysql";

// The client and the server read no option file and no variable of the test's environment.
const std::vector<std::string> kEnvironment = {
    "LC_ALL=C", "MYSQL_HOST=", "MYSQL_TCP_PORT=", "MYSQL_PWD=", "MYSQL_UNIX_PORT="};

// The sbin folders are often absent from an ordinary user's PATH, so the fixed folders are tried
// first. The result is empty when the program is nowhere.
std::string programPath(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/"}) {
        const std::string candidate = folder + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return findProgram(name);
}

}  // namespace

bool MariadbServer::installed() {
    return !programPath("mariadbd").empty() && !programPath("mariadb-install-db").empty() &&
           !programPath("mariadb").empty();
}

std::filesystem::path MariadbServer::odbcDriver() {
    return findOdbcDriver("libmaodbc.so", {"/usr/lib64"});
}

MariadbServer::MariadbServer() : password_(randomPassword()) {
    if (!installed()) {
        throw std::runtime_error("MariaDB's server programs are not installed");
    }
    const bool asRoot = ::geteuid() == 0;
    std::vector<std::string> asUser;
    // mariadbd refuses to run as root unless --user names the account, and that account must be
    // able to write in the folder.
    if (asRoot) {
        giveToSystemUser(folder_.path(), kServerUser);
        asUser = {std::string("--user=") + kServerUser};
    }
    const std::string data = (folder_ / "data").string();
    // A temporary folder of its own: servers that share one clash on their temporary files.
    const std::filesystem::path temporary = folder_ / "tmp";
    std::filesystem::create_directory(temporary);
    // Root made this folder after the outer one changed hands, so it needs its own change of
    // owner.
    if (asRoot) {
        giveToSystemUser(temporary, kServerUser);
    }
    std::vector<std::string> environment = kEnvironment;
    environment.push_back("TMPDIR=" + temporary.string());
    // --no-defaults has to be the first argument to take effect.
    std::vector<std::string> install = {"--no-defaults", "--datadir=" + data,
                                        "--auth-root-authentication-method=normal",
                                        "--skip-test-db", "--tmpdir=" + temporary.string()};
    install.insert(install.end(), asUser.begin(), asUser.end());
    const ChildProcess::Result made =
        ChildProcess::run(programPath("mariadb-install-db"), install, environment, kProgramLimit);
    if (made.status != 0) {
        throw std::runtime_error("mariadb-install-db failed: " + made.err + made.out);
    }
    int attempt = 0;
    std::filesystem::path log;
    const auto start = [&](std::uint16_t port) {
        // Each attempt gets a fresh log: an "Aborting" left by an earlier one would otherwise end
        // the next wait at its first failed query.
        log = folder_ / ("server-" + std::to_string(attempt++) + ".log");
        port_ = port;
        std::vector<std::string> args = {"--no-defaults",
                                         "--datadir=" + data,
                                         "--socket=" + (folder_ / "socket").string(),
                                         "--pid-file=" + (folder_ / "server.pid").string(),
                                         "--port=" + std::to_string(port_),
                                         "--bind-address=127.0.0.1",
                                         "--log-error=" + log.string(),
                                         "--skip-log-bin",
                                         "--tmpdir=" + temporary.string(),
                                         "--innodb-buffer-pool-size=16M",
                                         "--innodb-flush-log-at-trx-commit=0",
                                         "--character-set-server=utf8mb4"};
        args.insert(args.end(), asUser.begin(), asUser.end());
        // Standard error goes to a file, because a pipe that nobody reads while the server runs
        // could fill up and block it.
        server_ = std::make_unique<ChildProcess>(programPath("mariadbd"), args, environment,
                                                 folder_ / "server.stderr");
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        for (;;) {
            try {
                // The socket lies in this server's own folder, so the answer cannot come from
                // another server that holds the port.
                query("mysql", "SELECT 1");
                return;
            } catch (const std::runtime_error&) {
                // A server that gave up (its port taken, say) says so last in its log.
                if (fileText(log).find("Aborting") != std::string::npos ||
                    std::chrono::steady_clock::now() > deadline) {
                    // Killing this server frees the data folder and the socket for the next
                    // attempt; the rethrown error is what startOnFreePort collects.
                    server_.reset();
                    throw;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    };
    // The lambda holds log by reference, so after the failures it names the file of the last
    // attempt.
    startOnFreePort("MariaDB", start, [&log] { return log; });
    // The destructor does not run for an object whose constructor throws, so stop is called here
    // to give the server an orderly shutdown.
    try {
        query("mysql", "CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4");
        query("mysql", "CREATE USER " + user_ + "@'127.0.0.1' IDENTIFIED BY '" + password_ + "'");
        query("mysql", "GRANT ALL ON " + database_ + ".* TO " + user_ + "@'127.0.0.1'");
    } catch (...) {
        stop();
        throw;
    }
}

MariadbServer::~MariadbServer() noexcept {
    // The destructor's body runs before the members are destroyed, so the server still has its
    // folder while it shuts down.
    stop();
}

void MariadbServer::stop() noexcept {
    if (!server_) {
        return;
    }
    try {
        // SIGTERM is the server's own clean shutdown; finish kills it if that takes too long.
        server_->sendSignal(SIGTERM);
        server_->finish(std::chrono::seconds(30));
    } catch (const std::exception&) {
        // The destructor below kills a server that could not be signalled.
    }
    server_.reset();
}

std::string MariadbServer::connectionString(const std::string& extra) const {
    return withSettings("Driver=" + odbcDriver().string() +
                            ";Server=127.0.0.1;Port=" + std::to_string(port_) +
                            ";Database=" + database_ + ";Uid=" + user_ + ";Pwd=" + password_ + ";",
                        extra);
}

std::vector<std::string> MariadbServer::rootQuery(const std::string& sql) const {
    return query(database_, sql);
}

std::vector<std::string> MariadbServer::query(const std::string& database,
                                              const std::string& sql) const {
    // The install option "normal" leaves root without a password, so --user=root is enough.
    // --batch separates columns with tabs, which outputRows turns into '|'; --raw leaves special
    // characters unescaped, so a line feed within a value splits its row.
    const ChildProcess::Result result =
        ChildProcess::run(programPath("mariadb"),
                          {"--no-defaults", "--batch", "--skip-column-names", "--raw",
                           "--socket=" + (folder_ / "socket").string(), "--user=root",
                           "--database=" + database, "--execute=" + sql},
                          kEnvironment, kProgramLimit);
    if (result.status != 0) {
        throw std::runtime_error("mariadb: " + sql + ": " + result.err);
    }
    return outputRows(result.out, '\t');
}

}  // namespace testsupport
