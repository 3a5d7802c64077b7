#include "script/window_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame_clock.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

class FrameInterface : public test::ScriptWorld {};

TEST_F(FrameInterface, SetFramerateClampsIntoRange) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"0", 4'000'000'000},     {"'abc'", 4'000'000'000}, {"5000", 1'000'000},
      {"60", 16'666'666},       {"0/0", 1'000'000},       {"-math.huge", 4'000'000'000},
      {"math.huge", 1'000'000}, {"'30'", 33'333'333},     {"", 4'000'000'000}};
  for (const auto& [argument, period] : cases) {
    ASSERT_EQ(run("setFramerate(" + argument + ")"), "");
    EXPECT_EQ(gameFrameClock().framePeriod(), period) << argument;
    EXPECT_TRUE(gameFrameClock().drawNext()) << argument;
  }
  ASSERT_EQ(run("setFramerate(60)"), "");
  EXPECT_EQ(run("return getFrame()"), std::to_string(gameFrameClock().frameCounter()));
}

}  // namespace
}  // namespace qh
