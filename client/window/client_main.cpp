// The Client main class's entry, apart from the window: a command line that
// asks for the console runs it here, on the standard streams, without the
// window toolkit and without the window's class module; any other loads the
// window's module (ClientWindow) and starts the window there.

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "client/connection/network.h"
#include "client/connection/tls_channel.h"
#include "client/console/console_main.h"
#include "client/session/parameter_reader.h"
#include "vm/application.h"
#include "vm/runtime.h"

namespace {

using WindowMain = void (*)(const std::vector<std::string>& args);

}  // namespace

// Console mode needs no toolkit; a command line that cannot be read is
// reported by the entry point, with the toolkit as before.
VM_TOOLKIT_CHOICE(Client) {
    try {
        if (sqlclient::readCommandLineParameters(args).con) {
            return vm::Toolkit::None;
        }
    } catch (const sqlclient::ParameterError&) {
        return vm::Toolkit::Needed;
    }
    // The window's module loads while the toolkit starts.
    vm::runtime::preloadClass("ClientWindow");
    return vm::Toolkit::Needed;
}

// The window's menu bar and fields show text as soon as it appears; the console, which needs no
// toolkit, never loads fonts.
VM_FONTS_AT_START(Client);

VM_MAIN_CLASS(Client) {
    // A bad command line fails before anything is loaded or built.
    const sqlclient::ParameterValues values = sqlclient::readCommandLineParameters(args);
    // The TLS module travels in the class container, like the others, and loads at the first
    // TLS connection, from whichever thread makes it.
    NetWork::setTlsModuleLoader([] { return vm::runtime::loadClass(sqlclient::kTlsModuleClass); });
    if (values.con) {
        // The console's one connection object; the window's module, which has its own, is not
        // loaded in console mode.
        static NetWork net;
        sqlclient::runStandaloneConsole(net, values);
        return;
    }
    void* window = vm::runtime::loadClass("ClientWindow");
    auto start = reinterpret_cast<WindowMain>(::dlsym(window, "clientWindowMain"));
    if (start == nullptr) {
        throw std::runtime_error("the class module ClientWindow has no clientWindowMain");
    }
    start(args);
}
