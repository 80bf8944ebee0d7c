/*
 * Checks ScopedEnvironment against the real process environment: variables are changed inside an
 * inner block and read again once the object that changed them is gone.
 */
#include "testing/scoped_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace {

// An empty optional means not set, which differs from set to an empty string.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnvironment, PutsBackTheValuesFromBeforeTheFirstChange) {
    ::setenv("TESTSUPPORT_SET", "before", 1);
    ::unsetenv("TESTSUPPORT_UNSET");
    {
        testsupport::ScopedEnvironment environment;
        environment.set("TESTSUPPORT_SET", "one");
        // "before" was remembered at the first set(), so neither this removal nor the later "two"
        // replaces the saved value.
        environment.set("TESTSUPPORT_SET", nullptr);
        EXPECT_EQ(variable("TESTSUPPORT_SET"), std::nullopt);
        environment.set("TESTSUPPORT_SET", std::string("two"));
        environment.set("TESTSUPPORT_UNSET", "");
        EXPECT_EQ(variable("TESTSUPPORT_SET"), "two");
        EXPECT_EQ(variable("TESTSUPPORT_UNSET"), "");
        environment.unset("TESTSUPPORT_UNSET");
        environment.set("TESTSUPPORT_UNSET", "three");
    }
    EXPECT_EQ(variable("TESTSUPPORT_SET"), "before");
    EXPECT_EQ(variable("TESTSUPPORT_UNSET"), std::nullopt);
    {
        const testsupport::ScopedEnvironment one("TESTSUPPORT_UNSET", "four");
        EXPECT_EQ(variable("TESTSUPPORT_UNSET"), "four");
    }
    EXPECT_EQ(variable("TESTSUPPORT_UNSET"), std::nullopt);
    ::unsetenv("TESTSUPPORT_SET");
}

TEST(ScopedEnvironment, ANameTheSystemRefusesThrows) {
    testsupport::ScopedEnvironment environment;
    // Both names are remembered before the system refuses them, so the destructor tries to unset
    // them as well; it ignores that failure.
    EXPECT_THROW(environment.set("A=B", "x"), std::system_error);
    EXPECT_THROW(environment.unset(""), std::system_error);
}

}  // namespace
