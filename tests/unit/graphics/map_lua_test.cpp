// The map tables of the Lua interface, built from the packed fixture map in
// a started project: the whole map, layers and objects with their options,
// object references, images and files, shape descriptions, the classes'
// blobs, and the argument rules.
#include <gtest/gtest.h>

#include <string>

#include "graphics/map/map_lua.h"
#include "tests/support/map_test_support.h"
#include "tests/support/project_harness.h"

namespace qh {
namespace {

class MapTables : public test::ProjectHarness {
 protected:
  void registerKinds() override {
    test::registerPictureSizeKind();
    registerMapKinds();
  }

  void SetUp() override {
    ProjectHarness::SetUp();
    startUp(std::string(QH_SOURCE_DIR) + "/tests/fixtures/projects/maps", "maps");
    registerMapApi(L);
    ASSERT_EQ(run("m = openResource('Map', 'forest')"), "");
    settle();
  }

  std::string run(std::string_view code) { return test::evaluate(L, code); }
  void settle() {
    ASSERT_TRUE(test::settleResources());
    update();
  }
};

TEST_F(MapTables, WholeMapWithDefaults) {
  ASSERT_EQ(run("t = makeMapBlob(m)"), "");
  // Listed layers in order, each also under its name; the unmarked one left
  // out while its index still counts.
  EXPECT_EQ(run("return #t.layers, t.layers[1] == t.ground, t.layers[2] == t.things, "
                "t.layers[3] == t.sky, t.sky.id, t.things.id"),
            "3, true, true, true, 3, 1");
  EXPECT_EQ(run("return t.width, t.height, t.numLayers, t.class, t.objects"),
            "4.0, 3.0, 4, Solid, nil");
  // Properties by type; the object references resolved to this call's tables.
  EXPECT_EQ(run("return t.title, t.gravity, t.on, t.off, t.count, t.below"),
            "Forest, -9.5, true, false, 42, -3.0");
  EXPECT_EQ(run("return t.tint.r, t.tint.g, t.tint.b, t.tint.a"), "255, 0, 0, 128");
  EXPECT_EQ(run("return t.hero == t.things.box, t.lost, t.things.box.target == t.things.tri"),
            "true, nil, true");
  EXPECT_EQ(run("return type(t.icon), isSameResource(t.icon, _GETRHCD('Image', 'b0'))"),
            "userdata, true");
  // Objects: the class-less unnamed one left out; fields of objects with and
  // without shapes.
  EXPECT_EQ(run("local o = t.things.objects return #o, t.things.numObjects, o[1] == t.things.box"),
            "6, 7, true");
  EXPECT_EQ(run("local b = t.things.box return b.x, b.y, b.width, b.height, b.id, b.class, "
                "b.speed, b.open, b.label, b.shapeData"),
            "2.0, 9.0, 4.0, 2.0, nil, Door, 2.5, true, front, nil");
  EXPECT_EQ(run("local s = t.things.spot return s.x, s.y, s.width, s.name"), "5.0, 7.0, nil, spot");
  EXPECT_EQ(run("local g = t.ground return g.name, g.class, g.depth, #g.objects, g.numObjects"),
            "ground, nil, 3, 0, 0");
  // The chunk image: a handle of the chunk Image, its size in tiles, a tile view.
  EXPECT_EQ(run("local i = t.ground.images[1] return i.x, i.y, i.numCols, i.numRows, "
                "type(i.tileView), isSameResource(i.image, _GETRHCD('Image', "
                "'forest{\"chunk\":\"0\"}'))"),
            "0.0, 0.0, 4, 3, table, true");
  EXPECT_EQ(run("local i = t.sky.images[1] return i.x, i.y, i.numCols, #t.sky.images"),
            "1.0, 7.0, nil, 1");
}

TEST_F(MapTables, OptionsChooseWhatIsListed) {
  const struct {
    const char* options;
    const char* query;
    const char* expected;
  } cases[] = {
      {"{withUnmarked = true}", "#t.layers, #t.things.objects, t.layers[3].objects[1].name",
       "4, 7, rot"},
      {"{nonClassObjects = false}", "#t.things.objects, t.things.objects[1].name, t.things.tri",
       "2, box, nil"},
      {"{layers = false}", "t.layers, #t.objects, t.box == t.objects[1], t.hero == t.box",
       "nil, 6, true, true"},
      {"{layers = false, objectsByName = false}", "#t.objects, t.box", "6, nil"},
      {"{layersByName = false, layerID = false}", "t.ground, t.layers[1].id, #t.layers",
       "nil, nil, 3"},
      {"{objects = false}", "t.things.objects, t.things.box, t.things.numObjects", "nil, nil, 7"},
      {"{unspecified = false, layers = true}", "#t.layers, t.ground, t.layers[1].id",
       "3, nil, nil"},
      {"{unspecified = true, withUnmarked = false, activateScripts = false}",
       "#t.layers, t.things.box.id, t.things.box.shapeData[1][1]", "3, 0, 3"},
      {"{layerShapeData = true}", "#t.things.shapeData", "0"},
      {"5", "#t.layers", "3"},  // not a table: no options
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(run(std::string("t = makeMapBlob(m, ") + c.options + ")"), "");
    EXPECT_EQ(run(std::string("return ") + c.query), c.expected);
  }
}

TEST_F(MapTables, ShapeDataDescribesEveryShape) {
  ASSERT_EQ(run("t = makeMapBlob(m, {objectShapeData = true})"), "");
  EXPECT_EQ(run("return table.concat(t.things.box.shapeData[1], ' ')"),
            "3 0.0 -2.0 4.0 -2.0 4.0 0.0 0.0 0.0");
  EXPECT_EQ(run("return table.concat(t.things.path.shapeData[1], ' ')"),
            "1 0.0 0.0 2.0 0.0 2.0 -2.0");
  EXPECT_EQ(run("return table.concat(t.things.ball.shapeData[1], ' ')"), "0 1.0 1.0 -1.0");
  EXPECT_EQ(run("return #t.things.spot.shapeData"), "0");
}

TEST_F(MapTables, ClassesBecomeBlobsOfTheirScripts) {
  test::CapturedOutput output;
  ASSERT_EQ(run("t = makeMapBlob(m, {activateScripts = true})"), "");
  // The nameless door's Setup fails: logged (a warning), and the blobs after it follow.
  EXPECT_NE(output.text().find("a door needs a name"), std::string::npos) << output.text();
  // Door's Setup got each Door object's table and the whole-map table.
  EXPECT_EQ(run("return #doorSetups, doorSetups[1].self == t.things.box, "
                "doorSetups[1].from == t, doorSetups[2].self == t.things.objects[6]"),
            "2, true, true, true");
  EXPECT_EQ(run("return isBlobActive(t.things.box)"), "false");
  update();  // the deferred activations
  EXPECT_EQ(run("return isBlobActive(t.things.box), isBlobActive(t.things), isBlobActive(t)"),
            "true, true, true");
  ASSERT_EQ(run("u = makeMapBlob(m, {classToScript = false})"), "");
  EXPECT_EQ(run("return #doorSetups, isBlobActive(u.things.box)"), "2, false");
}

TEST_F(MapTables, OneLayerOrOneObject) {
  ASSERT_EQ(run("o = {objectID = true} l = makeMapLayerBlob(m, 1, o)"), "");
  EXPECT_EQ(run("return l.name, l.id, #l.objects, l.box.target == l.tri, l.box.id"),
            "things, 1, 6, true, 0");
  // Setup's third value is the options table.
  EXPECT_EQ(run("return doorSetups[1].self == l.box, doorSetups[1].from == o"), "true, true");
  ASSERT_EQ(run("b = makeMapObjectBlob(m, 0, {objectID = true})"), "");
  EXPECT_EQ(run("return b.name, b.id, b.target, b.width"), "box, 0, nil, 4.0");
  ASSERT_EQ(run("mine = {} r = makeMapObjectBlob(m, 7, {}, mine)"), "");
  EXPECT_EQ(run("return r == mine, r.name, r.id"), "true, rot, nil");
  for (const char* call : {"makeMapLayerBlob(m, 4)", "makeMapLayerBlob(m, -1)",
                           "makeMapObjectBlob(m, 8)", "makeMapBlob(_GETRHCD('Map', 'nowhere'))"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(std::string("return next(") + call + ")"), "nil");
  }
}

TEST_F(MapTables, ArgumentsThatAreNotTables) {
  EXPECT_EQ(run("return makeMapBlob(m, {}, 5)"), "error: invalid blob");
  EXPECT_EQ(run("return makeMapLayerBlob(m, 1, {}, 'x')"), "error: invalid blob");
  EXPECT_EQ(run("return makeMapObjectBlob(m, 1, nil, true)"), "error: invalid blob");
  EXPECT_EQ(run("return makeMapBlob(5)"),
            "error: received 'number' but expected 'Map' for argument 1");
  EXPECT_EQ(run("return makeMapLayerBlob(_GETRHCD('Image', 'b0'), 0)"),
            "error: received 'Image' but expected 'Map' for argument 1");
  EXPECT_EQ(run("return makeMapObjectBlob(m, 0, 'x').name"), "box");
}

}  // namespace
}  // namespace qh
