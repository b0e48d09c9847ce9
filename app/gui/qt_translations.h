// Qt's own texts (the file dialog, the buttons of message boxes) in Russian,
// like every other text of the program. Debian ships them in
// qt6-translations-l10n; without that package Qt's English texts stay.
#pragma once

#include <memory>

class QTranslator;

namespace kestrel::app {

// Installs Qt's Russian translation in the application; nothing when it is
// not on this machine. Destroying the translator takes it out again.
std::unique_ptr<QTranslator> InstallQtTranslations();

}  // namespace kestrel::app
