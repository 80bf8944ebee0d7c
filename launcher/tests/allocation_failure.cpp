/*
 * Hooks the launcher's allocation function to record each size and return null from one chosen
 * call. The constructor resets the mutex-guarded state before installing the hook, and the
 * destructor removes it.
 */
#include "launcher/tests/allocation_failure.h"

#include <cstdlib>
#include <mutex>

#include "launcher/allocation.h"

namespace launcher::testing {
namespace {

std::mutex mutex;
int failAt = 0;
int calls = 0;
std::vector<std::size_t> requested;

void* failingMalloc(std::size_t bytes) {
    {
        std::lock_guard lock(mutex);
        requested.push_back(bytes);
        // Incremented before comparing: 1 fails the first call, and 0 never matches.
        if (++calls == failAt) {
            return nullptr;
        }
    }
    return std::malloc(bytes);
}

}  // namespace

AllocationFailure::AllocationFailure(int failingCall) {
    {
        std::lock_guard lock(mutex);
        failAt = failingCall;
        calls = 0;
        requested.clear();
    }
    setAllocateFunctionForTesting(failingMalloc);
}

AllocationFailure::~AllocationFailure() {
    setAllocateFunctionForTesting(nullptr);
}

std::vector<std::size_t> AllocationFailure::sizes() const {
    std::lock_guard lock(mutex);
    return requested;
}

}  // namespace launcher::testing
