// Feeds arbitrary text to the shaping of SELECTs and holds its result against the library on a
// small in-memory database: a shape prepares exactly when the client's text prepares, with as
// many parameters as it has values, and once its values are bound it gives the same column
// names and the same rows as the client's text.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/ascii_case.h"
#include "gateway/backend/sqlite/select_shape.h"
#include "testing/fuzz_check.h"

namespace {

using gateway::SelectShape;
using testsupport::fuzzCheck;

// Rows compared at most: a join of the table with itself can grow without end.
constexpr int kMaxRows = 64;

// The connection opens on the first call and stays open for the whole process, so every input is
// run against the same tables and both runs of one input see the same rows.
sqlite3* database() {
    static sqlite3* db = [] {
        sqlite3* opened = nullptr;
        sqlite3_open(":memory:", &opened);
        // The rows mix storage classes within a column, so that a comparison depends on affinity:
        // in d, '3' is stored as the integer 3 and matches d = 3 beside row 2, while 'q' stays
        // text. In f, 'Ab' and 'aB' are equal under nocase.
        sqlite3_exec(opened,
                     "create table t (a integer primary key, b text, c real, d numeric, e blob,"
                     " f text collate nocase);"
                     "create index t_f on t(f);"
                     "create index t_d on t(d) where d = 3;"
                     "insert into t values (1, 'x', 1.5, '3', x'01', 'Ab'),"
                     " (2, '2', -0.25, 3, 2, 'aB'), (3, null, null, 'q', 'x', '');",
                     nullptr, nullptr, nullptr);
        return opened;
    }();
    return db;
}

// For a text that prepares, lines holds the column names, then one entry per row, then "end" or
// the error message. For one that does not, it stays empty, so two refusals compare equal whatever
// their messages.
struct Outcome {
    bool prepared = false;
    std::vector<std::string> lines;
};

Outcome run(sqlite3* db, std::string_view sql, const std::vector<SelectShape::Value>& values) {
    Outcome outcome;
    sqlite3_stmt* statement = nullptr;
    // Text with no statement in it, such as a lone comment, returns SQLITE_OK with a null
    // statement and counts as not prepared.
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
            SQLITE_OK ||
        statement == nullptr) {
        sqlite3_finalize(statement);
        return outcome;
    }
    outcome.prepared = true;
    // The client's own text is run with no values, so this also demands that a text given a shape
    // has no parameters of its own.
    fuzzCheck(static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] binds to parameter 1.
        const int index = static_cast<int>(i) + 1;
        if (const auto* integer = std::get_if<std::int64_t>(&values[i])) {
            sqlite3_bind_int64(statement, index, *integer);
        } else {
            const std::string& text = std::get<std::string>(values[i]);
            sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8);
        }
    }
    std::string names;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const char* name = sqlite3_column_name(statement, column);
        names.append(name != nullptr ? name : "<none>").push_back('\n');
    }
    outcome.lines.push_back(names);
    int rc = SQLITE_ROW;
    // The row limit is tested before stepping: after 64 rows rc is still SQLITE_ROW, and the
    // cut-off result ends in "end" like a finished one.
    for (int row = 0; row < kMaxRows && (rc = sqlite3_step(statement)) == SQLITE_ROW; ++row) {
        std::string line;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            line.append(std::to_string(sqlite3_column_type(statement, column)))
                .append(":")
                .append(text != nullptr
                            ? std::string_view(text, sqlite3_column_bytes(statement, column))
                            : std::string_view("<null>"))
                .push_back('\n');
        }
        outcome.lines.push_back(line);
    }
    // The message is copied before the statement is finalized, since a later call on the
    // connection may replace it.
    outcome.lines.push_back(rc == SQLITE_ROW || rc == SQLITE_DONE ? "end" : sqlite3_errmsg(db));
    sqlite3_finalize(statement);
    return outcome;
}

// Whether sql may give other values each time it runs.
bool changesFromRunToRun(std::string_view sql) {
    // Words match anywhere, even inside a literal: 'known' contains "now", so that input is merely
    // not compared.
    for (const std::string_view word :
         {"random", "now", "current_", "changes", "last_insert_rowid", "sqlite_"}) {
        if (base::containsIgnoringAsciiCase(sql, word)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view sql(reinterpret_cast<const char*>(data), size);
    const std::optional<SelectShape> shape = SelectShape::of(sql);
    if (!shape) {
        return 0;
    }
    fuzzCheck(!shape->values.empty() && shape->values.size() <= SelectShape::kMaxParameters);
    if (changesFromRunToRun(sql)) {
        return 0;
    }
    sqlite3* const db = database();
    const Outcome original = run(db, sql, {});
    const Outcome shaped = run(db, shape->text, shape->values);
    fuzzCheck(original.prepared == shaped.prepared);
    // Row order and any run-time error message must agree too, not just the set of rows.
    fuzzCheck(original.lines == shaped.lines);
    return 0;
}
