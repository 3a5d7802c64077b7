// Program values, images and canvases set from Lua and read back in the
// next draw: the test Painter "*Tint" outputs its value "tint".
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "graphics/materials/materials.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/image_upload.h"
#include "tests/engine/graphics/draw_session.h"

namespace qh {
namespace {

using test::Pixel;

class ProgramValuesDraw : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    resourceGlobal("tint", "Material", R"({"shaper":"*Solid2D","painter":"*Tint"})");
    resourceGlobal("Texture2D", "Material", "*Texture2D");
    resourceGlobal("Solid2D", "Material", "*Solid2D");
    picture = resourceGlobal("img", "Image", "asymmetric");
    target = canvasGlobal("c", 4, 4);
  }

  Pixel drawnTint(const std::string& code) {
    return at(drawn(*target, "c", code + " drawRectangle(0, 0, 4, 4)"), 4, 1, 1);
  }
  // The image slot "Texture" of *Texture2D's Painter on the canvas.
  ImageSlot textureSlot() {
    Material* texture = material("*Texture2D");
    TargetBinding* binding = target->bindings.find(texture->pipelineId);
    if (!binding) return {};
    return binding->painter.imageSlots[texture->painter->textureIndex];
  }

  Resource* picture = nullptr;
  RenderTarget* target = nullptr;
};

