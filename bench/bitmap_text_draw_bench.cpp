// 5,000 atlas glyphs (the packed font fixture) drawn per frame on a canvas:
// layout once, then one quad per glyph each frame (CPU ms per frame: the
// pass, the draws and the submit; the GPU is waited for every 16 frames).
// Needs the build's fixtures/fonts.qha and app/c2.qha.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "bench/core_programs_for_bench.h"
#include "bench/renderer_for_bench.h"
#include "graphics/drawing/canvas.h"
#include "graphics/drawing/render_target.h"
#include "graphics/image/image_kind.h"
#include "graphics/materials/materials.h"
#include "graphics/text/font.h"
#include "graphics/text/font_kind.h"
#include "graphics/text/text.h"
#include "resources/resource.h"
#include "resources/resource_loading.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"

namespace {

using namespace qh;

// Loads a bitmap font and the *Texture2D Material through the resource services, then times frames
// that each draw one long text in a single canvas pass. Loading needs this thread's help: the wait
// below finishes loaded resources in a loop, sleeping a millisecond between tries, and returns
// false after 30 seconds. The canvas is made only after a wait that succeeded, and the same wait
// runs again once both references are dropped, before the services shut down.
bool waitUntilReady() {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp) {
    finishLoadedResources();
    if (areResourcesReady()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void bitmapTextDraw(benchmark::State& state) {
  bench::RendererForBench renderer;
  if (!renderer.up || !bench::mountCoreArchive() ||
      !mountSource(QH_BINARY_DIR "/fixtures/fonts.qha")) {
    state.SkipWithError("no renderer, c2.qha or fixtures/fonts.qha");
    return;
  }
  registerImageKind();
  startFonts();
  bench::startMaterialServices();
  Resource* materialResource = findRegisteredResource("Material", "*Texture2D");
  Resource* font = getResource("Font", R"(letters{"type":"bitmap"})");
  acquireResourceReference(materialResource);
  acquireResourceReference(font);
  CanvasDesc desc;
  desc.width = desc.height = 256;
  desc.formatIndex = 6;
  desc.clearValues = {VkClearValue{}};
  RenderTarget* target = waitUntilReady() ? makeCanvasTarget(desc) : nullptr;
  // Either payload can still be null here, after a timeout or a failed load, so both are tested
  // before the first frame.
  auto* material = static_cast<Material*>(materialResource->payload);
  if (target && material && font->payload) {
    Text text;
    text.font = font;
    std::string line;
    // 50 times "FB" is a line of 100 glyphs, and 50 such lines give the 5,000 reported below.
    for (int i = 0; i < 50; ++i) line += "FB";
    for (int i = 0; i < 50; ++i) text.string += line + "\n";
    std::int64_t frames = 0;
    for (auto _ : state) {
      target->beginPass();
      target->setMaterial(material);
      {
        // The font's mutex is held for the draw alone and released before the pass closes.
        std::lock_guard lock(font->mutex);
        fontPayloadOf(font)->draw(*target, text, 1);
      }
      target->closePass();
      if (++frames % 16 == 0) {
        state.PauseTiming();
        bench::waitForGraphics();
        state.ResumeTiming();
      }
    }
    text.font = nullptr;
    state.counters["glyphs"] = 5000;
    int pagesLoaded = 0;
    // The cast relies on the font having been requested with type "bitmap".
    const auto* atlas = static_cast<const BitmapFont*>(font->payload);
    for (int i = 0; i < atlas->pageCount; ++i) pagesLoaded += atlas->pages[i]->payload != nullptr;
    state.counters["pagesLoaded"] = pagesLoaded;
  } else {
    state.SkipWithError("the font, its pages or the Material did not load");
  }
  // Up to 15 frames may have been submitted since the last wait in the loop, and they draw on the
  // canvas freed next.
  bench::waitForGraphics();
  freeCanvasTarget(target);
  dropResourceReference(font);
  dropResourceReference(materialResource);
  waitUntilReady();
  shutdownResourceServices();
  stopFonts();
  bench::waitForGraphics();
}
BENCHMARK(bitmapTextDraw)->Unit(benchmark::kMillisecond);

}  // namespace
