// The audio thread's pass over one voice, driven directly on the null driver
// (no thread), and its pure math.
#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio/audio_frame_hook.h"
#include "audio/audio_thread.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

using test::AudioTest;

TEST(StreamChunkBytes, PitchAndRateScaleAPowerOfTwoWithinTheLimits) {
  struct Case {
    float pitch;
    std::uint64_t rate;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {0.0f, 48000, 16384},       {0.1f, 48000, 16384},    {1.0f, 48000, 131072},
      {2.0f, 48000, 262144},      {8.0f, 48000, 1048576},  {1e30f, 48000, 1048576},
      {FLT_MAX, 48000, 1048576},  {-1.0f, 48000, 1048576}, {1.0f, 24000, 65536},
      {1.5f, 48000, 262144},      {1e-9f, 48000, 16384},   {-1e-9f, 48000, 16384},
      {INFINITY, 48000, 1048576}, {1.0f, 0, 16384},
  };
  for (const Case& c : cases)
    EXPECT_EQ(streamChunkBytes(c.pitch, c.rate), c.bytes) << c.pitch << " at " << c.rate;
}

TEST(StereoSpread, DistanceModelsGiveGainAndHalfSpread) {
  const double full = std::numbers::pi / 3;
  struct Case {
    const char* what;
    ALenum model;
    float distance, reference, rolloff, maxDistance;
    float gain;
  };
  const Case cases[] = {
      {"inverse", AL_INVERSE_DISTANCE, 2, 1, 1, 5, 0.5f},
      {"inverse clamped", AL_INVERSE_DISTANCE_CLAMPED, 2, 1, 1, 5, 0.5f},
      {"linear", AL_LINEAR_DISTANCE, 2, 1, 1, 5, 0.75f},
      {"linear clamped", AL_LINEAR_DISTANCE_CLAMPED, 2, 1, 1, 5, 0.75f},
      {"exponent", AL_EXPONENT_DISTANCE, 2, 1, 1, 5, 0.5f},
      {"exponent clamped", AL_EXPONENT_DISTANCE_CLAMPED, 2, 1, 1, 5, 0.5f},
      {"none", AL_NONE, 2, 1, 1, 5, 1.0f},
      {"clamped inside the reference", AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 1, 1, 5, 1.0f},
      {"unclamped inside the reference", AL_INVERSE_DISTANCE, 0.5f, 1, 1, 5, 2.0f},
      {"linear past its zero point", AL_LINEAR_DISTANCE, 9, 1, 1, 5, 0.0f},
      {"linear with ref = max, outside", AL_LINEAR_DISTANCE, 2, 1, 1, 1, 0.0f},
      {"linear with ref = max, inside", AL_LINEAR_DISTANCE, 0.5f, 1, 1, 1, 1.0f},
      {"inverse with ref 0 at distance 0", AL_INVERSE_DISTANCE, 0, 0, 1, 5, 1.0f},
      {"exponent with ref 0", AL_EXPONENT_DISTANCE, 2, 0, 1, 5, 0.0f},
      {"three times ref", AL_INVERSE_DISTANCE_CLAMPED, 3, 1, 1, 5, 1.0f / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StereoSpread spread =
        stereoSpreadFor(c.model, c.distance, c.reference, c.rolloff, c.maxDistance);
    EXPECT_FLOAT_EQ(spread.gain, c.gain);
    // Full volume is g = 1, which gives the full spread as well.
    EXPECT_NEAR(spread.halfAngle, std::pow(double(c.gain), 8) * full, 1e-6);
  }
  EXPECT_NEAR(stereoSpreadFor(AL_INVERSE_DISTANCE_CLAMPED, 3, 1, 1, 5).halfAngle, 0.00016,
              0.000005);
}

TEST(StereoBearing, FourSidesOfTheListener) {
  const float listener[3] = {1, 0, 1};
  struct Case {
    float source[3];
    double bearing;
  };
  const Case cases[] = {
      {{1, 0, -4}, 0.0},                   // ahead (-z)
      {{-4, 0, 1}, std::numbers::pi / 2},  // left (-x)
      {{6, 0, 1}, -std::numbers::pi / 2},  // right
      {{1, 3, 6}, std::numbers::pi},       // behind, height ignored
  };
  for (const Case& c : cases) EXPECT_NEAR(stereoBearing(listener, c.source), c.bearing, 1e-9);
}

// On a loopback device: the sources play only as far as the test renders,
// so what a pass finds never depends on how fast a mixer thread ran.
class AudioPassTest : public AudioTest {
 protected:
  std::string alsoftConfig() override { return test::loopbackConfig(); }
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(initAudio(test::loopbackSeams()));
  }
  static ALint sourceInt(const AudioVoice& voice, ALenum parameter) {
    ALint value = -1;
    alGetSourcei(voice.source, parameter, &value);
    return value;
  }
  static void expectCountersMatchTheSource(const AudioVoice& voice) {
    EXPECT_EQ(static_cast<ALint>(voice.queuedBuffers), sourceInt(voice, AL_BUFFERS_QUEUED));
  }
};

