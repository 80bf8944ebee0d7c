// The calculator's modules linked into an ordinary executable: the toolkit's
// application object is made here, the main class's entry point builds and
// shows the window, and the event loop runs. Against the deliverable it shows
// what the launcher and its resources add to the start-up.

#include <QApplication>
#include <string>
#include <vector>

extern "C" void vmMain_Morvadine(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vmMain_Morvadine(std::vector<std::string>(argv + 1, argv + argc));
    return QApplication::exec();
}
