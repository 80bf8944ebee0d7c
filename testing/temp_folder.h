#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace testsupport {

// A private temporary folder for a test: made fresh under the system's
// temporary folder with mode 0700, and removed with everything in it when the
// object goes away.
class TempFolder {
public:
    // The folder's name starts with `prefix`, followed by a dash and a random part.
    explicit TempFolder(std::string_view prefix = "test");
    ~TempFolder() noexcept;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&& other) noexcept;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // The names of the entries in the folder, hidden ones included.
    std::set<std::string> names() const;

private:
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace testsupport
