#include "vm/font_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace vm {

FontWarmUp::FontWarmUp(Start start) {
    if (start == Start::Never) {
        return;
    }
    try {
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: the toolkit loads the configuration when it needs it.
    }
}

FontWarmUp::~FontWarmUp() {
    await();
}

void FontWarmUp::await() noexcept {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vm
