// Readers made and dropped on the game thread while loader threads load and
// unload their Lore: run under ThreadSanitizer by the test script.
#include <gtest/gtest.h>

#include <chrono>

#include "resources/resource_name.h"
#include "tests/support/lore_world.h"

namespace qh {
namespace {

class LoreStress : public test::LoreWorld {};

TEST_F(LoreStress, ReadersAgainstLoadsAndUnloads) {
  mountLore({{"talk", "* a\n~ one\n> first\n$ n = (n or 0) + 1\n~ two\n> second\n-> a\n"}});
  registerResourceNames({{lore("talk"), "talk"}});
  ASSERT_EQ(run(R"(function churn(toggle)
  if toggle then H = H == nil and openResource('Lore', 'talk') or nil end
  local r = readLore(_GETRHCD('Lore', 'talk'))
  local lines = 0
  for i = 1, 4 do if r:Next() and r.voiceover then lines = lines + 1 end end
  r = nil
  collectgarbage()
  return lines
end)"),
            "");
  int readingRounds = 0;
  int rounds = 0;
  // At least 1.5 s of churn, and on until a read found the Lore loaded (a
  // busy machine's loaders may take longer than that to finish one).
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  const auto giveUp = end + std::chrono::seconds(20);
  for (auto now = std::chrono::steady_clock::now();
       now < end || (readingRounds == 0 && now < giveUp); now = std::chrono::steady_clock::now()) {
    const std::string lines = run(rounds % 3 == 0 ? "return churn(true)" : "return churn(false)");
    ASSERT_TRUE(lines == "0" || lines == "4") << lines;
    readingRounds += lines == "4";
    finishLoadedResources();
    ++rounds;
  }
  EXPECT_GT(readingRounds, 0);
  ASSERT_EQ(run("H = nil collectgarbage() collectgarbage()"), "");
  settle();
  EXPECT_EQ(test::referencesOf(lore("talk")), 0u);
  EXPECT_EQ(test::stateOf(lore("talk")), ResourceState::Unloaded);
}

}  // namespace
}  // namespace qh
