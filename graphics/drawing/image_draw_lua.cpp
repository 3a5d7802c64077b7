/*
 * Lets Lua draw images and canvases, whole or in part, by turning each call into drawWholeImage or
 * drawImageQuad on the target that drawBinding hands over. Numbers for an image draw are read
 * first, then LockedImage takes the resource's mutex and keeps it until the draw is recorded.
 * Canvas draws take no such lock and use the canvas's finished slot. The variants with a position
 * draw inside drawTranslated, so whatever can raise an argument error has to run before it.
 */
#include "graphics/drawing/image_draw_lua.h"

#include <mutex>

#include "graphics/drawing/canvas.h"
#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/render_target.h"
#include "graphics/drawing/shape_draw_lua.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_handle.h"
#include "script/lua_environment.h"
#include "script/lua_numbers.h"

namespace qh {
namespace {

// The Image at argument 1 with its resource's mutex held, so that the
// payload stays while it is drawn (no Lua call may run while it is held).
class LockedImage {
 public:
  explicit LockedImage(lua_State* L)
      : resource_(checkResourceFirst(L, "Image")), lock_(resource_->mutex) {}
  // Null both when there is no payload and when the payload has no image yet. The pointer may be
  // used only while this object lives, since the lock ends with it.
  const ImagePayload* payload() const {
    const auto* payload = static_cast<const ImagePayload*>(resource_->payload);
    return payload && payload->image ? payload : nullptr;
  }

 private:
  // Must stay declared before lock_, which is initialised from it. An argument error is thus
  // raised before any mutex is taken.
  Resource* resource_;
  std::unique_lock<std::mutex> lock_;
};

// The image a canvas draws: the colour image of its finished slot.
GpuImage* finishedImage(const RenderTarget& canvas) { return canvasImage(canvas); }

// A part's corners, arguments 2 to 5.
struct PartCorners {
  float p0[2];
  float p1[2];
};
// The corners take arguments 2 to 5, so the At variant finds its position at 6 and 7 and the Many
// variant its count at 6.
PartCorners partCorners(lua_State* L) {
  return {{static_cast<float>(numberAt(L, 2)), static_cast<float>(numberAt(L, 3))},
          {static_cast<float>(numberAt(L, 4)), static_cast<float>(numberAt(L, 5))}};
}

int luaDrawImage(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    LockedImage image(L);
    if (const ImagePayload* p = image.payload()) t.drawWholeImage(*p->image, 1);
  });
}

int luaDrawImageAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    // Read before the lock, because numberAt works on the Lua state.
    const double x = numberAt(L, 2), y = numberAt(L, 3);
    LockedImage image(L);
    const ImagePayload* p = image.payload();
    if (!p) return;  // before the push: the transform stays as it was
    drawTranslated(t, x, y, [&] { t.drawWholeImage(*p->image, 1); });
  });
}

int luaDrawImageMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    std::uint32_t count = 0;
    const bool draws = readInstanceCount(L, 2, count);
    // Built even when the count asks for no draw, so a first argument that is not an Image still
    // raises.
    LockedImage image(L);
    if (const ImagePayload* p = image.payload(); p && draws) t.drawWholeImage(*p->image, count);
  });
}

// The body of the three part globals: the resource's mutex is held for the
// whole draw.
void drawImagePartCore(lua_State* L, RenderTarget& target, const PartCorners& corners,
                       std::uint32_t instances) {
  LockedImage image(L);
  // The corners are measured against the payload's width and height, not against a size taken from
  // the GPU image.
  if (const ImagePayload* p = image.payload())
    target.drawImageQuad(*p->image, p->width, p->height, corners.p0, corners.p1, instances);
}

int luaDrawImagePart(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) { drawImagePartCore(L, t, partCorners(L), 1); });
}

int luaDrawImagePartAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const PartCorners corners = partCorners(L);
    const double x = numberAt(L, 6), y = numberAt(L, 7);
    // The result is dropped, as LockedImage checks again inside. An error raised there would come
    // between the push and the pop and leave the translation on the stack. An image without a
    // payload passes this check; its transform is pushed and popped with nothing drawn.
    checkResourceFirst(L, "Image");  // before the push
    drawTranslated(t, x, y, [&] { drawImagePartCore(L, t, corners, 1); });
  });
}

int luaDrawImagePartMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const PartCorners corners = partCorners(L);
    std::uint32_t count = 0;
    const bool draws = readInstanceCount(L, 6, count);
    // Needed for a count that draws nothing: drawImagePartCore, which makes the same check, is
    // then not called.
    checkResourceFirst(L, "Image");
    if (draws) drawImagePartCore(L, t, corners, count);
  });
}

