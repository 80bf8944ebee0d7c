#pragma once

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
    // stored one in constant time. A password holding a NUL byte never matches.
    static bool matches(std::string_view password, const std::string& hash);

    // Why hash cannot stand in a users table, or an empty text when it can: it is not a
    // complete crypt(3) hash, or its method is unknown to libcrypt, disabled or a legacy one
    // (DES, MD5) too weak to keep.
    static std::string problem(const std::string& hash);

    // Compares every byte of a with b, so that the time taken does not tell where they differ.
    static bool equalInConstantTime(std::string_view a, std::string_view b) noexcept;
};

}  // namespace gateway
