#include "app/gui/desktop_file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QUrl>

#include "engine/platform/file_manager.h"

namespace kestrel::app {
namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
// A file manager started by bus activation may take a while to come up.
constexpr int kCallTimeoutMs = 10000;

}  // namespace

QString FileItemUri(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

void DesktopFileManager::ShowItem(const std::string& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    engine::platform::ShowInFileManager(path);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kObjectPath, kInterface, "ShowItems");
  call << QStringList{FileItemUri(path)} << QString();
  // Asynchronous, so the window never waits for the file manager; when the
  // call fails (no file manager on the bus), the folder is opened instead.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* w) {
    if (w->isError()) engine::platform::ShowInFileManager(path);
    w->deleteLater();
  });
}

}  // namespace kestrel::app
