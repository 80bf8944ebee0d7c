// The literals a SELECT's conditions compare, made parameters: which ones are, and that the
// answers are the library's own answers to the client's text, row for row and name for name.
#include "gateway/backend/sqlite/select_shape.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "gateway/backend/backend.h"
#include "gateway/backend/sqlite/sqlite_backend.h"
#include "gateway/config/gateway_config.h"
#include "gateway/wire/value_sink.h"

namespace gateway {
namespace {

using Value = SelectShape::Value;

// One statement and the shape expected for it. The text and the values are checked separately, so
// a case also fails when the right literal is replaced but its value arrives with another type or
// in another order.
struct ShapeCase {
    const char* sql;
    // Empty: no shape.
    const char* text;
    // Ordered like the marks in text: values[0] belongs to ?1. Each entry is the literal's value,
    // not its spelling, so 'it''s' is expected as it's and 0012 as the integer 12.
    std::vector<Value> values;
};

// GoogleTest finds this overload through the argument's namespace when it prints a parameter.
// Without it a failing case would be shown as the raw bytes of the struct instead of its SQL.
void PrintTo(const ShapeCase& shape, std::ostream* out) {
    *out << shape.sql;
}

class SelectShapeCases : public testing::TestWithParam<ShapeCase> {};

// Runs one row of the table below through SelectShape::of(). A row either expects no shape, and
// ends at the first check, or expects both the rewritten text and its values.
TEST_P(SelectShapeCases, ReplacesOnlyTheComparedLiteralsOfConditions) {
    const ShapeCase& expected = GetParam();
    const std::optional<SelectShape> shape = SelectShape::of(expected.sql);
    if (*expected.text == '\0') {
        // The streamed shape->text is evaluated only when the expectation fails, which is exactly
        // when shape holds a value, so an empty optional is not dereferenced here.
        EXPECT_FALSE(shape.has_value()) << shape->text;
        return;
    }
    // An assertion rather than an expectation: it leaves the test at once, since the next two
    // lines dereference shape.
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->text, expected.text);
    EXPECT_EQ(shape->values, expected.values);
}

// Marks are numbered in text order, across nested queries too. In "select * from (select a, 5 from
// t where x = 5) where a = 1" the listed 5 stays, x = 5 takes ?1 and a = 1 takes ?2. A literal
// qualifies when it follows a comparison operator in a WHERE, ON or HAVING condition; one on the
// left, as in 3 = x, does not. 9223372036854775807 still fits std::int64_t and becomes a
// parameter, while the number one higher stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Statements, SelectShapeCases,
    testing::Values(
        ShapeCase{"select id, name from big where id = 42",
                  "select id, name from big where id = ?1",
                  {std::int64_t{42}}},
        ShapeCase{"SELECT * FROM t WHERE a=7 AND b<>'it''s' OR c >= 0012",
                  "SELECT * FROM t WHERE a=?1 AND b<>?2 OR c >= ?3",
                  {std::int64_t{7}, std::string("it's"), std::int64_t{12}}},
        ShapeCase{"select * from t where name == '名前' -- 'x' = 1\n;  ",
                  "select * from t where name == ?1 -- 'x' = 1\n;  ",
                  {std::string("名前")}},
        ShapeCase{"select * from t join u on t.k = u.k and u.v != 3 where t.x < 9",
                  "select * from t join u on t.k = u.k and u.v != ?1 where t.x < ?2",
                  {std::int64_t{3}, std::int64_t{9}}},
        ShapeCase{"select g, count(*) from t group by g having count(*) > 2 order by 1",
                  "select g, count(*) from t group by g having count(*) > ?1 order by 1",
                  {std::int64_t{2}}},
        ShapeCase{"select * from (select a, 5 from t where x = 5) where a = 1",
                  "select * from (select a, 5 from t where x = ?1) where a = ?2",
                  {std::int64_t{5}, std::int64_t{1}}},
        ShapeCase{"select a from t where b in (select b from u where c = 'z') and (d = 4)",
                  "select a from t where b in (select b from u where c = ?1) and (d = ?2)",
                  {std::string("z"), std::int64_t{4}}},
        ShapeCase{"select a from t where x = 1 union select b from u where y = 2",
                  "select a from t where x = ?1 union select b from u where y = ?2",
                  {std::int64_t{1}, std::int64_t{2}}},
        ShapeCase{"select a from t where x = 9223372036854775807 and y = 9223372036854775808",
                  "select a from t where x = ?1 and y = 9223372036854775808",
                  {std::int64_t{9223372036854775807}}},
        // The result list names its columns by their text, nested queries included.
        ShapeCase{"select a = 5, (select count(*) from u where u.k = 3) from t", "", {}},
        ShapeCase{"select count(*) filter (where x = 2) from t", "", {}},
        ShapeCase{"select a from t order by a = 3, 2 limit 5", "", {}},
        ShapeCase{
            "select a from t where x = 1.5 or y = 1e3 or z = 0x10 or w = -4 or v = x'00'", "", {}},
        ShapeCase{
            "select a from t where x like 'a%' and y between 1 and 3 and z in (1, 2)", "", {}},
        ShapeCase{"select a from t where 3 = x", "", {}},
        // Not a SELECT, parameters of its own, two statements, unreadable texts.
        ShapeCase{"update t set a = 1 where id = 2", "", {}},
        ShapeCase{"with c as (select 1) select * from c where 1 = 1", "", {}},
        ShapeCase{"select a from t where id = ? and b = 2", "", {}},
        ShapeCase{"select a from t where id = :id and b = 2", "", {}},
        ShapeCase{"select a from t where id = 1; select 2", "", {}},
        ShapeCase{"select a from t where id = 1)", "", {}},
        ShapeCase{"select a from t where (id = 1", "", {}},
        ShapeCase{"select a from t where id = 'open", "", {}},
        ShapeCase{"select a from t where id = 1 /* open", "", {}},
        ShapeCase{"select a from t where id = 1abc", "", {}},
        ShapeCase{"select a from t where id = 'a'b", "", {}},
        ShapeCase{"select \"where\" from t where [x = 1] = 2",
                  "select \"where\" from t where [x = 1] = ?1",
                  {std::int64_t{2}}}));

