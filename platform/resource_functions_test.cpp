/*
 * Exercises the Win32-style resource functions on blocks built in memory. A test encodes its
 * entries, installs them as the process's block and then calls the functions as a program would.
 * The installed block and the ANSI character set are shared by the whole process, so the fixture
 * puts both back after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/resource_block.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Goes by the view's length, so NULs inside the text are kept when the caller states the length.
std::vector<std::uint8_t> bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Installs a block for one test and goes back to the executable's own after.
class ResourcesTest : public testing::Test {
protected:
    void install(const std::vector<ResourceEntry>& entries) {
        setProcessResourceBlockForTesting(buildResourceBlock(entries));
    }
    // GoogleTest runs this even after a failed assertion, so one test's block cannot leak into the
    // next.
    void TearDown() override {
        setProcessResourceBlockForTesting(std::nullopt);
        setAnsiCharsetForTesting(std::nullopt);
    }
};

TEST_F(ResourcesTest, FindsSizesAndLocksResourcesByNumber) {
    install({{kResourceTypeRcData, 1000, 0, bytes("container")},
             {kResourceTypeRcData, 1001, 0, bytes(std::string_view("Client\0", 7))}});
    const HMODULE module = GetModuleHandleA(nullptr);
    ASSERT_NE(module, nullptr);
    // The integer form and the "#" form must lead to the same resource.
    for (LPCSTR name : {static_cast<LPCSTR>(MAKEINTRESOURCEA(1001)), "#1001"}) {
        const HRSRC found = FindResourceA(module, name, RT_RCDATA);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(SizeofResource(module, found), 7u);
        const HGLOBAL loaded = LoadResource(module, found);
        ASSERT_NE(loaded, nullptr);
        // Compares raw bytes because the seventh is a NUL, which a string comparison would not
        // look at.
        EXPECT_EQ(std::memcmp(LockResource(loaded), "Client\0", 7), 0);
        EXPECT_FALSE(FreeResource(loaded));
    }
    // A null module is the executable too.
    EXPECT_NE(FindResourceA(nullptr, MAKEINTRESOURCEA(1000), RT_RCDATA), nullptr);
}

TEST_F(ResourcesTest, MissingResourcesSayWhatIsMissing) {
    install({{kResourceTypeRcData, 1000, 0, bytes("x")}});
    const HMODULE module = GetModuleHandleA(nullptr);
    // Clears what earlier calls left, so that the code checked next stems from this lookup.
    SetLastError(0);
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1001), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The number 1000 exists, but under another type. With no string resource at all, the type is
    // reported as missing and not the name.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1000), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // A string name has no number and can match nothing, yet its type is present, so the name is
    // what is missing.
    EXPECT_EQ(FindResourceA(module, "NAMED", RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);

    // A damaged block counts as no resources at all.
    setProcessResourceBlockForTesting(std::vector<std::uint8_t>{1, 2, 3});
    // Three bytes cannot even hold the first size field. The handle obtained before the swap must
    // still be accepted, or the error would be EINVAL.
    EXPECT_EQ(FindResourceA(module, MAKEINTRESOURCEA(1000), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

TEST_F(ResourcesTest, TheTestExecutableItselfHasNoResourceSection) {
    setProcessResourceBlockForTesting(std::nullopt);
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1001), RT_RCDATA), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

// Fills one place of a full table and leaves the others empty; `index` must be below 16.
std::vector<std::string> tableWith(std::size_t index, const std::string& text) {
    std::vector<std::string> strings(16);
    strings[index] = text;
    return strings;
}

TEST_F(ResourcesTest, LoadStringFindsTheStringInItsBlock) {
    // 38200 lies in block 2388 at index 8; 5 in block 1 at index 5.
    install({{kResourceTypeString, 2388, 1033, encodeStringTableBlock(tableWith(8, "vm text"))},
             {kResourceTypeString, 1, 1033, encodeStringTableBlock(tableWith(5, "five"))}});
    char buffer[512];
    // The result counts the characters copied without the terminating NUL.
    EXPECT_EQ(LoadStringA(nullptr, 38200, buffer, 512), 7);
    EXPECT_STREQ(buffer, "vm text");
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 5, buffer, 512), 4);
    EXPECT_STREQ(buffer, "five");
    // Empty and missing strings copy nothing.
    EXPECT_EQ(LoadStringA(nullptr, 38201, buffer, 512), 0);
    // The buffer held "five" before, so this shows that it is emptied and not merely left alone.
    EXPECT_STREQ(buffer, "");
    // Id 100 belongs to block 7, which is not installed, so the lookup of the block fails here,
    // whereas 38201 was an empty string in a block that exists.
    EXPECT_EQ(LoadStringA(nullptr, 100, buffer, 512), 0);
}

TEST_F(ResourcesTest, LoadStringCutsLongStringsAtWholeCharacters) {
    // Fixes the character set so that "é" takes two bytes, whatever the environment's own setting.
    setAnsiCharsetForTesting("UTF-8");
    const std::string longAscii(600, 'a');
    // 255 two-byte characters: 510 bytes fit in 511, the next one does not.
    std::string longAccented;
    for (int i = 0; i < 300; ++i) {
        longAccented += "é";
    }
    install({{kResourceTypeString, 1, 0, encodeStringTableBlock({longAscii, longAccented})}});
    char buffer[512];
    // Leaves no stray zero byte behind, so the comparisons below depend on the NUL that the
    // function writes.
    std::memset(buffer, 'x', sizeof buffer);
    // The 600 letters are cut to the buffer's 512 bytes less one for the NUL.
    EXPECT_EQ(LoadStringA(nullptr, 0, buffer, 512), 511);
    EXPECT_EQ(std::string(buffer), std::string(511, 'a'));
    // One of the 511 usable bytes stays unused because half a character must not be written.
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, 512), 510);
    EXPECT_EQ(std::strlen(buffer), 510u);
    // The last two bytes, 508 and 509, form a complete character.
    EXPECT_EQ(std::string(buffer).substr(508), "é");
}

TEST_F(ResourcesTest, LoadStringConvertsToTheAnsiCodePage) {
    setAnsiCharsetForTesting("CP1252");
    install({{kResourceTypeString, 1, 0, encodeStringTableBlock({"café €"})}});
    char buffer[512];
    // Six characters become one byte each; in UTF-8 the same text would take nine.
    EXPECT_EQ(LoadStringA(nullptr, 0, buffer, 512), 6);
    EXPECT_STREQ(buffer, "caf\xE9 \x80");
}

TEST_F(ResourcesTest, LoadStringStaysInsideADamagedTable) {
    // A length that claims more units than the block holds.
    install({{kResourceTypeString, 1, 0, {3, 0, 'a', 0}}});
    char buffer[512];
    // The count says 3, but the 4-byte block has room for one unit after it.
    EXPECT_EQ(LoadStringA(nullptr, 0, buffer, 512), 0);
    // String 1 can be reached only by stepping over string 0, so its damaged count makes this one
    // unreadable as well.
    EXPECT_EQ(LoadStringA(nullptr, 1, buffer, 512), 0);
}

}  // namespace
}  // namespace platform
