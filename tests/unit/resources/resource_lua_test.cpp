/*
 * Checks what scripts see of Resources by running short Lua chunks and comparing their results, or
 * their error text, as strings. Globals set by one chunk stay for the next, so the handles made
 * first serve all later cases. Registered names, handle conversion, reference counts and readiness
 * are each checked from Lua against the state on the C++ side.
 */
#include "resources/resource_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

class ResourceLuaInterface : public test::ScriptWorld {};

TEST_F(ResourceLuaInterface, OpenCompareAndConvertHandles) {
  registerResourceKind("Image", defaultEntryName, defaultKindLoad, defaultKindRelease);
  registerResourceKind("Tileset", defaultEntryName, defaultKindLoad, defaultKindRelease);
  // "hero" stands for the Resource with parameters. "42" is registered as text so that the Lua
  // number 42 can be shown to find it too.
  registerResourceNames(
      {{getResource("Image", R"(hero{"s":2})"), "hero"}, {getResource("Image", "villain"), "42"}});
  getResource("Image", "listed only");  // exists, never registered
  ASSERT_EQ(run("h = openResource('Image', 'hero') f = toFile(h)"), "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"return isSameResource(h, openResource('Image', 'hero {\"s\" : 2}'))", "true"},
      {"return isSameResource(openResource('Image', 42), openResource('Image', 'villain'))",
       "true"},
      {"return openResource('Image', 'listed only')", "error: invalid"},
      {"return openResource('Font', 'hero')", "error: invalid"},
      {"return openResource(nil, {})", "error: invalid"},
      {"return openResource('Image')",
       "error: received 'string' but expected 'File' for argument 1"},
      {"return isFile(f), isFile(h), isFile('File'), isSameResource(h, f)",
       "true, false, false, true"},
      {"return isSameResource(h, openResource('Image', 42)), isSameResource(h, {})",
       "false, false"},
      {"return toFile(f)", "error: Expected resource"},
      {"return toFile(_GETRHCD('Tileset', 't'))", "error: Expected resource"},
      {"return toFile(5)", "error: Expected resource"},
      // Back from a File handle: a normal handle of the Resource's own kind.
      {"local g = openResource(f) return isSameResource(g, h), isFile(toFile(g))", "true, true"},
  };
  for (const auto& [code, result] : cases) EXPECT_EQ(run(code), result) << code;
  // A handle from openResource holds a reference; a File handle none.
  ASSERT_EQ(run("collectgarbage()"), "");
  // The cases left temporary handles behind, and the collection above drops their references. Only
  // the global h still counts; f refers to the same Resource and adds nothing.
  EXPECT_EQ(test::referencesOf(getResource("Image", "hero {\"s\":2}")), 1u);
}

TEST_F(ResourceLuaInterface, ReadinessWaitsForAScriptsFinishStep) {
  mountScripts({{"main", "x = 1\n"}});
  registerScripts({"main"});
  ASSERT_EQ(run("h = openResource('Script', 'main')"), "");
  Resource* script = getResource("Script", "main");
  ASSERT_TRUE(test::waitFor([&] { return test::isPendingFinish(script); }));
  EXPECT_EQ(run("return areResourcesReady()"), "false");
  finishLoadedResources();
  ASSERT_TRUE(test::waitFor([] { return areResourcesReady(); }));
  // x being 1 shows that the finish step ran the script in this same Lua state.
  EXPECT_EQ(run("return areResourcesReady(), x"), "true, 1");
}

TEST_F(ResourceLuaInterface, SetAutoGCTakesTheTruthValue) {
  // Lua treats only nil and false as false, so 0 and 'no' switch it on, and a missing argument
  // acts as nil. The expected values alternate, so each call has to change the setting.
  const std::vector<std::pair<std::string, bool>> cases = {{"setAutoGC(false)", false},
                                                           {"setAutoGC(0)", true},
                                                           {"setAutoGC()", false},
                                                           {"setAutoGC('no')", true}};
  for (const auto& [code, on] : cases) {
    ASSERT_EQ(run(code), "");
    EXPECT_EQ(autoGC, on) << code;
  }
  // The setting is global and outlives the test, so it is switched back on for later ones.
  autoGC = true;
}

}  // namespace
}  // namespace qh
