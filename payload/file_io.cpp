#include "payload/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "payload/payload_error.h"

namespace payload {

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file) {
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw PayloadError(systemErrorText("cannot open", file.string(), errno));
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the check and the reads concern the same file.
    if (::fstat(fd.get(), &info) != 0) {
        throw PayloadError(systemErrorText("cannot examine", file.string(), errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw PayloadError("cannot read '" + file.string() + "': not a regular file");
    }
    std::vector<std::uint8_t> bytes;
    // The size is just a hint for the allocation. The loop reads to the real end, even if the file
    // has grown or shrunk.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw PayloadError(systemErrorText("cannot read", file.string(), errno));
        }
        if (n == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void overwriteAt(const std::filesystem::path& file, std::size_t offset,
                 std::span<const std::uint8_t> bytes) {
    base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) {
        throw PayloadError(systemErrorText("cannot open", file.string(), errno));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw PayloadError(systemErrorText("cannot write", file.string(), n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace payload
