// The Windows launcher's resources, compiled by windres into a PE resource
// section, hold the same bytes that the Linux assembly writes into a
// deliverable's resource block.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "payload/deliverable_resources.h"
#include "platform/resource_block.h"
#include "vm/class_container.h"
#include "windows/tests/pe_resources.h"

namespace {

using windows::PeResource;
using windows::readPeResources;
using windows::readWholeFile;

const std::filesystem::path kCross = WINDOWS_CROSS_DIR;

// The Linux assembly's resources for the container the Windows script
// carries (one class file of eight bytes), read back from its block.
std::vector<PeResource> linuxResources(const std::string& mainClass) {
    const std::vector<std::uint8_t> container =
        vm::buildClassContainer({{"Morvadine", {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x03, 0x00, 0x2D}}});
    const std::vector<std::uint8_t> block =
        platform::buildResourceBlock(payload::deliverableResources(mainClass, container));
    const std::optional<std::vector<platform::ResourceView>> views =
        platform::parseResourceBlock(block);
    std::vector<PeResource> resources;
    if (!views) {
        ADD_FAILURE() << "the Linux block does not parse";
        return resources;
    }
    for (const platform::ResourceView& view : *views) {
        resources.push_back({view.type, view.name, view.language,
                             std::vector<std::uint8_t>(view.data.begin(), view.data.end())});
    }
    // The order of a PE directory: by type, name, language.
    std::sort(resources.begin(), resources.end(), [](const PeResource& a, const PeResource& b) {
        return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
    });
    return resources;
}

std::vector<PeResource> windowsResources(const std::string& program) {
    std::string error;
    const auto resources = readPeResources(readWholeFile(kCross / program), &error);
    EXPECT_TRUE(resources) << program << ": " << error;
    return resources.value_or(std::vector<PeResource>{});
}

TEST(WindowsResources, TheLauncherCarriesWhatTheLinuxAssemblyWrites) {
    const std::vector<PeResource> windows = windowsResources("launcher.exe");
    const std::vector<PeResource> linux = linuxResources("Morvadine");
    ASSERT_EQ(windows.size(), 3u);
    ASSERT_EQ(windows.size(), linux.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE("resource " + std::to_string(windows[i].type) + "/" +
                     std::to_string(windows[i].name));
        EXPECT_EQ(windows[i].type, linux[i].type);
        EXPECT_EQ(windows[i].name, linux[i].name);
        EXPECT_EQ(windows[i].language, linux[i].language);
        EXPECT_EQ(windows[i].data, linux[i].data);
    }
}

TEST(WindowsResources, MainClassResourcesOfTheTestVariants) {
    struct Variant {
        const char* program;
        std::size_t mainClassSize;  // 0: no main-class resource
    };
    for (const Variant& variant :
         {Variant{"launcher_no_main_class.exe", 0}, Variant{"launcher_main_class_1024.exe", 1024},
          Variant{"launcher_main_class_1025.exe", 1025}}) {
        SCOPED_TRACE(variant.program);
        const std::vector<PeResource> resources = windowsResources(variant.program);
        const auto mainClass =
            std::find_if(resources.begin(), resources.end(), [](const PeResource& r) {
                return r.type == platform::kResourceTypeRcData && r.name == 1001;
            });
        if (variant.mainClassSize == 0) {
            EXPECT_EQ(mainClass, resources.end());
            EXPECT_EQ(resources.size(), 2u);
            continue;
        }
        ASSERT_NE(mainClass, resources.end());
        // The name and its one NUL, as the assembly would write it.
        const std::string name(variant.mainClassSize - 1, 'M');
        std::vector<std::uint8_t> expected(name.begin(), name.end());
        expected.push_back(0);
        EXPECT_EQ(mainClass->data, expected);
        EXPECT_EQ(mainClass->language, 0);
    }
}

// The executables are 32-bit windowed programs whose threads get 256 KiB of
// stack reserved and 4 KiB committed.
TEST(WindowsResources, TheLaunchersAre32BitWindowedProgramsWithTheirStack) {
    for (const char* program : {"launcher.exe", "launcher_no_main_class.exe",
                                "launcher_main_class_1024.exe", "launcher_main_class_1025.exe"}) {
        SCOPED_TRACE(program);
        const auto facts = windows::readPeImageFacts(readWholeFile(kCross / program));
        ASSERT_TRUE(facts);
        EXPECT_EQ(facts->machine, 0x14C);
        EXPECT_EQ(facts->subsystem, 2);
        EXPECT_EQ(facts->stackReserve, 256u * 1024u);
        EXPECT_EQ(facts->stackCommit, 4096u);
    }
}

TEST(WindowsResources, AMalformedImageIsRefusedWithinItsBounds) {
    const std::vector<std::uint8_t> whole = readWholeFile(kCross / "launcher.exe");
    ASSERT_TRUE(readPeResources(whole));
    // Cut short at every header and at the resource section: either refused
    // or read without reaching past the end (checked by the sanitizers).
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{2}, std::size_t{63}, std::size_t{0x80}, std::size_t{0x100},
          whole.size() / 2, whole.size() - 1}) {
        const std::vector<std::uint8_t> cut(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        const auto resources = readPeResources(cut, &error);
        if (!resources) {
            EXPECT_FALSE(error.empty()) << size;
        }
    }
    std::vector<std::uint8_t> noSignature = whole;
    noSignature[noSignature[0x3C]] = 'X';
    std::string error;
    EXPECT_FALSE(readPeResources(noSignature, &error));
    EXPECT_NE(error.find("PE signature"), std::string::npos) << error;
}

}  // namespace
