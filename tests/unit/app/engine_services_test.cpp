#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine_services.h"
#include "audio/audio_frame_hook.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "physics/physics_space.h"
#include "resources/resource_loading.h"
#include "script/blob_hooks.h"
#include "script/lua_state.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using HookFunction = void (*)();

std::vector<HookFunction> functionsOf(std::span<const FrameHook> hooks) {
  std::vector<HookFunction> functions;
  for (const FrameHook& hook : hooks) functions.push_back(hook.function);
  return functions;
}

// The whole task on its own thread (OpenAL's null driver), then the shutdown.
TEST(EngineServices, StartAndShutDown) {
  test::CapturedOutput output;
  ASSERT_TRUE(launchEngineServices().get()) << output.text();
  EXPECT_NE(luaState, nullptr);
  EXPECT_NE(output.text().find("Number of resource loader threads: "), std::string::npos);

  // The hooks as the game thread will run them (the renderer's
  // applyGameResolution comes from the main thread's bring-up).
  frameHooks().sort();
  const std::vector<HookFunction> update{audioFrameHook, stepPhysics, updateHook,
                                         finishLoadedResources};
  const std::vector<HookFunction> draw{drawHook, rotateLogRepeats};
  EXPECT_EQ(functionsOf(frameHooks().updateHooks()), update);
  EXPECT_EQ(functionsOf(frameHooks().drawHooks()), draw);

  shutdownEngineServices();
  EXPECT_EQ(luaState, nullptr);
  EXPECT_EQ(output.text().find("left open"), std::string::npos) << output.text();
}

}  // namespace
}  // namespace qh
