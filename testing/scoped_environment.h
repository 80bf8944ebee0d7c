#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Changes variables of this process's environment for one test and puts each
// back as it was before the first change when the object goes away. setenv
// and getenv are not thread-safe: tests change their environment only on
// their main thread, before anything runs that reads it.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // Sets one variable at once.
    ScopedEnvironment(const std::string& name, const std::string& value);
    ~ScopedEnvironment() noexcept;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Sets `name` to `value`; a null `value` removes the variable. Throws
    // std::system_error when the system refuses (a name with '=', say).
    void set(const std::string& name, const char* value);
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);

    // The value each changed variable had before its first change.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
