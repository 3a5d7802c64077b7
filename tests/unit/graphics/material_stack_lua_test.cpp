// getSampler, the sampler stack and setBackgroundColor from Lua, on a fake
// device.
#include "graphics/materials/material_stack_lua.h"

#include <gtest/gtest.h>

#include <functional>

#include "graphics/drawing/render_target.h"
#include "graphics/materials/samplers.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource_handle.h"
#include "tests/support/script_test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

// Runs Lua snippets against the global screenTarget and a fake Vulkan device, so a test can check
// the script's result, the stack contents and the Vulkan calls.
class SamplerGlobals : public testing::Test {
 protected:
  void SetUp() override {
    rendererDevice = RendererDevice{};
    rendererDevice.device = test::FakeVulkan::device();
    // Anisotropy is enabled with a limit of 16, which the case asking for 32 relies on.
    rendererDevice.features.samplerAnisotropy = VK_TRUE;
    rendererDevice.properties.properties.limits.maxSamplerAnisotropy = 16;
    registerMaterialStackApi(state.L);
    registerBackgroundColorApi(state.L);
    // screenTarget is global and outlives a test, so entries left by an earlier one would upset
    // the size checks.
    screenTarget.samplers.clear();
    screenTarget.clearValues.clear();
  }
  void TearDown() override {
    // Cached samplers go first, while the device handle is still set. Emptying the cache also
    // makes the next test's creation counts start from nothing.
    destroySamplers();
    rendererDevice = RendererDevice{};
  }
  std::string run(std::string_view code) { return test::evaluate(state.L, code); }

  // Declared before the Lua state and so destroyed after it.
  test::FakeVulkan fake;
  test::ScriptState state;
};

