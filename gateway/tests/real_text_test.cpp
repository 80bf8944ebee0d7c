#include "gateway/backend/sqlite/real_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "testing/child_process.h"

namespace gateway {
namespace {

std::string ours(double value) {
    std::array<char, RealText::kCapacity> text{};
    return std::string(RealText::format(value, text));
}

std::string library(double value) {
    std::array<char, 64> text{};
    sqlite3_snprintf(static_cast<int>(text.size()), text.data(), "%!.15g", value);
    return text.data();
}

// value and its neighbours, up to reach steps away on either side.
void withNeighbours(std::vector<double>& values, double value, int reach) {
    values.push_back(value);
    double below = value;
    double above = value;
    for (int step = 0; step < reach; ++step) {
        below = std::nextafter(below, -std::numeric_limits<double>::infinity());
        above = std::nextafter(above, std::numeric_limits<double>::infinity());
        values.push_back(below);
        values.push_back(above);
    }
}

// Doubles of every kind that the rounding to 15 digits can get wrong: random bit patterns
// (NaN among them unless finiteOnly), whole numbers and the multiples of a quarter, a tenth
// and 1e-7 that tables hold, each power of ten with its neighbours, the values next to the
// halfway point between two texts of 15 digits (where the rounding decides), the largest and
// smallest values, subnormal values and both zeros.
std::vector<double> manyDoubles(std::size_t randomCount, bool finiteOnly) {
    std::vector<double> values;
    std::mt19937_64 random(20270101);
    for (std::size_t n = 0; n < randomCount; ++n) {
        const auto value = std::bit_cast<double>(random());
        if (!finiteOnly || std::isfinite(value)) {
            values.push_back(value);
        }
    }
    for (long n = -200'000; n <= 200'000; n += 7) {
        values.push_back(static_cast<double>(n));
        values.push_back(static_cast<double>(n) * 0.25);
        values.push_back(static_cast<double>(n) * 0.1);
        values.push_back(static_cast<double>(n) * 1e-7);
        values.push_back(static_cast<double>(n) * 1234567.891);
    }
    for (int exponent = -325; exponent <= 308; ++exponent) {
        withNeighbours(values, std::pow(10.0, exponent), 3);
        withNeighbours(values, -std::pow(10.0, exponent), 1);
        // 9.99999999999999 and the next: where the rounding carries into a new digit.
        withNeighbours(values, 9.999999999999995 * std::pow(10.0, exponent), 2);
    }
    std::uniform_int_distribution<long long> fifteen(100'000'000'000'000, 999'999'999'999'999);
    std::uniform_int_distribution<int> exponents(-320, 300);
    for (std::size_t n = 0; n < randomCount / 4; ++n) {
        std::array<char, 48> halfway{};
        std::snprintf(halfway.data(), halfway.size(), "%lld5e%d", fifteen(random),
                      exponents(random));
        withNeighbours(values, std::strtod(halfway.data(), nullptr), 2);
    }
    // Halfway points that whole numbers hold exactly.
    for (long long n = 1'000'000'000'000'005; n < 1'000'000'000'100'000; n += 1230) {
        withNeighbours(values, static_cast<double>(n), 1);
    }
    for (std::size_t n = 0; n < randomCount / 10; ++n) {
        values.push_back(std::bit_cast<double>(random() & 0x800f'ffff'ffff'ffff));
    }
    withNeighbours(values, std::numeric_limits<double>::max(), 3);
    withNeighbours(values, std::numeric_limits<double>::min(), 3);
    withNeighbours(values, std::numeric_limits<double>::denorm_min(), 3);
    withNeighbours(values, 9007199254740992.0, 3);
    values.push_back(0.0);
    values.push_back(-0.0);
    values.push_back(std::numeric_limits<double>::infinity());
    values.push_back(-std::numeric_limits<double>::infinity());
    if (!finiteOnly) {
        values.push_back(std::numeric_limits<double>::quiet_NaN());
    }
    return values;
}

// Texts the sqlite3 shell shows for these values, each form of %!.15g once.
TEST(RealText, WritesTheFormsOfSqlitesOwnText) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "0.0"},
        {2.5, "2.5"},
        {100.0, "100.0"},
        {0.1 + 0.2, "0.3"},
        {-1.0 / 3.0, "-0.333333333333333"},
        {0.0001, "0.0001"},
        {1.5e-5, "1.5e-05"},
        {1e14, "100000000000000.0"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1.0e+15"},
        // A halfway point that a double holds exactly rounds away from zero.
        {1000000000000005.0, "1.00000000000001e+15"},
        {1e100, "1.0e+100"},
        {4.9e-324, "4.94065645841247e-324"},
        {std::numeric_limits<double>::max(), "1.79769313486232e+308"},
        {std::numeric_limits<double>::infinity(), "Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ours(value), text) << "for " << library(value);
    }
}

// The library itself (the one the gateway links) is the judge: every text the same, byte for
// byte.
TEST(RealText, WritesWhatTheLibraryWritesForManyDoubles) {
    std::size_t differ = 0;
    std::string examples;
    const std::vector<double> values = manyDoubles(1'000'000, false);
    for (const double value : values) {
        const std::string expected = library(value);
        const std::string written = ours(value);
        if (written != expected && ++differ <= 10) {
            examples += "\n  " + expected + " written as " + written;
        }
    }
    EXPECT_EQ(differ, 0U) << "of " << values.size() << " values:" << examples;
}

// What the sqlite3 shell shows for values stored in a table, line by line.
TEST(RealText, WritesWhatTheSqliteShellShows) {
    const std::string shell = testsupport::findProgram("sqlite3");
    if (shell.empty()) {
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    }
    const base::TemporaryFolder folder("real-text");
    const std::string file = (folder.path() / "reals.db").string();
    // A table holds no NaN (SQLite stores NULL instead).
    const std::vector<double> values = manyDoubles(100'000, true);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (v REAL); BEGIN", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr), SQLITE_OK);
    for (const double value : values) {
        sqlite3_bind_double(insert, 1, value);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const testsupport::ChildProcess::Result shown =
        testsupport::ChildProcess::run(shell, {"-batch", file, "SELECT v FROM t ORDER BY rowid"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    std::size_t line = 0;
    std::size_t differ = 0;
    std::string examples;
    for (std::size_t start = 0; start < shown.out.size() && line < values.size(); ++line) {
        const std::size_t end = shown.out.find('\n', start);
        const std::string text = shown.out.substr(start, end - start);
        start = end == std::string::npos ? shown.out.size() : end + 1;
        const std::string written = ours(values[line]);
        if (written != text && ++differ <= 10) {
            examples += "\n  " + text + " written as " + written;
        }
    }
    EXPECT_EQ(line, values.size());
    EXPECT_EQ(differ, 0U) << "of " << values.size() << " values:" << examples;
}

}  // namespace
}  // namespace gateway
