#pragma once

// Audio tests: the fixture sounds packed into an archive of the test's own,
// OpenAL configurations for the null and wave drivers, the resource services
// with the Audio kind, reading back the wave driver's output, and a loopback
// device that the test renders itself.
// Header-only so that every audio test executable can use it.

#include <AL/alc.h>
#include <AL/alext.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "audio/audio_thread.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/log.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/support/hand_archive.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_environment.h"
#include "tests/support/test_support.h"
#include "tools/archive/archive_writer.h"

namespace qh::test {

inline std::filesystem::path audioFixture(const std::string& name) {
  return std::filesystem::path(QH_BINARY_DIR) / "fixtures" / "audio" / (name + ".opus");
}

// Packs entries {name, bytes} as Audio entries named `name` (no kind
// folder) into `path`.
inline void writeAudioArchive(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries) {
  std::vector<tools::PackEntry> pack;
  for (const auto& [name, bytes] : entries)
    pack.push_back({*entryNumberOf(hashEntryName(audioEntryPrefix() + name)), bytes});
  ASSERT_EQ(tools::writeArchive(path.string(), std::move(pack)), "");
}

// Every fixture sound as an Audio entry of its own name, mounted.
inline void mountAudioFixtures(const std::filesystem::path& folder) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries;
  for (const auto& file : std::filesystem::directory_iterator(audioFixture("x").parent_path()))
    if (file.path().extension() == ".opus")
      entries.emplace_back(file.path().stem().string(), readFileBytes(file.path()));
  ASSERT_FALSE(entries.empty()) << "fixtures missing: build qh_test_fixtures";
  const auto archive = folder / "audio.qha";
  writeAudioArchive(archive, entries);
  ASSERT_TRUE(mountSource(archive.string()));
}

// An OpenAL Soft configuration of the test's own; every key relied on is
// set, since the system and user files load first. OpenAL Soft reads its
// configuration once per process, at its first call: ctest runs every test
// in a process of its own, and a run of the whole executable skips the tests
// whose configuration differs from the first one used.
inline bool useAlsoftConfig(const std::filesystem::path& file, std::string text) {
  static std::string first;
  static bool used = false;
  if (used) return text == first;
  used = true;
  first = text;
  std::ofstream(file) << text;
  setEnvironmentVariable("ALSOFT_CONF", file.string().c_str());
  unsetEnvironmentVariable("ALSOFT_DRIVERS");
  return true;
}
inline std::string nullDriverConfig(const std::string& extra = {}) {
  return "[general]\ndrivers=null\n" + extra;
}

// How much the mixer has rendered, in ns. The wave driver renders what it
// owes in one burst after a stall (a sanitizer on a busy machine), so a
// gap slept on the wall's clock can vanish from the file; gaps between
// sounds are timed on this clock instead.
inline std::int64_t mixerClock() {
  static const auto getInteger64 =
      reinterpret_cast<LPALCGETINTEGER64VSOFT>(alcGetProcAddress(nullptr, "alcGetInteger64vSOFT"));
  ALCint64SOFT clock = 0;
  if (getInteger64) getInteger64(audioDevice, ALC_DEVICE_CLOCK_SOFT, 1, &clock);
  return clock;
}

// A loopback device: OpenAL Soft mixes only when the test renders, on the
// test's own thread, and the test makes the audio thread's passes between the
// renders. No real-time thread decides what ends up in the samples, so no
// load on the machine changes them.
inline constexpr std::size_t kLoopbackRate = 48000;
inline ALCdevice* openLoopbackDevice() {
  static const auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  return open ? open(nullptr) : nullptr;
}
inline constexpr ALCint kLoopbackAttributes[] = {ALC_FREQUENCY,
                                                 kLoopbackRate,
                                                 ALC_FORMAT_CHANNELS_SOFT,
                                                 ALC_STEREO_SOFT,
                                                 ALC_FORMAT_TYPE_SOFT,
                                                 ALC_SHORT_SOFT,
                                                 0};
inline AudioStartSeams loopbackSeams() {
  AudioStartSeams seams;
  seams.startThread = false;
  seams.openDevice = openLoopbackDevice;
  seams.contextAttributes = kLoopbackAttributes;
  return seams;
}
inline std::string loopbackConfig() { return "[general]\nhrtf=false\n"; }

// Interleaved stereo int16 frames rendered from the loopback device, in
// periods of the audio thread, each after one pass over every voice in use.
class LoopbackOutput {
 public:
  static constexpr std::size_t kFramesPerPass = kLoopbackRate / 60;

  // Renders `ms` more; with `passes` false the passes are left out, as if
  // the audio thread were that late.
  void renderFor(std::uint64_t ms, bool passes = true) {
    static const auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    ASSERT_NE(render, nullptr);
    for (std::size_t frames = ms * kLoopbackRate / 1000; frames > 0;) {
      const std::size_t period = std::min(frames, kFramesPerPass);
      if (passes) runAudioThreadPass();
      const std::size_t at = samples.size();
      samples.resize(at + 2 * period);
      render(audioDevice, samples.data() + at, static_cast<ALCsizei>(period));
      frames -= period;
    }
  }
  std::vector<std::int16_t> samples;
};

