#pragma once
// What every Qt program of the project does before and after it creates its
// application object.
class QCoreApplication;
class QTranslator;

namespace dkx {

// Qt wants a private runtime folder and warns on standard error when
// XDG_RUNTIME_DIR is not set (a service, a shell under su, a container).
// Where none is set, this points it at a folder of our own,
// "<tmp>/drukkomat-runtime-<uid>", made with mode 0700. A name there that is
// not our own folder with exactly that mode (a link, a file, another user's
// folder) is not used: the variable then stays unset. Call before the
// application object is created.
void PrepareQtRuntimeFolder();

// Loads Qt's German translations, so the standard dialogs and buttons speak
// the program's language. Returns the translator installed (owned by app),
// or null when the translations are not installed.
QTranslator* InstallGermanQtTranslations(QCoreApplication& app);

}  // namespace dkx
