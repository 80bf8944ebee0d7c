#pragma once

#include <string>

// Whole-file reading and replacing for the engine's small text files. Bytes are
// handed over unconverted; the caller splits them with base::splitLines and
// converts them with localeText. Stateless; any thread.
namespace engine::textFile {

struct ReadResult {
    enum class Status { Read, CannotOpen, ReadFailed };
    Status status = Status::Read;
    std::string bytes;
    // The system's reason when status is not Read.
    std::string reason;
};

// Reads the file at `path`. A path that does not exist, may not be read or is
// a directory is CannotOpen; an error while reading an opened file is
// ReadFailed.
ReadResult read(const std::string& path);

// Replaces the file at `path` with `bytes`: writes a new file beside it in the
// same folder, forces it to disk and renames it over `path`, so that a failure
// at any step leaves the previous file whole. A symbolic link at `path` is
// followed, and an existing file's permissions are kept. A target that exists
// and is not a regular file (a device, a FIFO, a socket, a folder) is refused
// and left untouched, without being opened. Throws
// std::runtime_error naming the step, the file and the system's reason.
void replace(const std::string& path, const std::string& bytes);

}  // namespace engine::textFile
