#pragma once

#include <cstdint>

#include "core/engine_requests.h"

namespace qh {

// The window side of translation: what pointer positions are mapped with.
class WindowView {
 public:
  virtual ~WindowView() = default;
  virtual bool relativeMouseMode() const = 0;
  // The window record's pixel height, kept current by the event filter.
  virtual std::uint32_t pixelHeight() const = 0;
  // The window's size in pixels as the window system reports it now.
  virtual void sizeInPixels(int& width, int& height) const = 0;
  virtual const GameViewport& viewport() const = 0;
};

}  // namespace qh
