#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/unique_fd.h"

namespace payload {

// A file made beside a target path under a hidden, unique name, removed when
// it goes out of scope unless it has been renamed onto its target. This is how
// the assembler never leaves a half-written deliverable behind: everything is
// written to temporary files in the output's folder, and only a complete
// result is renamed into place. Owned by one assembly on one thread.
class TemporaryFile {
public:
    // Creates "<folder of target>/.<target name>.<purpose>-XXXXXX" with mode
    // 0600. Throws PayloadError when the folder does not take it.
    TemporaryFile(const std::filesystem::path& target, const char* purpose);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile();

    const std::filesystem::path& path() const { return path_; }
    // Writes all bytes and closes the file. Throws PayloadError.
    void writeAndClose(std::span<const std::uint8_t> bytes);
    // Renames the file onto `target`; afterwards it is no longer removed.
    // Throws PayloadError (and the file is still removed later) on failure.
    void renameTo(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    base::UniqueFd fd_;
    bool owned_ = true;
};

}  // namespace payload
