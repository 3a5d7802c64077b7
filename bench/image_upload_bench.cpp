// Pixel uploads through ImageUpload::finish until the GPU has run them:
// 256 images of 256x256 BGRA8 (64 MiB) per round, in wall time.
// - imageUploads: rounds after a first, untimed one, as every load after the
//   game's first: the staging blocks and the image memory the allocator
//   keeps are reused. Also in rounds of 1024 images, more than the staging
//   pool's sweep period.
// - imageUploadsIntoFreshMemory: the first round of a new renderer, where
//   every staging and image page is written for the first time.
// Beside them, for scale, the same bytes copied into 256 buffers already
// written once (memcpyOfTheSameBytes) and into 256 fresh mappings
// (firstTouchOfFreshMemory): the latter is what the fresh round pays twice
// over (staging and image), whatever the engine does.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "bench/renderer_for_bench.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"

namespace {

using namespace qh;

constexpr std::uint32_t kSide = 256;
constexpr int kImages = 256;  // per round, unless the benchmark's argument says
constexpr std::size_t kBytes = std::size_t{kSide} * kSide * 4;

std::vector<std::uint8_t> somePixels() {
  std::vector<std::uint8_t> pixels(kBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13);
  return pixels;
}

// Uploads every holder's image and waits for the GPU; false on a failure.
bool uploadRound(const std::vector<std::uint8_t>& pixels, std::vector<ImagePayload>& holders) {
  for (ImagePayload& holder : holders) {
    ImageUpload upload;
    if (!upload.createStaging(kSide, kSide)) return false;
    std::memcpy(upload.mapped, pixels.data(), pixels.size());
    if (upload.finish(true, holder) != 0) return false;
  }
  bench::waitForGraphics();
  return true;
}

void releaseAll(std::vector<ImagePayload>& holders) {
  for (ImagePayload& holder : holders) {
    if (holder.image) holder.image->release();
    holder.image = nullptr;
  }
}

void countBytes(benchmark::State& state, std::int64_t images) {
  state.SetItemsProcessed(state.iterations() * images);
  state.SetBytesProcessed(state.iterations() * images * static_cast<std::int64_t>(kBytes));
}

void imageUploads(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  const std::vector<std::uint8_t> pixels = somePixels();
  std::vector<ImagePayload> holders(static_cast<std::size_t>(state.range(0)));
  const bool warmed = uploadRound(pixels, holders);
  releaseAll(holders);
  if (!warmed) {
    state.SkipWithError("upload failed");
    return;
  }
  for (auto _ : state) {
    if (!uploadRound(pixels, holders)) {
      state.SkipWithError("upload failed");
      break;
    }
    state.PauseTiming();
    releaseAll(holders);
    state.ResumeTiming();
  }
  releaseAll(holders);
  countBytes(state, state.range(0));
}
BENCHMARK(imageUploads)
    ->Arg(kImages)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);

void imageUploadsIntoFreshMemory(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  const std::vector<std::uint8_t> pixels = somePixels();
  std::vector<ImagePayload> holders(kImages);
  for (auto _ : state) {
    if (!uploadRound(pixels, holders)) {
      state.SkipWithError("upload failed");
      break;
    }
  }
  releaseAll(holders);
  countBytes(state, kImages);
}
BENCHMARK(imageUploadsIntoFreshMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5);

void memcpyOfTheSameBytes(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = somePixels();
  std::vector<std::vector<std::uint8_t>> targets(kImages, std::vector<std::uint8_t>(kBytes));
  for (auto _ : state) {
    for (std::vector<std::uint8_t>& target : targets) {
      std::memcpy(target.data(), pixels.data(), kBytes);
      benchmark::DoNotOptimize(target.data());
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, kImages);
}
BENCHMARK(memcpyOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void firstTouchOfFreshMemory(benchmark::State& state) {
  const std::vector<std::uint8_t> pixels = somePixels();
  std::vector<void*> targets(kImages, nullptr);
  for (auto _ : state) {
    for (void*& target : targets) {
      target = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (target == MAP_FAILED) {
        state.SkipWithError("no memory");
        return;
      }
      std::memcpy(target, pixels.data(), kBytes);
      benchmark::DoNotOptimize(target);
    }
    benchmark::ClobberMemory();
    state.PauseTiming();
    for (void* target : targets) munmap(target, kBytes);
    state.ResumeTiming();
  }
  countBytes(state, kImages);
}
BENCHMARK(firstTouchOfFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace
