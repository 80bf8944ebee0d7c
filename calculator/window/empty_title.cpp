/*
 * Writes zero-length X11 title properties for a window whose title is empty. keep installs the
 * filter, which calls clear after the window is shown or its title changes, since Qt has by then
 * written a title of its own. Without XCB support in the build, clear has no effect.
 */
#include "empty_title.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef MORVADINE_WITH_XCB
#include <xcb/xcb.h>
#endif

namespace {

#ifdef MORVADINE_WITH_XCB
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // The request waits for the server's answer. The 0 asks for the atom to be created if it does
    // not exist yet, and a failed request gives a null reply, passed on as XCB_ATOM_NONE.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // XCB allocates replies with malloc, so free releases them; a null reply is harmless here.
    std::free(reply);
    return atom;
}
#endif

}  // namespace

void EmptyTitle::keep(QWidget* window) {
    window->installEventFilter(new EmptyTitle(window));
}

EmptyTitle::EmptyTitle(QWidget* window) : QObject(window), window_(window) {}

bool EmptyTitle::eventFilter(QObject* watched, QEvent* event) {
    // Qt has written the title by the time either arrives: the native window
    // exists before the widget is told it is shown, and a new title reaches
    // the window system before the widget is told of it.
    if (watched == window_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::WindowTitleChange)) {
        clear();
    }
    return false;
}

void EmptyTitle::clear() const {
    // The check for a created window comes before winId, which would otherwise force a native
    // window into being.
    if (!window_->windowTitle().isEmpty() || !window_->testAttribute(Qt::WA_WState_Created)) {
        return;
    }
#ifdef MORVADINE_WITH_XCB
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The interface is null when Qt runs on a platform other than X11, such as Wayland.
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto window = static_cast<xcb_window_t>(window_->winId());
    const xcb_atom_t netName = internAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (netName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        // Replacing with 0 elements of 8 bits leaves the property present but empty, rather than
        // deleting it.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netName, utf8, 8, 0,
                            nullptr);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    // XCB buffers requests; the flush sends them now.
    xcb_flush(connection);
#endif
}
