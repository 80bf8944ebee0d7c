#pragma once

// Qt's own texts (file dialogs, their buttons and questions) in French, as the
// rest of the calculator: loads Qt's translation "qtbase_fr" from Qt's
// translations folder and installs it in the application. Event thread only,
// after the QApplication exists.
namespace QtTranslation {

// Installs the translation once per process; later calls do nothing. When the
// translation cannot be loaded (Qt's translations not installed), one line on
// standard error says so and Qt's texts stay in English.
void installFrench();

}  // namespace QtTranslation
