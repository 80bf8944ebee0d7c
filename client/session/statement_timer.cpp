/*
 * Writes the milliseconds between a timer's construction and destruction, measured on a steady
 * clock so that system time changes do not distort them.
 */
#include "statement_timer.h"

#include <cstdio>
#include <ostream>

namespace sqlclient {

StatementTimer::~StatementTimer() {
    if (out_ == nullptr) {
        return;
    }
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start_;
    char text[64];
    std::snprintf(text, sizeof text, "時間: %.3f ms", took.count());
    *out_ << text << std::endl;
}

}  // namespace sqlclient
