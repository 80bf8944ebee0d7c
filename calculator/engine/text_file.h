#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Bounded line reading and whole-file replacing for the engine's small text
// files. Bytes are handed over unconverted; the caller converts them with
// localeText. Stateless; any thread.
namespace engine::textFile {

struct ReadResult {
    enum class Status { Read, CannotOpen, ReadFailed };
    Status status = Status::Read;
    // The system's error number when status is CannotOpen, else 0.
    int error = 0;
    // The system's reason (or the bound passed) when status is not Read.
    std::string reason;
};

// Bounds on what a reader takes from one file, far beyond any real settings or
// information file, so that a file chosen by mistake cannot freeze or exhaust
// the program.
struct ReadLimits {
    size_t lineBytes = size_t{1} << 20;
    size_t fileBytes = size_t{64} << 20;
};

// Called with each line of the file, without its end mark (LF, CR or CR LF);
// returns true to stop reading.
using LineVisitor = std::function<bool(std::string_view line)>;

// Reads the regular file at `path` line by line, handing each line to `visit`
// until it returns true or the file ends. The file is opened without blocking
// and checked before any read, so a FIFO or a device is never waited on. A path
// that does not exist, may not be opened or is a directory is CannotOpen; any
// other file that is not a regular one, an error while reading, a line longer
// than limits.lineBytes or more than limits.fileBytes read are ReadFailed.
// Exceptions from `visit` pass through.
ReadResult readLines(const std::string& path, const LineVisitor& visit,
                     const ReadLimits& limits = {});

// How replace treats a regular file already at the path.
enum class Existing {
    // Replaced whatever its mode, by renaming only.
    Replace,
    // As an editor does: a file the user may not write, or one without any
    // write permission (which the superuser passes), is refused and left as it
    // is; a writable file in a folder that refuses the new file beside it is
    // rewritten in place (emptied, written, forced to disk).
    RespectMode,
};

// Replaces the file at `path` with `bytes`: writes a new file beside it in the
// same folder, forces it to disk and renames it over `path`, so that a failure
// at any step leaves the previous file whole. A symbolic link at `path` is
// followed, and an existing file's permissions are kept. A target that exists
// and is not a regular file (a device, a FIFO, a socket, a folder) is refused
// and left untouched, without being opened. Throws
// std::runtime_error naming the step, the file and the system's reason.
void replace(const std::string& path, const std::string& bytes,
             Existing existing = Existing::Replace);

}  // namespace engine::textFile
