/*
 * Runs the ELF parser over three kinds of input: small images written byte by byte for both
 * classes and byte orders, real files made by the toolchain, and a built module damaged in one
 * place at a time. The crafted images cover layouts foreign to the host. The helpers for the
 * module copy Elf64 structures in and out directly, so they need a 64-bit module in the host's
 * byte order. Truncation tests accept a parse or a refusal with a message, while the damage table
 * demands a refusal that names its cause.
 */
#include "base/elf_image.h"

#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using base::ElfImage;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A path that cannot be opened gives an empty vector, so the failure appears in the caller's
// checks.
Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether `part` lies inside `whole`: the image views the file, never a copy.
bool inside(std::span<const std::uint8_t> part, const Bytes& whole) {
    // An empty span may have a null pointer, which the comparison with the file's bounds would
    // reject.
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

bool inside(std::string_view part, const Bytes& whole) {
    return inside(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()),
                  whole);
}

// ---------------------------------------------------------------------------
// Crafted images of every class and byte order.

const std::string kDynamicStrings("\0libFixture.so\0libNeeded.so\0libOther.so\0", 40);
// The explicit length keeps the NUL and what follows it, where a plain C string would stop: 8
// letters, the NUL and 5 more make 14. Comparing all of it shows that contents are taken by size
// and not up to a terminator.
const std::string kResource("resource\0bytes", 14);
// The leading NUL makes offset 0 the empty name. The others follow it, with ".dynstr" at 1 and
// ".dynamic" at 9.
const std::string kSectionNames("\0.dynstr\0.dynamic\0.rsrc\0.bss\0.shstrtab\0", 39);
// Far above any file offset used here, so a DT_STRTAB address mistaken for an offset would miss
// the file.
constexpr std::uint64_t kLoadAddress = 0x400000;

struct Shape {
    ElfImage::Width width;
    ElfImage::ByteOrder order;
    // When false, the table's bytes are still written, but nothing in the header leads to them.
    bool sectionTable;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; the suite below
// builds its test names from it too.
void PrintTo(const Shape& shape, std::ostream* os) {
    *os << (shape.width == ElfImage::Width::Bits64 ? "ELF64" : "ELF32")
        << (shape.order == ElfImage::ByteOrder::BigEndian ? "MSB" : "LSB")
        << (shape.sectionTable ? "" : "-stripped");
}

// Writes a small shared object of the shape: an ELF header, a PT_LOAD that maps
// the whole file at kLoadAddress and a PT_DYNAMIC, a dynamic string table and
// dynamic section (SONAME libFixture.so, needs libNeeded.so and libOther.so),
// a ".rsrc" section, a ".bss" without file bytes, and the section table (whose
// place and count stay zero when the shape has none).
class ElfWriter {
public:
    explicit ElfWriter(const Shape& shape)
        : shape_(shape), wide_(shape.width == ElfImage::Width::Bits64) {}

