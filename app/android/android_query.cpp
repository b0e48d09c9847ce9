/*
 * Builds the query text from lines; setting it closes any open cursor first, and Open hands the
 * whole text to the cursor.
 */
#include "app/android/android_query.h"

namespace kestrel::app {

AndroidQuery::AndroidQuery(AndroidConnection& connection)
    : AndroidDataSet<IQuery>(connection, "query") {}

void AndroidQuery::SetSQL(const std::vector<std::string>& lines) {
  Close();
  FText.clear();
  for (const std::string& line : lines) FText += line + "\r\n";
}

void AndroidQuery::Open() { FCursor.Open(FText); }

}  // namespace kestrel::app
