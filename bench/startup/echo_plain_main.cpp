// The echo application linked as an ordinary executable: the toolkit's
// application object is made as the execution component makes it, then the
// main class's entry point is called with the arguments after the program name.

#include <QApplication>
#include <string>
#include <vector>

extern "C" void vmMain_EchoApp(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vmMain_EchoApp(std::vector<std::string>(argv + 1, argv + argc));
    return 0;
}
