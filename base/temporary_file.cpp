#include "base/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/errno_text.h"

namespace base {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int errorNumber) {
    throw TemporaryFileError(what + " '" + path + "': " + errnoText(errorNumber), errorNumber);
}

}  // namespace

TemporaryFile::TemporaryFile(const std::filesystem::path& target, const char* purpose) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Appended piece by piece: a chain of operator+ here draws a false
    // -Wrestrict from GCC 12 at -O3.
    std::string name = ".";
    name.append(target.filename().string()).append(".").append(purpose).append("-XXXXXX");
    std::string pattern = (folder / name).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("cannot create a temporary file in", folder.string(), errno);
    }
    fd_.reset(fd);
    path_ = pattern;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), owned_(other.owned_) {
    other.owned_ = false;
}

TemporaryFile::~TemporaryFile() {
    fd_.reset();
    if (owned_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
}

void TemporaryFile::writeAndClose(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("cannot write", path_.string(), errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // A delayed write error (a full disk on a network file system) shows up
    // only in close(), and must not be lost.
    if (const int error = fd_.close(); error != 0) {
        fail("cannot finish writing", path_.string(), error);
    }
}

void TemporaryFile::renameTo(const std::filesystem::path& target) {
    fd_.reset();
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        fail("cannot rename '" + path_.string() + "' onto", target.string(), errno);
    }
    owned_ = false;
}

}  // namespace base
