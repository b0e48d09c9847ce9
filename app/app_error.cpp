/*
 * Rethrows the stored exception to learn its type, then maps it to a kind, code and UTF-8 message.
 * A null pointer or a non-standard exception gives ekUnknown.
 */
#include "app/app_error.h"

#include "engine/platform/code_page.h"

namespace kestrel::app {

AppError DescribeError(const std::exception_ptr& error) {
  using engine::platform::MessageTextToUtf8;
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const engine::EABSException& e) {
    return {ErrorKind::ekEngine, e.NativeError(), MessageTextToUtf8(e.what())};
  } catch (const engine::EABSEngineError& e) {
    return {ErrorKind::ekEngineCursor, e.ErrorCode(), MessageTextToUtf8(e.what())};
  } catch (const ESQLiteError& e) {
    return {ErrorKind::ekAndroid, e.ResultCode(), e.what()};
  } catch (const engine::EDatabaseError& e) {
    return {ErrorKind::ekDataLayer, std::nullopt, MessageTextToUtf8(e.what())};
  } catch (const std::exception& e) {
    return {ErrorKind::ekApplication, std::nullopt, e.what()};
  } catch (...) {
    return {};
  }
}

}  // namespace kestrel::app
