/*
 * Builds two network namespaces joined by a veth pair by running ip, and breaks the traffic
 * between them by loading nftables rules. Commands go through run, which hands back a failing
 * status; runOrThrow turns that into an exception, while clean-up ignores it. The constructor
 * clears leftovers, adds the namespaces, the link and the addresses in that order, and undoes it
 * all if a step throws. Each fault empties both rule tables before loading its own drop rules at
 * the receiving end. Entered switches only the calling thread.
 */
#include "netns_link.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "base/errno_text.h"
#include "testing/child_process.h"

namespace gateway::testing_support {

namespace {

using testsupport::ChildProcess;

constexpr std::chrono::seconds kCommandLimit(20);
// Names of this test's namespaces: the prefix, the owning process, a role letter.
constexpr const char* kPrefix = "sqlgwtest-";

// iproute2 and nftables install in sbin folders, which a PATH may leave out.
std::string systemProgram(const std::string& name) {
    std::string path = testsupport::findProgram(name);
    // The first hit wins: a folder is tried only while path is still empty. An empty result means
    // no executable was found, which run and unavailableReason test for.
    for (const char* folder : {"/usr/sbin/", "/sbin/"}) {
        if (path.empty() && ::access((std::string(folder) + name).c_str(), X_OK) == 0) {
            path = std::string(folder) + name;
        }
    }
    return path;
}

ChildProcess::Result run(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = {}) {
    const std::string path = systemProgram(program);
    if (path.empty()) {
        throw std::runtime_error("no " + program + " program on this machine");
    }
    ChildProcess child(path, args);
    child.writeInput(input);
    return child.finish(kCommandLimit);
}

std::string describe(const std::string& program, const std::vector<std::string>& args,
                     const ChildProcess::Result& result) {
    std::string text = program;
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text + " failed (status " + std::to_string(result.status) + "): " + result.err;
}

void runOrThrow(const std::string& program, const std::vector<std::string>& args,
                const std::string& input = {}) {
    const ChildProcess::Result result = run(program, args, input);
    if (result.status != 0) {
        throw std::runtime_error(describe(program, args, result));
    }
}

// Ends what runs in the namespace and removes it; quiet, for clean-up.
void removeNamespace(const std::string& name) noexcept {
    // A namespace lives on while a process is in it, even after its name is deleted, so the
    // processes are killed first. A name that does not exist merely gives failing statuses, which
    // are not looked at, so the constructor can call this before anything was made.
    try {
        const ChildProcess::Result pids = run("ip", {"netns", "pids", name});
        std::istringstream list(pids.out);
        for (pid_t pid = 0; list >> pid;) {
            // This process is itself listed when its main thread is inside the namespace, and must
            // not kill itself.
            if (pid > 0 && pid != ::getpid()) {
                ::kill(pid, SIGKILL);
            }
        }
        run("ip", {"netns", "delete", name});
    } catch (const std::exception&) {
        // Nothing more can be done about a namespace that will not go.
    }
}

// Namespaces of this test whose process has gone without removing them.
void removeStaleNamespaces() {
    const ChildProcess::Result listed = run("ip", {"netns", "list"});
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        // ip may print an id after the name, as in "NAME (id: 0)"; without a space the whole line
        // is the name.
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const std::string owner = name.substr(std::char_traits<char>::length(kPrefix));
        // From "sqlgwtest-42-s" owner is "42-s", and strtol stops at the dash with 42. Text
        // without a leading number gives 0, which the next check passes over.
        const pid_t pid = static_cast<pid_t>(std::strtol(owner.c_str(), nullptr, 10));
        // Signal 0 is not delivered and only tests for the process. ESRCH alone means it is gone,
        // so the namespaces of a running test, this one included, are kept.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
            removeNamespace(name);
        }
    }
}

}  // namespace

std::string NetnsLink::unavailableReason() {
    if (::geteuid() != 0) {
        return "making network namespaces needs root (ip netns add), and this test runs as uid " +
               std::to_string(::geteuid());
    }
    for (const char* program : {"ip", "nft"}) {
        if (systemProgram(program).empty()) {
            return std::string("no ") + program + " program (iproute2, nftables: see " +
                   "scripts/install-deps)";
        }
    }
    const ChildProcess::Result listed = run("ip", {"netns", "list"});
    if (listed.status != 0) {
        return "ip netns is unavailable: " + listed.err;
    }
    return {};
}

