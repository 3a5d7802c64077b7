// Render targets on lavapipe with the real built-in Materials: canvases
// drawn through drawVertexArray and read back, and what a pass and its draws
// record, counted by pass-through wrappers of the vkCmd entry points.
#include <gtest/gtest.h>

#include "graphics/drawing/draw_state_lua.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/script_test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::CanvasSession;
using test::Pixel;
using test::ScopedVolkPointer;

using RenderTargets = CanvasSession;

// Drives RenderTarget through whole passes and judges them by the pixels read back and by the
// Vulkan commands they record. Each command wrapper adds to the shared counts and then calls the
// driver through its saved real pointer, so the canvas is still drawn. A Counting object installs
// the wrappers and zeroes the counts; it must exist before the calls to be measured. Tests that
// measure a single step assign counts = {} again just before it. Pixels of a pass are read after
// its closePass.
struct Counts {
  int pipelines = 0;
  int descriptorSets = 0;
  int draws = 0;
  int beginRendering = 0;
  int scissors = 0;
  int viewports = 0;
  int vertexBuffers = 0;
  bool depthAttachment = false;
  // Written only when a pass has a depth attachment; otherwise it keeps its former value, so read
  // it together with depthAttachment.
  float depthClear = 0;
};
// One global for all wrappers, because a Vulkan entry point is a plain function pointer and cannot
// carry a test's own state.
Counts counts;

// Filled by Counting's constructor. The wrappers must call these and not the vkCmd names, which
// lead back to the wrappers while a Counting lives and would recurse without end.
PFN_vkCmdBindPipeline realBindPipeline;
PFN_vkCmdBindDescriptorSets realBindDescriptorSets;
PFN_vkCmdDraw realTargetDraw;
PFN_vkCmdBeginRendering realBeginRendering;
PFN_vkCmdSetScissor realSetScissor;
PFN_vkCmdSetViewport realSetViewport;
PFN_vkCmdBindVertexBuffers realBindVertexBuffers;

void VKAPI_CALL countBindPipeline(VkCommandBuffer b, VkPipelineBindPoint point, VkPipeline p) {
  ++counts.pipelines;
  realBindPipeline(b, point, p);
}
void VKAPI_CALL countBindDescriptorSets(VkCommandBuffer b, VkPipelineBindPoint point,
                                        VkPipelineLayout layout, std::uint32_t first,
                                        std::uint32_t count, const VkDescriptorSet* sets,
                                        std::uint32_t dynamicCount, const std::uint32_t* offsets) {
  // Counts calls, not sets: one call that binds several sets through count adds 1.
  ++counts.descriptorSets;
  realBindDescriptorSets(b, point, layout, first, count, sets, dynamicCount, offsets);
}
void VKAPI_CALL countDraw(VkCommandBuffer b, std::uint32_t vertices, std::uint32_t instances,
                          std::uint32_t firstVertex, std::uint32_t firstInstance) {
  ++counts.draws;
  realTargetDraw(b, vertices, instances, firstVertex, firstInstance);
}
void VKAPI_CALL countBeginRendering(VkCommandBuffer b, const VkRenderingInfo* info) {
  ++counts.beginRendering;
  // Copied during the call, since info and what it points to belong to the caller and need not
  // outlive it. A later pass overwrites the values.
  counts.depthAttachment = info->pDepthAttachment != nullptr;
  // A pass without depth has a null pointer here, which must not be followed.
  if (info->pDepthAttachment)
    counts.depthClear = info->pDepthAttachment->clearValue.depthStencil.depth;
  realBeginRendering(b, info);
}
void VKAPI_CALL countSetScissor(VkCommandBuffer b, std::uint32_t first, std::uint32_t count,
                                const VkRect2D* rects) {
  ++counts.scissors;
  realSetScissor(b, first, count, rects);
}
void VKAPI_CALL countSetViewport(VkCommandBuffer b, std::uint32_t first, std::uint32_t count,
                                 const VkViewport* viewports) {
  ++counts.viewports;
  realSetViewport(b, first, count, viewports);
}
void VKAPI_CALL countBindVertexBuffers(VkCommandBuffer b, std::uint32_t first, std::uint32_t count,
                                       const VkBuffer* buffers, const VkDeviceSize* offsets) {
  ++counts.vertexBuffers;
  realBindVertexBuffers(b, first, count, buffers, offsets);
}

