/*
 * Defines the screen's target and the pointers that send draws and scripts elsewhere.
 */
#include "graphics/vulkan/render_target.h"

namespace qh {

RenderTarget screenTarget;
RenderTarget* currentTarget = &screenTarget;
RenderTarget* gameResolutionTarget = nullptr;

RenderTarget& scriptScreenTarget() {
  return gameResolutionTarget ? *gameResolutionTarget : screenTarget;
}

}  // namespace qh
