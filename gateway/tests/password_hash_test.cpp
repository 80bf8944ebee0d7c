/*
 * Checks how logins are verified, from one password against its stored hash up to a table of users
 * and the limit on simultaneous checks. The hash tests run real hashing on a fixed hash and on
 * freshly made ones. The user table is tested with real hashes for who gets in, and with a fake
 * checker on a simulated clock for which hash a login computes and how long it takes. The check
 * limit is shared by the whole process, so the test that changes it puts it back at the end.
 */
#include "gateway/auth/password_hash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gateway/auth/user_table.h"

namespace gateway {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Made by another program (openssl passwd -6 -salt saltsalt), so that checking does not only
// agree with the gateway's own hashing.
const std::string kOpensslRightPw =
    "$6$saltsalt$xYcHC.ObyDhAfYa.nm00F32JkhIe9FHPn1/VnrVfBWN79iCyC.JOrphMrPiuYRPWPSi.H."
    "5tbdbS8u0Jj2HOh1";

struct MatchCase {
    std::string password;
    std::string hash;
    bool matches;
};

TEST(PasswordHash, MatchesOnlyTheExactPassword) {
    const std::string empty = PasswordHash::make("");
    const std::string japanese = PasswordHash::make("合言葉/@x");
    // In the table below, the explicit length 13 (8 + 1 + 4) keeps the NUL and the tail in the
    // string. Built from the literal alone, the string would end at the NUL, equal "right pw" and
    // match.
    const std::vector<MatchCase> cases = {
        {"right pw", kOpensslRightPw, true},
        {"right pW", kOpensslRightPw, false},
        {"right pw ", kOpensslRightPw, false},
        {"", kOpensslRightPw, false},
        // crypt(3) stops at a NUL byte: what follows it must not be ignored.
        {std::string("right pw\0tail", 13), kOpensslRightPw, false},
        {"", empty, true},
        {" ", empty, false},
        {"合言葉/@x", japanese, true},
        {"合言葉/@", japanese, false},
        // A stored text that is no hash matches nothing, not even itself.
        {"*0", "*0", false},
        {"", "", false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(PasswordHash::matches(c.password, c.hash), c.matches)
            << "password \"" << c.password << "\" against " << c.hash;
    }
}

// The salt is part of the hash text, so a password is checked through matches and not by comparing
// two results of make.
TEST(PasswordHash, MakesYescryptHashesWithAFreshSaltEachTime) {
    const std::string first = PasswordHash::make("s3cret");
    const std::string second = PasswordHash::make("s3cret");
    EXPECT_THAT(first, StartsWith("$y$"));
    EXPECT_NE(first, second);
    EXPECT_TRUE(PasswordHash::matches("s3cret", first));
    EXPECT_TRUE(PasswordHash::matches("s3cret", second));
    EXPECT_EQ(PasswordHash::problem(first), "");
    // The length 3 keeps the NUL inside the string; crypt(3) would hash only the "a" before it, so
    // make throws instead.
    EXPECT_THROW(PasswordHash::make(std::string("a\0b", 3)), std::runtime_error);
}

// An empty string means the hash is usable; otherwise the text names the reason, of which the
// cases look for a fragment.
TEST(PasswordHash, ProblemRefusesWhatCouldNeverMatchOrIsTooWeak) {
    EXPECT_EQ(PasswordHash::problem(kOpensslRightPw), "");
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "not a crypt(3) hash"},
        {"plain text", "not a crypt(3) hash"},
        {"$1$abcdefgh$znAnv9M.XU2pRYfmSs46h/", "too weak"},
        {"ab01234567890", "too weak"},
        {"$6$saltsalt", "not a complete"},
        {kOpensslRightPw.substr(0, kOpensslRightPw.size() - 1), "not a complete"},
        {kOpensslRightPw + "x", "not a complete"},
    };
    for (const auto& [hash, expected] : cases) {
        EXPECT_THAT(PasswordHash::problem(hash), HasSubstr(expected)) << hash;
    }
}

// The pairs differ in the first byte, in the last byte or in length, with the longer text on
// either side. Only the result is checked here, not the timing.
TEST(PasswordHash, ConstantTimeComparisonIsAnExactComparison) {
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"", "", true},         {"abc", "abc", true}, {"abc", "abd", false}, {"abc", "abcd", false},
        {"abcd", "abc", false}, {"", "a", false},     {"xbc", "abc", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(PasswordHash::equalInConstantTime(a, b), equal) << a << " / " << b;
    }
}

// User names are case-sensitive, and an empty password is admitted only where the stored hash was
// made from one, as for guest.
TEST(UserTable, AdmitsAListedUserWithTheRightPasswordOnly) {
    const UserTable table({{"alice", kOpensslRightPw}, {"guest", PasswordHash::make("")}});
    struct Login {
        const char* user;
        const char* password;
        bool admitted;
    };
    const Login cases[] = {
        {"alice", "right pw", true},
        {"alice", "wrong", false},
        {"Alice", "right pw", false},
        {"bob", "right pw", false},
        {"guest", "", true},
        {"guest", "x", false},
        {"", "", false},
    };
    for (const Login& c : cases) {
        EXPECT_EQ(table.admits(c.user, c.password), c.admitted) << c.user << "/" << c.password;
    }
    // A table without users admits nobody.
    EXPECT_FALSE(UserTable().admits("alice", "right pw"));
}

