/*
 * Finds the calculator's help page on disk and hands it to a browser. Both ways of opening go
 * through helpPage, which takes the working directory and the running program's folder from the
 * system and leaves the choice among the candidate places to locatePage, so they agree on the
 * page. The drive map serves to find a browser under a drive letter and to rewrite the page's path
 * for a program run through wine. The installed data folder is one setting shared by the whole
 * process and read anew on each search.
 */
#include "help_browser.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "program_starter.h"

HelpBrowser::HelpBrowser(WinePath drives) : drives_(std::move(drives)) {}

// The letter comes without a colon, since the tail supplies it: "C" becomes "C:\Program
// Files\Internet Explorer\IExplore.exe" before the drive map resolves it.
std::optional<std::filesystem::path> HelpBrowser::find(std::string_view driveLetter) const {
    std::string path(driveLetter);
    path += kProgramTail;
    return drives_.resolve(path);
}

namespace {

// Where an installed calculator keeps its data, set by the build from its
// install folders: relative to the program's folder, and as installed.
constexpr std::string_view kDataFromProgramFolder = MORVADINE_DATA_FROM_BINDIR;
constexpr std::string_view kInstalledDataFolder = MORVADINE_DATA_DIR;

// Built on first use and returned by reference, so the setter changes the very object the getter
// exposes. No lock guards it.
std::filesystem::path& installedDataFolderSetting() {
    static std::filesystem::path folder{kInstalledDataFolder};
    return folder;
}

}  // namespace

const std::filesystem::path& HelpBrowser::installedDataFolder() {
    return installedDataFolderSetting();
}

void HelpBrowser::setInstalledDataFolder(std::filesystem::path folder) {
    installedDataFolderSetting() = std::move(folder);
}

std::filesystem::path HelpBrowser::locatePage(const std::filesystem::path& workingDirectory,
                                              const std::filesystem::path& programFolder) {
    std::filesystem::path here = workingDirectory / kHelpPage;
    std::vector<std::filesystem::path> installed;
    if (!programFolder.empty() && !kDataFromProgramFolder.empty()) {
        // Normalising works on the text alone: with "/opt/calc/bin" and "../share", the page is
        // "/opt/calc/share/aide.htm".
        installed.push_back(
            (programFolder / kDataFromProgramFolder / kHelpPage).lexically_normal());
    }
    if (!installedDataFolder().empty()) {
        installed.push_back(installedDataFolder() / kHelpPage);
    }
    // With an error code the checks don't throw; a place that cannot be examined counts as having
    // no page.
    std::error_code error;
    if (std::filesystem::is_regular_file(here, error)) {
        return here;
    }
    for (const std::filesystem::path& page : installed) {
        if (std::filesystem::is_regular_file(page, error)) {
            return page;
        }
    }
    return here;
}

namespace {

std::filesystem::path helpPage() {
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    if (error) {
        throw std::runtime_error("cannot locate the help page " +
                                 std::string(HelpBrowser::kHelpPage) + ": " + error.message());
    }
    // The running program, for the data folder of an installed calculator; an
    // unreadable link only leaves that place out.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return HelpBrowser::locatePage(working,
                                   error ? std::filesystem::path() : program.parent_path());
}

}  // namespace

std::filesystem::path HelpBrowser::page() {
    return helpPage();
}

void HelpBrowser::openWithDesktop() {
    const std::filesystem::path page = helpPage();
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.string()));
    if (!QDesktopServices::openUrl(url)) {
        throw std::runtime_error("the desktop cannot open the help page " + page.string());
    }
}

void HelpBrowser::open(const std::filesystem::path& program) const {
    const std::filesystem::path page = helpPage();
    // A program that runs through wine sees the page under a drive letter.
    const auto command = engine::ProgramStarter::commandFor(program.string(), {page.string()});
    // A command whose program differs from the one given means a launcher was put in front of it.
    const bool throughWine = command.program != program.string();
    // A page that no drive maps to keeps its Unix path.
    const std::string argument =
        throughWine ? drives_.toWindows(page).value_or(page.string()) : page.string();
    engine::ProgramStarter::start(program.string(), {argument});
}