TEST_F(SamplerGlobals, KeysFromLua) {
  EXPECT_EQ(run("return getSampler() == getSampler({})"), "false");  // two userdata
  // The two userdata differ but carry the same key, so both pushes resolve to one VkSampler and a
  // single creation.
  ASSERT_EQ(run("pushSampler(getSampler()) pushSampler(getSampler({}))"), "");
  ASSERT_EQ(screenTarget.samplers.size(), 2u);
  EXPECT_EQ(screenTarget.samplers[0], screenTarget.samplers[1]);
  EXPECT_EQ(fake.count("CreateSampler"), 1);

  // The options are Lua source for getSampler's argument. A row with newKey false expects a cache
  // hit and has no create info to check.
  struct Case {
    const char* options;
    bool newKey;
    std::function<void(const VkSamplerCreateInfo&)> check;
  };
  // The number 0 is true in Lua, so filter = 0 selects linear filtering. A NaN anisotropy and an
  // argument that is not a table both fall back to the default key, which the pushes above have
  // already created.
  const Case cases[] = {
      {"{filter = 0}", true, [](const auto& i) { EXPECT_EQ(i.magFilter, VK_FILTER_LINEAR); }},
      {"{wrap = true, clamp = true}", true,
       [](const auto& i) { EXPECT_EQ(i.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT); }},
      {"{anisotropy = 4}", true, [](const auto& i) { EXPECT_EQ(i.maxAnisotropy, 4.0f); }},
      {"{anisotropy = 0/0}", false, nullptr},  // the key of 1
      {"{anisotropy = 1}", false, nullptr},
      {"{anisotropy = 32}", true, [](const auto& i) { EXPECT_EQ(i.maxAnisotropy, 16.0f); }},
      {"'x'", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Counting from here makes each row independent of how many samplers the earlier rows created.
    const int before = fake.count("CreateSampler");
    ASSERT_EQ(run(std::string("setSampler(getSampler(") + c.options + "))"), "");
    EXPECT_EQ(fake.count("CreateSampler"), before + (c.newKey ? 1 : 0));
    if (c.check) c.check(fake.samplerInfos.back());
  }
  EXPECT_EQ(screenTarget.samplers.size(), 2u);  // set replaced the top
}

TEST_F(SamplerGlobals, RefusalsAndFailures) {
  // The argument is checked before the stack is touched, so a refused push leaves it empty.
  EXPECT_EQ(run("pushSampler(5)"),
            "error: received 'number' but expected 'Sampler' for argument 1");
  EXPECT_TRUE(screenTarget.samplers.empty());
  fake.samplerResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  // A failed creation raises no Lua error. It pushes a null handle, so the stack depth still
  // matches the script's pushes and pops.
  ASSERT_EQ(run("pushSampler(getSampler({filter = true}))"), "");
  ASSERT_EQ(screenTarget.samplers.size(), 1u);
  EXPECT_EQ(screenTarget.samplers[0], VkSampler(VK_NULL_HANDLE));
  fake.samplerResult = VK_SUCCESS;
  ASSERT_EQ(run("pushSampler(getSampler({filter = true}))"), "");  // not cached: tried again
  EXPECT_NE(screenTarget.samplers[1], VkSampler(VK_NULL_HANDLE));
  // Popping stops at the base entry.
  ASSERT_EQ(run("popSampler() popSampler() popSampler()"), "");
  ASSERT_EQ(screenTarget.samplers.size(), 1u);
  EXPECT_EQ(screenTarget.samplers[0], VkSampler(VK_NULL_HANDLE));
}

TEST_F(SamplerGlobals, BackgroundColour) {
  // A component that is not a number becomes 0 without an error, and the call adds the first clear
  // value when there is none.
  ASSERT_EQ(run("setBackgroundColor(1, 'x', 0.5, 0.25)"), "");
  ASSERT_EQ(screenTarget.clearValues.size(), 1u);
  const float* colour = screenTarget.clearValues[0].color.float32;
  EXPECT_EQ(colour[0], 1.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[2], 0.5f);
  EXPECT_EQ(colour[3], 0.25f);
}

// Globals taking an image handle `image` and an unloaded Material handle
// `material` (bare handles: nothing is loaded), and `binding(target,
// material)` telling whether resolveTargetBinding found a binding.
class MaterialGlobals : public SamplerGlobals {
 protected:
  void SetUp() override {
    // The base set-up comes first because it prepares the device and clears the sampler stack.
    SamplerGlobals::SetUp();
    screenTarget.materials.clear();
    pushBareHandle(state.L, getResource("Image", "stone"), "Image");
    lua_setglobal(state.L, "image");
    pushBareHandle(state.L, getResource("Material", "{}"), "Material");
    lua_setglobal(state.L, "material");
    // A lambda without captures converts to a plain Lua C function. It reduces the result to a
    // boolean, so scripts can tell no binding from a raised error.
    lua_register(state.L, "binding", [](lua_State* L) {
      lua_pushboolean(L, resolveTargetBinding(L) != nullptr);
      return 1;
    });
  }
  void TearDown() override {
    // Mirrors SetUp in reverse: this class's own state goes before the base class drops the
    // device.
    screenTarget.materials.clear();
    SamplerGlobals::TearDown();
  }
};

TEST_F(MaterialGlobals, KindsAndAbsentEntries) {
  EXPECT_EQ(run("setMaterial(image)"),
            "error: received 'Image' but expected 'Material' for argument 1");
  EXPECT_TRUE(screenTarget.materials.empty());
  // Not loaded: an absent entry on top.
  ASSERT_EQ(run("pushMaterial(material) setMaterial(material)"), "");
  ASSERT_EQ(screenTarget.materials.size(), 1u);
  EXPECT_EQ(screenTarget.materials[0], nullptr);
  // The depth goes from 1 to 2 and back to 1, and the second pop stops at the base entry.
  ASSERT_EQ(run("pushMaterial(material) popMaterial() popMaterial()"), "");
  EXPECT_EQ(screenTarget.materials.size(), 1u);

  // A nil target is accepted, and a material that is not loaded gives no binding rather than an
  // error.
  EXPECT_EQ(run("return binding(nil, material)"), "false");  // still loading
  EXPECT_EQ(run("return binding(nil, image)"),
            "error: received 'Image' but expected 'Material' for argument 2");
  // The second argument is a valid Material here, so the error has to come from the target in the
  // first.
  EXPECT_EQ(run("return binding(material, material)"),
            "error: received 'Material' but expected 'Canvas' for argument 1");
}

}  // namespace
}  // namespace qh
