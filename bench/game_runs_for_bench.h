#pragma once

// Games run side by side with the peer engine, as child processes under the
// display of the environment: a game folder for the engine (the executable
// and its archives linked in, the game packed by our packer) or for the peer
// (/usr/bin/love, when the system has it), run until its output has shown a
// number of marker lines, with the rate of those lines, the minor page
// faults, the CPU time of the process and of one named thread, and the time
// the presenting thread spent in the X server's calls (the present's cost
// under Xvfb, bench/present_timer_preload.c) taken in between. And the
// machine's load beside every figure, medians of alternating runs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qh::bench {

namespace fs = std::filesystem;

inline const fs::path kPeer = "/usr/bin/love";
inline bool hasPeer() { return fs::exists(kPeer); }

inline void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The one-minute load average (what `uptime` shows first).
inline double machineLoad() {
  std::istringstream fields(readFile("/proc/loadavg"));
  double load = 0;
  fields >> load;
  return load;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// How many runs of each side a side-by-side makes: QH_BENCH_RUNS, else 5.
inline int sideBySideRuns() {
  const char* text = std::getenv("QH_BENCH_RUNS");
  const int runs = text ? std::atoi(text) : 0;
  return runs > 0 ? runs : 5;
}

// The minor page faults of process `pid` so far, all its threads (0 when
// they cannot be read).
inline double minorFaults(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The fields after the command name (which may hold blanks) in brackets:
  // state, ppid, pgrp, session, tty, tpgid, flags, minflt.
  std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
  std::string field;
  for (int i = 0; i < 8; ++i) fields >> field;
  return fields ? std::strtod(field.c_str(), nullptr) : 0;
}

// The CPU time (ns, from the scheduler's own count) of the thread of `pid`
// named `name`; -1 when there is none.
inline double threadCpuNanoseconds(pid_t pid, const std::string& name) {
  std::error_code error;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::string comm = readFile(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    std::istringstream fields(readFile(task.path() / "schedstat"));
    double running = -1;
    fields >> running;
    return running;
  }
  return -1;
}

// The CPU time (ns) of every thread of `pid` so far (threads that have
// ended no longer count).
inline double processCpuNanoseconds(pid_t pid) {
  std::error_code error;
  double total = 0;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const fs::directory_entry& task : fs::directory_iterator(tasks, error)) {
    std::istringstream fields(readFile(task.path() / "schedstat"));
    double running = 0;
    fields >> running;
    total += running;
  }
  return total;
}

struct GameRun {
  double markersPerSecond = 0;  // 0 when the game ended early
  double faultsPerMarker = 0;
  double cpuPerMarker = 0;         // ns, all threads
  double threadCpuPerMarker = -1;  // ns, when a thread was named
  // ns the presenting thread spent handing frames to the X server, in all
  // and on its CPU, when timed (bench/present_timer_preload.c); -1
  // otherwise.
  double presentPerMarker = -1, presentCpuPerMarker = -1;
  // ns that thread slept in the engine's frame wait (SDL_DelayNS), when
  // timed; -1 otherwise.
  double waitPerMarker = -1;
  std::string firstLine, lastLine;  // what followed the marker on its line
};

struct GameCommand {
  fs::path folder;                                               // the working folder
  std::vector<std::string> argv;                                 // argv[0] is the program's path
  std::vector<std::pair<std::string, std::string>> environment;  // added
  // The thread that presents (its name), whose time in the X server calls
  // is taken; empty for none.
  std::string presentThread;
};

// The counters the present timer adds to: nanoseconds and CPU nanoseconds
// in the X server's calls, nanoseconds in the frame wait; -1 each when they
// cannot be read.
struct PresentTimes {
  double wall = -1, cpu = -1, wait = -1;
};
inline PresentTimes readPresentTimer(const fs::path& file) {
  std::ifstream counters(file, std::ios::binary);
  std::uint64_t values[5] = {};
  counters.read(reinterpret_cast<char*>(values), sizeof values);
  if (!counters) return {};
  return {static_cast<double>(values[0]), static_cast<double>(values[2]),
          static_cast<double>(values[3])};
}

// Runs `game` and measures between the `first`th and the `last`th line
// containing `marker` (each marker's number of frames apart: the rate is
// in markers a second); `thread` names the thread whose CPU time is taken.
inline GameRun runGame(const GameCommand& game, const std::string& marker, int first, int last,
                       const std::string& thread = {}) {
  using Clock = std::chrono::steady_clock;
#ifdef QH_PRESENT_TIMER_PATH
  std::error_code error;
  fs::remove(game.folder / "present-timer", error);
#endif
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : game.environment) setenv(name.c_str(), value.c_str(), 1);
#ifdef QH_PRESENT_TIMER_PATH
    if (!game.presentThread.empty()) {
      setenv("LD_PRELOAD", QH_PRESENT_TIMER_PATH, 1);
      setenv("QH_PRESENT_TIMER_FILE", (game.folder / "present-timer").c_str(), 1);
      setenv("QH_PRESENT_TIMER_THREAD", game.presentThread.c_str(), 1);
    }
