#include "payload/deliverable_assembler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "base/elf_image.h"
#include "base/temporary_folder.h"
#include "payload/build_id.h"
#include "payload/deliverable_listing.h"
#include "payload/deliverable_resources.h"
#include "payload/file_io.h"
#include "payload/payload_error.h"
#include "platform/resource_block.h"
#include "vm/class_container.h"

namespace payload {
namespace {

using ::testing::HasSubstr;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the caller goes on.
void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string readText(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    return {bytes.begin(), bytes.end()};
}

// Any executable without a resource section serves as the launcher here; the
// payload tool is one.
class AssemblerTest : public ::testing::Test {
protected:
    // Tests rely on this order: classes[0] is EchoText and classes[1] is EchoApp, the main class,
    // which needs EchoText. The container is expected to keep the same order.
    DeliverableRecipe echoRecipe() const {
        return {kLauncher,
                "EchoApp",
                {{"EchoText", ECHO_TEXT_MODULE}, {"EchoApp", ECHO_APP_MODULE}},
                scratch / "Echo"};
    }

    static constexpr const char* kLauncher = PAYLOAD_TOOL;
    base::TemporaryFolder scratch{"payload-test"};
};

TEST_F(AssemblerTest, WritesTheLauncherWithExactlyTheThreeResources) {
    const DeliverableRecipe recipe = echoRecipe();
    DeliverableAssembler().assemble(recipe);

    // An exact match of the folder's content, so a temporary file left beside the output fails the
    // test.
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"Echo"}));
    struct stat info {};
    ASSERT_EQ(::stat(recipe.output.c_str(), &info), 0);
    // Temporary files start out with mode 0600, so the assembler has to set the final mode itself
    // for the deliverable to be executable by others.
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    const auto bytes = readWholeFile(recipe.output);
    const auto image = base::ElfImage::parse(bytes);
    ASSERT_TRUE(image);
    const auto launcherBytes = readWholeFile(kLauncher);
    const auto launcher = base::ElfImage::parse(launcherBytes);
    ASSERT_TRUE(launcher);
    ASSERT_TRUE(image->findSection(".text"));
    // The launcher's machine code must come through the adding of the section byte for byte.
    EXPECT_TRUE(std::ranges::equal(image->findSection(".text")->contents,
                                   launcher->findSection(".text")->contents));

    const auto* section = image->findSection(".rsrc");
    ASSERT_NE(section, nullptr);
    const auto resources = platform::parseResourceBlock(section->contents);
    ASSERT_TRUE(resources);
    ASSERT_EQ(resources->size(), 3u);
    // The resources are checked by position: string table, main class, container. The listing test
    // and the tests that spoil single resources count on the same order.
    const auto& strings = (*resources)[0];
    // A string table block numbered N holds the strings from (N - 1) * 16 on. Block 2388 thus
    // starts at 2387 * 16 = 38192 and ends at 38207, which takes in the messages 38200 to 38205.
    EXPECT_EQ(std::tuple(strings.type, strings.name, strings.language), std::tuple(6, 2388, 1033));
    EXPECT_TRUE(std::ranges::equal(strings.data, stringTableResource().data));
    const auto& mainClass = (*resources)[1];
    EXPECT_EQ(std::tuple(mainClass.type, mainClass.name, mainClass.language),
              std::tuple(10, 1001, 0));
    // The explicit length of 8 keeps the closing NUL in the comparison: seven letters and the NUL.
    // Without a length the string would end before it.
    EXPECT_EQ(std::string(mainClass.data.begin(), mainClass.data.end()),
              std::string("EchoApp\0", 8));
    const auto& container = (*resources)[2];
    EXPECT_EQ(std::tuple(container.type, container.name, container.language),
              std::tuple(10, 1000, 0));
    const auto parsed = vm::ClassContainer::parse(container.data);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->entries().size(), 2u);
    EXPECT_EQ(parsed->entries()[0].name, "EchoText");
    EXPECT_EQ(parsed->entries()[1].name, "EchoApp");
    // The modules are stored unaltered, so each entry equals its file.
    EXPECT_TRUE(std::ranges::equal(parsed->entries()[0].data, readWholeFile(ECHO_TEXT_MODULE)));
    EXPECT_TRUE(std::ranges::equal(parsed->entries()[1].data, readWholeFile(ECHO_APP_MODULE)));
}

