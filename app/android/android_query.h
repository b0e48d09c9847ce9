// An Android query: one SELECT given as lines of text, walked like a table.
#pragma once

#include <string>
#include <vector>

#include "app/android/android_data_set.h"

namespace kestrel::app {

class AndroidQuery final : public AndroidDataSet<IQuery> {
 public:
  explicit AndroidQuery(AndroidConnection& connection);

  // The lines are joined with CR LF (each line ended by one) into one text,
  // which must hold exactly one statement.
  void SetSQL(const std::vector<std::string>& lines) override;
  const std::string& SQLText() const { return FText; }
  void Open() override;

 private:
  std::string FText;
};

}  // namespace kestrel::app
