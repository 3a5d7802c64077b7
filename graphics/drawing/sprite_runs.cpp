#include "graphics/drawing/sprite_runs.h"

#include <cstring>

#include "graphics/drawing/render_target.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_test_switches.h"

namespace qh {

namespace {

// The target whose run waits to be drawn, if any. One per thread: loader
// threads render map chunks on targets of their own while the game thread
// draws, and a flush on one thread must never record another's run.
thread_local RenderTarget* pendingRunTarget = nullptr;

constexpr std::uint16_t kPositionAndTextureStreams = 0x81;
constexpr std::int32_t kStrip = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
constexpr std::int32_t kList = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
constexpr std::array<float, 16> kIdentityMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::array<float, 20> dyeNumbers(const Dye& dye) {
  std::array<float, 20> numbers;
  std::memcpy(numbers.data(), dye.rows.data(), sizeof dye.rows);
  std::memcpy(numbers.data() + 16, dye.offset.data(), sizeof dye.offset);
  return numbers;
}

// The quad's triangles draw the same with the Matrix on the CPU: the Shaper
// does nothing else with it, and z and w come out 0 and 1 as an identity
// Matrix leaves them.
bool canMerge(const RenderTarget& target, const Material& material,
              const std::array<float, 16>& m) {
  const Shaper& shaper = *material.shaper;
  if (gpuTestSwitches.noSpriteRuns || !shaper.matrixOnPositionOnly || shaper.matrix.size != 64 ||
      shaper.streamFlags != kPositionAndTextureStreams || shaper.streamCount != 2)
    return false;
  const std::int32_t wanted = target.topology != kNoTopology ? target.topology : material.topology;
  if (wanted != kStrip || material.topology != kStrip) return false;
  return m[2] == 0 && m[6] == 0 && m[14] == 0 && m[3] == 0 && m[7] == 0 && m[15] == 1;
}

void appendVertex(SpriteRun& run, float x, float y, float u, float v) {
  run.positions.push_back(x);
  run.positions.push_back(y);
  run.coordinates.push_back(u);
  run.coordinates.push_back(v);
}

}  // namespace

bool addSpriteToRun(RenderTarget& target, GpuImage& image, const float corners[8],
                    const float coordinates[8]) {
  Material* material = target.topMaterial();
  if (!material) return false;
  // The flag stays: a draw that does not merge still writes the block.
  if (target.transformDirty)
    buildMatrixBlock(target.topTransform(), target.coordinateScale, target.matrixBlock);
  const std::array<float, 16>& m = target.matrixBlock;
  if (!canMerge(target, *material, m)) return false;
  const VkSampler sampler = target.samplers.empty() ? VK_NULL_HANDLE : target.samplers.back();
  const std::array<float, 20> dye = dyeNumbers(target.topDye());
  SpriteRun& run = target.spriteRun;
  const bool joins = pendingRunTarget == &target && run.sprites > 0 && run.material == material &&
                     run.image == &image && run.sampler == sampler && run.dye == dye;
  if (!joins) {
    drawPendingSpriteRun();
    if (!target.holdDrawnImage(*material, image)) return true;  // nothing may draw it
    run.material = material;
    run.image = &image;
    run.sampler = sampler;
    run.topology = target.topology;
    run.dye = dye;
    run.sprites = 0;
    std::copy(corners, corners + 8, run.firstCorners.begin());
    run.firstMatrix = m;
    run.positions.clear();
    run.coordinates.clear();
    pendingRunTarget = &target;
  }
  for (int k = 0; k < 4; ++k) {
    const float x = corners[2 * k], y = corners[2 * k + 1];
    appendVertex(run, m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13], coordinates[2 * k],
                 coordinates[2 * k + 1]);
  }
  ++run.sprites;
  return true;
}

void drawPendingSpriteRun() {
  RenderTarget* target = pendingRunTarget;
  if (!target) return;
  pendingRunTarget = nullptr;
  SpriteRun& run = target->spriteRun;
  const std::uint32_t sprites = run.sprites;
  run.sprites = 0;
  if (sprites == 0 || !target->recording() || target->materials.empty()) return;

  // A lone sprite draws exactly as it would have alone: its own corners and
  // Matrix, one strip.
  const bool merged = sprites > 1;
  const auto vertices = static_cast<std::uint32_t>(merged ? run.positions.size() / 2 : 4);
  const std::uint64_t streamBytes = std::uint64_t{vertices} * 8;
  VertexBinding positions;
  std::uint8_t* memory =
      target->frame->vertices.allocate(*target->context, 2 * streamBytes, positions);
  if (!memory) return;
  std::memcpy(memory, merged ? run.positions.data() : run.firstCorners.data(), streamBytes);
  std::memcpy(memory + streamBytes, run.coordinates.data(), streamBytes);
  const VertexBinding coordinates{positions.buffer, positions.offset + streamBytes};

  // The run's own state in place of the target's for its one draw.
  Material* const material = target->materials.back();
  const std::int32_t topology = target->topology;
  // Merged quads draw as an indexed list of each quad's strip triangles.
  const std::int32_t runTopology = merged ? kList : run.topology;
  Dye& topDye = target->topDye();
  const Dye dye = topDye;
  const bool otherDye = dyeNumbers(dye) != run.dye;
  target->materials.back() = run.material;
  target->topology = runTopology;
  if (otherDye) {
    std::memcpy(topDye.rows.data(), run.dye.data(), sizeof topDye.rows);
    std::memcpy(topDye.offset.data(), run.dye.data() + 16, sizeof topDye.offset);
    target->dyeDirty = 1;
  }
  const bool drawn = target->bindVertexStreams(nullptr, positions, coordinates) == kStreamsBound &&
                     (merged ? target->recordQuadList(sprites, &kIdentityMatrix)
                             : target->recordDraw(vertices, 1, &run.firstMatrix));
  if (drawn && merged) {
    target->spriteRunCounters.spritesMerged += sprites;
    ++target->spriteRunCounters.runsDrawn;
  }
  target->materials.back() = material;
  target->topology = topology;
  if (otherDye) {
    topDye = dye;
    target->dyeDirty = 1;
  }
}

void dropSpriteRun(RenderTarget& target) {
  if (pendingRunTarget == &target) pendingRunTarget = nullptr;
  target.spriteRun.sprites = 0;
}

}  // namespace qh
