/*
 * Carries one run of the engine from start to exit code. engineMain starts the services task on a
 * second thread and meanwhile mounts the archives, loads the project and opens the window and
 * renderer; it joins that task before it uses the Lua state. runGame then puts the frame loop on a
 * game thread while the main thread stays in the main loop. A project that fails to load is
 * replaced by the boot project, and its error text travels on to the scripts. shutDownEngine takes
 * things down in a fixed order, with rendererRan telling it how far the start got.
 */
#include "app/engine_main.h"

#include <SDL3/SDL.h>
#include <lua.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/engine_services.h"
#include "app/project_display.h"
#include "app/window_system_failure.h"
#include "core/config_file.h"
#include "core/display.h"
#include "core/engine_requests.h"
#include "core/engine_texts.h"
#include "core/error_box.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/paths.h"
#include "core/user_folder.h"
#include "core/window.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/materials/materials.h"
#include "graphics/vulkan/renderer.h"
#include "input/device_sources.h"
#include "input/input_step.h"
#include "input/system_source.h"
#include "platform/executable_path.h"
#include "platform/system_info.h"
#include "resources/resource.h"
#include "savedata/data_jobs.h"
#include "script/lua_state.h"
#include "script/project.h"

namespace qh {
namespace {

constexpr const char* kEngineVersion = "5.2.26.05.12";
constexpr const char* kMissingCoreArchive =
    "'c2.qha' is missing or corrupted.\nBe sure to use the files originally provided with the "
    "game.";
constexpr const char* kBootProjectName = "ZOZazu";
constexpr const char* kLogFileName = "log.txt";

void printBanner() {
  printBannerLine("~------------------------------~");
  printBannerLine("| Quillhaven Engine by Tolvane |");
  printLine(std::string("|     Version ") + kEngineVersion + "     |");
  printBannerLine("~------------------------------~");
}

void setApplicationMetadata() {
  SDL_SetAppMetadata("Quillhaven Engine", kEngineVersion, "com.tolvane.quillhaven");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_TYPE_STRING, "game");
  SDL_SetAppMetadataProperty(SDL_PROP_APP_METADATA_CREATOR_STRING, "Tolvane");
}

// The preference folder, or "" when SDL gives none.
std::string preferenceFolder(const char* application) {
  char* path = SDL_GetPrefPath("Quillhaven", application);
  if (!path) return {};
  std::string folder(path);
  SDL_free(path);
  return folder;
}

// Waits for the services task; its audio box is shown here, on the main thread.
bool awaitServices(std::future<bool>& services) {
  // Blocks until the task has returned. A future gives its value once, so a run may come through
  // here only once; engineMain does so either on its early return or after the display start.
  const bool up = services.get();
  showPendingErrorBox();
  return up;
}

void printCompleted() { printLine("\nQuillhaven has completed."); }

// What the project loading left: the project (or none) and the first error.
struct LoadedGame {
  std::unique_ptr<Project> project;
  std::string firstError;
};

LoadedGame loadGame(const std::string& exeFolder) {
  // Both members start empty, so a null project with a text in firstError is how the caller learns
  // of a failure.
  LoadedGame game;
  // The codename comes from the configuration, so loadConfigFile must have run before; it names
  // the user folder as well as the project.
  const std::string codename = getConfig("project:codename");
  const std::string userFolder = preferenceFolder(codename.c_str());
  mountSource(exeFolder + "p2.qha");
  mountSource(exeFolder + "p1.qha");
  // Only this archive is required: the results of the two mounts above are ignored. The tests
  // after it stop at the first failure, so the folder is ensured before it is mounted and the
  // project is loaded only when both worked.
  if (!mountSource(exeFolder + "arch.qha"))
    game.firstError = "Could not open game file(s).";
  else if (userFolder.empty() || !ensureUserFolder(userFolder) || !mountSource(userFolder))
    game.firstError = "Directory failure.";
  else
    game.project = loadProject(codename, game.firstError);
  return game;
}

// The boot project of the core archives, with a user folder of its own.
std::unique_ptr<Project> loadBootProject(const std::string& exeFolder, std::string& error) {
  // Drops whatever the failed game load mounted. That includes the c2.qha engineMain mounted to
  // test for it, which is why it is mounted again here.
  clearSources();
  mountSource(exeFolder + "c2.qha");
  mountSource(exeFolder + "c1.qha");
  const std::string bootFolder = preferenceFolder("Quillhaven");
  // The user folder is optional for the boot project: without one it still loads.
  if (!bootFolder.empty()) {
    ensureUserFolder(bootFolder);
    mountSource(bootFolder);
  }
  return loadProject(kBootProjectName, error);
}

// Window and renderer; false when either failed (reported already).
// `rendererRan` says whether shutdownRenderer has something to undo.
bool bringUpWindowAndRenderer(WindowSettings& settings, bool& rendererRan) {
  if (!bringUpDisplay(settings)) return false;
  WindowState* window = currentWindow();
  // Set before the call, not after it, so that a renderer that failed halfway is shut down too. A
  // failed display returns earlier and leaves the flag false.
  rendererRan = true;
  const std::string error =
      initRenderer(window->deviceName, window->projectName.c_str(), window->window,
                   window->pixelWidth, window->pixelHeight.load());
  // An empty text is the renderer's sign of success.
  if (error.empty()) return true;
  const std::string message = std::string(kGraphicsLeadText) + error + ".";
  logError(message);
  presentErrorBox(message, "QHE Graphics Error");
  return false;
}

void setLoadErrors(lua_State* L, const std::string& firstError) {
  // Without an error the global is never set, so a script reads nil. The state is null when the
  // services could not create one.
  if (!L || firstError.empty()) return;
  lua_pushlstring(L, firstError.data(), firstError.size());
  lua_setglobal(L, "QUILLHAVEN_LOADERRORS");
}

// Everything after the engine services: renderer, window (unless it is
// gone), project, sources.
void shutDownEngine(std::unique_ptr<Project> project, bool rendererRan, bool withDisplay = true) {
  // The services go first because closing the Lua state must come before the project and its
  // sources disappear. The renderer goes before the window it was initialised with.
  shutdownEngineServices();
  if (rendererRan) shutdownRenderer();
  if (withDisplay) shutDownDisplay();
  // Compared while the owner still holds the address; after the reset currentProject would be left
  // dangling.
  if (currentProject == project.get()) currentProject = nullptr;
  project.reset();
  clearSources();
  printCompleted();
}

// "author:stats" = 1 (qhpack --run --stats writes it): the frame figures,
// once a second on the log.
FrameStats* frameStatsFromConfig() {
  // Static, because the frame loop keeps using the pointer after this function has returned.
  static FrameStats stats;
  return getConfig("author:stats") == "1" ? &stats : nullptr;
}

void runGame(std::unique_ptr<Project>& project, bool rendererRan) {
  // The three hooks are set before the game thread exists, so its first frame already finds them
  // and no lock is needed for the hand-over.
  setFrameInputPass(runFrameInputPass);
  setFrameDrawStep(drawFrame);
  setFrameStats(frameStatsFromConfig());
  noteGameStarting();
  std::thread gameThread([] {
    noteGameThreadRunning();
    runFrameLoop();
    noteGameThreadReturned();
  });
  // Hands out the addresses of this function's thread object and of the caller's project pointer,
  // so that the end after a lost display can join the one and take over the other. Both must stay
  // alive until the note is cleared below.
  noteRunningGame(&gameThread, &project, rendererRan);
  createSystemSource();
  runMainLoop();
  closeInputDevices();
  // Must come before gameThread leaves scope, since destroying a joinable std::thread terminates
  // the process.
  gameThread.join();
  // Cleared once the thread is joined; a display lost later must not join it a second time.
  noteRunningGame(nullptr, nullptr, false);
}

// The default argument of shutDownEngine is not part of its type, so this two-parameter form is
// what fits EngineEndWithoutDisplay.
void shutDownEngineWithoutDisplay(std::unique_ptr<Project> project, bool rendererRan) {
  shutDownEngine(std::move(project), rendererRan, false);
}

}  // namespace

