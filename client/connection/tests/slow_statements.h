#pragma once

// Statements that keep a gateway's SQLite source busy: a count over a
// recursive sequence, as long as this machine needs for a given time (the
// rate is measured once, against the gateway the tests use), and one that
// never ends by itself. They read no table, so any data source runs them.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "network.h"

class SlowStatements {
public:
    // Measures the rate on the gateway at 127.0.0.1:port, data source dsn.
    static const SlowStatements& measuredOn(int port, const std::string& dsn = "demo") {
        static const SlowStatements statements(port, dsn);
        return statements;
    }

    // A query whose one row, one column "n", holds the count; it runs for
    // about `duration`.
    std::string count(std::chrono::milliseconds duration) const {
        return countOf(countFor(duration));
    }
    // The number count(duration) yields.
    std::int64_t countFor(std::chrono::milliseconds duration) const {
        return std::max<std::int64_t>(
            1000, static_cast<std::int64_t>(stepsPerSecond_ * duration.count() / 1000.0));
    }

    // A query that runs until it is cancelled.
    static std::string endless() {
        return "select n from (with recursive s(i) as (select 1 union all select i + 1 from s) "
               "select count(*) as n from s)";
    }

    // Begins with "select", so that the client sends it as a query.
    static std::string countOf(std::int64_t steps) {
        return "select n from (with recursive s(i) as (select 1 union all select i + 1 from s "
               "where i < " +
               std::to_string(steps) + ") select count(*) as n from s)";
    }

private:
    SlowStatements(int port, const std::string& dsn) {
        NetWork::Options options;
        options.wireCharset = "UTF-8";
        NetWork net(options);
        net.ServerName = "127.0.0.1";
        net.ServerPort = port;
        net.s_username = "calibration";
        net.s_dsn = dsn;
        if (!net.NConnect()) {
            throw std::runtime_error("no gateway to measure on: " + net.strError.value_or(""));
        }
        net.Rece();
        // Doubled until one run lasts long enough to be measured well.
        for (std::int64_t steps = 100000;; steps *= 2) {
            const auto start = std::chrono::steady_clock::now();
            net.Send(countOf(steps));
            net.Rece();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (took.count() >= 0.3 || steps > (std::int64_t{1} << 40)) {
                stepsPerSecond_ = static_cast<double>(steps) / took.count();
                break;
            }
        }
        net.DisConnect();
    }

    double stepsPerSecond_ = 0;
};
