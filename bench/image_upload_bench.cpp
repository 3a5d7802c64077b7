// Pixel uploads through ImageUpload::finish until the GPU has run them:
// 256 images of 256x256 BGRA8 (64 MiB) per iteration, in wall time; beside
// them a plain memcpy of the same bytes into 256 buffers, for scale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/renderer_for_bench.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"

namespace {

using namespace qh;

void imageUploads(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  constexpr std::uint32_t kSide = 256;
  constexpr int kImages = 256;
  std::vector<std::uint8_t> pixels(kSide * kSide * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<ImagePayload> holders(kImages);
  for (auto _ : state) {
    for (ImagePayload& holder : holders) {
      ImageUpload upload;
      if (!upload.createStaging(kSide, kSide)) {
        state.SkipWithError("no staging buffer");
        return;
      }
      std::memcpy(upload.mapped, pixels.data(), pixels.size());
      if (upload.finish(true, holder) != 0) {
        state.SkipWithError("upload failed");
        return;
      }
    }
    bench::waitForGraphics();
    state.PauseTiming();
    for (ImagePayload& holder : holders) holder.image->release();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kImages);
  state.SetBytesProcessed(state.iterations() * kImages * static_cast<std::int64_t>(pixels.size()));
}
BENCHMARK(imageUploads)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void memcpyOfTheSameBytes(benchmark::State& state) {
  constexpr std::size_t kBytes = 256 * 256 * 4;
  constexpr int kImages = 256;
  std::vector<std::uint8_t> pixels(kBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<std::vector<std::uint8_t>> targets(kImages, std::vector<std::uint8_t>(kBytes));
  for (auto _ : state) {
    for (std::vector<std::uint8_t>& target : targets) {
      std::memcpy(target.data(), pixels.data(), kBytes);
      benchmark::DoNotOptimize(target.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kImages * static_cast<std::int64_t>(kBytes));
}
BENCHMARK(memcpyOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace
