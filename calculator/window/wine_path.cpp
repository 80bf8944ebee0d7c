/*
 * Translates between Windows paths and local ones through the drive entries in the prefix's
 * "dosdevices" folder. Towards the local side, a path is walked one component at a time, each
 * looked up without regard to case in the folder found before it. Towards Windows, the drives are
 * compared with the file's real location and the closest one gives the path. Both directions read
 * the disk and answer with nothing when no match is found.
 */
#include "wine_path.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/ascii_case.h"

namespace {

// The entry of `directory` called `name`: the exact name when it exists,
// otherwise the first entry that differs only in case.
std::optional<std::filesystem::path> findEntry(const std::filesystem::path& directory,
                                               std::string_view name) {
    std::error_code error;
    const std::filesystem::path exact = directory / std::string(name);
    // Tried first because a case-sensitive folder can hold both "Film" and "film"; the scan below
    // would return whichever is listed first.
    if (std::filesystem::exists(exact, error)) {
        return exact;
    }
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return std::nullopt;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return std::nullopt;
        }
        if (base::equalsIgnoringAsciiCase(it->path().filename().string(), name)) {
            return it->path();
        }
    }
    return std::nullopt;
}

// Cuts at either kind of slash and drops empty pieces, so "\a//b\" gives "a" and "b", and "\"
// gives none. The pieces are views into `rest`, whose text must outlive them.
std::vector<std::string_view> splitComponents(std::string_view rest) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = rest.find_first_of("\\/", start);
        const std::size_t stop = end == std::string_view::npos ? rest.size() : end;
        if (stop > start) {
            components.push_back(rest.substr(start, stop - start));
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return components;
}

bool isDriveLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

WinePath::WinePath(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}

WinePath WinePath::fromEnvironment() {
    // The calculator never changes its own environment, so reading it races
    // with nothing.
    const char* prefix = std::getenv("WINEPREFIX");  // NOLINT(concurrency-mt-unsafe)
    // An empty WINEPREFIX counts as unset.
    if (prefix != nullptr && *prefix != '\0') {
        return WinePath(prefix);
    }
    const char* home = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
    return WinePath(std::filesystem::path(home != nullptr ? home : "") / ".wine");
}

std::optional<std::filesystem::path> WinePath::resolve(std::string_view windowsPath) const {
    if (windowsPath.size() < 2 || !isDriveLetter(windowsPath[0]) || windowsPath[1] != ':') {
        return std::nullopt;
    }
    const std::string_view rest = windowsPath.substr(2);
    // "c:film" is refused: without a slash after the colon, it is relative to a current folder on
    // that drive, which is not known here.
    if (!rest.empty() && rest.front() != '\\' && rest.front() != '/') {
        return std::nullopt;
    }
    // The braces build the two-character string "c:"; with parentheses the letter would be taken
    // as a repeat count.
    const std::string drive{base::asciiLower(windowsPath[0]), ':'};
    std::optional<std::filesystem::path> current = findEntry(prefix_ / "dosdevices", drive);
    for (const std::string_view component : splitComponents(rest)) {
        // Refusing "." and ".." means the walk only descends by named entries. For
        // "C:\Films\a.vob" it looks up "c:", then "Films" inside it, then "a.vob" inside that.
        if (!current || component == "." || component == "..") {
            return std::nullopt;
        }
        current = findEntry(*current, component);
    }
    return current;
}

std::optional<std::string> WinePath::toWindows(const std::filesystem::path& local) const {
    std::error_code error;
    // Links are resolved here and for each drive below, so that the two can be compared part by
    // part. It fails for a file that does not exist.
    const std::filesystem::path file = std::filesystem::canonical(local, error);
    if (error) {
        return std::nullopt;
    }
    std::optional<std::string> best;
    std::size_t bestDepth = 0;
    std::filesystem::directory_iterator it(prefix_ / "dosdevices", error);
    if (error) {
        return std::nullopt;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const std::string name = it->path().filename().string();
        if (name.size() != 2 || !isDriveLetter(name[0]) || name[1] != ':') {
            continue;
        }
        std::error_code targetError;
        const std::filesystem::path target = std::filesystem::canonical(it->path(), targetError);
        if (targetError) {
            continue;
        }
        const std::filesystem::path relative = file.lexically_relative(target);
        // A leading ".." means the file lies outside this drive's folder.
        if (relative.empty() || *relative.begin() == "..") {
            continue;
        }
        const std::size_t depth = std::distance(target.begin(), target.end());
        // The deepest drive folder wins. With z: on "/" (depth 1) and c: on
        // "/home/u/.wine/drive_c" (depth 5), a film.avs in the latter becomes "C:\film.avs",
        // whichever drive is listed first.
        if (best && depth <= bestDepth) {
            continue;
        }
        std::string windows{base::asciiUpper(name[0]), ':', '\\'};
        // "." means the file is the drive's folder itself, which stays "C:\".
        if (relative != ".") {
            for (const auto& part : relative) {
                if (windows.back() != '\\') {
                    windows += '\\';
                }
                windows += part.string();
            }
        }
        best = windows;
        bestDepth = depth;
    }
    return best;
}
