// Materials from the real c2.qha on lavapipe: the built-ins and their
// formats, pipeline ids, blending and fill modes read back, a Material
// released while a frame still uses it, and the depth and "Screen" canvas
// formats drawn on canvases.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shared_meshes.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/materials/materials.h"
#include "graphics/materials/samplers.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/image_upload.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/engine/graphics/core_programs.h"
#include "tests/support/program_drawing.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::BuiltInPrograms;
using test::ProgramDrawing;
using Pixel = std::array<float, 4>;

std::vector<int> pipelineFormats(const Material& material) {
  std::vector<int> formats;
  for (int i = 0; i < kCanvasFormatCount; ++i)
    if (material.pipelines[static_cast<std::size_t>(i)]) formats.push_back(i);
  return formats;
}

using Materials = BuiltInPrograms;

int* destroyedLayouts = nullptr;
PFN_vkDestroyPipelineLayout realDestroyLayout = nullptr;

TEST_F(Materials, BuiltInsAndTheirFormats) {
  std::uint64_t previousId = 0;
  bool first = true;
  for (const auto& [name, descriptor] : builtinMaterialList()) {
    SCOPED_TRACE(name);
    Material* m = material(name);
    ASSERT_NE(m, nullptr);
    const std::vector<int> expected = name == "*PixelUpscale2D" ? std::vector<int>{0}
                                      : name == "*CopySRGB2D"   ? std::vector<int>{6}
                                                                : std::vector<int>{0, 12};
    EXPECT_EQ(pipelineFormats(*m), expected);
    // Built one after another: consecutive ids.
    if (!first) {
      EXPECT_EQ(m->pipelineId, previousId + 1);
    }
    previousId = m->pipelineId;
    first = false;
  }
  EXPECT_EQ(material("*OpaqueDyedPoints2D")->topology, VK_PRIMITIVE_TOPOLOGY_POINT_LIST);
  EXPECT_EQ(findRegisteredResource("Material", "*OpaqueDyedPoints2D")->name,
            "{\n\t\"fillMode\" : \"points\",\n\t\"opaque\" : true,\n\t\"painter\" : "
            "\"*DyedSolid\",\n\t\"shaper\" : \"*Points2D\"\n}");

  // A format the device cannot render is skipped; the others are built.
  Material* partly = material(R"({"formats":["sR","RGBA"]})");
  ASSERT_NE(partly, nullptr);
  EXPECT_EQ(pipelineFormats(*partly), canvasFormatSupport[2].colourAttachment
                                          ? (std::vector<int>{2, 5})
                                          : (std::vector<int>{5}));
  EXPECT_NE(material(R"({"formats":[]})"), nullptr);
  EXPECT_EQ(material(R"({"painter":"*Nowhere"})"), nullptr);
  EXPECT_EQ(material(R"({"fillMode":"line"})"), nullptr);

  // The Shaper and Painter are taken before the rest of the descriptor is
  // read: a bad "formats" or "fillMode" fails with both held, a "shaper" with
  // no text form with neither.
  for (const auto& [name, held] :
       {std::pair{R"({"formats":"Nowhere"})", true},
        {R"({"fillMode":"line","shaper":"*Solid2D","painter":"*Solid"})", true},
        {R"({"shaper":[1],"fillMode":"line"})", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(material(name), nullptr);
    Resource* resource = getResource("Material", name);
    std::vector<std::string> kinds;
    for (Resource* dependency : resource->dependencies) kinds.push_back(dependency->kindName);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds,
              held ? (std::vector<std::string>{"Painter", "Shaper"}) : std::vector<std::string>{});
    for (Resource* dependency : resource->dependencies)
      EXPECT_NE(test::payloadOf(dependency), nullptr) << dependency->name;
  }
}

TEST_F(Materials, BlendingAndFillModes) {
  Material* dyed = material("*DyedSolid2D");
  Material* opaqueDyed = material("*OpaqueDyedSolid2D");
  Material* erase = material("*Erase2D");
  Material* points = material("*DyedPoints2D");
  ASSERT_TRUE(dyed && opaqueDyed && erase && points);
  ProgramDrawing drawing(8, 8);
  const float none[16] = {};
  auto dye = [&](const Material& m, const Pixel& offset) {
    return [&m, &none, offset](TargetBinding& b) {
      ProgramDrawing::setValue(b.painter, m.painter->dyeOn, none);
      ProgramDrawing::setValue(b.painter, m.painter->dyeOff, offset.data());
    };
  };
  auto near = [](const Pixel& a, const Pixel& b) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(a[i] - b[i]) > 1e-6f) return false;
    return true;
  };

  drawing.clearColour = {1, 1, 1, 1};
  drawing.begin();
  ASSERT_TRUE(
      drawing.draw(test::materialPipeline(*dyed), 0, 0, 8, 8, dye(*dyed, {0.5f, 0, 0, 0.5f})));
  EXPECT_TRUE(near(ProgramDrawing::at(drawing.end(), 8, 4, 4), Pixel{1, 0.5f, 0.5f, 1}));

  drawing.clearColour = {};
  drawing.begin();
  for (int layer = 0; layer < 3; ++layer)
    ASSERT_TRUE(drawing.draw(test::materialPipeline(*dyed), 0, 0, 8, 8,
                             dye(*dyed, {0.25f, 0.25f, 0.25f, 0.5f})));
  EXPECT_NEAR(ProgramDrawing::at(drawing.end(), 8, 2, 2)[3], 0.875f, 1e-6f);

  drawing.clearColour = {0.2f, 0.4f, 0.6f, 0.8f};
  drawing.begin();
  ASSERT_TRUE(drawing.draw(test::materialPipeline(*opaqueDyed), 0, 0, 4, 8,
                           dye(*opaqueDyed, {0.3f, 0.2f, 0.1f, 0.25f})));
  ASSERT_TRUE(drawing.draw(test::materialPipeline(*erase), 4, 0, 4, 8));
  std::vector<float> pixels = drawing.end();
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 1, 1), (Pixel{0.3f, 0.2f, 0.1f, 0.25f}));
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 6, 1), Pixel{});

  // One point at (3.5, 4.5), the unit quad's first vertex moved there.
  drawing.clearColour = {};
  drawing.begin();
  ASSERT_TRUE(drawing.draw(test::materialPipeline(*points), 3.5, 4.5, 1, 1,
                           dye(*points, {0, 1, 0, 1}), unitQuadMesh, 1));
  pixels = drawing.end();
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(ProgramDrawing::at(pixels, 8, x, y)[1], x == 3 && y == 4 ? 1.0f : 0.0f)
          << x << "," << y;
}

