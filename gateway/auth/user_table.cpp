#include "gateway/auth/user_table.h"

#include <thread>

#include "gateway/auth/password_hash.h"

namespace gateway {

namespace {

// Each method is timed this many times and its fastest time kept: the fastest is the least
// disturbed by other work of the machine.
constexpr int kTimings = 2;

// The padding's margin over the slowest measured check, for checks slowed by a busy machine.
constexpr int kMarginPercent = 25;

}  // namespace

UserTable::Checker UserTable::Checker::system() {
    return {[](std::string_view password, const std::string& hash) {
                return PasswordHash::matches(password, hash);
            },
            [] { return Clock::now(); },
            [](Clock::time_point until) { std::this_thread::sleep_until(until); }};
}

std::string_view UserTable::methodOf(std::string_view hash) {
    // The hash proper follows the last "$", the salt the one before it.
    const std::size_t last = hash.rfind('$');
    if (last == std::string_view::npos || last == 0) {
        return hash;
    }
    const std::size_t salt = hash.rfind('$', last - 1);
    return salt == std::string_view::npos ? hash.substr(0, last) : hash.substr(0, salt);
}

UserTable::UserTable(std::map<std::string, std::string> hashes, Checker checker)
    : hashes_(std::move(hashes)), checker_(std::move(checker)) {
    std::map<std::string_view, const std::string*> methods;
    for (const auto& [user, hash] : hashes_) {
        methods.try_emplace(methodOf(hash), &hash);
    }
    Clock::duration slowest{0};
    for (const auto& [method, hash] : methods) {
        Clock::duration fastest = Clock::duration::max();
        for (int timing = 0; timing < kTimings; ++timing) {
            const Clock::time_point start = checker_.now();
            static_cast<void>(checker_.matches("not the password", *hash));
            fastest = std::min(fastest, checker_.now() - start);
        }
        if (decoy_.empty() || fastest > slowest) {
            slowest = fastest;
            decoy_ = *hash;
        }
    }
    cost_ = slowest + slowest * kMarginPercent / 100;
}

bool UserTable::admits(const std::string& user, std::string_view password) const {
    if (hashes_.empty()) {
        return false;
    }
    const Clock::time_point start = checker_.now();
    const auto found = hashes_.find(user);
    // An unknown user costs a hash of the slowest method; its result is thrown away.
    const bool matched =
        checker_.matches(password, found != hashes_.end() ? found->second : decoy_);
    checker_.sleepUntil(start + cost_);
    return found != hashes_.end() && matched;
}

}  // namespace gateway
