/*
 * Checks how window settings are limited and how they are read from configuration text. The first
 * test pushes tables of eight sizes through clampWindowSettings and compares all eight afterwards,
 * because the limits, the game size and the window size depend on one another. The second parses
 * small ini texts into the shared configuration store and reads them back with
 * windowSettingsFromConfig, so the store has to be emptied around each text.
 */
#include <gtest/gtest.h>

#include "core/config_file.h"
#include "core/window.h"

namespace qh {
namespace {

struct Sizes {
  std::int32_t gameWidth, gameHeight, windowWidth, windowHeight;
  std::int32_t minimumWidth, minimumHeight, maximumWidth, maximumHeight;
};

// Starts from default settings, so the fields that Sizes does not name keep their defaults.
WindowSettings settingsOf(const Sizes& s) {
  WindowSettings settings;
  settings.gameWidth = s.gameWidth;
  settings.gameHeight = s.gameHeight;
  settings.windowWidth = s.windowWidth;
  settings.windowHeight = s.windowHeight;
  settings.minimumWidth = s.minimumWidth;
  settings.minimumHeight = s.minimumHeight;
  settings.maximumWidth = s.maximumWidth;
  settings.maximumHeight = s.maximumHeight;
  return settings;
}

TEST(WindowSettings, ClampsLimitsGameAndWindowSizes) {
  struct Case {
    const char* name;
    Sizes given;
    Sizes clamped;
  };
  // Limits are settled first, within 192 to 7680 by 48 to 4320, and the window is fitted to them
  // last. With a maximum of 100 by 20 the limit rises to 192 by 48, and the window, which would
  // take 640 by 480 from the game, ends at 192 by 48 too.
  const Case cases[] = {
      {"window -1 takes the game size",
       {320, 180, -1, -1, -1, -1, -1, -1},
       {320, 180, 320, 180, 192, 48, 7680, 4320}},
      {"a narrow game gives the smallest window",
       {100, 180, -1, -1, -1, -1, -1, -1},
       {100, 180, 192, 180, 192, 48, 7680, 4320}},
      {"a small maximum is raised",
       {640, 480, -1, -1, -1, -1, 100, 20},
       {640, 480, 192, 48, 192, 48, 192, 48}},
      {"a maximum below the minimum is exchanged",
       {640, 480, -1, -1, 800, 600, 400, 300},
       {640, 480, 640, 480, 400, 300, 800, 600}},
      {"a game of 0 by 0 becomes 1 by 1",
       {0, 0, -1, -1, -1, -1, -1, -1},
       {1, 1, 192, 48, 192, 48, 7680, 4320}},
      {"negative game sizes become 1",
       {-7, -1, 300, 200, -1, -1, -1, -1},
       {1, 1, 300, 200, 192, 48, 7680, 4320}},
      {"a huge game is limited",
       {9000, 5000, -1, -1, -1, -1, -1, -1},
       {7680, 4320, 7680, 4320, 192, 48, 7680, 4320}},
      {"a window above the maximum takes the maximum",
       {640, 480, 5000, 3000, -1, -1, 1000, 700},
       {640, 480, 1000, 700, 192, 48, 1000, 700}},
      {"a window below the minimum takes the minimum",
       {640, 480, 100, 30, 400, 300, -1, -1},
       {640, 480, 400, 300, 400, 300, 7680, 4320}},
      {"limits out of range are clamped",
       {640, 480, -1, -1, 99999, 99999, 99999, 99999},
       {640, 480, 7680, 4320, 7680, 4320, 7680, 4320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowSettings settings = settingsOf(c.given);
    clampWindowSettings(settings);
    const Sizes& e = c.clamped;
    EXPECT_EQ(settings.gameWidth, e.gameWidth);
    EXPECT_EQ(settings.gameHeight, e.gameHeight);
    EXPECT_EQ(settings.windowWidth, e.windowWidth);
    EXPECT_EQ(settings.windowHeight, e.windowHeight);
    EXPECT_EQ(settings.minimumWidth, e.minimumWidth);
    EXPECT_EQ(settings.minimumHeight, e.minimumHeight);
    EXPECT_EQ(settings.maximumWidth, e.maximumWidth);
    EXPECT_EQ(settings.maximumHeight, e.maximumHeight);
  }
}

TEST(WindowSettings, ComeFromTheConfigurationFile) {
  struct Case {
    const char* ini;
    bool fullScreen;
    const char* device;
  };
  // A number at the start of the text decides by being non-zero, so 12abc is true and -0 is false.
  // The word True counts, but yes does not.
  const Case cases[] = {
      {"", false, ""},
      {"[display]\nstartFullscreen = 1\ndevice = llvmpipe\n", true, "llvmpipe"},
      {"[display]\nstartFullscreen = yes\n", false, ""},
      {"[display]\nstartFullscreen = -0\n", false, ""},
      {"[display]\nstartFullscreen = 12abc\n", true, ""},
      {"[display]\nstartFullscreen = True\n", true, ""},
      {"startFullscreen = 1\n", false, ""},  // not in the display section
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    // Without this, a key set by an earlier row would still be there for a row that leaves it out.
    configStore().clear();
    parseConfigText(c.ini, configStore());
    const WindowSettings settings = windowSettingsFromConfig();
    EXPECT_EQ(settings.startFullScreen, c.fullScreen);
    EXPECT_EQ(settings.deviceName, c.device);
    EXPECT_EQ(settings.title, "Quillhaven Engine 5.2 by Tolvane");
    EXPECT_FALSE(settings.resizable);
    EXPECT_TRUE(settings.lockGameSize);
    EXPECT_EQ(settings.gameWidth, 640);
    EXPECT_EQ(settings.gameHeight, 480);
    // Reading the configuration does not resolve -1; that is left to clampWindowSettings.
    EXPECT_EQ(settings.windowWidth, -1);
    EXPECT_EQ(settings.maximumHeight, -1);
  }
  // Leaves no keys behind for tests that run later in the same process.
  configStore().clear();
}

}  // namespace
}  // namespace qh
