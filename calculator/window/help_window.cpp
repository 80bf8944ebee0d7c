/*
 * Shows a local help page in a non-modal text browser window, kept as a child of the caller's
 * widget and found again by its object name.
 */
#include "help_window.h"

#include <QString>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

HelpWindow::HelpWindow(QWidget* parent) : QDialog(parent), browser_(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("AidePage"));
    setWindowTitle(QStringLiteral("Aide"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->setOpenExternalLinks(false);
    resize(640, 560);
}

HelpWindow* HelpWindow::show(QWidget* parent, const std::filesystem::path& page) {
    // The parent must not be null: it is searched here before any window exists.
    auto* window = parent->findChild<HelpWindow*>(QStringLiteral("AidePage"));
    if (window == nullptr) {
        window = new HelpWindow(parent);
    }
    window->browser_->setSource(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    // Qualified because the static show hides QDialog's own.
    window->QDialog::show();
    window->raise();
    window->activateWindow();
    return window;
}
