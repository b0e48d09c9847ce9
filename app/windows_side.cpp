/*
 * Starting the engine only brings its session list singleton into being.
 */
#include "app/windows_side.h"

#include "engine/components/session.h"

namespace kestrel::app {

void StartWindowsEngine() { engine::TABSSessionList::Instance(); }

}  // namespace kestrel::app
