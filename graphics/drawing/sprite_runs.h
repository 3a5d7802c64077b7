#pragma once

// Runs of image draws that differ only in their transform, recorded as one
// draw. A sprite joins the target's pending run when its Material, image,
// sampler, Dye and topology are the run's; its corners are transformed on the
// CPU by the target's Matrix, and the run draws once, with an identity
// Matrix, from the frame's vertex arena: an indexed list of each quad's two
// strip triangles, wound and led by the same vertices as in its own strip.
//
// One run is pending at a time on each thread: anything else that records
// on a target (a draw, a scissor, a pass's start or end, a binding's values
// or images, a submission) or asks what the target has bound draws it first,
// so draws keep the script's order and find bound what the run left bound.

#include <array>
#include <cstdint>
#include <vector>

namespace qh {

struct GpuImage;
struct Material;
struct RenderTarget;

struct SpriteRun {
  Material* material = nullptr;
  GpuImage* image = nullptr;
  void* sampler = nullptr;
  std::int32_t topology = 0;
  std::array<float, 20> dye{};  // rows then offset
  std::uint32_t sprites = 0;
  // The first sprite as it would draw alone: its corners before the Matrix
  // and the Matrix.
  std::array<float, 8> firstCorners{};
  std::array<float, 16> firstMatrix{};
  // Four corners a quad: clip-space positions and texture coordinates.
  std::vector<float> positions;
  std::vector<float> coordinates;
};

struct SpriteRunCounters {
  std::uint64_t spritesMerged = 0;  // sprites drawn as part of a run of two or more
  std::uint64_t runsDrawn = 0;      // draws recorded for runs of two or more
};

// Adds a quad of `image` (corners (0,0) (0,h) (w,0) (w,h) before the Matrix,
// texture coordinates in the same order) to the target's run. False when
// the draw cannot merge (the caller draws it alone); true when it is drawn
// or joined a run (or nothing can draw it).
bool addSpriteToRun(RenderTarget& target, GpuImage& image, const float corners[8],
                    const float coordinates[8]);

// Records the pending run, if any, on its target.
void drawPendingSpriteRun();

// Forgets the run of `target` without drawing it (the target goes away).
void dropSpriteRun(RenderTarget& target);

}  // namespace qh
