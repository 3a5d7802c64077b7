#pragma once

// The image and canvas globals ("drawImage" ... "getImageSize",
// "drawCanvas" ... "drawCanvasPartMany"): whole images or rectangles of
// them, once, at a position or instanced, on the current target. An Image
// still loading draws nothing and measures 1 x 1, so scripts can draw from
// the first frame. A canvas draws its finished slot. Game thread; only the
// argument checks raise.

#include <lua.h>

namespace qh {

// Registers the fifteen globals in their slot order (the image ones, then
// the canvas ones).
void registerImageDrawApi(lua_State* L);

// The two halves on their own, for the start-up, which registers the canvas
// globals makeCanvas, pushCanvas and popCanvas between them: "drawImage" ...
// "getImageSize", and "drawCanvas" ... "drawCanvasPartMany".
void registerImageDrawGlobals(lua_State* L);
void registerCanvasDrawGlobals(lua_State* L);

}  // namespace qh
