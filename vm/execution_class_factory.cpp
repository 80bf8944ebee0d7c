#include "vm/execution_class_factory.h"

#include "vm/execution_object.h"

namespace vm {

HRESULT ExecutionClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    // The new object starts with one reference and QueryInterface adds another on success.
    // Releasing the first leaves the caller as sole owner; if the interface was refused, the same
    // Release deletes the object.
    ExecutionObject* execution = ExecutionObject::create();
    const HRESULT result = execution->QueryInterface(iid, object);
    execution->Release();
    return result;
}

HRESULT ExecutionClassFactory::LockServer(BOOL) {
    return S_OK;
}

ExecutionClassFactory& ExecutionClassFactory::instance() {
    // Never destroyed: the class table may hold it until the process ends.
    static ExecutionClassFactory* const factory = new ExecutionClassFactory;
    return *factory;
}

void registerExecutionComponent() {
    platform::registerClassFactory(CLSID_VmExecution, &ExecutionClassFactory::instance());
}

}  // namespace vm
