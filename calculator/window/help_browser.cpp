#include "help_browser.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <stdexcept>
#include <string>
#include <system_error>

#include "program_starter.h"

HelpBrowser::HelpBrowser(WinePath drives) : drives_(std::move(drives)) {}

std::optional<std::filesystem::path> HelpBrowser::find(std::string_view driveLetter) const {
    std::string path(driveLetter);
    path += kProgramTail;
    return drives_.resolve(path);
}

namespace {

std::filesystem::path helpPage() {
    std::error_code error;
    std::filesystem::path page =
        std::filesystem::absolute(std::string(HelpBrowser::kHelpPage), error);
    if (error) {
        throw std::runtime_error("cannot locate the help page " +
                                 std::string(HelpBrowser::kHelpPage) + ": " + error.message());
    }
    return page;
}

}  // namespace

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
    const bool throughWine = command.program != program.string();
    const std::string argument =
        throughWine ? drives_.toWindows(page).value_or(page.string()) : page.string();
    engine::ProgramStarter::start(program.string(), {argument});
}
