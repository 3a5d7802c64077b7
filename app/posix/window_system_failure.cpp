#include "app/window_system_failure.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>

#include "core/engine_requests.h"
#include "core/log.h"
#include "core/window.h"
#include "input/device_sources.h"
#include "platform/x11_connection.h"
#include "savedata/data_jobs.h"
#include "script/project.h"

namespace qh {
namespace {

// What the end after a lost display takes over from engineMain and runGame.
struct RunningGame {
  std::thread::id mainThread;
  std::thread* gameThread = nullptr;
  std::unique_ptr<Project>* project = nullptr;
  bool rendererRan = false;
};
RunningGame runningGame;
EngineEndWithoutDisplay endEngineWithoutDisplay = nullptr;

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
      endEngineWithoutDisplay(std::move(*runningGame.project), runningGame.rendererRan);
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

}  // namespace

void watchWindowSystemFailures(EngineEndWithoutDisplay endEngine) {
  endEngineWithoutDisplay = endEngine;
  // Xlib's handlers are process-wide and only Xlib's connections meet them:
  // under another video driver they stay unused.
  handleXFailures(endAfterDisplayLoss, endAfterWindowSystemError);
}

void noteGameStarting() { gameStarted.store(true); }

void noteGameThreadRunning() { gameThreadId.store(std::this_thread::get_id()); }

void noteGameThreadReturned() { gameThreadPlace.set(kGameThreadReturned); }

void noteRunningGame(std::thread* gameThread, std::unique_ptr<Project>* project, bool rendererRan) {
  runningGame = gameThread
                    ? RunningGame{std::this_thread::get_id(), gameThread, project, rendererRan}
                    : RunningGame{};
}

void endIfWindowSystemFailed() {
  if (windowSystemFailed.load()) exitAfterWindowSystemFailure();
}

}  // namespace qh
