// The map shape globals on a real physics world: a map entry written by the
// packer's writer, whose objects describe circles, chains and polygons, and
// shape data the simulation cannot take.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/entry_name.h"
#include "graphics/map/map_entry_name.h"
#include "graphics/map/map_lua.h"
#include "physics/map_shapes_lua.h"
#include "tests/support/map_test_support.h"
#include "tests/support/physics_world.h"
#include "tests/support/test_support.h"
#include "tools/archive/map_entry_writer.h"

namespace qh {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// One layer whose objects the tests address by index: 0 and 3 are both named "a", 1 is the crate
// and 2 is the bad one. They give 3, 1, 0 and 1 shapes, 5 in all. Reordering them or adding shapes
// changes the indices and counts expected below.
tools::MapSource shapesMap() {
  using tools::MapObjectSource, tools::MapShapeSource;
  tools::MapSource map;
  map.tileWidth = map.tileHeight = 8;
  tools::MapLayerSource ground;
  ground.name = "ground";
  MapObjectSource a;
  a.name = "a";
  a.width = a.height = 1;
  // Kind 1 is a circle as radius, x, y. Kind 3 is a chain of x, y pairs, and its three points here
  // become two segments, so this object yields three shapes.
  a.shapes = {MapShapeSource{1, {2, 1, 1}}, MapShapeSource{3, {0, 0, 1, 0, 2, 1}}};
  MapObjectSource crate;
  crate.name = "crate";
  crate.shapes = {MapShapeSource{2, {0, 0, 0, 1, 1, 1, 1, 0}}};  // clockwise
  // This property competes with the friction that a test passes in its shell.
  tools::MapPropertySource friction;
  friction.name = "friction";
  friction.number = 0.5;
  crate.properties = {friction};
  // Each entry is meant to yield nothing by itself, so a single accepted one shows up as a
  // returned value in WhatCannotBeSimulatedMakesNothing.
  MapObjectSource bad;
  bad.name = "bad";
  bad.shapes = {
      MapShapeSource{3, {0, 0}},                          // a chain of one point
      MapShapeSource{2, {0, 0, 1, 0}},                    // two vertices
      MapShapeSource{2, {0, 0, 2, 0, 2, 2, 1, 1, 0, 2}},  // a dent
      MapShapeSource{2, {0, 0, 1, 1, 2, 2}},              // no area
      MapShapeSource{2, {0, 0, 1, 0, kNaN, 1}},
      MapShapeSource{1, {0, 0, 0}},
      MapShapeSource{1, {-1, 0, 0}},
      MapShapeSource{1, {kNaN, 0, 0}},
      MapShapeSource{1, {1, kInfinity, 0}},
      MapShapeSource{7, {1, 2}},  // a kind without a shape
  };
  // Shares its name with the first object, so that a lookup by name has to gather shapes from
  // both.
  MapObjectSource second;
  second.name = "a";
  second.shapes = {MapShapeSource{1, {1, 0, 0}}};
  ground.objects = {a, crate, bad, second};
  map.layers = {ground};
  return map;
}

class MapShapes : public test::PhysicsWorld {
 protected:
  void registerBeforePhysics() override { registerMapShapeApi(L); }

  // Writes the map as a packed entry into a folder, mounts that folder and loads the map from it,
  // so the tests read data that went through the real writer and loader. The base class goes first
  // because the folder and the Lua state come from it.
  void SetUp() override {
    PhysicsWorld::SetUp();
    registerMapKinds();
    std::string problem;
    const std::vector<std::uint8_t> entry = tools::writeMapEntry(shapesMap(), problem);
    ASSERT_EQ(problem, "");
    const std::filesystem::path entries = folder.path() / "entries";
    std::filesystem::create_directories(entries);
    // The file is named by the hash of the entry name, which is how the mounted folder finds it.
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before the folder is mounted.
    std::ofstream(entries / hashEntryName(mapEntryNameFor("shapes")), std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()),
               static_cast<std::streamsize>(entry.size()));
    ASSERT_TRUE(mountSource(entries.string()));
    map = getResource("Map", "shapes");
    acquireResourceReference(map);
    settle();
    // The tests share these globals: m is the map and b is a body that is not active yet.
    ASSERT_EQ(run("m = _GETRHCD('Map', 'shapes') b = makeBody()"), "");
  }
  // Gives back the reference taken in SetUp while the base class's world still exists.
  void TearDown() override {
    dropResourceReference(map);
    PhysicsWorld::TearDown();
  }

  Resource* map = nullptr;
};

