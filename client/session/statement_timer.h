#pragma once

// The elapsed time of one statement, for the parameter timing=on: made when
// the statement starts, it writes "時間: 12.345 ms" and a line feed on its
// stream when it goes away, however the statement ended (a failure's time
// counts too). Without a stream it writes nothing. The thread that runs the
// statement.

#include <chrono>
#include <iosfwd>

namespace sqlclient {

class StatementTimer {
public:
    explicit StatementTimer(std::ostream* out) : out_(out) {}
    ~StatementTimer();
    StatementTimer(const StatementTimer&) = delete;
    StatementTimer& operator=(const StatementTimer&) = delete;

private:
    std::ostream* out_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace sqlclient