// A database of every kind of column and index a literal meets in a condition.
constexpr const char* kSchema =
    "create table t (id integer primary key, n numeric, i integer, r real, s text, "
    "c text collate nocase, b blob);"
    "create index t_c on t(c);"
    "create index t_big_i on t(i) where i = 7;"
    "create view v as select id, s, i * 2 twice from t where r > 0;"
    "insert into t values (1, '10', 7, 1.5, 'one', 'Alpha', x'00ff');"
    "insert into t values (2, 10, '7', 2.25, 'two', 'alpha', null);"
    "insert into t values (3, 'abc', 8, -0.5, '3', 'BETA', x'');"
    "insert into t values (4, 3.0, 9223372036854775807, 0.1, 'it''s', '名前', 'text');"
    "insert into t values (5, null, -3, 1e300, '', 'beta', 12);";

// Each statement of a pair runs after the other on the same connection: the second meets the
// program the first left in the cache, with other values.
constexpr const char* kStatements[] = {
    "select * from t where id = 2",
    "select * from t where id = 4",
    "select id from t where n = '10'",
    "select id from t where n = 3",
    "select id from t where i = '7'",
    "select id from t where i = 7",
    "select id from t where i = 9223372036854775807",
    "select id from t where s = 3",
    "select id from t where s = '3'",
    "select id from t where c = 'alpha' order by id",
    "select id from t where c = 'BETA' order by id",
    "select id from t where c > 'b' order by 1",
    "select id, typeof(b) from t where b = 12",
    "select id from t where b = 'text'",
    "select id from t where s = 'it''s'",
    "select id from t where c = '名前'",
    "select * from v where twice = 14 order by id",
    "select * from v where twice >= 16 order by id",
    "select id, i = 7, s from t where id <> 1 and r < 2 order by id desc",
    "select a.id, b.id from t a join t b on a.i = b.i and b.id != 2 where a.id <= 3",
    "select i, count(*) from t group by i having count(*) >= 2",
    "select i, count(*) from t group by i having count(*) >= 1 order by 2, 1",
    "select id from t where id in (select id from t where s = 'two') or id = 5",
    "select id from t where id in (select id from t where s = 'one') or id = 3",
    "select * from (select id, 5 five from t where i = 8) where five = 5",
    "select id from t where nosuchcolumn = 1",
    "select id from t where id = 1; select 2",
    "select id from t where id = 1 union all select id from t where id = 2",
};

// A value as the gateway writes it: REAL in the library's own text, a blob as X'hex'.
std::string libraryText(sqlite3_stmt* statement, int column) {
    // The type is asked before the value is read, because SQLite's column accessors may convert
    // the value, after which its reported type is undefined. The marker also keeps a null apart
    // from an empty text, and row 5 of the schema has both: n is null and s is ''.
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        return "<null>";
    }
    // Blobs need their own form because they may contain a zero byte: x'00ff' read as a C string
    // would end before its first byte.
    if (sqlite3_column_type(statement, column) == SQLITE_BLOB) {
        // For an empty blob such as x'' SQLite returns a null pointer here. The loop below then
        // runs zero times, so the pointer is not read and the result is X''.
        const auto* bytes =
            static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
        std::string hex = "X'";
        for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
            constexpr const char* kHex = "0123456789ABCDEF";
            // The high half of the byte comes first. For 0xff both indexes are 15, giving FF; for
            // 0x00 both are 0, giving 00, so each byte takes two digits.
            hex.push_back(kHex[bytes[i] >> 4]);
            hex.push_back(kHex[bytes[i] & 0xf]);
        }
        return hex + "'";
    }
    // Integers and reals are converted to text by SQLite itself. Nulls must have been returned
    // above, since this call gives a null pointer for them and a std::string cannot be built from
    // one.
    return reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
}