// Follows shapes from creation to attachment: the circle is s[1] and the two chain segments are
// s[2] and s[3].
TEST_F(MapShapes, ObjectShapesAreMadeAndAttached) {
  ASSERT_EQ(run("active(b) s = addMapObjectShapes(b, m, 0)"), "");
  EXPECT_EQ(run("return #s, shapeText(s[1]), s[1].friction == 0.2, s[3].friction == 0.2, "
                "s[2].density"),
            "3, circle 2 1 1, true, true, 1.0");
  // Only the first 20 characters are compared, which covers the end points: (0, 0) to (1, 0), then
  // (1, 0) to (2, 1).
  EXPECT_EQ(run("return shapeText(s[2]):sub(1, 20), shapeText(s[3]):sub(1, 20)"),
            "segment 0 0 1 0 0.5 , segment 1 0 2 1 0.5 ");
  EXPECT_EQ(run("return s[1].body"), "nil");  // attached in the next flush
  step();
  EXPECT_EQ(run("return s[1].body == b, s[3].body == b"), "true, true");
  EXPECT_EQ(worldFault(), "");

  // The clockwise outline reversed; the object's properties after the shell.
  ASSERT_EQ(run("c = b:AddMapObjectShapes(m, 1, {friction = 0.9, bounce = 0.25})"), "");
  // The stored outline 0 0, 0 1, 1 1, 1 0 comes back as 1 0, 1 1, 0 1, 0 0. Friction is the
  // object's 0.5 and not the shell's 0.9, while bounce stays at the shell's 0.25 because the
  // object does not set it.
  EXPECT_EQ(run("return #c, shapeText(c[1]), c[1].friction, c[1].bounce"),
            "1, poly 4 0 1 0 1 1 0 1 0 0, 0.5, 0.25");
}

TEST_F(MapShapes, LayerShapesByObjectName) {
  // 3 + 1 + 0 + 1: the bad object adds nothing and does not stop the objects after it.
  EXPECT_EQ(run("return #addMapLayerShapes(b, m, 0)"), "5");
  // Both objects named "a" answer, in layer order: three shapes from the first, then the circle of
  // the second as s[4].
  EXPECT_EQ(run("local s = b:AddMapLayerShapes(m, 0, nil, 'a') return #s, shapeText(s[4])"),
            "4, circle 1 0 0");
  // select('#') counts returned values, so this tells returning nothing apart from returning nil
  // or an empty table.
  EXPECT_EQ(run("return select('#', addMapLayerShapes(b, m, 0, {}, 'nobody'))"), "0");
}

