// The smallest Qt Widgets program with a window: one label, shown. The window
// start-up bench measures the deliverables against it.

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel label(QStringLiteral("Une étiquette"));
    label.show();
    return QApplication::exec();
}
