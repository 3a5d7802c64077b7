// Reverb zones heard through a loopback device that the test renders
// itself: a noise burst sent into a zone, its tail measured 300 to 1000 ms
// after the burst.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/audio_script_world.h"

namespace qh {
namespace {

constexpr std::size_t kZoneRate = test::kLoopbackRate;

class ZoneWaveTest : public test::AudioScriptWorld {
 protected:
  std::string alsoftConfig() override { return test::loopbackConfig(); }
  AudioStartSeams audioStartSeams() const override { return test::loopbackSeams(); }
  void SetUp() override {
    AudioScriptWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bindSound("burst", "burst");
  }
  // Plays the burst into `zone`, then lets the tail ring.
  void burstInto(const std::string& zone, std::uint64_t ringMs = 1300) {
    ASSERT_EQ(run("s = playAudio(burst, {zones = {{" + zone + "}}})"), "");
    output.renderFor(ringMs);
  }
  // Closes the device and returns the tail energy after each burst, in order.
  std::vector<double> tails() {
    stopAllVoices();
    shutdownAudio();
    const std::vector<std::int16_t>& samples = output.samples;
    std::vector<double> energies;
    std::size_t from = 0;
    // Each burst starts with a sample far above any tail.
    for (;;) {
      std::size_t onset = from;
      while (onset < samples.size() / 2 && std::abs(samples[2 * onset]) < 8000) ++onset;
      if (onset >= samples.size() / 2) break;
      const test::ChannelRms rms =
          test::rmsOf(samples, onset + kZoneRate * 3 / 10, onset + kZoneRate);
      energies.push_back(rms.left * rms.left + rms.right * rms.right);
      from = onset + kZoneRate * 11 / 10;
    }
    return energies;
  }

  test::LoopbackOutput output;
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
  // The mixer takes the reloaded effect up at its next render.
  audioFrameHook();
  burstInto("zone");
  const std::vector<double> energies = tails();
  ASSERT_EQ(energies.size(), 3u);
  EXPECT_LT(energies[1], 2 * energies[0] + 1) << energies[0] << " / " << energies[1];
  EXPECT_GE(energies[2], 10 * energies[1]) << energies[1] << " / " << energies[2];
}

}  // namespace
}  // namespace qh
