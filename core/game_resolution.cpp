#include "core/game_resolution.h"

namespace qh {

GameResolutionState& wantedGameResolution() {
  static GameResolutionState wanted;
  return wanted;
}

}  // namespace qh
