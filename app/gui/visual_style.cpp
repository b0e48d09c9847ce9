/*
 * Loads the style sheet resource, decodes it as UTF-8, sets it on the whole application, then
 * checks that Qt could parse it and clears it if not. Qt reports a parse failure only through its
 * message log, so StyleSheetParses swaps in its own handler and polishes a hidden widget to make
 * Qt parse the sheet.
 */
#include "app/gui/visual_style.h"

#include <QApplication>
#include <QStringDecoder>
#include <QWidget>

#include <string>

namespace kestrel::app {
namespace {

// Qt reports a style sheet it cannot parse only as a warning while styling
// a widget; the warning is caught here, for the length of one probe.
bool gParseFailed = false;
// The handler active before the probe, kept so unrelated messages still reach it and so it can be
// put back afterwards.
QtMessageHandler gPreviousHandler = nullptr;

void CatchParseWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.contains(QLatin1String("Could not parse"))) {
    gParseFailed = true;
    return;
  }
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}

bool StyleSheetParses(QApplication& application) {
  gParseFailed = false;
  gPreviousHandler = qInstallMessageHandler(CatchParseWarning);
  {
    // Polishing applies the application style sheet, which is when Qt parses it; the block ends
    // the widget before the old handler is restored, so every warning the probe causes reaches
    // CatchParseWarning.
    QWidget probe;
    probe.setAttribute(Qt::WA_DontShowOnScreen);
    probe.ensurePolished();
  }
  qInstallMessageHandler(gPreviousHandler);
  gPreviousHandler = nullptr;
  return !gParseFailed;
}

}  // namespace

void ApplyVisualStyle(QApplication& application, const ResourceRegistry& resources,
                      std::string_view name) {
  const std::string shownName(name);
  const auto data = resources.Find(kStyleResourceType, name);
  if (!data) {
    throw EStyleError("Style resource " + shownName + " not found");
  }
  if (data->empty()) {
    throw EStyleError("Style resource " + shownName + " is empty");
  }
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString sheet =
      decoder.decode(QByteArrayView(reinterpret_cast<const char*>(data->data()),
                                    static_cast<qsizetype>(data->size())));
  if (decoder.hasError()) {
    throw EStyleError("Style resource " + shownName + " is not UTF-8 text");
  }
  // The sheet must be set before the probe, since only a set sheet gets parsed; on failure it is
  // cleared so the standard look applies.
  application.setStyleSheet(sheet);
  if (!StyleSheetParses(application)) {
    application.setStyleSheet(QString());
    throw EStyleError("Style " + shownName + " cannot be applied: its style sheet does not parse");
  }
}

void ApplyVisualStyleOrReport(QApplication& application, const ResourceRegistry& resources,
                              IDialogs& dialogs, std::string_view name) {
  try {
    ApplyVisualStyle(application, resources, name);
  } catch (const std::exception& e) {
    dialogs.ShowError(e.what());
  }
}

}  // namespace kestrel::app
