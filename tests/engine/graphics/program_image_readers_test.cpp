// Runs under synchronization validation
// Pictures read by programs outside the fragment stage: a Shaper that moves
// what it draws by a texel it fetches in the vertex stage, and a GPUscript
// that copies a picture in the compute stage. The pictures are packed Image
// entries, uploaded as every picture is, and the results are read back; the
// check sees whether each barrier reaches the stage that reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/image_upload.h"
#include "tests/engine/graphics/draw_session.h"

namespace qh {
namespace {

class ProgramImageReaders : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    resourceGlobal("shifted", "Material", R"({"shaper":"*ImageShift","painter":"*Solid"})");
    resourceGlobal("Texture2D", "Material", "*Texture2D");
    picture = resourceGlobal("img", "Image", "asymmetric");
  }

  GpuImage& pictureImage() { return *static_cast<ImagePayload*>(picture->payload)->image; }

  Resource* picture = nullptr;
};

// The picture's corner texels (its bottom row first): blue at (0, 0), white
// at (3, 0), red at (0, 2), green at (3, 2). Red moves the rectangle right,
// green up: each corner puts it in another quarter of the canvas.
TEST_F(ProgramImageReaders, ShaperMovesByTheTexelItFetches) {
  RenderTarget* target = canvasGlobal("c", 8, 6);
  ASSERT_EQ(run("setShaperImages(c, shifted, {shift = img})"), "");
  struct Case {
    const char* pick;
    std::uint32_t x0, y0;
  };
  const Case cases[] = {{"{0, 0}", 0, 0}, {"{0, 2}", 4, 0}, {"{3, 2}", 0, 3}, {"{3, 0}", 4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    ASSERT_EQ(run(std::string("setShaperValues(c, shifted, {pick = ") + c.pick + "})"), "");
    EXPECT_EQ(covered(*target, "c", "setMaterial(shifted) drawRectangle(0, 0, 4, 3)"),
              box(8, 6, c.x0, c.y0, c.x0 + 4, c.y0 + 3));
  }
}

// Bound to a Shaper after it was handed to drawing: a canvas's finished
// picture reaches the vertex stage as well, in both slots and in both
// layouts a canvas rests in (GENERAL where its format can be a storage
// image, as Float32RGBA here, else the sampled one, as sRGBA's).
TEST_F(ProgramImageReaders, ShaperReadsCanvasesDrawnBefore) {
  resourceGlobal(
      "dyed", "Material",
      R"({"shaper":"*Solid2D","painter":"*DyedSolid","formats":["Float32RGBA","sRGBA"]})");
  RenderTarget* target = canvasGlobal("c", 8, 6);
  ASSERT_EQ(run("setShaperValues(c, shifted, {pick = {0, 0}})"), "");
  struct Round {
    const char* colour;
    std::uint32_t x0, y0;
  };
  // Three rounds: the canvas's two slots, then the first one again.
  const Round rounds[] = {{"1, 0, 0", 4, 0}, {"0, 1, 0", 0, 3}, {"1, 1, 1", 4, 3}};
  const std::pair<std::int32_t, VkImageLayout> formats[] = {
      {12, VK_IMAGE_LAYOUT_GENERAL}, {6, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
  for (const auto& [format, layout] : formats) {
    SCOPED_TRACE(format);
    RenderTarget* source = canvasGlobal("source", 4, 3, {}, format);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(canvasImage(*source)->programLayout, layout);
    for (const Round& round : rounds) {
      SCOPED_TRACE(round.colour);
      ASSERT_EQ(run(std::string("pushCanvas(source) setMaterial(dyed) pushDye() scaleDye(") +
                    round.colour + ", 1) drawRectangle(0, 0, 4, 3) popDye() popCanvas()"),
                "");
      ASSERT_EQ(run("setShaperCanvases(c, shifted, {shift = source})"), "");
      EXPECT_EQ(covered(*target, "c", "setMaterial(shifted) drawRectangle(0, 0, 4, 3)"),
                box(8, 6, round.x0, round.y0, round.x0 + 4, round.y0 + 3));
    }
  }
}

// One invocation a texel copies the picture into a storage image: read
// back, it is the picture as a Painter draws it.
TEST_F(ProgramImageReaders, GpuScriptCopiesThePictureItReads) {
  RenderTarget* shown = canvasGlobal("shown", 4, 3);
  const std::vector<float> expected =
      drawn(*shown, "shown", "setMaterial(Texture2D) drawImage(img)");

  auto* script = static_cast<GpuScript*>(load("GPUscript", "*ImageCopy"));
  ASSERT_NE(script, nullptr);
  ASSERT_NE(script->layout->updateTemplate, VK_NULL_HANDLE);
  GpuImage& source = pictureImage();
  GpuImage* result = allocateGpuImage();
  ASSERT_NE(result, nullptr);
  RecordingContext context;
  ASSERT_EQ(createGpuImage({4, 3, 1}, VK_FORMAT_R32G32B32A32_SFLOAT, VK_SAMPLE_COUNT_1_BIT,
                           VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, *result,
                           context, 0.5f),
            0);
  result->transition(VK_IMAGE_LAYOUT_GENERAL,
                     {VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      rendererDevice.graphicsQueue},
                     context);
  ASSERT_NE(context.current, VK_NULL_HANDLE);
  ASSERT_TRUE(source.use(context));

  VkDescriptorSet set = VK_NULL_HANDLE;
  ASSERT_EQ(takeDescriptorSet(*script->layout, set), 0);
  std::vector<std::uint8_t> blob(script->layout->blobSize);
  const VkDescriptorImageInfo read{nearestSampler(), source.view, source.programLayout};
  const VkDescriptorImageInfo written{VK_NULL_HANDLE, result->view, VK_IMAGE_LAYOUT_GENERAL};
  std::memcpy(blob.data() + script->layout->imageInfoOffset, &read, sizeof read);
  std::memcpy(blob.data() + script->layout->canvasInfoOffset, &written, sizeof written);
  vkUpdateDescriptorSetWithTemplate(rendererDevice.device, set, script->layout->updateTemplate,
                                    blob.data());
  vkCmdBindPipeline(context.current, VK_PIPELINE_BIND_POINT_COMPUTE, script->pipeline);
  vkCmdBindDescriptorSets(context.current, VK_PIPELINE_BIND_POINT_COMPUTE, script->pipelineLayout,
                          0, 1, &set, 0, nullptr);
  vkCmdDispatch(context.current, 4, 3, 1);
  context.keepAlive.retiredSets.push_back({set, script->layout});
  ASSERT_TRUE(test::submitAndWait(context));

  const std::vector<std::uint8_t> bytes = test::readBack(*result, 4, 3, 16);
  std::vector<float> copied(bytes.size() / 4);
  std::memcpy(copied.data(), bytes.data(), bytes.size());
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(at(copied, 4, 0, 2), (test::Pixel{1, 0, 0, 1}));  // red at the top left
  result->release();
}

}  // namespace
}  // namespace qh
