#pragma once

// What the fuzz targets share: a property check that ends the run where it
// fails, so that libFuzzer keeps the input as a crash. Header only, so that a
// fuzzer needs no test library.

#include <cstdlib>

namespace testsupport {

inline void fuzzCheck(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace testsupport
