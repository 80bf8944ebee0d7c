/*
 * Sends allocations through a replaceable function pointer, with std::malloc used while it is
 * null.
 */
#include "launcher/allocation.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<AllocateFunction> allocateFunction{nullptr};
}  // namespace

void* launcherMalloc(std::size_t bytes) {
    // Loaded once, so the null test and the call see the same function.
    const AllocateFunction allocate = allocateFunction.load();
    return allocate != nullptr ? allocate(bytes) : std::malloc(bytes);
}

void launcherFree(void* block) {
    std::free(block);
}

void setAllocateFunctionForTesting(AllocateFunction allocate) {
    allocateFunction.store(allocate);
}
