/*
 * Exercises the life of a temporary folder on the real file system: creation as a private
 * directory, removal with its contents, and hand-over of ownership by move. Both tests keep a copy
 * of the path so they can look for it after its owner has let go.
 */
#include "base/temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(TemporaryFolder, IsPrivateAndGoesWithEverythingInItEvenWhatWasLockedAway) {
    fs::path path;
    {
        const base::TemporaryFolder folder("temporary-folder");
        path = folder.path();
        EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
        EXPECT_EQ(path.filename().string().rfind("temporary-folder-", 0), 0u) << path;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        fs::create_directories(folder / "locked" / "inner");
        std::ofstream(folder / "locked" / "inner" / "file") << "x";
        std::ofstream(folder / ".hidden") << "x";
        // Without the owner's write permission an ordinary user cannot unlink anything inside
        // locked, so removing the folder has to restore that permission first.
        fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(folder.names(), (std::set<std::string>{".hidden", "locked"}));
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TemporaryFolder, AMovedFolderHasOneOwner) {
    base::TemporaryFolder first("temporary-folder");
    const fs::path path = first.path();
    base::TemporaryFolder second = std::move(first);
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(second.path(), path);
    base::TemporaryFolder third("temporary-folder");
    // third's own folder must vanish when the move replaces it.
    const fs::path replaced = third.path();
    third = std::move(second);
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_TRUE(fs::is_directory(path));
    third.remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(third.path().empty());
}

}  // namespace
