/*
 * Pins down how a Resource name is split and rewritten: the text before the first brace is kept as
 * the base, and the JSON after it is parsed and written out again in one fixed layout. The later
 * tests cover names registered by hand, which are tried first and kept apart by kind. Those tests
 * start the services with one loader and capture the log, so that conflict messages can be
 * compared.
 */
#include "resources/resource_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

// The normalised text is part of archive entry names: these strings are a file
// format and must never change.
TEST(ResourceName, NormalisedNamesAreGolden) {
  struct Case {
    std::string name;
    std::optional<std::string> normalised;  // nullopt: unreadable
  };
  // With 1001 arrays inside the object, this nests deeper than the JSON reader allows. The 900
  // arrays used at the end of the test stay within the limit.
  const std::string deep = "d{\"a\":" + std::string(1001, '[') + std::string(1001, ']') + "}";
  // In the first case the blank before the brace goes, "a" is sorted before "b", and the trailing
  // commas vanish. A name without a brace, such as "trail  ", keeps its blanks. Garbage after a
  // brace reads as an empty object.
  const std::vector<Case> cases = {
      {R"(a {"b":1,"a":[1,2,],})", "a{\n\t\"a\" : \n\t[\n\t\t1,\n\t\t2\n\t],\n\t\"b\" : 1\n}"},
      {R"({"x":0.1})", "{\n\t\"x\" : 0.10000000000000001\n}"},
      {R"(img  {"s":2})", "img{\n\t\"s\" : 2\n}"},
      {R"(img{"s" : 2})", "img{\n\t\"s\" : 2\n}"},
      {R"(m{"a":{"z":1,"b":[]}})", "m{\n\t\"a\" : \n\t{\n\t\t\"b\" : [],\n\t\t\"z\" : 1\n\t}\n}"},
      {"u{\"k\":\"\xc3\xa9\"}", "u{\n\t\"k\" : \"\\u00e9\"\n}"},
      {R"(f{"x":2.0})", "f{\n\t\"x\" : 2.0\n}"},
      {R"(c{"a":1}/*c*/ extra)", "c{\n\t\"a\" : 1\n}"},
      {"e{}", "e{}"},
      {"x{garbage", "x{}"},
      {"trail  ", "trail  "},
      {"", ""},
      {deep, std::nullopt},
  };
  for (const Case& c : cases) {
    Json::Value parameters;
    EXPECT_EQ(parseResourceName(c.name, parameters), c.normalised) << c.name;
    // Null parameters mean either an unreadable name or one without a brace. "e{}" and "x{garbage"
    // give an empty object instead, which is not null.
    EXPECT_EQ(parameters.isNull(), !c.normalised || c.name.find('{') == std::string::npos)
        << c.name;
  }
  // Deep but within the reader's limit still reads.
  Json::Value parameters;
  EXPECT_TRUE(parseResourceName("d{\"a\":" + std::string(900, '[') + std::string(900, ']') + "}",
                                parameters));
}

TEST(ResourceName, ParametersAreParsed) {
  Json::Value parameters;
  parseResourceName(R"(img {"s":2,"t":[true]})", parameters);
  EXPECT_EQ(parameters["s"].asInt(), 2);
  EXPECT_TRUE(parameters["t"][0].asBool());
}

class ResourceNames : public testing::Test {
 protected:
  void SetUp() override {
    // Forgets earlier messages, so that the log does not suppress the conflict message as a
    // repeat.
    rotateLogRepeats();
    rotateLogRepeats();
    startResourceServices(1);
  }
  void TearDown() override { shutdownResourceServices(); }
  test::CapturedOutput output;
};

TEST_F(ResourceNames, RegisteredNameIsUsedBeforeAnyParsing) {
  Resource* target = getResource("Image", R"(hero{"frame":2})");
  // A registered name that would not parse to the target's name still finds it,
  // because registered names are looked up as written.
  registerResourceNames({{target, "hero {"}});
  EXPECT_EQ(getResource("Image", "hero {"), target);
  // Parsed normally, "hero {" would come out as "hero{}". The two lookups giving different
  // Resources proves that the registered spelling was matched before any parsing.
  EXPECT_NE(getResource("Image", "hero{}"), target);
  EXPECT_NE(getResource("Font", "hero {"), target);
  std::lock_guard lock(target->mutex);
  EXPECT_TRUE(target->registered);
}

TEST_F(ResourceNames, ConflictKeepsFirstAndMarksBoth) {
  Resource* first = getResource("Audio", "one");
  Resource* second = getResource("Audio", "two");
  Resource* otherKind = getResource("Image", "two");
  // Throws away what was printed so far, leaving only the conflict message for the next take.
  output.take();
  // The third entry is no conflict: the same name may be registered once for each kind.
  registerResourceNames({{first, "music"}, {second, "music"}, {otherKind, "music"}});
  EXPECT_EQ(output.take(), "Name conflict: 'music' used by more than one Audio\n");
  EXPECT_EQ(getResource("Audio", "music"), first);
  EXPECT_EQ(getResource("Image", "music"), otherKind);
  for (Resource* resource : {first, second, otherKind}) {
    std::lock_guard lock(resource->mutex);
    EXPECT_TRUE(resource->registered) << resource->name;
  }
}

}  // namespace
}  // namespace qh
