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
#include "tools/archive/map_entry_writer.h"

namespace qh {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

tools::MapSource shapesMap() {
  using tools::MapObjectSource, tools::MapShapeSource;
  tools::MapSource map;
  map.tileWidth = map.tileHeight = 8;
  tools::MapLayerSource ground;
  ground.name = "ground";
  MapObjectSource a;
  a.name = "a";
  a.width = a.height = 1;
  a.shapes = {MapShapeSource{1, {2, 1, 1}}, MapShapeSource{3, {0, 0, 1, 0, 2, 1}}};
  MapObjectSource crate;
  crate.name = "crate";
  crate.shapes = {MapShapeSource{2, {0, 0, 0, 1, 1, 1, 1, 0}}};  // clockwise
  tools::MapPropertySource friction;
  friction.name = "friction";
  friction.number = 0.5;
  crate.properties = {friction};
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

  void SetUp() override {
    PhysicsWorld::SetUp();
    registerMapKinds();
    std::string problem;
    const std::vector<std::uint8_t> entry = tools::writeMapEntry(shapesMap(), problem);
    ASSERT_EQ(problem, "");
    const std::filesystem::path entries = folder.path() / "entries";
    std::filesystem::create_directories(entries);
    std::ofstream(entries / hashEntryName(mapEntryNameFor("shapes")), std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()),
               static_cast<std::streamsize>(entry.size()));
    ASSERT_TRUE(mountSource(entries.string()));
    map = getResource("Map", "shapes");
    acquireResourceReference(map);
    settle();
    ASSERT_EQ(run("m = _GETRHCD('Map', 'shapes') b = makeBody()"), "");
  }
  void TearDown() override {
    dropResourceReference(map);
    PhysicsWorld::TearDown();
  }

  Resource* map = nullptr;
};

TEST_F(MapShapes, ObjectShapesAreMadeAndAttached) {
  ASSERT_EQ(run("active(b) s = addMapObjectShapes(b, m, 0)"), "");
  EXPECT_EQ(run("return #s, shapeText(s[1]), s[1].friction == 0.2, s[3].friction == 0.2, "
                "s[2].density"),
            "3, circle 2 1 1, true, true, 1.0");
  EXPECT_EQ(run("return shapeText(s[2]):sub(1, 20), shapeText(s[3]):sub(1, 20)"),
            "segment 0 0 1 0 0.5 , segment 1 0 2 1 0.5 ");
  EXPECT_EQ(run("return s[1].body"), "nil");  // attached in the next flush
  step();
  EXPECT_EQ(run("return s[1].body == b, s[3].body == b"), "true, true");
  EXPECT_EQ(worldFault(), "");

  // The clockwise outline reversed; the object's properties after the shell.
  ASSERT_EQ(run("c = b:AddMapObjectShapes(m, 1, {friction = 0.9, bounce = 0.25})"), "");
  EXPECT_EQ(run("return #c, shapeText(c[1]), c[1].friction, c[1].bounce"),
            "1, poly 4 0 1 0 1 1 0 1 0 0, 0.5, 0.25");
}

TEST_F(MapShapes, LayerShapesByObjectName) {
  EXPECT_EQ(run("return #addMapLayerShapes(b, m, 0)"), "5");
  EXPECT_EQ(run("local s = b:AddMapLayerShapes(m, 0, nil, 'a') return #s, shapeText(s[4])"),
            "4, circle 1 0 0");
  EXPECT_EQ(run("return select('#', addMapLayerShapes(b, m, 0, {}, 'nobody'))"), "0");
}

TEST_F(MapShapes, WhatCannotBeSimulatedMakesNothing) {
  for (const char* call : {"addMapObjectShapes(b, m, 2)", "addMapObjectShapes(b, m, 9)",
                           "addMapObjectShapes(b, m, -1)", "addMapLayerShapes(b, m, 1)",
                           "addMapObjectShapes(b, _GETRHCD('Map', 'nowhere'), 0)"}) {
    SCOPED_TRACE(call);
    EXPECT_EQ(run(std::string("return select('#', ") + call + ")"), "0");
  }
  step();
  EXPECT_EQ(worldFault(), "");
  EXPECT_EQ(run("return addMapObjectShapes({}, m, 0)"),
            "error: received 'nil' but expected 'Body' for argument 1");
  EXPECT_EQ(run("return addMapObjectShapes(b, 5, 0)"),
            "error: received 'number' but expected 'Map' for argument 2");
}

}  // namespace
}  // namespace qh
