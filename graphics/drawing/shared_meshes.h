#pragma once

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

// Creates and fills the buffer, recording into `context`; false on failure,
// with nothing left allocated.
bool createSharedMeshes(RecordingContext& context);
void destroySharedMeshes();

}  // namespace qh
