#include "vm/execution_object.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "isolated_process.h"
#include "platform/resource_block.h"
#include "platform/utf16.h"
#include "vm/execution_class_factory.h"

namespace vm {
namespace {

using ::testing::HasSubstr;

// The entry name is what a request's class name is matched against. A file that cannot be read
// yields an entry with no bytes instead of an error at this point.
ClassFile moduleFile(const std::string& entry, const char* path) {
    const std::string bytes = test::readFile(path);
    return {entry, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// One container serves every run case. VmTestMain stands before VmTestBase, which it depends on,
// so the order here is not an order in which the modules could be loaded.
std::vector<std::uint8_t> testContainer() {
    return buildClassContainer({moduleFile("VmTestThrower", VM_TEST_MODULE_VmTestThrower),
                                moduleFile("VmTestMain", VM_TEST_MODULE_VmTestMain),
                                moduleFile("VmTestBase", VM_TEST_MODULE_VmTestBase),
                                moduleFile("VmTestNoEntry", VM_TEST_MODULE_VmTestNoEntry),
                                moduleFile("VmTestBroken", VM_TEST_MODULE_VmTestBroken),
                                moduleFile("VmTestWindow", VM_TEST_MODULE_VmTestWindow)});
}

// The id 1000 must match the one in the ClassSource the tests pass. Under another id the selection
// ends as in the MissingResource case, which installs 1001.
void installContainer(std::vector<std::uint8_t> container) {
    platform::setProcessResourceBlockForTesting(platform::buildResourceBlock(
        {{platform::kResourceTypeRcData, 1000, 0, std::move(container)}}));
}

// HRESULT is signed, so it is cast for %X; E_FAIL then reads 0x80004005. The text takes ten
// characters and a terminator, within the 16 of the buffer.
std::string hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

// Runs one request the way the launcher does: through the class factory, the
// class source selected and the application run on a second thread.
std::string runAsLauncher(const std::string& className, const std::vector<std::string>& args) {
    // The class must be registered before CoGetClassObject can find its factory.
    registerExecutionComponent();
    CoInitialize(nullptr);
    IClassFactory* factory = nullptr;
    IVmExecution* execution = nullptr;
    if (CoGetClassObject(CLSID_VmExecution, kVmClassContext, nullptr, IID_IClassFactory,
                         reinterpret_cast<void**>(&factory)) != S_OK ||
        factory->CreateInstance(nullptr, IID_IVmExecution, reinterpret_cast<void**>(&execution)) !=
            S_OK) {
        return "no execution object";
    }
    // Written only by the second thread and read after join(), so it needs no lock.
    std::string report;
    // COM is initialized per thread, hence the second CoInitialize. Capturing by reference works
    // because join() comes before the captured locals go away.
    std::thread run([&] {
        CoInitialize(nullptr);
        // A null module name means the process itself, whose resource block the test has replaced.
        const ClassSource source{GetModuleHandleA(nullptr), 1000};
        const HRESULT selected =
            execution->SelectClassSource(kClassSourceResource, &source, sizeof source);
        if (selected != S_OK) {
            report = "select " + hex(selected);
            return;
        }
        // The request holds bare pointers into `name`, `wide` and `pointers`, so all three must
        // outlive the RunApplication call.
        std::u16string name = platform::utf8ToUtf16(className);
        std::vector<std::u16string> wide;
        for (const std::string& arg : args) {
            wide.push_back(platform::utf8ToUtf16(arg));
        }
        // The pointers are gathered in a second pass, once `wide` has stopped growing. A push_back
        // may move the strings, and a short string keeps its characters inside the object, so a
        // pointer taken earlier could dangle.
        std::vector<LPWSTR> pointers;
        for (std::u16string& w : wide) {
            pointers.push_back(w.data());
        }
        ExecuteRequest request;
        request.size = sizeof request;
        request.className = name.c_str();
        request.arguments = pointers.empty() ? nullptr : pointers.data();
        request.argumentCount = static_cast<DWORD>(pointers.size());
        IErrorInfo* error = nullptr;
        const HRESULT result = execution->RunApplication(&request, &error);
        report = "result " + hex(result);
        // Not every failure brings an error object: for a class that is not found the report ends
        // after the result code.
        if (error != nullptr) {
            BSTR description = nullptr;
            if (error->GetDescription(&description) == S_OK) {
                report += "; error " + platform::utf16ToUtf8(std::u16string_view(
                                           description, SysStringLen(description)));
            }
            // SysFreeString accepts null, so this also holds when GetDescription gave no text.
            SysFreeString(description);
            error->Release();
        }
        using Received = const std::vector<std::string>* (*)();
        // VmTestMain exports this function, so the arguments appear only in runs that loaded that
        // module. With the single argument "console" the report ends in "; args [console] [base
        // greets main]", the last item being added by the module itself.
        if (auto received =
                reinterpret_cast<Received>(::dlsym(RTLD_DEFAULT, "vmTestMainReceived"))) {
            report += "; args";
            for (const std::string& arg : *received()) {
                report += " [" + arg + "]";
            }
        }
        CoUninitialize();
    });
    // The thread uses `execution` without a reference of its own, so it must end before the
    // Release below.
    run.join();
    execution->Release();
    factory->Release();
    CoUninitialize();
    return report;
}

// Offscreen changes nothing, so those cases rely on the environment the tests were started with.
// None removes the variables that could lead the toolkit to a display.
enum class Display { Offscreen, None };

// `exitStatus` is the child's and `expected` is its whole report, compared exactly. A case whose
// application ends the process expects an empty report, since the child is gone before it can send
// one.
struct RunCase {
    const char* label;
    const char* className;
    std::vector<std::string> args;
    Display display;
    int exitStatus;
    std::string expected;
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.label;
}

class RunApplicationTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunApplicationTest, Answers) {
    const RunCase& c = GetParam();
    // The changed environment, the resource block and the loaded modules all vanish with the
    // child, so the cases cannot affect one another. The variables are removed first, before the
    // application can start the toolkit.
    const test::IsolatedResult result = test::runIsolated([&c] {
        if (c.display == Display::None) {
            ::unsetenv("QT_QPA_PLATFORM");
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        installContainer(testContainer());
        return runAsLauncher(c.className, c.args);
    });
    EXPECT_EQ(result.status, c.exitStatus) << result.errors;
    EXPECT_EQ(result.report, c.expected) << result.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RunApplicationTest,
    ::testing::Values(
        RunCase{"MissingClass", "Absent", {}, Display::Offscreen, 0, "result 0x80070002"},
        RunCase{"ClassNamesAreCaseSensitive",
                "vmtestmain",
                {},
                Display::Offscreen,
                0,
                "result 0x80070002"},
        RunCase{"ModuleWithoutEntryPoint",
                "VmTestNoEntry",
                {},
                Display::Offscreen,
                0,
                "result 0x80070002"},
        RunCase{
            "StandardException",
            "VmTestThrower",
            {},
            Display::Offscreen,
            0,
            "result 0x80004005; error std::out_of_range: index 7 is past the end (\u00e9t\u00e9)"},
        RunCase{"OtherException",
                "VmTestThrower",
                {"custom"},
                Display::Offscreen,
                0,
                "result 0x80004005; error vmtest::CustomFailure"},
        // The application loads another class of its container while it runs.
        RunCase{"LoadClassWhileRunning",
                "VmTestThrower",
                {"load"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: loaded"},
        // Its threads may load classes too, several at once.
        RunCase{"LoadClassFromSeveralThreads",
                "VmTestThrower",
                {"load-from-threads"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: one handle"},
        RunCase{"PreloadedClassRunsItsWorkBeforeItIsHandedOut",
                "VmTestThrower",
                {"preload"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: preloaded"},
        RunCase{"LoadClassThatIsNotThere",
                "VmTestThrower",
                {"load-missing"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: cannot load the class "
                "VmTestNoSuchClass: the class container has no entry of that name"},
        // A failure worded for the user reaches the error box as it was worded.
        RunCase{"ApplicationErrorIsItsMessageAlone",
                "VmTestThrower",
                {"application"},
                Display::Offscreen,
                0,
                "result 0x80004005; error \u5f15\u6570 1 \u304c\u9055\u3044\u307e\u3059"},
        RunCase{"ArgumentsInOrder",
                "VmTestMain",
                {"un", "\u00e9t\u00e9", "", "\u65e5\u672c \U0001F600"},
                Display::Offscreen,
                0,
                "result 0x00000000; args [un] [\u00e9t\u00e9] [] [\u65e5\u672c \U0001F600] [base "
                "greets main]"},
        RunCase{"NoArguments",
                "VmTestMain",
                {},
                Display::Offscreen,
                0,
                "result 0x00000000; args [base greets main]"},
        RunCase{"NoWindowReturnsAtOnce",
                "VmTestWindow",
                {"none"},
                Display::Offscreen,
                0,
                "result 0x00000000"},
        RunCase{"LoopLastsWhileAWindowIsOpen",
                "VmTestWindow",
                {"close"},
                Display::Offscreen,
                0,
                "result 0x00000000"},
        RunCase{"ExceptionFromAnEventHandler",
                "VmTestWindow",
                {"throw"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: thrown from a handler"},
        // A run that says it needs no toolkit gets no application object.
        RunCase{"RunWithoutToolkit",
                "VmTestWindow",
                {"stream"},
                Display::Offscreen,
                0,
                "result 0x80004005; error std::runtime_error: no application object"},
        RunCase{"ApplicationEndsTheProcess", "VmTestWindow", {"exit"}, Display::Offscreen, 7, ""},
        RunCase{"WindowWithoutDisplay",
                "VmTestWindow",
                {"close"},
                Display::None,
                0,
                "result 0x80004005; error The application VmTestWindow opened a window, but no "
                "display is available: set DISPLAY to a running X server (or QT_QPA_PLATFORM to "
                "a platform that needs none)."},
        RunCase{"ModalDialogWithoutDisplay",
                "VmTestWindow",
                {"dialog"},
                Display::None,
                0,
                "result 0x80004005; error The application VmTestWindow opened a window, but no "
                "display is available: set DISPLAY to a running X server (or QT_QPA_PLATFORM to "
                "a platform that needs none)."},
        RunCase{"NoWindowNeedsNoDisplay",
                "VmTestMain",
                {"console"},
                Display::None,
                0,
                "result 0x00000000; args [console] [base greets main]"}),
    [](const auto& info) { return std::string(info.param.label); });

// A class that asks for its fonts at start has fontconfig's configuration and fonts loaded
// while the toolkit starts, before its entry point, unless the toolkit has a startup
// notification to take out of the environment (which the loading thread reads); one that does
// not ask (VmTestMain) leaves them to the toolkit, which has not needed them yet.
TEST(RunApplication, FontsAreLoadedBeforeTheEntryPointOfAClassThatAsks) {
    struct Case {
        const char* className;
        bool notification;
        const char* expected;
    };
    for (const Case& c : {Case{"VmTestWindow", false, "fonts loaded"},
                          Case{"VmTestWindow", true, "fonts not loaded"},
                          // The report of VmTestMain ends with the arguments it kept: none.
                          Case{"VmTestMain", false, "fonts not loaded; args"}}) {
        const test::IsolatedResult result = test::runIsolated([&c] {
            if (c.notification) {
                ::setenv("DESKTOP_STARTUP_ID", "test-startup", 1);
            }
            installContainer(testContainer());
            return runAsLauncher(c.className, {"fonts"});
        });
        EXPECT_EQ(result.report,
                  std::string("result 0x80004005; error std::runtime_error: ") + c.expected)
            << c.className << (c.notification ? " with a startup notification" : "") << "\n"
            << result.errors;
    }
}

// The loader's reason follows the module's name in the description.
TEST(RunApplication, LoadFailureNamesTheModuleAndTheLoadersReason) {
    const test::IsolatedResult result = test::runIsolated([] {
        installContainer(testContainer());
        return runAsLauncher("VmTestBroken", {});
    });
    // What follows this prefix is the dynamic loader's own wording, so only the fixed start and
    // the name of the symbol are matched.
    EXPECT_THAT(result.report,
                ::testing::StartsWith("result 0x80004005; error cannot load the module of class "
                                      "VmTestBroken (libVmTestBroken.so): "));
    EXPECT_THAT(result.report, HasSubstr("undefined symbol: vmTestSymbolThatNobodyDefines"));
}

// `size` is passed on as the claimed size of the ClassSource, whatever its real size, so that a
// mismatch can be tested.
struct SourceCase {
    const char* label;
    DWORD kind;
    std::optional<std::vector<std::uint8_t>> container;  // nothing: no resource 1000
    DWORD size;
    HRESULT expected;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.label;
}

class SelectClassSourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SelectClassSourceTest, Answers) {
    const SourceCase& c = GetParam();
    if (c.container) {
        installContainer(*c.container);
    } else {
        // The block is not empty but holds another id, so it is the lookup of 1000 that fails and
        // not the absence of resources.
        platform::setProcessResourceBlockForTesting(
            platform::buildResourceBlock({{platform::kResourceTypeRcData, 1001, 0, {'X', 0}}}));
    }
    ExecutionObject* execution = ExecutionObject::create();
    const ClassSource source{GetModuleHandleA(nullptr), 1000};
    EXPECT_EQ(hex(execution->SelectClassSource(c.kind, &source, c.size)), hex(c.expected))
        << execution->sourceError();
    if (c.expected == S_OK) {
        // A selected source is what RunApplication reads: a missing class now
        // answers "not found" instead of "no source".
        std::u16string name = u"Absent";
        ExecuteRequest request;
        request.size = sizeof request;
        request.className = name.c_str();
        // Starts as a non-null marker that is never dereferenced: the null check below then proves
        // that RunApplication cleared it.
        IErrorInfo* error = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(execution->RunApplication(&request, &error), kVmMainClassNotFound);
        EXPECT_EQ(error, nullptr);
    }
    execution->Release();
    // The resource block belongs to the whole process, so it is taken away again before the next
    // test.
    platform::setProcessResourceBlockForTesting(std::nullopt);
}

// A well-formed container short of its last byte, unlike NotAContainer, whose four bytes never
// were one.
std::vector<std::uint8_t> truncatedContainer() {
    std::vector<std::uint8_t> block = buildClassContainer({{"A", {1, 2, 3}}});
    block.pop_back();
    return block;
}

// Only kind 1 is accepted. Other kinds answer S_FALSE, which SUCCEEDED() counts as success, so a
// caller has to compare with S_OK, as runAsLauncher does.
INSTANTIATE_TEST_SUITE_P(
    Sources, SelectClassSourceTest,
    ::testing::Values(
        SourceCase{"ContainerResource", 1, buildClassContainer({{"A", {1}}}), sizeof(ClassSource),
                   S_OK},
        SourceCase{"OtherKind", 2, buildClassContainer({{"A", {1}}}), sizeof(ClassSource), S_FALSE},
        SourceCase{"KindZero", 0, buildClassContainer({{"A", {1}}}), sizeof(ClassSource), S_FALSE},
        SourceCase{"WrongSize", 1, buildClassContainer({{"A", {1}}}), 4, E_INVALIDARG},
        SourceCase{"MissingResource", 1, std::nullopt, sizeof(ClassSource),
                   HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        SourceCase{"MalformedContainer", 1, truncatedContainer(), sizeof(ClassSource), E_FAIL},
        SourceCase{"NotAContainer", 1, std::vector<std::uint8_t>{'M', 'Z', 0, 0},
                   sizeof(ClassSource), E_FAIL}),
    [](const auto& info) { return std::string(info.param.label); });

// Without a source the call fails with E_UNEXPECTED and a described error, whereas a missing class
// in a selected source leaves the error null.
TEST(RunApplication, WithoutSourceFailsWithAnErrorObject) {
    ExecutionObject* execution = ExecutionObject::create();
    std::u16string name = u"VmTestMain";
    ExecuteRequest request;
    request.size = sizeof request;
    request.className = name.c_str();
    IErrorInfo* error = nullptr;
    EXPECT_EQ(execution->RunApplication(&request, &error), E_UNEXPECTED);
    ASSERT_NE(error, nullptr);
    BSTR description = nullptr;
    ASSERT_EQ(error->GetDescription(&description), S_OK);
    EXPECT_THAT(platform::utf16ToUtf8(std::u16string_view(description, SysStringLen(description))),
                HasSubstr("No class source"));
    SysFreeString(description);
    error->Release();
    execution->Release();
}

// No source is selected here either, yet the answers are E_INVALIDARG and E_POINTER instead of
// E_UNEXPECTED: the request is checked before the source is.
TEST(RunApplication, RefusesMalformedRequests) {
    ExecutionObject* execution = ExecutionObject::create();
    std::u16string name = u"VmTestMain";
    ExecuteRequest request;
    request.size = sizeof request;
    request.className = name.c_str();
    request.argumentCount = 2;  // with no array
    IErrorInfo* error = nullptr;
    EXPECT_EQ(execution->RunApplication(&request, &error), E_INVALIDARG);
    EXPECT_EQ(error, nullptr);
    request.argumentCount = 0;
    // The count is back at 0, so the size of 27 is the only thing left to refuse.
    request.size = 28 - 1;
    EXPECT_EQ(execution->RunApplication(&request, &error), E_INVALIDARG);
    // Both pointers are required. In the second call the size is still wrong, so E_POINTER also
    // shows that a null error pointer is noticed before the size.
    EXPECT_EQ(execution->RunApplication(nullptr, &error), E_POINTER);
    EXPECT_EQ(execution->RunApplication(&request, nullptr), E_POINTER);
    execution->Release();
}

}  // namespace
}  // namespace vm
