#pragma once

#include <map>
#include <string>
#include <string_view>

namespace gateway {

// UserTable is the users table of one data source: user name to crypt(3) password hash. The
// gateway checks a client's login against it before it opens the database. Filled once from
// the configuration and read-only afterwards, so session threads share it without locks.
class UserTable {
public:
    UserTable() = default;
    // hashes are checked by the configuration's reader (PasswordHash::problem).
    explicit UserTable(std::map<std::string, std::string> hashes) : hashes_(std::move(hashes)) {}

    // True when user is listed and password matches the user's hash. An unknown user costs a
    // hash as well, so that the time taken does not tell whether the name exists.
    bool admits(const std::string& user, std::string_view password) const;

    std::size_t size() const { return hashes_.size(); }
    const std::map<std::string, std::string>& hashes() const { return hashes_; }

private:
    std::map<std::string, std::string> hashes_;
};

}  // namespace gateway
