// The IDataSet half that Android tables and queries share: every call goes
// to the cursor that does the work.
#pragma once

#include <string>
#include <string_view>

#include "app/android/android_cursor.h"

namespace kestrel::app {

template <typename Interface>
class AndroidDataSet : public Interface {
 public:
  void Close() override { FCursor.Close(); }
  bool Active() const override { return FCursor.Active(); }
  void First() override { FCursor.First(); }
  void Next() override { FCursor.Next(); }
  bool Eof() const override { return FCursor.Eof(); }
  void Last() override { FCursor.Last(); }
  int64_t RecNo() const override { return FCursor.RecNo(); }
  IField& FieldByName(std::string_view name) override { return FCursor.FieldByName(name); }
  IField* FindField(std::string_view name) override { return FCursor.FindField(name); }

  AndroidCursor& Cursor() { return FCursor; }

 protected:
  AndroidDataSet(AndroidConnection& connection, std::string displayName)
      : FCursor(connection, std::move(displayName)) {}

  AndroidCursor FCursor;
};

}  // namespace kestrel::app