TEST_F(MapShapes, WhatCannotBeSimulatedMakesNothing) {
  // In turn: an object with only unusable shapes, an index past the end, a negative index, a layer
  // that does not exist, and a map that does not exist.
  for (const char* call : {"addMapObjectShapes(b, m, 2)", "addMapObjectShapes(b, m, 9)",
                           "addMapObjectShapes(b, m, -1)", "addMapLayerShapes(b, m, 1)",
                           "addMapObjectShapes(b, _GETRHCD('Map', 'nowhere'), 0)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(std::string("return select('#', ") + call + ")"), "0");
  }
  // Runs a frame so that anything queued by the calls above would reach the world before it is
  // checked.
  step();
  EXPECT_EQ(worldFault(), "");
  // Unlike bad shape data, an argument of the wrong type raises an error. A plain table is
  // reported as 'nil', a number as 'number'.
  EXPECT_EQ(run("return addMapObjectShapes({}, m, 0)"),
            "error: received 'nil' but expected 'Body' for argument 1");
  EXPECT_EQ(run("return addMapObjectShapes(b, 5, 0)"),
            "error: received 'number' but expected 'Map' for argument 2");
}

// A map made by the editor and packed by qhpack: an object layer of two
// boxes and a ball away from the origin, in a map 16 pixels high.
class PackedMapShapes : public test::PhysicsWorld {
 protected:
  void registerBeforePhysics() override { registerMapShapeApi(L); }

  // Writes a small project to disk, packs it by running the packer as a separate process, then
  // mounts the archive and loads the map from it.
  void SetUp() override {
    PhysicsWorld::SetUp();
    test::registerMapKindsIn("maps/");
    const std::filesystem::path project = folder.path() / "project";
    std::filesystem::create_directories(project / "maps");
    std::ofstream(project / "project.json") << R"({"name": "m", "title": "M", "author": "QA",
      "year": "2026", "version": "1.0", "gameSize": [320, 180], "windowSize": [-1, -1],
      "minWindowSize": [160, 90], "maxWindowSize": [-1, -1], "startScript": "main",
      "lockGameSize": false, "resizable": true, "schemas": [], "languages": [""],
      "resources": {"Map": {"folder": "maps", "names": [["level", "level"]]}}})";
    std::ofstream(project / "main.lua") << "return 1\n";
    // The editor's y axis points down and the map is 4 tiles of 4 pixels high, so y becomes 16 -
    // y. The boxes' 4 to 8 turns into 8 to 12, and the ball's centre 12 + 1 = 13 into 3.
    std::ofstream(project / "maps" / "level.tmj") << R"({"type": "map", "orientation":
      "orthogonal", "renderorder": "right-down", "width": 4, "height": 4, "tilewidth": 4,
      "tileheight": 4, "infinite": false, "tilesets": [], "layers": [{"id": 1, "name": "things",
      "type": "objectgroup", "x": 0, "y": 0, "visible": true, "opacity": 1, "objects": [
        {"id": 1, "name": "near", "x": 10, "y": 4, "width": 2, "height": 4, "rotation": 0},
        {"id": 2, "name": "far", "x": 20, "y": 4, "width": 2, "height": 4, "rotation": 0},
        {"id": 3, "name": "ball", "x": 30, "y": 12, "width": 2, "height": 2, "rotation": 0,
         "ellipse": true}]}]})";
    const std::filesystem::path archive = folder.path() / "level.qha";
    const test::ProcessResult packed = test::runProcess(
        QH_PACKER_PATH, {archive.string(), "--project", project.string()}, folder.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    ASSERT_TRUE(mountSource(archive.string()));
    map = getResource("Map", "level");
    acquireResourceReference(map);
    settle();
    ASSERT_EQ(run("m = _GETRHCD('Map', 'level')"), "");
  }
  void TearDown() override {
    // TearDown also runs when an ASSERT ended SetUp early, for example after a failed packing, and
    // map is still null then.
    if (map) dropResourceReference(map);
    PhysicsWorld::TearDown();
  }
  // Where a ray along y from x = -5 first meets a shape: "x shapeIndex".
  std::string firstHit(const std::string& shapes, double y) {
    // The callback returns nothing, so the ray goes on through all shapes and the script keeps the
    // smallest fraction itself. best starts at 2, above the largest possible fraction of 1, so the
    // first hit always counts. The hit shape is then looked up by identity in the given list; a
    // shape outside that list yields an empty result.
    return run("local best, at = 2, nil raycast({-5, " + std::to_string(y) + "}, {60, " +
               std::to_string(y) +
               "}, 0, FILTER_ALL, function(_, hit) "
               "if hit.fraction < best then best = hit.fraction at = hit end end) "
               "if not at then return 'none' end for i, s in ipairs(" +
               shapes +
               ") do "
               "if s == at.shape then return string.format('%g %d', at.point[1], i) end end");
  }

  Resource* map = nullptr;
};

// Shows the two placements: layer shapes keep their objects' places in the map, while object
// shapes are placed relative to the body alone.
TEST_F(PackedMapShapes, LayerShapesStandWhereTheirObjectsAreAndObjectShapesAroundTheBody) {
  // The boxes hang below their positions: y 8..12 at x 10..12 and 20..22;
  // the ball's centre is at (31, 3).
  ASSERT_EQ(run("ground = active(makeBody({type = BODY_STATIC})) "
                "layer = addMapLayerShapes(ground, m, 0)"),
            "");
  step();
  EXPECT_EQ(run("return #layer"), "3");
  EXPECT_EQ(firstHit("layer", 10), "10 1");
  // The ball has radius 1 around x = 31, so the ray along its centre line enters at x = 30.
  EXPECT_EQ(firstHit("layer", 3), "30 3");
  // The ball reaches down to y = 2 and the boxes to y = 8, so a ray at 0.5 passes under all three.
  EXPECT_EQ(firstHit("layer", 0.5), "none");

  // The second box's shapes on a body of their own: around the body.
  ASSERT_EQ(run("crate = active(makeBody({type = BODY_STATIC, x = 40, y = -20})) "
                "own = addMapObjectShapes(crate, m, 1)"),
            "");
  step();
  // The box is 2 wide and 4 high and hangs from the body at (40, -20), so it covers x 40 to 42 and
  // y -24 to -20. This ray enters it at x = 40; the one at y = -10 passes above.
  EXPECT_EQ(firstHit("own", -22), "40 1");
  EXPECT_EQ(firstHit("own", -10), "none");
  EXPECT_EQ(worldFault(), "");
}

}  // namespace
}  // namespace qh