TEST_F(AudioPassTest, OnePassQueuesEachPlaylistAsItsLoopModeSays) {
  struct Scenario {
    const char* what;
    std::vector<std::string> items;
    std::uint32_t loopMode;
    bool paused;
    std::function<void(const AudioVoice&)> check;
  };
  const std::uint32_t twoChunks = 2 * 131072;
  const Scenario scenarios[] = {
      {"static, no loop: queued once and finished",
       {"tone_mono"},
       LOOP_NONE,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBuffers, 1u);
         EXPECT_EQ(v.queuedBytes, 48000u);
         EXPECT_EQ(v.finished, 1);
         EXPECT_EQ(sourceInt(v, AL_SOURCE_STATE), AL_PLAYING);
       }},
      {"0.1 s looping: queued to two chunks",
       {"tenth_mono"},
       LOOP_ALL,
       false,
       [&](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBytes, 9600u * 28);
         EXPECT_GE(v.queuedBytes, twoChunks);
         EXPECT_EQ(v.queuedBuffers, 28u);
         EXPECT_EQ(v.loopCount, 28u);
         EXPECT_EQ(v.finished, 0);
       }},
      {"final item repeats",
       {"short_mono", "tenth_mono"},
       LOOP_FINAL,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBytes, 28800u + 9600u * 25);
         EXPECT_EQ(v.queuedBuffers, 26u);
         EXPECT_EQ(v.loopCount, 25u);
         EXPECT_EQ(v.itemIndex, 1);
       }},
      {"a stream shorter than a chunk gives one short buffer",
       {R"(short_mono{"stream":true})"},
       LOOP_NONE,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBuffers, 1u);
         EXPECT_EQ(v.queuedBytes, 28800u);
         EXPECT_EQ(v.finished, 1);
       }},
      {"an item without payload is skipped",
       {"not_opus", "tone_mono"},
       LOOP_NONE,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBuffers, 1u);
         EXPECT_EQ(v.queuedBytes, 48000u);
         EXPECT_EQ(v.finished, 1);
       }},
      {"an empty playlist stays live and silent",
       {},
       LOOP_ALL,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBuffers, 0u);
         EXPECT_EQ(v.finished, 0);
         EXPECT_EQ(v.free.load(), 0);
         EXPECT_NE(sourceInt(v, AL_SOURCE_STATE), AL_PLAYING);
       }},
      {"a paused voice is paused as soon as it starts",
       {"tone_mono"},
       LOOP_NONE,
       true,
       [](const AudioVoice& v) { EXPECT_EQ(sourceInt(v, AL_SOURCE_STATE), AL_PAUSED); }},
      {"looping over items without payload ends the pass at six failures",
       {"not_opus", "empty"},
       LOOP_ALL,
       false,
       [](const AudioVoice& v) {
         EXPECT_EQ(v.queuedBuffers, 0u);
         EXPECT_EQ(v.loopCount, 3u);
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    std::vector<Resource*> items;
    for (const std::string& name : s.items) items.push_back(loaded(name));
    AudioVoice& voice = playOn(items, s.loopMode);
    voice.paused.store(s.paused ? 1 : 0);
    runVoicePass(voice);
    s.check(voice);
    expectCountersMatchTheSource(voice);
    audioFrameHook();
    stopVoice(voice);
  }
}

TEST_F(AudioPassTest, AStoppedSourceIsRestartedAndRepausedAfterRunningDry) {
  AudioVoice& voice = playOn({loaded("tenth_mono")});
  runVoicePass(voice);
  alSourceStop(voice.source);  // as if it had run dry
  voice.finished = 0;
  voice.itemIndex = 0;
  voice.paused.store(1);
  runVoicePass(voice);
  EXPECT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PAUSED);
  voice.paused.store(0);
  runVoicePass(voice);
  EXPECT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
}

// A source that runs out while a pass waits to refill it (its decode waits
// for the item, as behind a loader or a busy machine): the pass must not play
// it again from the first buffer of its queue, which it has heard.
TEST_F(AudioPassTest, ASourceRunningOutDuringTheRefillIsNotPlayedOverAgain) {
  Resource* item = loaded(R"(tone_4s_mono{"stream":true})");
  AudioVoice& voice = playOn({item});
  runVoicePass(voice);
  ASSERT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
  const ALint heard = sourceInt(voice, AL_BUFFERS_QUEUED);
  ASSERT_EQ(heard, 2);  // two chunks of the four seconds
  test::LoopbackOutput output;
  std::thread pass;
  {
    std::unique_lock itemLock(item->mutex);
    output.renderFor(5, false);  // a little played: the next pass refills
    pass = std::thread([&voice] { runVoicePass(voice); });
    // The pass holds the voice throughout and lets go of its position only
    // to wait for the item.
    while (voice.mutex.try_lock()) {
      voice.mutex.unlock();
      std::this_thread::yield();
    }
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (voice.positionMutex.try_lock()) {
        voice.positionMutex.unlock();
        break;
      }
    }
    output.renderFor(3000, false);  // past both chunks
    ASSERT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_STOPPED);
  }
  pass.join();
  EXPECT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
  EXPECT_EQ(sourceInt(voice, AL_BUFFERS_QUEUED), 1) << "the heard chunks are queued again";
  expectCountersMatchTheSource(voice);
  stopVoice(voice);
}