#endif
    signal(SIGINT, SIG_DFL);
    if (chdir(game.folder.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : game.argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
#ifdef QH_PRESENT_TIMER_PATH
  const fs::path timerFile = game.folder / "present-timer";
#endif
  char buffer[4096];
  int markers = 0;
  Clock::time_point start;
  double startFaults = 0, startCpu = 0, startProcessCpu = 0;
  PresentTimes startPresent;
  GameRun run;
  while (markers < last) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Whole lines only: a marker's line may arrive in two reads.
    for (std::size_t end; markers < last && (end = text.find('\n')) != std::string::npos;) {
      const std::string line = text.substr(0, end);
      text.erase(0, end + 1);
      const std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + marker.size());
      if (++markers == first) {
        start = Clock::now();
        startFaults = minorFaults(pid);
        startProcessCpu = processCpuNanoseconds(pid);
        if (!thread.empty()) startCpu = threadCpuNanoseconds(pid, thread);
#ifdef QH_PRESENT_TIMER_PATH
        if (!game.presentThread.empty()) startPresent = readPresentTimer(timerFile);
#endif
        run.firstLine = rest;
      }
      if (markers == last) {
        run.lastLine = rest;
        const double spans = last - first;
        run.markersPerSecond = spans / std::chrono::duration<double>(Clock::now() - start).count();
        run.faultsPerMarker = (minorFaults(pid) - startFaults) / spans;
        run.cpuPerMarker = (processCpuNanoseconds(pid) - startProcessCpu) / spans;
        if (!thread.empty() && startCpu >= 0)
          run.threadCpuPerMarker = (threadCpuNanoseconds(pid, thread) - startCpu) / spans;
#ifdef QH_PRESENT_TIMER_PATH
        const PresentTimes endPresent = readPresentTimer(timerFile);
        if (startPresent.wall >= 0 && endPresent.wall >= 0) {
          run.presentPerMarker = (endPresent.wall - startPresent.wall) / spans;
          run.presentCpuPerMarker = (endPresent.cpu - startPresent.cpu) / spans;
          run.waitPerMarker = (endPresent.wait - startPresent.wait) / spans;
        }
#endif
      }
    }
  }
  kill(pid, SIGINT);
  while (read(fds[0], buffer, sizeof buffer) > 0) {
  }
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return run;
}

// The engine's executable and archives linked into `folder`, with the
// settings file, a user folder under `folder`/home and the null sound
// driver; its game is to be packed into `folder`/arch.qha. The executable
// is this tree's, or the one in the folder QH_BENCH_APP names (a copy of an
// earlier build, for a before-and-after run).
inline GameCommand engineGameFolder(const fs::path& folder, const std::string& codename) {
  const char* other = std::getenv("QH_BENCH_APP");
  const fs::path app = other && *other ? fs::path(other) : fs::path(QH_BINARY_DIR) / "app";
  fs::create_directories(folder / "home" / "data");
  for (const char* name : {"quillhaven", "c1.qha", "c2.qha"})
    fs::copy_file(app / name, folder / name);
  writeFile(folder / "Quillhaven.ini",
            "[project]\ncodename = " + codename + "\n\n[display]\nstartFullscreen = false\n");
  const std::string home = (folder / "home").string();
  return {folder,
          {(folder / "quillhaven").string()},
          {{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}, {"ALSOFT_DRIVERS", "null"}},
          "qh-game"};
}

// `game` run by the test programs' copy of the executable (which reads the
// test switches from its environment, as the shipped one does not), with
// the switch `name` set to "1": this tree's (in tests/), or the one in the
// folder QH_BENCH_APP names; an earlier build without one read the switches
// itself.
inline GameCommand withTestSwitch(GameCommand game, const std::string& name) {
  const char* other = std::getenv("QH_BENCH_APP");
  const fs::path copy = (other && *other ? fs::path(other) : fs::path(QH_BINARY_DIR) / "tests") /
                        "quillhaven_with_test_switches";
  if (fs::exists(copy)) {
    fs::copy_file(copy, game.folder / copy.filename(), fs::copy_options::overwrite_existing);
    game.argv[0] = (game.folder / copy.filename()).string();
  }
  game.environment.emplace_back(name, "1");
  return game;
}

// Packs the project folder `project` (project.json, scripts/, pictures/)
// into `folder`/arch.qha with our packer.
inline bool packGame(const fs::path& project, const fs::path& folder) {
  const std::string command = std::string(QH_PACKER_PATH) + " " + (folder / "arch.qha").string() +
                              " --project " + project.string() + " > /dev/null";
  return std::system(command.c_str()) == 0;
}

// The peer's conf.lua of every side-by-side: an 800 x 600 window without
// vsync, no sound or joysticks.
inline constexpr const char* kPeerConf = R"(function love.conf(t)
  t.window.width, t.window.height, t.window.vsync = 800, 600, 0
  t.modules.audio, t.modules.sound, t.modules.joystick = false, false, false
end
)";

// The peer's game folder (conf.lua and main.lua written there), run with
// its sound off.
inline GameCommand peerGameFolder(const fs::path& folder, const std::string& conf,
                                  const std::string& main) {
  writeFile(folder / "conf.lua", conf);
  writeFile(folder / "main.lua", main);
  fs::create_directories(folder / "home");
  return {folder,
          {kPeer.string(), folder.string()},
          {{"HOME", (folder / "home").string()}, {"SDL_AUDIODRIVER", "dummy"}},
          "love"};
}

// A minimal project description for a game of one script "main" (and the
// Image "hero" when `withHero`), at 800 x 600, its game size locked or
// following the window.
inline std::string projectJson(const std::string& codename, bool lockGameSize, bool withHero) {
  return std::string(R"({"name": ")") + codename + R"(", "title": "Bench", "author": "bench",
 "year": "2026", "version": "1.0", "gameSize": [800, 600], "windowSize": [800, 600],
 "minWindowSize": [320, 180], "maxWindowSize": [-1, -1], "startScript": "main",
 "lockGameSize": )" +
         (lockGameSize ? "true" : "false") + R"(, "resizable": false, "schemas": [],
 "resources": {"Script": {"folder": "scripts", "names": [["main", "main"]]})" +
         (withHero ? R"(,
               "Image": {"folder": "pictures", "names": [["hero", "hero"]]})"
                   : "") +
         R"(},
 "languages": [""]})";
}

}  // namespace qh::bench
