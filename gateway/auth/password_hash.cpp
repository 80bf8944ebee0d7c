#include "gateway/auth/password_hash.h"

#include <crypt.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/errno_text.h"

namespace gateway {

namespace {

// crypt_r with a fresh state; nullopt when libcrypt refuses the setting. libcrypt answers a
// failure with NULL or with a text beginning "*", which no hash ever does.
std::optional<std::string> hashWith(std::string_view password, const char* setting) {
    // The state is 32 KiB: on the heap rather than on a session thread's stack. Value
    // initialisation zeroes it, as crypt_r wants before its first use.
    auto state = std::make_unique<crypt_data>();
    const std::string text(password);
    const char* hashed = crypt_r(text.c_str(), setting, state.get());
    if (hashed == nullptr || hashed[0] == '*') {
        return std::nullopt;
    }
    return std::string(hashed);
}

std::size_t defaultCheckLimit() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

ConcurrencyGate& checkGate() {
    static ConcurrencyGate gate(defaultCheckLimit());
    return gate;
}

std::string_view settingOf(std::string_view hash) {
    const std::size_t last = hash.rfind('$');
    return last == std::string_view::npos ? std::string_view() : hash.substr(0, last);
}

}  // namespace

std::string PasswordHash::make(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) {
        throw std::runtime_error("a password cannot hold a NUL byte");
    }
    std::string failures;
    for (const char* method : {"$y$", "$6$"}) {
        char setting[CRYPT_GENSALT_OUTPUT_SIZE];
        // No random bytes given: libcrypt takes them from the system (getrandom).
        errno = 0;
        if (crypt_gensalt_rn(method, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
            failures += fmt::format("; no salt for {}: {}", method, base::errnoText(errno));
            continue;
        }
        if (std::optional<std::string> hash = hashWith(password, setting)) {
            return *hash;
        }
        failures += fmt::format("; crypt_r refused the setting {}", method);
    }
    throw std::runtime_error("libcrypt makes neither a yescrypt nor a SHA-512 hash" + failures);
}

bool PasswordHash::matches(std::string_view password, const std::string& hash) {
    if (password.find('\0') != std::string_view::npos) {
        return false;
    }
    std::optional<std::string> computed;
    {
        const ConcurrencyGate::Place place(checkGate());
        computed = hashWith(password, hash.c_str());
    }
    return computed && equalInConstantTime(*computed, hash);
}

std::string PasswordHash::problem(const std::string& hash) {
    // libcrypt takes any other text for a DES hash, whose first two characters are the salt.
    if (hash.empty() || hash.front() != '$') {
        return "it is not a crypt(3) hash such as $y$... or $6$... (DES hashes, which do not "
               "begin with $, are too weak to keep)";
    }
    switch (crypt_checksalt(hash.c_str())) {
        case CRYPT_SALT_OK:
            break;
        case CRYPT_SALT_METHOD_LEGACY:
        case CRYPT_SALT_TOO_CHEAP:
            return "its method is too weak to keep; make a new hash with sqlgateway "
                   "--hash-password";
        case CRYPT_SALT_METHOD_DISABLED:
            return "its method is disabled in this system's libcrypt";
        default:
            return "it is not a crypt(3) hash such as $y$... or $6$...";
    }
    // A setting alone ("$6$salt") or a cut hash passes the check above, yet could never
    // match: hashing anything with it must give a hash of the same setting and length.
    const std::optional<std::string> probe = hashWith("", hash.c_str());
    if (!probe || probe->size() != hash.size() || settingOf(*probe) != settingOf(hash)) {
        return "it is not a complete crypt(3) hash (cut short, or a salt without its hash)";
    }
    return {};
}

bool PasswordHash::equalInConstantTime(std::string_view a, std::string_view b) noexcept {
    // Every byte of a is looked at whatever came before; a missing byte of b counts as a
    // difference through the length.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t index = 0; index < a.size(); ++index) {
        const unsigned char other = index < b.size() ? static_cast<unsigned char>(b[index]) : 0;
        difference |= static_cast<unsigned char>(a[index]) ^ other;
    }
    return difference == 0;
}

void PasswordHash::limitChecks(std::size_t limit) {
    checkGate().setLimit(limit == 0 ? defaultCheckLimit() : limit);
}

std::size_t PasswordHash::checkLimit() {
    return checkGate().limit();
}

void ConcurrencyGate::setLimit(std::size_t limit) {
    {
        std::lock_guard lock(mutex_);
        limit_ = limit == 0 ? 1 : limit;
    }
    freed_.notify_all();
}

std::size_t ConcurrencyGate::limit() {
    std::lock_guard lock(mutex_);
    return limit_;
}

void ConcurrencyGate::enter() {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [this] { return inside_ < limit_; });
    ++inside_;
    peak_ = std::max(peak_, inside_);
}

void ConcurrencyGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --inside_;
    }
    freed_.notify_one();
}

std::size_t ConcurrencyGate::peak() {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace gateway
