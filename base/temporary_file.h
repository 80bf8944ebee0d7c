#pragma once

// A file made beside a target path under a hidden, unique name, removed when
// it goes out of scope unless it has been renamed onto its target. This is how
// a writer never leaves a half-written file behind: everything is written to
// temporary files in the output's folder, and only a complete result is
// renamed into place. Owned by one object on one thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "base/unique_fd.h"

namespace base {

// A failure of TemporaryFile: "<what> '<path>': <the system's reason>", with
// the errno value apart.
class TemporaryFileError : public std::runtime_error {
public:
    TemporaryFileError(const std::string& what, int errorNumber)
        : std::runtime_error(what), errorNumber_(errorNumber) {}
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

class TemporaryFile {
public:
    // Creates "<folder of target>/.<target name>.<purpose>-XXXXXX" with mode
    // 0600. Throws TemporaryFileError when the folder does not take it.
    TemporaryFile(const std::filesystem::path& target, const char* purpose);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    // Writes all bytes and closes the file. Throws TemporaryFileError.
    void writeAndClose(std::span<const std::uint8_t> bytes);
    // Renames the file onto `target`; afterwards it is no longer removed.
    // Throws TemporaryFileError (and the file is still removed later) on
    // failure.
    void renameTo(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    UniqueFd fd_;
    bool owned_ = true;
};

}  // namespace base
