#include "vm/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "vm/application.h"

namespace vm {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string describeException(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const ApplicationError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return demangle(typeid(error).name()) + ": " + error.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? demangle(type->name()) : std::string("an unknown exception");
    }
}

}  // namespace vm
