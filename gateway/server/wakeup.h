#pragma once

#include "base/unique_fd.h"

namespace gateway {

// Wakeup is a one-shot signal that threads blocked in poll() can wait on beside their socket:
// once notify() has been called its descriptor stays readable for good, which is what a
// server that is stopping needs. Owned by the gateway; notify() from any thread.
class Wakeup {
public:
    // Throws std::runtime_error with the system's reason.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    Wakeup(Wakeup&&) = delete;
    Wakeup& operator=(Wakeup&&) = delete;

    void notify() noexcept;
    int fd() const { return fd_.get(); }

private:
    base::UniqueFd fd_;
};

}  // namespace gateway
