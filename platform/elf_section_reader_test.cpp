/*
 * Exercises readElfSection against real files on disk: a copy of the running test binary with a
 * section added by objcopy, and three inputs that must be refused. The fixture gives each test its
 * own temporary directory, and write() places input files there. Failures are checked by status
 * and by a fragment of the error text, so the wording of those messages is part of what is tested.
 */
#include "platform/elf_section_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace platform {
namespace {

namespace fs = std::filesystem;

class ElfSectionReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "elf-section-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& contents) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    fs::path dir_;
};

TEST_F(ElfSectionReaderTest, FindsASectionAddedAfterLinking) {
    // The explicit length of 14 keeps the embedded NUL: 8 bytes of "resource", the NUL and 5 bytes
    // of "bytes". Without it the string would end after 8.
    const std::string block = std::string("resource\0bytes", 14);
    const fs::path data = write("block", block);
    const fs::path copy = dir_ / "with-rsrc";
    // The path names this process by its id because /proc/self inside the command would mean the
    // process that runs there, not the test.
    const std::string command = "objcopy --add-section .rsrc=" + data.string() +
                                " --set-section-flags .rsrc=noload,readonly /proc/" +
                                std::to_string(::getpid()) + "/exe " + copy.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const ElfSectionResult found = readElfSection(copy.string(), ".rsrc");
    ASSERT_EQ(found.status, ElfSectionStatus::Found) << found.error;
    EXPECT_EQ(std::string(found.contents.begin(), found.contents.end()), block);

    // A mere prefix of an existing section name must not match.
    EXPECT_EQ(readElfSection(copy.string(), ".rsr").status, ElfSectionStatus::NoSuchSection);
    EXPECT_EQ(readElfSection("/proc/self/exe", ".rsrc").status, ElfSectionStatus::NoSuchSection);
}

TEST_F(ElfSectionReaderTest, RefusesFilesThatAreNotWholeElfFiles) {
    const ElfSectionResult missing = readElfSection((dir_ / "none").string(), ".rsrc");
    EXPECT_EQ(missing.status, ElfSectionStatus::Unreadable);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;

    const ElfSectionResult text = readElfSection(
        write("text", "plain text, long enough for an ELF identification").string(), ".rsrc");
    EXPECT_EQ(text.status, ElfSectionStatus::Unreadable);
    EXPECT_NE(text.error.find("no ELF magic"), std::string::npos) << text.error;

    // The first 4 KiB of a real executable: the section headers lie beyond.
    std::ifstream self("/proc/self/exe", std::ios::binary);
    // If the file were shorter than 4096 bytes, the rest would stay zero.
    std::string head(4096, '\0');
    self.read(head.data(), static_cast<std::streamsize>(head.size()));
    const ElfSectionResult cut = readElfSection(write("cut", head).string(), ".rsrc");
    EXPECT_EQ(cut.status, ElfSectionStatus::Unreadable);
    EXPECT_NE(cut.error.find("beyond"), std::string::npos) << cut.error;
}

}  // namespace
}  // namespace platform
