// The audio thread and a game thread working on the same voices: appends,
// stops and the fields written without the voice mutex. Run under
// ThreadSanitizer in CI.
#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <thread>

#include "audio/audio_frame_hook.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

// Starts the real audio thread, then lets a second thread play, change, extend, stop and replace
// voices while it runs. Most of the checking is left to the race detector; the test's own
// assertion comes after the join, when stopping the voices must have emptied the set of used
// buffers.
class AudioThreadRaceTest : public test::AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(startAudio(true));
  }
};

TEST_F(AudioThreadRaceTest, SixtyFourVoicesPlayWhileAGameThreadSteersThem) {
  Resource* sounds[] = {loaded("tenth_mono"), loaded(R"(short_mono{"stream":true})"),
                        loaded("tone_stereo"), loaded(R"(tone_stereo{"stream":true})")};
  std::thread game([&] {
    std::vector<AudioVoice*> playing;
    // Neighbouring sounds are paired so that playlists mix static with streamed items and mono
    // with stereo.
    for (int i = 0; i < 64; ++i)
      playing.push_back(&playOn({sounds[i % 4], sounds[(i + 1) % 4]}, i % 3));
    for (int round = 0; round < 40; ++round) {
      for (std::size_t i = 0; i < playing.size(); ++i) {
        AudioVoice& voice = *playing[i];
        voice.paused.store((round + i) % 5 == 0, std::memory_order_relaxed);
        voice.loopMode.store((round + i) % 3, std::memory_order_relaxed);
        voice.gain.store(0.5f + 0.01f * round, std::memory_order_relaxed);
        voice.stereoDirty.store(1, std::memory_order_relaxed);
        voice.radialModel.store(round % 4, std::memory_order_relaxed);
        voice.clamp.store(round % 2, std::memory_order_relaxed);
        voice.priority.store(static_cast<std::uint8_t>(round), std::memory_order_relaxed);
        if ((round + i) % 7 == 0) appendToVoice(voice, sounds[round % 4]);
        if ((round + i) % 11 == 0) {
          stopVoice(voice);
          // The slot gets the new voice at once, so that later rounds don't steer one that was
          // stopped.
          playing[i] = &playOn({sounds[i % 4]}, LOOP_ALL);
        }
      }
      audioFrameHook();
      SDL_DelayPrecise(20'000'000);
    }
    for (AudioVoice* voice : playing) stopVoice(*voice);
  });
  game.join();
  // The audio thread is still running after the join, so the pool is read under its mutex.
  std::lock_guard lock(alBufferPoolMutex);
  EXPECT_TRUE(usedAlBuffers.empty());
}

}  // namespace
}  // namespace qh
