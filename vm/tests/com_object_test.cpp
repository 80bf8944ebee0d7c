// The IUnknown that the execution component's objects share: which
// interfaces it answers for, and when a counted object goes.

#include "vm/com_object.h"

#include <gtest/gtest.h>

#include "vm/error_info.h"
#include "vm/execution_class_factory.h"

namespace vm {
namespace {

// A counted object that says when it is deleted.
class Probe final : public ComObject<Probe, IErrorInfo, IID_IErrorInfo> {
public:
    static Probe* create(bool& deleted) { return new Probe(deleted); }

    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }

private:
    friend ComObject;
    explicit Probe(bool& deleted) : deleted_(deleted) {}
    ~Probe() { deleted_ = true; }

    bool& deleted_;
};

TEST(ComObject, ACountedObjectAnswersForItsInterfaceAndGoesWithItsLastReference) {
    bool deleted = false;
    Probe* probe = Probe::create(deleted);
    void* object = nullptr;
    for (const IID& iid : {IID_IUnknown, IID_IErrorInfo}) {
        ASSERT_EQ(probe->QueryInterface(iid, &object), S_OK);
        EXPECT_EQ(object, static_cast<IErrorInfo*>(probe));
    }
    EXPECT_EQ(probe->AddRef(), 4u);  // one from create, two from the queries
    object = probe;
    EXPECT_EQ(probe->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(probe->QueryInterface(IID_IErrorInfo, nullptr), E_POINTER);
    for (ULONG left = 3; left > 0; --left) {
        EXPECT_EQ(probe->Release(), left);
        EXPECT_FALSE(deleted);
    }
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(deleted);
}

TEST(ComObject, TheProcessWideFactoryIsNeverCounted) {
    ExecutionClassFactory& factory = ExecutionClassFactory::instance();
    void* object = nullptr;
    ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, &object), S_OK);
    EXPECT_EQ(object, static_cast<IClassFactory*>(&factory));
    EXPECT_EQ(factory.QueryInterface(IID_IErrorInfo, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory.AddRef(), 2u);
    EXPECT_EQ(factory.Release(), 1u);
    EXPECT_EQ(factory.Release(), 1u);
}

TEST(ComObject, TheErrorObjectAnswersForIErrorInfoOnly) {
    ErrorInfo* error = ErrorInfo::create("x");
    void* object = nullptr;
    EXPECT_EQ(error->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    ASSERT_EQ(error->QueryInterface(IID_IErrorInfo, &object), S_OK);
    EXPECT_EQ(object, static_cast<IErrorInfo*>(error));
    EXPECT_EQ(error->Release(), 1u);
    EXPECT_EQ(error->Release(), 0u);
}

}  // namespace
}  // namespace vm
