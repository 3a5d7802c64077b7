// Real sound mixed by OpenAL Soft on a loopback device that the test renders
// itself, with the audio thread's passes made between the renders: what the
// samples hold is decided by the engine alone, never by how a loaded machine
// schedules a real-time thread.
#include <AL/al.h>
#include <gtest/gtest.h>

#include "audio/audio_device.h"
#include "audio/audio_thread.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

using test::AudioTest;
using test::ChannelRms;
using test::rmsOf;

constexpr std::size_t kWaveRate = test::kLoopbackRate;

class WaveAudioTest : public AudioTest {
 protected:
  std::string alsoftConfig() override { return test::loopbackConfig(); }
  void SetUp() override {
    AudioTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(initAudio(test::loopbackSeams()));
  }
  void renderFor(std::uint64_t ms, bool passes = true) { output.renderFor(ms, passes); }
  // Stops every voice and returns what was rendered.
  const std::vector<std::int16_t>& finish() {
    stopAllVoices();
    renderFor(20);
    EXPECT_GT(output.samples.size(), kWaveRate) << "no output";
    return output.samples;
  }
  // A stereo tone at `position`, inverse clamped with reference 1.
  AudioVoice& playStereoAt(Resource* tone, float x, float z) {
    AudioVoice& voice = playOn({});
    alSource3f(voice.source, AL_POSITION, x, 0, z);
    appendToVoice(voice, tone);
    return voice;
  }

  test::LoopbackOutput output;
};

TEST_F(WaveAudioTest, AStaticMonoToneSoundsForItsLengthAndAStopSilencesIt) {
  Resource* tone = loaded("tone_mono");
  playOn({tone});
  renderFor(700);
  AudioVoice& looping = playOn({tone}, LOOP_ALL);
  renderFor(600);
  stopVoice(looping);
  renderFor(400);
  const std::vector<std::int16_t>& samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 2u);
  const auto [begin, end] = segments[0];
  EXPECT_NEAR(double(end - begin) / kWaveRate, 0.5, 0.03);
  EXPECT_GT(rmsOf(samples, begin, end).both(), 3000);
  // The looping one played until the stop, then silence to the end.
  EXPECT_GT(double(segments[1].second - segments[1].first) / kWaveRate, 0.45);
  EXPECT_GT(double(samples.size() / 2 - segments[1].second) / kWaveRate, 0.3);
  EXPECT_LT(rmsOf(samples, segments[1].second, samples.size() / 2).both(), 50);
}

TEST_F(WaveAudioTest, AStereoToneToOneSideIsPannedToThatSide) {
  Resource* tone = loaded("tone_stereo");
  playStereoAt(tone, -5, 0);
  renderFor(700);
  playStereoAt(tone, 5, 0);
  renderFor(700);
  const std::vector<std::int16_t>& samples = finish();
  const auto segments = test::soundingSegments(samples, 100);
  ASSERT_EQ(segments.size(), 2u);
  const ChannelRms left = rmsOf(samples, segments[0].first, segments[0].second);
  const ChannelRms right = rmsOf(samples, segments[1].first, segments[1].second);
  EXPECT_GE(left.left, 4 * left.right) << left.left << " " << left.right;
  EXPECT_GE(right.right, 4 * right.left) << right.left << " " << right.right;
}

TEST_F(WaveAudioTest, AStereoToneAtTwiceTheDistanceIsHalfAsLoud) {
  Resource* tone = loaded("tone_stereo");
  playStereoAt(tone, 0, -1.5f);
  renderFor(700);
  playStereoAt(tone, 0, -3);
  renderFor(700);
  const std::vector<std::int16_t>& samples = finish();
  const auto segments = test::soundingSegments(samples, 100);
  ASSERT_EQ(segments.size(), 2u);
  // The middle of each, away from the edges of the windows.
  auto middle = [&](std::pair<std::size_t, std::size_t> s) {
    return rmsOf(samples, s.first + 2400, s.second - 2400).both();
  };
  EXPECT_NEAR(middle(segments[1]) / middle(segments[0]), 0.5, 0.5 * 0.15);
}

TEST_F(WaveAudioTest, AStreamedSoundPlaysWholeWithoutGaps) {
  playOn({loaded(R"(tone_4s_mono{"stream":true})")});
  renderFor(4500);
  const std::vector<std::int16_t>& samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 1u) << "a gap of 10 ms or more";
  EXPECT_NEAR(double(segments[0].second - segments[0].first) / kWaveRate, 4.0, 0.05);
}

// A stream keeps two chunks ahead of what its source has played, whatever
// part of the first buffer is left when the pass comes: an audio thread late
// by less than that after any pass (a loaded machine) is never heard. A chunk
// of mono at 48000 Hz lasts 65536 frames, about 1365 ms; the tone 4000.
TEST_F(WaveAudioTest, AStreamSurvivesAnAudioThreadLateByLessThanTwoChunks) {
  struct Case {
    std::uint64_t passAtMs;  // the last pass before the audio thread is late
    std::uint64_t lateMs;    // without a pass after it
  };
  const Case cases[] = {{0, 2700}, {700, 2700}, {1300, 2650}, {1400, 2550}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "a pass at " << c.passAtMs << " ms, then " << c.lateMs << " ms without one");
    AudioVoice& voice = playOn({loaded(R"(tone_4s_mono{"stream":true})")});
    const std::size_t from = output.samples.size();
    renderFor(c.passAtMs);
    runAudioThreadPass();
    renderFor(c.lateMs, false);
    renderFor(4500 - c.passAtMs - c.lateMs);
    stopVoice(voice);
    renderFor(100);
    const std::vector<std::int16_t> heard(output.samples.begin() + from, output.samples.end());
    const auto segments = test::soundingSegments(heard);
    ASSERT_EQ(segments.size(), 1u) << "a gap of 10 ms or more";
    EXPECT_NEAR(double(segments[0].second - segments[0].first) / kWaveRate, 4.0, 0.05);
  }
  finish();
}

TEST_F(WaveAudioTest, ALoopingStreamWrapsWithoutGaps) {
  AudioVoice& voice = playOn({loaded(R"(tone_1500ms_mono{"stream":true})")}, LOOP_ALL);
  renderFor(4000);
  {
    std::lock_guard lock(voice.mutex);  // as the audio thread counts
    EXPECT_GE(voice.loopCount, 2u);
  }
  stopVoice(voice);
  renderFor(200);
  const std::vector<std::int16_t>& samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 1u) << "a gap of 10 ms or more";
  EXPECT_GT(double(segments[0].second - segments[0].first) / kWaveRate, 3.5);
}

}  // namespace
}  // namespace qh
