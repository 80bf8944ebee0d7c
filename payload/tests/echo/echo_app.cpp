// The main class of the echo test application. By its first argument it
//   --startup-probe  prints "entry <CLOCK_MONOTONIC ns> <peak resident KiB>"
//                    (the peak so far, VmHWM) and ends the process with
//                    status 0 (the start-up benchmark's probe);
//   --throw TEXT     throws std::runtime_error(TEXT);
//   --exit N         ends the process through the runtime with status N;
// and otherwise prints the argument count, one line per argument with its
// length in UTF-16 units as the toolkit counts them, and which application
// object the toolkit has, then returns.

#include <time.h>

#include <QApplication>
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "payload/tests/echo/echo_text.h"
#include "vm/application.h"
#include "vm/runtime.h"

VM_MAIN_CLASS(EchoApp) {
    if (!args.empty() && args[0] == "--startup-probe") {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        long peakKiB = -1;
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr &&
                   std::sscanf(line, "VmHWM: %ld kB", &peakKiB) != 1) {
            }
            std::fclose(status);
        }
        std::printf("entry %lld %ld\n",
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, peakKiB);
        vm::runtime::exit(0);
        return;
    }
    if (args.size() == 2 && args[0] == "--throw") {
        throw std::runtime_error(args[1]);
    }
    if (args.size() == 2 && args[0] == "--exit") {
        vm::runtime::exit(std::stoi(args[1]));
        return;
    }
    std::cout << "count " << args.size() << "\n";
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::cout << echo::argumentLine(static_cast<int>(i), args[i],
                                        QString::fromStdString(args[i]).size());
    }
    const char* toolkit = qobject_cast<QApplication*>(QCoreApplication::instance()) ? "QApplication"
                          : QCoreApplication::instance() ? "QCoreApplication"
                                                         : "none";
    std::cout << "toolkit " << toolkit << "\n";
    std::cout.flush();
}
