#pragma once

// Fontconfig reads its configuration and its font caches, some milliseconds of work, the first
// time the toolkit measures a text. FontWarmUp has that work done on a thread of its own while
// the toolkit starts and the application's class modules load, and is waited for before the
// application's entry point, so that the toolkit finds the configuration loaded and no text of
// the first window waits for it. Fontconfig is safe to use from several threads. The thread
// reads the environment: it may start only when nothing changes the environment any more.
//
// Owned by the toolkit's run, on its thread.

#include <thread>

namespace vm {

class FontWarmUp {
public:
    enum class Start { Now, Never };

    explicit FontWarmUp(Start start);
    // A thread still running is waited for.
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;
    FontWarmUp(FontWarmUp&&) = delete;
    FontWarmUp& operator=(FontWarmUp&&) = delete;

    // Returns once the work has ended, at once when it never started.
    void await() noexcept;

private:
    std::thread thread_;
};

}  // namespace vm
