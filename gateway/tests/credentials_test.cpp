/*
 * Feeds login lines of the form user/password@dsn to Credentials::parse and checks the three
 * parts, or that the line is refused.
 */
#include "gateway/auth/credentials.h"

#include <gtest/gtest.h>

#include <ostream>

namespace gateway {
namespace {

struct CredentialsCase {
    const char* line;
    bool valid;
    const char* user;
    const char* password;
    const char* dsn;
};

void PrintTo(const CredentialsCase& c, std::ostream* out) {
    *out << '"' << c.line << '"';
}

class CredentialsParse : public testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsParse, SplitsAtTheFirstSlashAndTheLastAtAfterIt) {
    const CredentialsCase& c = GetParam();
    const std::optional<Credentials> parsed = Credentials::parse(c.line);
    // Has to be an ASSERT: going on with an empty optional would dereference nothing below.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.line;
    if (c.valid) {
        EXPECT_EQ(parsed->user, c.user);
        EXPECT_EQ(parsed->password, c.password);
        EXPECT_EQ(parsed->dsn, c.dsn);
    }
}

// In "u/p@ss/w@rd@db" the first slash ends the user u and the last @ starts db, which leaves
// p@ss/w@rd as the password. "a@b/pw" is refused because its only @ stands before the slash. Empty
// parts are valid as long as both separators are there, as in "/@".
INSTANTIATE_TEST_SUITE_P(Cases, CredentialsParse,
                         testing::Values(CredentialsCase{"Admin/@demo", true, "Admin", "", "demo"},
                                         CredentialsCase{"u/p@ss/w@rd@db", true, "u", "p@ss/w@rd",
                                                         "db"},
                                         CredentialsCase{"a@b/pw@db", true, "a@b", "pw", "db"},
                                         CredentialsCase{"/@", true, "", "", ""},
                                         CredentialsCase{"u/pw@", true, "u", "pw", ""},
                                         CredentialsCase{"Admin@demo", false, "", "", ""},
                                         CredentialsCase{"a@b/pw", false, "", "", ""},
                                         CredentialsCase{"", false, "", "", ""}));

}  // namespace
}  // namespace gateway
