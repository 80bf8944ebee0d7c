/*
 * Starts real PostgreSQL and MariaDB servers through their helper classes and checks them from
 * outside, by TCP connects and SQL. A test skips when its server is not installed; otherwise it
 * checks that a port answers while its server runs and no longer does once the server was stopped
 * or its object destroyed.
 */
#include "testing/postgres_cluster.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <vector>

#include "base/unique_fd.h"
#include "testing/mariadb_server.h"

namespace {

// If socket() fails, connect() fails on the invalid descriptor and the answer is false. fd closes
// the connection on return, so a probe does not keep one of the server's connections in use.
bool acceptsConnections(std::uint16_t port) {
    const base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

TEST(PostgresCluster, ServesItsDatabaseOnLoopbackAndIsGoneAfterwards) {
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    }
    // Declared outside the block because the port is tried again after the cluster is destroyed.
    std::uint16_t port = 0;
    std::filesystem::path data;
    {
        testsupport::PostgresCluster cluster;
        port = cluster.port();
        EXPECT_TRUE(acceptsConnections(port));
        EXPECT_EQ(cluster.superuserQuery("select current_database(), "
                                         "(select rolcanlogin from pg_roles where rolname = '" +
                                         cluster.user() + "'), current_setting('server_encoding')"),
                  std::vector<std::string>{"gateway_test|t|UTF8"});
        EXPECT_THROW(cluster.superuserQuery("select * from no_such_table"), std::runtime_error);
        // The closing ";" keeps a longer number from matching: "Port=5432;" is not found in
        // "Port=54321;".
        EXPECT_NE(cluster.connectionString("UseDeclareFetch=1")
                      .find("Port=" + std::to_string(port) + ";"),
                  std::string::npos);
    }
    EXPECT_FALSE(acceptsConnections(port)) << "the server outlived its cluster object";
}

TEST(PostgresCluster, TwoClustersRunSideBySide) {
    if (testsupport::PostgresCluster::serverPrograms().empty()) {
        GTEST_SKIP() << "PostgreSQL's server is not installed";
    }
    testsupport::PostgresCluster first;
    testsupport::PostgresCluster second;
    EXPECT_NE(first.port(), second.port());
    first.superuserQuery("create table only_here (v int)");
    EXPECT_THROW(second.superuserQuery("select * from only_here"), std::runtime_error);
    // Stopping one cluster must leave the other running. stop() does not reset the port, so it can
    // still be probed, and the destructor's own stop() then returns at once.
    first.stop();
    EXPECT_FALSE(acceptsConnections(first.port()));
    EXPECT_TRUE(acceptsConnections(second.port()));
}

TEST(MariadbServer, ServesItsDatabaseOnLoopbackAndIsGoneAfterwards) {
    if (!testsupport::MariadbServer::installed()) {
        GTEST_SKIP() << "MariaDB's server is not installed";
    }
    std::uint16_t port = 0;
    {
        testsupport::MariadbServer server;
        port = server.port();
        EXPECT_TRUE(acceptsConnections(port));
        // The 1 means that the user has a single row in mysql.user, so one host entry.
        EXPECT_EQ(server.rootQuery("select database(), (select count(*) from mysql.user where "
                                   "user = '" +
                                   server.user() + "'), @@character_set_database"),
                  std::vector<std::string>{"gateway_test|1|utf8mb4"});
        EXPECT_THROW(server.rootQuery("select * from no_such_table"), std::runtime_error);
    }
    EXPECT_FALSE(acceptsConnections(port)) << "the server outlived its object";
}

}  // namespace