TEST_F(ProgramValuesDraw, ValuesReachTheNextDrawAndStay) {
  ASSERT_EQ(run("setPainterValues(c, tint, {tint = {0.25, 0.5, 0.75, 1}})"), "");
  EXPECT_EQ(drawnTint("setMaterial(tint)"), (Pixel{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(drawnTint("setMaterial(tint) setPainterValuesHere({tint = {{1, 0}, {'0', 1}}})"),
            (Pixel{1, 0, 0, 1}));

  struct Case {
    const char* code;
    const char* result;
  };
  const Case cases[] = {
      {"setPainterValues(c, tint, {tint = {1, 2, 3}})", "error: tint"},
      {"setPainterValues(c, tint, {tint = {1, 2, 3, 4, 5}})", "error: tint"},
      {"setPainterValues(img, tint, {tint = {0, 1, 0, 1}})",
       "error: received 'Image' but expected 'Canvas' for argument 1"},
      {"setPainterValues(c, img, {tint = {0, 1, 0, 1}})",
       "error: received 'Image' but expected 'Material' for argument 2"},
      {"setPainterValues(c, tint, 5)", ""},
      {"setPainterValues(c, tint, setmetatable({tint = {0, 1, 0, 1}}, {}))", ""},
      {"setPainterValues(c, tint, {other = {0, 1, 0, 1}, [3] = 1})", ""},
      {"setShaperValues(c, tint, {tint = {0, 1, 0, 1}})", ""},  // the Shaper has none
      {"setPainterValuesHere({tint = {0, 1, 0, 1}})", ""},      // no top Material
      {"setPainterValuesHere()", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(run(c.code), c.result);
  }
  // None of them changed the value; it stays across passes.
  EXPECT_EQ(drawnTint("setMaterial(tint)"), (Pixel{1, 0, 0, 1}));
}

TEST_F(ProgramValuesDraw, CanvasesBindTheirFinishedSlot) {
  RenderTarget* source = canvasGlobal("source", 4, 4);
  drawn(*source, "source", "setMaterial(Solid2D) drawRectangle(0, 0, 2, 4)");
  ASSERT_EQ(run("setPainterCanvases(c, Texture2D, {Texture = source})"), "");
  const std::vector<float> shown =
      drawn(*target, "c",
            "setMaterial(Texture2D) drawTexturedShape({0, 0, 0, 4, 4, 0, 4, 4}, "
            "{0, 0, 0, 1, 1, 0, 1, 1})");
  EXPECT_EQ(coverage(shown, 4, 4), (std::vector<std::string>{"##..", "##..", "##..", "##.."}));
  EXPECT_EQ(at(shown, 4, 0, 3), (Pixel{1, 1, 1, 1}));

  EXPECT_EQ(run("setPainterCanvases(c, Texture2D, {Texture = img})"),
            "error: received 'Image' but expected 'Canvas' for argument -1");
}

// The test Painter "*CanvasRead" shows its storage image "source" pixel for
// pixel. Each round the source canvas draws into its other frame slot, which
// is bound again: the slots go from storage use back to drawing and sampling.
TEST_F(ProgramValuesDraw, StorageCanvasesDrawTheirFinishedSlot) {
  resourceGlobal("reader", "Material", R"({"shaper":"*Solid2D","painter":"*CanvasRead"})");
  RenderTarget* source = canvasGlobal("source", 4, 4);
  const std::string show = "setMaterial(reader) drawRectangle(0, 0, 4, 4)";
  // Nothing bound yet: the draw is skipped.
  EXPECT_EQ(coverage(drawn(*target, "c", show), 4, 4), box(4, 4, 0, 0, 0, 0));
  struct Round {
    const char* rectangle;
    std::vector<std::string> shown;
  };
  const Round rounds[] = {{"0, 0, 2, 4", {"##..", "##..", "##..", "##.."}},
                          {"0, 0, 4, 1", {"####", "....", "....", "...."}},
                          {"2, 0, 2, 4", {"..##", "..##", "..##", "..##"}}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.rectangle);
    drawn(*source, "source",
          std::string("setMaterial(Solid2D) drawRectangle(") + round.rectangle + ")");
    ASSERT_EQ(run("setPainterCanvases(c, reader, {source = source})"), "");
    const std::vector<float> shown = drawn(*target, "c", show);
    EXPECT_EQ(coverage(shown, 4, 4), round.shown);
    // The source also still draws as an image.
    EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawCanvas(source)"), 4, 4),
              round.shown);
  }
  const std::vector<DescriptorPoolEntry> pools = descriptorPoolsNow();
  ASSERT_FALSE(pools.empty());
  EXPECT_LT(pools.back().canvasesLeft, nextPoolCanvasCapacity(1));
}

// A device that binds no storage image in a stage: the Material of a
// program with a canvas fails when it is built, with a warning naming it.
TEST_F(ProgramValuesDraw, CanvasesBeyondTheDeviceLimitFailTheMaterial) {
  std::uint32_t& limit =
      rendererDevice.properties.properties.limits.maxPerStageDescriptorStorageImages;
  const std::uint32_t saved = limit;
  limit = 0;
  test::CapturedOutput output;
  Resource* refused = resourceGlobal(
      "refused", "Material", R"({"shaper":"*Solid2D","painter":"*CanvasRead","cull":true})");
  limit = saved;
  EXPECT_EQ(test::payloadOf(refused), nullptr);
  EXPECT_EQ(output.text(), "WARNING: *CanvasRead has more canvases than this device can bind\n");
}

TEST_F(ProgramValuesDraw, ImagesBindOnceLoadedWithTheCurrentTargetsSampler) {
  void* loaded = nullptr;
  {
    std::lock_guard lock(picture->mutex);
    std::swap(loaded, picture->payload);
  }
  ASSERT_EQ(run("setPainterImages(c, Texture2D, {Texture = img})"), "");
  EXPECT_EQ(textureSlot().image, nullptr);
  {
    std::lock_guard lock(picture->mutex);
    std::swap(loaded, picture->payload);
  }
  // Drawing on the screen, whose top sampler filters; the canvas's does not.
  ASSERT_EQ(run("pushSampler(getSampler({filter = true}))"), "");
  ASSERT_EQ(run("setPainterImages(c, Texture2D, {Texture = img})"), "");
  const ImageSlot slot = textureSlot();
  EXPECT_EQ(slot.image, static_cast<ImagePayload*>(picture->payload)->image);
  EXPECT_EQ(slot.sampler, screenTarget.samplers.back());
  EXPECT_NE(slot.sampler, target->samplers.front());

  EXPECT_EQ(run("setPainterImages(c, Texture2D, {Texture = 5})"),
            "error: received 'number' but expected 'Image' for argument -1");
  EXPECT_EQ(run("setPainterImages(c, Texture2D, {Other = 5})"), "");
  ASSERT_EQ(run("popSampler()"), "");
}

}  // namespace
}  // namespace qh
