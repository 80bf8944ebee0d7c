#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"
#include "base/line_splitter.h"
#include "base/unique_fd.h"

namespace engine::textFile {

namespace {

using base::UniqueFd;

std::runtime_error writeError(const std::string& step, const std::string& path, int error) {
    return std::runtime_error(step + " \"" + path + "\" : " + base::errnoText(error));
}

// The file a rewrite really replaces: the target of a symbolic link, so that a
// user's link to a file kept elsewhere survives the rewrite.
std::string resolveTarget(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path.c_str(), resolved) != nullptr) {
            return resolved;
        }
    }
    return path;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates a file of a name nobody else uses, beside the target. The mode 0666
// lets the umask decide, as for any newly created file.
UniqueFd createSibling(const std::string& target, std::string& siblingPath) {
    static std::atomic<unsigned> counter{0};
    const std::string stem =
        folderOf(target) + "/." + baseNameOf(target) + ".tmp-" + std::to_string(getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        siblingPath = stem + std::to_string(counter++);
        UniqueFd fd(open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.valid()) {
            return fd;
        }
        if (errno != EEXIST || attempt >= 100) {
            throw writeError("impossible de créer le fichier", siblingPath, errno);
        }
    }
}

// What a file that is not a regular one is, for a diagnostic; a folder also
// gives the system's reason, as a rename over it would.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "dossier, " + base::errnoText(EISDIR);
    }
    if (S_ISFIFO(mode)) {
        return "tube nommé";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    if (S_ISCHR(mode)) {
        return "périphérique caractère";
    }
    if (S_ISBLK(mode)) {
        return "périphérique bloc";
    }
    return "type inconnu";
}

void writeAll(const UniqueFd& fd, const std::string& bytes, const std::string& path) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw writeError("impossible d'écrire dans le fichier", path, errno);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

// Rewrites a writable regular file where it is, for a folder that refuses a
// new file beside it: not atomic, so it is the fallback only. Opened without
// blocking and checked again, in case the file was swapped since it was seen.
void rewriteInPlace(const std::string& target, const std::string& bytes) {
    UniqueFd fd(open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        throw writeError("impossible d'ouvrir le fichier", target, errno);
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("refus de réécrire \"" + target +
                                 "\" : ce n'est plus un fichier ordinaire");
    }
    if (ftruncate(fd.get(), 0) != 0) {
        throw writeError("impossible de vider le fichier", target, errno);
    }
    writeAll(fd, bytes, target);
    if (fsync(fd.get()) != 0) {
        throw writeError("impossible d'écrire sur le disque le fichier", target, errno);
    }
    if (const int error = fd.close(); error != 0) {
        throw writeError("impossible de fermer le fichier", target, error);
    }
}

}  // namespace

ReadResult readLines(const std::string& path, const LineVisitor& visit, const ReadLimits& limits) {
    ReadResult result;
    auto fail = [&result](ReadResult::Status status, std::string reason, int error = 0) {
        result.status = status;
        result.error = error;
        result.reason = std::move(reason);
        return result;
    };
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        return fail(ReadResult::Status::CannotOpen, base::errnoText(error), error);
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return fail(ReadResult::Status::ReadFailed, base::errnoText(errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return fail(ReadResult::Status::CannotOpen, base::errnoText(EISDIR), EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(ReadResult::Status::ReadFailed,
                    "ce n'est pas un fichier ordinaire (" + kindOf(info.st_mode) + ")");
    }

    base::LineSplitter splitter;
    std::string line;
    size_t total = 0;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(ReadResult::Status::ReadFailed, base::errnoText(errno));
        }
        if (got == 0) {
            if (!line.empty()) {
                visit(line);
            }
            return result;
        }
        total += static_cast<size_t>(got);
        if (total > limits.fileBytes) {
            return fail(ReadResult::Status::ReadFailed,
                        "le fichier dépasse " + std::to_string(limits.fileBytes) + " octets");
        }
        std::string_view input(buffer, static_cast<size_t>(got));
        while (!input.empty()) {
            const base::LineSplitter::Piece piece = splitter.take(input);
            if (line.size() + piece.text.size() > limits.lineBytes) {
                return fail(ReadResult::Status::ReadFailed,
                            "une ligne dépasse " + std::to_string(limits.lineBytes) + " octets");
            }
            line.append(piece.text);
            if (piece.ended) {
                if (visit(line)) {
                    return result;
                }
                line.clear();
            }
        }
    }
}

void replace(const std::string& path, const std::string& bytes, Existing existing) {
    const std::string target = resolveTarget(path);
    // Only a regular file may be replaced by renaming: a device, a FIFO, a
    // socket or a folder would be swapped for a regular file. stat opens
    // nothing, so a FIFO without a writer is never waited on.
    struct stat current {};
    const bool exists = stat(target.c_str(), &current) == 0;
    if (exists && !S_ISREG(current.st_mode)) {
        throw std::runtime_error("refus de remplacer \"" + target + "\" : ce n'est pas un " +
                                 "fichier ordinaire (" + kindOf(current.st_mode) + ")");
    }
    const bool respectMode = existing == Existing::RespectMode;
    if (exists && respectMode) {
        // The superuser passes every access check, so a file without any write
        // permission counts as read-only for everybody, as an editor sees it.
        const bool writable = (current.st_mode & 0222) != 0 &&
                              faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
        if (!writable) {
            throw std::runtime_error("refus de réécrire \"" + target +
                                     "\" : le fichier est en lecture seule (" +
                                     base::errnoText(EACCES) + ")");
        }
    }
    std::string siblingPath;
    UniqueFd fd;
    try {
        fd = createSibling(target, siblingPath);
    } catch (const std::runtime_error&) {
        if (!(exists && respectMode)) {
            throw;
        }
        rewriteInPlace(target, bytes);
        return;
    }
    try {
        if (exists) {
            // Best effort: a file we may not chmod keeps the umask's mode.
            fchmod(fd.get(), current.st_mode & 07777);
        }
        writeAll(fd, bytes, siblingPath);
        if (fdatasync(fd.get()) != 0) {
            throw writeError("impossible d'écrire sur le disque le fichier", siblingPath, errno);
        }
        if (const int error = fd.close(); error != 0) {
            throw writeError("impossible de fermer le fichier", siblingPath, error);
        }
        if (rename(siblingPath.c_str(), target.c_str()) != 0) {
            throw writeError("impossible de remplacer le fichier", target, errno);
        }
    } catch (...) {
        unlink(siblingPath.c_str());
        throw;
    }
}

}  // namespace engine::textFile
