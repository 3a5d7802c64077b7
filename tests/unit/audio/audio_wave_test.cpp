// Real sound through OpenAL Soft's wave driver, played by the audio thread.
// Each test is a process of its own (the driver writes one file per
// process, complete once the device closes).
#include <AL/al.h>
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/audio_device.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

using test::AudioTest;
using test::ChannelRms;
using test::rmsOf;

constexpr std::size_t kRate = 48000;

void sleepMs(std::uint64_t ms) { SDL_DelayPrecise(ms * 1'000'000); }

class WaveAudioTest : public AudioTest {
 protected:
  std::string alsoftConfig() override { return test::waveDriverConfig(); }
  void SetUp() override {
    AudioTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::remove(test::waveOutputFile());
    ASSERT_TRUE(startAudio(true));
  }
  // Closes the device and reads what it wrote.
  std::vector<std::int16_t> finish() {
    stopAllVoices();
    shutdownAudio();
    std::vector<std::int16_t> samples = test::readWaveSamples(test::waveOutputFile());
    std::filesystem::remove(test::waveOutputFile());
    EXPECT_GT(samples.size(), kRate) << "no wave output";
    return samples;
  }
  // A stereo tone at `position`, inverse clamped with reference 1, once it
  // sounds.
  AudioVoice& playStereoAt(Resource* tone, float x, float z) {
    AudioVoice& voice = playOn({});
    alSource3f(voice.source, AL_POSITION, x, 0, z);
    appendToVoice(voice, tone);
    waitUntilPlaying(voice);
    return voice;
  }
  // Waits (2 s at most) for the voice's source to play: under a sanitizer
  // on a busy machine the audio thread can start a sound some hundred ms
  // late, and the gaps between sounds are timed from their starts.
  static void waitUntilPlaying(const AudioVoice& voice) {
    for (int tries = 0; tries < 400; ++tries) {
      ALint state = 0;
      alGetSourcei(voice.source, AL_SOURCE_STATE, &state);
      if (state == AL_PLAYING) return;
      sleepMs(5);
    }
  }
};

TEST_F(WaveAudioTest, AStaticMonoToneSoundsForItsLengthAndAStopSilencesIt) {
  Resource* tone = loaded("tone_mono");
  waitUntilPlaying(playOn({tone}));
  test::mixFor(700);
  AudioVoice& looping = playOn({tone}, LOOP_ALL);
  waitUntilPlaying(looping);
  test::mixFor(600);
  stopVoice(looping);
  test::mixFor(400);
  const std::vector<std::int16_t> samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 2u);
  const auto [begin, end] = segments[0];
  EXPECT_NEAR(double(end - begin) / kRate, 0.5, 0.03);
  EXPECT_GT(rmsOf(samples, begin, end).both(), 3000);
  // The looping one played until the stop, then silence to the end.
  EXPECT_GT(double(segments[1].second - segments[1].first) / kRate, 0.45);
  EXPECT_GT(double(samples.size() / 2 - segments[1].second) / kRate, 0.3);
  EXPECT_LT(rmsOf(samples, segments[1].second, samples.size() / 2).both(), 50);
}

TEST_F(WaveAudioTest, AStereoToneToOneSideIsPannedToThatSide) {
  Resource* tone = loaded("tone_stereo");
  playStereoAt(tone, -5, 0);
  test::mixFor(700);
  playStereoAt(tone, 5, 0);
  test::mixFor(700);
  const std::vector<std::int16_t> samples = finish();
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
  test::mixFor(700);
  playStereoAt(tone, 0, -3);
  test::mixFor(700);
  const std::vector<std::int16_t> samples = finish();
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
  // The mixer's clock: a stalled mixer renders what it owes in one burst.
  test::mixFor(4500);
  const std::vector<std::int16_t> samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 1u) << "a gap of 10 ms or more";
  EXPECT_NEAR(double(segments[0].second - segments[0].first) / kRate, 4.0, 0.05);
}

TEST_F(WaveAudioTest, ALoopingStreamWrapsWithoutGaps) {
  AudioVoice& voice = playOn({loaded(R"(tone_1500ms_mono{"stream":true})")}, LOOP_ALL);
  test::mixFor(4000);
  {
    std::lock_guard lock(voice.mutex);  // the audio thread counts under it
    EXPECT_GE(voice.loopCount, 2u);
  }
  stopVoice(voice);
  test::mixFor(200);
  const std::vector<std::int16_t> samples = finish();
  const auto segments = test::soundingSegments(samples);
  ASSERT_EQ(segments.size(), 1u) << "a gap of 10 ms or more";
  EXPECT_GT(double(segments[0].second - segments[0].first) / kRate, 3.5);
}

}  // namespace
}  // namespace qh
