#pragma once

// A game that fixes its size draws into a canvas of exactly that size, which
// the frame drawing scales into the largest centred rectangle of the window.
// The update hook below keeps that canvas and the viewport the main thread
// maps pointers with in step with the wanted game-resolution state. Game
// thread only.

#include "core/engine_requests.h"
#include "core/game_resolution.h"

namespace qh {

// Where a fixed game size lands in the window (drawable pixels, y from the
// top) and how window pixels scale to game pixels: letterboxed, keeping the
// game's aspect ratio, as large as the window allows.
GameViewport computeGameArea(const GameResolutionState& applied);

// The game drawn at the window's own size: the whole drawable area, scaled
// by the window's pixels per drawable pixel; the offsets stay as they are.
GameViewport followWindowViewport(const GameResolutionState& applied, const GameViewport& current);

// The update hook (priority -1000): applies the wanted state, rebuilding or
// dropping the game-resolution canvas (`gameResolutionTarget`) and posting
// the viewport when it changed. The canvas is published only once made;
// while a fixed size has none, the game draws straight to the screen, and
// the next change of the wanted state tries again. A `currentTarget` that
// named a canvas the hook drops moves to the new canvas or the screen.
void applyGameResolution();

// Renderer shutdown: releases and frees the canvas, and forgets what was
// applied, so that a later bring-up starts afresh.
void releaseGameResolutionCanvas();

}  // namespace qh
