// Image options and the entry names they select: the packer and the engine
// share these, so a change here would strand every packed picture.
#include <gtest/gtest.h>

#include "graphics/image/image_entry_name.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource_name.h"

namespace qh {
namespace {

// Puts a throwaway name in front of the JSON so that it goes through the same parser as a real
// resource name.
Json::Value options(const std::string& json) {
  Json::Value parameters;
  parseResourceName("x" + json, parameters);
  return parameters;
}

// An empty string stands for a name with no parameters at all and passes a null value, while "{}"
// passes a parsed object. Both must give the same name.
std::string nameOf(const std::string& json) {
  return imageEntryNameFor("img/hero", json.empty() ? Json::Value() : options(json));
}

// Six flags, then three colour numbers. yFlip sets the first flag, preMultiply the fifth, which
// starts out true, and a colour array the fourth. A bgColor of true sets the third and fourth.
const std::string kDefault = "falsefalsefalsefalsetruefalse0_0_0";

TEST(ImageEntryName, NamesByOption) {
  const std::string prefix = imageEntryPrefix() + "img/hero";
  ASSERT_EQ(imageEntryPrefix().size(), 4u);
  for (char c : imageEntryPrefix()) EXPECT_TRUE(c >= '0' && c <= '9');
  struct Case {
    const char* options;
    std::string suffix;
  };
  // Colour parts keep their low eight bits: 300 gives 44, -1 gives 255 and "-300" gives 212. Text
  // counts up to its first non-digit, 2.7 drops its fraction, and a fourth element is ignored. An
  // array of two is too short and changes nothing.
  const Case cases[] = {
      {"", kDefault},
      {"{}", kDefault},
      {R"({"bgColor":[300,-1,"x"]})", "falsefalsefalsetruetruefalse44_255_0"},
      {R"({"bgColor":["12abc","-300",2.7,9]})", "falsefalsefalsetruetruefalse12_212_2"},
      {R"({"bgColor":true})", "falsefalsetruetruetruefalse0_0_0"},
      {R"({"bgColor":"true"})", "falsefalsetruetruetruefalse0_0_0"},
      {R"({"bgColor":[1,2]})", kDefault},
      {R"({"bgColor":{}})", kDefault},
      {R"({"bgColor":[{},true,null]})", "falsefalsefalsetruetruefalse0_0_0"},
      {R"({"yFlip":true})", "truefalsefalsefalsetruefalse0_0_0"},
      {R"({"yFlip":"true"})", "truefalsefalsefalsetruefalse0_0_0"},
      {R"({"yFlip":"yes"})", kDefault},
      {R"({"alphaMap":true,"spinMap":"true"})", "falsetruefalsefalsetruetrue0_0_0"},
      {R"({"preMultiply":false})", "falsefalsefalsefalsefalsefalse0_0_0"},
      {R"({"preMultiply":null})", "falsefalsefalsefalsefalsefalse0_0_0"},
      {R"({"srgb":false})", kDefault},
      {R"({"srgb":[1]})", kDefault},
      // Arrays and objects have no text: the option keeps its default.
      {R"({"preMultiply":[false],"yFlip":{"a":1}})", kDefault},
      {R"({"chunk":{}})", kDefault},
      {R"({"chunk":65535})", kDefault},
      {R"({"chunk":"65535"})", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(nameOf(c.options), prefix + c.suffix);
  }
}

TEST(ImageEntryName, ChunkNumbersAndFormats) {
  struct Case {
    const char* options;
    std::uint32_t chunk;
    bool srgb;
  };
  // 65535 means the entry itself. A number too large for 16 bits becomes 0 and does not wrap:
  // 70000 would otherwise give 4464.
  const Case cases[] = {
      {"{}", 65535, true},
      {R"({"chunk":3})", 3, true},
      {R"({"chunk":"3x"})", 3, true},
      {R"({"chunk":"x"})", 0, true},
      {R"({"chunk":70000})", 0, true},
      {R"({"chunk":65535})", 65535, true},
      {R"({"chunk":[5]})", 65535, true},
      {R"({"srgb":false})", 65535, false},
      {R"({"srgb":"true","alphaMap":true})", 65535, false},
      {R"({"spinMap":true})", 65535, false},
      {R"({"srgb":[1]})", 65535, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(imageChunkNumber(options(c.options)), c.chunk);
    EXPECT_EQ(imageIsSrgb(options(c.options)), c.srgb);
    // Only the entry itself has a name; chunk pictures come from a Map.
    EXPECT_EQ(nameOf(c.options).empty(), c.chunk != 65535);
  }
  // Null parameters must be accepted too, as a plain name has none.
  EXPECT_EQ(imageChunkNumber(Json::Value()), 65535u);
}

}  // namespace
}  // namespace qh
