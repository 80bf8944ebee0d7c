#include "vm/overlapped_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace vm {
namespace {

// The work began on the task's own thread: finish() waits for its end and
// the caller never runs it.
TEST(OverlappedTask, FinishWaitsForTheWorkItsThreadBegan) {
    std::atomic<bool> begun = false;
    std::atomic<bool> release = false;
    std::thread::id ranOn;
    int runs = 0;
    OverlappedTask task([&] {
        ranOn = std::this_thread::get_id();
        ++runs;
        begun = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!begun) {
        std::this_thread::yield();
    }
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    task.finish();
    EXPECT_TRUE(release);  // finish() came back only after the work's end
    releaser.join();
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Whichever thread gets there first does the work, and only that one: a
// finish() right after the start races the thread's beginning.
TEST(OverlappedTask, TheWorkRunsOnceWhoeverTakesIt) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> runs = 0;
        OverlappedTask task([&] { ++runs; });
        task.finish();
        EXPECT_EQ(runs, 1) << "round " << round;
    }
}

TEST(OverlappedTask, FinishRethrowsWhatTheWorkThrew) {
    for (int round = 0; round < 50; ++round) {
        OverlappedTask task([] { throw std::runtime_error("cannot load"); });
        try {
            task.finish();
            ADD_FAILURE() << "nothing thrown in round " << round;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "cannot load");
        }
    }
}

// A task the caller leaves without finishing still ends its work before the
// objects the work refers to go.
TEST(OverlappedTask, DestructionFinishesTheWork) {
    for (int round = 0; round < 50; ++round) {
        int runs = 0;
        {
            OverlappedTask task([&runs] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++runs;
            });
        }
        EXPECT_EQ(runs, 1) << "round " << round;
    }
}

}  // namespace
}  // namespace vm
