// What Material descriptors, the built-in list, canvas formats, surface
// formats and sampler keys turn into; the sampler cache under threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "graphics/materials/materials.h"
#include "graphics/materials/samplers.h"
#include "graphics/vulkan/canvas_formats.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource_name.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

// Lists the indices of the set format flags in ascending order, so a case can compare the exact
// set and catch an extra format as well as a missing one.
std::vector<int> formatsOf(const MaterialSettings& settings) {
  std::vector<int> formats;
  for (int i = 0; i < kCanvasFormatCount; ++i)
    if (settings.formats[static_cast<std::size_t>(i)]) formats.push_back(i);
  return formats;
}

// Takes the route of a real resource name: parseResourceName turns the text into JSON, and
// readMaterialDescriptor turns that into settings or refuses it.
TEST(MaterialSettings, DescriptorsToSettings) {
  // Rows that expect a refusal stop after reads. Their remaining members are value-initialised and
  // are not compared.
  struct Case {
    const char* name;  // the resource name
    bool reads;
    const char* shaper;
    std::vector<int> formats;
    bool opaque, cull;
    VkPrimitiveTopology topology;
  };
  constexpr auto strip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  // The "{}" row shows the defaults: *Texture2D, formats 0 and 12, a triangle strip, no culling.
  // An empty formats list means no format at all, not the default pair. A wrong scalar such as
  // "cull":"yes" reads as false, while an array or object in a scalar's place refuses the whole
  // descriptor, as do an unknown format and an unknown fill mode ("line" against "lines").
  const Case cases[] = {
      {R"({"painter":"*PixelUpscale","opaque":true,"formats":"Screen"})",
       true,
       "*Texture2D",
       {0},
       true,
       false,
       strip},
      {"{}", true, "*Texture2D", {0, 12}, false, false, strip},
      {R"({"formats":["sRGBA","Float16RGBA"]})", true, "*Texture2D", {6, 9}, false, false, strip},
      {R"({"formats":[]})", true, "*Texture2D", {}, false, false, strip},
      {R"({"formats":"RGBA3D"})", true, "*Texture2D", {17}, false, false, strip},
      {R"({"cull":"yes"})", true, "*Texture2D", {0, 12}, false, false, strip},
      {R"({"cull":true,"shaper":"*Solid2D"})", true, "*Solid2D", {0, 12}, false, true, strip},
      {R"({"fillMode":"points"})",
       true,
       "*Texture2D",
       {0, 12},
       false,
       false,
       VK_PRIMITIVE_TOPOLOGY_POINT_LIST},
      {R"({"fillMode":"lines"})",
       true,
       "*Texture2D",
       {0, 12},
       false,
       false,
       VK_PRIMITIVE_TOPOLOGY_LINE_STRIP},
      {R"({"fillMode":"line"})", false},
      {R"({"formats":"Bogus"})", false},
      {R"({"shaper":{}})", false},
      {R"({"formats":[{}]})", false},
      {R"({"cull":[1]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value parameters;
    parseResourceName(c.name, parameters);
    // Fresh for each row, so a value set by one descriptor cannot pass for a default in the next.
    MaterialSettings settings;
    // Fatal on a mismatch, because the fields compared below mean nothing when the read did not go
    // as expected.
    ASSERT_EQ(readMaterialDescriptor(parameters, settings), c.reads);
    if (!c.reads) continue;
    EXPECT_EQ(settings.shaper, c.shaper);
    EXPECT_EQ(formatsOf(settings), c.formats);
    EXPECT_EQ(settings.opaque, c.opaque);
    EXPECT_EQ(settings.cull, c.cull);
    EXPECT_EQ(settings.topology, c.topology);
  }
}

// Entries are checked by position, so inserting or reordering one in the list shifts the indices
// used here.
TEST(MaterialSettings, BuiltInList) {
  const auto& list = builtinMaterialList();
  // Must stop the test on failure: the checks below index up to 26.
  ASSERT_EQ(list.size(), 27u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"*Texture2D", "{}"}));
  EXPECT_EQ(list[1].second, R"({"opaque":true})");
  EXPECT_EQ(list[2].second, R"({"painter":"*DyedTexture"})");
  EXPECT_EQ(
      list[19],
      (std::pair<std::string, std::string>{
          "*OpaqueDyedLines2D",
          R"({"shaper":"*Solid2D","painter":"*DyedSolid","fillMode":"lines","opaque":true})"}));
  EXPECT_EQ(list[23].first, "*OpaqueDyedPoints2D");
  EXPECT_EQ(list[24], (std::pair<std::string, std::string>{
                          "*PixelUpscale2D",
                          R"({"painter":"*PixelUpscale","opaque":true,"formats":"Screen"})"}));
  EXPECT_EQ(list[25].second, R"({"shaper":"*Solid2D","painter":"*Erase","opaque":true})");
  EXPECT_EQ(list[26].second,
            R"({"shaper":"*Texture2D","painter":"*Texture","opaque":true,"formats":"sRGBA"})");
  Json::Value parsed;
  // parseResourceName returns a normalised text: keys in alphabetical order, one per line with a
  // tab. Descriptors that differ just in spacing or key order thus end up with the same text.
  EXPECT_EQ(parseResourceName(list[23].second, parsed),
            "{\n\t\"fillMode\" : \"points\",\n\t\"opaque\" : true,\n\t\"painter\" : "
            "\"*DyedSolid\",\n\t\"shaper\" : \"*Points2D\"\n}");
}

