// Proves that the real libraries are linked and behave as the engine needs.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL3/SDL.h>
#include <chipmunk/chipmunk.h>
#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/descriptor_capture.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// A library's interface must not switch asserts off for its users: a Debug
// build asserts in tests and libraries alike.
TEST(Dependencies, DebugBuildKeepsAssertsOn) {
#if QH_DEBUG_BUILD && defined(NDEBUG)
  FAIL() << "NDEBUG is defined in a Debug build";
#endif
}

TEST(Dependencies, SdlIsThreeTwoTen) { EXPECT_EQ(SDL_GetVersion(), SDL_VERSIONNUM(3, 2, 10)); }

struct DestructorProbe {
  bool* ran;
  ~DestructorProbe() { *ran = true; }
};

bool destructorRan = false;

int raiseThroughCppFrame(lua_State* L) {
  DestructorProbe probe{&destructorRan};
  luaL_error(L, "boom");
  return 0;
}

TEST(Dependencies, LuaIsFiveFiveOneAndUnwindsCppFrames) {
  EXPECT_EQ(std::string(LUA_RELEASE), "Lua 5.5.1");
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  EXPECT_EQ(lua_version(L), 505);
  destructorRan = false;
  lua_pushcfunction(L, raiseThroughCppFrame);
  EXPECT_NE(lua_pcall(L, 0, 0, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(L, -1), "boom");
  EXPECT_TRUE(destructorRan);
  lua_close(L);
}

TEST(Dependencies, OpenAlSoftHasTheExtensionsTheEngineUses) {
  ALCdevice* device = alcOpenDevice(nullptr);
  ASSERT_NE(device, nullptr) << "no OpenAL device (ALSOFT_CONF should name the null driver)";
  ALCcontext* context = alcCreateContext(device, nullptr);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(alcMakeContextCurrent(context));
  EXPECT_TRUE(alcIsExtensionPresent(device, "ALC_EXT_EFX"));
  for (const char* ext : {"AL_EXT_STEREO_ANGLES", "AL_SOFT_direct_channels_remix",
                          "AL_EXT_source_distance_model", "AL_SOFT_source_latency"}) {
    EXPECT_TRUE(alIsExtensionPresent(ext)) << ext;
  }
  EXPECT_NE(alGetProcAddress("alBufferDataStatic"), nullptr);
  // The prefix's build, not a distribution copy with the same soname.
  EXPECT_TRUE(std::string(alGetString(AL_VERSION)).ends_with("1.24.2")) << alGetString(AL_VERSION);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
}

TEST(Dependencies, ChipmunkStepsWithDoublesQuietly) {
  static_assert(sizeof(cpFloat) == sizeof(double));
  // The debug build prints its banner through C stdio: watch file descriptor 1.
  test::TempFolder folder;
  const auto capturePath = folder.path() / "stdout.txt";
  {
    test::StandardOutputToFile capture(capturePath);
    ASSERT_TRUE(capture.redirected());
    cpSpace* space = cpSpaceNew();
    cpSpaceSetGravity(space, cpv(0, -10));
    cpBody* body = cpSpaceAddBody(space, cpBodyNew(1.0, cpMomentForCircle(1.0, 0, 1, cpvzero)));
    for (int i = 0; i < 60; ++i) cpSpaceStep(space, 1.0 / 60.0);
    EXPECT_LT(cpBodyGetPosition(body).y, -4.0);
    cpSpaceRemoveBody(space, body);
    cpBodyFree(body);
    cpSpaceFree(space);
  }
  EXPECT_EQ(std::filesystem::file_size(capturePath), 0u);
}

}  // namespace
}  // namespace qh
