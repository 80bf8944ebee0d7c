/*
 * Hands out new execution objects through COM's class factory interface. Registration puts the
 * single process-wide factory into the platform's class table, and CreateInstance then builds a
 * separate object for each call.
 */
#include "vm/execution_class_factory.h"

#include "vm/execution_object.h"

namespace vm {

HRESULT ExecutionClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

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
