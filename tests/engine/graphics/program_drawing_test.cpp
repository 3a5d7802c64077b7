// The built-in programs from the real c2.qha, loaded on loader threads,
// drawn on lavapipe and read back; descriptor layouts, pools, set recycling
// and image slots on the real device.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_sources.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/engine/graphics/core_programs.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/program_drawing.h"
#include "tests/support/resource_test_kind.h"

namespace qh {
namespace {

using test::BuiltInPrograms;
using test::ProgramDrawing;
using Pixel = std::array<float, 4>;

// painter() takes the Shaper as well as a name: the interface the Shaper hands over decides which
// baked Painter is found, and null is returned where the pair was not baked. The ASSERT checks
// leave the test before a null program is read.
TEST_F(BuiltInPrograms, ReflectionOfTheBuiltIns) {
  for (const char* name : {"*Texture2D", "*PointsTexture2D"}) {
    SCOPED_TRACE(name);
    Shaper* s = shaper(name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->streamFlags, 0x0081);
    EXPECT_EQ(s->streamCount, 2);
    EXPECT_EQ(s->matrix, (ValuePlace{0, 64}));
    EXPECT_EQ(s->interface, (ShaperInterface{{"uv", {0, 0, 2, 1, {}}}}));
  }
  for (const char* name : {"*Solid2D", "*Points2D"}) {
    SCOPED_TRACE(name);
    Shaper* s = shaper(name);
    ASSERT_NE(s, nullptr);
    // Without a texture coordinate the stream flags drop from 0x0081 to 0x0001 and the interface
    // is empty, while the matrix keeps its place at offset 0.
    EXPECT_EQ(s->streamFlags, 0x0001);
    EXPECT_EQ(s->matrix, (ValuePlace{0, 64}));
    EXPECT_TRUE(s->interface.empty());
  }
  Shaper* textured = shaper("*Texture2D");
  Shaper* solid = shaper("*Solid2D");
  for (const char* name : {"*DyedTexture", "*DyedSolid"}) {
    SCOPED_TRACE(name);
    Painter* p = painter(name, *textured);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->takesDye);
    // A place is an offset and a size in bytes. The sixteen floats of dyeOn fill bytes 0 to 63,
    // and the four floats of dyeOff follow directly at 64.
    EXPECT_EQ(p->dyeOn, (ValuePlace{0, 64}));
    EXPECT_EQ(p->dyeOff, (ValuePlace{64, 16}));
  }
  Painter* upscale = painter("*PixelUpscale", *textured);
  ASSERT_NE(upscale, nullptr);
  // The two sizes lie back to back, 8 bytes at 0 and 8 at 8. The upscale drawing test relies on
  // this when it writes both as one value of 16 bytes.
  EXPECT_EQ(upscale->reflection.values,
            (std::map<std::string, ValuePlace>{{"textureSize", {0, 8}}, {"viewportSize", {8, 8}}}));
  EXPECT_TRUE(upscale->hasTexture);
  EXPECT_EQ(upscale->textureIndex, 0);
  EXPECT_EQ(painter("*DyedTexture", *textured)->textureIndex, 0);
  // The key holds the stage, the bytes of values, the images and the canvases: here a fragment
  // program with no values, one image and no canvas.
  EXPECT_EQ(painter("*Texture", *textured)->reflection.key,
            (LayoutKey{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 1, 0}));
  // These Painters must pair with both interfaces, with uv and without.
  for (const char* name : {"*Solid", "*DyedSolid", "*Erase"}) {
    EXPECT_NE(painter(name, *solid), nullptr) << name;
    EXPECT_NE(painter(name, *textured), nullptr) << name;
  }
  // Only the interfaces that fit were baked.
  EXPECT_EQ(painter("*Texture", *solid), nullptr);
}

TEST_F(BuiltInPrograms, DyedSolidsAndTheirPlaces) {
  Shaper* s = shaper("*Solid2D");
  ASSERT_NE(s, nullptr);
  Painter* p = painter("*DyedSolid", *s);
  ASSERT_NE(p, nullptr);
  ProgramDrawing drawing(8, 8);
  const test::DrawPipeline pipeline = drawing.pipeline(*s, *p);
  // Sixteen zeros at dyeOn leave nothing of the undyed colour, so the pixels are expected to equal
  // the offset written at dyeOff.
  const float none[16] = {};
  auto dye = [&](const Pixel& offset) {
    // The callback keeps its own copy of the colour but only refers to p and none, which live
    // until the test ends.
    return [&, offset](TargetBinding& b) {
      ProgramDrawing::setValue(b.painter, p->dyeOn, none);
      ProgramDrawing::setValue(b.painter, p->dyeOff, offset.data());
    };
  };

  // Quarters have exact binary forms, so the pixels can be compared for equality without a
  // tolerance.
  const Pixel o{0.25f, 0.5f, 0.75f, 1.0f};
  drawing.begin();
  ASSERT_TRUE(drawing.draw(pipeline, 2, 1, 4, 4, dye(o)));
  std::vector<float> pixels = drawing.end();
  int lit = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // The rectangle at (2, 1) of size 4 by 4 covers columns 2 to 5 and rows 1 to 4; pixels
      // outside it must still be zero.
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
      EXPECT_EQ(ProgramDrawing::at(pixels, 8, x, y), inside ? o : Pixel{}) << x << "," << y;
      lit += inside;
    }
  }
  EXPECT_EQ(lit, 16);

  // Two Dyes in one pass: the second rewrites the set the first still uses.
  const Pixel red{1, 0, 0, 1}, green{0, 1, 0, 1};
  drawing.begin();
  // Red fills columns 0 to 3 and green columns 4 to 7. If the second Dye overwrote values the
  // first draw still reads, the pixel at column 1 would come out green.
  ASSERT_TRUE(drawing.draw(pipeline, 0, 0, 4, 8, dye(red)));
  ASSERT_TRUE(drawing.draw(pipeline, 4, 0, 4, 8, dye(green)));
  pixels = drawing.end();
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 1, 3), red);
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 6, 3), green);
}

