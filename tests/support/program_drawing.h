#pragma once

// Draws the shared unit quad with GPU programs into an offscreen
// R32G32B32A32_SFLOAT image and reads the pixels back: one pipeline per
// Shaper and Painter with a Material's fixed state (dynamic rendering,
// premultiplied blending unless opaque), the viewport {0, H, W, -H}, a
// binding table and a uniform arena, as a render target will hold them.
// Needs a brought-up renderer (RendererSession).

#include <volk.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "graphics/drawing/shared_meshes.h"
#include "graphics/materials/material_pipeline.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/descriptor_layouts.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_bindings.h"
#include "graphics/vulkan/gpu_buffer.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/renderer_device.h"
#include "graphics/vulkan/staging.h"

namespace qh::test {

struct DrawPipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  Shaper* shaper = nullptr;
  Painter* painter = nullptr;
  std::uint64_t pipelineId = 0;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
};

// A Material's pipeline for canvas format 12 (R32G32B32A32_SFLOAT).
inline DrawPipeline materialPipeline(const Material& material) {
  return {material.pipelines[12], material.layout,     material.shaper,
          material.painter,       material.pipelineId, material.topology};
}

// The Matrix that maps the unit quad onto the rectangle (x, y, w, h) of a
// width x height target: target coordinates reach pixels through the
// viewport, y down.
inline std::array<float, 16> rectangleMatrix(double x, double y, double w, double h, double width,
                                             double height) {
  const double sx = 2.0 / width, sy = -2.0 / height;
  return {static_cast<float>(w * sx),
          0,
          0,
          0,
          0,
          static_cast<float>(h * sy),
          0,
          0,
          0,
          0,
          1,
          0,
          static_cast<float>(x * sx - 1),
          static_cast<float>(y * sy + 1),
          0,
          1};
}

class ProgramDrawing {
 public:
  ProgramDrawing(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    uniforms.attach(uniformStagingPool);
    image = allocateGpuImage();
    RecordingContext made;
    EXPECT_EQ(
        createGpuImage({width, height, 1}, VK_FORMAT_R32G32B32A32_SFLOAT, VK_SAMPLE_COUNT_1_BIT,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                       *image, made, 0.5f),
        0);
    releaseUnused(made);
    readback.cpuReads = 1;
    EXPECT_TRUE(readback.create(
        std::uint64_t{width} * height * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT, 0.5f));
  }

  ~ProgramDrawing() {
    table.release();
    for (const DrawPipeline& p : pipelines_) {
      vkDestroyPipeline(rendererDevice.device, p.pipeline, nullptr);
      vkDestroyPipelineLayout(rendererDevice.device, p.layout, nullptr);
      dropProgram(p.shaper);
      dropProgram(p.painter);
    }
    readback.destroy();
    image->release();
  }

  ProgramDrawing(const ProgramDrawing&) = delete;
  ProgramDrawing& operator=(const ProgramDrawing&) = delete;

  // A pipeline as a Material makes it, with a new pipeline id; it holds a
  // share of both programs.
  DrawPipeline pipeline(Shaper& shaper, Painter& painter, bool opaque = false,
                        VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP) {
    static std::uint64_t nextPipelineId = std::uint64_t{1} << 40;  // apart from Materials' ids
    DrawPipeline made{VK_NULL_HANDLE, VK_NULL_HANDLE,   &shaper,
                      &painter,       nextPipelineId++, topology};
    const VkDescriptorSetLayout sets[2] = {painter.layout->setLayout, shaper.layout->setLayout};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 2;
    layoutInfo.pSetLayouts = sets;
    EXPECT_EQ(vkCreatePipelineLayout(rendererDevice.device, &layoutInfo, nullptr, &made.layout),
              VK_SUCCESS);

    const MaterialPipelineState state{&shaper, &painter, topology, VK_POLYGON_MODE_FILL,
                                      false,   opaque};
    EXPECT_EQ(createMaterialPipeline(state, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_UNDEFINED,
                                     made.layout, VK_NULL_HANDLE, made.pipeline),
              VK_SUCCESS);
    holdProgram(&shaper);
    holdProgram(&painter);
    pipelines_.push_back(made);
    return made;
  }

