// kestrel: the converter's window. Start-up in its fixed order: the table
// engine's process-wide objects, the application, the visual style, the
// main window, the message loop.
//
//   kestrel [FILE]   FILE (.rbp or .rbpn, a path or a file:// URL, as a file
//                    manager's "Open with" passes it) starts chosen, with the
//                    direction its name tells.
#include <QApplication>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

#include "app/gui/desktop_file_manager.h"
#include "app/gui/dialogs.h"
#include "app/gui/form_main.h"
#include "app/gui/qt_translations.h"
#include "app/gui/visual_style.h"
#include "app/resource_registry.h"
#include "app/windows_side.h"

int main(int argc, char** argv) {
  using namespace kestrel::app;

  StartWindowsEngine();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrel"));
  const std::unique_ptr<QTranslator> qtTexts = InstallQtTranslations();

  QtDialogs dialogs;
  ApplyVisualStyleOrReport(application, ResourceRegistry::Program(), dialogs);

  DesktopFileManager fileManager;
  TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
  form.show();
  // After show: showing the window clears both paths.
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() > 1) {
    const QString& given = arguments.at(1);
    const QUrl url(given);
    const QString path = url.isLocalFile() ? url.toLocalFile() : given;
    form.OpenGameFile(path.toUtf8().toStdString());
  }

  return QApplication::exec();
}
