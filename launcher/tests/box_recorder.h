#pragma once

// Records the launcher's message boxes, whichever thread shows them, instead
// of showing them, for as long as an object of this class lives.

#include <mutex>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace launcher::testing {

class BoxRecorder {
public:
    BoxRecorder() {
        platform::setMessageBoxHandlerForTesting(
            [this](const std::string& text, const std::string& caption, UINT type) {
                std::lock_guard lock(mutex_);
                texts_.push_back(text);
                captions_.push_back(caption);
                types_.push_back(type);
                return IDOK;
            });
    }
    ~BoxRecorder() { platform::setMessageBoxHandlerForTesting(nullptr); }

    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::vector<UINT> types() const {
        std::lock_guard lock(mutex_);
        return types_;
    }
    std::vector<std::string> captions() const {
        std::lock_guard lock(mutex_);
        return captions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<std::string> captions_;
    std::vector<UINT> types_;
};

}  // namespace launcher::testing
