/*
 * Checks that registering the Lua interface creates its globals in one fixed order. The expected
 * list is the table of names less those that pendingLuaRegistrations still lists; the actual list
 * is what the recording helper gathered while registerLuaInterface ran. The recorded list is split
 * at normalizeVector and setAutoGC: the names outside that gap must equal the expected list
 * exactly, and the gap must hold at least one name and none from the table. A global that is
 * added, removed or moved outside the gap therefore needs the same change in the table.
 */
#include <gtest/gtest.h>

#include <lua.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/engine_services.h"
#include "physics/physics_space.h"
#include "script/lua_state.h"
#include "tests/support/script_test_support.h"

namespace qh {
namespace {

// Every global of the interface in its registration order; the physics
// interface registers its own between normalizeVector and setAutoGC.
const std::vector<std::string> kInterfaceOrder = {"setCaption",
                                                  "grabMouse",
                                                  "setFullScreen",
                                                  "toggleFullScreen",
                                                  "isFullScreen",
                                                  "setFramerate",
                                                  "getFrame",
                                                  "endGame",
                                                  "getGameWidth",
                                                  "getGameHeight",
                                                  "getGameSize",
                                                  "lockGameSize",
                                                  "unlockGameSize",
                                                  "pushDye",
                                                  "popDye",
                                                  "scaleDye",
                                                  "scaleDyeAdd",
                                                  "scaleDyeAlt",
                                                  "scaleDyeAddAlt",
                                                  "brightenDye",
                                                  "opacifyDye",
                                                  "saturateDye",
                                                  "shiftDye",
                                                  "getDye",
                                                  "setDye",
                                                  "linearToSrgb",
                                                  "srgbToLinear",
                                                  "pushMatrix",
                                                  "rotateMatrix",
                                                  "scaleMatrix",
                                                  "translateMatrix",
                                                  "shearMatrix",
                                                  "popMatrix",
                                                  "getMatrix",
                                                  "getMatrixRight",
                                                  "pushScissors",
                                                  "popScissors",
                                                  "setBackgroundColor",
                                                  "setShaperValues",
                                                  "setPainterValues",
                                                  "setShaperValuesHere",
                                                  "setPainterValuesHere",
                                                  "setShaperImages",
                                                  "setPainterImages",
                                                  "setShaperImagesHere",
                                                  "setPainterImagesHere",
                                                  "setShaperCanvases",
                                                  "setPainterCanvases",
                                                  "setShaperCanvasesHere",
                                                  "setPainterCanvasesHere",
                                                  "pushMaterial",
                                                  "setMaterial",
                                                  "popMaterial",
                                                  "pushSampler",
                                                  "setSampler",
                                                  "getSampler",
                                                  "popSampler",
                                                  "drawImage",
                                                  "drawImageAt",
                                                  "drawImageMany",
                                                  "drawImagePart",
                                                  "drawImagePartAt",
                                                  "drawImagePartMany",
                                                  "getImageWidth",
                                                  "getImageHeight",
                                                  "getImageSize",
                                                  "makeCanvas",
                                                  "pushCanvas",
                                                  "popCanvas",
                                                  "drawCanvas",
                                                  "drawCanvasAt",
                                                  "drawCanvasMany",
                                                  "drawCanvasPart",
                                                  "drawCanvasPartAt",
                                                  "drawCanvasPartMany",
                                                  "drawCircle",
                                                  "drawCircleMany",
                                                  "drawCircleAt",
                                                  "drawSmartCircle",
                                                  "drawSmartCircleMany",
                                                  "drawSmartCircleAt",
                                                  "drawEllipse",
                                                  "drawEllipseMany",
                                                  "drawEllipseAt",
                                                  "drawRectangle",
                                                  "drawRectangleMany",
                                                  "blitRectangle",
                                                  "blitRectangleMany",
                                                  "drawPoint",
                                                  "drawPointMany",
                                                  "drawShape",
                                                  "drawShapeMany",
                                                  "drawTexturedShape",
                                                  "drawTexturedShapeMany",
                                                  "setInputPorts",
                                                  "setInputTransform",
                                                  "setOnNewInputSource",
                                                  "getInputSources",
                                                  "getInputSourceType",
                                                  "getInputSourceName",
                                                  "getInputSourceIDTag",
                                                  "getInputSourceNumPorts",
                                                  "getInputSourcePortName",
                                                  "getInputSourceCharge",
                                                  "getInputSourcePowerState",
                                                  "getInputSourceIsWired",
                                                  "inputSourceHasRumble",
                                                  "rumbleSource",
                                                  "sendInputSourceData",
                                                  "setMaxPlayers",
                                                  "assignInputToPlayer",
                                                  "assignSourceToPlayer",
                                                  "getNumActivePlayers",
                                                  "getMapping",
                                                  "getReverseMapping",
                                                  "updateMapping",
                                                  "startNewInputSense",
                                                  "checkNewInputSense",
                                                  "endNewInputSense",
                                                  "getLastInputUsed",
                                                  "getLastInputName",
                                                  "getLastInputTime",
                                                  "isHeld",
                                                  "wasHeld",
                                                  "wasPressed",
                                                  "wasReleased",
                                                  "getAxis",
                                                  "getAxisPrevious",
                                                  "axisChanged",
                                                  "sendInput",
                                                  "getInputData",
                                                  "receivedInputData",
                                                  "INPUT",
                                                  "makeScriptBlob",
                                                  "activateBlob",
                                                  "deactivateBlob",
                                                  "setActiveBlobs",
                                                  "runActiveBlobs",
                                                  "isBlobActive",
                                                  "attach",
                                                  "detach",
                                                  "getBlobParent",
                                                  "startDataSave",
                                                  "startDataLoad",
                                                  "startDataDelete",
                                                  "getDefaultData",
                                                  "isDataReady",
                                                  "drawText",
                                                  "drawTextAt",
                                                  "drawTextMany",
                                                  "wrapText",
                                                  "bakeText",
                                                  "makeText",
                                                  "setGameVolume",
                                                  "setListenerPosition",
                                                  "setListenerOrientation",
                                                  "setListenerVelocity",
                                                  "setSpeedOfSound",
                                                  "setDopplerFactor",
                                                  "setAirAbsorbScale",
                                                  "getAudioLength",
                                                  "playAudio",
                                                  "appendAudio",
                                                  "stopAudio",
                                                  "LOOP_ALL",
                                                  "LOOP_FINAL",
                                                  "LOOP_NONE",
                                                  "FILTER_BANDPASS",
                                                  "FILTER_HIGHPASS",
                                                  "FILTER_LOWPASS",
                                                  "FILTER_NONE",
                                                  "makeAudioFilter",
                                                  "makeAudioZone",
                                                  "EFFECT_CHORUS",
                                                  "EFFECT_COMPRESSOR",
                                                  "EFFECT_FRONT_SPEAKER",
                                                  "EFFECT_SUBWOOFER",
                                                  "EFFECT_DISTORTION",
                                                  "EFFECT_REVERB",
                                                  "EFFECT_ECHO",
                                                  "EFFECT_EQUALIZER",
                                                  "EFFECT_FLANGER",
                                                  "EFFECT_RING_MODULATOR",
                                                  "EFFECT_PITCH_SHIFTER",
                                                  "EFFECT_FREQUENCY_SHIFTER",
                                                  "EFFECT_AUTOWAH",
                                                  "EFFECT_VOCAL_MORPHER",
                                                  "WAVEFORM_SINE",
                                                  "WAVEFORM_TRIANGLE",
                                                  "WAVEFORM_SAWTOOTH",
                                                  "WAVEFORM_SQUARE",
                                                  "makeAudioEffect",
                                                  "makeAudioEffectPreset",
                                                  "PHONEME",
                                                  "REVERB",
                                                  "makeMapBlob",
                                                  "makeMapLayerBlob",
                                                  "makeMapObjectBlob",
                                                  "drawTile",
                                                  "drawTileAt",
                                                  "addMapLayerShapes",
                                                  "addMapObjectShapes",
                                                  "getAngle",
                                                  "nextPowerOf2",
                                                  "getDistanceSqr",
                                                  "getDistance",
                                                  "pointLineDistance",
                                                  "angleDifference",
                                                  "normalizeSignedAngle",
                                                  "normalizeUnsignedAngle",
                                                  "pointIsInBox",
                                                  "clip",
                                                  "clipExcludeTop",
                                                  "normalizeVector",
                                                  "setAutoGC",
                                                  "openResource",
                                                  "isSameResource",
                                                  "toFile",
                                                  "isFile",
                                                  "areResourcesReady",
                                                  "getLanguages",
                                                  "setLanguage",
                                                  "currentLanguage",
                                                  "readLore"};

// Gathers the names, tears the state down, and then compares plain strings. The two boundary names
// are looked up first, because both later checks are cut out of the recorded list with them.
// Example: a recorded list of a, normalizeVector, p, q, setAutoGC, b is split into a,
// normalizeVector, setAutoGC, b, which must match the table, and p, q, which must not occur in it.
TEST(LuaInterface, RegistrarsFollowTheInterfaceOrder) {
  lua_State* L = createLuaState();
  // A null state ends the test here, before the recorder and the registrars are handed the
  // pointer.
  ASSERT_NE(L, nullptr);
  // The recorder has to be in place before registration starts. A Lua table does not keep the
  // order in which its keys were added, so the order could not be read back from the table of
  // globals afterwards.
  test::recordNewGlobals(L);

  registerLuaInterface(L);

  // The names are copied into C++ strings while the state is still open, since strings owned by
  // Lua do not outlive it. A vector is used because the position of each name is what the test is
  // about; a set would sort them.
  std::vector<std::string> recorded = test::recordedGlobals(L);
  // Both teardown calls come before the remaining assertions. ASSERT_LT below can leave the test
  // early, and the script state and the physics space would then still exist when the next test in
  // the same process starts. L must not be used from here on.
  closeLuaState();
  freePhysicsSpace();

  // Each pending row carries its own list of names. They are flattened into one set, since for the
  // filter below it matters only whether a name is pending, not which row holds it or how often.
  // With no rows left the set is empty and the whole table is expected.
  std::set<std::string> pending;
  for (const PendingRegistration& row : pendingLuaRegistrations())
    for (const char* name : row.globals) pending.insert(name);
  // The expected list is built by walking the table and not the set, so it keeps the order of the
  // table. Example: with pushDye and popDye pending, unlockGameSize is followed directly by
  // scaleDye. A pending name that the table lacks changes nothing here.
  std::vector<std::string> expected;
  // The filter works in both directions. A pending name need not be registered yet, but once it is
  // registered outside the gap it turns up in the recorded list without a partner, and the
  // comparison fails until its name leaves the pending rows.
  for (const std::string& name : kInterfaceOrder)
    if (!pending.contains(name)) expected.push_back(name);

  // The physics interface's own globals stand between the geometry and the
  // resource functions; every other name must be one of the table's.
  const auto geometryEnd = std::find(recorded.begin(), recorded.end(), "normalizeVector");
  // When setAutoGC was not recorded, this is the end iterator. Everything after normalizeVector
  // then counts as the gap, so the comparison below lacks all the names that the table puts at the
  // end.
  const auto resourcesBegin = std::find(recorded.begin(), recorded.end(), "setAutoGC");
  // An ASSERT and not an EXPECT, because the code below steps to geometryEnd + 1 and walks from
  // there to resourcesBegin. If normalizeVector was not recorded, geometryEnd is the end iterator,
  // which is less than no other position, so the test stops before it steps past the end. The same
  // check catches the two names in the wrong order, where the walk would never meet its stop.
  ASSERT_LT(geometryEnd, resourcesBegin);
  // Ranges exclude their end, so the + 1 keeps normalizeVector itself in the first part, while
  // setAutoGC comes in as the first name of the second part. Example: with normalizeVector at
  // index 200 and setAutoGC at index 205, the first part has 201 names and the four names at 201
  // to 204 are left out.
  std::vector<std::string> outsidePhysics(recorded.begin(), geometryEnd + 1);
  outsidePhysics.insert(outsidePhysics.end(), resourcesBegin, recorded.end());
  // Puts one name on each line. GoogleTest shows a line-by-line difference when two strings of
  // several lines are unequal, which points at the misplaced name, whereas it cuts the printout of
  // a long vector short. The line break also keeps neighbours apart: without it, the lists ab, c
  // and a, bc would give the same text.
  auto joined = [](const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
  };
  // Content and order are compared in one step: a missing, extra, repeated or swapped name each
  // makes the texts differ. As an EXPECT it lets the checks of the gap run as well, so one run can
  // report both kinds of mismatch.
  EXPECT_EQ(joined(outsidePhysics), joined(expected));
  // Neighbouring elements are a distance of 1 apart, so a distance above 1 means at least one name
  // between them. In the example of indexes 200 and 205 the distance is 5, for four names.
  EXPECT_GT(resourcesBegin - geometryEnd, 1) << "no physics globals";
  // Names the offender when a global of the table is registered inside the gap; the comparison
  // above would show it only as missing. The whole table is searched, pending names included. The
  // order of the physics names among themselves is left open, so they can be rearranged without a
  // change here.
  for (auto it = geometryEnd + 1; it != resourcesBegin; ++it)
    EXPECT_FALSE(std::count(kInterfaceOrder.begin(), kInterfaceOrder.end(), *it)) << *it;
}

}  // namespace
}  // namespace qh