// Counts the recording calls of a target while it lives; lavapipe still
// runs them.
class Counting {
 public:
  // Members are initialised before this body runs, so the wrappers are already installed while the
  // real pointers are still being copied. No command may be recorded in between, as it would go
  // through a null or outdated pointer.
  Counting() {
    realBindPipeline = bindPipeline_.original();
    realBindDescriptorSets = bindSets_.original();
    realTargetDraw = draw_.original();
    realBeginRendering = begin_.original();
    realSetScissor = scissor_.original();
    realSetViewport = viewport_.original();
    realBindVertexBuffers = vertexBuffers_.original();
    // The global still holds what an earlier Counting gathered.
    counts = {};
  }

 private:
  ScopedVolkPointer<PFN_vkCmdBindPipeline> bindPipeline_{vkCmdBindPipeline, countBindPipeline};
  ScopedVolkPointer<PFN_vkCmdBindDescriptorSets> bindSets_{vkCmdBindDescriptorSets,
                                                           countBindDescriptorSets};
  ScopedVolkPointer<PFN_vkCmdDraw> draw_{vkCmdDraw, countDraw};
  ScopedVolkPointer<PFN_vkCmdBeginRendering> begin_{vkCmdBeginRendering, countBeginRendering};
  ScopedVolkPointer<PFN_vkCmdSetScissor> scissor_{vkCmdSetScissor, countSetScissor};
  ScopedVolkPointer<PFN_vkCmdSetViewport> viewport_{vkCmdSetViewport, countSetViewport};
  ScopedVolkPointer<PFN_vkCmdBindVertexBuffers> vertexBuffers_{vkCmdBindVertexBuffers,
                                                               countBindVertexBuffers};
};

TEST_F(RenderTargets, RectangleOnAFloatCanvas) {
  Material* solid = material("*DyedSolid2D");
  ASSERT_NE(solid, nullptr);
  RenderTarget* target = canvas(8, 6);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(at(pixels(*target), 8, 0, 0), Pixel{});

  target->beginPass();
  target->setMaterial(solid);
  // Zero rows drop the incoming colour, so the offset alone decides the result. Multiples of a
  // quarter are exact in a float, which lets the test compare for equality.
  target->topDye().rows = {};
  target->topDye().offset = {0.25f, 0.5f, 0.75f, 1};
  // At x 2, y 1 with width 3 and height 4 this covers columns 2 to 4 and rows 1 to 4, so rows 0
  // and 5 stay empty.
  ASSERT_TRUE(rectangle(*target, 2, 1, 3, 4));
  target->closePass();
  const std::vector<float> drawn = pixels(*target);
  EXPECT_EQ(coverage(drawn, 8, 6), (std::vector<std::string>{"........", "..###...", "..###...",
                                                             "..###...", "..###...", "........"}));
  EXPECT_EQ(at(drawn, 8, 3, 2), (Pixel{0.25f, 0.5f, 0.75f, 1}));
}

TEST_F(RenderTargets, SameStateDrawsBindOnce) {
  Material* solid = material("*DyedSolid2D");
  ASSERT_NE(solid, nullptr);
  RenderTarget* target = canvas(8, 8);
  ASSERT_NE(target, nullptr);
  target->beginPass();
  target->setMaterial(solid);
  // Created after beginPass and setMaterial, so the commands that open the pass are not counted.
  Counting counting;
  ASSERT_TRUE(rectangle(*target, 0, 0, 2, 2));
  ASSERT_TRUE(rectangle(*target, 4, 4, 2, 2));
  EXPECT_EQ(counts.pipelines, 1);
  EXPECT_EQ(counts.descriptorSets, 1);
  EXPECT_EQ(counts.draws, 2);
  // A moved matrix rewrites the Shaper's set alone; a new Dye both.
  target->translate(1, 0);
  ASSERT_TRUE(rectangle(*target, 0, 0, 2, 2));
  // The counts run on from the first two draws: descriptorSets goes 1, 2, 3 as the matrix and then
  // the Dye change, while pipelines stays 1 because the Material is the same.
  EXPECT_EQ(counts.descriptorSets, 2);
  // Keeps red and alpha and drops green and blue, so the next draw paints red over the white one
  // just before it.
  target->scaleDyeElementwise(1, 0, 0, 1);
  ASSERT_TRUE(rectangle(*target, 0, 0, 2, 2));
  EXPECT_EQ(counts.descriptorSets, 3);
  EXPECT_EQ(counts.pipelines, 1);
  target->closePass();
  const std::vector<float> drawn = pixels(*target);
  // Column 0 keeps the white of the first draw, since the last two rectangles were moved to
  // columns 1 and 2.
  EXPECT_EQ(at(drawn, 8, 0, 0), (Pixel{1, 1, 1, 1}));
  EXPECT_EQ(at(drawn, 8, 1, 0), (Pixel{1, 0, 0, 1}));  // the last, red draw, moved right
  EXPECT_EQ(at(drawn, 8, 5, 5), (Pixel{1, 1, 1, 1}));
}

