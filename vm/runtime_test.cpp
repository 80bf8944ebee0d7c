#include "vm/runtime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "base/temporary_folder.h"
#include "testing/child_process.h"
#include "testing/scoped_environment.h"
#include "testing/xvfb.h"
#include "vm/toolkit_hooks.h"

namespace {

using testsupport::ScopedEnvironment;

struct DisplayCase {
    const char* label;
    const char* platform;
    const char* display;
    const char* wayland;
    bool available;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.label;
}

class DisplayAvailableTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayAvailableTest, FollowsPlatformAndDisplay) {
    const DisplayCase& c = GetParam();
    ScopedEnvironment env;
    env.set("QT_QPA_PLATFORM", c.platform);
    env.set("DISPLAY", c.display);
    env.set("WAYLAND_DISPLAY", c.wayland);
    env.set("XDG_SESSION_TYPE", nullptr);
    EXPECT_EQ(vm::runtime::displayAvailable(), c.available);
}

// Display number 64999 is far above anything a test machine runs.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayAvailableTest,
    ::testing::Values(DisplayCase{"Offscreen", "offscreen", nullptr, nullptr, true},
                      DisplayCase{"OffscreenWithOptions", "offscreen:fontengine=freetype", nullptr,
                                  nullptr, true},
                      DisplayCase{"Minimal", "minimal", nullptr, nullptr, true},
                      DisplayCase{"NothingSet", nullptr, nullptr, nullptr, false},
                      DisplayCase{"EmptyPlatformEmptyDisplay", "", "", nullptr, false},
                      DisplayCase{"DisplayWithoutServer", nullptr, ":64999", nullptr, false},
                      DisplayCase{"XcbWithoutServer", "xcb", ":64999", nullptr, false},
                      DisplayCase{"MalformedDisplay", "xcb", "nonsense", nullptr, false},
                      DisplayCase{"Wayland", "wayland", nullptr, "wayland-0", true},
                      DisplayCase{"WaylandWithoutDisplay", "wayland", nullptr, nullptr, false},
                      DisplayCase{"FallbackList", "xcb;offscreen", nullptr, nullptr, true},
                      DisplayCase{"UnknownPlatform", "nosuchplatform", ":0", nullptr, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DisplayAvailable, SeesARunningXServer) {
    const testsupport::Xvfb server;
    if (server.display().empty()) {
        GTEST_SKIP() << "Xvfb could not be started: " << server.failure();
    }
    ScopedEnvironment env;
    env.set("QT_QPA_PLATFORM", nullptr);
    env.set("DISPLAY", server.display().c_str());
    // The server has announced its display; on a loaded machine, with other
    // servers starting and stopping beside it, a connection may still fail
    // for a moment.
    const auto eventuallyAvailable = [] {
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (vm::runtime::displayAvailable()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    EXPECT_TRUE(eventuallyAvailable()) << server.display();
    env.set("QT_QPA_PLATFORM", "xcb");
    EXPECT_TRUE(eventuallyAvailable()) << server.display();

    // The question leaves the server a client, so a server that serves nobody else is not
    // reset when its other clients leave (the toolkit's connection would wait for the
    // reset): a property set on the root window by a client that has gone is still there.
    const std::string xprop = testsupport::findProgram("xprop");
    if (!xprop.empty()) {
        const auto set = testsupport::ChildProcess::run(
            xprop, {"-display", server.display(), "-root", "-f", "PROBE_KEPT", "8s", "-set",
                    "PROBE_KEPT", "kept"});
        ASSERT_EQ(set.status, 0) << set.err;
        const auto read = testsupport::ChildProcess::run(
            xprop, {"-display", server.display(), "-root", "PROBE_KEPT"});
        ASSERT_EQ(read.status, 0) << read.err;
        EXPECT_NE(read.out.find("\"kept\""), std::string::npos) << read.out;
    }

    // The kept connection answers for its own display only.
    env.set("DISPLAY", ":64999");
    EXPECT_FALSE(vm::runtime::displayAvailable());
}

// Without a runtime folder from the session, the toolkit gets a private one of this user's,
// and a folder others can enter is not taken.
TEST(ProvideRuntimeFolder, MakesAPrivateFolderOnlyWhenTheSessionHasNone) {
    const base::TemporaryFolder temporary("runtime-test");
    ScopedEnvironment environment("TMPDIR", temporary.path().string());
    environment.set("XDG_RUNTIME_DIR", "/given/by/the/session");
    EXPECT_EQ(vm::runtime::provideRuntimeFolder(), "");
    EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), "/given/by/the/session");

    environment.unset("XDG_RUNTIME_DIR");
    const std::string folder = vm::runtime::provideRuntimeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), temporary.path());
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // Opened to others, the same folder is refused and the variable stays unset.
    environment.unset("XDG_RUNTIME_DIR");
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(vm::runtime::provideRuntimeFolder(), "");
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
}

