/*
 * Checks the reader of a shared object's dynamic section against a really built module: intact,
 * cut at many lengths, and damaged in one field at a time. Each test reads its own copy of the
 * module's bytes; the damage cases overwrite a header field or a dynamic entry in that copy, then
 * expect a refusal whose message holds a given phrase. The helpers that find those fields follow
 * the ELF headers without bounds checks, so they must be given bytes that are still intact.
 */
#include "vm/elf_dynamic_info.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "isolated_process.h"

namespace vm {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

std::vector<std::uint8_t> moduleBytes(const char* path) {
    const std::string text = test::readFile(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(ElfDynamicInfo, ReadsSonameAndNeededOfABuiltModule) {
    const std::vector<std::uint8_t> module = moduleBytes(VM_TEST_MODULE_VmTestMain);
    ASSERT_FALSE(module.empty());
    std::string error;
    const auto info = ElfDynamicInfo::read(module, &error);
    ASSERT_TRUE(info.has_value()) << error;
    EXPECT_EQ(info->soname, "libVmTestMain.so");
    EXPECT_THAT(info->needed, Contains("libVmTestBase.so"));
}

// Every cut of a real module is either read or refused, never read past; the
// sanitizer build would catch a read outside the copy.
TEST(ElfDynamicInfo, StaysInsideEveryTruncation) {
    const std::vector<std::uint8_t> module = moduleBytes(VM_TEST_MODULE_VmTestMain);
    ASSERT_GT(module.size(), 4096u);
    // Lengths from 0 to 8191 are tried one by one, because a single byte decides whether a header
    // or table entry still fits. From 8192 on the step is 997 (8192, 9189, ...), which keeps the
    // run short for a large module.
    for (std::size_t size = 0; size < module.size(); size += (size < 8192 ? 1 : 997)) {
        const std::vector<std::uint8_t> cut(module.begin(), module.begin() + size);
        (void)ElfDynamicInfo::read(cut);
    }
}

// Callers spell out Field so that a plain literal is written with the width of the ELF field:
// poke<Elf64_Half> with 0xFFFF changes two bytes, not four. The copy through memcpy needs no
// alignment at `at`; the caller sees to it that the field fits.
template <typename Field>
void poke(std::vector<std::uint8_t>& bytes, std::size_t at, Field value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Returns a copy of the first PT_DYNAMIC program header and leaves its file offset in *at, so that
// a caller can patch the header in place. When there is none the result is all zero, and its
// p_filesz of 0 leaves pokeDynamic nothing to walk.
Elf64_Phdr dynamicSegment(const std::vector<std::uint8_t>& bytes, std::size_t* at) {
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        *at = header.e_phoff + i * header.e_phentsize;
        std::memcpy(&segment, bytes.data() + *at, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) {
            return segment;
        }
    }
    return {};
}

// Changes the value of the first dynamic entry tagged `tag`.
void pokeDynamic(std::vector<std::uint8_t>& bytes, Elf64_Sxword tag, Elf64_Xword value) {
    std::size_t at = 0;
    const Elf64_Phdr dynamic = dynamicSegment(bytes, &at);
    // The count comes from the segment's size in the file, at 16 bytes an entry: 496 bytes give 31
    // entries. A tag that is not found leaves the bytes as they were.
    for (std::size_t i = 0; i < dynamic.p_filesz / sizeof(Elf64_Dyn); ++i) {
        Elf64_Dyn entry;
        const std::size_t entryAt = dynamic.p_offset + i * sizeof(Elf64_Dyn);
        std::memcpy(&entry, bytes.data() + entryAt, sizeof entry);
        if (entry.d_tag == tag) {
            entry.d_un.d_val = value;
            std::memcpy(bytes.data() + entryAt, &entry, sizeof entry);
            return;
        }
    }
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. `apply` is a plain function pointer, so its lambdas cannot capture anything.
struct Damage {
    const char* label;
    void (*apply)(std::vector<std::uint8_t>& bytes);
    const char* reasonWord;
};

void PrintTo(const Damage& damage, std::ostream* os) {
    *os << damage.label;
}

// The huge values probe sums that wrap. With ten program headers of 56 bytes, 0xFFFFFFFFFFFFFF00 +
// 560 comes out as 0x130, which would look like an offset inside the file if only the sum were
// compared.
const Damage kDamages[] = {
    {"NotElf", [](auto& b) { b[1] = 'X'; }, "not an ELF"},
    {"ThirtyTwoBit", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }, "64-bit"},
    {"Executable", [](auto& b) { poke<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); },
     "shared object"},
    {"ProgramHeadersPastEnd",
     [](auto& b) { poke<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_phoff), 0xFFFFFFFFFFFFFF00); },
     "program header"},
    {"TooManyProgramHeaders",
     [](auto& b) { poke<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_phnum), 0xFFFF); }, "program header"},
    {"SmallProgramHeaderEntries",
     [](auto& b) { poke<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_phentsize), 8); }, "too small"},
    {"DynamicPastEnd",
     [](auto& b) {
         std::size_t at = 0;
         dynamicSegment(b, &at);
         // Eight bytes before the end there is no room for even one 16-byte entry, so the segment
         // must run past the file.
         poke<Elf64_Off>(b, at + offsetof(Elf64_Phdr, p_offset), b.size() - 8);
     },
     "dynamic section"},
    {"StringTableOutsideLoads", [](auto& b) { pokeDynamic(b, DT_STRTAB, 0x7FFFFFFFFFFF0000); },
     "string table"},
    {"StringTableTooLarge", [](auto& b) { pokeDynamic(b, DT_STRSZ, 0xFFFFFFFFFFFFFFF0); },
     "string table"},
    {"NeededOutsideStrings", [](auto& b) { pokeDynamic(b, DT_NEEDED, 0xFFFFFFFF); }, "DT_NEEDED"},
    {"SonameOutsideStrings", [](auto& b) { pokeDynamic(b, DT_SONAME, 0xFFFFFFFF); }, "SONAME"},
};

class ElfDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(ElfDamageTest, RefusesWithReason) {
    std::vector<std::uint8_t> module = moduleBytes(VM_TEST_MODULE_VmTestMain);
    ASSERT_FALSE(module.empty());
    GetParam().apply(module);
    std::string error;
    EXPECT_FALSE(ElfDynamicInfo::read(module, &error).has_value());
    EXPECT_THAT(error, HasSubstr(GetParam().reasonWord));
}

INSTANTIATE_TEST_SUITE_P(Malformed, ElfDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vm
