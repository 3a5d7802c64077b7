// Which way is up, as built: a picture's stored rows land on the canvas's
// memory rows in the same order, with no flip, mirror or transpose.
#include <gtest/gtest.h>

#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/shared_meshes.h"
#include "tests/engine/graphics/canvas_session.h"

namespace qh {
namespace {

using test::CanvasSession;
using test::Pixel;

using Orientation = CanvasSession;

TEST_F(Orientation, StoredRowsLandOnMemoryRows) {
  const Pixel red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1}, white{1, 1, 1, 1};
  const Pixel stored[2][4] = {{red, red, green, green}, {blue, blue, white, white}};
  ImageUpload upload;
  ASSERT_TRUE(upload.createStaging(4, 2));
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) {
      const Pixel& p = stored[r][c];
      const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(p[2] * 255),
                                    static_cast<std::uint8_t>(p[1] * 255),
                                    static_cast<std::uint8_t>(p[0] * 255), 255};
      std::memcpy(upload.mapped + 4 * (r * 4 + c), bgra, 4);
    }
  ImagePayload holder;
  ASSERT_EQ(upload.finish(false, holder), 0);
  GpuImage* picture = holder.image;
  Material* texture = material("*Texture2D");
  ASSERT_NE(texture, nullptr);
  RenderTarget* target = canvas(8, 6);
  ASSERT_NE(target, nullptr);

  for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{3, 2}}) {
    SCOPED_TRACE(testing::Message() << "moved by " << dx << ", " << dy);
    target->beginPass();
    target->setMaterial(texture);
    TargetBinding* binding = target->findBinding(*texture);
    ASSERT_NE(binding, nullptr);
    ASSERT_TRUE(bindImageSlot(binding->painter, texture->painter->textureIndex, *picture,
                              nearestSampler()));
    target->translate(dx, dy);
    ASSERT_EQ(target->bindVertexStreams(picture, picture->quadBinding, unitQuadMesh),
              kStreamsBound);
    ASSERT_TRUE(target->draw(4, 1));
    target->closePass();
    const std::vector<float> pixels = this->pixels(*target);
    for (std::uint32_t y = 0; y < 6; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) {
        const int r = static_cast<int>(y) - dy, c = static_cast<int>(x) - dx;
        const Pixel expected = r >= 0 && r < 2 && c >= 0 && c < 4 ? stored[r][c] : Pixel{};
        EXPECT_EQ(at(pixels, 8, x, y), expected) << "memory row " << y << ", column " << x;
      }
    if (sampler) vkDestroySampler(rendererDevice.device, sampler, nullptr);
    sampler = VK_NULL_HANDLE;
  }
  picture->release();
}

}  // namespace
}  // namespace qh
