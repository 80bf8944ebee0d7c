/*
 * Gives each test a working directory of its own and files to put in it, and lets it wait for a
 * file that another process writes. writeRecorder() and waitForFile() belong together: the
 * recorder's output appears under its final name only when complete, so existence alone tells the
 * waiting side that it can read.
 */
#include "test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

ScratchDirectory::ScratchDirectory()
    : previous_(std::filesystem::current_path()), folder_("morvadine-test") {
    std::filesystem::current_path(folder_.path());
}

// The folder itself goes when folder_ does, after the working directory is back.
ScratchDirectory::~ScratchDirectory() {
    // The error_code form keeps a failed change from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::filesystem::path ScratchDirectory::write(const std::string& name,
                                              const std::string& content) const {
    std::filesystem::path file = folder_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << content;
    // Output is buffered, so a failed open or a full disk is sure to show only after the flush.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file;
}

std::filesystem::path ScratchDirectory::writeRecorder(const std::string& name,
                                                      const std::filesystem::path& record) const {
    // The arguments go to a ".part" file that mv then renames, so a reader never sees half of
    // them.
    std::filesystem::path program =
        write(name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part' && mv '" +
                        record.string() + ".part' '" + record.string() + "'\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    return program;
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // An empty file gives an empty string, which differs from the nothing of a file that cannot be
    // opened.
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::optional<std::string> waitForFile(const std::filesystem::path& file,
                                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code error;
        // Existence is tested before the deadline, so even a limit of zero looks once.
        if (std::filesystem::exists(file, error)) {
            return readFile(file);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
