/*
 * Gives the running application Qt's own French texts, trying at most once per process; if they
 * cannot be loaded, it reports the folder on stderr and carries on.
 */
#include "qt_translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <iostream>

namespace QtTranslation {

void installFrench() {
    static bool done = false;
    QCoreApplication* application = QCoreApplication::instance();
    // A call made before the application exists leaves done false, so a later call can still
    // install.
    if (done || application == nullptr) {
        return;
    }
    // Set before loading, so a failure is reported once and not retried.
    done = true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Owned by the application, which keeps using it for as long as it runs.
    auto* translator = new QTranslator(application);
    if (!translator->load(QStringLiteral("qtbase_fr"), folder)) {
        std::cerr << "Morvadine : la traduction française de Qt (qtbase_fr) est introuvable dans \""
                  << folder.toStdString() << "\", les textes de Qt restent en anglais" << std::endl;
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
}

}  // namespace QtTranslation