TEST_F(RenderTargets, NoMaterialOrANestedPassRecordsNothing) {
  RenderTarget* target = canvas(8, 8);
  ASSERT_NE(target, nullptr);
  target->beginPass();
  Counting counting;
  EXPECT_FALSE(target->draw(4, 1));
  EXPECT_EQ(target->drawVertexArray(4, 1), nullptr);
  // Resetting the state selects no Material, so the draw after it is refused as well.
  target->resetState({0, 0, 8, 8});
  EXPECT_FALSE(target->draw(4, 1));
  EXPECT_EQ(counts.draws, 0);

  target->pushTransform();
  target->translate(2, 3);
  // Leaves only the nested beginPass to be measured, not what resetState may have recorded.
  counts = {};
  EXPECT_EQ(&target->beginPass(), target);
  // No count can be negative, so a zero sum means that each of the three is zero.
  EXPECT_EQ(counts.beginRendering + counts.viewports + counts.scissors, 0);
  // The transform pushed before the nested begin is still on top: only an outermost begin may
  // start from fresh state.
  EXPECT_EQ(target->transformTop, 12u);
  EXPECT_EQ(target->useCount, 2);
  const std::uint32_t slot = target->frameIndex;
  // Begins and closes pair up. This close answers the nested begin, so drawing stays open in the
  // same frame slot; the second one ends the drawing and moves on to another slot.
  target->closePass();
  EXPECT_TRUE(target->drawingOpen);
  EXPECT_EQ(target->frameIndex, slot);
  target->closePass();
  EXPECT_FALSE(target->drawingOpen);
  EXPECT_NE(target->frameIndex, slot);
}

TEST_F(RenderTargets, DepthFormatsGetAClearedDepthAttachment) {
  // Checked first, so that a device without this format stops the test here and not at a null
  // canvas further down.
  ASSERT_TRUE(canvasFormatSupport[24].colourAttachment);
  Counting counting;
  for (const auto& [format, depth] : {std::pair{24, true}, std::pair{12, false}}) {
    SCOPED_TRACE(format);
    RenderTarget* target = canvas(4, 4, format);
    ASSERT_NE(target, nullptr);
    // One clear value per attachment: the colour, and for format 24 the depth as well.
    EXPECT_EQ(target->clearValues.size(), depth ? 2u : 1u);
    // Closing a pass changes the frame slot, so repeated passes check the depth attachment of more
    // than one slot.
    for (int pass = 0; pass < 3; ++pass) {
      counts = {};
      target->beginPass();
      EXPECT_EQ(counts.beginRendering, 1);
      EXPECT_EQ(counts.depthAttachment, depth);
      // Without depth the wrapper never writes depthClear, so there is nothing to compare.
      if (depth) {
        EXPECT_EQ(counts.depthClear, 1.0f);
      }
      target->closePass();
    }
  }
  test::waitForEverything();
}

TEST_F(RenderTargets, ClosedScreenDrawingRecordsNothing) {
  Material* solid = material("*DyedSolid2D");
  ASSERT_NE(solid, nullptr);
  test::ScriptState script;
  registerDrawStateApi(script.L);
  ASSERT_FALSE(screenTarget.drawingOpen);
  screenTarget.resetState({0, 0, 320, 180});
  screenTarget.setMaterial(solid);
  // The Lua drawing functions act on currentTarget, so this aims the script at the closed screen.
  currentTarget = &screenTarget;
  Counting counting;
  // State changes still take effect on the CPU: translateMatrix(3, 4) shows up in elements 10 and
  // 11, counted from 1 as in Lua.
  EXPECT_EQ(test::evaluate(script.L,
                           "pushScissors(1, 1, 4, 4) popScissors() pushScissors(2, 2, 8, 8) "
                           "translateMatrix(3, 4) return getMatrix()[10], getMatrix()[11]"),
            "3.0, 4.0");
  EXPECT_FALSE(rectangle(screenTarget, 0, 0, 4, 4));
  EXPECT_FALSE(screenTarget.draw(4, 1));
  // Answers kStreamsBound although no vertex buffer is bound, so on a closed target this result
  // does not prove that a command was recorded.
  EXPECT_EQ(screenTarget.bindVertexStreams(nullptr, unitQuadMesh, unitQuadMesh), kStreamsBound);
  EXPECT_EQ(counts.scissors + counts.viewports + counts.draws + counts.pipelines +
                counts.descriptorSets + counts.vertexBuffers,
            0);
  // The base scissor from resetState plus the second push; the first push was popped again.
  EXPECT_EQ(screenTarget.scissors.size(), 2u);
}