// The names and rows the library gives for sql on its own connection, or its error.
std::vector<std::string> libraryAnswer(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // Compiles the first statement of sql and sets tail to whatever follows it. On an error SQLite
    // leaves statement null, so the early return has nothing to finalize.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, &tail) != SQLITE_OK) {
        return {std::string("error: ") + sqlite3_errmsg(db)};
    }
    // For "select id from t where id = 1; select 2" tail is " select 2". Even a single space after
    // a semicolon would count as more here, so the statements above end without one.
    if (*tail != '\0') {
        sqlite3_finalize(statement);
        return {"error: more than one statement"};
    }
    std::vector<std::string> lines;
    std::string names;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        names += std::string(sqlite3_column_name(statement, column)) + "|";
    }
    // The names come first, even for an answer without rows. An unnamed expression is named after
    // its text, so a literal replaced in a result list such as "id, i = 7, s" would show up as a
    // difference in this line.
    lines.push_back(names);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            row += libraryText(statement, column) + "|";
        }
        lines.push_back(row);
    }
    // Needed before the test closes db: sqlite3_close refuses with SQLITE_BUSY while a statement
    // is still open.
    sqlite3_finalize(statement);
    return lines;
}

// Gives the gateway's answer in the same lines as libraryAnswer(), so that the two vectors can be
// compared directly. A DatabaseError becomes an "error: " line after whatever lines were already
// collected, so one that strikes after the names leaves more than one line.
std::vector<std::string> gatewayAnswer(SqliteBackend& backend, const std::string& sql) {
    std::vector<std::string> lines;
    try {
        BackendResult& result = backend.run(sql);
        std::string names;
        for (const std::string& name : result.columnNames()) {
            names += name + "|";
        }
        lines.push_back(names);
        while (result.next()) {
            std::string row;
            for (std::size_t column = 0; column < result.columnNames().size(); ++column) {
                // A new sink for each value, so no text from the column before can remain in it.
                TextSink value;
                // A null is recognised by the returned type, not by its text, and gets the same
                // marker that libraryText() uses.
                row +=
                    (result.value(column, value) == ValueType::Null ? "<null>" : value.text) + "|";
            }
            lines.push_back(row);
        }
        // Ends this answer before the caller runs the next statement on the same backend.
        result.close();
    } catch (const DatabaseError& error) {
        lines.push_back(std::string("error: ") + error.what());
    }
    return lines;
}

// Asks the library and the gateway the same statements on the same file, and compares names, rows
// and errors. Both sides see the client's original text; any rewriting happens inside the backend.
TEST(SelectShapeAnswers, AreTheLibrarysAnswersToTheClientsText) {
    const base::TemporaryFolder folder("select-shape");
    const std::filesystem::path file = folder.path() / "kinds.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Runs the whole schema, rows included, before the backend is given the file. A failure in it
    // stops the test, as every later comparison depends on these rows.
    ASSERT_EQ(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // One backend serves the whole loop. Creating it per statement would lose what earlier
    // statements left in its cache, and with it the point of the paired statements.
    SqliteBackend backend(file, GatewayConfig{});
    int shaped = 0;
    for (const char* sql : kStatements) {
        // Counted apart from the backend, by asking for the shape directly. Of the 28 statements
        // the one with two statements in its text has no shape, so the count can reach 27 at most.
        shaped += SelectShape::of(sql).has_value() ? 1 : 0;
        const std::vector<std::string> expected = libraryAnswer(db, sql);
        const std::vector<std::string> got = gatewayAnswer(backend, sql);
        // With position 0, rfind tests just the start of the line, so this is a prefix check.
        if (expected.front().rfind("error: ", 0) == 0) {
            // The gateway's words around the library's own.
            ASSERT_EQ(got.size(), 1U) << sql;
            if (expected.front() == "error: more than one statement") {
                EXPECT_NE(got.front().find("only one SQL statement"), std::string::npos) << sql;
            } else {
                // Drops the seven characters of "error: ", leaving SQLite's own message, which
                // must appear somewhere within the gateway's.
                EXPECT_NE(got.front().find(expected.front().substr(7)), std::string::npos)
                    << sql << ": " << got.front();
            }
            continue;
        }
        EXPECT_EQ(got, expected) << sql;
    }
    // The comparison means something only if most statements went through their shapes.
    EXPECT_GE(shaped, 24);
    sqlite3_close(db);
}

}  // namespace
}  // namespace gateway
