// Canvases made, pushed and popped from Lua on lavapipe: clear colours and
// drawings read back, the canvas stack and its unwinding, collection while
// the frame still uses the images, and the inputs that make no canvas.
#include <gtest/gtest.h>

#include <lauxlib.h>

#include "graphics/drawing/canvas_lua.h"
#include "graphics/materials/materials.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/script_test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::Pixel;

// Adds a Lua state with the canvas functions to the canvas session. Tests make canvases in Lua
// globals, then look at the same targets from C++ through global().
class Canvases : public test::CanvasSession {
 protected:
  void SetUp() override {
    CanvasSession::SetUp();
    registerCanvasApi(script.L);
    registerCanvasMetatable(script.L);
  }
  void TearDown() override {
    // The order matters: unwinding drops the stack's references and a test's gameResolutionTarget
    // may point at a canvas, so both go before the collection. That in turn must run while the
    // renderer and its services are still up, which the base TearDown ends.
    unwindCanvasStack();
    gameResolutionTarget = nullptr;
    run("collectgarbage() collectgarbage()");
    CanvasSession::TearDown();
  }

  // Gives the script's result as text: "" when it returns nothing, "nil" or "true" for values,
  // "error: ..." when it raises.
  std::string run(std::string_view code) { return test::evaluate(script.L, code); }
  // The target of the Canvas in global `name`.
  RenderTarget* global(const char* name) {
    // The pop leaves the global as what keeps the canvas alive, so the pointer is good only until
    // that global is cleared and collected.
    lua_getglobal(script.L, name);
    RenderTarget* target = checkCanvas(script.L, -1);
    lua_pop(script.L, 1);
    return target;
  }
  // Draws an offset-only Dye rectangle on the current target.
  void drawRectangle(float x, float y, float w, float h, Pixel colour) {
    // A failed ASSERT here leaves only this helper, not the calling test.
    Material* solid = material("*DyedSolid2D");
    ASSERT_NE(solid, nullptr);
    currentTarget->setMaterial(solid);
    currentTarget->topDye().rows = {};
    currentTarget->topDye().offset = colour;
    EXPECT_TRUE(rectangle(*currentTarget, x, y, w, h));
  }

  // Closed only when the fixture is destroyed, after TearDown, which is why TearDown collects the
  // canvases itself.
  test::ScriptState script;
};

TEST_F(Canvases, ClearColoursAndDrawings) {
  // The bgColor cases: absent, complete, too short, and not a table at all.
  ASSERT_EQ(run("plain = makeCanvas(4, 4) "
                "coloured = makeCanvas(4, 2, {bgColor = {0.1, 0.2, 0.3, 0.4}, "
                "frequentUpdate = false}) "
                "short = makeCanvas(2, 2, {bgColor = {1}}) "
                "ignored = makeCanvas(2, 2, {bgColor = 5, format = 'Float16RGBA'})"),
            "");
  RenderTarget* plain = global("plain");
  EXPECT_EQ(plain->canvasFormat, 12);
  // The last texel: (3 * 4 + 3) * 4 = 60, the start of the final four of 64 floats.
  EXPECT_EQ(at(pixels(*plain), 4, 3, 3), Pixel{});
  const Pixel background{0.1f, 0.2f, 0.3f, 0.4f};
  RenderTarget* coloured = global("coloured");
  EXPECT_EQ(at(pixels(*coloured), 4, 3, 1), background);
  // Components missing from bgColor are 0, alpha included.
  EXPECT_EQ(at(pixels(*global("short")), 2, 1, 1), (Pixel{1, 0, 0, 0}));
  // Only the format number is checked: pixels() reads 16 bytes a texel, and a Float16RGBA texel
  // has 8.
  EXPECT_EQ(global("ignored")->canvasFormat, 9);
  EXPECT_EQ(global("ignored")->clearValues[0].color.float32[0], 0.0f);

  ASSERT_EQ(run("pushCanvas(coloured)"), "");
  ASSERT_EQ(currentTarget, coloured);
  drawRectangle(0, 0, 2, 2, {0, 1, 0, 1});
  ASSERT_EQ(run("popCanvas()"), "");
  EXPECT_EQ(currentTarget, &screenTarget);
  std::vector<float> drawn = pixels(*coloured);
  // The rectangle covers columns 0 and 1 of both rows, so (1, 1) is inside and (2, 0) is the first
  // column past its edge.
  EXPECT_EQ(at(drawn, 4, 1, 1), (Pixel{0, 1, 0, 1}));
  EXPECT_EQ(at(drawn, 4, 2, 0), background);
  // A pass that draws nothing leaves the clear colour.
  ASSERT_EQ(run("pushCanvas(coloured) popCanvas()"), "");
  drawn = pixels(*coloured);
  // This texel was green after the previous pass, so the clear colour shows that each pass starts
  // by clearing.
  EXPECT_EQ(at(drawn, 4, 1, 1), background);
}

