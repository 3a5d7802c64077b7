#include "graphics/drawing/shared_meshes.h"

#include <cstring>

#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

GpuBuffer sharedMeshBuffer;
VertexBinding unitQuadMesh;
VertexBinding quadOutlineMesh;
VertexBinding fullScreenTriangleMesh;

namespace {

// Pairs of 32-bit floats: the quad strip, the outline from vertex 2, the
// full-screen triangle from vertex 7.
constexpr float kMeshVertices[20] = {0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 2, 0};

}  // namespace

bool createSharedMeshes(RecordingContext& context) {
  GpuBuffer& mesh = sharedMeshBuffer;
  mesh = {};
  mesh.cpuWrites = 1;
  const VmaAllocationCreateFlags flags =
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT |
      VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT;
  if (!mesh.create(sizeof kMeshVertices,
                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, flags,
                   0.5f)) {
    return false;
  }
  std::uint8_t* bytes = mesh.upload(context);
  if (!bytes) {
    destroySharedMeshes();
    return false;
  }
  std::memcpy(bytes, kMeshVertices, sizeof kMeshVertices);
  const BarrierTarget vertexInput{VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
                                  rendererDevice.graphicsQueue};
  if (mesh.flush(vertexInput, context) != 0) {
    destroySharedMeshes();
    return false;
  }
  unitQuadMesh = {mesh.deviceBuffer, 0};
  quadOutlineMesh = {mesh.deviceBuffer, 16};
  fullScreenTriangleMesh = {mesh.deviceBuffer, 56};
  return true;
}

void destroySharedMeshes() {
  sharedMeshBuffer.destroy();
  sharedMeshBuffer = {};
  unitQuadMesh = quadOutlineMesh = fullScreenTriangleMesh = {};
}

}  // namespace qh