TEST_F(BuiltInPrograms, TexturesEraseAndUpscaleUnflipped) {
  Shaper* s = shaper("*Texture2D");
  ASSERT_NE(s, nullptr);
  Painter* texture = painter("*Texture", *s);
  Painter* upscale = painter("*PixelUpscale", *s);
  Painter* erase = painter("*Erase", *s);
  ASSERT_TRUE(texture && upscale && erase);
  GpuImage* picture = upload2x2();
  ASSERT_NE(picture, nullptr);
  const VkSampler nearest = nearestSampler();
  {
    ProgramDrawing drawing(8, 8);
    const test::DrawPipeline plain = drawing.pipeline(*s, *texture);
    const test::DrawPipeline scaled = drawing.pipeline(*s, *upscale, true);
    const test::DrawPipeline erasing = drawing.pipeline(*s, *erase, true);
    // Integer division gives each texel a block of 4 by 4 pixels, numbered row by row. Pixel (3,
    // 4) has y / 4 = 1 and x / 4 = 0, so k is 2 and red is 12 / 255. A picture drawn upside down
    // would swap k = 0 with k = 2 and fail.
    auto expected = [](std::uint32_t x, std::uint32_t y) {
      const float k = static_cast<float>((y / 4) * 2 + x / 4);
      return Pixel{(10 + k) / 255.0f, (20 + k) / 255.0f, (30 + k) / 255.0f, 1.0f};
    };
    // The tolerance absorbs float rounding but not a wrong texel: neighbouring values of k differ
    // by 1 / 255, about 0.004, in each colour channel.
    auto near = [](const Pixel& a, const Pixel& b) {
      for (int i = 0; i < 4; ++i)
        if (std::abs(a[i] - b[i]) > 1e-6f) return false;
      return true;
    };
    for (const test::DrawPipeline* pipeline : {&plain, &scaled}) {
      SCOPED_TRACE(pipeline == &plain ? "*Texture" : "*PixelUpscale");
      drawing.begin();
      ASSERT_TRUE(drawing.draw(*pipeline, 0, 0, 8, 8, [&](TargetBinding& b) {
        EXPECT_TRUE(bindImageSlot(b.painter, pipeline->painter->textureIndex, *picture, nearest));
        if (pipeline == &scaled) {
          // One write covers both places: textureSize takes the first two floats (2, 2),
          // viewportSize the last two (8, 8).
          const float sizes[4] = {2, 2, 8, 8};
          ProgramDrawing::setValue(b.painter, {0, 16}, sizes);
        }
      }));
      const std::vector<float> pixels = drawing.end();
      for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
          EXPECT_TRUE(near(ProgramDrawing::at(pixels, 8, x, y), expected(x, y))) << x << "," << y;
    }

    drawing.begin();
    // No callback binds the picture here: the slot filled for this pipeline in the earlier pass is
    // still in the table and is used again.
    ASSERT_TRUE(drawing.draw(plain, 0, 0, 8, 8));
    // The erased area is rows 0 to 3, so (3, 3) lies in the last cleared row and (3, 4) in the
    // first row that keeps the picture, where k is 2.
    ASSERT_TRUE(drawing.draw(erasing, 0, 0, 8, 4));
    const std::vector<float> pixels = drawing.end();
    EXPECT_EQ(ProgramDrawing::at(pixels, 8, 3, 3), Pixel{});
    EXPECT_TRUE(near(ProgramDrawing::at(pixels, 8, 3, 4), expected(3, 4)));
  }
  picture->release();
}

