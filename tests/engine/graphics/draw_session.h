#pragma once

// Drawing from Lua on readable Float32RGBA canvases: the canvas session
// with a script state that has the draw-state, canvas, material-stack,
// shape, image and program-value globals, the picture fixture (images.qha)
// and the test Painter "*Tint" (draw_programs.qha) mounted.

#include <gtest/gtest.h>

#include <lua.h>

#include <string>
#include <vector>

#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/draw_state_lua.h"
#include "graphics/drawing/image_draw_lua.h"
#include "graphics/drawing/shape_draw_lua.h"
#include "graphics/image/image_kind.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/programs/program_values_lua.h"
#include "resources/native_record.h"
#include "resources/resource_handle.h"
#include "resources/resource_kind.h"
#include "tests/engine/graphics/canvas_session.h"
#include "tests/support/script_test_support.h"

namespace qh::test {

class DrawSession : public CanvasSession {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/images.qha"));
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/draw_programs.qha"));
    registerImageKind();
    // The folder the picture project gives the Image kind once started.
    resourceKinds["Image"].folder = "pictures/";
    CanvasSession::SetUp();
    lua_State* L = state.L;
    registerDrawStateApi(L);
    registerMaterialStackApi(L);
    registerCanvasApi(L);
    registerCanvasMetatable(L);
    registerShapeDrawApi(L);
    registerImageDrawApi(L);
    registerProgramValuesApi(L);
  }
  void TearDown() override {
    lua_settop(state.L, 0);
    unwindCanvasStack();
    CanvasSession::TearDown();
  }

  // A loaded resource as the Lua global `global` (a handle without a
  // reference; the test holds one).
  Resource* resourceGlobal(const char* global, std::string_view kind, const std::string& name) {
    Resource* resource = findRegisteredResource(kind, name);
    if (!resource) resource = getResource(kind, name);
    acquireResourceReference(resource);
    EXPECT_TRUE(settleResources());
    pushBareHandle(state.L, resource, resource->kindName.c_str());
    lua_setglobal(state.L, global);
    return resource;
  }
  // A readable canvas (Float32RGBA or `format`) as the Lua global `global`
  // (a record the test frees).
  RenderTarget* canvasGlobal(const char* global, std::uint32_t width, std::uint32_t height,
                             Pixel clear = {}, std::int32_t format = 12) {
    RenderTarget* target = canvas(width, height, format, clear);
    EXPECT_NE(target, nullptr);
    pushRecord(state.L, target, canvasTag());
    lua_setglobal(state.L, global);
    return target;
  }

  std::string run(std::string_view code) { return evaluate(state.L, code); }
  // The finished slot's pixels; the image goes back to the layout drawing
  // reads it in.
  static std::vector<float> pixels(RenderTarget& target) {
    std::vector<float> read = CanvasSession::pixels(target);
    readableAgain(target);
    return read;
  }
  // The finished slot's bytes, `pixelBytes` a pixel, for canvases of other
  // formats.
  static std::vector<std::uint8_t> bytes(RenderTarget& target, std::uint32_t pixelBytes) {
    waitForEverything();
    std::vector<std::uint8_t> read =
        readBack(*canvasImage(target), target.width, target.height, pixelBytes);
    readableAgain(target);
    return read;
  }
  static void readableAgain(RenderTarget& target) {
    RecordingContext context;
    canvasImage(target)->transitionForPrograms(rendererDevice.graphicsQueue, context);
    EXPECT_TRUE(submitAndWait(context));
    reclaim();
  }
  // Runs `code` in a pass of the canvas global `canvas` and returns its pixels.
  std::vector<float> drawn(RenderTarget& target, const char* canvas, const std::string& code) {
    EXPECT_EQ(run(std::string("pushCanvas(") + canvas + ") " + code + " popCanvas()"), "");
    return pixels(target);
  }
  std::vector<std::string> covered(RenderTarget& target, const char* canvas,
                                   const std::string& code) {
    return coverage(drawn(target, canvas, code), target.width, target.height);
  }
  // Rows of '#' for the pixels [x0, x1) x [y0, y1) of a width x height area.
  static std::vector<std::string> box(std::uint32_t width, std::uint32_t height, std::uint32_t x0,
                                      std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    std::vector<std::string> rows(height, std::string(width, '.'));
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) rows[y][x] = '#';
    return rows;
  }

  ScriptState state;
};

}  // namespace qh::test