TEST_F(Canvases, TheCanvasStack) {
  ASSERT_EQ(run("a = makeCanvas(4, 4) b = makeCanvas(4, 4) c = makeCanvas(2, 2)"), "");
  RenderTarget* a = global("a");
  RenderTarget* b = global("b");
  const std::uint32_t slot = a->frameIndex;

  // Pushing the canvas that is already current nests: one pop leaves one use, the pass still open
  // and the same slot, because nothing is submitted before the last pop.
  ASSERT_EQ(run("pushCanvas(a) pushCanvas(a) popCanvas()"), "");
  EXPECT_EQ(currentTarget, a);
  EXPECT_EQ(a->useCount, 1);
  EXPECT_TRUE(a->drawingOpen);
  EXPECT_EQ(a->frameIndex, slot);
  ASSERT_EQ(run("popCanvas()"), "");
  EXPECT_EQ(currentTarget, &screenTarget);
  EXPECT_FALSE(a->drawingOpen);
  EXPECT_NE(a->frameIndex, slot);  // submitted; the next pass records the other slot
  // Popping an empty stack is harmless and does not take the depth below 0.
  EXPECT_EQ(run("popCanvas() popCanvas()"), "");
  EXPECT_EQ(canvasStackDepth(), 0);

  ASSERT_EQ(run("pushCanvas(a) pushCanvas(b)"), "");
  EXPECT_EQ(currentTarget, b);
  ASSERT_EQ(run("popCanvas()"), "");
  EXPECT_EQ(currentTarget, a);

  // Unwinding closes everything left and goes to the screen of the moment.
  gameResolutionTarget = global("c");
  // The stack is now a, b, a, since the a pushed before the last popCanvas is still on it; hence
  // the use count of 2.
  ASSERT_EQ(run("pushCanvas(b) pushCanvas(a)"), "");
  EXPECT_EQ(a->useCount, 2);
  unwindCanvasStack();
  EXPECT_EQ(currentTarget, gameResolutionTarget);
  EXPECT_EQ(canvasStackDepth(), 0);
  EXPECT_EQ(a->useCount, 0);
  EXPECT_EQ(b->useCount, 0);
  EXPECT_FALSE(a->drawingOpen || b->drawingOpen);
  gameResolutionTarget = nullptr;

  // The stack's references are gone: the canvases can be collected.
  test::waitForEverything();
  // Counted after a wait, so that releases still pending from earlier frames cannot pass for the
  // collection's effect.
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();
  ASSERT_EQ(run("a = nil b = nil collectgarbage() collectgarbage()"), "");
  test::waitForEverything();
  EXPECT_LT(test::gpuAllocationCountBesidesPooledStaging(), before);

  EXPECT_EQ(run("pushCanvas(5)"), "error: received 'number' but expected 'Canvas' for argument 1");
  EXPECT_EQ(run("pushCanvas()"), "error: received 'no value' but expected 'Canvas' for argument 1");
  // A push that raises an error leaves nothing on the stack.
  EXPECT_EQ(canvasStackDepth(), 0);
}

