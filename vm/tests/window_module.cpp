// A main class that uses the toolkit. Its first argument says what it does:
//   close      shows a window that closes itself from the event loop;
//   throw      shows a window whose timer throws from the event loop;
//   exit       shows a window whose timer ends the process with status 7;
//   dialog     runs a modal dialog that nobody closes;
//   none       opens no window.

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "vm/application.h"
#include "vm/runtime.h"

VM_MAIN_CLASS(VmTestWindow) {
    const std::string mode = args.empty() ? "none" : args[0];
    if (mode == "none") {
        return;
    }
    if (mode == "dialog") {
        QDialog dialog;
        dialog.exec();
        return;
    }
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName("VmTestWindow");
    window->show();
    if (mode == "close") {
        QTimer::singleShot(0, window, &QWidget::close);
    } else if (mode == "throw") {
        QTimer::singleShot(0, window, [] { throw std::runtime_error("thrown from a handler"); });
    } else if (mode == "exit") {
        QTimer::singleShot(0, window, [] { vm::runtime::exit(7); });
    }
}
