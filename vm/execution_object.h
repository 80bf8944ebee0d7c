#pragma once

// The execution component's IVmExecution: takes the classes from a class
// container resource and runs a main class's module (see module_loader.h for
// the module rule and application.h for the entry point).
//
// Created on the launcher's first thread by the class factory and called from
// the run thread, one call at a time; reference-counted.

#include <optional>
#include <vector>

#include "launcher/vm_execution.h"
#include "vm/class_container.h"
#include "vm/com_object.h"
#include "vm/module_loader.h"

namespace vm {

class ExecutionObject final : public ComObject<ExecutionObject, IVmExecution, IID_IVmExecution> {
public:
    // A new object with one reference.
    static ExecutionObject* create(ModuleSystem& system = ModuleSystem::real());

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }

    // Kind kClassSourceResource: validates the container resource in place,
    // in the process's resource block, which lives as long as the process
    // (S_OK); a missing resource gives HRESULT_FROM_WIN32 of the resource
    // functions' last error, a malformed one E_FAIL. Other kinds: S_FALSE.
    HRESULT SelectClassSource(DWORD kind, const void* data, DWORD size) override;

    // Main class not among the entries, or its module without the entry
    // point: 0x80070002 and no error object. A module that cannot be loaded,
    // an exception that leaves the application or a window without a display:
    // E_FAIL and an error object describing it. No class source selected:
    // E_UNEXPECTED with an error object. Otherwise S_OK.
    HRESULT RunApplication(const ExecuteRequest* request, IErrorInfo** error) override;

    // Why the last SelectClassSource refused its container, for tests.
    const std::string& sourceError() const { return sourceError_; }

private:
    friend ComObject;
    explicit ExecutionObject(ModuleSystem& system);
    ~ExecutionObject() = default;

    HRESULT runSelected(const ExecuteRequest& request, IErrorInfo** error);

    ModuleSystem& system_;
    std::optional<ClassContainer> container_;
    std::string sourceError_;
    std::optional<ModuleLoader> loader_;
};

}  // namespace vm
