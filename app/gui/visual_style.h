// The program's visual style "Auric": a Qt style sheet that the program
// carries among its resources as type VCLSTYLE, name AURIC, applied to the
// whole application at start-up.
#pragma once

#include <stdexcept>
#include <string_view>

#include "app/gui/dialogs.h"
#include "app/resource_registry.h"

class QApplication;

namespace kestrel::app {

class EStyleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kStyleResourceType = "VCLSTYLE";
inline constexpr const char* kStyleName = "Auric";

// Applies the style sheet of resource (VCLSTYLE, name). Raises EStyleError
// when it is missing, is no UTF-8 text or cannot be parsed; the application
// then keeps its standard look.
void ApplyVisualStyle(QApplication& application, const ResourceRegistry& resources,
                      std::string_view name = kStyleName);

// The start-up step: a style that cannot be applied is reported in a
// message box and start-up goes on with the standard look.
void ApplyVisualStyleOrReport(QApplication& application, const ResourceRegistry& resources,
                              IDialogs& dialogs, std::string_view name = kStyleName);

}  // namespace kestrel::app
