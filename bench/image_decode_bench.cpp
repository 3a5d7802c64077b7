// The engine image decoder: output MB/s on a 2048x2048 picture with the runs
// of flat-coloured art (the scene fixture scaled up 8 times), on an
// all-constant 4096x4096 picture against memset, and loadImage end to end
// (decode, upload and GPU completion) in images/s.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/renderer_for_bench.h"
#include "core/file_sources.h"
#include "graphics/image/image_decoder.h"
#include "graphics/image/image_kind.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/renderer_device.h"
#include "resources/resource.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/png_reader.h"

namespace {

using namespace qh;
using Bytes = std::vector<std::uint8_t>;

class BufferDestination final : public ImageDestination {
 public:
  explicit BufferDestination(Bytes& bytes) : bytes_(bytes) {}
  std::uint8_t* prepare(std::uint32_t, std::uint32_t) override { return bytes_.data(); }

 private:
  Bytes& bytes_;
};

// The scene fixture, each pixel repeated `scale` times in both directions.
bool scenePixels(std::uint32_t scale, Bytes& pixels, std::uint32_t& side) {
  tools::PngPixels png;
  if (!tools::readPng(QH_SOURCE_DIR "/tests/fixtures/images/pictures/scene.png", png).empty())
    return false;
  side = png.width * scale;
  pixels.resize(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      std::memcpy(&pixels[(std::size_t{y} * side + x) * 4],
                  &png.bgra[(std::size_t{y / scale} * png.width + x / scale) * 4], 4);
  return true;
}

void decode(benchmark::State& state, const Bytes& entry, std::size_t outputBytes) {
  Bytes output(outputBytes);
  BufferDestination destination(output);
  for (auto _ : state) {
    const int code =
        decodeImageEntry(openBuffer(entry.data(), static_cast<std::int64_t>(entry.size()), false),
                         16384, destination);
    if (code != 0) {
      state.SkipWithError("decoding failed");
      return;
    }
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputBytes));
}

void decodeScene2048(benchmark::State& state) {
  Bytes pixels;
  std::uint32_t side = 0;
  if (!scenePixels(8, pixels, side)) {
    state.SkipWithError("no scene fixture");
    return;
  }
  const Bytes entry = tools::encodeImageEntry(pixels, side, side);
  state.counters["entry_bytes"] = static_cast<double>(entry.size());
  decode(state, entry, pixels.size());
}
BENCHMARK(decodeScene2048)->Unit(benchmark::kMillisecond);

// Width and height 4096 in two bytes each, no varying channel, N = 0.
const Bytes kConstant4096 = {0x28, 0x00, 0x00, 0x10, 0x00, 0x10, 0x11, 0x22, 0x33, 0x44};
constexpr std::size_t kConstantBytes = std::size_t{4096} * 4096 * 4;

void decodeConstant4096(benchmark::State& state) { decode(state, kConstant4096, kConstantBytes); }
BENCHMARK(decodeConstant4096)->Unit(benchmark::kMillisecond);

void memsetSameSize(benchmark::State& state) {
  Bytes output(kConstantBytes);
  for (auto _ : state) {
    std::memset(output.data(), 0x11, output.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kConstantBytes));
}
BENCHMARK(memsetSameSize)->Unit(benchmark::kMillisecond);

// loadImage of the 256x256 scene from a folder source, then the wait until
// the GPU has run its upload; 64 images per iteration.
void loadImageEndToEnd(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up) {
    state.SkipWithError("no renderer");
    return;
  }
  Bytes pixels;
  std::uint32_t side = 0;
  if (!scenePixels(1, pixels, side)) {
    state.SkipWithError("no scene fixture");
    return;
  }
  tools::applyImageOptions(pixels, side, side, Json::Value());
  const Bytes entry = tools::encodeImageEntry(pixels, side, side);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "quillhaven-image-bench";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "1", std::ios::binary)
      .write(reinterpret_cast<const char*>(entry.data()),
             static_cast<std::streamsize>(entry.size()));
  clearSources();
  mountSource(folder.string());
  Resource resource("Image", "scene", Json::Value());
  constexpr int kImages = 64;
  std::vector<void*> payloads(kImages);
  for (auto _ : state) {
    for (void*& payload : payloads) payload = loadImage("1", &resource);
    bench::waitForGraphics();
    state.PauseTiming();
    for (void* payload : payloads) {
      if (!payload) state.SkipWithError("load failed");
      releaseImage(payload);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kImages);
  clearSources();
  std::filesystem::remove_all(folder);
}
// Real time: most of the work runs on the driver's threads.
BENCHMARK(loadImageEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