TEST_F(Materials, ReleasedInFlightLivesUntilItsUseRetires) {
  Resource* resource = getResource("Material", R"({"shaper":"*Solid2D","painter":"*Solid"})");
  acquireResourceReference(resource);
  ASSERT_TRUE(test::settleResources());
  auto* m = static_cast<Material*>(test::payloadOf(resource));
  ASSERT_NE(m, nullptr);
  RecordingContext frame;
  {
    std::lock_guard lock(m->mutex);
    ++m->useCount;  // as a stack push takes it
  }
  frame.keepAlive.uses.push_back({m, dropMaterialUse});
  int destroyed = 0;
  test::ScopedVolkPointer<PFN_vkDestroyPipelineLayout> count(
      vkDestroyPipelineLayout,
      [](VkDevice device, VkPipelineLayout layout, const VkAllocationCallbacks* callbacks) {
        ++*destroyedLayouts;
        realDestroyLayout(device, layout, callbacks);
      });
  realDestroyLayout = count.original();
  destroyedLayouts = &destroyed;
  dropResourceReference(resource);
  ASSERT_TRUE(test::waitFor([&] { return test::stateOf(resource) == ResourceState::Unloaded; }));
  EXPECT_EQ(destroyed, 0);  // the frame still uses it
  frame.acquireCommandBuffer(*rendererDevice.graphicsQueue);
  ASSERT_TRUE(test::submitAndWait(frame));
  test::reclaim();
  EXPECT_EQ(destroyed, 1);
}

// A program name nested too deep to be read names no program: the Material
// fails silently, as with a program that has no payload, and keeps nothing
// of its own (the sanitizer tree's leak check sees the record), nor, for a
// Painter (whose name the variant's normalising already refuses), the share
// it took of its Shaper.
TEST_F(Materials, AProgramNameNestedTooDeepFailsTheMaterialAndKeepsNothing) {
  Shaper* texture = shaper("*Texture2D");
  ASSERT_NE(texture, nullptr);
  const std::int32_t shares = texture->shares.load();
  const std::string deep = "{\\\"a\\\":" + std::string(1100, '[') + std::string(1100, ']') + "}";
  for (const char* key : {"shaper", "painter"}) {
    SCOPED_TRACE(key);
    const std::string program = std::string(key) == "shaper" ? "*Texture2D" : "*Texture";
    test::forgetLogRepeats();
    test::CapturedOutput output;
    EXPECT_EQ(material("{\"" + std::string(key) + "\":\"" + program + deep + "\"}"), nullptr);
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(texture->shares.load(), shares);
  }
}

}  // namespace
}  // namespace qh