std::vector<std::uint8_t> buildIdOf(const std::filesystem::path& file) {
    const auto bytes = readWholeFile(file);
    const auto image = base::ElfImage::parse(bytes);
    const auto place = image ? findBuildId(*image, bytes) : std::nullopt;
    if (!place) {
        return {};
    }
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(place->offset);
    return {start, start + static_cast<std::ptrdiff_t>(place->size)};
}

// The launcher and two deliverables made of it are three programs to a debugger and to the
// packages of debugging symbols; the same inputs give the same id again.
TEST_F(AssemblerTest, GivesEachDeliverableABuildIdOfItsOwn) {
    const auto launcherId = buildIdOf(kLauncher);
    ASSERT_FALSE(launcherId.empty()) << "the launcher was linked without a build-id";
    const DeliverableRecipe echo = echoRecipe();
    DeliverableRecipe other = echoRecipe();
    other.mainClass = "EchoText";
    other.output = scratch / "Other";
    DeliverableAssembler().assemble(echo);
    DeliverableAssembler().assemble(other);
    const auto echoId = buildIdOf(echo.output);
    const auto otherId = buildIdOf(other.output);
    EXPECT_EQ(echoId.size(), launcherId.size());
    EXPECT_EQ(otherId.size(), launcherId.size());
    EXPECT_NE(echoId, launcherId);
    EXPECT_NE(otherId, launcherId);
    EXPECT_NE(echoId, otherId);

    DeliverableAssembler().assemble(echo);
    EXPECT_EQ(buildIdOf(echo.output), echoId);
}

// The first run replaces a file that is no deliverable, the second one replaces the deliverable
// just made. Both go through the same recipe, so the launcher stays the bare one and isn't the
// earlier output.
TEST_F(AssemblerTest, ReplacesAnEarlierOutputWhole) {
    const DeliverableRecipe recipe = echoRecipe();
    writeText(recipe.output, "an older file");
    DeliverableAssembler().assemble(recipe);
    DeliverableAssembler().assemble(recipe);
    const auto bytes = readWholeFile(recipe.output);
    const auto image = base::ElfImage::parse(bytes);
    ASSERT_TRUE(image);
    EXPECT_NE(image->findSection(".rsrc"), nullptr);
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"Echo"}));
}

TEST_F(AssemblerTest, ListsTheResourcesAndTheContainerEntries) {
    const DeliverableRecipe recipe = echoRecipe();
    DeliverableAssembler().assemble(recipe);
    std::ostringstream listing;
    EXPECT_EQ(listDeliverable(recipe.output, listing), ListingOutcome::Sound);

    // Names start at 16 + 12 * 2 = 40; "EchoText\0EchoApp\0" puts the data at 57.
    const auto textSize = readWholeFile(ECHO_TEXT_MODULE).size();
    const auto appSize = readWholeFile(ECHO_APP_MODULE).size();
    const auto tableSize = stringTableResource().data.size();
    // EchoApp links EchoText from the build, whose folder its RUNPATH names; both modules are
    // as the linker left them, symbol table included.
    const auto appBytes = readWholeFile(ECHO_APP_MODULE);
    const auto app = base::ElfImage::parse(appBytes);
    ASSERT_TRUE(app && app->runpath());
    std::ostringstream expected;
    expected << recipe.output.string() << "\n"
             << "  resources: 3\n"
             << "  string table 2388  language 1033  " << tableSize << " bytes\n"
             << "    38200  \"The Microsoft virtual machine does not support this application.\"\n"
             << "    38201  \"Unable to start the application.  The Microsoft virtual machine "
                "cannot be found.\"\n"
             << "    38202  \"Unable to start the application.  Unable to locate class file.\"\n"
             << "    38203  \"Unable to start the application.  Invalid class resource.\"\n"
             << "    38204  \"Unable to start the application.  No main class specified.\"\n"
             << "    38205  \"Unable to start the application.  You may need to install a newer "
                "Microsoft virtual machine.\"\n"
             << "  RCDATA 1001  language 0  8 bytes\n"
             << "    main class \"EchoApp\"\n"
             << "  RCDATA 1000  language 0  " << 57 + textSize + appSize << " bytes\n"
             << "    class container, 2 entries\n"
             << "      EchoText  " << textSize << " bytes at 57  unstripped\n"
             << "      EchoApp  " << appSize << " bytes at " << 57 + textSize
             << "  needs EchoText  RUNPATH \"" << *app->runpath() << "\"  unstripped\n";
    EXPECT_EQ(listing.str(), expected.str());
}

