#pragma once

// A private Wine prefix for the Windows tests: a 32-bit prefix in a
// temporary folder, booted once, with a persistent wineserver so that each
// program run costs only its own start, and stopped with everything in it
// when the session goes away. Runs Windows programs with their standard
// streams in files (Wine's helper processes outlive a run and would keep
// pipes open). Error boxes are observed through Wine's relay channel, which
// is limited to MessageBoxA. One thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/temporary_folder.h"
#include "testing/locale_folder.h"

namespace windows {

// One MessageBoxA call: the text (null text: nullopt), whether a caption was
// given, and the style.
struct ObservedBox {
    std::optional<std::string> text;
    bool hasCaption = false;
    unsigned style = 0;
};

struct WineRun {
    int exitStatus = -1;
    bool timedOut = false;
    std::string standardOutput;
    std::vector<ObservedBox> boxes;
    std::string wineDiagnostics;  // Wine's standard error, relay lines included
};

class WineSession {
public:
    // Whether wine, wineboot, wineserver and localedef are installed.
    static bool available();

    WineSession();
    ~WineSession() noexcept;
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    // Runs `program` (a Windows executable) with `arguments`; `environment`
    // entries NAME=value are added to the session's (LANG and LC_ALL
    // en_US.UTF-8, so the ANSI code page is 1252).
    WineRun run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) const;

    // Runs Wine's reg tool with `arguments`; throws when it fails.
    void reg(const std::vector<std::string>& arguments) const;

    // The path of a file of this machine as Windows programs in the prefix name it.
    static std::string windowsPath(const std::filesystem::path& path);

    const std::filesystem::path& folder() const { return folder_.path(); }
    // The locales the runs use; a test may make more in it.
    testsupport::LocaleFolder& locales() { return locales_; }

private:
    void runTool(const std::string& tool, const std::vector<std::string>& arguments) const;
    std::vector<std::string> baseEnvironment() const;

    base::TemporaryFolder folder_;
    testsupport::LocaleFolder locales_;
    std::string wine_;
    std::string wineserver_;
};

// The MessageBoxA calls among relay lines of Wine's standard error.
std::vector<ObservedBox> parseRelayBoxes(const std::string& diagnostics);

}  // namespace windows