namespace qh {
namespace {

TEST_F(Materials, StackEntries) {
  const std::string screenOnly = R"({"shaper":"*Solid2D","painter":"*Solid","formats":"Screen"})";
  const std::string floatOnly =
      R"({"shaper":"*Solid2D","painter":"*Solid","formats":"Float32RGBA"})";
  Material* onScreen = material(screenOnly);
  ASSERT_NE(onScreen, nullptr);
  ASSERT_NE(material(floatOnly), nullptr);
  RenderTarget target;
  RecordingContext frame;
  target.context = &frame;

  EXPECT_EQ(materialEntryFor(getResource("Material", floatOnly), target), nullptr);
  EXPECT_EQ(materialEntryFor(getResource("Material", R"({"opaque":"never loaded"})"), target),
            nullptr);
  EXPECT_TRUE(frame.keepAlive.uses.empty());

  EXPECT_EQ(materialEntryFor(getResource("Material", screenOnly), target), onScreen);
  EXPECT_EQ(onScreen->useCount, 1);
  ASSERT_EQ(frame.keepAlive.uses.size(), 1u);
  EXPECT_EQ(frame.keepAlive.uses[0].record, onScreen);
  frame.acquireCommandBuffer(*rendererDevice.graphicsQueue);
  ASSERT_TRUE(test::submitAndWait(frame));
  test::reclaim();
  EXPECT_EQ(onScreen->useCount, 0);  // dropped at retirement

  onScreen->destroyed = true;  // as while its release is under way
  EXPECT_EQ(materialEntryFor(getResource("Material", screenOnly), target), nullptr);
  onScreen->destroyed = false;
}

}  // namespace
}  // namespace qh

namespace qh {
namespace {

// A 2x1 black-white picture across a 16x1 target, with texture coordinates
// from -1.5 to 2.5 along x (0.5 along y).
TEST_F(Materials, SamplerModes) {
  Material* textured = material("*Texture2D");
  ASSERT_NE(textured, nullptr);
  ImageUpload upload;
  ASSERT_TRUE(upload.createStaging(2, 1));
  const std::uint8_t pixels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  std::memcpy(upload.mapped, pixels, sizeof pixels);
  ImagePayload holder;
  ASSERT_EQ(upload.finish(false, holder), 0);
  GpuBuffer uvs;
  ASSERT_TRUE(uvs.create(
      32, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT,
      0.5f));
  const float coordinates[8] = {-1.5f, 0.5f, -1.5f, 0.5f, 2.5f, 0.5f, 2.5f, 0.5f};
  std::memcpy(uvs.mapped, coordinates, sizeof coordinates);
  {
    ProgramDrawing drawing(16, 1);
    drawing.secondStream = {uvs.deviceBuffer, 0};
    auto colourAt = [](const std::vector<float>& p, std::uint32_t x) {
      return ProgramDrawing::at(p, 16, x, 0);
    };
    auto draw = [&](SamplerKey key) {
      const VkSampler sampler = findOrCreateSampler(key);
      drawing.begin();
      EXPECT_TRUE(
          drawing.draw(test::materialPipeline(*textured), 0, 0, 16, 1, [&](TargetBinding& b) {
            EXPECT_TRUE(
                bindImageSlot(b.painter, textured->painter->textureIndex, *holder.image, sampler));
          }));
      return drawing.end();
    };
    const Pixel black{0, 0, 0, 1}, white{1, 1, 1, 1}, none{};
    // Pixel x samples u = (x + 0.5) / 4 - 1.5: x 0 to 5 below 0, 6 and 7 in
    // the black texel, 8 and 9 in the white one, 10 to 15 above 1.
    std::vector<float> p = draw({});
    EXPECT_EQ(colourAt(p, 2), none);
    EXPECT_EQ(colourAt(p, 6), black);
    EXPECT_EQ(colourAt(p, 9), white);
    EXPECT_EQ(colourAt(p, 13), none);
    p = draw({0, 0, 1, 1.0f});
    EXPECT_EQ(colourAt(p, 2), black);
    EXPECT_EQ(colourAt(p, 13), white);
    p = draw({0, 1, 0, 1.0f});
    EXPECT_EQ(colourAt(p, 10), black);  // u 1.125: the black texel again
    EXPECT_EQ(colourAt(p, 12), white);  // u 1.625
    p = draw({1, 0, 1, 1.0f});
    // Linear between the texel centres at u 0.25 and 0.75: u 0.375 gives 0.25.
    EXPECT_NEAR(colourAt(p, 7)[0], 0.25f, 1.0f / 256);
    EXPECT_NEAR(colourAt(p, 8)[0], 0.75f, 1.0f / 256);
  }
  uvs.destroy();
  holder.image->release();
}

}  // namespace
}  // namespace qh

