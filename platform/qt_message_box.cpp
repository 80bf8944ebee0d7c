/*
 * Turns the ANSI text and caption into Qt strings, picks an icon and runs a modal box on the
 * calling thread. An existing application object is used only if it belongs to this thread and
 * supports widgets; otherwise the caller gets false and can report elsewhere.
 */
#include "platform/qt_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <memory>

#include "platform/code_page.h"

namespace platform {
namespace {

QString fromAnsi(const std::string& text) {
    std::u16string units;
    decodeToUtf16(charsetOfCodePage(CP_ACP), text, InvalidInput::Replace, units);
    QString result = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

QMessageBox::Icon iconOf(UINT type) {
    // The mask keeps the icon bits and drops the button choice: 0x11 gives 0x10, MB_ICONERROR.
    switch (type & 0xF0) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONWARNING:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

}  // namespace

bool showQtMessageBox(const std::string& text, const std::string& caption, UINT type) {
    // Declared before the box, so that it is destroyed after it.
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (existing->thread() != QThread::currentThread() ||
            qobject_cast<QApplication*>(existing) == nullptr) {
            return false;
        }
    } else {
        // Static because QApplication keeps references to argc and argv.
        static int argc = 1;
        static char name[] = "launcher";
        static char* argv[] = {name, nullptr};
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    QMessageBox box(iconOf(type), fromAnsi(caption), fromAnsi(text), QMessageBox::Ok);
    // The text is the system's or an application's, never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return true;
}

}  // namespace platform