    Bytes write() {
        const std::size_t word = wide_ ? 8 : 4;
        const std::size_t headerSize = wide_ ? 64 : 52;
        const std::size_t segmentSize = wide_ ? 56 : 32;
        const std::size_t sectionSize = wide_ ? 64 : 40;
        const std::size_t dynamicSize = 2 * word;
        // Rounds up to a multiple of the word size: with words of 8 bytes, 365 becomes 368 and 216
        // stays.
        auto align = [word](std::size_t at) { return (at + word - 1) / word * word; };

        // The places are worked out before anything is written, because the header at the front
        // refers to all of them. In ELF64 the strings start at 64 + 2 * 56 = 176, the dynamic
        // section at 216, the resource at 312, the section names at 326 and the section table at
        // 368, which makes 752 bytes in all.
        const std::size_t stringsAt = headerSize + 2 * segmentSize;
        const std::size_t dynamicAt = align(stringsAt + kDynamicStrings.size());
        const std::size_t resourceAt = dynamicAt + 6 * dynamicSize;
        const std::size_t namesAt = resourceAt + kResource.size();
        const std::size_t tableAt = align(namesAt + kSectionNames.size());
        // Zero filling matters: fields that are not written below, and the whole of section 0,
        // must read as 0.
        bytes_.assign(tableAt + 6 * sectionSize, 0);

        std::memcpy(bytes_.data(), ELFMAG, SELFMAG);
        bytes_[EI_CLASS] = wide_ ? ELFCLASS64 : ELFCLASS32;
        bytes_[EI_DATA] =
            shape_.order == ElfImage::ByteOrder::BigEndian ? ELFDATA2MSB : ELFDATA2LSB;
        bytes_[EI_VERSION] = EV_CURRENT;
        // These two offsets are the same in both classes, since the word-sized fields come after
        // them.
        put(16, ET_DYN, 2);
        put(20, EV_CURRENT, 4);
        put(wide_ ? 32 : 28, headerSize, word);  // e_phoff
        put(wide_ ? 52 : 40, headerSize, 2);     // e_ehsize
        put(wide_ ? 54 : 42, segmentSize, 2);
        // The number of program headers, matching the two segment() calls below.
        put(wide_ ? 56 : 44, 2, 2);
        put(wide_ ? 58 : 46, sectionSize, 2);
        if (shape_.sectionTable) {
            put(wide_ ? 40 : 32, tableAt, word);  // e_shoff
            // Six sections, section 0 included. The next line names the last one, 5, as the table
            // of section names.
            put(wide_ ? 60 : 48, 6, 2);
            put(wide_ ? 62 : 50, 5, 2);
        }

        // Mapping the whole file from offset 0 makes each address equal to kLoadAddress plus the
        // file offset.
        segment(headerSize, PT_LOAD, 0, bytes_.size());
        segment(headerSize + segmentSize, PT_DYNAMIC, dynamicAt, 6 * dynamicSize);

        // The names stand before DT_STRTAB, so a parser that looked them up on sight would have no
        // table yet. Their offsets are 1, 15 and 28. In ELF64 the table's address is 0x400000 +
        // 176 = 0x4000B0.
        const std::uint64_t entries[][2] = {{DT_SONAME, kDynamicStrings.find("libFixture")},
                                            {DT_NEEDED, kDynamicStrings.find("libNeeded")},
                                            {DT_NEEDED, kDynamicStrings.find("libOther")},
                                            {DT_STRTAB, kLoadAddress + stringsAt},
                                            {DT_STRSZ, kDynamicStrings.size()},
                                            {DT_NULL, 0}};
        for (std::size_t i = 0; i < 6; ++i) {
            put(dynamicAt + i * dynamicSize, entries[i][0], word);
            put(dynamicAt + i * dynamicSize + word, entries[i][1], word);
        }
        std::memcpy(bytes_.data() + stringsAt, kDynamicStrings.data(), kDynamicStrings.size());
        std::memcpy(bytes_.data() + resourceAt, kResource.data(), kResource.size());
        std::memcpy(bytes_.data() + namesAt, kSectionNames.data(), kSectionNames.size());

        auto nameOf = [](const char* name) { return kSectionNames.find(name); };
        // Each call below moves on by one header and passes the new place, so the order of the
        // calls gives the section indexes 1 to 5.
        std::size_t at = tableAt + sectionSize;  // section 0 stays all zero
        section(at, nameOf(".dynstr"), SHT_STRTAB, stringsAt, kDynamicStrings.size(), 0);
        // The link of 1 is the index of ".dynstr", so that section has to stay first.
        section(at += sectionSize, nameOf(".dynamic"), SHT_DYNAMIC, dynamicAt, 6 * dynamicSize, 1);
        section(at += sectionSize, nameOf(".rsrc"), SHT_PROGBITS, resourceAt, kResource.size(), 0);
        // The 1 MiB is larger than the whole file, so a parser that took an SHT_NOBITS size for
        // file bytes would refuse the image.
        section(at += sectionSize, nameOf(".bss"), SHT_NOBITS, resourceAt, 1 << 20, 0);
        section(at += sectionSize, nameOf(".shstrtab"), SHT_STRTAB, namesAt, kSectionNames.size(),
                0);
        return bytes_;
    }

private:
    void put(std::size_t at, std::uint64_t value, std::size_t width) {
        // Byte i of the value has weight 256 to the power i and goes last to first in a big-endian
        // file: 0x0102 with width 2 is written 01 02 there and 02 01 in little-endian. at() throws
        // on a place outside the image, so a wrong offset ends the test instead of damaging
        // memory.
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index =
                shape_.order == ElfImage::ByteOrder::BigEndian ? at + width - 1 - i : at + i;
            bytes_.at(index) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    void segment(std::size_t at, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        const std::size_t word = wide_ ? 8 : 4;
        put(at, type, 4);
        put(at + (wide_ ? 8 : 4), offset, word);
        put(at + (wide_ ? 16 : 8), kLoadAddress + offset, word);  // p_vaddr
        put(at + (wide_ ? 32 : 16), size, word);                  // p_filesz
        put(at + (wide_ ? 40 : 20), size, word);                  // p_memsz
        // The flags sit right after the type in ELF64 but near the end of the entry in ELF32.
        // Fields not written here stay 0; the parser does not read them.
        put(at + (wide_ ? 4 : 24), type == PT_LOAD ? PF_R | PF_X : PF_R, 4);
    }

    void section(std::size_t at, std::uint64_t name, std::uint32_t type, std::uint64_t offset,
                 std::uint64_t size, std::uint32_t link) {
        const std::size_t word = wide_ ? 8 : 4;
        put(at, name, 4);
        put(at + 4, type, 4);
        put(at + (wide_ ? 24 : 16), offset, word);
        put(at + (wide_ ? 32 : 20), size, word);
        // Link follows size directly in both classes, at 40 or 24, and is 4 bytes wide in each.
        put(at + (wide_ ? 40 : 24), link, 4);
    }

    Shape shape_;
    bool wide_;
    Bytes bytes_;
};

class CraftedImage : public ::testing::TestWithParam<Shape> {};

TEST_P(CraftedImage, GivesSectionsSonameAndNeedsInPlace) {
    const Shape shape = GetParam();
    const Bytes file = ElfWriter(shape).write();
    std::string error;
    const auto image = ElfImage::parse(file, &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width(), shape.width);
    EXPECT_EQ(image->byteOrder(), shape.order);
    EXPECT_EQ(image->fileType(), ET_DYN);
    EXPECT_TRUE(image->hasDynamicSection());
    EXPECT_EQ(image->soname(), "libFixture.so");
    EXPECT_THAT(image->needed(), ElementsAre("libNeeded.so", "libOther.so"));
    // Comparing the text alone would also pass for a copy, so the addresses are checked as well.
    EXPECT_TRUE(inside(*image->soname(), file));
    EXPECT_TRUE(inside(image->needed().front(), file));

    // For these shapes the names above can only have come through the program headers, as the
    // header gives no section table.
    if (!shape.sectionTable) {
        EXPECT_TRUE(image->sections().empty());
        EXPECT_EQ(image->findSection(".rsrc"), nullptr);
        return;
    }
    ASSERT_EQ(image->sections().size(), 6u);
    const ElfImage::Section* resource = image->findSection(".rsrc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->type, static_cast<std::uint32_t>(SHT_PROGBITS));
    EXPECT_EQ(std::string(resource->contents.begin(), resource->contents.end()), kResource);
    EXPECT_TRUE(inside(resource->contents, file));
    const ElfImage::Section* bss = image->findSection(".bss");
    ASSERT_NE(bss, nullptr);
    EXPECT_EQ(bss->type, static_cast<std::uint32_t>(SHT_NOBITS));
    // The section keeps its type but has no bytes, although its header claims 1 MiB.
    EXPECT_TRUE(bss->contents.empty());
    // The start of an existing name must not count as a match.
    EXPECT_EQ(image->findSection(".rsr"), nullptr);
    // Index 5 is the last header written, so the order of the table is kept and section 0 is
    // counted.
    EXPECT_EQ(image->sections()[5].name, ".shstrtab");
}

// Every cut of the file is either read or refused with a reason; the
// sanitizer build catches a read outside the cut.
TEST_P(CraftedImage, EveryTruncationIsReadOrRefusedWithAReason) {
    const Bytes file = ElfWriter(GetParam()).write();
    for (std::size_t size = 0; size < file.size(); ++size) {
        // Each cut is a copy in its own allocation. A view into the full file would hide a read
        // beyond the cut, as the bytes there would still be valid memory.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        std::string error;
        const auto image = ElfImage::parse(cut, &error);
        // Cuts that lose only unused bytes may still parse, so success is allowed; a refusal
        // without a message is not.
        EXPECT_TRUE(image || !error.empty()) << "cut at " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CraftedImage,
    ::testing::Values(Shape{ElfImage::Width::Bits32, ElfImage::ByteOrder::LittleEndian, true},
                      Shape{ElfImage::Width::Bits32, ElfImage::ByteOrder::BigEndian, true},
                      Shape{ElfImage::Width::Bits64, ElfImage::ByteOrder::LittleEndian, true},
                      Shape{ElfImage::Width::Bits64, ElfImage::ByteOrder::BigEndian, true},
                      Shape{ElfImage::Width::Bits32, ElfImage::ByteOrder::LittleEndian, false},
                      Shape{ElfImage::Width::Bits32, ElfImage::ByteOrder::BigEndian, false},
                      Shape{ElfImage::Width::Bits64, ElfImage::ByteOrder::LittleEndian, false},
                      Shape{ElfImage::Width::Bits64, ElfImage::ByteOrder::BigEndian, false}),
    [](const auto& info) {
        // GoogleTest does not allow '-' in a parameter name, so "ELF64LSB-stripped" becomes
        // "ELF64LSBstripped".
        std::ostringstream name;
        PrintTo(info.param, &name);
        std::string text = name.str();
        std::erase(text, '-');
        return text;
    });

TEST(ElfImage, AHeaderAloneHasNoSectionsAndNoDynamicSection) {
    Bytes file =
        ElfWriter({ElfImage::Width::Bits64, ElfImage::ByteOrder::LittleEndian, false}).write();
    // 64 bytes are exactly the ELF64 header, so this is also the shortest input of its class that
    // can parse.
    file.resize(64);
    // The count of 2 is stored low byte first, so clearing one byte makes it 0. Left at 2, it
    // would point to program headers that the cut removed, and the file would be refused.
    file[56] = 0;  // e_phnum
    const auto image = ElfImage::parse(file);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->sections().empty());
    EXPECT_FALSE(image->hasDynamicSection());
    EXPECT_FALSE(image->soname());
    EXPECT_TRUE(image->needed().empty());
}

// ---------------------------------------------------------------------------
// Files the toolchain made.

TEST(ElfImage, ReadsTheSectionsOfTheRunningExecutable) {
    const Bytes file = readFile("/proc/self/exe");
    std::string error;
    const auto image = ElfImage::parse(file, &error);
    ASSERT_TRUE(image) << error;
    // A position-independent executable has the type ET_DYN, so either type is right, depending on
    // how the test was linked.
    EXPECT_TRUE(image->fileType() == ET_EXEC || image->fileType() == ET_DYN);
    const ElfImage::Section* text = image->findSection(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->type, static_cast<std::uint32_t>(SHT_PROGBITS));
    EXPECT_FALSE(text->contents.empty());
    // Shows that the section found by the next test comes from objcopy and is not in the
    // executable already.
    EXPECT_EQ(image->findSection(".rsrc"), nullptr);
}

TEST(ElfImage, FindsASectionAddedAfterLinking) {
    std::string folder = (std::filesystem::temp_directory_path() / "elf-image-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string must be writable, and it holds the
    // real folder name afterwards.
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    const std::filesystem::path block = std::filesystem::path(folder) / "block";
    const std::filesystem::path copy = std::filesystem::path(folder) / "with-rsrc";
    std::ofstream(block, std::ios::binary) << kResource;
    // The path uses this process's number because /proc/self would mean the objcopy process, or
    // the shell that starts it.
    const std::string command = "objcopy --add-section .rsrc=" + block.string() +
                                " --set-section-flags .rsrc=noload,readonly /proc/" +
                                std::to_string(::getpid()) + "/exe " + copy.string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;  // NOLINT(concurrency-mt-unsafe)
    // The copy is read into memory before its folder is removed, and the image then views that
    // memory.
    const Bytes file = readFile(copy);
    std::filesystem::remove_all(folder);

    std::string error;
    const auto image = ElfImage::parse(file, &error);
    ASSERT_TRUE(image) << error;
    const ElfImage::Section* resource = image->findSection(".rsrc");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(std::string(resource->contents.begin(), resource->contents.end()), kResource);
    EXPECT_EQ(image->findSection(".rsr"), nullptr);
}

// The first 4 KiB of a real executable: its section table lies beyond.
TEST(ElfImage, RefusesAnExecutableCutBeforeItsSectionTable) {
    Bytes file = readFile("/proc/self/exe");
    // The header keeps its nonzero e_shoff, so the parser has to report the missing table instead
    // of turning to the program headers.
    file.resize(4096);
    std::string error;
    EXPECT_FALSE(ElfImage::parse(file, &error));
    EXPECT_THAT(error, HasSubstr("section header table"));
    EXPECT_THAT(error, HasSubstr("past the end"));
}

// Removes the section table, as sstrip does: only the program headers remain.
void stripSectionTable(Bytes& b) {
    // The bytes are copied out and back because a byte vector is no Elf64_Ehdr object. The parser
    // treats the file as having no section table once e_shoff is 0; the table's own bytes stay
    // where they are.
    Elf64_Ehdr header;
    std::memcpy(&header, b.data(), sizeof header);
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = SHN_UNDEF;
    std::memcpy(b.data(), &header, sizeof header);
}

const Bytes& builtModule() {
    // Read once and shared by the tests, which take a copy before they change anything. The static
    // lifetime also keeps images parsed directly from it valid.
    static const Bytes bytes = readFile(ELF_TEST_MODULE);
    return bytes;
}

TEST(ElfImage, ReadsABuiltModuleWithAndWithoutItsSectionTable) {
    Bytes stripped = builtModule();
    stripSectionTable(stripped);
    // The same expectations for both files show that the two routes to the dynamic section agree.
    // The cast gives both list elements one type, which the braced list needs.
    for (const Bytes* file : {&builtModule(), static_cast<const Bytes*>(&stripped)}) {
        std::string error;
        const auto image = ElfImage::parse(*file, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->fileType(), ET_DYN);
        EXPECT_EQ(image->soname(), "libElfTestModule.so");
        EXPECT_THAT(image->needed(), ::testing::Contains("libElfTestNeeded.so"));
        // Comparing addresses tells which file this round uses: sections must be missing for the
        // stripped one and present for the other.
        EXPECT_EQ(image->sections().empty(), file == &stripped);
    }
}

// The search lists as the linker wrote them: the build's RUNPATH names the folder of the module
// it links, and a module linked without the new tags carries an RPATH instead.
TEST(ElfImage, GivesTheLibrarySearchListsOfBuiltModules) {
    const auto module = ElfImage::parse(builtModule());
    ASSERT_TRUE(module);
    ASSERT_TRUE(module->runpath());
    // Looks for a part of the list, as the build may put other folders into it.
    EXPECT_THAT(std::string(*module->runpath()),
                HasSubstr(std::filesystem::path(ELF_TEST_NEEDED).parent_path().string()));
    EXPECT_FALSE(module->rpath());

    // Kept in a variable of its own because the image views these bytes; a temporary would be gone
    // before the checks.
    const Bytes neededBytes = readFile(ELF_TEST_NEEDED);
    const auto needed = ElfImage::parse(neededBytes);
    ASSERT_TRUE(needed);
    // $ORIGIN must come back as written; expanding it is left to whoever uses the list.
    EXPECT_EQ(needed->rpath(), "$ORIGIN/../elf-test");
    EXPECT_FALSE(needed->runpath());
    EXPECT_TRUE(inside(*needed->rpath(), neededBytes));
}

TEST(ElfImage, StaysInsideEveryTruncationOfABuiltModule) {
    Bytes stripped = builtModule();
    stripSectionTable(stripped);
    for (const Bytes* file : {&builtModule(), static_cast<const Bytes*>(&stripped)}) {
        // Also catches a module that could not be read, for which the loop below would run zero
        // times and prove nothing.
        ASSERT_GT(file->size(), 4096u);
        // Tries each size up to 8192, where the headers at the front are cut at each byte, and
        // then strides of 997 to limit the number of parses. The stride is odd, so later cuts fall
        // on changing alignments.
        for (std::size_t size = 0; size < file->size(); size += (size < 8192 ? 1 : 997)) {
            const Bytes cut(file->begin(), file->begin() + static_cast<std::ptrdiff_t>(size));
            std::string error;
            EXPECT_TRUE(ElfImage::parse(cut, &error) || !error.empty()) << "cut at " << size;
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged modules: each is refused with a reason that names what is wrong.

Elf64_Ehdr header(const Bytes& b) {
    // Copied with memcpy because the vector holds plain bytes, not an Elf64_Ehdr that a pointer
    // could refer to.
    Elf64_Ehdr h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

void setHeader(Bytes& b, const std::function<void(Elf64_Ehdr&)>& edit) {
    // Works on a copy and writes it back after the edit, so an edit may look at the size of b but
    // must not resize it.
    Elf64_Ehdr h = header(b);
    edit(h);
    std::memcpy(b.data(), &h, sizeof h);
}

void editSection(Bytes& b, std::size_t index, const std::function<void(Elf64_Shdr&)>& edit) {
    Elf64_Shdr s;
    // Finds the entry through e_shoff and steps by sizeof(Elf64_Shdr), so it suits an unstripped
    // module with entries of 64 bytes.
    const std::size_t at = header(b).e_shoff + index * sizeof s;
    std::memcpy(&s, b.data() + at, sizeof s);
    edit(s);
    std::memcpy(b.data() + at, &s, sizeof s);
}

std::size_t dynamicSegmentAt(const Bytes& b) {
    const Elf64_Ehdr h = header(b);
    for (std::size_t i = 0; i < h.e_phnum; ++i) {
        Elf64_Phdr segment;
        const std::size_t at = h.e_phoff + i * h.e_phentsize;
        std::memcpy(&segment, b.data() + at, sizeof segment);
        if (segment.p_type == PT_DYNAMIC) {
            return at;
        }
    }
    // 0 stands for none: the ELF header lies there, so no program header can.
    return 0;
}

std::size_t dynamicSectionIndex(const Bytes& b) {
    const Elf64_Ehdr h = header(b);
    for (std::size_t i = 0; i < h.e_shnum; ++i) {
        Elf64_Shdr s;
        std::memcpy(&s, b.data() + h.e_shoff + i * sizeof s, sizeof s);
        if (s.sh_type == SHT_DYNAMIC) {
            return i;
        }
    }
    // 0 stands for none, as section 0 is the null section.
    return 0;
}

// Rewrites the first dynamic entry tagged `tag`.
void editDynamic(Bytes& b, Elf64_Sxword tag, const std::function<void(Elf64_Dyn&)>& edit) {
    Elf64_Phdr dynamic;
    // Goes through PT_DYNAMIC, so it works with or without a section table. Both parser routes
    // read these same entries. A tag that does not occur changes nothing, and the damage test then
    // fails because the module still parses.
    std::memcpy(&dynamic, b.data() + dynamicSegmentAt(b), sizeof dynamic);
    for (std::size_t i = 0; i < dynamic.p_filesz / sizeof(Elf64_Dyn); ++i) {
        Elf64_Dyn entry;
        const std::size_t at = dynamic.p_offset + i * sizeof(Elf64_Dyn);
        std::memcpy(&entry, b.data() + at, sizeof entry);
        if (entry.d_tag == tag) {
            edit(entry);
            std::memcpy(b.data() + at, &entry, sizeof entry);
            return;
        }
    }
}

void setDynamicValue(Bytes& b, Elf64_Sxword tag, Elf64_Xword value) {
    editDynamic(b, tag, [value](Elf64_Dyn& entry) { entry.d_un.d_val = value; });
}

// Selects which of the parser's two routes to the dynamic section the damage has to be caught on.
enum class Table { Sections, ProgramHeadersOnly };

struct Damage {
    const char* label;
    Table table;  // ProgramHeadersOnly: the module's section table is stripped first
    // A plain function pointer, so each entry's outer lambda captures nothing and takes what it
    // needs from b.
    void (*apply)(Bytes& b);
    // A part of the expected message, enough to show which check refused the file.
    const char* reason;
};

void PrintTo(const Damage& damage, std::ostream* os) {
    *os << damage.label;
}

// Most entries change one field and leave the rest valid, so that the intended check is the one
// that fails. Elf64ReadAsElf32 is less direct: read as ELF32, the place of e_shoff holds the low
// half of the 64-bit e_phoff, which is not 0, and the place of e_shentsize holds the top bytes of
// the 64-bit e_shoff, which are 0. That explains its entries of 0 bytes.
const Damage kDamages[] = {
    // The ELF header.
    {"NotElf", Table::Sections, [](Bytes& b) { b[1] = 'X'; }, "not an ELF object: no ELF magic"},
    {"Truncated", Table::Sections, [](Bytes& b) { b.resize(20); }, "ELF header"},
    {"UnknownClass", Table::Sections, [](Bytes& b) { b[EI_CLASS] = 3; }, "unknown class 3"},
    {"UnknownByteOrder", Table::Sections, [](Bytes& b) { b[EI_DATA] = 0; }, "unknown byte order"},
    {"Elf64ReadAsElf32", Table::Sections, [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; },
     "section header entries of 0 bytes"},
    // The section table.
    {"SmallSectionHeaderEntries", Table::Sections,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_shentsize = 8; }); }, "too small"},
    {"TableOffsetPastEnd", Table::Sections,
     [](Bytes& b) { setHeader(b, [&](Elf64_Ehdr& h) { h.e_shoff = b.size() - 8; }); },
     "past the end"},
    {"TableOffsetOverflows", Table::Sections,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_shoff = ~Elf64_Off{0} - 8; }); },
     "section header table"},
    {"TableCountPastEnd", Table::Sections,
     [](Bytes& b) {
         // Adds as many entries as fit between the table and the end of the file, so the new count
         // cannot fit. With 30 sections and 1920 bytes left, it asks for 30 + 30 = 60 entries
         // where 30 have room.
         setHeader(b, [&](Elf64_Ehdr& h) {
             h.e_shnum = static_cast<Elf64_Half>(h.e_shnum + (b.size() - h.e_shoff) / 64);
         });
     },
     "past the end"},
    {"NameTableIndexTooLarge", Table::Sections,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; }); },
     "name table index"},
    {"SectionOffsetOverflows", Table::Sections,
     [](Bytes& b) {
         editSection(b, 1, [](Elf64_Shdr& s) {
             // The type is set so that the range gets checked; a section without file bytes would
             // be passed over.
             s.sh_type = SHT_PROGBITS;
             // The offset is 5 below 2 to the power 64, so adding the size of 16 wraps to 11. A
             // check of the plain sum would take that for a place inside the file.
             s.sh_offset = ~std::uint64_t{0} - 4;
             s.sh_size = 16;
         });
     },
     "section 1"},
    {"SectionSizePastEnd", Table::Sections,
     [](Bytes& b) {
         const auto size = b.size();
         editSection(b, 1, [size](Elf64_Shdr& s) {
             s.sh_type = SHT_PROGBITS;
             s.sh_offset = 0;
             // From offset 0 this is one byte too many, the smallest excess that the bounds check
             // must catch.
             s.sh_size = size + 1;
         });
     },
     "section 1"},
    {"SectionNameOutsideTable", Table::Sections,
     [](Bytes& b) { editSection(b, 1, [](Elf64_Shdr& s) { s.sh_name = 0x7FFFFFFF; }); },
     "outside the section name table"},
    {"DynamicStringTableNotASection", Table::Sections,
     [](Bytes& b) {
         // 0xFFFF is above the module's section count, so the index must be refused before it is
         // used.
         editSection(b, dynamicSectionIndex(b), [](Elf64_Shdr& s) { s.sh_link = 0xFFFF; });
     },
     "string table"},
    {"NeededOutsideSectionStrings", Table::Sections,
     [](Bytes& b) { setDynamicValue(b, DT_NEEDED, 0xFFFFFFFF); }, "DT_NEEDED"},
    {"SonameOutsideSectionStrings", Table::Sections,
     [](Bytes& b) { setDynamicValue(b, DT_SONAME, 0xFFFFFFFF); }, "DT_SONAME"},
    // The program headers, which alone say where the dynamic section is once
    // the section table is gone.
    {"ProgramHeadersPastEnd", Table::ProgramHeadersOnly,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_phoff = 0xFFFFFFFFFFFFFF00; }); },
     "program header"},
    {"TooManyProgramHeaders", Table::ProgramHeadersOnly,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_phnum = 0xFFFF; }); }, "program header"},
    {"SmallProgramHeaderEntries", Table::ProgramHeadersOnly,
     [](Bytes& b) { setHeader(b, [](Elf64_Ehdr& h) { h.e_phentsize = 8; }); }, "too small"},
    {"DynamicPastEnd", Table::ProgramHeadersOnly,
     [](Bytes& b) {
         Elf64_Phdr segment;
         const std::size_t at = dynamicSegmentAt(b);
         std::memcpy(&segment, b.data() + at, sizeof segment);
         // Leaves 8 bytes, half of one 16-byte dynamic entry, while p_filesz still claims the
         // whole list.
         segment.p_offset = b.size() - 8;
         std::memcpy(b.data() + at, &segment, sizeof segment);
     },
     "dynamic section"},
    {"NoStringTable", Table::ProgramHeadersOnly,
     [](Bytes& b) { editDynamic(b, DT_STRTAB, [](Elf64_Dyn& e) { e.d_tag = DT_DEBUG; }); },
     "DT_STRTAB"},
    {"StringTableOutsideLoads", Table::ProgramHeadersOnly,
     [](Bytes& b) { setDynamicValue(b, DT_STRTAB, 0x7FFFFFFFFFFF0000); }, "string table"},
    {"StringTableTooLarge", Table::ProgramHeadersOnly,
     [](Bytes& b) { setDynamicValue(b, DT_STRSZ, 0xFFFFFFFFFFFFFFF0); }, "string table"},
    {"NeededOutsideStrings", Table::ProgramHeadersOnly,
     [](Bytes& b) { setDynamicValue(b, DT_NEEDED, 0xFFFFFFFF); }, "DT_NEEDED"},
    {"SonameOutsideStrings", Table::ProgramHeadersOnly,
     [](Bytes& b) { setDynamicValue(b, DT_SONAME, 0xFFFFFFFF); }, "DT_SONAME"},
};

class DamagedModule : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedModule, IsRefusedWithItsReason) {
    Bytes file = builtModule();
    // An unreadable module gives an empty vector, and the edits below would then copy from outside
    // it.
    ASSERT_GT(file.size(), sizeof(Elf64_Ehdr));
    // Without this the parser would take the section route and never look at the program headers
    // or DT_STRTAB that these entries damage.
    if (GetParam().table == Table::ProgramHeadersOnly) {
        stripSectionTable(file);
    }
    GetParam().apply(file);
    std::string error;
    EXPECT_FALSE(ElfImage::parse(file, &error));
    // Refusal alone would not do: another check might have stopped the file first, and the
    // intended one would go untested.
    EXPECT_THAT(error, HasSubstr(GetParam().reason));
}

// The labels become test names, so each must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Malformed, DamagedModule, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