// Width and height, or 1 x 1 while the image is not loaded.
void imageSize(lua_State* L, double& width, double& height) {
  LockedImage image(L);
  const ImagePayload* p = image.payload();
  width = p ? p->width : 1;
  height = p ? p->height : 1;
}

int luaGetImageWidth(lua_State* L) {
  double width = 1, height = 1;
  imageSize(L, width, height);
  lua_pushnumber(L, width);
  return 1;
}

int luaGetImageHeight(lua_State* L) {
  double width = 1, height = 1;
  imageSize(L, width, height);
  lua_pushnumber(L, height);
  return 1;
}

int luaGetImageSize(lua_State* L) {
  double width = 1, height = 1;
  imageSize(L, width, height);
  lua_pushnumber(L, width);
  lua_pushnumber(L, height);
  return 2;
}

int luaDrawCanvas(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    if (GpuImage* image = finishedImage(*checkCanvas(L, 1))) t.drawWholeImage(*image, 1);
  });
}

int luaDrawCanvasAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    GpuImage* image = finishedImage(*checkCanvas(L, 1));
    if (!image) return;
    // Both numbers are evaluated before drawTranslated is entered, so they are read from the stack
    // before the transform is pushed.
    drawTranslated(t, numberAt(L, 2), numberAt(L, 3), [&] { t.drawWholeImage(*image, 1); });
  });
}

int luaDrawCanvasMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    GpuImage* image = finishedImage(*checkCanvas(L, 1));
    std::uint32_t count = 0;
    // Without a finished image the count is not even read.
    if (image && readInstanceCount(L, 2, count)) t.drawWholeImage(*image, count);
  });
}

// The rectangle is measured in the canvas's own width and height. A canvas without a finished
// image draws nothing.
void drawCanvasPart(RenderTarget& target, const RenderTarget& canvas, const PartCorners& corners,
                    std::uint32_t instances) {
  if (GpuImage* image = finishedImage(canvas))
    target.drawImageQuad(*image, canvas.width, canvas.height, corners.p0, corners.p1, instances);
}

int luaDrawCanvasPart(lua_State* L) {
  return drawBinding(
      L, [L](RenderTarget& t) { drawCanvasPart(t, *checkCanvas(L, 1), partCorners(L), 1); });
}

int luaDrawCanvasPartAt(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    // Checked before the push: a raised error must not leave it pushed.
    const RenderTarget& canvas = *checkCanvas(L, 1);
    const PartCorners corners = partCorners(L);
    drawTranslated(t, numberAt(L, 6), numberAt(L, 7),
                   [&] { drawCanvasPart(t, canvas, corners, 1); });
  });
}

int luaDrawCanvasPartMany(lua_State* L) {
  return drawBinding(L, [L](RenderTarget& t) {
    const RenderTarget& canvas = *checkCanvas(L, 1);
    std::uint32_t count = 0;
    // The corners are read only once the count has asked for a draw.
    if (readInstanceCount(L, 6, count)) drawCanvasPart(t, canvas, partCorners(L), count);
  });
}

}  // namespace

void registerImageDrawGlobals(lua_State* L) {
  lua_register(L, "drawImage", luaDrawImage);
  lua_register(L, "drawImageAt", luaDrawImageAt);
  lua_register(L, "drawImageMany", luaDrawImageMany);
  lua_register(L, "drawImagePart", luaDrawImagePart);
  lua_register(L, "drawImagePartAt", luaDrawImagePartAt);
  lua_register(L, "drawImagePartMany", luaDrawImagePartMany);
  lua_register(L, "getImageWidth", luaGetImageWidth);
  lua_register(L, "getImageHeight", luaGetImageHeight);
  lua_register(L, "getImageSize", luaGetImageSize);
}

void registerCanvasDrawGlobals(lua_State* L) {
  lua_register(L, "drawCanvas", luaDrawCanvas);
  lua_register(L, "drawCanvasAt", luaDrawCanvasAt);
  lua_register(L, "drawCanvasMany", luaDrawCanvasMany);
  lua_register(L, "drawCanvasPart", luaDrawCanvasPart);
  lua_register(L, "drawCanvasPartAt", luaDrawCanvasPartAt);
  lua_register(L, "drawCanvasPartMany", luaDrawCanvasPartMany);
}

void registerImageDrawApi(lua_State* L) {
  registerImageDrawGlobals(L);
  registerCanvasDrawGlobals(L);
}

}  // namespace qh
