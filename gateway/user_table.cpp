#include "gateway/user_table.h"

#include "gateway/password_hash.h"

namespace gateway {

bool UserTable::admits(const std::string& user, std::string_view password) const {
    const auto found = hashes_.find(user);
    if (found == hashes_.end()) {
        if (!hashes_.empty()) {
            // Another user's hash has the same method and cost as the table's hashes; its
            // result is thrown away, only its time matters.
            static_cast<void>(PasswordHash::matches(password, hashes_.begin()->second));
        }
        return false;
    }
    return PasswordHash::matches(password, found->second);
}

}  // namespace gateway
