#include "gateway/server/statement_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/backend/backend.h"
#include "socket_pair.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Verdict = StatementWatch::Verdict;

// A connection that only counts how often the watch cancels its statement.
class CountingConnection final : public BackendConnection {
public:
    BackendResult& run(std::string_view) override { throw std::logic_error("not a database"); }
    BackendResult& listTables(std::string_view) override {
        throw std::logic_error("not a database");
    }
    void commit() override {}
    void rollback() override {}
    TransactionState transactionState() override { return TransactionState::None; }
    void setReadOnly(bool) override {}
    bool readOnly() const override { return false; }
    void cancel() noexcept override { ++cancels; }
    const std::string& dbmsName() const override { return name_; }
    const std::string& dbmsVersion() const override { return name_; }

    std::atomic<int> cancels = 0;

private:
    std::string name_ = "counting";
};

// Whether entry gets verdict within a few seconds (many intervals of the watch).
bool comesTo(const StatementWatch::Entry& entry, Verdict verdict) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (entry.verdict() != verdict && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    return entry.verdict() == verdict;
}

TEST(StatementWatch, CancelsAStatementPastItsTimeOutAndOneWhoseClientLeft) {
    auto [session, client] = connectedSocketPair();
    auto [leftSession, leftClient] = connectedSocketPair();
    CountingConnection slow;
    CountingConnection left;
    CountingConnection waited;
    const StatementWatch::Entry timed(session.fd(), 150ms, slow);
    const StatementWatch::Entry gone(leftSession.fd(), 0ms, left);
    const StatementWatch::Entry patient(session.fd(), 60s, waited);
    ::shutdown(leftClient.fd(), SHUT_RDWR);

    EXPECT_TRUE(comesTo(timed, Verdict::TimedOut));
    EXPECT_TRUE(comesTo(gone, Verdict::ClientGone));
    EXPECT_GE(slow.cancels, 1);
    EXPECT_GE(left.cancels, 1);
    // A statement within its time whose client waits is left alone.
    EXPECT_EQ(patient.verdict(), Verdict::None);
    EXPECT_EQ(waited.cancels, 0);
}

// Threads start and end watches as fast as they can, some inside others, while the watching
// thread looks at them: each entry gets its own verdict and no other (and, under
// ThreadSanitizer, without a race between an entry that ends and the look at it).
TEST(StatementWatch, ManyThreadsStartAndEndWatchesWhileTheWatchLooks) {
    auto [session, client] = connectedSocketPair();
    auto [leftSession, leftClient] = connectedSocketPair();
    ::shutdown(leftClient.fd(), SHUT_RDWR);
    CountingConnection open;
    CountingConnection left;
    std::atomic<int> wrong = 0;
    std::atomic<long> watched = 0;
    const auto end = std::chrono::steady_clock::now() + 800ms;
    std::vector<std::thread> threads;
    for (int n = 0; n < 8; ++n) {
        threads.emplace_back([&] {
            while (std::chrono::steady_clock::now() < end) {
                // The thread's own slot for the statement whose client left, a slot of its
                // own for each short one inside it, until the watch tells the first.
                {
                    const StatementWatch::Entry gone(leftSession.fd(), 0ms, left);
                    const auto limit = std::chrono::steady_clock::now() + 5s;
                    while (gone.verdict() == Verdict::None &&
                           std::chrono::steady_clock::now() < limit) {
                        const StatementWatch::Entry inner(session.fd(), 0ms, open);
                        wrong += inner.verdict() == Verdict::None ? 0 : 1;
                        ++watched;
                    }
                    wrong += gone.verdict() == Verdict::ClientGone ? 0 : 1;
                }
                for (int k = 0; k < 1000; ++k) {
                    const StatementWatch::Entry alone(session.fd(), 0ms, open);
                    wrong += alone.verdict() == Verdict::None ? 0 : 1;
                    ++watched;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0) << "of " << watched << " statements";
    EXPECT_EQ(open.cancels, 0);
    EXPECT_GE(left.cancels, 8);
}

}  // namespace
}  // namespace gateway
