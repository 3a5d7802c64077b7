/*
 * Builds the Lua state, the resource kinds, fonts, audio and the resource loaders in one task, and
 * takes them down again. launchEngineServices runs startEngineServices on its own thread and its
 * future carries the outcome. An audio failure ends the task early with a requested error box,
 * which the main thread shows after waiting for the future. shutdownEngineServices runs after that
 * wait and also has to cope with a start that stopped partway. The table of registrars fixes the
 * order in which the Lua interface is built.
 */
#include "app/engine_services.h"

#include <lua.h>

#include "audio/al_extensions.h"
#include "audio/audio_data.h"
#include "audio/audio_device.h"
#include "audio/audio_lua.h"
#include "core/engine_texts.h"
#include "core/error_box.h"
#include "core/frame_hooks.h"
#include "core/log.h"
#include "graphics/drawing/canvas_lua.h"
#include "graphics/drawing/draw_state_lua.h"
#include "graphics/drawing/image_draw_lua.h"
#include "graphics/drawing/shape_draw_lua.h"
#include "graphics/image/image_kind.h"
#include "graphics/map/map_kind.h"
#include "graphics/map/map_lua.h"
#include "graphics/materials/material_stack_lua.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/programs/program_values_lua.h"
#include "graphics/text/font_kind.h"
#include "graphics/text/text_lua.h"
#include "input/input_lua.h"
#include "physics/map_shapes_lua.h"
#include "physics/physics_lua.h"
#include "physics/physics_space.h"
#include "platform/float_mode.h"
#include "platform/thread_name.h"
#include "resources/resource_lua.h"
#include "resources/resource_services.h"
#include "savedata/savedata_lua.h"
#include "script/blob_hooks.h"
#include "script/blobs.h"
#include "script/blobs_lua.h"
#include "script/geometry_lua.h"
#include "script/languages_lua.h"
#include "script/lore_kind.h"
#include "script/lore_reader_lua.h"
#include "script/lua_state.h"
#include "script/script_kind.h"
#include "script/window_lua.h"

