#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "testing/child_process.h"

namespace testsupport {

// A private virtual X server for one test: Xvfb on a display number it picks
// itself (-displayfd), not listening on TCP. The server is asked to end
// (SIGTERM) and waited for when the object goes away, so that it removes its
// lock file and socket. Used from the test's thread.
class Xvfb {
public:
    // Starts `program` (a path, or a name looked up on PATH) with `options`
    // after the display options ("-screen", "0", "1024x768x24", say) and
    // waits up to `limit` for it to announce its display.
    explicit Xvfb(const std::vector<std::string>& options = {}, const std::string& program = "Xvfb",
                  std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~Xvfb() noexcept;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // The display name (":N"); empty when the server did not start.
    const std::string& display() const { return display_; }
    // Why display() is empty: the start failure, with what the server wrote
    // to its standard error.
    const std::string& failure() const { return failure_; }

private:
    base::TemporaryFolder folder_{"xvfb"};  // holds the server's standard error
    std::optional<ChildProcess> server_;
    std::string display_;
    std::string failure_;
};

}  // namespace testsupport
