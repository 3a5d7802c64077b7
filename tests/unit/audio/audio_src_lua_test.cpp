// playAudio, the AudioSrc properties and the listener globals, on the null
// driver (no audio thread unless a test needs one).
#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <string>

#include "audio/audio_thread.h"
#include "core/random.h"
#include "core/random_seed.h"
#include "tests/support/audio_script_world.h"

namespace qh {
namespace {

using test::AudioScriptWorld;

// Runs short Lua chunks through run(), which hands back the returned values or the error as text,
// and compares that text with what the test expects. Script globals such as s and m outlive a
// chunk, so later chunks in a test work on the instance an earlier one made. To look behind an
// instance, a test reads its raw V_ handle, passes it to findVoice() and inspects the voice or its
// OpenAL source. The loopback tests also step the audio passes by hand, because a source's format
// follows its items only once a pass has run.
std::string intText(int value) { return std::to_string(value); }

class AudioSrcTest : public AudioScriptWorld {
 protected:
  void SetUp() override {
    AudioScriptWorld::SetUp();
    // A skip or failed ASSERT in the base SetUp() leaves that function but not this one, so the
    // outcome has to be asked for; otherwise the sounds would be bound in a half-built world.
    if (IsSkipped() || HasFatalFailure()) return;
    bindSound("a", "tone_mono");
    bindSound("b", "short_mono");
  }
  // Every voice busy at `priority`.
  void fillVoices(int priority) {
    // A chunk that neither returns nor raises gives "", so a script error fails here. The voices
    // have to be free beforehand: then each of the voiceCount plays finds a free one and none is
    // refused.
    ASSERT_EQ(run("for i = 1, " + intText(int(voiceCount)) +
                  " do playAudio(a, {priority = " + intText(priority) + "}) end"),
              "");
  }
};

TEST_F(AudioSrcTest, VoiceChoiceTakesFreeVoicesFirstThenTheFirstLessImportantOne) {
  // Voice 100 is addressed below, so the test depends on the pool having its full size.
  ASSERT_EQ(voiceCount, kMaxVoices);
  fillVoices(5);
  // A lower number is more important. With every voice at 5, none is above 7, so the play is
  // refused: no error, but an expired instance with handle 0.
  EXPECT_EQ(run("local s = playAudio(b, {priority = 7}); return s.isExpired, rawget(s, 'V_')"),
            "true, 0.0");
  // The first voice above 3 (voice 0 is more important now).
  voices[0].priority.store(2);
  // Voice 0 at 2 is passed over; voice 1 at 5 is the first above 3 and is taken over.
  EXPECT_EQ(run("return voiceIndex(playAudio(b, {priority = 3}))"), "1");
  // A later free voice beats an earlier, less important busy one.
  stopVoice(voices[100]);
  // Voice 2 is still busy at 5 and would do for priority 3, yet the free voice 100 has to win.
  EXPECT_EQ(run("return voiceIndex(playAudio(b, {priority = 3}))"), "100");
  // The busy voices now hold 2, 3 or 5. None is above 6, so there is no voice to take.
  EXPECT_EQ(run("return voiceIndex(playAudio(b, {priority = 6}))"), "-1");

  // All at 0: a random voice, from randomU32.
  stopAllVoices();
  fillVoices(0);
  // Seeding twice with the same value makes the script's draw repeat the one made here. This holds
  // as long as choosing the voice is the first draw playAudio makes.
  seedRandomU32(11);
  const std::uint32_t expected = randomU32() % voiceCount;
  seedRandomU32(11);
  EXPECT_EQ(run("return voiceIndex(playAudio(b))"), intText(int(expected)));
  // The taken voice plays b alone.
  AudioVoice& taken = voices[expected];
  ASSERT_EQ(taken.playlist.size(), 1u);
  EXPECT_EQ(taken.playlist[0]->name, "short_mono");
}

TEST_F(AudioSrcTest, PropertiesConvertAsTheyAreAssigned) {
  // The rows below share this s and run in order. For example, the row that turns clamping off
  // expects the unclamped form of model 1, which the row before it set, so rows can't be moved
  // freely.
  ASSERT_EQ(run("s = playAudio(a)"), "");
  struct Row {
    std::string code;
    std::string expected;
  };
  // Integer properties are converted, not rejected: loop 1.9 is cut to 1, NaN and 1e300 become 0,
  // and -1 wraps to 4294967295. Priority keeps 8 bits, so 300 reads 300 - 256 = 44. An assigned
  // length is different: it lands in the instance's own table, where rawget finds it, and hides
  // the computed one.
  const Row rows[] = {
      {"s.loop = 1.9 return s.loop", "1.0"},
      {"s.loop = 0/0 return s.loop", "0.0"},
      {"s.loop = 1e300 return s.loop", "0.0"},
      {"s.loop = -1 return s.loop", "4294967295.0"},
      {"s.priority = 300 return s.priority", "44.0"},
      {"s.priority = 3 return s.priority", "3.0"},
      {"s.direction = math.pi / 2 return math.abs(s.direction - math.pi / 2) < 1e-6", "true"},
      {"s.direction = 3 * math.pi / 2 return math.abs(s.direction - 3 * math.pi / 2) < 1e-6",
       "true"},
      {"s.radialVolumeModel = 1 return sourcei(s, " + intText(AL_DISTANCE_MODEL) + ")",
       intText(AL_LINEAR_DISTANCE_CLAMPED)},
      {"s.clampInnerRadiusVolume = false return sourcei(s, " + intText(AL_DISTANCE_MODEL) + ")",
       intText(AL_LINEAR_DISTANCE)},
      {"s.radialVolumeModel = 7 return sourcei(s, " + intText(AL_DISTANCE_MODEL) +
           "), "
           "s.radialVolumeModel",
       intText(AL_NONE) + ", 7"},
      {"s.clampInnerRadiusVolume = true s.radialVolumeModel = 2 return sourcei(s, " +
           intText(AL_DISTANCE_MODEL) + ")",
       intText(AL_EXPONENT_DISTANCE_CLAMPED)},
      {"local p = s.position return p[1], p[2], p[3], p.x, p ~= s.position",
       "0.0, 0.0, 0.0, 0.0, true"},
      {"s.position = {4, 2} local p = s.position return p.x, p.y, p.z", "4.0, 2.0, 0.0"},
      {"s.velocity = {x = 1, y = 2, z = 3} return s.velocity.z", "3.0"},
      {"s.velocity = 5 return s.velocity.x", "0.0"},
      {"s.pitch = 'x' return s.pitch", "0.0"},
      {"s.volume = 0.5 return s.volume", "0.5"},
      {"s.multiChannelDirect = true return sourcei(s, " + intText(AL_DIRECT_CHANNELS_SOFT) +
           "), s.multiChannelDirect",
       intText(AL_REMIX_UNMATCHED_SOFT) + ", true"},
      {"s.useOuterArcFilter = false return s.useOuterArcFilter", "false"},
      {"s.isExpired = false return s.isExpired", "false"},
      {"s.length = 9 return s.length, rawget(s, 'length')", "9, 9"},
      {"return playAudio(a, {tag = 'x', length = 1}).tag", "x"},
      {"local e = playAudio({}) return e.isExpired, e.length", "false, 0.0"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;

  // (0, -1, 0) reads 3pi/2; the reset direction reads 0.
  AudioVoice* voice = findVoice(std::stoull(run("return rawget(s, 'V_')")));
  ASSERT_NE(voice, nullptr);
  // Written to the source directly, so the script's read has to work the angle out from the
  // vector. A bare atan2(-1, 0) would give -pi/2; the expected angle is that plus 2pi.
  alSource3f(voice->source, AL_DIRECTION, 0, -1, 0);
  EXPECT_EQ(run("return math.abs(s.direction - 3 * math.pi / 2) < 1e-6"), "true");
  alSource3f(voice->source, AL_DIRECTION, 0, 0, 0);
  EXPECT_EQ(run("return s.direction"), "0.0");

  // An empty sounds table gives a live, silent instance; appendAudio fills it.
  ASSERT_EQ(run("e = playAudio({})"), "");
  AudioVoice* empty = findVoice(std::stoull(run("return rawget(e, 'V_')")));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->playlist.empty());
  // The sound a lasts about 0.5 s, so a length above 0.7 shows that both items were counted.
  EXPECT_EQ(run("e:Append({a, b}) return e.length > 0.7"), "true");
  EXPECT_EQ(empty->playlist.size(), 2u);
}

TEST_F(AudioSrcTest, AStoppedInstanceReadsTheInvalidHandleValues) {
  // Volume and position are set away from their defaults, so a read that still reached the old
  // voice would show.
  ASSERT_EQ(run("s = playAudio(a, {volume = 0.5, position = {4, 2}}) s:Stop()"), "");
  // tostring turns the nil of filter and zones into text, which keeps the list without holes for
  // table.concat. The last three assignments go to a stopped instance: filter = 5 must not raise
  // here, though it does as an option of playAudio, and volume must still read 1.0 rather than
  // 0.1.
  const std::string reads = run(R"(
    local out = {}
    for _, k in ipairs({'volume', 'pitch', 'loop', 'relativeToListener', 'radialVolumeModel',
        'innerRadius', 'outerRadius', 'clampInnerRadiusVolume', 'radiusScale', 'airAbsorb',
        'direction', 'innerArc', 'outerArc', 'outerArcVolume', 'useOuterArcFilter',
        'outerArcHighVolume', 'minVolume', 'maxVolume', 'multiChannelDirect', 'filter', 'zones',
        'zoneRadiusScale', 'zoneUseRadiusArcVolume', 'zoneUseOuterArcFilter', 'length', 'offset',
        'isPaused', 'isExpired', 'priority'}) do
      out[#out + 1] = tostring(s[k])
    end
    local p, v = s.position, s.velocity
    out[#out + 1] = p[1] .. p[2] .. p[3] .. v[1] .. v[2] .. v[3]
    s.volume = 0.1 s.filter = 5 s.zones = {}
    out[#out + 1] = tostring(s.volume)
    return table.concat(out, ' '))");
  EXPECT_EQ(reads,
            "1.0 1.0 0.0 false 0 1.0 inf true 1.0 0.0 0.0 360.0 360.0 0.0 true 1.0 0.0 1.0 false "
            "nil nil 0.0 true true 0.0 0.0 false true 0.0 0.00.00.00.00.00.0 1.0");
}

TEST_F(AudioSrcTest, FailedOptionsLeaveEveryVoiceFreeAndTheSoundsUnreferenced) {
  // Compared with a later reading rather than a fixed number, because the script's own binding may
  // hold references too.
  const std::string before = run("return refCount(a)");
  // Each of these calls fails while its options are read. The checks after them show that no voice
  // stayed taken and no playlist kept a sound.
  EXPECT_EQ(run("return pcall(playAudio, a, setmetatable({}, {}))"), "false, invalid class shell");
  EXPECT_EQ(run("return pcall(playAudio, a, {filter = 5})"),
            "false, received 'nil' but expected 'AudioFilter' for argument -1");
  EXPECT_EQ(run("return pcall(playAudio, {a, a}, {zones = {{nil, 5}}})"),
            "false, received 'nil' but expected 'AudioFilter' for argument -1");
  for (std::uint32_t i = 0; i < voiceCount; ++i) {
    EXPECT_EQ(voices[i].free.load(), 1) << i;
    EXPECT_TRUE(voices[i].playlist.empty()) << i;
  }
  EXPECT_TRUE(voiceByHandle.empty());
  EXPECT_EQ(run("return refCount(a)"), before);
  // A play after the failures must carry b alone, with no item left over from the refused calls.
  ASSERT_EQ(run("s = playAudio(b)"), "");
  AudioVoice* voice = findVoice(std::stoull(run("return rawget(s, 'V_')")));
  ASSERT_NE(voice, nullptr);
  ASSERT_EQ(voice->playlist.size(), 1u);
  EXPECT_EQ(voice->playlist[0]->name, "short_mono");
}

TEST_F(AudioSrcTest, WrongSoundsRaiseBeforeAnyVoiceChanges) {
  ASSERT_EQ(run("img = _GETRHCD('Image', 'x')"), "");
  struct Row {
    std::string code;
    std::string expected;
  };
  // Argument 1 names a wrong sound passed directly, argument -1 one found inside a table. A table
  // with a metatable isn't read as a list of sounds, hence the length 0.0 although it holds a.
  const Row rows[] = {
      {"playAudio(img)", "error: received 'Image' but expected 'Audio' for argument 1"},
      {"playAudio({a, img})", "error: received 'Image' but expected 'Audio' for argument -1"},
      {"playAudio({a, 5})", "error: received 'number' but expected 'Audio' for argument -1"},
      {"getAudioLength(img)", "error: received 'Image' but expected 'Audio' for argument 1"},
      {"return playAudio(setmetatable({a}, {})).length", "0.0"},
      {"return getAudioLength(5), getAudioLength({a, b}) > 0.7", "0.0, true"},
      {"return playAudio(a, 'options').isExpired", "false"},
      {"appendAudio(5, a) appendAudio({}, a) stopAudio(nil) return 1", "1"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;
  // Only the last two rows took voices.
  EXPECT_EQ(voiceByHandle.size(), 2u);
  for (auto& [handle, voice] : voiceByHandle) EXPECT_LE(voice->playlist.size(), 1u);
}

TEST_F(AudioSrcTest, ListenerPositionMarksEveryVoiceDirty) {
  ASSERT_EQ(run("s = playAudio(a) t = playAudio(b)"), "");
  // Cleared first, since a flag still set from the start of playback would pass the check without
  // the listener having moved.
  for (auto& [handle, voice] : voiceByHandle) voice->stereoDirty.store(0);
  ASSERT_EQ(run("setListenerPosition({1, 2, 3})"), "");
  for (auto& [handle, voice] : voiceByHandle) EXPECT_EQ(voice->stereoDirty.load(), 1);
  ALfloat x = 0, y = 0, z = 0;
  alGetListener3f(AL_POSITION, &x, &y, &z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(z, 3.0f);
  // A value that isn't a table counts as the origin instead of raising, so the earlier x of 1 has
  // to be gone.
  ASSERT_EQ(run("setListenerPosition(5)"), "");
  alGetListener3f(AL_POSITION, &x, &y, &z);
  EXPECT_EQ(x, 0.0f);
}

// Real sound mixed on a loopback device that the test renders, with the
// audio thread's passes made between the renders.
class AudioSrcWaveTest : public AudioSrcTest {
 protected:
  std::string alsoftConfig() override { return test::loopbackConfig(); }
  AudioStartSeams audioStartSeams() const override { return test::loopbackSeams(); }

  test::LoopbackOutput output;
};

TEST_F(AudioSrcWaveTest, TheVoiceKeepsItsVolumeAcrossEveryFormatSwitch) {
  bindSound("st", "tone_stereo");
  // Set while the voice still has the mono reset format, before any pass.
  ASSERT_EQ(run("s = playAudio(st, {volume = 0.5})"), "");
  AudioVoice* voice = findVoice(std::stoull(run("return rawget(s, 'V_')")));
  ASSERT_NE(voice, nullptr);
  runVoicePass(*voice);
  ASSERT_EQ(voice->format.load(), static_cast<std::uint32_t>(AL_FORMAT_STEREO16));
  // The source sits at the listener, so distance takes nothing away and the script volume equals
  // the OpenAL gain.
  EXPECT_EQ(run("return s.volume, sourcef(s, " + intText(AL_GAIN) + ")"), "0.5, 0.5");
  // Gains OpenAL refuses leave the old one.
  EXPECT_EQ(run("s.volume = -1 s.volume = 1/0 s.volume = 0/0 return s.volume"), "0.5");

  // Stereo, then mono, at 5 from the listener: the stereo item is
  // attenuated by the voice, the mono one by OpenAL alone.
  ASSERT_EQ(run("m = playAudio({st, a}, {position = {-5, 0, 0}, volume = 0.8})"), "");
  AudioVoice* mixed = findVoice(std::stoull(run("return rawget(m, 'V_')")));
  ASSERT_NE(mixed, nullptr);
  runVoicePass(*mixed);
  EXPECT_EQ(
      run("return math.abs(sourcef(m, " + intText(AL_GAIN) + ") - 0.8 * 0.2) < 1e-6, m.volume"),
      "true, 0.80000001192092896");
  // The mono item is queued once the stereo one has played out.
  for (int i = 0; i < 200 && mixed->format.load() != AL_FORMAT_MONO16; ++i) {
    output.renderFor(10, false);
    runVoicePass(*mixed);
  }
  ASSERT_EQ(mixed->format.load(), static_cast<std::uint32_t>(AL_FORMAT_MONO16));
  EXPECT_EQ(run("return m.volume, sourcef(m, " + intText(AL_GAIN) + ")"),
            "0.80000001192092896, 0.80000001192092896");
}

TEST_F(AudioSrcWaveTest, AStereoSoundPlayedAtHalfVolumeIsHalfAsLoud) {
  bindSound("st", "tone_stereo");
  ASSERT_EQ(run("playAudio(st)"), "");
  // Long enough for the first tone to end, so that silence separates the two segments.
  output.renderFor(1000);
  ASSERT_EQ(run("playAudio(st, {volume = 0.5})"), "");
  output.renderFor(700);
  stopAllVoices();
  shutdownAudio();
  const std::vector<std::int16_t>& samples = output.samples;
  const auto segments = test::soundingSegments(samples, 100);
  ASSERT_EQ(segments.size(), 2u);
  auto middle = [&](std::pair<std::size_t, std::size_t> s) {
    // Leaves out 2400 frames at both ends, so that the edges of a segment don't pull its loudness
    // down.
    return test::rmsOf(samples, s.first + 2400, s.second - 2400).both();
  };
  EXPECT_NEAR(middle(segments[1]) / middle(segments[0]), 0.5, 0.5 * 0.1);
}

TEST_F(AudioSrcWaveTest, OffsetOfALoopingSoundStaysInsideItsLength) {
  bindSound("two", "tone_2s_mono");
  ASSERT_EQ(run("s = playAudio(two, {loop = LOOP_ALL})"), "");
  double highest = 0;
  // The loop has wrapped by the end.
  for (int i = 0; i < 60; ++i) {
    output.renderFor(40);
    const double offset = std::stod(run("return s.offset"));
    EXPECT_GE(offset, 0.0);
    EXPECT_LE(offset, 2.0 + 1e-6);
    highest = std::max(highest, offset);
  }
  // Rules out an offset that stays near 0, which would satisfy both bounds above.
  EXPECT_GT(highest, 1.0);
  // A looping voice whose items had no length when appended: no NaN.
  AudioVoice* voice = findVoice(std::stoull(run("return rawget(s, 'V_')")));
  ASSERT_NE(voice, nullptr);
  {
    // One finished loop over a total length of 0 is the state in which folding the offset into the
    // length could divide by zero.
    std::lock_guard lock(voice->mutex);
    voice->totalDuration = 0;
    voice->loopCount = 1;
  }
  // NaN is the one number that differs from itself, so this is false just for NaN.
  EXPECT_EQ(run("return s.offset == s.offset"), "true");
}

}  // namespace
}  // namespace qh