// Having no resource section is a sound state and not a malformed one, so listing a bare launcher
// counts as success.
TEST_F(AssemblerTest, ListingABareLauncherSaysItHasNoResources) {
    std::ostringstream listing;
    EXPECT_EQ(listDeliverable(kLauncher, listing), ListingOutcome::Sound);
    EXPECT_THAT(listing.str(), HasSubstr("no resources"));
}

TEST_F(AssemblerTest, ListingReportsAMalformedContainer) {
    const auto output = scratch / "Broken";
    // Eight bytes are fewer than the 16 that precede a container's entry table. The resource block
    // around them is well formed, so the fault has to be found inside the container.
    auto resources = deliverableResources("EchoApp", {'D', 'N', 'R', 'C', 9, 0, 0, 0});
    // assemble() builds its container from modules, so faulty resources have to go in through
    // writeDeliverable().
    DeliverableAssembler().writeDeliverable(kLauncher, resources, output);
    std::ostringstream listing;
    EXPECT_EQ(listDeliverable(output, listing), ListingOutcome::Malformed);
    EXPECT_THAT(listing.str(), HasSubstr("malformed class container: "));
}

TEST_F(AssemblerTest, LeavesAnExistingOutputUntouchedWhenAssemblyFails) {
    const DeliverableRecipe recipe = echoRecipe();
    writeText(recipe.output, "the previous deliverable");
    // The program "false" stands in for objcopy: it starts, does nothing and exits with 1. The old
    // output must survive because a new one is renamed into place after the work has succeeded.
    EXPECT_THROW(DeliverableAssembler("false").assemble(recipe), PayloadError);
    EXPECT_EQ(readText(recipe.output), "the previous deliverable");
    EXPECT_EQ(scratch.names(), (std::set<std::string>{"Echo"}));
}

struct Refusal {
    const char* name;
    // Prepares the scratch folder and spoils the recipe or the objcopy name.
    std::function<void(const base::TemporaryFolder&, DeliverableRecipe&, std::string& objcopy)>
        spoil;
    const char* reason;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.name;
}

// Joins the recipe and scratch folder of AssemblerTest with a Refusal as the parameter.
class AssemblerRefusal : public AssemblerTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(AssemblerRefusal, SaysWhyAndLeavesNothingBehind) {
    DeliverableRecipe recipe = echoRecipe();
    std::string objcopy = "objcopy";
    GetParam().spoil(scratch, recipe, objcopy);
    // Taken after spoiling, because some cases put files of their own in the folder, and these may
    // remain.
    const auto before = scratch.names();
    try {
        DeliverableAssembler(objcopy).assemble(recipe);
        FAIL() << "assembled although it should have refused";
    } catch (const PayloadError& error) {
        // An exception of another type isn't caught here and fails the test, so refusals have to
        // be PayloadErrors.
        EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
    }
    EXPECT_EQ(scratch.names(), before);
}

using Scratch = base::TemporaryFolder;