TEST(RuntimeExit, HandlerReplacesTheEnding) {
    int seen = -1;
    vm::runtime::setExitHandlerForTesting([&seen](int status) { seen = status; });
    vm::runtime::exit(5);
    vm::runtime::setExitHandlerForTesting({});
    EXPECT_EQ(seen, 5);
}

class RuntimeExitDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RuntimeExitDeathTest, FlushesStreamsAndRunsCleanupsNewestFirst) {
    EXPECT_EXIT(
        {
            // A fully buffered stderr shows whether the ending flushes it.
            static char buffer[256];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::cerr.sync_with_stdio(true);
            static vm::runtime::ScopedExitCleanup first([] { std::fputs("first;", stderr); });
            static vm::runtime::ScopedExitCleanup second([] { std::fputs("second;", stderr); });
            {
                vm::runtime::ScopedExitCleanup removed([] { std::fputs("removed;", stderr); });
            }
            std::fputs("buffered;", stderr);
            vm::runtime::exit(7);
        },
        ::testing::ExitedWithCode(7), "^buffered;second;first;$");
}

// The toolkit's thread runs its event loop: the ending is handed to it.
TEST_F(RuntimeExitDeathTest, FromAnotherThreadEndsOnTheToolkitThread) {
    EXPECT_EXIT(
        {
            std::atomic<QThread*> toolkitThread = nullptr;
            std::thread toolkit([&toolkitThread] {
                int argc = 1;
                char name[] = "runtime_test";
                char* argv[] = {name, nullptr};
                QCoreApplication application(argc, argv);
                const vm::ToolkitHooksScope hooks(application);
                static vm::runtime::ScopedExitCleanup cleanup([] {
                    std::fputs(QThread::currentThread() == QCoreApplication::instance()->thread()
                                   ? "on the toolkit thread"
                                   : "elsewhere",
                               stderr);
                });
                toolkitThread = QThread::currentThread();
                application.exec();
            });
            while (toolkitThread == nullptr) {
                std::this_thread::yield();
            }
            vm::runtime::exit(3);
        },
        ::testing::ExitedWithCode(3), "^on the toolkit thread$");
}

// The toolkit's thread is busy elsewhere: the process still ends, after the
// grace, from the calling thread.
TEST_F(RuntimeExitDeathTest, FromAnotherThreadEndsAfterTheGraceWhenTheToolkitIsBusy) {
    EXPECT_EXIT(
        {
            vm::runtime::setToolkitGraceForTesting(std::chrono::milliseconds(20));
            std::atomic<bool> ready = false;
            std::thread toolkit([&ready] {
                int argc = 1;
                char name[] = "runtime_test";
                char* argv[] = {name, nullptr};
                QCoreApplication application(argc, argv);
                const vm::ToolkitHooksScope hooks(application);
                ready = true;
                ::pause();  // never runs its event loop
            });
            while (!ready) {
                std::this_thread::yield();
            }
            static vm::runtime::ScopedExitCleanup cleanup([] { std::fputs("cleaned", stderr); });
            vm::runtime::exit(4);
        },
        ::testing::ExitedWithCode(4), "^cleaned$");
}

}  // namespace
