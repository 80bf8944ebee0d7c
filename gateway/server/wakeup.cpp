#include "gateway/server/wakeup.h"

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "base/errno_text.h"

namespace gateway {

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) {
        throw std::runtime_error(
            fmt::format("cannot create the gateway's stop signal: {}", base::errnoText(errno)));
    }
}

Wakeup::~Wakeup() = default;

void Wakeup::notify() noexcept {
    const std::uint64_t one = 1;
    // A full counter is already readable, which is all that matters.
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
}

}  // namespace gateway
