// Chunk pictures rendered on loader threads while the game thread draws
// tiles of the same map and makes new samplers: the locks the two share (the
// Map's and the tilesets' mutexes, the sampler cache) hold without a race or
// a deadlock. Run under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/image/image_kind.h"
#include "graphics/map/map_lua.h"
#include "graphics/materials/samplers.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource_handle.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/map_test_support.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

const std::string kTilesMapArchive = std::string(QH_BINARY_DIR) + "/fixtures/maps.qha";

using MapTilesWhileChunksLoad = test::CanvasSession;

TEST_F(MapTilesWhileChunksLoad, DrawingAndSamplersDoNotRaceTheLoaders) {
  ASSERT_TRUE(mountSource(kTilesMapArchive)) << kTilesMapArchive;
  registerImageKind();
  test::registerMapKindsIn("maps/");
  Material* texture = material("*Texture2D");
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(load("Map", "forest"), nullptr);
  test::ScriptState state;
  lua_State* L = state.L;
  registerMapApi(L);
  pushResourceHandle(L, getResource("Map", "forest"));
  lua_setglobal(L, "m");
  RenderTarget* target = canvas(16, 16);
  ASSERT_NE(target, nullptr);

  // Each name is a picture of its own, all rendered from chunk 0.
  std::vector<Resource*> chunks;
  for (int i = 0; i < 12; ++i) {
    chunks.push_back(
        getResource("Image", R"(forest{"chunk":"0","copy":)" + std::to_string(i) + "}"));
    acquireResourceReference(chunks.back());
  }
  currentTarget = target;
  for (int frame = 0; frame < 40; ++frame) {
    target->beginPass();
    target->setMaterial(texture);
    ASSERT_EQ(test::evaluate(L, "for v = 1, 6 do drawTileAt(m, v, v, 0) end"), "");
    target->closePass();
    SamplerKey key;
    key.anisotropy = 1.0f + 0.01f * static_cast<float>(frame);
    EXPECT_NE(findOrCreateSampler(key), VK_NULL_HANDLE);
    finishLoadedResources();
  }
  currentTarget = &screenTarget;
  ASSERT_TRUE(test::settleResources());
  for (Resource* chunk : chunks) {
    const auto* picture = static_cast<const ImagePayload*>(test::payloadOf(chunk));
    ASSERT_NE(picture, nullptr) << chunk->name;
    EXPECT_EQ(picture->width, 16);
    dropResourceReference(chunk);
  }
  ASSERT_TRUE(test::settleResources());
}

}  // namespace
}  // namespace qh
