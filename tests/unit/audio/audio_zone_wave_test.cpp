// Reverb zones heard through OpenAL Soft's wave driver: a noise burst sent
// into a zone, its tail measured 300 to 1000 ms after the burst. Each test is
// a process of its own (the driver writes one file per process).
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/audio_script_world.h"

namespace qh {
namespace {

constexpr std::size_t kRate = 48000;
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kEffectSettleMs = 1500;
#else
constexpr std::uint64_t kEffectSettleMs = 300;
#endif

void sleepMs(std::uint64_t ms) { SDL_DelayPrecise(ms * 1'000'000); }

class ZoneWaveTest : public test::AudioScriptWorld {
 protected:
  std::string alsoftConfig() override { return test::waveDriverConfig(); }
  bool withAudioThread() const override { return true; }
  void SetUp() override {
    std::filesystem::remove(test::waveOutputFile());
    AudioScriptWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bindSound("burst", "burst");
  }
  // Plays the burst into `zone`, then lets the tail ring.
  void burstInto(const std::string& zone, std::uint64_t ringMs = 1300) {
    ASSERT_EQ(run("s = playAudio(burst, {zones = {{" + zone + "}}})"), "");
    // The ring counts from the start the audio thread gives it (late on a
    // loaded machine), so that the bursts stay apart in the output.
    const std::string playing = "return sourcei(s, " + std::to_string(AL_SOURCE_STATE) + ")";
    for (int wait = 0; wait < 400 && run(playing) != std::to_string(AL_PLAYING); ++wait) sleepMs(5);
    // Timed on the mixer's clock: after a stall the wave driver renders what
    // it owes in one burst, and a ring slept on the wall's clock could vanish.
    test::mixFor(ringMs);
  }
  // Closes the device and returns the tail energy after each burst, in order.
  std::vector<double> tails() {
    // A loaded machine (or a sanitizer) lets the mixer fall behind the
    // clock; the last tail must be written before the device closes.
    test::mixFor(1000);
    stopAllVoices();
    shutdownAudio();
    const std::vector<std::int16_t> samples = test::readWaveSamples(test::waveOutputFile());
    std::filesystem::remove(test::waveOutputFile());
    std::vector<double> energies;
    std::size_t from = 0;
    // Each burst starts with a sample far above any tail.
    for (;;) {
      std::size_t onset = from;
      while (onset < samples.size() / 2 && std::abs(samples[2 * onset]) < 8000) ++onset;
      if (onset >= samples.size() / 2) break;
      const test::ChannelRms rms = test::rmsOf(samples, onset + kRate * 3 / 10, onset + kRate);
      energies.push_back(rms.left * rms.left + rms.right * rms.right);
      from = onset + kRate * 11 / 10;
    }
    return energies;
  }
};

TEST_F(ZoneWaveTest, ACaveRingsFarLongerThanAPaddedCell) {
  ASSERT_GE(maxAuxSends, 1);
  ASSERT_EQ(run("cave = makeAudioZone(makeAudioEffectPreset(REVERB.CAVE)) "
                "cell = makeAudioZone(makeAudioEffectPreset(REVERB.PADDEDCELL))"),
            "");
  burstInto("cave");
  burstInto("cell");
  const std::vector<double> energies = tails();
  ASSERT_EQ(energies.size(), 2u);
  EXPECT_GE(energies[0], 10 * energies[1]) << energies[0] << " / " << energies[1];
}

TEST_F(ZoneWaveTest, ALongerDecayIsHeardOnlyOnceTheHookRan) {
  ASSERT_EQ(run("e = makeAudioEffectPreset(REVERB.CAVE) e.decayTime = 0.1 "
                "zone = makeAudioZone(e)"),
            "");
  burstInto("zone");
  ASSERT_EQ(run("e.decayTime = 5"), "");
  burstInto("zone");
  audioFrameHook();
  // OpenAL Soft's mixer takes the slot's reloaded effect up asynchronously;
  // a slowed mixer (ThreadSanitizer, a loaded machine) needs a moment before
  // the next burst.
  test::mixFor(kEffectSettleMs);
  burstInto("zone");
  const std::vector<double> energies = tails();
  ASSERT_EQ(energies.size(), 3u);
  EXPECT_LT(energies[1], 2 * energies[0] + 1) << energies[0] << " / " << energies[1];
  EXPECT_GE(energies[2], 10 * energies[1]) << energies[1] << " / " << energies[2];
}

}  // namespace
}  // namespace qh
