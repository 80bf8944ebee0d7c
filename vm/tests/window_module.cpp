// A main class that uses the toolkit. Its first argument says what it does:
//   close      shows a window that closes itself from the event loop;
//   throw      shows a window whose timer throws from the event loop;
//   exit       shows a window whose timer ends the process with status 7;
//   dialog     runs a modal dialog that nobody closes;
//   none       opens no window;
//   fonts      fails telling whether fontconfig had its font caches mapped
//              when the entry point began;
//   stream     says it needs no toolkit, and fails telling whether the
//              toolkit's application object exists all the same.

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "vm/application.h"
#include "vm/runtime.h"
#include "vm/tests/font_caches.h"

VM_TOOLKIT_CHOICE(VmTestWindow) {
    return !args.empty() && args[0] == "stream" ? vm::Toolkit::None : vm::Toolkit::Needed;
}

// Its window shows text at once.
VM_FONTS_AT_START(VmTestWindow);

VM_MAIN_CLASS(VmTestWindow) {
    const std::string mode = args.empty() ? "none" : args[0];
    if (mode == "none") {
        return;
    }
    if (mode == "fonts") {
        throw std::runtime_error(vm::test::fontCachesMapped() ? "fonts loaded"
                                                              : "fonts not loaded");
    }
    if (mode == "stream") {
        throw std::runtime_error(QCoreApplication::instance() == nullptr ? "no application object"
                                                                         : "an application object");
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
