/*
 * Builds two GPU buffers that the CPU fills once: one packs three small meshes together, the other
 * holds indices for drawing many quads in one call. The mesh bindings are set only after both
 * buffers succeed, so createSharedMeshes must come before any draw that uses them. Destroying
 * empties buffers and bindings together.
 */
#include "graphics/drawing/shared_meshes.h"

#include <cstring>
#include <vector>

#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"

namespace qh {

GpuBuffer sharedMeshBuffer;
VertexBinding unitQuadMesh;
VertexBinding quadOutlineMesh;
VertexBinding fullScreenTriangleMesh;
GpuBuffer sharedQuadIndexBuffer;

namespace {

// Pairs of 32-bit floats: the quad strip, the outline from vertex 2, the
// full-screen triangle from vertex 7.
constexpr float kMeshVertices[20] = {0, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 2, 2, 0};

// A buffer the CPU fills once, left for `reader`; false (nothing left
// allocated) on failure.
bool createFilledBuffer(GpuBuffer& buffer, const void* contents, std::uint64_t bytes,
                        VkBufferUsageFlags usage, const BarrierTarget& reader,
                        RecordingContext& context) {
  buffer = {};
  buffer.cpuWrites = 1;
  // The last flag lets the allocator choose memory the CPU cannot map, which must then be filled
  // by a transfer; hence the transfer usage added below.
  const VmaAllocationCreateFlags flags =
      VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT |
      VMA_ALLOCATION_CREATE_HOST_ACCESS_ALLOW_TRANSFER_INSTEAD_BIT;
  if (!buffer.create(bytes, usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, flags, 0.5f)) return false;
  std::uint8_t* memory = buffer.upload(context);
  if (memory) std::memcpy(memory, contents, bytes);
  if (!memory || buffer.flush(reader, context) != 0) {
    buffer.destroy();
    buffer = {};
    return false;
  }
  return true;
}

}  // namespace

bool createSharedMeshes(RecordingContext& context) {
  const BarrierTarget vertexInput{VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                                  VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT,
                                  rendererDevice.graphicsQueue};
  if (!createFilledBuffer(sharedMeshBuffer, kMeshVertices, sizeof kMeshVertices,
                          VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vertexInput, context))
    return false;
  std::vector<std::uint16_t> indices(std::size_t{kQuadsPerIndexedDraw} * 6);
  for (std::uint32_t quad = 0; quad < kQuadsPerIndexedDraw; ++quad) {
    // The last quad starts at 16383 * 4 = 65532 and ends at 65535, the largest 16-bit index; one
    // more quad would wrap to 0.
    const auto first = static_cast<std::uint16_t>(quad * 4);
    // The strip's triangles (0 1 2) and (1 3 2).
    const std::uint16_t corners[6] = {0, 1, 2, 1, 3, 2};
    // Quad 1 becomes 4 5 6 and 5 7 6.
    for (int k = 0; k < 6; ++k)
      indices[std::size_t{quad} * 6 + k] = static_cast<std::uint16_t>(first + corners[k]);
  }
  const BarrierTarget indexInput{VK_ACCESS_2_INDEX_READ_BIT, VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT,
                                 rendererDevice.graphicsQueue};
  if (!createFilledBuffer(sharedQuadIndexBuffer, indices.data(), indices.size() * sizeof indices[0],
                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT, indexInput, context)) {
    // The mesh buffer already exists here and has to go too.
    destroySharedMeshes();
    return false;
  }
  const VkBuffer mesh = sharedMeshBuffer.deviceBuffer;
  unitQuadMesh = {mesh, 0};
  // Offsets are in bytes, 8 a vertex: vertex 2 is at 16, vertex 7 at 56. The outline shares the
  // quad's last two vertices, so reordering the quad breaks it.
  quadOutlineMesh = {mesh, 16};
  fullScreenTriangleMesh = {mesh, 56};
  return true;
}

void destroySharedMeshes() {
  sharedMeshBuffer.destroy();
  sharedMeshBuffer = {};
  sharedQuadIndexBuffer.destroy();
  sharedQuadIndexBuffer = {};
  // The bindings hold the raw buffer handle, which is no longer valid.
  unitQuadMesh = quadOutlineMesh = fullScreenTriangleMesh = {};
}

}  // namespace qh
