// AudioFilter, AudioZone and the frame hook's re-attachment of changed
// filters, with the attach calls recorded, on the null driver.
#include <AL/al.h>
#include <AL/efx.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "tests/support/audio_script_world.h"

namespace qh {
namespace {

using test::attachLog;
using test::AudioScriptWorld;
using test::CapturedOutput;

std::string longText(long long value) { return std::to_string(value); }

// Tests refer to script globals by name: each helper splices the name into a Lua chunk and returns
// the result as text, ready to compare with the strings the attach log records.
class AudioFilterTest : public AudioScriptWorld {
 protected:
  void SetUp() override {
    AudioScriptWorld::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before a sound is bound to a world that was not built.
    if (IsSkipped() || HasFatalFailure()) return;
    bindSound("a", "tone_mono");
  }
  // The OpenAL source of the instance `src` as text.
  std::string sourceOf(const std::string& src) {
    // rawget reads the stored handle without going through the metatable. If the chunk returns an
    // error text instead of a number, std::stoull throws; a handle with no voice gives "?".
    AudioVoice* voice = findVoice(std::stoull(run("return rawget(" + src + ", 'V_')")));
    return voice ? longText(voice->source) : "?";
  }
  std::string nameOf(const std::string& filter) { return run("return filterName(" + filter + ")"); }
  std::string slotOf(const std::string& zone) { return run("return slotOf(" + zone + ")"); }
};

TEST_F(AudioFilterTest, GainsAreStoredAsAssignedAndSentClamped) {
  ASSERT_EQ(run("f = makeAudioFilter()"), "");
  struct Row {
    std::string code;
    std::string expected;
  };
  // The rows run in order on the same global f, so each one starts from what the earlier ones
  // left. The 0.5 read as AL_LOWPASS_GAINHF, for example, is the highVolume set one row before,
  // and the 0.75 left in AL_BANDPASS_GAIN after type 7 comes from the low-pass row.
  const Row rows[] = {
      {"return f.type, f.volume, f.highVolume, f.lowVolume, isDirty(f)",
       "3.0, 1.0, 1.0, 1.0, false"},
      {"f.volume = 2.5 return f.volume, filterf(f, " + longText(AL_BANDPASS_GAIN) + "), isDirty(f)",
       "2.5, 1.0, true"},
      {"f.volume = -1 return f.volume, filterf(f, " + longText(AL_BANDPASS_GAIN) + ")",
       "-1.0, 0.0"},
      {"f.lowVolume = 0.25 f.highVolume = 0.5 return filterf(f, " + longText(AL_BANDPASS_GAINLF) +
           "), filterf(f, " + longText(AL_BANDPASS_GAINHF) + ")",
       "0.25, 0.5"},
      // Band-pass to low-pass sends volume and highVolume again; lowVolume
      // stays stored and returns with band-pass.
      {"f.volume = 0.75 f.type = FILTER_LOWPASS return filterf(f, " + longText(AL_FILTER_TYPE) +
           "), filterf(f, " + longText(AL_LOWPASS_GAIN) + "), filterf(f, " +
           longText(AL_LOWPASS_GAINHF) + ")",
       longText(AL_FILTER_LOWPASS) + ", 0.75, 0.5"},
      {"f.lowVolume = 0.125 f.type = FILTER_BANDPASS return filterf(f, " +
           longText(AL_BANDPASS_GAINLF) + "), f.lowVolume",
       "0.125, 0.125"},
      // Type 7 is stored; OpenAL keeps the band-pass, gains are then stored.
      {"f.type = 7 f.volume = 0.3 return f.type, filterf(f, " + longText(AL_FILTER_TYPE) +
           "), filterf(f, " + longText(AL_BANDPASS_GAIN) + ")",
       "7.0, " + longText(AL_FILTER_BANDPASS) + ", 0.75"},
      {"f.type = 'x' return f.type, filterf(f, " + longText(AL_FILTER_TYPE) + ")",
       "0.0, " + longText(AL_FILTER_NULL)},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;

  // FILTER_NONE stores without OpenAL and still marks the filter; an equal
  // value, or NaN, leaves it clean.
  audioFrameHook();
  // The last row left the type at 0, and the hook call just before cleared the mark left by the
  // rows, so the true comes from this assignment alone. 0.4 has no exact binary form, hence a
  // bound instead of printed text.
  EXPECT_EQ(run("f.volume = 0.4 return f.volume > 0.39, isDirty(f)"), "true, true");
  audioFrameHook();
  // All three assignments count as no change: the volume is its own value, 0/0 is NaN, and the
  // type is already 0 after the row that assigned 'x'.
  EXPECT_EQ(run("f.volume = f.volume f.highVolume = 0/0 f.type = 0 return isDirty(f)"), "false");
  EXPECT_EQ(run("return makeAudioFilter{type = FILTER_HIGHPASS, lowVolume = 0.5}.lowVolume"),
            "0.5");
  // Refused before a record exists (nothing for LSan to find).
  EXPECT_EQ(run("makeAudioFilter(setmetatable({}, {}))"), "error: invalid class shell");
  // An argument that is not a table is ignored rather than refused: both calls give a filter with
  // the default type 3.0.
  EXPECT_EQ(run("local f = makeAudioFilter('x') local g = makeAudioFilter(true) "
                "return f._CLASSQH, g._CLASSQH, f.type"),
            "AudioFilter, AudioFilter, 3.0");
}

TEST_F(AudioFilterTest, TheHookReattachesAChangedFilterOnlyWhereItIsStillUsed) {
  ASSERT_GE(maxAuxSends, 2);
  // F starts on all four sounds. t then moves to G, u uses F on its first and third entries (the
  // third has a filter but no zone), and w has F only inside a list with a metatable.
  ASSERT_EQ(run(R"(
    F = makeAudioFilter() G = makeAudioFilter()
    zA = makeAudioZone() zB = makeAudioZone()
    s = playAudio(a, {filter = F})
    t = playAudio(a, {filter = F})
    t.filter = G
    u = playAudio(a, {zones = {{zA, F}, {zB}, {[2] = F}}})
    w = playAudio(a, {zones = setmetatable({{zA, F}}, {})}))"),
            "");
  // Playing the sounds has already logged attach calls; clearing them leaves only what the hook
  // does.
  attachLog().clear();
  ASSERT_EQ(run("F.highVolume = 0.5"), "");
  audioFrameHook();
  // A send entry reads source, slot, send index, filter. u's second entry, {zB}, carries no
  // filter, so send 1 is not attached again.
  std::vector<std::string> expected = {
      "direct " + sourceOf("s") + " " + nameOf("F"),
      "send " + sourceOf("u") + " " + slotOf("zA") + " 0 " + nameOf("F"),
  };
  // The third entry of u maps to send index 2, which exists only when the device offers more than
  // two sends. Its slot is 0 because it names no zone.
  if (maxAuxSends > 2) expected.push_back("send " + sourceOf("u") + " 0 2 " + nameOf("F"));
  EXPECT_EQ(attachLog(), expected);
  // t (now G) and w (a list with a metatable) dropped out of F.
  AudioFilterRecord* f = static_cast<AudioFilterRecord*>(
      recordOfInstance(L, (lua_getglobal(L, "F"), -1), audioFilterTag()));
  // Removes the value lua_getglobal pushed inside the comma expression above. The global F still
  // refers to the instance, so popping it does not expose the record to collection.
  lua_pop(L, 1);
  ASSERT_NE(f, nullptr);
  // The two are s and u: a voice counts once even when it uses the filter on several sends.
  EXPECT_EQ(f->voiceHandles.size(), 2u);
  EXPECT_TRUE(dirtyFilters.empty());

  // Nothing changed: nothing attached.
  attachLog().clear();
  audioFrameHook();
  EXPECT_TRUE(attachLog().empty());
}

TEST_F(AudioFilterTest, ZonesListsDisconnectTheSendsTheyDoNotCover) {
  ASSERT_GE(maxAuxSends, 2);
  ASSERT_EQ(run("zA = makeAudioZone() zB = makeAudioZone() s = playAudio(a)"), "");
  const std::string src = sourceOf("s");
  attachLog().clear();
  // An entry may name its zone by key or by position; both forms connect, in list order, to sends
  // 0 and 1.
  ASSERT_EQ(run("s.zones = {{zone = zA}, {zB}}"), "");
  EXPECT_EQ(attachLog(), (std::vector<std::string>{"send " + src + " " + slotOf("zA") + " 0 0",
                                                   "send " + src + " " + slotOf("zB") + " 1 0"}));
  attachLog().clear();
  // The shorter list moves zB from send 1 to send 0, and send 1, no longer covered, is set to slot
  // 0.
  ASSERT_EQ(run("s.zones = {{zB}}"), "");
  EXPECT_EQ(attachLog(), (std::vector<std::string>{"send " + src + " " + slotOf("zB") + " 0 0",
                                                   "send " + src + " 0 1 0"}));
  attachLog().clear();
  // Entries that are not tables, or name no zone, count their send as none.
  ASSERT_EQ(run("s.zones = {5, {{}}}"), "");
  EXPECT_EQ(attachLog(),
            (std::vector<std::string>{"send " + src + " 0 0 0", "send " + src + " 0 1 0"}));
  ASSERT_EQ(run("s.zones = {{zB}}"), "");
  attachLog().clear();
  // nil disconnects both sends, including send 1, which the one-entry list had already left
  // without a zone.
  ASSERT_EQ(run("s.zones = nil return s.zones"), "nil");
  EXPECT_EQ(attachLog(),
            (std::vector<std::string>{"send " + src + " 0 0 0", "send " + src + " 0 1 0"}));

  // The zone no list keeps is collected and its slot deleted, quietly.
  const std::string slot = slotOf("zB");
  CapturedOutput output;
  // Lua reclaims an object with a finalizer only in a collection after the one that ran it, so the
  // scripts collect twice. No message is expected because no send refers to the slot any more.
  ASSERT_EQ(run("zB = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(run("return isSlot(" + slot + ")"), "false");
  EXPECT_EQ(output.text().find("AudioEnv slowdown"), std::string::npos);
}

TEST_F(AudioFilterTest, ASlotOpenAlRefusesToDeleteIsRetriedByTheHook) {
  ASSERT_EQ(run("z = makeAudioZone() s = playAudio(a)"), "");
  // Both ids are read while z still exists, since the script cannot look up the slot once z is
  // nil.
  const ALuint slot = static_cast<ALuint>(std::stoul(slotOf("z")));
  const ALuint src = static_cast<ALuint>(std::stoul(sourceOf("s")));
  // A send the engine did not make keeps the slot in use.
  alSource3i(src, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(slot), 0, AL_FILTER_NULL);
  CapturedOutput output;
  ASSERT_EQ(run("z = nil collectgarbage() collectgarbage()"), "");
  EXPECT_NE(output.text().find("AudioEnv slowdown"), std::string::npos);
  EXPECT_EQ(pendingSlotDeleteCount(), 1u);
  // The foreign send is still connected, so this retry is refused too and the slot has to stay
  // queued instead of being dropped.
  audioFrameHook();
  EXPECT_EQ(pendingSlotDeleteCount(), 1u);
  alSource3i(src, AL_AUXILIARY_SEND_FILTER, AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
  audioFrameHook();
  EXPECT_EQ(pendingSlotDeleteCount(), 0u);
  EXPECT_EQ(run("return isSlot(" + longText(slot) + ")"), "false");
}

TEST_F(AudioFilterTest, ZonesPastTheSlotCapActAsNoZone) {
  // Of 80 zones the first 64 get a slot; the rest report slot 0 and volume 0.0, and playing
  // through one of them still works.
  ASSERT_EQ(run(R"(
    zones, live = {}, 0
    for i = 1, 80 do zones[i] = makeAudioZone() if slotOf(zones[i]) ~= 0 then live = live + 1 end end
    s = playAudio(a, {zones = {{zones[80]}}})
    return live, slotOf(zones[80]), zones[80].volume)"),
            "64, 0, 0.0");
  // The sound's list names zones[80], so it is stopped before the collection that has to leave
  // audioZones empty.
  EXPECT_EQ(run("s:Stop() zones = nil collectgarbage() collectgarbage()"), "");
  EXPECT_TRUE(audioZones.empty());
  EXPECT_EQ(pendingSlotDeleteCount(), 0u);
}

TEST_F(AudioFilterTest, ZonePropertiesAndTheirErrors) {
  ASSERT_EQ(run("z = makeAudioZone() f = makeAudioFilter()"), "");
  struct Row {
    std::string code;
    std::string expected;
  };
  // The rows share z. An out-of-range volume such as 7 is ignored and 0.5 stays, unlike a filter's
  // volume, which is stored as assigned.
  const Row rows[] = {
      {"return z.effect, z.volume, z.autoPosition", "nil, 1.0, true"},
      {"z.volume = 0.5 z.autoPosition = false return z.volume, z.autoPosition", "0.5, false"},
      {"z.volume = 7 return z.volume", "0.5"},
      {"z.effect = nil", "error: received 'nil' but expected 'AudioEffect' for argument -1"},
      {"z.effect = f", "error: received 'AudioFilter' but expected 'AudioEffect' for argument -1"},
      {"makeAudioZone(5)", "error: received 'nil' but expected 'AudioEffect' for argument -1"},
      // A handle without a zone reads nothing; the orphaned zone stays until
      // the teardown.
      {"y = makeAudioZone() y.V_ = 999 y.volume = 0.5 return y.volume, y.effect", "nil, nil"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;
  // The zone of the failed makeAudioZone goes with its instance.
  ASSERT_EQ(run("collectgarbage() collectgarbage()"), "");
  // The two left are the zone of z and the one y lost track of when its V_ became 999.
  EXPECT_EQ(audioZones.size(), 2u);
}

TEST_F(AudioFilterTest, PausedAndStoppedUnfinishedVoicesStayEndedOnesAreFreed) {
  ASSERT_EQ(run("s = playAudio(a) t = playAudio(a) u = playAudio(a)"), "");
  AudioVoice* paused = findVoice(std::stoull(run("return rawget(s, 'V_')")));
  AudioVoice* unfinished = findVoice(std::stoull(run("return rawget(t, 'V_')")));
  AudioVoice* ended = findVoice(std::stoull(run("return rawget(u, 'V_')")));
  ASSERT_TRUE(paused && unfinished && ended);
  // A paused source needs something queued.
  const ALuint buffer = acquireAlBuffer();
  const std::int16_t silence[480] = {};
  alBufferData(buffer, AL_FORMAT_MONO16, silence, sizeof(silence), 48000);
  {
    // The buffer is queued and queuedBuffers raised under the voice's mutex, so the count matches
    // the source for whoever locks next. The voice is finished but paused, and the pause alone
    // must keep it alive.
    std::lock_guard lock(paused->mutex);
    alSourceQueueBuffers(paused->source, 1, &buffer);
    paused->queuedBuffers = 1;
    alSourcePlay(paused->source);
    alSourcePause(paused->source);
    paused->finished = 1;
  }
  {
    std::lock_guard lock(ended->mutex);
    ended->finished = 1;
  }
  {
    // While the audio thread holds a voice (a stream decode), the hook does not
    // wait for it: the voice is freed on a later frame.
    std::promise<void> held;
    // The first promise reports that the thread owns the mutex, the second lets it go, so the hook
    // surely runs while the lock is held. A hook that waited for the lock would hang here, as the
    // release comes after it.
    std::promise<void> release;
    std::thread audioThread([&] {
      std::lock_guard lock(ended->mutex);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    audioFrameHook();
    // This has to be EXPECT: an early return from ASSERT would destroy a joinable std::thread,
    // which terminates the program.
    EXPECT_EQ(run("return s.isExpired, t.isExpired, u.isExpired"), "false, false, false");
    release.set_value();
    audioThread.join();
  }
  audioFrameHook();
  EXPECT_EQ(run("return s.isExpired, t.isExpired, u.isExpired"), "false, false, true");
  (void)unfinished;
}

TEST_F(AudioFilterTest, TamperedValuesGiveCheckErrorsNeverMisuseOrAHookRaise) {
  // The volumes are changed before the list and F.V_ are overwritten, so both filters are waiting
  // for the hook when it meets the damaged values. The __index = error entry raises if anything
  // indexes it without a raw access.
  ASSERT_EQ(run(R"(
    F = makeAudioFilter() G = makeAudioFilter() H = makeAudioFilter()
    z = makeAudioZone()
    s = playAudio(a, {filter = F, zones = {{z, F}, {z, G}}})
    list = s.zones
    F.volume = 0.5 G.volume = 0.5
    list[1] = 5 list[2][2] = 7 list[3] = {z, setmetatable({}, {__index = error})}
    gName = filterName(G)
    F.V_ = 5)"),
            "");
  struct Row {
    std::string code;
    std::string expected;
  };
  const Row rows[] = {
      {"return F.volume", "error: received 'number' but expected 'AudioFilter' for argument 1"},
      {"F.V_ = _GETRHCD('Image', 'x') return F.volume",
       "error: received 'Image' but expected 'AudioFilter' for argument 1"},
      {"H.V_ = G.V_ return H.volume", "0.5"},
  };
  for (const Row& row : rows) EXPECT_EQ(run(row.code), row.expected) << row.code;
  {
    CapturedOutput output;
    audioFrameHook();
    EXPECT_EQ(output.text(), "");
  }
  // G's record is shared by two instances: freed once, the other finds it
  // freed.
  ASSERT_EQ(run("G = nil collectgarbage() collectgarbage()"), "");
  EXPECT_EQ(run("return H.volume"),
            "error: received 'freed' but expected 'AudioFilter' for argument 1");
  EXPECT_EQ(run("return isFilter(gName)"), "false");
  // Collecting H, whose record is already freed, and F, whose V_ now holds an image, must pass
  // without an error.
  ASSERT_EQ(run("H = nil F = nil s:Stop() collectgarbage() collectgarbage()"), "");
}

TEST_F(AudioFilterTest, AFilterCollectedWhileTheHookWalksIsFreedAfterIt) {
  ASSERT_EQ(run(R"(
    F = makeAudioFilter()
    s = playAudio(a, {filter = F})
    F.volume = 0.5
    names = {}
    for i = 1, 16 do local g = makeAudioFilter() g.volume = 0.5 names[i] = filterName(g) end)"),
            "");
  // F plus the 16 from the loop. Those 16 are already unreachable, since the script keeps only
  // their names.
  EXPECT_EQ(dirtyFilters.size(), 17u);
  static lua_State* state = nullptr;
  // The lambda captures nothing and reaches the Lua state through this static, which is assigned
  // on each run because its initializer executes only once.
  state = L;
  // F is attached to s, so the hook makes an attach call for it, and the full collection then runs
  // in the middle of the walk over the changed filters.
  test::duringAttach() = [] { lua_gc(state, LUA_GCCOLLECT); };
  CapturedOutput output;
  audioFrameHook();
  test::duringAttach() = nullptr;
  EXPECT_EQ(output.text(), "");
  EXPECT_TRUE(dirtyFilters.empty());
  // 0 means none of the 16 names is still an OpenAL filter, so they were freed by the time the
  // hook returned, without a further collection.
  EXPECT_EQ(run("for i = 1, 16 do if isFilter(names[i]) then return i end end return 0"), "0");
}

}  // namespace
}  // namespace qh
