/*
 * Tests the ELF parser on real files first and on damaged ones after. The running test program and
 * an echo module show that sections, the soname and the needed libraries are read. The
 * parameterised cases then take a fresh copy of a small module, spoil it in one way and expect a
 * refusal whose text names the cause. The helpers copy a header out of the bytes, let the case
 * change it and copy it back.
 */
#include "payload/elf_image.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "payload/file_io.h"

namespace payload {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(ElfImage, ReadsTheSectionsOfAnExecutable) {
    const auto bytes = readWholeFile("/proc/self/exe");
    const auto image = ElfImage::parse(bytes);
    ASSERT_TRUE(image);
    // A position-independent executable has type ET_DYN, like a shared library, so either type is
    // right depending on how the test was linked.
    EXPECT_TRUE(image->fileType() == ET_EXEC || image->fileType() == ET_DYN);
    const auto* text = image->findSection(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, static_cast<std::uint32_t>(SHT_PROGBITS));
    EXPECT_FALSE(text->contents.empty());
    EXPECT_EQ(image->findSection(".rsrc"), nullptr);
}

TEST(ElfImage, ReadsAModulesSonameAndNeeds) {
    const auto bytes = readWholeFile(ECHO_APP_MODULE);
    const auto image = ElfImage::parse(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->fileType(), ET_DYN);
    EXPECT_EQ(image->soname(), "libEchoApp.so");
    // The linker may record further libraries, such as the C++ runtime, so the list is not
    // compared as a whole.
    EXPECT_THAT(image->needed(), Contains("libEchoText.so"));
}

// One way to spoil a module: apply changes the bytes in place, and reason is a part of the error
// text that parsing must give.
struct Corruption {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
    const char* reason;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Corruption& c, std::ostream* os) {
    *os << c.name;
}

// Returns a copy, so changes reach the file bytes through setHeader. The vector must hold at least
// a whole ELF header, which is not checked here.
Elf64_Ehdr header(const std::vector<std::uint8_t>& b) {
    Elf64_Ehdr h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

void setHeader(std::vector<std::uint8_t>& b, const Elf64_Ehdr& h) {
    std::memcpy(b.data(), &h, sizeof h);
}

// Rewrites section header `index` of the file.
void editSection(std::vector<std::uint8_t>& b, std::size_t index,
                 const std::function<void(Elf64_Shdr&)>& edit) {
    Elf64_Shdr s;
    const std::size_t at = header(b).e_shoff + index * sizeof s;
    std::memcpy(&s, b.data() + at, sizeof s);
    edit(s);
    std::memcpy(b.data() + at, &s, sizeof s);
}

class ElfCorruption : public ::testing::TestWithParam<Corruption> {
protected:
    // The module is read once, on first use, and shared by the cases; it is const so that no case
    // can spoil it for the next.
    static const std::vector<std::uint8_t>& original() {
        static const auto bytes = readWholeFile(ECHO_TEXT_MODULE);
        return bytes;
    }
};

TEST_P(ElfCorruption, IsRefusedWithItsReasonAndNeverReadPast) {
    // Plain auto makes a copy here, although original() returns a reference.
    auto bytes = original();
    GetParam().apply(bytes);
    std::string error;
    EXPECT_FALSE(ElfImage::parse(bytes, &error));
    EXPECT_THAT(error, HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ElfCorruption,
    ::testing::Values(
        Corruption{"Truncated", [](auto& b) { b.resize(20); }, "no ELF magic"},
        Corruption{"NotElf", [](auto& b) { b[1] = 'X'; }, "no ELF magic"},
        Corruption{"Elf32", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }, "64-bit little-endian"},
        Corruption{"TableOffsetPastEnd",
                   [](auto& b) {
                       auto h = header(b);
                       // Leaves 8 bytes for a table whose entries take 64 each.
                       h.e_shoff = b.size() - 8;
                       setHeader(b, h);
                   },
                   "past the end"},
        Corruption{"TableCountPastEnd",
                   [](auto& b) {
                       auto h = header(b);
                       // Adds as many headers as fit between the table's start and the end of the
                       // file. With 30 headers and room for 30, the count becomes 60, so the table
                       // starts inside the file but ends outside it.
                       h.e_shnum = static_cast<Elf64_Half>(h.e_shnum + (b.size() - h.e_shoff) / 64);
                       setHeader(b, h);
                   },
                   "run past the end"},
        Corruption{"NameTableIndexTooLarge",
                   [](auto& b) {
                       auto h = header(b);
                       // Indexes run from 0 to e_shnum - 1, so this is the first one out of range.
                       h.e_shstrndx = h.e_shnum;
                       setHeader(b, h);
                   },
                   "name table index"},
        Corruption{"SectionOffsetOverflows",
                   [](auto& b) {
                       editSection(b, 1, [](Elf64_Shdr& s) {
                           // Sections of type SHT_NOBITS take up no file bytes, so the type is set
                           // to one whose offset and size must lie within the file.
                           s.sh_type = SHT_PROGBITS;
                           // The offset is 2^64 - 5; adding the size of 16 wraps round to 11,
                           // which would pass a plain check of offset + size against the file
                           // size.
                           s.sh_offset = ~std::uint64_t{0} - 4;
                           s.sh_size = 16;
                       });
                   },
                   "section 1"},
        Corruption{"SectionSizePastEnd",
                   [](auto& b) {
                       const auto size = b.size();
                       editSection(b, 1, [size](Elf64_Shdr& s) {
                           s.sh_type = SHT_PROGBITS;
                           s.sh_offset = 0;
                           // One byte too many from offset 0, so the end is out of range without
                           // any overflow.
                           s.sh_size = size + 1;
                       });
                   },
                   "section 1"},
        Corruption{
            "SectionNameOutsideTable",
            [](auto& b) { editSection(b, 1, [](Elf64_Shdr& s) { s.sh_name = 0x7FFFFFFF; }); },
            "outside the name table"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace payload