TEST_F(BuiltInPrograms, SetsAreRecycledAndDeadBindingsLetTheirImagesGo) {
  Shaper* s = shaper("*Solid2D");
  // A missing Shaper also ends as a null Painter, so one check covers both.
  Painter* p = s ? painter("*DyedSolid", *s) : nullptr;
  ASSERT_NE(p, nullptr);
  ProgramDrawing drawing(8, 8);
  const test::DrawPipeline pipeline = drawing.pipeline(*s, *p);
  std::size_t poolsAfterFrame3 = 0;
  for (int frame = 1; frame <= 100; ++frame) {
    drawing.begin();
    // The remainders keep the 1 by 1 rectangles in columns 0 to 6 and rows 0 to 4, inside the 8 by
    // 8 target.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(drawing.draw(pipeline, i % 7, i % 5, 1, 1));
    drawing.end();
    // Frame 3 sets the baseline, leaving the first frames to add pools. The 97 frames after it
    // must manage with returned sets or room already there; if sets were not returned, the pool
    // count could grow.
    if (frame == 3) poolsAfterFrame3 = descriptorPoolsNow().size();
  }
  EXPECT_EQ(descriptorPoolsNow().size(), poolsAfterFrame3);

  // An image bound under a pipeline id that dies goes at the next pass start.
  Shaper* textured = shaper("*Texture2D");
  Painter* texture = painter("*Texture", *textured);
  ASSERT_NE(texture, nullptr);
  const test::DrawPipeline doomed = drawing.pipeline(*textured, *texture);
  GpuImage* picture = upload2x2();
  ASSERT_NE(picture, nullptr);
  const VkSampler nearest = nearestSampler();
  drawing.begin();
  ASSERT_TRUE(drawing.draw(doomed, 0, 0, 8, 8, [&](TargetBinding& b) {
    EXPECT_TRUE(bindImageSlot(b.painter, texture->textureIndex, *picture, nearest));
  }));
  drawing.end();
  picture->release();  // the slot's use keeps it
  // Counted after release() and before the next begin(), so the fall checked below comes from
  // dropping the dead binding. Had release() itself freed the picture, the count would already be
  // lower and the check would fail.
  const std::uint32_t allocations = test::gpuAllocationCount();
  markPipelineIdDead(doomed.pipelineId);
  drawing.begin();
  EXPECT_LT(test::gpuAllocationCount(), allocations);
  EXPECT_EQ(drawing.table.find(doomed.pipelineId), nullptr);
  drawing.end();

  // A program with canvases takes its set from the newest pool's storage
  // images; one with more canvases than are left gets a pool with room.
  DescriptorLayout* withCanvas = getDescriptorSetLayout({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 0, 1});
  ASSERT_NE(withCanvas, nullptr);
  // A copy from before the takes, so that the counts can be compared afterwards.
  const std::vector<DescriptorPoolEntry> before = descriptorPoolsNow();
  ASSERT_FALSE(before.empty());
  VkDescriptorSet set = VK_NULL_HANDLE;
  EXPECT_EQ(takeDescriptorSet(*withCanvas, set), 0);
  std::vector<DescriptorPoolEntry> after = descriptorPoolsNow();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.back().canvasesLeft, before.back().canvasesLeft - 1);
  // One more canvas than the newest pool has left, so that pool cannot serve the request. With 10
  // left, for example, the layout asks for 11.
  const auto many = static_cast<std::uint16_t>(after.back().canvasesLeft + 1);
  DescriptorLayout* manyCanvases =
      getDescriptorSetLayout({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 0, many});
  ASSERT_NE(manyCanvases, nullptr);
  EXPECT_EQ(takeDescriptorSet(*manyCanvases, set), 0);
  after = descriptorPoolsNow();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back().canvasesLeft, nextPoolCanvasCapacity(many) - many);
}

