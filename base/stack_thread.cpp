#include "base/stack_thread.h"

#include <memory>
#include <system_error>
#include <utility>

namespace base {

namespace {

void* runBody(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

struct StackBounds {
    // Null when the system does not tell.
    const char* low = nullptr;
    std::size_t size = 0;
};

// The calling thread's stack, read once per thread.
const StackBounds& stackBounds() noexcept {
    thread_local const StackBounds bounds = [] {
        StackBounds read;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
            return read;
        }
        void* address = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
            read.low = static_cast<const char*>(address);
            read.size = size;
        }
        pthread_attr_destroy(&attributes);
        return read;
    }();
    return bounds;
}

}  // namespace

StackThread::StackThread(std::size_t stackBytes, std::function<void()> body) {
    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
    }
    rc = pthread_attr_setstacksize(&attributes, stackBytes);
    if (rc != 0) {
        pthread_attr_destroy(&attributes);
        throw std::system_error(rc, std::generic_category(), "pthread_attr_setstacksize");
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    rc = pthread_create(&thread_, &attributes, &runBody, owned.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_create");
    }
    // The thread owns the body now.
    static_cast<void>(owned.release());
    started_ = true;
}

StackThread::~StackThread() {
    if (started_) {
        pthread_join(thread_, nullptr);
    }
}

StackThread::StackThread(StackThread&& other) noexcept
    : thread_(other.thread_), started_(std::exchange(other.started_, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
    if (this != &other) {
        if (started_) {
            pthread_join(thread_, nullptr);
        }
        thread_ = other.thread_;
        started_ = std::exchange(other.started_, false);
    }
    return *this;
}

void StackThread::join() {
    if (!started_) {
        throw std::system_error(EINVAL, std::generic_category(), "StackThread::join");
    }
    const int rc = pthread_join(thread_, nullptr);
    started_ = false;
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "pthread_join");
    }
}

std::size_t StackThread::roomLeft() noexcept {
    const char* low = stackBounds().low;
    const auto* at = static_cast<const char*>(__builtin_frame_address(0));
    if (low == nullptr) {
        return static_cast<std::size_t>(-1);
    }
    return at > low ? static_cast<std::size_t>(at - low) : 0;
}

}  // namespace base

namespace base {

std::size_t StackThread::stackBytes() noexcept {
    return stackBounds().size;
}

}  // namespace base
