/*
 * Implements the fake as three COM-style objects: the factory hands out the execution object,
 * which records each call and answers with the results preset in the behaviour, and a run may hand
 * out a new error object. They all raise and lower one atomic counter, which tells a test whether
 * the launcher released what it obtained. The factory and the execution object belong to FakeVm
 * and live as long as it does, whatever the counter says; an error object deletes itself on its
 * last release.
 */
#include "launcher/tests/fake_vm.h"

namespace launcher::testing {

// Every object counts its references in the fake's shared counter; the fake
// itself holds none.
class FakeVm::Error final : public IErrorInfo {
public:
    // Counts the reference that RunApplication's caller receives, matching count_, which starts at
    // 1.
    Error(FakeVm& vm) : vm_(vm) { ++vm_.references_; }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override {
        ++vm_.references_;
        return static_cast<ULONG>(++count_);
    }
    // The remaining count is kept in a local because count_ is gone after the delete.
    ULONG Release() override {
        --vm_.references_;
        const long left = --count_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT GetGUID(GUID* guid) override {
        *guid = GUID{};
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override {
        *source = SysAllocString(u"FakeVm");
        return S_OK;
    }
    // Counted before the preset failure is considered, so failed calls show in the record too. The
    // text is copied by length, since a string_view need not end in a null.
    HRESULT GetDescription(BSTR* description) override {
        ++vm_.record_.descriptionCalls;
        if (vm_.behaviour_.errorObject == ErrorObject::DescriptionFails) {
            *description = nullptr;
            return E_FAIL;
        }
        *description = SysAllocStringLen(vm_.behaviour_.description.data(),
                                         static_cast<UINT>(vm_.behaviour_.description.size()));
        return S_OK;
    }
    HRESULT GetHelpFile(BSTR* helpFile) override {
        *helpFile = nullptr;
        return S_OK;
    }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        *helpContext = 0;
        return S_OK;
    }

private:
    FakeVm& vm_;
    long count_ = 1;
};

class FakeVm::Execution final : public IVmExecution {
public:
    explicit Execution(FakeVm& vm) : vm_(vm) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IVmExecution) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++vm_.references_); }
    // Only counts: FakeVm deletes this object, so reaching zero frees nothing.
    ULONG Release() override { return static_cast<ULONG>(--vm_.references_); }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }

    HRESULT SelectClassSource(DWORD kind, const void* data, DWORD size) override {
        FakeVmRecord& record = vm_.record_;
        ++record.selectCalls;
        record.selectKind = kind;
        record.selectSize = size;
        // The data is read as a ClassSource only when both kind and size match; otherwise
        // record.source keeps its old value, and the recorded kind and size show what came
        // instead.
        if (kind == kClassSourceResource && size == sizeof(ClassSource)) {
            record.source = *static_cast<const ClassSource*>(data);
        }
        return vm_.behaviour_.selectResult;
    }

    // Copies the strings, so the record stays valid after the caller's request is gone. An error
    // object is made whenever the behaviour asks for one, whatever runResult is, and the caller
    // must release it.
    HRESULT RunApplication(const ExecuteRequest* request, IErrorInfo** error) override {
        FakeVmRecord& record = vm_.record_;
        ++record.runCalls;
        record.runThreadId = GetCurrentThreadId();
        record.requestSize = request->size;
        record.reservedWords[0] = request->reserved1;
        record.reservedWords[1] = request->reserved5;
        record.reservedWords[2] = request->reserved6;
        record.classNameNull = request->className == nullptr;
        if (request->className != nullptr) {
            record.className = request->className;
        }
        record.argumentsNull = request->arguments == nullptr;
        record.argumentCount = request->argumentCount;
        // A null array with a count of 2 is recorded as argumentsNull, argumentCount 2 and no
        // arguments, without being read.
        for (DWORD i = 0; request->arguments != nullptr && i < request->argumentCount; ++i) {
            record.arguments.emplace_back(request->arguments[i]);
        }
        *error = vm_.behaviour_.errorObject == ErrorObject::None ? nullptr : new Error(vm_);
        if (vm_.onRun_) {
            vm_.onRun_(record);
        }
        return vm_.behaviour_.runResult;
    }

private:
    FakeVm& vm_;
};

class FakeVm::Factory final : public IClassFactory {
public:
    explicit Factory(FakeVm& vm) : vm_(vm) {}

    // A preset failure comes before the interface check. A preset success other than S_OK, such as
    // S_FALSE, is returned as it is, along with the object.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const HRESULT result = vm_.behaviour_.queryInterfaceResult;
        if (FAILED(result) || !(iid == IID_IUnknown || iid == IID_IClassFactory)) {
            *object = nullptr;
            return FAILED(result) ? result : E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return result;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++vm_.references_); }
    ULONG Release() override { return static_cast<ULONG>(--vm_.references_); }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        const HRESULT result = vm_.behaviour_.createInstanceResult;
        if (FAILED(result)) {
            return result;
        }
        const HRESULT found = vm_.execution_->QueryInterface(iid, object);
        // A failed lookup wins; otherwise the preset success code is returned, so S_FALSE can come
        // with a valid object.
        return FAILED(found) ? found : result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

private:
    FakeVm& vm_;
};

// Neither object counts a reference for being created, so the counter starts at 0.
FakeVm::FakeVm(FakeVmBehaviour behaviour, RunObserver onRun)
    : behaviour_(behaviour),
      onRun_(std::move(onRun)),
      factory_(new Factory(*this)),
      execution_(new Execution(*this)) {}

// Deletes both whatever the counter says, so the factory must be unregistered and all references
// released before this.
FakeVm::~FakeVm() {
    delete factory_;
    delete execution_;
}

IClassFactory* FakeVm::factory() {
    return factory_;
}

// Zero when all is released; a negative value means more releases than references.
long FakeVm::outstandingReferences() const {
    return references_.load();
}

}  // namespace launcher::testing