namespace qh {
namespace {

constexpr const char* kAudioBoxMessage =
    "Quillhaven Engine is having trouble finding an audio output device.\n"
    "Be sure to use the audio DLL originally provided with the game, and double check\n"
    "that any playback devices (e.g. speakers, headphones) are connected and turned on.";

// addBlobHooks needs no Lua state; this wrapper gives it the registrar signature, so that adding
// the hooks has its own place in the table's order.
void addBlobHooksRow(lua_State*) { addBlobHooks(); }

// The order of the rows is the order of registration. A row that builds on globals or metatables
// of another must stand below it.
constexpr LuaRegistrar kRegistrars[] = {
    {"setCaption ... endGame", registerWindowApi},
    {"getGameWidth ... popScissors", registerDrawStateApi},
    {"setBackgroundColor", registerBackgroundColorApi},
    {"setShaperValues ... setPainterCanvasesHere", registerProgramValuesApi},
    {"pushMaterial ... popSampler", registerMaterialStackApi},
    {"drawImage ... getImageSize", registerImageDrawGlobals},
    {"makeCanvas, pushCanvas, popCanvas", registerCanvasApi},
    {"drawCanvas ... drawCanvasPartMany", registerCanvasDrawGlobals},
    {"the canvas metatable", registerCanvasMetatable},
    {"drawCircle ... drawTexturedShapeMany", registerShapeDrawApi},
    {"setInputPorts ... receivedInputData, INPUT", registerInputApi},
    {"makeScriptBlob ... getBlobParent, the active-blob list", registerBlobApi},
    {"startDataSave ... isDataReady, the data metatable", registerSaveDataApi},
    {"drawText ... makeText, the class Text", registerTextApi},
    {"setGameVolume ... makeAudioEffectPreset, PHONEME, REVERB, the audio classes",
     registerAudioApi},
    {"makeMapBlob ... drawTileAt", registerMapApi},
    {"addMapLayerShapes, addMapObjectShapes", registerMapShapeApi},
    {"getAngle ... normalizeVector, math.round", registerGeometryApi},
    {"the physics interface", registerPhysicsApi},
    {"setAutoGC ... areResourcesReady", registerResourceApi},
    {"updateHook and drawHook", addBlobHooksRow},
    {"getLanguages, setLanguage, currentLanguage", registerLanguageFunctions},
    {"readLore, the reader table, the LoreReader metatable", registerLoreApi},
};

// Makes the kinds known by name together with their functions, as registerAudioKind does for
// "Audio". It runs before the resource services start, so the loaders find the kinds in place.
void registerResourceKinds() {
  registerImageKind();
  registerAudioKind();
  registerPainterAndShaperKinds();
  registerMaterialKind();
  registerGpuScriptKind();
  registerMapKinds();
  registerScriptKind();
  registerLoreKind();
}

// The OpenAL lookup of the task: OpenAL's own (null) unless a test program
// plugs in another before the engine starts. Constant-initialised, so that a
// static initialiser may set it.
constinit AlProcLookup alEntryLookup = nullptr;

// Runs on the services thread, so the box is only requested here and shown later by awaitServices.
// The constant false lets a caller report and return in one statement.
bool failAudio() {
  requestErrorBox(kAudioBoxMessage, kEngineTitle);
  return false;
}

}  // namespace

std::span<const LuaRegistrar> luaRegistrars() { return kRegistrars; }

// Every row has landed.
std::span<const PendingRegistration> pendingLuaRegistrations() { return {}; }

// The rows are not guarded against a null state; startEngineServices tests it before calling.
void registerLuaInterface(lua_State* L) {
  for (const LuaRegistrar& registrar : kRegistrars) registrar.registerRows(L);
}

// Read once, when the task fetches the entry points; a later call has no effect on pointers
// already fetched.
void setAlEntryLookup(void* (*lookup)(const char* name)) { alEntryLookup = lookup; }

bool startEngineServices() {
  addDrawHook({rotateLogRepeats, 10});
  lua_State* L = createLuaState();
  // A missing state skips only this registration; the kinds, fonts and audio are still started.
  if (L) registerLuaInterface(L);
  registerResourceKinds();
  startFonts();
  // The entry points come before initAudio, so audio code never starts with one of them null. This
  // path logs its own error before the box is requested.
  if (!fetchAlExtensionFunctions(alEntryLookup)) {
    logError("Audio device invalid.");
    return failAudio();
  }
  if (!initAudio()) return failAudio();
  // Last on purpose: both audio failures return above, so a failed start leaves no loader thread
  // behind.
  startResourceServices();
  return true;
}

std::future<bool> launchEngineServices(bool (*task)()) {
  // The explicit policy matters: under the default one the task could be deferred until get() and
  // would then run on the main thread. A future from std::async also waits for its task when it is
  // destroyed.
  return std::async(std::launch::async, [task] {
    // Set up before the task, so that everything it starts already runs under the thread's own
    // settings.
    enterEngineThread();
    nameCurrentThread("qh-services");
    return task();
  });
}

void shutdownEngineServices() {
  // Runs after a failed start as well as a full one. The voices stop first, while the state, the
  // resources and the audio device they may depend on still exist.
  stopAllVoices();
  // Deactivating the blobs needs a live state, so it comes before the close and is skipped when
  // none was created.
  if (luaState) deactivateAllBlobs(luaState);
  closeLuaState();
  destroyCanvasStack();  // its registry references went with the state
  // Audio keeps a copy of the state for its registry references; it must not
  // outlive the state even when audio never started.
  audioLuaState = nullptr;
  freePhysicsSpace();
  // Resources go before audio, since destroyAudioData still calls OpenAL to delete its buffers.
  shutdownResourceServices();
  shutdownAudio();
  stopFonts();
}

}  // namespace qh
