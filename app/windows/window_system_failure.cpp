/*
 * Gives engineMain and runGame empty versions of these calls, so they need no platform checks.
 */
#include "app/window_system_failure.h"

namespace qh {

void watchWindowSystemFailures(EngineEndWithoutDisplay) {}
void noteGameStarting() {}
void noteGameThreadRunning() {}
void noteGameThreadReturned() {}
void noteRunningGame(std::thread*, std::unique_ptr<Project>*, bool) {}
void endIfWindowSystemFailed() {}

}  // namespace qh
