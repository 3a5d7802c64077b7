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
#include "core/config_file.h"
#include "core/display.h"
#include "core/engine_requests.h"
#include "core/engine_texts.h"
#include "core/error_box.h"
#include "core/event_pump.h"
#include "core/file_sources.h"
#include "core/frame_loop.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/user_folder.h"
#include "core/window.h"
#include "graphics/frame/frame_drawing.h"
#include "graphics/materials/materials.h"
#include "graphics/vulkan/renderer.h"
#include "input/device_sources.h"
#include "input/input_step.h"
#include "input/system_source.h"
#include "platform/system_info.h"
#include "platform/x_connection.h"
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
  LoadedGame game;
  const std::string codename = getConfig("project:codename");
  const std::string userFolder = preferenceFolder(codename.c_str());
  mountSource(exeFolder + "p2.qha");
  mountSource(exeFolder + "p1.qha");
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
  clearSources();
  mountSource(exeFolder + "c2.qha");
  mountSource(exeFolder + "c1.qha");
  const std::string bootFolder = preferenceFolder("Quillhaven");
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
  rendererRan = true;
  const std::string error =
      initRenderer(window->deviceName, window->projectName.c_str(), window->window,
                   window->pixelWidth, window->pixelHeight.load());
  if (error.empty()) return true;
  const std::string message = std::string(kGraphicsLeadText) + error + ".";
  logError(message);
  presentErrorBox(message, "QHE Graphics Error");
  return false;
}

void setLoadErrors(lua_State* L, const std::string& firstError) {
  if (!L || firstError.empty()) return;
  lua_pushlstring(L, firstError.data(), firstError.size());
  lua_setglobal(L, "QUILLHAVEN_LOADERRORS");
}

// Everything after the engine services: renderer, window (unless it is
// gone), project, sources.
void shutDownEngine(std::unique_ptr<Project> project, bool rendererRan, bool withDisplay = true) {
  shutdownEngineServices();
  if (rendererRan) shutdownRenderer();
  if (withDisplay) shutDownDisplay();
  if (currentProject == project.get()) currentProject = nullptr;
  project.reset();
  clearSources();
  printCompleted();
}

// What the end after a lost display takes over from engineMain and runGame.
struct RunningGame {
  std::thread::id mainThread;
  std::thread* gameThread = nullptr;
  std::unique_ptr<Project>* project = nullptr;
  bool rendererRan = false;
};
RunningGame runningGame;

using Clock = std::chrono::steady_clock;

// Where the game thread is, for the end after a lost display: it may itself
// meet the loss and then waits there for the main thread to end the process.
enum GameThreadPlace : int { kGameThreadRuns, kGameThreadReturned, kGameThreadParked };
class GameThreadWhereabouts {
 public:
  void set(GameThreadPlace place) {
    {
      std::lock_guard lock(mutex_);
      place_ = place;
    }
    changed_.notify_all();
  }
  // The place once the thread left its frame loop, or kGameThreadRuns at
  // `deadline`.
  GameThreadPlace waitUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return place_ != kGameThreadRuns; });
    return place_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  GameThreadPlace place_ = kGameThreadRuns;
};
GameThreadWhereabouts gameThreadPlace;
std::atomic<std::thread::id> gameThreadId{};  // set by the game thread itself

// Until the game thread starts, a failed window system ends the process at
// once: nothing runs yet that an orderly end would have to stop.
std::atomic<bool> gameStarted{false};
// A protocol error ended the game: the process exits with 1.
std::atomic<bool> windowSystemFailed{false};

// The ends after a failed window system are bounded: a present to a lost or
// destroyed window may hold the game thread in the driver for good, and the
// orderly end waits for it. The game thread gets the first part, the rest
// of the end the remainder; then the process ends at once.
constexpr auto kGameThreadReturnLimit = std::chrono::milliseconds(1000);
constexpr auto kFailedEndLimit = std::chrono::milliseconds(1900);

// Ends the process with 1 without static destruction: after a failed
// window system a thread may be parked for good, and the end's own cut-off
// may still fire beneath it.
[[noreturn]] void exitAfterWindowSystemFailure() {
  std::cout.flush();
  std::fflush(stdout);
  std::_Exit(1);
}

