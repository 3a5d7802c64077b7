/*
 * Holds the wanted and applied sizes as two separate function-local statics, each built on first
 * use.
 */
#include "core/game_resolution.h"

namespace qh {

GameResolutionState& wantedGameResolution() {
  static GameResolutionState wanted;
  return wanted;
}

GameResolutionState& appliedGameResolution() {
  static GameResolutionState applied;
  return applied;
}

}  // namespace qh
