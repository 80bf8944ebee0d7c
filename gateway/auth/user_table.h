#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace gateway {

// UserTable is the users table of one data source: user name to crypt(3) password hash. The
// gateway checks a client's login against it before it opens the database. Filled once from
// the configuration and read-only afterwards, so session threads share it without locks.
//
// Every check costs the same, whether the user exists and whichever method the user's hash
// has, so that the time of a refusal does not tell which user names exist: when the table is
// made, one hash of each method and cost found in it is timed; an unknown user is checked
// against a hash of the slowest of them (the decoy), and every check is padded with a sleep
// to the slowest cost plus a margin.
class UserTable {
public:
    using Clock = std::chrono::steady_clock;

    // The hashing and the clock of a table's checks: the system's (PasswordHash::matches, the
    // steady clock, a sleep), or a test's own.
    struct Checker {
        std::function<bool(std::string_view password, const std::string& hash)> matches;
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleepUntil;
        static Checker system();
    };

    UserTable() = default;
    // hashes are checked by the configuration's reader (PasswordHash::problem). Times one
    // hash of each method in hashes (a few tens of milliseconds for yescrypt).
    explicit UserTable(std::map<std::string, std::string> hashes,
                       Checker checker = Checker::system());

    // True when user is listed and password matches the user's hash, after the table's
    // check cost whatever the answer.
    bool admits(const std::string& user, std::string_view password) const;

    std::size_t size() const { return hashes_.size(); }
    const std::map<std::string, std::string>& hashes() const { return hashes_; }
    // The hash an unknown user is checked against, and the time every check is padded to.
    const std::string& decoyHash() const { return decoy_; }
    Clock::duration checkCost() const { return cost_; }

    // The method and cost part of a crypt(3) hash, which hashes of the same cost share: the
    // setting without its salt ("$y$j9T", "$6$rounds=10000", "$6").
    static std::string_view methodOf(std::string_view hash);

private:
    std::map<std::string, std::string> hashes_;
    Checker checker_;
    std::string decoy_;
    Clock::duration cost_{0};
};

}  // namespace gateway
