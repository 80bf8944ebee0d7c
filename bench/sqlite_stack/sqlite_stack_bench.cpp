// Prepares and runs one deep statement of each family on a thread whose stack is a fresh
// mapping of 1 GiB, and reads with mincore(2) how deep the stack was touched: the stack bytes
// each family needs, per level and per byte of the statement.
//
//   sqlite_stack_bench [scale]    (scale 1: statements of about 80 KB; 10: about 800 KB)
#include <fmt/format.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gateway/tests/deep_statements.h"

namespace {

using gateway::testing_support::chainedCtes;
using gateway::testing_support::linkName;
using gateway::testing_support::repeated;

// Measures how much stack SQLite needs for deeply nested statements. Each family builds its SQL
// from a level count; main gives it a fresh in-memory database, runs its setup there, then hands
// the statement to stackUsed. That maps a new stack, runs the statement on it in a second thread
// through runJob, and counts the touched pages once the thread has been joined. The two threads
// share one Job, which main reads only after the join, so it needs no lock.
constexpr std::size_t kStack = std::size_t{1} << 30;

// Both functions receive the same level count. The statements from setup run on the main thread,
// so the stack they use is not part of the figure.
struct Family {
    const char* name;
    int levels;
    std::function<std::vector<std::string>(int)> setup;
    std::function<std::string(int)> sql;
};

// Borrows the connection and the text, which must both outlive the thread. An error left empty
// means the statement ran to its end.
struct Job {
    sqlite3* db;
    const std::string* sql;
    std::string error;
};

// Prepares and also steps the statement to its end, because both parsing and execution can recurse
// deeply; the figure is the deeper of the two.
void* runJob(void* argument) {
    auto& job = *static_cast<Job*>(argument);
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(job.db, job.sql->data(), static_cast<int>(job.sql->size()),
                                &statement, nullptr);
    // Prepare can succeed and still give no statement, for text that holds no SQL.
    if (rc == SQLITE_OK && statement != nullptr) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        // The message belongs to the connection and later calls may replace it, so it is copied
        // before the finalize.
        job.error = sqlite3_errmsg(job.db);
    }
    sqlite3_finalize(statement);
    return nullptr;
}

// The stack bytes the statement touched, or 0 when the thread could not be made.
std::size_t stackUsed(Job& job) {
    // Anonymous pages get memory only when first touched, so a 1 GiB stack costs no more than the
    // thread really uses, and an untouched page stays non-resident.
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return 0;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Takes the lowest address of the mapping; the stack grows down from its far end.
    pthread_attr_setstack(&attributes, stack, kStack);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, &runJob, &job) == 0;
    pthread_attr_destroy(&attributes);
    std::size_t used = 0;
    if (started) {
        // The stack may be inspected and unmapped only after the thread has ended.
        pthread_join(thread, nullptr);
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // One byte per page: with 4 KiB pages, 262144 entries.
        std::vector<unsigned char> resident(kStack / page);
        if (mincore(stack, kStack, resident.data()) == 0) {
            std::size_t lowest = 0;
            // Scans up from the low end to the deepest page touched. Everything above it counts,
            // even pages skipped over by a large frame. If the first resident index is 262100 of
            // 262144, 44 pages or 180224 bytes were used.
            while (lowest < resident.size() && (resident[lowest] & 1) == 0) {
                ++lowest;
            }
            used = (resident.size() - lowest) * page;
        }
    }
    munmap(stack, kStack);
    return used;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number parses as 0 and is raised to 1.
    const int scale = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const auto none = [](int) { return std::vector<std::string>(); };
    // Counts without scale are fixed, several of them just inside SQLite's default limits: 990
    // operators under an expression depth of 1000, 499 unions giving the 500 terms allowed, and a
    // LIKE pattern of 2 * 24990 + 1 = 49981 bytes under 50000.
    const std::vector<Family> families = {
        {"CTE chain, plain", 3000 * scale, none,
         [](int n) { return chainedCtes(n, "select*from @"); }},
        {"CTE chain, aggregate", 2400 * scale, none,
         [](int n) { return chainedCtes(n, "select max(x)x from @"); }},
        {"CTE chain, compound", 2000 * scale, none,
         [](int n) { return chainedCtes(n, "select 1 x union select*from @"); }},
        {"CTE chain, FROM subqueries", 800 * scale, none,
         [](int n) { return chainedCtes(n, "select*from(select*from(select*from @))"); }},
        {"COLLATE chain", 5000 * scale, none,
         [](int n) { return "select 'a'" + repeated(" collate nocase", n); }},
        {"nested parentheses", 5000 * scale, none,
         [](int n) { return "select " + std::string(n, '(') + "1" + std::string(n, ')'); }},
        {"IN list", 40000 * scale, none,
         [](int n) { return "select 1 in (0" + repeated(",1", n) + ")"; }},
        {"binary operators at the depth limit", 990, none,
         [](int n) { return "select 1" + repeated("+1", n); }},
        {"BETWEEN at the depth limit", 990, none,
         [](int n) { return "select 1" + repeated(" between 0 and 2", n); }},
        {"compound at its limit", 499, none,
         [](int n) { return "select 1" + repeated(" union all select 1", n); }},
        {"LIKE pattern at its limit", 24990, none,
         [](int n) {
             // The text is 2000 letters a and the pattern ends in b, so the match can never
             // succeed; each %a pair uses up at least one letter.
             std::string sql = "select '";
             sql.append(2000, 'a').append("' like '").append(repeated("%a", n)).append("b'");
             return sql;
         }},
        {"views by many statements", 1000,
         [](int n) {
             std::vector<std::string> statements = {"create view " + linkName(0) +
                                                    " as select 1 x"};
             // View i reads view i - 1, so the short final select expands through n views down to
             // the constant.
             for (int i = 1; i <= n; ++i) {
                 statements.push_back(fmt::format("create view {} as select x from {}", linkName(i),
                                                  linkName(i - 1)));
             }
             return statements;
         },
         [](int n) { return "select x from " + linkName(n); }},
        {"triggers by many statements", 900,
         [](int n) {
             std::vector<std::string> statements;
             // One table more than there are triggers: the last trigger writes to t{n}, which has
             // none, and the cascade stops there.
             for (int i = 0; i <= n; ++i) {
                 statements.push_back(fmt::format("create table t{} (x)", i));
             }
             for (int i = 0; i < n; ++i) {
                 statements.push_back(
                     fmt::format("create trigger g{} after insert on t{} begin insert into "
                                 "t{} values (new.x); end",
                                 i, i, i + 1));
             }
             return statements;
         },
         [](int) { return std::string("insert into t0 values (1)"); }},
    };
    std::printf("%-38s %8s %10s %12s %9s %9s %8s  %s\n", "family", "levels", "bytes", "stack",
                "per level", "per byte", "seconds", "error");
    for (const Family& family : families) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        for (const std::string& statement : family.setup(family.levels)) {
            sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr);
        }
        const std::string sql = family.sql(family.levels);
        // The job points at the local sql, which stays alive because stackUsed joins the thread
        // before it returns.
        Job job{db, &sql, {}};
        // The time includes mapping the stack, starting the thread and scanning the pages, but not
        // the setup.
        const auto start = std::chrono::steady_clock::now();
        const std::size_t used = stackUsed(job);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-38s %8d %10zu %12zu %9.0f %9.2f %8.3f  %s\n", family.name, family.levels,
                    sql.size(), used, static_cast<double>(used) / family.levels,
                    static_cast<double>(used) / static_cast<double>(sql.size()), seconds,
                    job.error.c_str());
        sqlite3_close(db);
    }
    return 0;
}