// Zero crossings of the left channel over frames [begin, end).
int zeroCrossings(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end) {
  int crossings = 0;
  for (std::size_t f = begin + 1; f < end && 2 * f < samples.size(); ++f)
    crossings += (samples[2 * f - 2] < 0) != (samples[2 * f] < 0);
  return crossings;
}

// The same, where the refill first queues a short item while the source
// still plays, then waits for the next one: the source plays the short item
// too and stops before the pass looks. Heard, it must not start the queue
// again before the next item.
TEST_F(AudioPassTest, AnItemTheRefillQueuedAndTheSourcePlayedIsNotPlayedOverAgain) {
  Resource* first = loaded("tone_mono");   // 0.5 s at 440 Hz
  Resource* sting = loaded("tenth_mono");  // 0.1 s at 440 Hz
  Resource* next = loaded("short_mono");   // 0.3 s at 550 Hz
  AudioVoice& voice = playOn({first});
  runVoicePass(voice);
  ASSERT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
  test::LoopbackOutput output;
  output.renderFor(100, false);
  appendToVoice(voice, sting);
  appendToVoice(voice, next);
  bool stingQueued = false;
  ALint stateDuringThePass = AL_INITIAL;
  std::thread pass;
  {
    std::unique_lock nextLock(next->mutex);
    pass = std::thread([&voice] { runVoicePass(voice); });
    // Once the sting is queued the pass goes for the next item, and waits.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(stingQueued = sourceInt(voice, AL_BUFFERS_QUEUED) == 2) &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    if (stingQueued) output.renderFor(1000, false);  // past the tone and the sting
    stateDuringThePass = sourceInt(voice, AL_SOURCE_STATE);
  }
  pass.join();
  ASSERT_TRUE(stingQueued);
  ASSERT_EQ(stateDuringThePass, AL_STOPPED);
  EXPECT_EQ(sourceInt(voice, AL_SOURCE_STATE), AL_PLAYING);
  EXPECT_EQ(sourceInt(voice, AL_BUFFERS_QUEUED), 1) << "the sting, heard, is queued again";
  expectCountersMatchTheSource(voice);
  const std::size_t passEnd = output.samples.size() / 2;
  output.renderFor(600, false);
  const std::vector<std::int16_t> after(output.samples.begin() + 2 * passEnd, output.samples.end());
  const auto [begin, end] = test::soundingFrames(after);
  EXPECT_NEAR(static_cast<double>(end - begin) / test::kLoopbackRate, 0.3, 0.02)
      << "the sting sounds again before the next item";
  // 80 ms at 550 Hz cross zero 88 times, at the sting's 440 Hz 70.
  EXPECT_NEAR(zeroCrossings(after, begin, begin + test::kLoopbackRate * 80 / 1000), 88, 4);
  stopVoice(voice);
}

TEST_F(AudioPassTest, AMixedMonoAndStereoPlaylistPlaysInOrderWithoutLosingBuffers) {
  std::vector<Resource*> items = {loaded(R"(tenth_mono{"stream":true})"),
                                  loaded(R"(tone_stereo{"stream":true})"),
                                  loaded(R"(tenth_mono{"stream":true})")};
  AudioVoice& voice = playOn(items);
  const std::uint64_t handle = voice.handle;
  std::vector<std::uint32_t> formats;
  test::LoopbackOutput output;
  // The three items last 0.7 s.
  for (int i = 0; i < 300 && findVoice(handle); ++i) {
    runVoicePass(voice);
    if (voice.free.load() == 0) {
      expectCountersMatchTheSource(voice);
      if (formats.empty() || formats.back() != voice.format) formats.push_back(voice.format);
    }
    audioFrameHook();
    output.renderFor(10, false);
  }
  EXPECT_EQ(findVoice(handle), nullptr) << "the voice never ended";
  const std::vector<std::uint32_t> expected = {AL_FORMAT_MONO16, AL_FORMAT_STEREO16,
                                               AL_FORMAT_MONO16};
  EXPECT_EQ(formats, expected);
  std::lock_guard lock(alBufferPoolMutex);
  EXPECT_TRUE(usedAlBuffers.empty());
  EXPECT_FALSE(freeAlBuffers.empty());
}

TEST_F(AudioPassTest, TheFrameHookEndsOnlyFinishedVoicesWhoseSourceStopped) {
  AudioVoice& playing = playOn({loaded("tone_mono")});
  AudioVoice& empty = playOn({});
  runVoicePass(playing);
  runVoicePass(empty);
  const std::uint64_t playingHandle = playing.handle;
  const std::uint64_t emptyHandle = empty.handle;
  audioFrameHook();
  EXPECT_EQ(findVoice(playingHandle), &playing);  // still sounding
  alSourceStop(playing.source);
  audioFrameHook();
  EXPECT_EQ(findVoice(playingHandle), nullptr);
  EXPECT_EQ(playing.free.load(), 1);
  EXPECT_EQ(findVoice(emptyHandle), &empty);  // never finished
}

}  // namespace
}  // namespace qh