TEST_F(Canvases, CollectedWhileItsFrameRuns) {
  ASSERT_EQ(run("doomed = makeCanvas(4, 4) pushCanvas(doomed)"), "");
  drawRectangle(0, 0, 4, 4, {1, 0, 0, 1});
  ASSERT_EQ(run("popCanvas()"), "");
  // The image record is kept by itself because the canvas is about to be collected. It may be read
  // while its frame still uses it, but not after the wait below.
  GpuImage* image = canvasImage(*global("doomed"));
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();
  // Nothing has been sent to the GPU yet: the images wait for their frames.
  ASSERT_EQ(run("doomed = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);
  // Collection only marks the image released; the remaining use count holds its memory until the
  // frames are done.
  EXPECT_EQ(image->released, 1);
  EXPECT_GT(image->useCount, 0);
  test::waitForEverything();
  EXPECT_LT(test::gpuAllocationCountBesidesPooledStaging(), before);
}

// Globals, because a plain Vulkan function pointer can carry no state of its own.
int viewCalls = 0;
PFN_vkCreateImageView realCanvasCreateImageView = nullptr;
VkResult VKAPI_CALL secondViewFails(VkDevice device, const VkImageViewCreateInfo* info,
                                    const VkAllocationCallbacks* callbacks, VkImageView* view) {
  if (++viewCalls == 2) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return realCanvasCreateImageView(device, info, callbacks, view);
}

TEST_F(Canvases, InputsThatMakeNoCanvas) {
  test::waitForEverything();
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();
  // 0/0 is NaN and 1e30 is beyond any 32-bit integer, so neither can become a size.
  std::vector<std::string> calls = {
      "makeCanvas(0, 4)",
      "makeCanvas(-5, 4)",
      "makeCanvas(4, 0.5)",
      "makeCanvas(0/0, 4)",
      "makeCanvas(4, 1e30)",
      "makeCanvas(16385, 4)",
      "makeCanvas('wide', 4)",
      "makeCanvas()",
      "makeCanvas(4, 4, {format = 'Nope'})",
      "makeCanvas(4, 4, {format = {}})",
  };
  // Where the device can render to this format the call makes a canvas, so it belongs in the list
  // only where it cannot.
  if (!canvasFormatSupport[2].colourAttachment)
    calls.push_back("makeCanvas(4, 4, {format = 'sR'})");
  for (const std::string& call : calls) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run("return " + call), "nil");
  }
  for (bool* failing :
       {&gpuTestSwitches.failImageCreation, &gpuTestSwitches.failImageRecordAllocation}) {
    *failing = true;
    // Each switch is on for one call only, so the two failures are tried separately.
    EXPECT_EQ(run("return makeCanvas(4, 4)"), "nil");
    *failing = false;
  }
  {
    // The second slot's image fails after the first was made.
    test::ScopedVolkPointer<PFN_vkCreateImageView> views(vkCreateImageView, secondViewFails);
    // Set before the call, since the first view is forwarded through it.
    realCanvasCreateImageView = views.original();
    viewCalls = 0;
    EXPECT_EQ(run("return makeCanvas(4, 4)"), "nil");
    // Exactly 2 shows that the first view was made and that creation stopped at the second.
    EXPECT_EQ(viewCalls, 2);
  }
  test::waitForEverything();
  // Back to the starting count: the failed attempts kept no GPU memory, not even the first slot's
  // image.
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);
  // A numeric string counts as a number, unlike 'wide' above, and the earlier failures do not
  // prevent a new canvas.
  EXPECT_EQ(run("return makeCanvas(4, '4') ~= nil"), "true");
}

}  // namespace
}  // namespace qh
