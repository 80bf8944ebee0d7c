#pragma once

// A stand-in for the execution component: a class factory and an execution
// object whose every call can be made to fail in each way, and which records
// what the launcher handed it. Created and inspected by the test's thread; its
// execution object is called on the launcher's run thread, and the record is
// read only after the launcher has returned.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/vm_execution.h"

namespace launcher::testing {

enum class ErrorObject { None, WithDescription, DescriptionFails };

struct FakeVmBehaviour {
    HRESULT queryInterfaceResult = S_OK;  // the factory's answer to CoGetClassObject
    HRESULT createInstanceResult = S_OK;
    HRESULT selectResult = S_OK;
    HRESULT runResult = S_OK;
    ErrorObject errorObject = ErrorObject::None;
    // The error object's text; whoever sets it keeps the text alive for as
    // long as the fake lives (string literals in the tests).
    std::u16string_view description = {};
};

struct FakeVmRecord {
    int selectCalls = 0;
    int runCalls = 0;
    int descriptionCalls = 0;
    DWORD selectKind = 0;
    DWORD selectSize = 0;
    ClassSource source;
    DWORD requestSize = 0;
    DWORD reservedWords[3] = {1, 1, 1};
    bool classNameNull = true;
    std::u16string className;
    bool argumentsNull = true;
    DWORD argumentCount = 0;
    std::vector<std::u16string> arguments;
    DWORD runThreadId = 0;
};

class FakeVm {
public:
    using RunObserver = std::function<void(const FakeVmRecord&)>;

    // `onRun`, when given, sees the record at the end of each RunApplication,
    // on the run thread.
    explicit FakeVm(FakeVmBehaviour behaviour = {}, RunObserver onRun = nullptr);
    ~FakeVm();

    FakeVm(const FakeVm&) = delete;
    FakeVm& operator=(const FakeVm&) = delete;

    IClassFactory* factory();
    const FakeVmRecord& record() const { return record_; }
    // References to the factory, the execution object and error objects that
    // someone other than this fake still holds.
    long outstandingReferences() const;

private:
    class Factory;
    class Execution;
    class Error;

    FakeVmBehaviour behaviour_;
    RunObserver onRun_;
    FakeVmRecord record_;
    std::atomic<long> references_{0};
    Factory* factory_;
    Execution* execution_;
};

}  // namespace launcher::testing
