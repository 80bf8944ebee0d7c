#pragma once

// For tests: puts a folder of the test's own in the place of the installed
// calculator's data folder, where the help page is looked for last, and puts
// the previous one back when it goes. A calculator installed on the machine
// then never answers for the one under test. Used on the test's thread.

#include <filesystem>
#include <utility>

#include "help_browser.h"

class ScopedInstalledDataFolder {
public:
    explicit ScopedInstalledDataFolder(std::filesystem::path folder)
        : previous_(HelpBrowser::installedDataFolder()) {
        HelpBrowser::setInstalledDataFolder(std::move(folder));
    }
    ~ScopedInstalledDataFolder() { HelpBrowser::setInstalledDataFolder(std::move(previous_)); }
    ScopedInstalledDataFolder(const ScopedInstalledDataFolder&) = delete;
    ScopedInstalledDataFolder& operator=(const ScopedInstalledDataFolder&) = delete;

private:
    std::filesystem::path previous_;
};
