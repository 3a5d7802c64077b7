#pragma once

#include <cstdint>

#include "graphics/vulkan/gpu_buffer.h"

namespace qh {

struct RecordingContext;

// The small vertex buffer every frame shares, and its three meshes: the unit
// quad (4 vertices, a strip), the quad outline (5, a closed line strip) and
// the full-screen triangle (3).
extern GpuBuffer sharedMeshBuffer;
extern VertexBinding unitQuadMesh;
extern VertexBinding quadOutlineMesh;
extern VertexBinding fullScreenTriangleMesh;

// 16-bit indices that draw kQuadsPerIndexedDraw quads of 4 vertices each
// (corners in strip order) as a triangle list, each quad's two triangles
// wound and led by the vertex they would have in the quad's own strip.
constexpr std::uint32_t kQuadsPerIndexedDraw = 16384;
extern GpuBuffer sharedQuadIndexBuffer;

// Creates and fills the buffers, recording into `context`; false on failure,
// with nothing left allocated.
bool createSharedMeshes(RecordingContext& context);
void destroySharedMeshes();

}  // namespace qh
