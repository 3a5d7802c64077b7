/*
 * Runs Lua snippets that create, attach, activate and drop blobs, steps frames between them, and
 * compares the order of the callbacks with an expected string. Requests made by a snippet take
 * effect after the Updates of the next frame step, so a case has to step a frame before it can see
 * their result. Table-driven cases go through one helper, which shares a single Lua state between
 * them and therefore empties the active list and the log after each. The remaining tests call the
 * script functions directly to cover very deep attachment chains, runaway recursion and shutdown,
 * where the blobs are deactivated without a frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/frame_loop.h"
#include "script/blob_hooks.h"
#include "tests/support/script_world.h"

namespace qh {
namespace {

// Blobs that write what happens to them into `log`: U update, D draw,
// A activated, X deactivated, each followed by the blob's name.
constexpr const char* kPrelude = R"(
log = {}
function rec(s) log[#log + 1] = s end
function take() local t = table.concat(log, ' ') log = {} return t end
function blob(name, depth)
  return {name = name, depth = depth,
    Update = function(self) rec('U' .. self.name) end,
    Draw = function(self) rec('D' .. self.name) end,
    Activated = function(self) rec('A' .. self.name) end,
    Deactivated = function(self) rec('X' .. self.name) end}
end
)";

// One row of a table test: the steps run in order, and both texts are compared once, after the
// last step.
struct Scenario {
  const char* title;
  std::vector<std::string> steps;  // Lua code, or "F" (a drawn frame), "U" (an update only)
  std::string log;                 // what the blobs wrote
  // Left out, it demands that nothing at all was printed, so an unexpected warning fails the row.
  std::string warnings = "";       // what the log printed, in order
};

class Blobs : public test::ScriptWorld {
 protected:
  // The base goes first because run() needs its Lua state. The prelude defines globals, which
  // every later snippet of the test can use.
  void SetUp() override {
    test::ScriptWorld::SetUp();
    ASSERT_EQ(run(kPrelude), "");
  }

  void play(const Scenario& scenario) {
    // Repeated messages are suppressed across calls, so without this a warning already printed by
    // an earlier row would be missing from this one.
    test::forgetLogRepeats();
    test::CapturedOutput output;
    for (const std::string& step : scenario.steps) {
      // Only "F" passes true and so draws. Any other step is Lua code that must neither raise nor
      // return a value, since run() has to give an empty string.
      if (step == "F" || step == "U")
        frame(step == "F");
      else
        EXPECT_EQ(run(step), "") << scenario.title << ": " << step;
    }
    EXPECT_EQ(run("return take()"), scenario.log) << scenario.title;
    EXPECT_EQ(output.take(), scenario.warnings) << scenario.title;
    // Rows share the state, so blobs still active would run in the next row. The empty list takes
    // effect only in the frame that follows, and the last take() discards the X entries which that
    // frame writes.
    ASSERT_EQ(run("setActiveBlobs({})"), "");
    frame(false);
    run("take()");
  }
};

// In the first row, frame one gives "Aa Da": a is activated after the Updates and drawn at once.
// Frame two gives "Ua Ab Da Db", because b, requested inside a's Update, has to wait until the
// Updates are over. The same delay lets a dropped blob update once more before its Deactivated.
// Activated follows the order of the list given, while Update and Draw follow depth.
TEST_F(Blobs, ActivationOrderAndAttachments) {
  // Ties in depth keep neither insertion order nor its reverse. Depths 1, 2, 1, 2, 1 for a to e
  // draw as c e a b d, while x, y and z, all at 0, draw as z y x. The row pins this exact order,
  // so a different search or a stable sort would fail it.
  const std::vector<Scenario> scenarios = {
      {"activated from Update: Activated after the Updates, Draw that frame, Update next",
       {"a = blob('a', 1) b = blob('b', 2) activateBlob(a)"
        "a.Update = function(self) rec('Ua') if not done then done = true activateBlob(b) end end",
        "F", "F", "F"},
       "Aa Da Ua Ab Da Db Ua Ub Da Db"},
      {"depths 3, 1, 2 and none run in ascending depth; undrawn frames only update",
       {"setActiveBlobs({blob('c', 3), blob('a', 1), blob('b', 2), blob('n')})", "U", "F", "U"},
       "Ac Aa Ab An Un Ua Ub Uc Dn Da Db Dc Un Ua Ub Uc"},
      {"children are active before their parent's Activated; Deactivated parent first",
       {"p = blob('p', 5) c1 = blob('c1', 9) c2 = blob('c2', 1)"
        "attach(p, c1) attach(p, c2) activateBlob(p)",
        "F", "deactivateBlob(p)", "U", "F"},
       "Ac1 Ac2 Ap Dc2 Dp Dc1 Uc2 Up Uc1 Xp Xc1 Xc2"},
      {"a listed child is activated by its parent only",
       {"p = blob('p', 2) c = blob('c', 1) attach(p, c) setActiveBlobs({c, p})", "F"},
       "Ac Ap Dc Dp"},
      {"activateBlob and deactivateBlob ignore attached blobs",
       {"p = blob('p', 2) c = blob('c', 1) attach(p, c) activateBlob(c)", "F", "activateBlob(p)",
        "F", "deactivateBlob(c)", "F"},
       "Ac Ap Dc Dp Uc Up Dc Dp"},
      {"detaching from an active parent deactivates the child",
       {"p = blob('p', 2) c = blob('c', 1) attach(p, c) activateBlob(p)", "F", "detach(p, c)", "F",
        "rec(tostring(getBlobParent(c)))"},
       "Ac Ap Dc Dp Uc Up Xc Dp nil"},
      {"attaching to an active parent activates the child",
       {"p = blob('p', 2) activateBlob(p)", "U", "c = blob('c', 1) attach(p, c)", "F"},
       "Ap Up Ac Dc Dp"},
      {"equal depths: the insertion rule's golden order",
       {"setActiveBlobs({blob('a', 1), blob('b', 2), blob('c', 1), blob('d', 2), blob('e', 1)})",
        "F", "setActiveBlobs({blob('x', 0), blob('y', 0), blob('z', 0)})", "F"},
       "Aa Ab Ac Ad Ae Dc De Da Db Dd Uc Ue Ua Ub Ud Xc Xe Xa Xb Xd Ax Ay Az Dz Dy Dx"},
      {"runActiveBlobs by name and with a function, in list order",
       {"setActiveBlobs({blob('b', 2), blob('a', 1)})", "U",
        "take() runActiveBlobs('Draw') runActiveBlobs(function(b) rec('f' .. b.name) end)"},
       "Da Db fa fb"},
  };
  for (const Scenario& scenario : scenarios) play(scenario);
}

TEST_F(Blobs, ImmediateErrorsAndBodyWarnings) {
  // These mistakes raise at the call itself, so no frame is needed. The last entry is no error:
  // values that are not blobs simply count as inactive and without a parent, and a table carrying
  // the _ACTQHE field reads as active.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"activateBlob(1)", "error: invalid blob"},
      {"deactivateBlob()", "error: invalid blob"},
      {"setActiveBlobs(setmetatable({}, {}))", "error: invalid list"},
      {"setActiveBlobs({}, 5)", "error: invalid list"},
      {"attach({}, 5)", "error: invalid type(s)"},
      {"runActiveBlobs(5)", "error: expected string or function"},
      {"makeScriptBlob(nil, setmetatable({}, {}))", "error: invalid blob shell"},
      {"makeScriptBlob({})", "error: received 'table' but expected 'Script' for argument 1"},
      {"return isBlobActive(5), getBlobParent('x'), isBlobActive({_ACTQHE = 1})",
       "false, nil, true"},
  };
  for (const auto& [code, result] : errors) EXPECT_EQ(run(code), result) << code;

  // Here the calls themselves do not raise, as play() requires, and the mistake shows only as a
  // warning. The three bad detaches print it once, followed by a single note of suppression.
  const std::vector<Scenario> scenarios = {
      {"a class instance that is not a Body",
       {"attach(blob('p'), {_CLASSQH = 'Text'})", "U"},
       "",
       "WARNING: invalid attachment\n"},
      {"a blob attached twice",
       {"c = blob('c') attach(blob('p'), c) attach(blob('q'), c)", "U"},
       "",
       "WARNING: child already attached\n"},
      {"detach of what is not attached",
       {"detach(blob('p'), blob('c')) detach(1, 2) detach({_ATTL = 3}, {})", "U"},
       "",
       "WARNING: invalid detach (not attached)\n(Suppressed a repeated message)\n"},
  };
  for (const Scenario& scenario : scenarios) play(scenario);
}

// Scripts can write the engine's fields, list a blob twice, change depths and
// give blobs raising metamethods: none of it corrupts the active list.
TEST_F(Blobs, ScriptMistakesLeaveTheListSound) {
  // Each blob must be activated, updated and drawn once at most per pass, even when listed twice,
  // already active, or reachable through a loop of attachment lists. A forged _ATTL that is no
  // table does not stop attach, and a planted string among the children is skipped. In the depth
  // row, a moves from 1 to 7 after insertion and n's NaN compares unequal even to itself, yet both
  // must leave, so removal cannot depend on finding a blob by its current depth. A blob whose
  // every lookup raises must not keep the others from running.
  const std::vector<Scenario> scenarios = {
      {"attach to itself, and a cycle of two",
       {"a = blob('a') b = blob('b') attach(a, a) attach(a, b) attach(b, a)", "U",
        "activateBlob(a)", "F"},
       "Ab Aa Db Da",
       "WARNING: invalid attachment\n(Suppressed a repeated message)\n"},
      {"a forged attachment list",
       {"a = blob('a', 1) a._ATTL = 5 c = blob('c', 2) attach(a, c)", "U",
        "rawset(a._ATTL, 2, 'planted') activateBlob(a)", "F"},
       "Ac Aa Da Dc"},
      {"attachment lists that reach each other",
       {"a = blob('a', 1) b = blob('b', 2) a._ATTL = {b} b._ATTL = {a} activateBlob(a)", "F",
        "deactivateBlob(a)", "F"},
       "Ab Aa Da Db Ua Ub Xa Xb"},
      {"a blob listed twice", {"a = blob('a') setActiveBlobs({a, a})", "F", "F"}, "Aa Da Ua Da"},
      {"an active blob attached to an inactive parent that is then activated",
       {"a = blob('a', 1) activateBlob(a)", "U", "p = blob('p', 2) attach(p, a) activateBlob(p)",
        "F", "F"},
       "Aa Ua Ap Da Dp Ua Up Da Dp"},
      {"depth changed while active, and a NaN depth",
       {"a = blob('a', 1) n = blob('n', 0/0) b = blob('b', 2) setActiveBlobs({a, n, b})", "U",
        "take() a.depth = 7 deactivateBlob(a) deactivateBlob(n)", "F"},
       "Ub Un Ua Xa Xn Db"},
      {"raising lookups count as failing callbacks",
       {"a = blob('a', 1) bad = setmetatable({}, {__index = function(t, k) error('no ' .. k) end})"
        "setActiveBlobs({bad, a})",
        "F", "F"},
       "Aa Da Ua Da",
       "test:1: no depth\ntest:1: no Activated\n(Suppressed a repeated message)\n"
       "test:1: no Draw\ntest:1: no Update\n(Suppressed a repeated message)\n"},
  };
  for (const Scenario& scenario : scenarios) play(scenario);
}

// Chains deeper than any native stack activate and deactivate whole. Depths
// are chosen so that every insertion and removal happens at the list's end.
TEST_F(Blobs, DeepAttachmentChainsActivateAndDeactivate) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers make each step slower and use more memory, so the chain is shorter here.
  const int levels = 50000;
#else
  const int levels = 400000;
#endif
  const std::string n = std::to_string(levels);
  // Each blob is the only child of the one before it, so activating b[1] has to reach all n
  // levels. One native call per level would exhaust the stack.
  ASSERT_EQ(run("n = " + n +
                " b = {} for i = 1, n do b[i] = {depth = i} end "
                "for i = 1, n - 1 do attach(b[i], b[i + 1]) end"),
            "");
  frame(false);
  ASSERT_EQ(run("activateBlob(b[1])"), "");
  frame(false);
  // The far end of the chain stands for the whole: b[n] can be active only if the activation
  // passed through every level above it.
  EXPECT_EQ(run("return isBlobActive(b[n]), getBlobParent(b[n]) == b[n - 1]"), "true, true");
  // Now the blobs are activated one by one while still unattached, because activateBlob ignores
  // attached ones. Depths arrive as -n up to -1, so each new blob has the highest depth so far.
  ASSERT_EQ(run("setActiveBlobs({}) b = {} for i = 1, n do b[i] = {depth = -i} end "
                "for i = n, 1, -1 do activateBlob(b[i]) end"),
            "");
  frame(false);
  // Parent and child are both active already, so this only links them. Deactivating b[1], the one
  // blob without a parent, must then carry down to b[n].
  ASSERT_EQ(run("for i = 1, n - 1 do attach(b[i], b[i + 1]) end"), "");
  frame(false);
  ASSERT_EQ(run("deactivateBlob(b[1])"), "");
  frame(false);
  EXPECT_EQ(run("return isBlobActive(b[1]), isBlobActive(b[n])"), "false, false");
  run("b = nil");
}

// A script that recurses through runActiveBlobs overflows the C stack where
// no blob has been reached yet; each walk still ends and the game still ends
// when asked, whatever pcalls the script wraps around the calls.
TEST_F(Blobs, RecursionThroughRunActiveBlobsEnds) {
  for (int wrappers = 0; wrappers <= 3; ++wrappers) {
    SCOPED_TRACE(wrappers);
    // runActiveBlobs(f) inside `wrappers` pcalls.
    std::string call = "runActiveBlobs(f)";
    if (wrappers > 0) {
      call = "pcall(";
      // The first pcall is already in the opening text, so the loop adds the others: three
      // wrappers give pcall(pcall, pcall, runActiveBlobs, f).
      for (int i = 1; i < wrappers; ++i) call += "pcall, ";
      call += "runActiveBlobs, f)";
    }
    test::forgetLogRepeats();
    test::CapturedOutput output;
    // The previous round's endGame() cleared the flag. Unless it is set again, the check below
    // would pass without the script getting that far.
    gameRunningFlag().store(1);
    // With no active blob the walk would never call f, and nothing would recurse.
    ASSERT_EQ(run("activateBlob(blob('a'))"), "");
    frame(false);
    // The empty result shows that the overflow did not escape into the chunk, which would have
    // skipped endGame().
    EXPECT_EQ(run("local function f(b) " + call + " end " + call + " endGame()"), "");
    // Unwrapped, the overflow reaches a walk, which reports it.
    const std::string text = output.take();
    // With wrappers, a pcall may catch the overflow before any walk sees it, so the output is not
    // checked then.
    if (wrappers == 0) {
      EXPECT_NE(text, "");
    }
    EXPECT_EQ(gameRunningFlag().load(), 0);
    ASSERT_EQ(run("setActiveBlobs({}) take()"), "");
    frame(false);
  }
}

TEST_F(Blobs, ShutdownDeactivatesEveryBlob) {
  ASSERT_EQ(run("p = blob('p', 1) c = blob('c', 2) attach(p, c) setActiveBlobs({p})"), "");
  frame(false);
  // Taking the log here also empties it, so the last check sees only what the shutdown writes.
  ASSERT_EQ(run("return take()"), "Ac Ap");
  // No frame follows, so the Deactivated callbacks must have run by the time this returns, parent
  // before child, and for c too, which was active only through p.
  deactivateAllBlobs(L);
  EXPECT_EQ(run("return take(), isBlobActive(p), isBlobActive(c)"), "Xp Xc, false, false");
}

}  // namespace
}  // namespace qh
