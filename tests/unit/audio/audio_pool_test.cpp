// The device start, its failures, and the voice pool's operations.
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio/al_extensions.h"
#include "audio/audio_device.h"
#include "audio/audio_thread.h"
#include "tests/support/audio_test_support.h"

namespace qh {
namespace {

using test::AudioTest;
using test::CapturedOutput;

// Tests starting the audio device, the ways a start can fail, and what the voice pool keeps true
// between play and stop. The start tests replace single steps through AudioStartSeams or the
// OpenAL Soft configuration, then read the console text and globals such as voiceCount. The pool
// tests start audio in their fixture, put sounds on a voice, and compare its AL source, its fields
// and the sounds' reference counts around stopVoice. Device and voices are global to the process,
// so each direct initAudio call is followed by stopAllVoices and then shutdownAudio.
class AudioStartTest : public AudioTest {};

// Starts the device and checks the two console lines and the pool size.
void expectStartLines(std::uint32_t expectedVoices) {
  CapturedOutput output;
  ASSERT_TRUE(initAudio());
  EXPECT_EQ(voiceCount, expectedVoices);
  const std::string text = output.text();
  EXPECT_NE(text.find("Playback device: OpenAL Soft 1.1 ALSOFT 1.24.2 by OpenAL Community\n"),
            std::string::npos)
      << text;
  const std::string pool = "Audio sources: " + std::to_string(expectedVoices) +
                           "; Auxiliary slots: " + std::to_string(maxAuxSends) + " (EFX v1.0)\n";
  EXPECT_NE(text.find(pool), std::string::npos) << text;
  EXPECT_GT(maxAuxSends, 0);
  EXPECT_TRUE(audioRunning.load());
  // Voices are stopped while their device still exists. The checks after the shutdown want the
  // globals back at null, the state from which a second start begins.
  stopAllVoices();
  shutdownAudio();
  EXPECT_FALSE(audioRunning.load());
  EXPECT_EQ(voices, nullptr);
  EXPECT_EQ(audioDevice, nullptr);
}

TEST_F(AudioStartTest, NullDriverPrintsTheDeviceAndPoolLines) {
  expectStartLines(128);
  // A second start in the same process (tests do that) works the same.
  expectStartLines(128);
}

class FortySourcesTest : public AudioTest {
  // The extra line limits the device to 40 sources, so the pool must size itself by what the
  // device grants, not by its usual 128.
  std::string alsoftConfig() override { return test::nullDriverConfig("sources=40\n"); }
};

TEST_F(FortySourcesTest, ADeviceOfFortySourcesGivesFortyVoices) { expectStartLines(40); }

// The replacement check receives only an extension name, so the name to hide is passed in this
// global; null hides nothing.
const char* missingExtension = nullptr;
ALboolean presentUnlessMissing(const ALchar* name) {
  if (missingExtension && std::string_view(name) == missingExtension) return AL_FALSE;
  return alIsExtensionPresent(name);
}

TEST_F(AudioStartTest, EachMissingExtensionWarnsAndFailsExceptTheClamp) {
  struct Case {
    const char* extension;
    const char* warning;
    bool starts;
  };
  // The first four rows make the start fail; the gain clamp row only warns and still gets the full
  // 128 voices.
  const Case cases[] = {
      {"AL_EXT_STEREO_ANGLES", "No stereo angles", false},
      {"AL_SOFT_direct_channels_remix", "No direct channels", false},
      {"AL_EXT_source_distance_model", "Bad distance model", false},
      {"AL_SOFT_source_latency", "Bad offsets", false},
      {"AL_SOFT_gain_clamp_ex", "Bad clamp", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    rotateLogRepeats();
    rotateLogRepeats();
    missingExtension = c.extension;
    AudioStartSeams seams;
    seams.isExtensionPresent = presentUnlessMissing;
    seams.startThread = false;
    CapturedOutput output;
    EXPECT_EQ(initAudio(seams), c.starts);
    const std::string text = output.text();
    const std::size_t warning = text.find(std::string("WARNING: ") + c.warning);
    EXPECT_NE(warning, std::string::npos) << text;
    const std::size_t error = text.find("ERROR: Audio device invalid.");
    if (c.starts) {
      EXPECT_EQ(error, std::string::npos) << text;
      EXPECT_EQ(voiceCount, 128u);
    } else {
      EXPECT_GT(error, warning) << text;
      EXPECT_FALSE(audioStarted);
    }
    // Run after failed starts too, so that the next row begins without a device or voices.
    stopAllVoices();
    shutdownAudio();
  }
  missingExtension = nullptr;
}

class WaveWithoutFileTest : public AudioTest {
  // The wave driver writes its output to a file and none is named here, so no device can be
  // opened.
  std::string alsoftConfig() override { return "[general]\ndrivers=wave\n"; }
};

TEST_F(WaveWithoutFileTest, AWaveDeviceWithoutAFileIsAMissingDevice) {
  CapturedOutput output;
  EXPECT_FALSE(startAudio(false));
  EXPECT_NE(output.text().find("ERROR: Missing required audio device."), std::string::npos)
      << output.text();
  EXPECT_FALSE(audioStarted);
}

// A negative count is an AL_INVALID_VALUE error in OpenAL, so no source is made.
void failingGenSource(ALuint* source) { alGenSources(-1, source); }

TEST_F(AudioStartTest, AFailingFirstSourceGivesAnEmptyPoolThatStillStarts) {
  AudioStartSeams seams;
  seams.genSource = failingGenSource;
  seams.startThread = false;
  CapturedOutput output;
  EXPECT_TRUE(initAudio(seams));
  // Failing at the very first source gives a pool of zero voices, but it does not count as a
  // failed start.
  EXPECT_EQ(voiceCount, 0u);
  EXPECT_NE(output.text().find("Audio sources: 0; "), std::string::npos);
  stopAllVoices();
  shutdownAudio();
}

const char* absentName = nullptr;
void* lookUpAllBut(const char* name) {
  // absentName must be set before this runs, as comparing with a null pointer is undefined.
  if (std::string_view(name) == absentName) return nullptr;
  return alGetProcAddress(name);
}

TEST(AudioExtensionFunctions, AllTwentyTwoAreFoundAndAnyMissingOneFails) {
  EXPECT_TRUE(fetchAlExtensionFunctions());
  EXPECT_NE(alBufferDataStatic, nullptr);
  EXPECT_NE(alGetSourcedvSOFT, nullptr);
  EXPECT_NE(alGetAuxiliaryEffectSlotf, nullptr);
  for (const char* name : {"alGenEffects", "alIsEffect", "alIsFilter", "alGetSourcedvSOFT"}) {
    absentName = name;
    EXPECT_FALSE(fetchAlExtensionFunctions(lookUpAllBut)) << name;
  }
  // The function pointers are global, so a last complete fetch leaves them usable for later tests
  // in the process.
  EXPECT_TRUE(fetchAlExtensionFunctions());
}

class VoicePoolTest : public AudioTest {
 protected:
  void SetUp() override {
    AudioTest::SetUp();
    ASSERT_TRUE(startAudio(false));
  }
};

TEST_F(VoicePoolTest, StopPutsTheSourceBackToTheResetList) {
  Resource* tone = loaded("tone_mono");
  AudioVoice& voice = playOn({tone}, LOOP_ALL);
  const ALuint s = voice.source;
  // Each value set from here down to the priority differs from the one expected after the stop, so
  // a property the reset forgets keeps its odd value and fails its check.
  alSourcef(s, AL_PITCH, 2);
  alSourcef(s, AL_GAIN, 0.5f);
  alSourcef(s, AL_REFERENCE_DISTANCE, 3);
  alSourcef(s, AL_MAX_DISTANCE, 9);
  alSourcef(s, AL_ROLLOFF_FACTOR, 2);
  alSourcef(s, AL_MIN_GAIN, 0.2f);
  alSourcef(s, AL_MAX_GAIN, 0.8f);
  alSourcef(s, AL_CONE_OUTER_GAIN, 0.5f);
  alSourcef(s, AL_CONE_INNER_ANGLE, 30);
  alSourcef(s, AL_CONE_OUTER_ANGLE, 60);
  alSource3f(s, AL_POSITION, 1, 2, 3);
  alSource3f(s, AL_VELOCITY, 1, 2, 3);
  alSource3f(s, AL_DIRECTION, 0, 1, 0);
  alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
  alSourcei(s, AL_DISTANCE_MODEL, AL_LINEAR_DISTANCE);
  alSourcef(s, AL_CONE_OUTER_GAINHF, 0.5f);
  alSourcef(s, AL_AIR_ABSORPTION_FACTOR, 2);
  alSourcef(s, AL_ROOM_ROLLOFF_FACTOR, 2);
  alSourcei(s, AL_DIRECT_FILTER_GAINHF_AUTO, AL_FALSE);
  alSourcei(s, AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, AL_FALSE);
  alSourcei(s, AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, AL_FALSE);
  const ALfloat narrow[2] = {0.1f, -0.1f};
  alSourcefv(s, AL_STEREO_ANGLES, narrow);
  alSourcei(s, AL_DIRECT_CHANNELS_SOFT, AL_REMIX_UNMATCHED_SOFT);
  voice.gain.store(0.25f);
  voice.radialModel.store(2);
  voice.clamp.store(0);
  voice.paused.store(1);
  voice.priority.store(9);
  // Queues real buffers, so that the stop has something to take off the source.
  runVoicePass(voice);
  ASSERT_GT(voice.queuedBuffers, 0u);

  stopVoice(voice);
  // OpenAL holds an error until it is read, so this also reports one left behind by a call inside
  // the stop.
  ASSERT_EQ(alGetError(), AL_NO_ERROR);
  // This is 60 degrees to each side, cast to float so the exact comparison below sees the same
  // rounding as the source's stored value.
  const float spread = static_cast<float>(std::numbers::pi / 3);
  struct FloatRow {
    ALenum parameter;
    float expected;
  };
  for (const FloatRow& row : std::initializer_list<FloatRow>{
           {AL_PITCH, 1},
           {AL_GAIN, 1},
           {AL_REFERENCE_DISTANCE, 1},
           {AL_MAX_DISTANCE, std::numeric_limits<float>::max()},
           {AL_ROLLOFF_FACTOR, 1},
           {AL_MIN_GAIN, 0},
           {AL_MAX_GAIN, 1},
           {AL_CONE_OUTER_GAIN, 0},
           {AL_CONE_INNER_ANGLE, 360},
           {AL_CONE_OUTER_ANGLE, 360},
           {AL_CONE_OUTER_GAINHF, 1},
           {AL_AIR_ABSORPTION_FACTOR, 0},
           {AL_ROOM_ROLLOFF_FACTOR, 0},
       }) {
    // No row expects -7, so a query that fails and writes nothing cannot pass by chance.
    float value = -7;
    alGetSourcef(s, row.parameter, &value);
    EXPECT_EQ(value, row.expected) << std::hex << row.parameter;
  }
  struct IntRow {
    ALenum parameter;
    ALint expected;
  };
  for (const IntRow& row : std::initializer_list<IntRow>{
           {AL_SOURCE_RELATIVE, AL_FALSE},
           {AL_DISTANCE_MODEL, AL_INVERSE_DISTANCE_CLAMPED},
           {AL_DIRECT_FILTER_GAINHF_AUTO, AL_TRUE},
           {AL_AUXILIARY_SEND_FILTER_GAIN_AUTO, AL_TRUE},
           {AL_AUXILIARY_SEND_FILTER_GAINHF_AUTO, AL_TRUE},
           {AL_DIRECT_CHANNELS_SOFT, 0},
           {AL_BUFFERS_QUEUED, 0},
           {AL_SOURCE_STATE, AL_STOPPED},
       }) {
    ALint value = -7;
    alGetSourcei(s, row.parameter, &value);
    EXPECT_EQ(value, row.expected) << std::hex << row.parameter;
  }
  for (ALenum vector : {AL_POSITION, AL_VELOCITY, AL_DIRECTION}) {
    float v[3] = {-7, -7, -7};
    alGetSourcefv(s, vector, v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
  }
  float angles[2] = {};
  alGetSourcefv(s, AL_STEREO_ANGLES, angles);
  EXPECT_EQ(angles[0], spread);
  EXPECT_EQ(angles[1], -spread);

  EXPECT_EQ(voice.free.load(), 1);
  EXPECT_EQ(voice.handle, 0u);
  EXPECT_EQ(voice.totalDuration, 0);
  EXPECT_EQ(voice.loopMode.load(), LOOP_NONE);
  EXPECT_EQ(voice.radialModel.load(), 0u);
  EXPECT_EQ(voice.clamp.load(), 1);
  EXPECT_EQ(voice.priority.load(), 0);
  EXPECT_EQ(voice.paused.load(), 0);
  EXPECT_EQ(voice.sampleRate, 48000u);
  EXPECT_EQ(voice.format, static_cast<std::uint32_t>(AL_FORMAT_MONO16));
  EXPECT_EQ(voice.gain.load(), 1.0f);
  EXPECT_TRUE(voice.playlist.empty());
  EXPECT_EQ(voice.queuedBytes, 0u);
  EXPECT_EQ(voice.queuedBuffers, 0u);
  EXPECT_EQ(voice.itemBytes, 0u);
  EXPECT_EQ(voice.loopCount, 0u);
  EXPECT_EQ(voice.stream, nullptr);
  EXPECT_EQ(voice.itemIndex, 0);
  EXPECT_EQ(voice.finished, 0);
  EXPECT_EQ(voice.stereoDirty.load(), 1);
}

TEST_F(VoicePoolTest, AppendsTakeReferencesAndTheTwoHundredFiftySixthIsDropped) {
  Resource* tone = loaded("tone_mono");
  const std::uint64_t before = test::referencesOf(tone);
  AudioVoice& voice = playOn({});
  for (int i = 0; i < 254; ++i) appendToVoice(voice, tone);
  EXPECT_EQ(test::referencesOf(tone), before + 254);
  appendToVoice(voice, tone);  // the 255th
  EXPECT_EQ(voice.playlist.size(), 255u);
  EXPECT_EQ(test::referencesOf(tone), before + 255);
  // The refused append must leave the count alone: the stop releases one reference for each
  // playlist entry, so an extra one would never be given back. The duration also stays at 255 ×
  // 0.5 = 127.5 seconds.
  appendToVoice(voice, tone);  // the 256th
  EXPECT_EQ(voice.playlist.size(), 255u);
  EXPECT_EQ(test::referencesOf(tone), before + 255);
  EXPECT_DOUBLE_EQ(voice.totalDuration, 255 * 0.5);
  stopVoice(voice);
  EXPECT_EQ(test::referencesOf(tone), before);
}

TEST_F(VoicePoolTest, TheSameSoundTwiceHoldsTwoReferencesUntilTheStop) {
  Resource* tone = loaded("tone_mono");
  const std::uint64_t before = test::referencesOf(tone);
  AudioVoice& voice = playOn({tone, tone});
  EXPECT_EQ(test::referencesOf(tone), before + 2);
  const std::uint64_t handle = voice.handle;
  EXPECT_EQ(findVoice(handle), &voice);
  stopVoice(voice);
  EXPECT_EQ(test::referencesOf(tone), before);
  EXPECT_EQ(findVoice(handle), nullptr);
  EXPECT_EQ(findVoice(0), nullptr);
  AudioVoice& again = playOn({tone});
  // Handles grow, so one kept from a stopped voice cannot match a later sound on the same slot.
  EXPECT_GT(again.handle, handle);
}

TEST_F(VoicePoolTest, AStillLoadingItemAndAStopOnAFreeVoiceChangeNothing) {
  test::resetTestKind();
  // An Audio-kind name whose load waits at a gate.
  registerResourceKind(
      "Audio", audioEntryName,
      [](const std::string& entry, Resource* resource) -> void* {
        // Holds the loader here, so the item is still loading when it is put on the voice.
        test::testKind().gate("audio").wait();
        return loadAudio(entry, resource);
      },
      destroyAudioData);
  Resource* stereo = getResource("Audio", "tone_stereo");
  AudioVoice& voice = playOn({stereo});
  // With no payload yet, the voice keeps its defaults; a loaded tone_stereo would have brought the
  // stereo format and a duration.
  EXPECT_EQ(voice.totalDuration, 0);
  EXPECT_EQ(voice.format, static_cast<std::uint32_t>(AL_FORMAT_MONO16));
  EXPECT_EQ(voice.sampleRate, 48000u);
  // Opened only after the checks above; the load must then finish, or it would still be waiting
  // when the test ends.
  test::testKind().gate("audio").open();
  ASSERT_TRUE(test::settleResources());

  AudioVoice& idle = voices[voiceCount - 1];
  ASSERT_EQ(idle.free.load(), 1);
  // A pitch other than the default 1 serves as a marker: a stop that reset the free voice would
  // wipe it.
  alSourcef(idle.source, AL_PITCH, 1.5f);
  stopVoice(idle);
  float pitch = 0;
  alGetSourcef(idle.source, AL_PITCH, &pitch);
  EXPECT_EQ(pitch, 1.5f);
}

TEST_F(VoicePoolTest, ReleasingAStaticOrForeignBufferLeavesThePoolAlone) {
  Resource* tone = loaded("tone_mono");
  ASSERT_NE(dataOf(tone)->buffer, 0u);
  const ALuint pooled = acquireAlBuffer();
  // Taking and returning one buffer makes sure the free list is not empty when it is copied.
  releaseAlBuffer(pooled);
  const std::vector<ALuint> freeBefore = freeAlBuffers;
  const std::set<ALuint> usedBefore = usedAlBuffers;
  // This buffer holds the sound's own samples; if it got onto the free list, a stream could be
  // handed it and overwrite them.
  releaseAlBuffer(dataOf(tone)->buffer);
  releaseAlBuffer(987654);
  // A second entry for the same buffer would let two users acquire it at once.
  releaseAlBuffer(pooled);  // already back
  EXPECT_EQ(freeAlBuffers, freeBefore);
  EXPECT_EQ(usedAlBuffers, usedBefore);
  EXPECT_EQ(acquireAlBuffer(), pooled);
}

}  // namespace
}  // namespace qh
