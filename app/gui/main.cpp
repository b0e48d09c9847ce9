// kestrel: the converter's window. Start-up in its fixed order: the table
// engine's process-wide objects, the application, the visual style, the
// main window, the message loop.
#include <QApplication>

#include "app/gui/desktop_file_manager.h"
#include "app/gui/dialogs.h"
#include "app/gui/form_main.h"
#include "app/gui/visual_style.h"
#include "app/resource_registry.h"
#include "app/windows_side.h"

int main(int argc, char** argv) {
  using namespace kestrel::app;

  StartWindowsEngine();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kestrel"));

  QtDialogs dialogs;
  ApplyVisualStyleOrReport(application, ResourceRegistry::Program(), dialogs);

  DesktopFileManager fileManager;
  TFormMain form(ProgramWindowsSideFactory(), dialogs, fileManager);
  form.show();

  return QApplication::exec();
}
