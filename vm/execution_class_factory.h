#pragma once

// The class factory of the execution component, and its registration in the
// platform's class table under CLSID_VmExecution. One factory for the process,
// never destroyed; any thread.

#include "launcher/vm_execution.h"
#include "vm/com_object.h"

namespace vm {

class ExecutionClassFactory final : public ComObject<ExecutionClassFactory, IClassFactory,
                                                     IID_IClassFactory, ComLifetime::Process> {
public:
    // Makes a new ExecutionObject; no aggregation.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

    static ExecutionClassFactory& instance();
};

// Registers the execution component's factory for CLSID_VmExecution. Call on
// the first thread before the launcher starts.
void registerExecutionComponent();

}  // namespace vm
