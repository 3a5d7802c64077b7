#pragma once

// Who reads a GPU resource in programs, and the stages a barrier before
// those reads waits in: each program kind reads in a stage of its own
// (Painters in the fragment stage, Shapers in the vertex stage, GPUscripts
// in the compute stage). Barriers name the stages of the readers a
// resource has, and no more, so that later work waits only where it reads.

#include <volk.h>

#include <cstdint>

namespace qh {

struct GpuQueue;

using ProgramReaders = std::uint8_t;
inline constexpr ProgramReaders kPainterReads = 1;
inline constexpr ProgramReaders kShaperReads = 2;
inline constexpr ProgramReaders kGpuScriptReads = 4;
inline constexpr ProgramReaders kDrawingReads = kPainterReads | kShaperReads;
inline constexpr ProgramReaders kEveryProgramReads = kDrawingReads | kGpuScriptReads;

// The reader of a program of `stage` (one VkShaderStageFlagBits); none for
// another stage.
ProgramReaders readerOfShaderStage(std::uint32_t stage);

// The stages `readers` read in on `queue`, without those its family cannot
// run (a family without compute runs no GPUscript).
VkPipelineStageFlags2 readerStages(ProgramReaders readers, const GpuQueue& queue);

// Every pipeline stage a queue family of `capabilities` supports, as
// vkCmdPipelineBarrier2 allows them in a barrier recorded on it.
VkPipelineStageFlags2 stagesSupportedBy(VkQueueFlags capabilities);

}  // namespace qh