int engineMain(int, char**) {
  // Before the first connection to the display.
  watchWindowSystemFailures(shutDownEngineWithoutDisplay);
  keepFreedMemoryForReuse();
  // SDL makes its environment table on first use, unguarded: make it here,
  // before the services thread and this one can both reach for it.
  SDL_GetEnvironment();
  beginLogCopy();
  printBanner();
  setApplicationMetadata();
  printLine("System page size: " + std::to_string(systemPageSize()));
  // From here until awaitServices the Lua state belongs to the other thread; nothing in between
  // may use luaState.
  std::future<bool> services = launchEngineServices();

  const std::string executable = getExePath();
  setErrorBoxHelper(runningExecutableFile());
  const std::string folder = parentFolder(executable);
  // The bare folder is mounted just long enough to read the ini file, then cleared so that loose
  // files beside the executable are not served as game data.
  mountSource(folder);
  loadConfigFile("Quillhaven.ini");
  clearSources();
  const std::string exeFolder = folder + "/";
  if (!mountSource(exeFolder + "c2.qha")) {
    showErrorBox(kMissingCoreArchive, kEngineTitle);
    std::abort();
  }

  LoadedGame game = loadGame(exeFolder);
  if (!game.project) {
    // The first error is kept as well as logged. If arch.qha is absent, for example, the boot
    // project starts with "Could not open game file(s)." in QUILLHAVEN_LOADERRORS.
    logWarning(game.firstError);
    std::string bootError;
    game.project = loadBootProject(exeFolder, bootError);
    if (!game.project) {
      logWarning(bootError);
      showErrorBox("BOOTUP ERRORS:\n" + game.firstError + "\n'c1.qha' is missing or corrupted.",
                   kEngineTitle);
      // The result does not matter here, but the task must have ended before the shutdown below
      // closes what it is still building.
      awaitServices(services);
      shutdownEngineServices();
      clearSources();
      printCompleted();
      return 1;
    }
  }
  // For a player's bug report: the game's (or the boot project's) folder.
  if (!userFolderPath().empty()) writeLogCopyTo(userFolderPath() + kLogFileName);

  WindowSettings settings = windowSettingsFromConfig();
  // Applied after the configuration, so the project's values win over the configured ones.
  applyProjectDisplay(*game.project, settings);
  bool rendererRan = false;
  const bool displayReady = bringUpWindowAndRenderer(settings, rendererRan);
  // Awaited even when the display failed, because shutDownEngine needs the task finished in either
  // case.
  const bool servicesUp = awaitServices(services);
  if (servicesUp && displayReady) {
    // Comes before startProject so that the project's scripts can already read the global.
    setLoadErrors(luaState, game.firstError);
    registerBuiltinMaterials();
    startProject(luaState, game.project.get());
    upscaleMaterial = getResource("Material", "*PixelUpscale2D");
    acquireResourceReference(upscaleMaterial);
    runGame(game.project, rendererRan);
  }
  // Reached after a game and after a failed start alike; rendererRan is false if the renderer was
  // never tried.
  shutDownEngine(std::move(game.project), rendererRan);
  endIfWindowSystemFailed();
  return 0;
}

}  // namespace qh
