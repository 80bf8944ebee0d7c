#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace gateway {

// PasswordHash makes and checks password hashes in the crypt(3) format of libcrypt ("$y$..."
// yescrypt, "$6$..." SHA-512, ...), the form a users table of the configuration holds. Only
// static members; safe on any thread (crypt_r with a state of its own for each call).
class PasswordHash {
public:
    // A new hash of password: yescrypt when libcrypt offers it, else SHA-512, with a salt from
    // the system's random source. Throws std::runtime_error when the password holds a NUL
    // byte (crypt(3) would hash only what comes before it) or when libcrypt makes no hash.
    static std::string make(std::string_view password);

    // True when password hashes to hash. The whole computed hash is compared with the whole
    // stored one in constant time. A password holding a NUL byte never matches. Each check
    // takes a place of the check gate first (limitChecks), so that a flood of logins waits
    // for hashing in line instead of hashing all at once.
    static bool matches(std::string_view password, const std::string& hash);

    // How many checks may hash at once, process-wide; 0: the default, the number of cores
    // and at most four (a yescrypt hash takes several megabytes while it runs).
    static void limitChecks(std::size_t limit);
    static std::size_t checkLimit();

    // Why hash cannot stand in a users table, or an empty text when it can: it is not a
    // complete crypt(3) hash, or its method is unknown to libcrypt, disabled or a legacy one
    // (DES, MD5) too weak to keep.
    static std::string problem(const std::string& hash);

    // Compares every byte of a with b, so that the time taken does not tell where they differ.
    static bool equalInConstantTime(std::string_view a, std::string_view b) noexcept;
};

// ConcurrencyGate lets at most a set number of threads through at once; the others wait in
// enter() for a place. Any thread.
class ConcurrencyGate {
public:
    explicit ConcurrencyGate(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    void setLimit(std::size_t limit);
    std::size_t limit();
    void enter();
    void leave();
    // The most threads that were inside at once since the gate was made.
    std::size_t peak();

    // Holds a place for as long as it lives.
    class Place {
    public:
        explicit Place(ConcurrencyGate& gate) : gate_(gate) { gate_.enter(); }
        ~Place() { gate_.leave(); }
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Place(Place&&) = delete;
        Place& operator=(Place&&) = delete;

    private:
        ConcurrencyGate& gate_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t limit_;
    std::size_t inside_ = 0;
    std::size_t peak_ = 0;
};

}  // namespace gateway
