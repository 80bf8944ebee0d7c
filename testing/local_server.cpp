/*
 * Supplies the steps a test needs around a private database server, from choosing a port to
 * reading a client's output. startOnFreePort ties several together: it takes a port from
 * freeLoopbackPort, passes it to the caller's start function and, when the attempts run out, adds
 * the log read by fileText to the error. No state is kept between calls.
 */
#include "testing/local_server.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/errno_text.h"
#include "base/tcp_socket.h"

namespace testsupport {

std::uint16_t freeLoopbackPort() {
    try {
        // Port 0 asks the system for a free port; the temporary socket lasts until this statement
        // ends, so localPort() can still read it.
        return base::TcpSocket::listenOn("127.0.0.1", 0, 1).localPort();
    } catch (const base::SocketError& error) {
        throw std::runtime_error("cannot pick a free loopback port: " + error.reason());
    }
}

std::string randomPassword() {
    std::random_device random;
    // Each digit carries 4 bits, 96 in all, and needs no quoting in SQL or connection strings.
    std::uniform_int_distribution<int> digit(0, 15);
    std::string password;
    for (int i = 0; i < 24; ++i) {
        password.push_back("0123456789abcdef"[digit(random)]);
    }
    return password;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::uint16_t startOnFreePort(const std::string& server,
                              const std::function<void(std::uint16_t port)>& start,
                              const std::function<std::filesystem::path()>& log) {
    std::string failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Outside the try: when no port can be had, the error leaves at once without another
        // attempt.
        const std::uint16_t port = freeLoopbackPort();
        try {
            start(port);
            return port;
        } catch (const std::runtime_error& error) {
            failures += std::string(error.what()) + "\n";
        }
    }
    throw std::runtime_error("the " + server + " server did not start:\n" + failures +
                             "server log:\n" + fileText(log()));
}

void giveToSystemUser(const std::filesystem::path& path, const std::string& user) {
    const passwd* owner = ::getpwnam(user.c_str());
    if (owner == nullptr) {
        throw std::runtime_error("the tests run as root and there is no \"" + user +
                                 "\" user to run the server");
    }
    // Changes this entry alone, not what a folder holds, so call it before filling the folder.
    if (::chown(path.c_str(), owner->pw_uid, owner->pw_gid) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to the " + user +
                                 " user: " + base::errnoText(errno));
    }
}

std::filesystem::path findOdbcDriver(const std::string& fileName,
                                     const std::vector<std::filesystem::path>& alsoIn) {
    std::vector<std::filesystem::path> folders = {"/usr/lib/odbc", "/usr/lib64/odbc",
                                                  "/usr/local/lib/odbc"};
    folders.insert(folders.end(), alsoIn.begin(), alsoIn.end());
    std::error_code error;
    // The multiarch folders: /usr/lib/<triplet>/odbc.
    for (std::filesystem::directory_iterator entry("/usr/lib", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        // For example, x86_64-linux-gnu matches and adds /usr/lib/x86_64-linux-gnu/odbc.
        if (entry->path().filename().string().find("-linux-") != std::string::npos) {
            folders.push_back(entry->path() / "odbc");
        }
    }
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path driver = folder / fileName;
        // The error_code overload reports a failed lookup without throwing, and the search goes
        // on.
        if (std::filesystem::exists(driver, error)) {
            return driver;
        }
    }
    return {};
}

std::string withSettings(std::string connection, const std::string& extra) {
    if (!extra.empty()) {
        // Joined without a separator, so a non-empty connection must already end in ';'.
        connection += extra;
        if (connection.back() != ';') {
            connection += ';';
        }
    }
    return connection;
}

std::vector<std::string> outputRows(const std::string& output, char separator) {
    std::vector<std::string> rows;
    std::istringstream lines(output);
    // A final line feed adds no row, but an empty line does: "1,2\n\n" with ',' gives "1|2" and
    // "".
    for (std::string line; std::getline(lines, line);) {
        for (char& c : line) {
            c = c == separator ? '|' : c;
        }
        rows.push_back(line);
    }
    return rows;
}

}  // namespace testsupport
