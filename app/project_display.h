#pragma once

#include "core/window.h"

namespace qh {

struct Project;

// The project's display values and name on top of the configured settings.
void applyProjectDisplay(const Project& project, WindowSettings& settings);

}  // namespace qh
