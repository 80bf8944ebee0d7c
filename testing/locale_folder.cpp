/*
 * Compiles locales into a temporary folder by running localedef as a child process, and builds the
 * environment entries that let another child use them. Call make for a name before passing its
 * environment on.
 */
#include "testing/locale_folder.h"

#include <chrono>

#include "testing/child_process.h"

namespace testsupport {

LocaleFolder::LocaleFolder(std::string_view prefix) : folder_(prefix) {}

bool LocaleFolder::available() {
    return !findProgram("localedef").empty();
}

bool LocaleFolder::make(const std::string& source, const std::string& charmap,
                        const std::string& name) {
    const std::string localedef = findProgram("localedef");
    if (localedef.empty()) {
        failure_ = "localedef is not installed";
        return false;
    }
    // The output path holds a '/', so localedef writes there and not into the system's locale
    // archive.
    const ChildProcess::Result made = ChildProcess::run(
        localedef,
        {"--no-warnings=ascii", "-f", charmap, "-i", source, (folder_.path() / name).string()}, {},
        std::chrono::seconds(100));
    // A child ended by a signal has status -1 and fails here too.
    if (made.status != 0) {
        failure_ = "localedef cannot make " + name + ": " + made.out + made.err;
        return false;
    }
    return true;
}

std::vector<std::string> LocaleFolder::environment(const std::string& name) const {
    return {"LOCPATH=" + folder_.path().string(), "LC_ALL=" + name};
}

}  // namespace testsupport
