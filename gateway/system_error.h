#pragma once

#include <string>

namespace gateway {

// The system's text for an errno value. Thread-safe (strerror is not): session threads
// report socket failures at the same time.
std::string systemReason(int error);

}  // namespace gateway
