#pragma once

// The help page in a window of the calculator's own, for a machine where
// neither Internet Explorer nor the desktop can open it: a text browser over
// the page, which follows the page's links within it. One per main window,
// shown again by each later "Aide"; it takes no input from the main window.
//
// The event thread.

#include <QDialog>
#include <filesystem>

class QTextBrowser;

class HelpWindow : public QDialog {
public:
    // The help window of `parent`, made on first use, showing `page`.
    static HelpWindow* show(QWidget* parent, const std::filesystem::path& page);

private:
    explicit HelpWindow(QWidget* parent);

    QTextBrowser* browser_;
};
