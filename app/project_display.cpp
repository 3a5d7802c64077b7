/*
 * Copies the project's sizes, limits, flags and name over the window settings, replacing what the
 * configuration put there.
 */
#include "app/project_display.h"

#include "script/project.h"

namespace qh {

void applyProjectDisplay(const Project& project, WindowSettings& settings) {
  settings.gameWidth = project.gameWidth;
  settings.gameHeight = project.gameHeight;
  settings.windowWidth = project.windowWidth;
  settings.windowHeight = project.windowHeight;
  settings.minimumWidth = project.minWindowWidth;
  settings.minimumHeight = project.minWindowHeight;
  settings.maximumWidth = project.maxWindowWidth;
  settings.maximumHeight = project.maxWindowHeight;
  // The project holds its flags as numbers; a value other than zero counts as true, so 2 does too.
  settings.resizable = project.resizable != 0;
  settings.lockGameSize = project.lockGameSize != 0;
  settings.projectName = project.name;
}

}  // namespace qh