// From the first failure on, once: the process ends at `deadline` at the
// latest. A save job cut off there leaves the previous file in place (a save
// is written beside it and renamed in).
void cutTheEndAt(Clock::time_point deadline) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return;
  try {
    std::thread([deadline] {
      std::this_thread::sleep_until(deadline);
      logError("The game did not end in time after the window system failed; ending at once.");
      exitAfterWindowSystemFailure();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the orderly end goes on unbounded.
  }
}

// The X server went away: the game ends as on its other fatal paths, every
// thread joined (or parked in here) and the display never touched again, and
// the process exits with 1. Only the main thread ends the game; the game
// thread parks here until it has; any other thread, the end meeting the loss
// again, or a game thread that does not leave the driver in time ends the
// process at once, without an abort, once the saves under way have written
// their files (within the bound).
[[noreturn]] void endAfterDisplayLoss() {
  static std::atomic<bool> reported{false};
  static std::atomic<Clock::rep> lostAt{0};  // when it was first met
  if (!reported.exchange(true)) {
    const Clock::time_point now = Clock::now();
    lostAt.store(now.time_since_epoch().count());
    cutTheEndAt(now + kFailedEndLimit);
    logError("Display connection lost");
    closeEngineRequests();
    stopGame();
  }
  const std::thread::id self = std::this_thread::get_id();
  if (self == gameThreadId.load()) {
    abandonEngineRequestPush();
    gameThreadPlace.set(kGameThreadParked);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  const Clock::rep firstMet = lostAt.load();
  const Clock::time_point lost =
      firstMet ? Clock::time_point(Clock::duration(firstMet)) : Clock::now();
  std::thread* gameThread = runningGame.gameThread;
  static bool mainThreadEnding = false;  // main thread only
  if (gameThread && self == runningGame.mainThread && !mainThreadEnding) {
    mainThreadEnding = true;
    closeInputDevices();
    const GameThreadPlace place = gameThreadPlace.waitUntil(lost + kGameThreadReturnLimit);
    if (place == kGameThreadRuns) {
      logError("The game thread did not return from the graphics driver; ending at once.");
    } else {
      if (place == kGameThreadReturned)
        gameThread->join();
      else
        gameThread->detach();
      shutDownEngine(std::move(*runningGame.project), runningGame.rendererRan, false);
    }
  }
  // A save cut off would leave the previous file; one that can finish in
  // the bound is not lost.
  awaitStartedDataJobs(lost + kFailedEndLimit);
  exitAfterWindowSystemFailure();
}

// A protocol error (the window destroyed from outside, a request the server
// refused): reported once, and the game ends as after the window's close,
// within the same bound; later errors belong to the same failure. Runs on the
// thread whose X call met the error, which must not wait here.
void endAfterWindowSystemError(const char* description) {
  if (windowSystemFailed.exchange(true)) return;
  logError(std::string("ERROR: Window system error: ") + description);
  if (!gameStarted.load()) exitAfterWindowSystemFailure();
  cutTheEndAt(Clock::now() + kFailedEndLimit);
  stopGame();
}

void runGame(std::unique_ptr<Project>& project, bool rendererRan) {
  setFrameInputPass(runFrameInputPass);
  setFrameDrawStep(drawFrame);
  gameStarted.store(true);
  std::thread gameThread([] {
    gameThreadId.store(std::this_thread::get_id());
    runFrameLoop();
    gameThreadPlace.set(kGameThreadReturned);
  });
  runningGame = {std::this_thread::get_id(), &gameThread, &project, rendererRan};
  createSystemSource();
  runMainLoop();
  closeInputDevices();
  gameThread.join();
  runningGame = {};
}

}  // namespace

int engineMain(int, char**) {
  // Before the first connection to the display.
  handleXFailures(endAfterDisplayLoss, endAfterWindowSystemError);
  keepFreedMemoryForReuse();
  // SDL makes its environment table on first use, unguarded: make it here,
  // before the services thread and this one can both reach for it.
  SDL_GetEnvironment();
  printBanner();
  setApplicationMetadata();
  printLine("System page size: " + std::to_string(systemPageSize()));
  std::future<bool> services = launchEngineServices();

  const std::string executable = getExePath();
  setErrorBoxHelper("/proc/self/exe");
  const std::string folder = parentFolder(executable);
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
    logWarning(game.firstError);
    std::string bootError;
    game.project = loadBootProject(exeFolder, bootError);
    if (!game.project) {
      logWarning(bootError);
      showErrorBox("BOOTUP ERRORS:\n" + game.firstError + "\n'c1.qha' is missing or corrupted.",
                   kEngineTitle);
      awaitServices(services);
      shutdownEngineServices();
      clearSources();
      printCompleted();
      return 1;
    }
  }

  WindowSettings settings = windowSettingsFromConfig();
  applyProjectDisplay(*game.project, settings);
  bool rendererRan = false;
  const bool displayReady = bringUpWindowAndRenderer(settings, rendererRan);
  const bool servicesUp = awaitServices(services);
  if (servicesUp && displayReady) {
    setLoadErrors(luaState, game.firstError);
    registerBuiltinMaterials();
    startProject(luaState, game.project.get());
    upscaleMaterial = getResource("Material", "*PixelUpscale2D");
    acquireResourceReference(upscaleMaterial);
    runGame(game.project, rendererRan);
  }
  shutDownEngine(std::move(game.project), rendererRan);
  // The cut-off armed by a protocol error sleeps on and would log into the
  // objects that static destruction takes down.
  if (windowSystemFailed.load()) exitAfterWindowSystemFailure();
  return 0;
}

}  // namespace qh