TEST_F(RenderTargets, BoundVerticesMatchTheShaperStreams) {
  Material* solid = material("*DyedSolid2D");
  Material* texture = material("*Texture2D");
  ASSERT_TRUE(solid && texture);
  GpuImage* picture = upload2x2();
  RenderTarget* target = canvas(4, 4);
  ASSERT_NE(target, nullptr);
  target->beginPass();
  target->setMaterial(solid);
  // The first argument is the identity under which the data is remembered, and vertexStreamsBound
  // asks for it later.
  ASSERT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh), kStreamsBound);
  EXPECT_TRUE(target->vertexStreamsBound(picture));
  // Bound for one stream: under a two-stream Shaper binding 1 was never set.
  target->setMaterial(texture);
  EXPECT_FALSE(target->vertexStreamsBound(picture));
  ASSERT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh), kStreamsBound);
  EXPECT_TRUE(target->vertexStreamsBound(picture));
  target->setMaterial(solid);
  // It fails in the other direction too: data bound for two streams does not count for the
  // one-stream Shaper, even with the same picture.
  EXPECT_FALSE(target->vertexStreamsBound(picture));
  // Data from the vertex arena leaves no identity behind.
  ASSERT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh), kStreamsBound);
  ASSERT_TRUE(rectangle(*target, 0, 0, 1, 1));
  EXPECT_FALSE(target->vertexStreamsBound(picture));
  target->setMaterial(nullptr);
  // The Shaper decides which streams are needed, so without a Material the call reports that and
  // binds nothing.
  EXPECT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh),
            kStreamsNoMaterial);
  target->closePass();
  // The pass bound the picture's vertices, so the GPU must be done with them before the picture is
  // released.
  test::waitForEverything();
  picture->release();
}

VkDescriptorSetLayout failingLayout = VK_NULL_HANDLE;
PFN_vkAllocateDescriptorSets realAllocateSets = nullptr;
VkResult VKAPI_CALL failForOneLayout(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                     VkDescriptorSet* sets) {
  // Looks at the first layout only, so the test fails one half of a Material while the other still
  // gets its set.
  if (info->pSetLayouts[0] == failingLayout) return VK_ERROR_OUT_OF_POOL_MEMORY;
  return realAllocateSets(device, info, sets);
}

TEST_F(RenderTargets, ASkippedDrawLeavesNoRetiredPainterSetBound) {
  Material* solid = material("*DyedSolid2D");
  ASSERT_NE(solid, nullptr);
  RenderTarget* target = canvas(4, 4);
  ASSERT_NE(target, nullptr);
  target->beginPass();
  target->setMaterial(solid);
  target->topDye().rows = {};
  target->topDye().offset = {1, 0, 0, 1};
  ASSERT_TRUE(rectangle(*target, 0, 0, 4, 4));
  // Both halves need new sets, as after a slot change; the Painter gets one,
  // the Shaper's then cannot be had.
  target->topDye().offset = {0, 1, 0, 1};
  // topDye() was written directly after a draw had already used the Dye, so the change is flagged
  // by hand.
  target->dyeDirty = 1;
  // Moving by zero keeps the position but marks the matrix as changed, so the Shaper's half has to
  // be written again too.
  target->translate(0, 0);
  TargetBinding* binding = target->findBinding(*solid);
  ASSERT_NE(binding, nullptr);
  binding->painter.setStale = binding->shaper.setStale = true;
  {
    test::ScopedVolkPointer<PFN_vkAllocateDescriptorSets> failing(vkAllocateDescriptorSets,
                                                                  failForOneLayout);
    realAllocateSets = failing.original();
    failingLayout = solid->shaper->layout->setLayout;
    EXPECT_FALSE(rectangle(*target, 0, 0, 4, 4));
  }
  // The real allocator is back once the block ends. This draw must bind the new sets itself and
  // not rely on what the skipped one left behind.
  ASSERT_TRUE(rectangle(*target, 0, 0, 2, 4));
  target->closePass();
  const std::vector<float> drawn = pixels(*target);
  // Green in column 0 shows that the retry used the new Painter set. Column 3 lies outside its
  // width of 2 and is still red, so the skipped 4 by 4 draw painted nothing.
  EXPECT_EQ(at(drawn, 4, 0, 0), (Pixel{0, 1, 0, 1}));
  EXPECT_EQ(at(drawn, 4, 3, 0), (Pixel{1, 0, 0, 1}));
}

}  // namespace
}  // namespace qh
