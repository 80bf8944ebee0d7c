#include "font_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <mutex>
#include <system_error>
#include <thread>

namespace sqlclient {

namespace {

class FontWarmUp {
public:
    FontWarmUp() = default;
    // A thread still running when the module goes is waited for.
    ~FontWarmUp() { await(); }
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;
    FontWarmUp(FontWarmUp&&) = delete;
    FontWarmUp& operator=(FontWarmUp&&) = delete;

    void start() {
        const std::lock_guard lock(mutex_);
        if (started_) {
            return;
        }
        started_ = true;
        try {
            thread_ = std::thread([] { FcInit(); });
        } catch (const std::system_error&) {
            // No thread to spare: the toolkit loads the configuration when it needs it.
        }
    }

    void await() {
        const std::lock_guard lock(mutex_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::mutex mutex_;
    bool started_ = false;
    std::thread thread_;
};

FontWarmUp warmUp;

}  // namespace

void startFontWarmUp() {
    warmUp.start();
}

void awaitFontWarmUp() {
    warmUp.await();
}

}  // namespace sqlclient
