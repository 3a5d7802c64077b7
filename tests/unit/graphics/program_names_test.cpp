// Program entry names and the Painter parameter text, as the engine and the
// packer both form them; the pure parts of descriptor layouts and pools.
#include "graphics/programs/program_names.h"

#include <gtest/gtest.h>

#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "resources/resource.h"

namespace qh {
namespace {

// Two texts are formed from the same parameters. The variant name uses alphabetical keys and tabs,
// while the parameter text keeps the order l, b, c, r, s, d with a comma after every item. Both
// are compared to the byte, because a name that differs at all is a different entry.
TEST(ProgramNames, PainterVariantNames) {
  EXPECT_EQ(painterVariantName("*Texture", {}), "*Texture{}");
  EXPECT_EQ(
      painterVariantName("*Texture", {{"uv", {0, 0, 2, 1, {}}}}),
      "*Texture{\n\t\"uv\" : \n\t{\n\t\t\"b\" : 0,\n\t\t\"c\" : 2,\n\t\t\"d\" : [],\n\t\t\"l\" "
      ": 0,\n\t\t\"r\" : 1,\n\t\t\"s\" : 0\n\t}\n}");
  // The value of s is not given but derived: it is the length of the list d, here 2 for [2,5].
  EXPECT_EQ(painterParameterText({{"w", {1, 2, 4, 3, {2, 5}}}}),
            "{\"w\":{\"l\":1,\"b\":2,\"c\":4,\"r\":3,\"s\":2,\"d\":[2,5,],},}");
  // A name that is empty or contains a quote yields an empty text instead of broken JSON. One such
  // parameter also empties the whole variant name, even beside a valid one.
  EXPECT_EQ(painterParameterText({{"a\"b", {}}}), "");
  EXPECT_EQ(painterParameterText({{"", {}}}), "");
  EXPECT_EQ(painterVariantName("*Texture", {{"uv", {}}, {"q\"", {}}}), "");
}

TEST(ProgramNames, EntryNamesOfTheThreeKinds) {
  // The prefix lengths are pinned because each entry name is a prefix with text appended directly.
  EXPECT_EQ(shaperEntryPrefix().size(), 14u);
  EXPECT_EQ(gpuScriptEntryPrefix().size(), 12u);
  EXPECT_EQ(painterEntryPrefix().size(), 14u);
  const Resource builtIn("Painter", "*Texture{}", Json::Value());
  // The entry name joins the prefix, the painter's name and the resource's name without a leading
  // asterisk: "*Texture" and "*Texture{}" give "*TextureTexture{}". A name without the asterisk,
  // such as "glow{}", is appended whole.
  EXPECT_EQ(painterEntryName("*Texture", &builtIn), painterEntryPrefix() + "*TextureTexture{}");
  const Resource own("Painter", "glow{}", Json::Value());
  EXPECT_EQ(painterEntryName("fx/glow", &own), painterEntryPrefix() + "fx/glowglow{}");
  EXPECT_EQ(shaperEntryName("fx/wave", nullptr), shaperEntryPrefix() + "fx/wave");
  EXPECT_EQ(gpuScriptEntryName("*Blur", nullptr), gpuScriptEntryPrefix() + "*Blur");
}

TEST(DescriptorLayoutRules, BindingsStridesAndBlobs) {
  using B = LayoutBinding;
  constexpr auto ub = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  constexpr auto image = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  constexpr auto canvas = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
  // The second field is the value size, the third the image count and the fourth the canvas count.
  // A uniform buffer takes binding 0 when there are values. Images and then canvases follow, one
  // binding each, so without values the images start at 0.
  EXPECT_EQ(layoutBindings({16, 0, 2, 0}), (std::vector<B>{{0, image}, {1, image}}));
  EXPECT_EQ(layoutBindings({16, 24, 1, 0}), (std::vector<B>{{0, ub}, {1, image}}));
  EXPECT_EQ(layoutBindings({32, 8, 1, 2}),
            (std::vector<B>{{0, ub}, {1, image}, {2, canvas}, {3, canvas}}));
  EXPECT_TRUE(layoutBindings({16, 0, 0, 0}).empty());
  // Two images take 48 bytes, 24 each. One image with 24 bytes of values takes 72, which is 24
  // more than the two add up to.
  EXPECT_EQ(bindingBlobSize({16, 0, 2, 0}), 48u);
  EXPECT_EQ(bindingBlobSize({16, 24, 1, 0}), 72u);

  struct Stride {
    std::uint32_t k, a, stride;
  };
  // The stride is the next multiple of the alignment strictly above the size, so an exact multiple
  // still moves up: 80 at 16 gives 96, and 256 at 256 gives 512.
  for (const Stride& s : {Stride{24, 16, 32}, Stride{80, 16, 96}, Stride{256, 16, 272},
                          Stride{24, 256, 256}, Stride{80, 256, 256}, Stride{256, 256, 512}}) {
    EXPECT_EQ(valueStrideFor(s.k, s.a), s.stride) << s.k << " at " << s.a;
  }

  // The value size decides before the stage, 0 against 8, although the stage 32 is greater than 1.
  // With equal value sizes the image count decides next.
  EXPECT_TRUE(layoutKeyLess({32, 0, 0, 0}, {1, 8, 0, 0}));  // value size first
  EXPECT_TRUE(layoutKeyLess({32, 8, 0, 0}, {16, 8, 1, 0}));
  EXPECT_TRUE(layoutKeyLess({1, 8, 1, 0}, {16, 8, 1, 0}));  // stage last
  EXPECT_FALSE(layoutKeyLess({16, 8, 1, 0}, {16, 8, 1, 0}));
}

// The new capacity follows the images used per set so far, scaled to 512 sets. It is at least 1
// and at least what the layout itself needs.
TEST(DescriptorLayoutRules, NextPoolImageCapacity) {
  // A null handle is enough, since the calculation uses just the counts. Images used are capacity
  // minus imagesLeft.
  auto pool = [](std::uint16_t capacity, std::uint16_t imagesLeft, std::uint16_t setsLeft) {
    return DescriptorPoolEntry{VK_NULL_HANDLE, capacity, imagesLeft, setsLeft};
  };
  struct Case {
    const char* name;
    std::vector<DescriptorPoolEntry> pools;
    std::uint16_t imageCount;
    std::uint32_t expected;
  };
  // In the row with fewer images than sets, 512 - 502 = 10 images served 512 sets, so 10 are
  // enough again. In the last row 30000 images served 512 - 502 = 10 sets, or 3000 each; 512 sets
  // would need 1536000, which is cut to 32768.
  const Case cases[] = {
      {"first pool", {}, 1, 512},
      {"newest pool untouched", {pool(512, 0, 0), pool(40, 40, 512)}, 2, 512},
      {"one image per set", {pool(512, 0, 0)}, 1, 512},
      {"no images given out", {pool(512, 512, 0)}, 0, 1},
      {"no images, but the layout needs three", {pool(512, 512, 0)}, 3, 3},
      {"fewer images than sets", {pool(512, 502, 0)}, 0, 10},
      {"many images per set, capped", {pool(30000, 0, 502)}, 0, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextPoolImageCapacity(c.pools, c.imageCount), c.expected);
  }
}

}  // namespace
}  // namespace qh
