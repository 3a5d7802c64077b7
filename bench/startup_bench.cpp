// The real executable with the sample game, under the display of the
// environment (run it under xvfb-run): time from process start to the first
// presented frame, cold and with the pipeline-cache file of an earlier run,
// and the CPU time an idle game spends per frame, by thread.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kApp = fs::path(QH_BINARY_DIR) / "app";
constexpr const char* kFirstFrame = "Sample game: first frame drawn.";

struct RunningGame {
  pid_t pid = -1;
  int output = -1;
  std::string text;

  // Starts the sample with its user folders under `home`.
  explicit RunningGame(const fs::path& home) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("ALSOFT_DRIVERS", "null", 1);
      signal(SIGINT, SIG_DFL);
      if (chdir(kApp.c_str()) != 0) _exit(127);
      execl((kApp / "quillhaven").c_str(), "quillhaven", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    output = fds[0];
  }

  // Reads until `marker` was printed; false at the end of the output.
  bool waitFor(const char* marker) {
    char buffer[4096];
    while (text.find(marker) == std::string::npos) {
      const ssize_t n = read(output, buffer, sizeof buffer);
      if (n <= 0) return false;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  ~RunningGame() {
    if (pid > 0) {
      kill(pid, SIGINT);
      char buffer[4096];
      while (read(output, buffer, sizeof buffer) > 0) {
      }
      waitpid(pid, nullptr, 0);
    }
    if (output >= 0) close(output);
  }
};

void firstFrame(benchmark::State& state, bool keepCache) {
  const fs::path home =
      fs::temp_directory_path() / ("qh-startup-bench-" + std::to_string(getpid()));
  fs::remove_all(home);
  if (keepCache) RunningGame(home).waitFor(kFirstFrame);  // leaves the cache file behind
  for (auto _ : state) {
    if (!keepCache) fs::remove_all(home);
    fs::create_directories(home / "data");
    const auto start = Clock::now();
    RunningGame game(home);
    if (!game.waitFor(kFirstFrame)) {
      state.SkipWithError("the sample did not draw (is there a display?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  fs::remove_all(home);
}

void startup_first_frame_cold(benchmark::State& state) { firstFrame(state, false); }
void startup_first_frame_cached(benchmark::State& state) { firstFrame(state, true); }
BENCHMARK(startup_first_frame_cold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(startup_first_frame_cached)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// utime + stime in clock ticks of each thread, by thread name (the main
// thread as "main").
std::map<std::string, double> threadTicks(pid_t pid) {
  std::map<std::string, double> ticks;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream file(task.path() / "stat");
    std::string line;
    std::getline(file, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    if (task.path().filename() == std::to_string(pid)) name = "main";
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) {
        stime = std::stod(field);
        break;
      }
    }
    ticks[name] += utime + stime;
  }
  return ticks;
}

// CPU milliseconds per frame at 60 frames a second over 10 s, idle game.
void idle_cpu(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("qh-idle-bench-" + std::to_string(getpid()));
  fs::create_directories(home / "data");
  const double msPerTick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (auto _ : state) {
    RunningGame game(home);
    if (!game.waitFor(kFirstFrame)) {
      state.SkipWithError("the sample did not draw (is there a display?)");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = threadTicks(game.pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const auto after = threadTicks(game.pid);
    double total = 0;
    for (const auto& [name, ticks] : after) {
      auto it = before.find(name);
      const double used = (ticks - (it == before.end() ? 0 : it->second)) * msPerTick / 600.0;
      total += used;
      state.counters["ms/frame " + name] += used;
    }
    state.counters["ms/frame total"] = total;
  }
  fs::remove_all(home);
}
BENCHMARK(idle_cpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
