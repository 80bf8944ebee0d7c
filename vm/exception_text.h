#pragma once

// How a run describes an exception that left the application: the message
// alone for an ApplicationError, "<type>: <message>" for any other
// std::exception, "<type>" for anything else. Part of both the execution
// component and the toolkit module; any thread.

#include <exception>
#include <string>

namespace vm {

std::string describeException(const std::exception_ptr& exception);

}  // namespace vm