TEST(CanvasFormats, NamesIndicesAndSurfaceChoice) {
  // The position in this array is the expected format index, for example 6 for "sRGBA" and 17 for
  // "RGBA3D". The descriptor test above uses the same numbers.
  const char* names[] = {"Screen",       "R",
                         "sR",           "RG",
                         "sRG",          "RGBA",
                         "sRGBA",        "Float16R",
                         "Float16RG",    "Float16RGBA",
                         "Float32R",     "Float32RG",
                         "Float32RGBA",  "R3D",
                         "sR3D",         "RG3D",
                         "sRG3D",        "RGBA3D",
                         "sRGBA3D",      "Float16R3D",
                         "Float16RG3D",  "Float16RGBA3D",
                         "Float32R3D",   "Float32RG3D",
                         "Float32RGBA3D"};
  for (int i = 0; i < kCanvasFormatCount; ++i) EXPECT_EQ(findCanvasFormat(names[i]), i);
  // An unknown name gives 25, one past the last name's index, rather than a negative value.
  EXPECT_EQ(findCanvasFormat("Bogus"), 25);
  EXPECT_EQ(canvasFormatToVkFormat(17), VK_FORMAT_B8G8R8A8_UNORM);
  // That one-past index still converts, to the 32-bit float RGBA format, so a lookup with it
  // yields a usable VkFormat.
  EXPECT_EQ(canvasFormatToVkFormat(25), VK_FORMAT_R32G32B32A32_SFLOAT);

  VkSurfaceFormatKHR chosen{};
  bool standard = false;
  // The first entry has an sRGB format but a Display P3 colour space. It is passed over for the
  // second, where format and colour space are both sRGB, so list order alone does not decide.
  EXPECT_TRUE(
      chooseSurfaceFormat({{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT},
                           {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
                          chosen, standard));
  EXPECT_EQ(chosen.format, VK_FORMAT_R8G8B8A8_SRGB);
  EXPECT_TRUE(standard);
  // With no sRGB format on offer the UNORM one is still accepted, and the flag turns false to tell
  // the caller.
  EXPECT_TRUE(chooseSurfaceFormat({{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
                                  chosen, standard));
  EXPECT_EQ(chosen.format, VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_FALSE(standard);
  // An empty list is the failing case: there is nothing to choose.
  EXPECT_FALSE(chooseSurfaceFormat({}, chosen, standard));
  // Format 0, "Screen", has no fixed VkFormat but follows this global, which therefore has to be
  // set before the conversion.
  surfaceFormat = {VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  EXPECT_EQ(canvasFormatToVkFormat(0), VK_FORMAT_R8G8B8A8_UNORM);
}

TEST(Samplers, KeysAndCreateInfo) {
  // The first field outweighs the later ones: 0 before 1 decides although 9 is greater than 1. The
  // last field breaks ties, and equal keys are not less than each other, as a strict ordering
  // requires.
  EXPECT_TRUE(samplerKeyLess({0, 1, 1, 9}, {1, 0, 0, 1}));
  EXPECT_TRUE(samplerKeyLess({1, 0, 0, 1}, {1, 0, 0, 4}));
  EXPECT_FALSE(samplerKeyLess({1, 0, 0, 4}, {1, 0, 0, 4}));
  // The second argument tells whether anisotropy is supported and the third is the largest value
  // allowed.
  const VkSamplerCreateInfo plain = samplerCreateInfo({}, true, 16);
  EXPECT_EQ(plain.magFilter, VK_FILTER_NEAREST);
  EXPECT_EQ(plain.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
  EXPECT_FALSE(plain.anisotropyEnable);
  // The second and third fields are both set here and the second wins, giving repeat. The third
  // alone gives clamp to edge, and neither gives clamp to border.
  EXPECT_EQ(samplerCreateInfo({0, 1, 1, 1}, true, 16).addressModeV, VK_SAMPLER_ADDRESS_MODE_REPEAT);
  EXPECT_EQ(samplerCreateInfo({1, 0, 1, 1}, true, 16).addressModeW,
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
  EXPECT_EQ(samplerCreateInfo({1, 0, 0, 1}, true, 16).mipmapMode, VK_SAMPLER_MIPMAP_MODE_LINEAR);
  // A request for 32 is cut to the limit of 16. Without support the same request leaves anisotropy
  // off instead of failing.
  const VkSamplerCreateInfo capped = samplerCreateInfo({0, 0, 0, 32}, true, 16);
  EXPECT_TRUE(capped.anisotropyEnable);
  EXPECT_EQ(capped.maxAnisotropy, 16.0f);
  EXPECT_FALSE(samplerCreateInfo({0, 0, 0, 32}, false, 16).anisotropyEnable);
}

// Eight threads ask for one shared key while the main thread inserts 200 others, so lookups
// overlap with insertions.
TEST(Samplers, CacheUnderThreads) {
  test::FakeVulkan fake;
  rendererDevice = RendererDevice{};
  rendererDevice.device = test::FakeVulkan::device();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes its own element, so the vector needs no
  // lock.
  std::vector<VkSampler> seen(8);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop variable changes while the threads run. They
    // spin on the flag so that they start together.
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) seen[t] = findOrCreateSampler({});
    });
  }
  go = true;
  // The anisotropy runs from 2 to 201, giving 200 distinct keys.
  for (int i = 0; i < 200; ++i) findOrCreateSampler({0, 0, 0, static_cast<float>(2 + i)});
  // The joins must come before seen is read and the calls are counted.
  for (std::thread& thread : threads) thread.join();
  for (VkSampler sampler : seen) EXPECT_EQ(sampler, seen[0]);
  // One sampler for the shared key plus 200 others. Values above the device limit still count as
  // separate keys, so the cache compares the requested anisotropy, not the capped one.
  EXPECT_EQ(fake.count("CreateSampler"), 201);
  // Runs while the device handle is still set, before the reset below.
  destroySamplers();
  EXPECT_EQ(fake.count("DestroySampler"), 201);
  rendererDevice = RendererDevice{};
}

}  // namespace
}  // namespace qh