namespace qh {
namespace {

TEST_F(Materials, CullingAndLines) {
  Material* culled = material(R"({"shaper":"*Solid2D","painter":"*Solid","cull":true})");
  Material* lines = material("*Lines2D");
  ASSERT_TRUE(culled && lines);
  ProgramDrawing drawing(8, 8);
  drawing.begin();
  ASSERT_TRUE(drawing.draw(test::materialPipeline(*culled), 0, 0, 4, 8));
  ASSERT_TRUE(drawing.draw(test::materialPipeline(*culled), 8, 0, -4, 8));  // the x-mirror
  std::vector<float> pixels = drawing.end();
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 1, 4), (Pixel{1, 1, 1, 1}));
  EXPECT_EQ(ProgramDrawing::at(pixels, 8, 6, 4), Pixel{});

  drawing.begin();
  ASSERT_TRUE(
      drawing.draw(test::materialPipeline(*lines), 1.5, 1.5, 5, 5, nullptr, quadOutlineMesh, 5));
  pixels = drawing.end();
  int lit = 0;
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool border =
          (x == 1 || x == 6 || y == 1 || y == 6) && x >= 1 && x <= 6 && y >= 1 && y <= 6;
      const float alpha = ProgramDrawing::at(pixels, 8, x, y)[3];
      if (!border) {
        EXPECT_EQ(alpha, 0.0f) << x << "," << y;
      }
      lit += alpha > 0;
    }
  }
  EXPECT_GE(lit, 16);  // most of the outline
}

}  // namespace
}  // namespace qh

namespace qh {
namespace {

class MaterialCanvases : public test::CanvasSession {
 protected:
  // Draws over the whole of a 4x4 `target` with each colour in turn through
  // `m`; the bytes B, G, R, A of its pixel (1, 2).
  static std::array<std::uint8_t, 4> drawnInTurn(RenderTarget& target, Material& m,
                                                 std::initializer_list<Pixel> colours) {
    target.beginPass();
    target.setMaterial(&m);
    for (const Pixel& colour : colours) {
      target.topDye().rows = {};
      target.topDye().offset = colour;
      target.dyeDirty = 1;
      EXPECT_TRUE(rectangle(target, 0, 0, 4, 4));
    }
    target.closePass();
    test::waitForEverything();
    const std::vector<std::uint8_t> bytes = test::readBack(*canvasImage(target), 4, 4, 4);
    const std::size_t i = (2 * 4 + 1) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
  }
};

TEST_F(MaterialCanvases, DepthFormatsKeepTheFirstDrawAndScreenIsSrgb) {
  Material* solid =
      material(R"({"shaper":"*Solid2D","painter":"*DyedSolid","formats":["RGBA","RGBA3D"]})");
  ASSERT_NE(solid, nullptr);
  const Pixel red{1, 0, 0, 1};
  const Pixel green{0, 1, 0, 1};
  // Every 2D draw lies at the same depth: the depth test (less) refuses the
  // second one on "RGBA3D"; "RGBA" has no depth and takes it.
  const std::array<std::uint8_t, 4> redBytes{0, 0, 255, 255};
  const std::array<std::uint8_t, 4> greenBytes{0, 255, 0, 255};
  for (const auto& [format, expected] : {std::pair{17, redBytes}, std::pair{5, greenBytes}}) {
    SCOPED_TRACE(format);
    RenderTarget* target = canvas(4, 4, format);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(drawnInTurn(*target, *solid, {red, green}), expected);
  }

  // The surface format stores sRGB: 0.5 encodes as 187.5.
  Material* screen = material("*DyedSolid2D");
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(canvasFormatToVkFormat(0), VK_FORMAT_B8G8R8A8_SRGB);
  RenderTarget* target = canvas(4, 4, 0);
  ASSERT_NE(target, nullptr);
  const std::array<std::uint8_t, 4> grey =
      drawnInTurn(*target, *screen, {Pixel{0.5f, 0.5f, 0.5f, 1}});
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_TRUE(grey[channel] == 187 || grey[channel] == 188) << int{grey[channel]};
  }
  EXPECT_EQ(grey[3], 255);
}

}  // namespace
}  // namespace qh
