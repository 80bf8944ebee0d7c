#include "font_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

namespace sqlclient {

namespace {

class FontWarmUp {
public:
    FontWarmUp() {
        try {
            thread_ = std::thread([] { FcInit(); });
        } catch (const std::system_error&) {
            // No thread to spare: the toolkit loads the configuration when it needs it.
        }
    }
    ~FontWarmUp() { await(); }
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;
    FontWarmUp(FontWarmUp&&) = delete;
    FontWarmUp& operator=(FontWarmUp&&) = delete;

    void await() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::thread thread_;
};

// Made when the module is loaded, on the thread that loads it.
FontWarmUp warmUp;

}  // namespace

void awaitFontWarmUp() {
    warmUp.await();
}

}  // namespace sqlclient
