#include "base/temporary_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "base/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(TemporaryFile, IsHiddenBesideItsTargetAndGoesUnlessRenamedOntoIt) {
    const base::TemporaryFolder folder("temporary-file");
    const fs::path target = folder / "out.bin";
    fs::path path;
    {
        const base::TemporaryFile file(target, "partial");
        path = file.path();
        EXPECT_EQ(path.parent_path(), folder.path());
        EXPECT_EQ(path.filename().string().rfind(".out.bin.partial-", 0), 0u) << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(path));

    base::TemporaryFile file(target, "partial");
    const std::uint8_t bytes[] = {'a', 0, 'b'};
    file.writeAndClose(bytes);
    file.renameTo(target);
    EXPECT_EQ(contentOf(target), std::string("a\0b", 3));
    const base::TemporaryFile moved = std::move(file);
    EXPECT_TRUE(fs::exists(target));
}

TEST(TemporaryFile, FailuresNameTheStepTheFileAndTheReason) {
    const base::TemporaryFolder folder("temporary-file");
    const fs::path missing = folder / "missing";
    try {
        const base::TemporaryFile file(missing / "out.bin", "rsrc");
        FAIL() << "made a file in a missing folder";
    } catch (const base::TemporaryFileError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot create a temporary file in '" +
                                                 missing.string() + "': No such file or directory");
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }

    base::TemporaryFile file(folder / "out.bin", "partial");
    try {
        file.renameTo(missing / "out.bin");
        FAIL() << "renamed into a missing folder";
    } catch (const base::TemporaryFileError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot rename '" + file.path().string() + "' onto '" +
                                                 (missing / "out.bin").string() +
                                                 "': No such file or directory");
    }
    const fs::path path = file.path();
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
