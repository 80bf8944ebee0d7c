#include "interrupt_watch.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <exception>

#include "base/iconv_codec.h"
#include "client/connection/network.h"

namespace sqlclient {

namespace {

// What the handler reaches, set while a watch lives. Plain atomics: a signal
// handler may use nothing else.
std::atomic<NetWork*> watched{nullptr};
std::atomic<const std::string*> watchNote{nullptr};
// When the last Ctrl-C came (CLOCK_MONOTONIC, in milliseconds), 0 for none.
std::atomic<std::int64_t> lastInterrupt{0};

std::int64_t monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

extern "C" void onInterrupt(int /*number*/) {
    const int savedErrno = errno;
    const std::int64_t now = monotonicMs();
    const std::int64_t last = lastInterrupt.exchange(now);
    if (last != 0 && now - last < InterruptWatch::kSecondWithinMs) {
        // The user insists: the program ends as an unhandled Ctrl-C ends it.
        ::signal(SIGINT, SIG_DFL);
        ::raise(SIGINT);
        return;
    }
    if (NetWork* net = watched.load()) {
        net->requestCancel();
    }
    if (const std::string* note = watchNote.load(); note != nullptr && !note->empty()) {
        const ssize_t written = ::write(STDERR_FILENO, note->data(), note->size());
        static_cast<void>(written);
    }
    errno = savedErrno;
}

}  // namespace

InterruptWatch::InterruptWatch(NetWork& net, const std::string& note) {
    try {
        base::TextCodec encoder(base::TextCodec::Direction::FromUtf8);
        static_cast<void>(encoder.convert(note, note_, base::OnInvalid::Replace, "?"));
    } catch (const std::exception&) {
        // A set iconv cannot reach leaves the note out; the cancel still works.
        note_.clear();
    }
    lastInterrupt.store(0);
    watchNote.store(&note_);
    watched.store(&net);
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the socket ends early, so the cancel goes out at once.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, &previous_);
}

InterruptWatch::~InterruptWatch() {
    ::sigaction(SIGINT, &previous_, nullptr);
    watched.store(nullptr);
    watchNote.store(nullptr);
}

}  // namespace sqlclient
