/*
 * Exercises COM initialisation, the table of class factories and the BSTR functions. The Com cases
 * run their bodies on fresh threads, because initialisation is counted per thread, while the class
 * table and the injected result belong to the whole process and are put back before a case ends.
 * CountingFactory exposes its reference count, which lets a test follow each reference from the
 * table to the caller and back. The BSTR cases need no initialisation and run directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com.h"
#include "platform/testing.h"

namespace {

// Cases expect this class to be unregistered when they start, so a test that registers it must
// also unregister it.
constexpr CLSID kTestClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// A class factory on the stack that counts its references.
class CountingFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Deletes nothing at 0, since the object lives on the test's stack.
    ULONG Release() override { return --references; }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
        *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    // Starts at 1 for the test itself; a return to 1 shows that the other references were given
    // back.
    std::atomic<ULONG> references{1};
};

// Each case runs on a thread of its own, so that apartment state does not
// leak between tests.
template <typename Body>
void onNewThread(Body body) {
    // Joining at once lets a body capture the test's locals by reference.
    std::thread(body).join();
}

TEST(Com, CoInitializeGivesSOkThenSFalseOnTheSameThread) {
    onNewThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_OK);  // balanced: a fresh start
        CoUninitialize();
        int reserved = 0;
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
    });
    onNewThread([] { EXPECT_EQ(CoInitialize(nullptr), S_OK); });  // per thread
}

TEST(Com, CoInitializeMakesTheThreadsQueue) {
    onNewThread([] {
        // Posting fails while the thread has no queue; the same call succeeds once CoInitialize
        // has made one.
        EXPECT_FALSE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 3, 0));
        MSG message{};
        // GetMessageA returns 0 for WM_QUIT, and the posted 3 arrives in wParam.
        EXPECT_EQ(GetMessageA(&message, nullptr, 0, 0), 0);
        EXPECT_EQ(message.wParam, 3u);
        CoUninitialize();
    });
}

TEST(Com, ClassObjectsComeFromTheRegisteredTable) {
    CountingFactory factory;
    onNewThread([&] {
        // Starts non-null to show that even a failing call clears the output.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(
            CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // 7 is all three contexts (1 + 2 + 4), so the context is accepted and only the missing
        // registration fails.
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IClassFactory, &object),
                  REGDB_E_CLASSNOTREG);

        platform::registerClassFactory(kTestClass, &factory);
        EXPECT_EQ(factory.references, 2u);  // the table's own reference
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IClassFactory, &object), S_OK);
        EXPECT_EQ(object, &factory);
        // One reference each for the test, the table and the caller.
        EXPECT_EQ(factory.references, 3u);
        static_cast<IClassFactory*>(object)->Release();
        // The factory refuses this interface, and the lookup's temporary reference must still be
        // released; the count of 1 after unregistering depends on it.
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IErrorInfo, &object), E_NOINTERFACE);
        EXPECT_EQ(
            CoGetClassObject(kTestClass, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &object),
            REGDB_E_CLASSNOTREG);

        platform::unregisterClassFactory(kTestClass);
        EXPECT_EQ(factory.references, 1u);
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IClassFactory, &object),
                  REGDB_E_CLASSNOTREG);
        CoUninitialize();
    });
}

TEST(Com, InjectedCoInitializeResults) {
    onNewThread([] {
        platform::setCoInitializeResultForTesting([] { return std::optional<HRESULT>(E_FAIL); });
        EXPECT_EQ(CoInitialize(nullptr), E_FAIL);
        void* object = nullptr;
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IClassFactory, &object),
                  CO_E_NOTINITIALIZED);  // a failure initialises nothing
        // S_FALSE is a success code, so the thread is initialised and needs the CoUninitialize
        // below.
        platform::setCoInitializeResultForTesting([] { return std::optional<HRESULT>(S_FALSE); });
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoGetClassObject(kTestClass, 7, nullptr, IID_IClassFactory, &object),
                  REGDB_E_CLASSNOTREG);  // a success does
        // Left in place, the hook would also answer CoInitialize in later tests.
        platform::setCoInitializeResultForTesting(nullptr);
        CoUninitialize();
    });
}

TEST(Bstr, IsLengthCountedAndTerminated) {
    const BSTR text = SysAllocString(u"abc");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);

    // The explicit count carries the text past the embedded 0, where SysAllocString would stop
    // after one unit.
    const BSTR withZero = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(withZero), 3u);
    EXPECT_EQ(withZero[2], u'b');
    SysFreeString(withZero);

    const BSTR blank = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(SysStringLen(blank), 2u);
    EXPECT_EQ(blank[0], 0);
    SysFreeString(blank);

    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

}  // namespace
