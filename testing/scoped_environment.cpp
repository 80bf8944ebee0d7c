#include "testing/scoped_environment.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

// setenv, unsetenv and getenv race with other threads that use the
// environment; the class's contract confines them to the test's main thread
// while nothing else reads it, hence the NOLINT(concurrency-mt-unsafe) below.

namespace testsupport {

ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) {
    set(name, value);
}

ScopedEnvironment::~ScopedEnvironment() noexcept {
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
        const auto& [name, value] = *entry;
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        } else {
            ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
        }
    }
}

void ScopedEnvironment::set(const std::string& name, const char* value) {
    if (value == nullptr) {
        unset(name);
        return;
    }
    remember(name);
    if (::setenv(name.c_str(), value, 1) != 0) {  // NOLINT(concurrency-mt-unsafe)
        throw std::system_error(errno, std::generic_category(), "cannot set " + name);
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    set(name, value.c_str());
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    if (::unsetenv(name.c_str()) != 0) {  // NOLINT(concurrency-mt-unsafe)
        throw std::system_error(errno, std::generic_category(), "cannot remove " + name);
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    for (const auto& entry : saved_) {
        if (entry.first == name) {
            return;
        }
    }
    const char* old = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe)
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

}  // namespace testsupport
