/*
 * Loads built modules from class containers and checks the order they load in, where their files
 * lie and what a failure says. Each scenario runs in a child process, where describeLoad turns a
 * load or a ModuleLoadError into one line of text that the parent matches. FailingSystem stands
 * between the loader and the system calls, so that memory files or dlopen can be made to fail on
 * demand.
 */
#include "vm/module_loader.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "isolated_process.h"

namespace vm {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The entry name need not agree with the file: the WrongSoname and NameThatCannotNameAFile cases
// store VmTestBase under other names on purpose.
ClassFile moduleFile(const std::string& entry, const char* path) {
    const std::string bytes = test::readFile(path);
    return {entry, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// The main module comes first in the container, so that loading in container
// order would fail: only dependency order finds VmTestBase.
std::vector<std::uint8_t> mainAndBase() {
    return buildClassContainer({moduleFile("VmTestMain", VM_TEST_MODULE_VmTestMain),
                                moduleFile("VmTestBase", VM_TEST_MODULE_VmTestBase)});
}

// A success reads "loaded VmTestBase@path VmTestMain@path", in the order of loading. A failure
// reads "error in VmTestMain: reason [loaded: ...]", so it also tells which modules were in place
// before it, and "[loaded:]" means none were.
std::string describeLoad(ModuleLoader& loader, const ClassContainer& container,
                         const std::string& name) {
    // Only ModuleLoadError is turned into text here. Another standard exception goes on to
    // runIsolated, whose report then starts with "exception: " and fails the match.
    try {
        void* handle = loader.load(container, name);
        std::string report = "loaded";
        for (const std::string& module : loader.loadOrder()) {
            report += " " + module + "@" + loader.pathOf(module);
        }
        // The symbol's name is fixed, so this suffix says something only when VmTestMain was the
        // module asked for. It proves that the returned handle is usable for finding the entry
        // point.
        if (::dlsym(handle, "vmMain_VmTestMain") == nullptr) {
            report += " (no entry point)";
        }
        return report;
    } catch (const ModuleLoadError& error) {
        std::string report = std::string("error in ") + error.module() + ": " + error.what();
        report += " [loaded:";
        for (const std::string& module : loader.loadOrder()) {
            report += " " + module;
        }
        return report + "]";
    }
}

// With both flags off, calls pass through to the real system. The loader works through the
// caller's object, which is how a test can read the count afterwards, so the object is declared
// before the loader and outlives it.
class FailingSystem : public ModuleSystem {
public:
    bool failMemfd = false;
    bool failDlopen = false;
    int memfdCalls = 0;

    int memfdCreate(const char* name, unsigned int flags) override {
        // Counted before the failure check, so that refused attempts show up as well.
        ++memfdCalls;
        if (failMemfd) {
            errno = ENOSYS;
            return -1;
        }
        return ModuleSystem::memfdCreate(name, flags);
    }
    void* dlopen(const char* path, int flags) override {
        return failDlopen ? nullptr : ModuleSystem::dlopen(path, flags);
    }
    // An injected failure never reaches the real dlopen, so the system has no message for it and
    // this text takes its place.
    std::string lastLoadError() override {
        return failDlopen ? "injected refusal" : ModuleSystem::lastLoadError();
    }
};

TEST(ModuleLoader, LoadsDependenciesFirstFromMemory) {
    const test::IsolatedResult result = test::runIsolated([] {
        const std::vector<std::uint8_t> block = mainAndBase();
        ModuleLoader loader(ModuleLoader::Storage::Memory);
        // The parsed container is a temporary that lasts until the end of this statement. That is
        // enough, because describeLoad finishes the load and builds its text before then.
        std::string report = describeLoad(loader, *ClassContainer::parse(block), "VmTestMain");
        return report + (loader.storage() == ModuleLoader::Storage::Memory ? " memory" : " disk");
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    // A memory file has no name in a directory, so the loader opens it through its descriptor's
    // entry under /proc.
    EXPECT_THAT(result.report, StartsWith("loaded VmTestBase@/proc/"));
    EXPECT_THAT(result.report, HasSubstr(" VmTestMain@/proc/"));
    EXPECT_THAT(result.report, HasSubstr("/fd/"));
    EXPECT_THAT(result.report, ::testing::Not(HasSubstr("no entry point")));
    EXPECT_THAT(result.report, ::testing::EndsWith(" memory"));
}

TEST(ModuleLoader, WritesModulesToAPrivateFolderOnRequestAndRemovesIt) {
    const test::IsolatedResult result = test::runIsolated([] {
        const std::vector<std::uint8_t> block = mainAndBase();
        std::string report;
        std::string folder;
        {
            // The inner block ends the loader's life, so that the check after it sees what its
            // destructor left behind. The folder's path is taken while the loader can still be
            // asked.
            ModuleLoader loader(ModuleLoader::Storage::Disk);
            report = describeLoad(loader, *ClassContainer::parse(block), "VmTestMain");
            folder = std::filesystem::path(loader.pathOf("VmTestBase")).parent_path();
            struct stat info {};
            ::stat(folder.c_str(), &info);
            // The mask keeps the permission bits, and to_string prints them in decimal: 0700 is 7
            // * 64 = 448, access for the owner alone.
            report += " mode=" + std::to_string(info.st_mode & 0777);
            // Asked for, the files stay for debuggers while the loader lives.
            for (const std::string& module : loader.loadOrder()) {
                report += std::filesystem::exists(loader.pathOf(module)) ? " file" : " no file";
            }
        }
        report += std::filesystem::exists(folder) ? " kept" : " removed";
        return report;
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_THAT(result.report, StartsWith("loaded VmTestBase@"));
    EXPECT_THAT(result.report, HasSubstr("/libVmTestBase.so VmTestMain@"));
    EXPECT_THAT(result.report, HasSubstr("/libVmTestMain.so"));
    EXPECT_THAT(result.report, HasSubstr(" mode=448 file file"));  // 0700
    EXPECT_THAT(result.report, ::testing::EndsWith(" removed"));
}

TEST(ModuleLoader, FallsBackToTheDiskWhenMemoryFilesFail) {
    const test::IsolatedResult result = test::runIsolated([] {
        const std::vector<std::uint8_t> block = mainAndBase();
        FailingSystem system;
        system.failMemfd = true;
        ModuleLoader loader(ModuleLoader::Storage::Memory, system);
        std::string report = describeLoad(loader, *ClassContainer::parse(block), "VmTestMain");
        // storage() tells where the modules really went, so it no longer answers Memory, the value
        // given to the constructor.
        report += loader.storage() == ModuleLoader::Storage::Disk ? " disk" : " memory";
        // Loaded, the modules need their files no more: a process killed now
        // must leave neither the files nor their folders behind.
        for (const std::string& module : loader.loadOrder()) {
            const std::filesystem::path path = loader.pathOf(module);
            report += std::filesystem::exists(path) || std::filesystem::exists(path.parent_path())
                          ? " kept"
                          : " gone";
        }
        // Two modules but one memfd call: after the first failure the loader stays with the disk
        // and does not try memory again for VmTestMain.
        return report + " memfd calls " + std::to_string(system.memfdCalls);
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_THAT(result.report,
                AllOf(StartsWith("loaded VmTestBase@"), HasSubstr("/libVmTestBase.so"),
                      HasSubstr("/libVmTestMain.so"), ::testing::Not(HasSubstr("no entry point")),
                      ::testing::EndsWith(" disk gone gone memfd calls 1")));
}

// `files` is a function and not a list, so the modules are read in the child when the case runs,
// not while the tests are being registered. Each text in `expected` must occur in the report, in
// whatever order.
struct LoadFailure {
    const char* label;
    std::vector<ClassFile> (*files)();
    const char* loadName;
    bool injectDlopenFailure;
    std::vector<const char*> expected;
};

void PrintTo(const LoadFailure& failure, std::ostream* os) {
    *os << failure.label;
}

class ModuleLoadFailureTest : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(ModuleLoadFailureTest, NamesTheModuleAndTheReason) {
    const LoadFailure& failure = GetParam();
    const test::IsolatedResult result = test::runIsolated([&failure] {
        const std::vector<std::uint8_t> block = buildClassContainer(failure.files());
        FailingSystem system;
        // Set before the load starts; it makes the first dlopen fail, so the module blamed is the
        // one the loader tried first.
        system.failDlopen = failure.injectDlopenFailure;
        ModuleLoader loader(ModuleLoader::Storage::Memory, system);
        return describeLoad(loader, *ClassContainer::parse(block), failure.loadName);
    });
    EXPECT_EQ(result.status, 0) << result.errors;
    for (const char* word : failure.expected) {
        EXPECT_THAT(result.report, HasSubstr(word));
    }
}

// The cases cover refusals by the dynamic loader and by the checks ahead of it. A module stored as
// class Other must have the SONAME libOther.so, and a class name has to be fit for a file name,
// which "../up" is not, even though these loaders are asked for memory storage.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ModuleLoadFailureTest,
    ::testing::Values(
        LoadFailure{
            "UndefinedSymbol",
            [] { return std::vector{moduleFile("VmTestBroken", VM_TEST_MODULE_VmTestBroken)}; },
            "VmTestBroken",
            false,
            {"error in VmTestBroken: cannot load the module of class VmTestBroken "
             "(libVmTestBroken.so)",
             "vmTestSymbolThatNobodyDefines"}},
        LoadFailure{"DependencyMissingFromContainer",
                    [] { return std::vector{moduleFile("VmTestMain", VM_TEST_MODULE_VmTestMain)}; },
                    "VmTestMain",
                    false,
                    {"error in VmTestMain:", "libVmTestBase.so"}},
        LoadFailure{"LoaderRefuses",
                    [] { return std::vector{moduleFile("VmTestBase", VM_TEST_MODULE_VmTestBase)}; },
                    "VmTestBase",
                    true,
                    {"error in VmTestBase:", "injected refusal"}},
        LoadFailure{"DependencyFailsFirst",
                    [] {
                        // VmTestMain is requested and stands first, yet the error names
                        // VmTestBase: the dependency is tried first, and its failure ends the
                        // load.
                        return std::vector{moduleFile("VmTestMain", VM_TEST_MODULE_VmTestMain),
                                           moduleFile("VmTestBase", VM_TEST_MODULE_VmTestBase)};
                    },
                    "VmTestMain",
                    true,
                    {"error in VmTestBase:"}},
        LoadFailure{"DependencyCycle",
                    [] {
                        // Starting at VmTestCycleA, the loader goes to VmTestCycleB and from there
                        // back to A. The message spells out that path with the repeated name at
                        // its end, and "[loaded:]" shows that neither module was loaded before the
                        // cycle was noticed.
                        return std::vector{moduleFile("VmTestCycleA", VM_TEST_MODULE_VmTestCycleA),
                                           moduleFile("VmTestCycleB", VM_TEST_MODULE_VmTestCycleB)};
                    },
                    "VmTestCycleA",
                    false,
                    {"error in VmTestCycleA:",
                     "its container dependencies form a cycle (VmTestCycleA -> VmTestCycleB -> "
                     "VmTestCycleA) [loaded:]"}},
        LoadFailure{"WrongSoname",
                    [] { return std::vector{moduleFile("Other", VM_TEST_MODULE_VmTestBase)}; },
                    "Other",
                    false,
                    {"error in Other:", "SONAME is 'libVmTestBase.so', not 'libOther.so'"}},
        LoadFailure{
            "NotAModule",
            [] {
                // The first byte is 0xCA where an ELF object has 0x7F, so the content is refused
                // for what it is and not for being short.
                return std::vector{ClassFile{"Junk", {0xCA, 0xFE, 0xBA, 0xBE, 0, 3, 0, 45}}};
            },
            "Junk",
            false,
            {"error in Junk:", "not an ELF object"}},
        LoadFailure{"NameThatCannotNameAFile",
                    [] { return std::vector{moduleFile("../up", VM_TEST_MODULE_VmTestBase)}; },
                    "../up",
                    false,
                    {"error in ../up:", "only letters, digits"}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vm