// The last two parts, salt and hash, are cut off while cost parameters stay:
// "$6$rounds=10000$salt$hash" gives "$6$rounds=10000".
TEST(UserTable, MethodIsTheSettingWithoutItsSalt) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {kOpensslRightPw, "$6"},
        {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$X3DX6M94c7o.9agCG9G317fhZg9SqC.5i5rd.RhAtQ7", "$y$j9T"},
        {"$6$rounds=10000$salt$hash", "$6$rounds=10000"},
    };
    for (const auto& [hash, method] : cases) {
        EXPECT_EQ(UserTable::methodOf(hash), method) << hash;
    }
}

// Hashing as a fake: a check costs the time of its method on a clock of the test's, and
// matches when the password is "pw " and the hash's last part.
class FakeChecks {
public:
    // Gives the table its three functions: check a password, read the clock, wait until a time.
    // They capture this, so the object must outlive the table and stay where it is.
    UserTable::Checker checker() {
        return {[this](std::string_view password, const std::string& hash) {
                    checked.push_back(hash);
                    clock += hash.rfind("$y$", 0) == 0 ? std::chrono::milliseconds(25)
                                                       : std::chrono::milliseconds(2);
                    // For "$6$salta$alice" the text after the last '$' is "alice", so the only
                    // matching password is "pw alice".
                    return password == "pw " + hash.substr(hash.rfind('$') + 1);
                },
                [this] { return clock; },
                [this](UserTable::Clock::time_point until) { clock = std::max(clock, until); }};
    }
    // Moves only when a check runs or the table waits; a wait for a time already past leaves it
    // unchanged, so no real time is spent.
    UserTable::Clock::time_point clock{};
    std::vector<std::string> checked;
};

TEST(UserTable, EveryCheckCostsTheSlowestMethodAndUnknownUsersHashWithIt) {
    FakeChecks fake;
    const UserTable table(
        {{"alice", "$6$salta$alice"}, {"bob", "$y$j9T$saltb$bob"}, {"carol", "$6$saltc$carol"}},
        fake.checker());
    // Two methods timed, twice each; the yescrypt one is the slowest.
    EXPECT_EQ(fake.checked.size(), 4u);
    // The decoy is the stored hash of the slowest method, here bob's, and is what a login with an
    // unknown name is checked against.
    EXPECT_EQ(table.decoyHash(), "$y$j9T$saltb$bob");
    // 31250 microseconds is the slowest check, 25 ms, times 1.25.
    EXPECT_EQ(table.checkCost(), std::chrono::microseconds(31250));
    struct Login {
        const char* user;
        const char* password;
        bool admitted;
        const char* hashChecked;
    };
    const Login cases[] = {
        {"alice", "pw alice", true, "$6$salta$alice"},
        {"alice", "wrong", false, "$6$salta$alice"},
        {"bob", "pw bob", true, "$y$j9T$saltb$bob"},
        {"bob", "wrong", false, "$y$j9T$saltb$bob"},
        // The decoy's own password does not let an unknown user in.
        {"mallory", "pw bob", false, "$y$j9T$saltb$bob"},
        {"mallory", "wrong", false, "$y$j9T$saltb$bob"},
    };
    for (const Login& c : cases) {
        // Drops the hashes recorded while the table was built and by the previous login, so that
        // exactly one check per login can be asserted.
        fake.checked.clear();
        const UserTable::Clock::time_point start = fake.clock;
        EXPECT_EQ(table.admits(c.user, c.password), c.admitted) << c.user << "/" << c.password;
        EXPECT_EQ(fake.checked, std::vector<std::string>{c.hashChecked}) << c.user;
        // Alice's check takes 2 ms and the wait adds 29.25 ms; bob's takes 25 ms and the wait adds
        // 6.25 ms. The total is the same for right, wrong and unknown logins.
        EXPECT_EQ(fake.clock - start, table.checkCost()) << c.user << "/" << c.password;
    }
}

TEST(ConcurrencyGate, LetsNoMoreThanTheLimitInAtOnce) {
    ConcurrencyGate gate(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&gate] {
            const ConcurrencyGate::Place place(gate);
            // Holding the place for a while makes the threads overlap; if each left at once, the
            // peak could stay at 1 and the test would fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(gate.peak(), 2u);
}

TEST(PasswordHash, ChecksShareOneGateWhoseLimitTheGatewaySets) {
    // Kept for the last assertion, which holds only if no earlier test in the process left a limit
    // of its own.
    const std::size_t before = PasswordHash::checkLimit();
    EXPECT_GE(before, 1u);
    EXPECT_LE(before, 4u);
    PasswordHash::limitChecks(1);
    EXPECT_EQ(PasswordHash::checkLimit(), 1u);
    const std::string hash = PasswordHash::make("pw");
    std::vector<std::thread> threads;
    // Atomic because four threads add to it.
    std::atomic<int> matched = 0;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { matched += PasswordHash::matches("pw", hash) ? 1 : 0; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // With a limit of 1 the checks wait their turn; none is turned away or reported as a mismatch.
    EXPECT_EQ(matched, 4);
    // Zero brings back the default limit instead of blocking every check.
    PasswordHash::limitChecks(0);
    EXPECT_EQ(PasswordHash::checkLimit(), before);
}

}  // namespace
}  // namespace gateway