TEST(DescriptorLayouts, CacheAndPoolsOnTheDevice) {
  // The session must come first and outlive the rest, as the layouts and sets belong to its
  // device. The pool counts below start from none.
  test::RendererSession session;
  ASSERT_EQ(session.error, "");
  DescriptorLayout* vertex = getDescriptorSetLayout({VK_SHADER_STAGE_VERTEX_BIT, 64, 0, 0});
  DescriptorLayout* fragment = getDescriptorSetLayout({VK_SHADER_STAGE_FRAGMENT_BIT, 64, 0, 0});
  ASSERT_TRUE(vertex && fragment);
  // The stage is part of the key: equal numbers for another stage give another layout, while an
  // equal key gives back the same pointer.
  EXPECT_NE(vertex, fragment);
  EXPECT_EQ(getDescriptorSetLayout({VK_SHADER_STAGE_VERTEX_BIT, 64, 0, 0}), vertex);
  // The stride is larger than the 64 bytes of values, so it must not be taken for their size.
  EXPECT_EQ(vertex->valueStride, 80u);  // the device's alignment is 16
  DescriptorLayout* bare = getDescriptorSetLayout({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 0, 0});
  ASSERT_NE(bare, nullptr);
  // With no values, images or canvases there is nothing to write into a set, so no update template
  // is made.
  EXPECT_EQ(bare->updateTemplate, VkDescriptorUpdateTemplate(VK_NULL_HANDLE));

  // 512 sets fit in the first pool exactly, which the count of one confirms. The handles are kept
  // because two of them are returned later.
  std::vector<VkDescriptorSet> sets(512);
  for (VkDescriptorSet& set : sets) ASSERT_EQ(takeDescriptorSet(*vertex, set), 0);
  ASSERT_EQ(descriptorPoolsNow().size(), 1u);
  // The 513th set: a second pool, sized from the images the first gave out
  // (none), but with room for this layout's three.
  DescriptorLayout* threeImages = getDescriptorSetLayout({VK_SHADER_STAGE_FRAGMENT_BIT, 0, 3, 0});
  ASSERT_NE(threeImages, nullptr);
  VkDescriptorSet more = VK_NULL_HANDLE;
  ASSERT_EQ(takeDescriptorSet(*threeImages, more), 0);
  const std::vector<DescriptorPoolEntry> pools = descriptorPoolsNow();
  ASSERT_EQ(pools.size(), 2u);
  // Room for three images, all taken by the set just handed out, leaves 3 - 3 = 0.
  EXPECT_EQ(pools[1].imageCapacity, 3);
  EXPECT_EQ(pools[1].imagesLeft, 0);

  // Retired sets come back last in, first out, before any pool is asked.
  returnDescriptorSet(vertex, sets[0]);
  returnDescriptorSet(vertex, sets[1]);
  VkDescriptorSet again = VK_NULL_HANDLE;
  ASSERT_EQ(takeDescriptorSet(*vertex, again), 0);
  EXPECT_EQ(again, sets[1]);
  ASSERT_EQ(takeDescriptorSet(*vertex, again), 0);
  EXPECT_EQ(again, sets[0]);
  EXPECT_EQ(descriptorPoolsNow().size(), 2u);
}

TEST_F(BuiltInPrograms, ImageSlots) {
  Shaper* s = shaper("*Texture2D");
  Painter* texture = s ? painter("*Texture", *s) : nullptr;
  ASSERT_NE(texture, nullptr);
  ProgramDrawing drawing(8, 8);
  const test::DrawPipeline pipeline = drawing.pipeline(*s, *texture);
  const VkSampler nearest = nearestSampler();

  // Never bound: every draw is skipped.
  drawing.begin();
  EXPECT_FALSE(drawing.draw(pipeline, 0, 0, 8, 8));
  // The binding exists although its draw was skipped, and it stays in the table after the pass
  // ends; the checks below go on using this pointer.
  TargetBinding* binding = drawing.binding(pipeline);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(drawing.table.updateDescriptors(binding->painter, drawing.context, drawing.uniforms),
            3);
  // The flag stays set after the failed update, so the descriptors still count as unwritten when
  // an image is bound later.
  EXPECT_TRUE(binding->painter.descriptorsDirty);
  drawing.end();

  GpuImage* picture = upload2x2();
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(bindImageSlot(binding->painter, 0, *picture, nearest));
  // Cleared by hand, so that the second bind would show if it set the flag again.
  binding->painter.descriptorsDirty = false;
  EXPECT_TRUE(bindImageSlot(binding->painter, 0, *picture, nearest));
  EXPECT_FALSE(binding->painter.descriptorsDirty);  // the same image and sampler: nothing changed

  // An image being destroyed, used by nothing: refused, and the old one dropped.
  GpuImage* dying = allocateGpuImage();
  // Set by hand to put the image in the state of one being destroyed, without any use that could
  // keep it alive.
  dying->released = 1;
  EXPECT_FALSE(bindImageSlot(binding->painter, 0, *dying, nearest));
  // The slot held picture until the refused bind. It must end empty, since a stale image there
  // would go on being drawn.
  EXPECT_EQ(binding->painter.imageSlots[0].image, nullptr);
  dying->destroy();
  picture->release();
}

}  // namespace
}  // namespace qh
