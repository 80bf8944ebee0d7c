#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/temporary_folder.h"

namespace testsupport {

// Locales made with localedef into a private temporary folder, for tests that run a child
// process in a character set other than the machine's: LOCPATH names the folder, LC_ALL the
// locale (environment()). Removed with the folder.
class LocaleFolder {
public:
    explicit LocaleFolder(std::string_view prefix = "locales");

    // Whether localedef is installed.
    static bool available();

    // Makes the locale `name` from the locale source `source` ("ja_JP") in the character map
    // `charmap` ("SHIFT_JIS"); a map that is no superset of ASCII (Shift_JIS's 0x5C and 0x7E)
    // is taken without its warning. False, with the reason in failure(), when it cannot.
    bool make(const std::string& source, const std::string& charmap, const std::string& name);
    const std::string& failure() const { return failure_; }

    const std::filesystem::path& path() const { return folder_.path(); }
    // "LOCPATH=<folder>" and "LC_ALL=<name>", for a child's environment.
    std::vector<std::string> environment(const std::string& name) const;

private:
    base::TemporaryFolder folder_;
    std::string failure_;
};

}  // namespace testsupport
