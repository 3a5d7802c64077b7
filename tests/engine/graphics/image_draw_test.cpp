// The image and canvas globals drawn from Lua on Float32RGBA canvases and
// read back: the packed asymmetric picture, translucent pixels on an sRGBA
// canvas, canvases drawn as images, and images that are loading, released
// or bound to the wrong streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/vulkan/image_upload.h"
#include "tests/engine/graphics/draw_session.h"
#include "tests/support/vulkan_fakes.h"

namespace qh {
namespace {

using test::Pixel;

class ImageDraw : public test::DrawSession {
 protected:
  void SetUp() override {
    DrawSession::SetUp();
    for (const char* name : {"*Solid2D", "*Texture2D"}) resourceGlobal(name + 1, "Material", name);
    picture = resourceGlobal("img", "Image", "asymmetric");
    target = canvasGlobal("c", 8, 6);
  }

  // Swaps the picture's payload (null: as while loading).
  void* swapPayload(void* payload) {
    std::lock_guard lock(picture->mutex);
    std::swap(picture->payload, payload);
    return payload;
  }

  Resource* picture = nullptr;
  RenderTarget* target = nullptr;
};

constexpr Pixel kDrawnRed{1, 0, 0, 1}, kDrawnGreen{0, 1, 0, 1}, kDrawnBlue{0, 0, 1, 1},
    kDrawnWhite{1, 1, 1, 1};

TEST_F(ImageDraw, PictureShowsBottomRowFirstAndCanvasCopiesAreExact) {
  const std::vector<float> whole = drawn(*target, "c", "setMaterial(Texture2D) drawImage(img)");
  // The file's bottom row is stored first, so target row 0 holds it: game y
  // grows upward from there.
  EXPECT_EQ(at(whole, 8, 0, 0), kDrawnBlue);
  EXPECT_EQ(at(whole, 8, 3, 0), kDrawnWhite);
  EXPECT_EQ(at(whole, 8, 0, 2), kDrawnRed);
  EXPECT_EQ(at(whole, 8, 3, 2), kDrawnGreen);
  EXPECT_EQ(coverage(whole, 8, 6), box(8, 6, 0, 0, 4, 3));

  RenderTarget* copy = canvasGlobal("copy", 8, 6);
  EXPECT_EQ(drawn(*copy, "copy", "setMaterial(Texture2D) drawCanvas(c)"), whole);

  // A part of the whole picture is the same; reversed corners draw the same
  // picture from x = -w to 0 (moved back by w here).
  EXPECT_EQ(drawn(*target, "c", "setMaterial(Texture2D) drawImagePart(img, 0, 0, 4, 3)"), whole);
  EXPECT_EQ(drawn(*target, "c", "setMaterial(Texture2D) drawImagePartAt(img, 4, 0, 0, 3, 4, 0)"),
            whole);
}

TEST_F(ImageDraw, TranslucentPicturesBlendInLinearLightOnAnSrgbCanvas) {
  // The packed 50 % white and 50 % red pixels over a white sRGBA canvas.
  // Blended in linear light: white stays white; red keeps its red, and its
  // green and blue are the encoded 1 - 128/255 (187.2).
  resourceGlobal("soft", "Image", "soft");
  resourceGlobal("blended", "Material", R"({"formats":"sRGBA"})");
  RenderTarget* ground = canvasGlobal("ground", 2, 1, {1, 1, 1, 1}, 6);  // sRGBA
  ASSERT_NE(ground, nullptr);
  ASSERT_EQ(run("pushCanvas(ground) setMaterial(blended) drawImage(soft) popCanvas()"), "");
  const std::vector<std::uint8_t> shown = bytes(*ground, 4);  // blue, green, red, alpha
  ASSERT_EQ(shown.size(), 8u);

  const int expected[8] = {255, 255, 255, 255, 188, 188, 255, 255};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(shown[i], expected[i], 3) << i;
}

TEST_F(ImageDraw, LoadingPictureDrawsNothingAndMeasuresOne) {
  void* loaded = swapPayload(nullptr);
  EXPECT_EQ(run("return getImageSize(img)"), "1.0, 1.0");
  EXPECT_EQ(run("return getImageWidth(img), getImageHeight(img)"), "1.0, 1.0");
  EXPECT_EQ(coverage(drawn(*target, "c",
                           "setMaterial(Texture2D) drawImage(img) drawImageAt(img, 2, 2) "
                           "drawImageMany(img, 2) drawImagePartAt(img, 0, 0, 2, 2, 1, 1) "
                           "assert(getMatrix()[10] == 0 and getMatrix()[11] == 0)"),
                     8, 6),
            box(8, 6, 0, 0, 0, 0));
  swapPayload(loaded);
  EXPECT_EQ(run("return getImageSize(img)"), "4.0, 3.0");
  EXPECT_EQ(coverage(drawn(*target, "c", "setMaterial(Texture2D) drawImageAt(img, 2, 2)"), 8, 6),
            box(8, 6, 2, 2, 6, 5));
}

// The image views destroyed (with their images).
std::vector<VkImageView> destroyedViews;
PFN_vkDestroyImageView realDestroyView = nullptr;
VKAPI_ATTR void VKAPI_CALL recordDestroyView(VkDevice device, VkImageView view,
                                             const VkAllocationCallbacks* callbacks) {
  destroyedViews.push_back(view);
  realDestroyView(device, view, callbacks);
}

TEST_F(ImageDraw, PictureReleasedInTheFrameThatDrewItGoesAfterItsLastUse) {
  test::ScopedVolkPointer<PFN_vkDestroyImageView> watch(vkDestroyImageView, recordDestroyView);
  realDestroyView = watch.original();
  const auto destroyed = [](VkImageView view) {
    return std::find(destroyedViews.begin(), destroyedViews.end(), view) != destroyedViews.end();
  };
  // Kept for the frame (a Painter without "Texture"), or in the "Texture"
  // slot until another image takes it.
  for (const char* painter : {"Solid2D", "Texture2D"}) {
    SCOPED_TRACE(painter);
    ImagePayload own{upload2x2(), 2, 2};
    const VkImageView image = own.image->view;
    test::waitForEverything();
    void* loaded = swapPayload(&own);
    ASSERT_EQ(run(std::string("pushCanvas(c) setMaterial(") + painter + ") drawImageMany(img, 1)"),
              "");
    swapPayload(loaded);
    own.image->release();
    EXPECT_FALSE(destroyed(image));
    ASSERT_EQ(run("popCanvas()"), "");
    const std::vector<float> shown = pixels(*target);
    if (std::string(painter) == "Texture2D") {
      const Pixel texel = at(shown, 8, 1, 1);
      const Pixel expected{13 / 255.0f, 23 / 255.0f, 33 / 255.0f, 1};
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(texel[i], expected[i], 1e-6) << i;
      EXPECT_FALSE(destroyed(image));
      drawn(*target, "c", "setMaterial(Texture2D) drawImage(img)");
    }
    EXPECT_TRUE(destroyed(image));
  }
}

TEST_F(ImageDraw, StreamsAreReboundForEachShaper) {
  // Under a Painter without "Texture" the picture is a solid quad of its
  // size; the textured draw after it must bind its texture coordinates.
  const std::vector<float> both =
      drawn(*target, "c",
            "setMaterial(Solid2D) drawImage(img) setMaterial(Texture2D) drawImageAt(img, 4, 3)");
  EXPECT_EQ(at(both, 8, 0, 0), kDrawnWhite);
  EXPECT_EQ(at(both, 8, 3, 2), kDrawnWhite);
  EXPECT_EQ(at(both, 8, 4, 3), kDrawnBlue);
  EXPECT_EQ(at(both, 8, 7, 5), kDrawnGreen);
  EXPECT_EQ(coverage(both, 8, 6), (std::vector<std::string>{"####....", "####....", "####....",
                                                            "....####", "....####", "....####"}));
}

TEST_F(ImageDraw, CanvasesDrawTheirFinishedSlotThroughTheTopSampler) {
  RenderTarget* unpainted = canvasGlobal("bg", 2, 2, {0.25f, 0.5f, 0.75f, 1});
  ASSERT_NE(unpainted, nullptr);
  const std::vector<float> clear =
      drawn(*target, "c", "setMaterial(Texture2D) drawCanvas(bg) drawCanvasMany(bg, 0)");
  EXPECT_EQ(at(clear, 8, 1, 1), (Pixel{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(coverage(clear, 8, 6), box(8, 6, 0, 0, 2, 2));

  // A 2x1 canvas: white, then transparent.
  RenderTarget* pair = canvasGlobal("pair", 2, 1);
  drawn(*pair, "pair", "setMaterial(Solid2D) blitRectangle(0, 0, 1, 1)");
  RenderTarget* strip = canvasGlobal("strip", 8, 1);
  const std::vector<float> filtered = drawn(*strip, "strip",
                                            "pushSampler(getSampler({filter = true})) "
                                            "setMaterial(Texture2D) scaleMatrix(4, 1) "
                                            "drawCanvas(pair)");
  for (std::uint32_t x = 0; x < 8; ++x) {
    // Linear filtering between the texel centres, a transparent border
    // outside.
    const double t = (x + 0.5) / 8 * 2 - 0.5;
    const double i = std::floor(t), f = t - i;
    const auto texel = [](double k) { return k == 0 ? 1.0 : 0.0; };
    EXPECT_NEAR(at(filtered, 8, x, 0)[3], texel(i) * (1 - f) + texel(i + 1) * f, 1.0 / 256) << x;
  }
  const std::vector<float> repeated =
      drawn(*strip, "strip",
            "pushSampler(getSampler({wrap = true})) "
            "setMaterial(Texture2D) drawCanvasPart(pair, 0, 0, 4, 1)");
  EXPECT_EQ(coverage(repeated, 8, 1), (std::vector<std::string>{"#.#....."}));
}

TEST_F(ImageDraw, WrongArgumentsRaiseBeforeAnythingIsPushed) {
  pushBareHandle(state.L, nullptr, "Image");
  lua_setglobal(state.L, "none");
  struct Case {
    const char* code;
    const char* error;
  };
  const Case cases[] = {
      {"drawImage(c)", "received 'Canvas' but expected 'Image' for argument 1"},
      {"drawImageAt(c, 3, 3)", "received 'Canvas' but expected 'Image' for argument 1"},
      {"drawImagePartAt(5, 0, 0, 1, 1, 3, 3)",
       "received 'number' but expected 'Image' for argument 1"},
      {"drawImage(none)", "received 'none' but expected 'Image' for argument 1"},
      {"getImageSize(Solid2D)", "received 'Material' but expected 'Image' for argument 1"},
      {"drawCanvas()", "received 'no value' but expected 'Canvas' for argument 1"},
      {"drawCanvasAt(img, 3, 3)", "received 'Image' but expected 'Canvas' for argument 1"},
      {"drawCanvasPartAt(5, 0, 0, 1, 1, 3, 3)",
       "received 'number' but expected 'Canvas' for argument 1"},
      {"drawCanvasPartMany(nil, 0, 0, 1, 1, 2)",
       "received 'nil' but expected 'Canvas' for argument 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(run(std::string("pushCanvas(c) setMaterial(Texture2D) ") + c.code),
              std::string("error: ") + c.error);
    EXPECT_EQ(run("local m = getMatrix() return m[10], m[11]"), "0.0, 0.0");
    EXPECT_EQ(run("popCanvas()"), "");
  }
}

}  // namespace
}  // namespace qh
