/*
 * Builds the engine's two exception kinds and their texts. EABSException keeps a native code, and
 * its message ends in " - Native error: " followed by that code padded to five digits. The
 * wrapping constructor puts context text in front and keeps the inner native code. EngineErrorText
 * maps engine result codes to fixed texts, and RaiseEngineErrorIfAny throws EABSEngineError for
 * any code other than ABS_ERR_OK.
 */
#include "engine/platform/abs_exception.h"

#include <fmt/format.h>

namespace kestrel::engine {

std::string ABSNativeMessage(int32_t nativeErrorCode, const std::string& errorMsg) {
  // Code 10147 gives "... - Native error: 10147" and code 42 gives "00042".
  return errorMsg + " - Native error: " + fmt::format("{:05d}", nativeErrorCode);
}

EABSException::EABSException(int32_t nativeErrorCode, const std::string& errorMsg)
    : std::runtime_error(ABSNativeMessage(nativeErrorCode, errorMsg)),
      FNativeError(nativeErrorCode) {}

EABSException::EABSException(const std::string& context, const EABSException& error)
    : std::runtime_error(context + error.what()), FNativeError(error.NativeError()) {}

std::string EngineErrorText(int32_t errorCode, const std::string& passedMessage) {
  switch (errorCode) {
    case ABS_ERR_INSERT_RECORD: return "Error adding record";
    case ABS_ERR_UPDATE_RECORD: return "Error updating record";
    case ABS_ERR_DELETE_RECORD: return "Error deleting record";
    case ABS_ERR_UPDATE_RECORD_MODIFIED:
      return "Error updating record - record was modified by another process";
    case ABS_ERR_DELETE_RECORD_MODIFIED:
      return "Error deleting record - record was modified by another process";
    case ABS_ERR_UPDATE_RECORD_DELETED:
      return "Error updating record - record was deleted by another process";
    case ABS_ERR_DELETE_RECORD_DELETED:
      return "Error deleting record - record was deleted by another process";
    // For constraint violations the caller's text is passed through unchanged.
    case ABS_ERR_CONSTRAINT_VIOLATED: return passedMessage;
    case ABS_ERR_UPDATE_RECORD_TEMPORARY: return "Cannot update record in temporary mode";
    case ABS_ERR_DELETE_RECORD_TEMPORARY: return "Cannot delete record in temporary mode";
    case ABS_ERR_CANCEL_TEMPORARY: return "Cannot cancel operation in temporary mode";
    case ABS_ERR_RECORD_LOCKED: return "Record is locked";
    case ABS_ERR_TABLE_LOCKED: return "Table is locked";
    // Unknown codes give an empty text, so RaiseEngineErrorIfAny still throws, but the message
    // holds only the prefix and the number.
    default: return {};
  }
}

EABSEngineError::EABSEngineError(int32_t errorCode, const std::string& errorMessage)
    : EDatabaseError("Roduzize Daduzo Error # " + std::to_string(errorCode) + " " + errorMessage),
      FErrorCode(errorCode),
      FErrorMessage(errorMessage) {}

void RaiseEngineErrorIfAny(int32_t errorCode, const std::string& passedMessage) {
  if (errorCode == ABS_ERR_OK) return;
  throw EABSEngineError(errorCode, EngineErrorText(errorCode, passedMessage));
}

}  // namespace kestrel::engine
