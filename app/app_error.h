// One shape for every failure the application shows: its kind, the native
// code where the failing part has one, and a UTF-8 message. The window, the
// convert command and the inspection commands catch anything and ask
// CurrentError() for this shape; nothing else converts an error's text.
//
// The engine's messages are its 8-bit text (names in the code page, file
// names as the system spells them); they are converted here. SQLite and the
// application itself speak UTF-8 already.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "engine/platform/abs_exception.h"

namespace kestrel::app {

enum class ErrorKind {
  ekEngine,        // EABSException: the engine's five-digit native code
  ekEngineCursor,  // EABSEngineError: a cursor's engine code (-1 to -13)
  ekDataLayer,     // EDatabaseError: component misuse, no code
  ekAndroid,       // ESQLiteError: SQLite's result code
  ekApplication,   // the converter's own failures (templates, a missing engine)
  ekUnknown,       // something that is no std::exception; no message
};

struct AppError {
  ErrorKind Kind = ErrorKind::ekUnknown;
  std::optional<int32_t> NativeCode;
  std::string Message;  // UTF-8; empty for ekUnknown
};

// Carries SQLite's result code and message (with what was being done). It is
// the data layer's database error, as the record-set contract expects.
class ESQLiteError : public engine::EDatabaseError {
 public:
  ESQLiteError(int resultCode, const std::string& message)
      : engine::EDatabaseError(message), FResultCode(resultCode) {}
  int ResultCode() const { return FResultCode; }

 private:
  int FResultCode;
};

AppError DescribeError(const std::exception_ptr& error);

// The exception being handled; call it inside a catch block.
inline AppError CurrentError() { return DescribeError(std::current_exception()); }

}  // namespace kestrel::app
