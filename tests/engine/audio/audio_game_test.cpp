// Shows windows on the display (its tests hold the display's lock).
// The audio game: a packed script plays tones, filtered noise and a looping
// sound through the Lua interface on the real frame loop (game thread), with
// the audio thread and the frame hook running as start-up starts them, and
// OpenAL Soft's wave driver writing what was heard.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "audio/audio_lua.h"
#include "core/display.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_hooks.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "input/input_lua.h"
#include "input/input_step.h"
#include "resources/resource.h"
#include "resources/resource_lua.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/lua_environment.h"
#include "script/lua_state.h"
#include "script/script_kind.h"
#include "script/window_lua.h"
#include "tests/support/audio_test_support.h"
#include "tests/support/script_test_support.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

constexpr double kRate = 48000;

int luaMixed(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(test::mixerClock()) / 1e9);
  return 1;
}

// In-place radix-2 transform; the size is a power of two.
void transform(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * M_PI / double(length));
    for (std::size_t i = 0; i < n; i += length) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
      }
    }
  }
}

// Energy above `cutoff` Hz of the left channel in 4096-frame windows over
// frames [begin, end).
double energyAbove(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end,
                   double cutoff) {
  constexpr std::size_t kWindow = 4096;
  double energy = 0;
  for (std::size_t at = begin; at + kWindow <= end; at += kWindow) {
    std::vector<std::complex<double>> a(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) a[i] = samples[2 * (at + i)];
    transform(a);
    for (std::size_t k = std::size_t(cutoff / kRate * kWindow); k < kWindow / 2; ++k)
      energy += std::norm(a[k]);
  }
  return energy;
}

double dB(double ratio) { return 10 * std::log10(ratio); }

std::string lineStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  return {};
}

TEST(AudioGame, PlaysFiltersStopsAndLoopsThroughTheLuaInterface) {
  test::TempFolder folder;
  ASSERT_TRUE(test::useAlsoftConfig(folder.path() / "alsoft.conf", test::waveDriverConfig()));
  std::filesystem::remove(test::waveOutputFile());
  WindowSettings settings;
  ASSERT_TRUE(bringUpDisplay(settings));
  ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/audio_game.qha"));

  test::CapturedOutput output;
  lua_State* L = createLuaState();
  registerWindowApi(L);
  registerInputApi(L);
  registerBlobApi(L);
  registerResourceApi(L);
  registerAudioApi(L);
  lua_register(L, "mixed", luaMixed);
  addBlobHooks();
  registerScriptKind();
  registerAudioKind();
  startResourceServices();
  std::vector<std::pair<Resource*, std::string>> names = {{getResource("Script", "main"), "main"}};
  for (const char* sound : {"tone_mono", "tone_stereo", "noise", "tone_2s_mono"})
    names.emplace_back(getResource("Audio", sound), sound);
  registerResourceNames(names);
  ASSERT_TRUE(fetchAlExtensionFunctions());
  ASSERT_TRUE(initAudio());
  ASSERT_TRUE(runChunk(L, test::kStartMainScriptChunk, std::strlen(test::kStartMainScriptChunk),
                       "QHE Start Game", 0, 0));

  setFrameInputPass(runFrameInputPass);
  std::thread gameThread([] { runFrameLoop(); });
  runMainLoop();
  gameThread.join();

  stopAllVoices();
  deactivateAllBlobs(L);
  closeLuaState();
  shutdownResourceServices();
  shutdownAudio();
  clearSources();
  shutDownDisplay();
  const std::string printed = output.text();
  ASSERT_NE(printed.find("audio game done"), std::string::npos) << printed;

  const std::vector<std::int16_t> samples = test::readWaveSamples(test::waveOutputFile());
  std::filesystem::remove(test::waveOutputFile());
  // Low-passed noise is quiet: any level above the digital silence between
  // the steps counts.
  const auto segments = test::soundingSegments(samples, 20);
  std::string found;
  for (const auto& [begin, end] : segments)
    found +=
        " " + std::to_string(double(begin) / kRate) + "-" + std::to_string(double(end) / kRate);
  ASSERT_EQ(segments.size(), 7u) << "sounding segments in the wave output:" << found;

  // The tones at (-5, 0, 0), mono and stereo, are heard on the left.
  for (std::size_t i : {0u, 1u}) {
    const test::ChannelRms rms = test::rmsOf(samples, segments[i].first, segments[i].second);
    EXPECT_GE(rms.left, 4 * rms.right) << "tone " << i << ": " << rms.left << " / " << rms.right;
  }

  // Low-pass at highVolume 0: at least 10 dB less above 5 kHz; restored from
  // the frame after highVolume = 1 (the last 0.15 s of the fifth segment).
  const double open = energyAbove(samples, segments[2].first, segments[2].second, 5000) /
                      double(segments[2].second - segments[2].first);
  const double muffled = energyAbove(samples, segments[3].first, segments[3].second, 5000) /
                         double(segments[3].second - segments[3].first);
  EXPECT_LE(dB(muffled / open), -10.0);
  const std::size_t restoredFrom = segments[4].second - std::size_t(0.2 * kRate);
  const double restored = energyAbove(samples, restoredFrom, segments[4].second, 5000) /
                          double(segments[4].second - restoredFrom);
  EXPECT_GE(dB(restored / open), -3.0);
  const double stillMuffled =
      energyAbove(samples, segments[4].first, segments[4].first + std::size_t(0.15 * kRate), 5000) /
      (0.15 * kRate);
  EXPECT_LE(dB(stillMuffled / open), -10.0);

  // Stop: silent within 50 ms of the call, on the mixer's clock.
  const double stoppedAfter = std::stod(lineStartingWith(printed, "stopped after "));
  const double heard = double(segments[5].second - segments[5].first) / kRate;
  EXPECT_LE(heard, stoppedAfter + 0.05) << "stopped after " << stoppedAfter;

  // The 2 s loop over 5 s: the offset stays inside 0..2 and wraps.
  std::istringstream offsets(lineStartingWith(printed, "offsets "));
  double lowest = -1, highest = -1;
  std::string wrapped;
  offsets >> lowest >> highest >> wrapped;
  EXPECT_GE(lowest, 0.0);
  EXPECT_LE(highest, 2.0);
  EXPECT_GT(highest, 1.5);
  EXPECT_EQ(wrapped, "true");
  EXPECT_GE(double(segments[6].second - segments[6].first) / kRate, 4.5);
}

}  // namespace
}  // namespace qh