  // Starts recording a pass that clears the image to `clearColour`.
  void begin() {
    recordHostWritesBeforeDraws(context);
    image->transition(
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        {VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT,
         VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, rendererDevice.graphicsQueue},
        context);
    VkRenderingAttachmentInfo colour{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colour.imageView = image->view;
    colour.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.clearValue.color = {{clearColour[0], clearColour[1], clearColour[2], clearColour[3]}};
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {width_, height_}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &colour;
    vkCmdBeginRendering(context.current, &rendering);
    const VkViewport viewport{
        0, static_cast<float>(height_), static_cast<float>(width_), -static_cast<float>(height_), 0,
        1};
    vkCmdSetViewport(context.current, 0, 1, &viewport);
    vkCmdSetFrontFace(context.current, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    const VkRect2D scissor{{0, 0}, {width_, height_}};
    vkCmdSetScissor(context.current, 0, 1, &scissor);
    table.startPass(context);
  }

  // The binding of `p`, made on first use.
  TargetBinding* binding(const DrawPipeline& p) {
    return table.findBinding(p.pipelineId, *p.shaper, *p.painter);
  }

  // Writes a value into a half's value block and marks it, as scripts and
  // the drawing step do.
  static void setValue(ProgramBinding& half, ValuePlace place, const void* bytes) {
    std::memcpy(half.values() + place.offset, bytes, place.size);
    half.descriptorsDirty = true;
    half.valuesDirty = true;
  }

  // Draws the unit quad onto (x, y, w, h) after `prepare`; false when the
  // draw was skipped (no binding, or descriptors that could not be written).
  bool draw(const DrawPipeline& p, double x, double y, double w, double h,
            const std::function<void(TargetBinding&)>& prepare = nullptr,
            VertexBinding mesh = unitQuadMesh, std::uint32_t vertexCount = 4) {
    TargetBinding* b = binding(p);
    if (!b) return false;
    const std::array<float, 16> matrix = rectangleMatrix(x, y, w, h, width_, height_);
    if (p.shaper->matrix.size) setValue(b->shaper, p.shaper->matrix, matrix.data());
    if (prepare) prepare(*b);
    for (ProgramBinding* half : {&b->shaper, &b->painter}) {
      if (half->descriptorsDirty && table.updateDescriptors(*half, context, uniforms) != 0)
        return false;
    }
    vkCmdBindPipeline(context.current, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    bindDescriptorSets(context.current, p.layout, 0, b->painter, &b->shaper);
    vkCmdSetPrimitiveTopology(context.current, p.topology);
    std::vector<VkBuffer> buffers(static_cast<std::size_t>(p.shaper->streamCount), mesh.buffer);
    std::vector<VkDeviceSize> offsets(buffers.size(), mesh.offset);
    // A stream of its own for the second binding (texture coordinates).
    if (secondStream.buffer && buffers.size() > 1) {
      buffers[1] = secondStream.buffer;
      offsets[1] = secondStream.offset;
    }
    if (!buffers.empty())
      vkCmdBindVertexBuffers(context.current, 0, static_cast<std::uint32_t>(buffers.size()),
                             buffers.data(), offsets.data());
    vkCmdDraw(context.current, vertexCount, 1, 0, 0);
    return true;
  }

  // Ends the pass, runs it to completion and returns the pixels (RGBA rows).
  std::vector<float> end() {
    vkCmdEndRendering(context.current);
    image->transition(
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        {VK_ACCESS_2_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, rendererDevice.graphicsQueue},
        context);
    readback.barrier({VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT,
                      rendererDevice.graphicsQueue},
                     context);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width_, height_, 1};
    vkCmdCopyImageToBuffer(context.current, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           readback.deviceBuffer, 1, &region);
    readback.barrier(
        {VK_ACCESS_2_HOST_READ_BIT, VK_PIPELINE_STAGE_2_HOST_BIT, rendererDevice.graphicsQueue},
        context);
    uniforms.commit(context);
    const SubmissionResult submitted = queueSubmission(context);
    EXPECT_TRUE(submitted.queue && waitForQueueValue(*submitted.queue, submitted.value));
    {
      std::lock_guard lock(queueMutex);
      flushAndReclaim();
    }
    std::vector<float> pixels(std::size_t{width_} * height_ * 4);
    std::memcpy(pixels.data(), readback.mapped, pixels.size() * sizeof(float));
    return pixels;
  }

  // The pixel at (x, y).
  static std::array<float, 4> at(const std::vector<float>& pixels, std::uint32_t width,
                                 std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }

  std::array<float, 4> clearColour{};
  VertexBinding secondStream;  // none: every stream reads the mesh
  BindingTable table;
  StagingArena uniforms;
  RecordingContext context;
  GpuImage* image = nullptr;
  GpuBuffer readback;

 private:
  // Runs what creation recorded and lets its holds go.
  static void releaseUnused(RecordingContext& made) {
    made.acquireCommandBuffer(*rendererDevice.graphicsQueue);
    const SubmissionResult submitted = queueSubmission(made);
    EXPECT_TRUE(submitted.queue && waitForQueueValue(*submitted.queue, submitted.value));
    std::lock_guard lock(queueMutex);
    flushAndReclaim();
  }

  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<DrawPipeline> pipelines_;
};

}  // namespace qh::test