// The cases start with the recipe's names, go on to the modules, launcher and output, and end with
// objcopy. There "false" exits with 1, while "true" exits with 0 without writing anything, so a
// good exit status isn't enough and the result has to be read back as ELF.
INSTANTIATE_TEST_SUITE_P(
    BadInput, AssemblerRefusal,
    ::testing::Values(
        Refusal{"NoClasses", [](const Scratch&, auto& r, auto&) { r.classes.clear(); },
                "no classes given"},
        Refusal{"EmptyClassName", [](const Scratch&, auto& r, auto&) { r.classes[0].name = ""; },
                "a class name is empty"},
        Refusal{"ClassNameWithEquals",
                [](const Scratch&, auto& r, auto&) { r.classes[0].name = "Echo=Text"; },
                "holds no NUL, '=' or '/'"},
        Refusal{"DuplicateClass",
                [](const Scratch&, auto& r, auto&) { r.classes.push_back(r.classes[1]); },
                "class 'EchoApp' is given twice"},
        Refusal{"MainClassNotAmongClasses",
                [](const Scratch&, auto& r, auto&) { r.mainClass = "Missing"; },
                "main class 'Missing' is not among the classes given"},
        Refusal{"MainClassTooLong",
                [](const Scratch&, auto& r, auto&) {
                    // 1024 letters and the closing NUL make 1025 bytes, one more than fits.
                    r.mainClass = std::string(1024, 'A');
                    // The long name is added as a class so that the main class is among those
                    // given. The module's SONAME doesn't match that name, so the length has to be
                    // refused before the SONAME is looked at.
                    r.classes.push_back({r.mainClass, ECHO_TEXT_MODULE});
                },
                "must fit in 1024 bytes"},
        Refusal{"ModuleMissing",
                [](const Scratch& s, auto& r, auto&) { r.classes[0].file = s / "nothing.so"; },
                "No such file or directory"},
        Refusal{"ModuleNotElf",
                [](const Scratch& s, auto& r, auto&) {
                    // The file exists and can be read, so the refusal has to come from its
                    // content.
                    writeText(s / "text.so", "not a module");
                    r.classes[0].file = s / "text.so";
                },
                "no ELF magic"},
        Refusal{"ModuleIsAnExecutable",
                [](const Scratch&, auto& r, auto&) { r.classes[0].file = PAYLOAD_TOOL; },
                "has no SONAME"},
        Refusal{"ModuleOfAnotherClass",
                [](const Scratch&, auto& r, auto&) { r.classes[0].name = "Other"; },
                "has the SONAME 'libEchoText.so', but the class's module must be 'libOther.so'"},
        Refusal{"LauncherMissing",
                [](const Scratch& s, auto& r, auto&) { r.launcher = s / "launcher"; },
                "cannot open"},
        Refusal{"LauncherNotElf",
                [](const Scratch& s, auto& r, auto&) {
                    writeText(s / "launcher", "#!/bin/sh\n");
                    r.launcher = s / "launcher";
                },
                "launcher '"},
        Refusal{"LauncherIsADeliverableAlready",
                [](const Scratch& s, auto& r, auto&) {
                    // A copy of the recipe with another output, so that r still writes to "Echo".
                    // With the same output the case would run into the check for the launcher
                    // itself.
                    DeliverableRecipe first = r;
                    first.output = s / "First";
                    DeliverableAssembler().assemble(first);
                    r.launcher = first.output;
                },
                "already has a .rsrc section"},
        Refusal{"OutputIsAFolder",
                [](const Scratch& s, auto& r, auto&) {
                    std::filesystem::create_directory(s / "folder");
                    r.output = s / "folder";
                },
                "is a folder"},
        Refusal{"OutputIsTheLauncher",
                [](const Scratch& s, auto& r, auto&) {
                    // A copy is used so that the built tool would not be overwritten if the
                    // refusal ever failed to happen.
                    std::filesystem::copy_file(PAYLOAD_TOOL, s / "launcher");
                    r.launcher = s / "launcher";
                    r.output = s / "launcher";
                },
                "is the launcher itself"},
        Refusal{"OutputIsAModule",
                [](const Scratch& s, auto& r, auto&) {
                    // The SONAME is part of the content and so survives the copy. The module still
                    // fits its class, and the output path is the one thing wrong.
                    std::filesystem::copy_file(ECHO_TEXT_MODULE, s / "libEchoText.so");
                    r.classes[0].file = s / "libEchoText.so";
                    r.output = s / "libEchoText.so";
                },
                "is the module of class 'EchoText'"},
        Refusal{"OutputFolderMissing",
                [](const Scratch& s, auto& r, auto&) { r.output = s / "no" / "Echo"; },
                "cannot create a temporary file in"},
        Refusal{"ObjcopyFails", [](const Scratch&, auto&, auto& o) { o = "false"; },
                "false failed with status 1"},
        Refusal{"ObjcopyMissing",
                [](const Scratch&, auto&, auto& o) { o = "no-such-objcopy-here"; },
                "cannot start 'no-such-objcopy-here'"},
        Refusal{"ObjcopyWritesNothing", [](const Scratch&, auto&, auto& o) { o = "true"; },
                "no ELF magic"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace payload
