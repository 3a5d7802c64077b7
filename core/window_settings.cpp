/*
 * Starts from the default window settings and replaces only the full-screen start and the device
 * name with configuration values.
 */
#include "core/config_file.h"
#include "core/window.h"

namespace qh {

WindowSettings windowSettingsFromConfig() {
  WindowSettings settings;
  settings.startFullScreen = configTruth(getConfig("display:startFullscreen"));
  settings.deviceName = getConfig("display:device");
  return settings;
}

}  // namespace qh
