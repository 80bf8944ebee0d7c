// A main class whose entry point throws what its first argument asks for.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vm/application.h"
#include "vm/runtime.h"

namespace vmtest {
struct CustomFailure {
    int code;
};
}  // namespace vmtest

VM_MAIN_CLASS(VmTestThrower) {
    const std::string kind = args.empty() ? "" : args[0];
    if (kind == "custom") {
        throw vmtest::CustomFailure{3};
    }
    if (kind == "load") {
        // Another class of the container, loaded while the application runs.
        throw std::runtime_error(vm::runtime::loadClass("VmTestBase") != nullptr ? "loaded"
                                                                                 : "no handle");
    }
    if (kind == "load-from-threads") {
        // The same class asked for by several threads of the application at once: each gets
        // the one handle.
        std::vector<void*> handles(4, nullptr);
        std::vector<std::thread> threads;
        for (void*& handle : handles) {
            threads.emplace_back([&handle] { handle = vm::runtime::loadClass("VmTestBase"); });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const bool same = std::all_of(handles.begin(), handles.end(), [&](void* handle) {
            return handle != nullptr && handle == handles.front();
        });
        throw std::runtime_error(same ? "one handle" : "different handles");
    }
    if (kind == "preload") {
        // Work of the preloaded module's, done on the loading thread before the handle is
        // handed out.
        void* seen = nullptr;
        vm::runtime::preloadClass("VmTestBase", [&seen](void* handle) { seen = handle; });
        void* const handle = vm::runtime::loadClass("VmTestBase");
        throw std::runtime_error(handle != nullptr && seen == handle ? "preloaded"
                                                                     : "not preloaded");
    }
    if (kind == "load-missing") {
        vm::runtime::loadClass("VmTestNoSuchClass");
    }
    if (kind == "application") {
        throw vm::ApplicationError("\u5f15\u6570 1 \u304c\u9055\u3044\u307e\u3059");
    }
    throw std::out_of_range("index 7 is past the end (\u00e9t\u00e9)");
}
