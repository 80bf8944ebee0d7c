// Prints the median time of a users table's check, in milliseconds, for an unknown user and
// for a yescrypt ($y$) and a SHA-512 ($6$) user with the right and a wrong password: once with
// the table's padding (every check costs the same) and once with the padding taken out.
//
// Usage: login_timing_bench [ROUNDS]   (default 30 checks of each kind)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gateway/auth/password_hash.h"
#include "gateway/auth/user_table.h"

namespace {

using gateway::UserTable;

// "right pw" hashed by another program (openssl passwd -6 -salt saltsalt).
const char* const kSha512RightPw =
    "$6$saltsalt$xYcHC.ObyDhAfYa.nm00F32JkhIe9FHPn1/VnrVfBWN79iCyC.JOrphMrPiuYRPWPSi.H."
    "5tbdbS8u0Jj2HOh1";

double medianMs(const UserTable& table, const std::string& user, const std::string& password,
                int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        static_cast<void>(table.admits(user, password));
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::map<std::string, std::string> hashes = {
        {"yes", gateway::PasswordHash::make("right pw")}, {"sha", kSha512RightPw}};
    const UserTable padded(hashes);
    UserTable::Checker unpaddedChecker = UserTable::Checker::system();
    unpaddedChecker.sleepUntil = [](UserTable::Clock::time_point) {};
    const UserTable unpadded(hashes, unpaddedChecker);
    std::printf("check cost padded to %.2f ms (decoy method %s)\n",
                std::chrono::duration<double, std::milli>(padded.checkCost()).count(),
                std::string(UserTable::methodOf(padded.decoyHash())).c_str());
    struct Kind {
        const char* name;
        const char* user;
        const char* password;
    };
    const Kind kinds[] = {{"unknown user", "nobody", "right pw"},
                          {"$y$ user, right password", "yes", "right pw"},
                          {"$y$ user, wrong password", "yes", "wrong"},
                          {"$6$ user, right password", "sha", "right pw"},
                          {"$6$ user, wrong password", "sha", "wrong"}};
    std::printf("%-28s %12s %12s\n", "median of checks (ms)", "padded", "unpadded");
    for (const Kind& kind : kinds) {
        std::printf("%-28s %12.2f %12.2f\n", kind.name,
                    medianMs(padded, kind.user, kind.password, rounds),
                    medianMs(unpadded, kind.user, kind.password, rounds));
    }
    return 0;
}
