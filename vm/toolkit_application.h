#pragma once

// The toolkit's application object as the execution component runs it: a
// QApplication that keeps the first exception an event handler lets out
// (ending the event loop, so that the run reports it) and, when the run has no
// display, closes every window that is shown and remembers that one was, so
// that an application without a display never waits for a window nobody can
// see. Created and destroyed by ApplicationRunner on the run thread.

#include <QApplication>
#include <exception>

namespace vm {

class ToolkitApplication : public QApplication {
    Q_OBJECT

public:
    enum class Display { Available, Missing };

    // `argc` and `argv` must outlive the object, as QApplication requires.
    ToolkitApplication(int& argc, char** argv, Display display);

    bool notify(QObject* receiver, QEvent* event) override;

    // The first exception an event handler let out, or null; taking it clears it.
    std::exception_ptr takePendingException();
    // Whether a window was shown while no display is available.
    bool windowShownWithoutDisplay() const { return windowShownWithoutDisplay_; }
    // Whether any top-level window is visible.
    static bool hasVisibleWindows();

private:
    void closeShownWindow(QObject* receiver);

    Display display_;
    std::exception_ptr pending_;
    bool windowShownWithoutDisplay_ = false;
};

}  // namespace vm
