#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whole-file reading and replacing for the engine's small text files. Bytes are
// handed over unconverted; the caller converts them with localeText.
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

// The lines of `bytes`. A line ends at LF, CR or CR LF, and the end is not part
// of the line; a last line without an end counts, an empty rest does not.
std::vector<std::string_view> splitLines(std::string_view bytes);

// Replaces the file at `path` with `bytes`: writes a new file beside it in the
// same folder, forces it to disk and renames it over `path`, so that a failure
// at any step leaves the previous file whole. A symbolic link at `path` is
// followed, and an existing file's permissions are kept. Throws
// std::runtime_error naming the step, the file and the system's reason.
void replace(const std::string& path, const std::string& bytes);

}  // namespace engine::textFile
