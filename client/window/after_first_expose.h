#pragma once

// Work that the first sight of a window need not wait for: it runs once the window system has
// mapped the window and the toolkit has drawn it, so that the window appears as soon as it
// can. The toolkit's thread.

#include <QWidget>
#include <chrono>
#include <functional>

namespace sqlclient {

// Runs task once, on the toolkit's thread, when the top-level widget window has first been
// exposed and the toolkit has finished with that exposure (drawn the window), or after
// `latest` has passed, whichever comes first: a window that is never shown or stays hidden
// behind others does not hold the task back for ever. Nothing runs when window goes first.
void runAfterFirstExpose(QWidget* window, std::function<void()> task,
                         std::chrono::milliseconds latest = std::chrono::milliseconds(500));

}  // namespace sqlclient
