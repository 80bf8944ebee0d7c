#pragma once

#include <string>
#include <vector>

namespace engine {

// Starts outside programs for the calculator: by path, with no shell, with the
// calculator's working directory and environment, without waiting for them.
// A Windows executable (a file that begins with "MZ") is started through wine
// when wine is on PATH. Each started process is reaped by a small detached
// thread as soon as it ends, so none remains as a zombie; the calculator keeps
// no other handle to it. Stateless; any thread may call it.
class ProgramStarter {
public:
    // What starting `path` runs: the program file and its whole argument
    // vector, argv[0] included.
    struct Command {
        std::string program;
        std::vector<std::string> argv;
    };

    // The command for `path` with `arguments`, wine when the file is a Windows
    // executable and wine is found on PATH, the file itself otherwise.
    static Command commandFor(const std::string& path, const std::vector<std::string>& arguments);

    // Starts `path` with `arguments` (none for the calculator's tools) and
    // returns the new process's id. Throws std::runtime_error naming the path
    // and the system's reason when the program cannot be started.
    static int start(const std::string& path, const std::vector<std::string>& arguments = {});

    // Whether the file at `path` begins with the "MZ" mark of a Windows
    // executable.
    static bool isWindowsExecutable(const std::string& path);

    // The first executable regular file named `name` in the folders of PATH,
    // or an empty text.
    static std::string findOnPath(const std::string& name);
};

}  // namespace engine