NetnsLink::NetnsLink()
    : server_(kPrefix + std::to_string(::getpid()) + "-s"),
      client_(kPrefix + std::to_string(::getpid()) + "-c") {
    // The names hold just the process id and a role letter, so a process can have one NetnsLink at
    // a time: making a second removes the first one's namespaces.
    removeStaleNamespaces();
    // An earlier fixture of this same process that could not clean up.
    removeNamespace(server_);
    removeNamespace(client_);
    try {
        runOrThrow("ip", {"netns", "add", server_});
        runOrThrow("ip", {"netns", "add", client_});
        // Made inside the namespaces, so that no name ever appears among the machine's own
        // interfaces.
        runOrThrow("ip", {"link", "add", "gw0", "netns", server_, "type", "veth", "peer", "name",
                          "cl0", "netns", client_});
        // A /30 has two host addresses, here .1 and .2, so each side reaches the other directly,
        // with no route added by hand.
        runOrThrow("ip", {"-n", server_, "addr", "add", std::string(kServerAddress) + "/30", "dev",
                          "gw0"});
        runOrThrow("ip", {"-n", client_, "addr", "add", std::string(kClientAddress) + "/30", "dev",
                          "cl0"});
        for (const auto& [name, device] : {std::pair{server_, "gw0"}, std::pair{client_, "cl0"}}) {
            // Interfaces in a new namespace start down, loopback included.
            runOrThrow("ip", {"-n", name, "link", "set", "lo", "up"});
            runOrThrow("ip", {"-n", name, "link", "set", device, "up"});
        }
    } catch (...) {
        // The destructor does not run for a constructor that threw.
        removeAll();
        throw;
    }
}

NetnsLink::~NetnsLink() noexcept {
    removeAll();
}

void NetnsLink::removeAll() noexcept {
    removeNamespace(server_);
    removeNamespace(client_);
}

std::vector<std::string> NetnsLink::inServer() const {
    return {systemProgram("ip"), "netns", "exec", server_};
}

void NetnsLink::setFault(const std::string& name, const std::string& inputRules) {
    // Declaring the table before deleting it makes the deletion succeed whether or not the
    // table was there; the file is one transaction, so no packet sees the link half changed.
    std::string text = "table inet fault\ndelete table inet fault\n";
    // Empty rules send just the two lines above, which leaves no table. Otherwise the chain sees
    // packets delivered to this host, and the accept policy passes those the rules do not drop.
    if (!inputRules.empty()) {
        text +=
            "table inet fault {\n  chain in {\n    type filter hook input priority 0; "
            "policy accept;\n    " +
            inputRules + "\n  }\n}\n";
    }
    runOrThrow("ip", {"netns", "exec", name, systemProgram("nft"), "-f", "-"}, text);
}

void NetnsLink::clearFaults() {
    setFault(server_, {});
    setFault(client_, {});
}

void NetnsLink::loseServerTrafficAfter(std::uint64_t bytes) {
    clearFaults();
    setFault(client_, "ip saddr " + std::string(kServerAddress) + " quota over " +
                          std::to_string(bytes) + " bytes drop");
}

void NetnsLink::loseServerTraffic() {
    clearFaults();
    setFault(client_, "ip saddr " + std::string(kServerAddress) + " drop");
}

void NetnsLink::partition() {
    clearFaults();
    setFault(client_, "ip saddr " + std::string(kServerAddress) + " drop");
    setFault(server_, "ip saddr " + std::string(kClientAddress) + " drop");
}

void NetnsLink::restore() {
    clearFaults();
}

NetnsLink::Entered::Entered(const std::string& name) {
    // A network namespace belongs to a thread; /proc/self would give the main thread's.
    previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous_ < 0) {
        throw std::runtime_error("cannot open this thread's network namespace: " +
                                 base::errnoText(errno));
    }
    const std::string path = "/run/netns/" + name;
    const int target = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // Saved before the close calls, which may overwrite errno. previous_ is closed by hand
        // too, as the destructor does not run after this throw.
        const int error = errno;
        if (target >= 0) {
            ::close(target);
        }
        ::close(previous_);
        throw std::runtime_error("cannot enter the network namespace " + name + ": " +
                                 base::errnoText(error));
    }
    ::close(target);
}

// Must run on the thread that made the object, since setns moves its caller.
NetnsLink::Entered::~Entered() noexcept {
    ::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
}

}  // namespace gateway::testing_support
