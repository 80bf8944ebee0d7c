#pragma once

// Makes the launcher's n-th allocation fail, and records the size of every
// allocation, for as long as an object of this class lives. One at a time per
// process; the allocations may come from any thread.

#include <cstddef>
#include <vector>

namespace launcher::testing {

class AllocationFailure {
public:
    // `failingCall` counts from 1; 0 lets every allocation succeed.
    explicit AllocationFailure(int failingCall);
    ~AllocationFailure();

    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;

    // Sizes asked for so far, the failed call included.
    std::vector<std::size_t> sizes() const;
};

}  // namespace launcher::testing