// Wave output goes to one file per process (the configuration cannot
// change); the device writes it completely once closed.
inline std::filesystem::path waveOutputFile() {
  return std::filesystem::path(QH_BINARY_DIR) / "test-home" /
         ("wave-" + std::to_string(currentProcessId()) + ".wav");
}
inline std::string waveDriverConfig(const std::filesystem::path& output = waveOutputFile()) {
  return "[general]\ndrivers=wave\nfrequency=48000\nchannels=stereo\nsample-type=int16\n"
         "hrtf=false\n[wave]\nfile=" +
         output.string() + "\n";
}

// Interleaved stereo int16 frames of a finished wave-driver file.
inline std::vector<std::int16_t> readWaveSamples(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = readFileBytes(file);
  std::vector<std::int16_t> samples;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  };
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::uint32_t size = u32(at + 4);
    if (std::string(reinterpret_cast<const char*>(&bytes[at]), 4) == "data") {
      const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 1 < end; i += 2)
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
      break;
    }
    at += 8 + size + (size & 1);
  }
  return samples;
}

struct ChannelRms {
  double left = 0;
  double right = 0;
  double both() const { return std::sqrt((left * left + right * right) / 2); }
};
// RMS of each channel over frames [begin, end) of interleaved stereo.
inline ChannelRms rmsOf(const std::vector<std::int16_t>& samples, std::size_t beginFrame,
                        std::size_t endFrame) {
  endFrame = std::min(endFrame, samples.size() / 2);
  ChannelRms rms;
  if (endFrame <= beginFrame) return rms;
  for (std::size_t f = beginFrame; f < endFrame; ++f) {
    rms.left += double(samples[2 * f]) * samples[2 * f];
    rms.right += double(samples[2 * f + 1]) * samples[2 * f + 1];
  }
  const double n = double(endFrame - beginFrame);
  rms.left = std::sqrt(rms.left / n);
  rms.right = std::sqrt(rms.right / n);
  return rms;
}

// First and one past the last frame whose sample exceeds `level` on either
// channel; {0, 0} for silence.
inline std::pair<std::size_t, std::size_t> soundingFrames(const std::vector<std::int16_t>& samples,
                                                          int level = 200) {
  std::size_t first = 0, last = 0;
  bool found = false;
  for (std::size_t f = 0; f < samples.size() / 2; ++f) {
    if (std::abs(samples[2 * f]) > level || std::abs(samples[2 * f + 1]) > level) {
      if (!found) first = f;
      found = true;
      last = f + 1;
    }
  }
  return {first, last};
}

// Runs of 5 ms windows whose RMS (both channels) exceeds `level`, as frame
// ranges [begin, end). Any silence of 10 ms or more contains a whole window,
// so it splits a run.
inline std::vector<std::pair<std::size_t, std::size_t>> soundingSegments(
    const std::vector<std::int16_t>& samples, double level = 300, std::size_t window = 240) {
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  const std::size_t frames = samples.size() / 2;
  bool inside = false;
  for (std::size_t begin = 0; begin + window <= frames; begin += window) {
    const bool loud = rmsOf(samples, begin, begin + window).both() > level;
    if (loud && !inside) segments.push_back({begin, begin + window});
    if (loud) segments.back().second = begin + window;
    inside = loud;
  }
  return segments;
}

// The resource services with the Audio kind and the fixtures mounted, then
// the device (null driver unless the test wrote its own config first).
class AudioTest : public testing::Test {
 protected:
  // The configuration text; the null driver unless a test says otherwise.
  virtual std::string alsoftConfig() { return nullDriverConfig(); }
  void SetUp() override {
    if (!useAlsoftConfig(folder.path() / "alsoft.conf", alsoftConfig()))
      GTEST_SKIP() << "OpenAL already configured differently in this process";
    rotateLogRepeats();
    rotateLogRepeats();
    registerAudioKind();
    mountAudioFixtures(folder.path());
    startResourceServices(2);
    ASSERT_TRUE(fetchAlExtensionFunctions());
  }
  void TearDown() override {
    stopAllVoices();
    for (Resource* held : heldResources) dropResourceReference(held);
    heldResources.clear();
    shutdownResourceServices();
    shutdownAudio();
    clearSources();
  }
  bool startAudio(bool withThread) {
    AudioStartSeams seams;
    seams.startThread = withThread;
    return initAudio(seams);
  }
  // The Audio resource `name`, referenced by the test and loaded.
  Resource* loaded(const std::string& name) {
    Resource* resource = getResource("Audio", name);
    acquireResourceReference(resource);
    heldResources.push_back(resource);
    EXPECT_TRUE(settleResources());
    return resource;
  }
  static AudioData* dataOf(Resource* resource) {
    return static_cast<AudioData*>(payloadOf(resource));
  }
  // A free voice taken as playAudio takes one, with `items` appended.
  AudioVoice& playOn(const std::vector<Resource*>& items, std::uint32_t loopMode = LOOP_NONE) {
    for (std::uint32_t i = 0; i < voiceCount; ++i) {
      AudioVoice& voice = voices[i];
      if (voice.free.load() != 1 || voice.handle != 0) continue;
      assignVoiceHandle(voice, 0);
      for (Resource* item : items) appendToVoice(voice, item);
      voice.loopMode.store(loopMode);
      releaseVoiceToThread(voice);
      return voice;
    }
    ADD_FAILURE() << "no free voice";
    return voices[0];
  }

  TempFolder folder;
  std::vector<Resource*> heldResources;
};

}  // namespace qh::test
