#include "platform/resource_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "base/temporary_folder.h"

namespace platform {
namespace {

// The explicit length of 14 keeps the NUL and the text after it; from the literal alone the string
// would end at "resource".
const std::string kBlock("resource\0bytes", 14);

// A private folder with the files of one test.
class Scratch {
public:
    std::string write(const std::string& name, const std::string& contents) const {
        const std::filesystem::path path = folder_ / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }
    // Builds the path alone; the file need not exist.
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

private:
    base::TemporaryFolder folder_{"resource-section"};
};

// A copy of the running test program with `block` added as ".rsrc".
std::string executableWithBlock(const Scratch& scratch, const std::string& block) {
    const std::string blockFile = scratch.write("block", block);
    const std::string copy = scratch.path("with-rsrc");
    // The process id is spelled out because /proc/self would mean the process that opens the path,
    // here `objcopy`, and not this test program.
    const std::string command = "objcopy --add-section .rsrc=" + blockFile +
                                " --set-section-flags .rsrc=noload,readonly /proc/" +
                                std::to_string(::getpid()) + "/exe " + copy;
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // string. A failure is recorded here and the path is returned all the same.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(concurrency-mt-unsafe)
    return copy;
}

TEST(ResourceSection, ViewsTheSectionInsideTheMappedFile) {
    const Scratch scratch;
    const std::string copy = executableWithBlock(scratch, kBlock);
    const ResourceSection section = ResourceSection::read(copy);
    ASSERT_EQ(section.status(), ResourceSection::Status::Found) << section.error();
    EXPECT_EQ(std::string(section.block().begin(), section.block().end()), kBlock);
    // The mapping keeps the bytes of the file that was read, whatever happens
    // to its name afterwards.
    std::filesystem::remove(copy);
    // Has to follow the removal: the new file is then a separate one, whereas writing to the old
    // name directly would change the very file that is mapped.
    scratch.write("with-rsrc", "another file");
    EXPECT_EQ(std::string(section.block().begin(), section.block().end()), kBlock);
}

TEST(ResourceSection, AnExecutableWithoutTheSectionHasNone) {
    const ResourceSection section = ResourceSection::read("/proc/self/exe");
    EXPECT_EQ(section.status(), ResourceSection::Status::NoSuchSection) << section.error();
    EXPECT_TRUE(section.block().empty());
}

// `make` creates the bad file and returns its path. It takes the folder as an argument because the
// table is built before the test that owns the folder runs; its lambdas capture nothing, so they
// convert to plain function pointers.
struct Unreadable {
    const char* label;
    std::string (*make)(const Scratch& scratch);
    const char* reason;
};

// Shows the label in GoogleTest's output instead of the struct's bytes.
void PrintTo(const Unreadable& file, std::ostream* os) {
    *os << file.label;
}

class UnreadableFile : public testing::TestWithParam<Unreadable> {};

TEST_P(UnreadableFile, SaysWhatIsWrongWithWhichFile) {
    const Scratch scratch;
    const std::string path = GetParam().make(scratch);
    const ResourceSection section = ResourceSection::read(path);
    EXPECT_EQ(section.status(), ResourceSection::Status::Unreadable);
    // The message must name the file as well as the reason, so both are looked for separately.
    EXPECT_NE(section.error().find(path), std::string::npos) << section.error();
    EXPECT_NE(section.error().find(GetParam().reason), std::string::npos) << section.error();
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFile,
    testing::Values(
        Unreadable{"Missing", [](const Scratch& s) { return s.path("none"); }, "No such file"},
        Unreadable{"Folder",
                   [](const Scratch& s) {
                       // The path exists and can be looked up, so the refusal must come from its
                       // not being a regular file.
                       std::filesystem::create_directory(s.path("folder"));
                       return s.path("folder");
                   },
                   "not a regular file"},
        Unreadable{"Empty", [](const Scratch& s) { return s.write("empty", ""); }, "no ELF magic"},
        Unreadable{"Text",
                   [](const Scratch& s) {
                       return s.write("text", "plain text, long enough for an ELF identification");
                   },
                   "no ELF magic"},
        // The first 4 KiB of a real executable: its section headers lie beyond.
        Unreadable{"CutExecutable",
                   [](const Scratch& s) {
                       std::ifstream self("/proc/self/exe", std::ios::binary);
                       // The ELF header at the start survives the cut, so the magic is accepted
                       // and the failure comes from an offset that points beyond the 4096 bytes.
                       std::string head(4096, '\0');
                       self.read(head.data(), static_cast<std::streamsize>(head.size()));
                       return s.write("cut", head);
                   },
                   "past the end"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace platform
