// pagehost PAGE-FILE: shows the client surface hosted, with the <param>
// elements of the page file as its parameters. The program ends when its
// window is closed.

#include <QApplication>
#include <exception>
#include <iostream>

#include "page_host.h"
#include "vm/runtime.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pagehost PAGE-FILE" << std::endl;
        return 2;
    }
    try {
        sqlclient::PageParameters page = sqlclient::PageHost::readPage(argv[1]);
        if (!vm::runtime::displayAvailable()) {
            std::cerr << "pagehost: no display is available: set DISPLAY to a running X server"
                      << std::endl;
            return 1;
        }
        vm::runtime::provideRuntimeFolder();
        QApplication application(argc, argv);
        sqlclient::PageHost host(std::move(page),
                                 QStringLiteral("pagehost - ") + QString::fromLocal8Bit(argv[1]));
        host.show();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::cerr << "pagehost: " << error.what() << std::endl;
        return 1;
    }
}
