#pragma once

// The real executable as a child process of the benchmark, its output read
// through a pipe; and copies of the sample whose main script a patch archive
// replaces. A folder holding the Windows build (quillhaven.exe, from a
// Windows tree's app/) runs under Wine through scripts/wine-run.sh, in the
// Wine prefix that QH_WINE_PREFIX names (wine-run.sh's default without it).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_name.h"
#include "resources/kind_entry_prefixes.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/script_entry_writer.h"

namespace qh::bench {

namespace fs = std::filesystem;

inline const fs::path kApp = fs::path(QH_BINARY_DIR) / "app";
inline constexpr const char* kFirstFrame = "Sample game: first frame drawn.";

inline bool holdsWindowsBuild(const fs::path& folder) {
  return fs::exists(folder / "quillhaven.exe");
}

struct RunningGame {
  pid_t pid = -1;
  int output = -1;
  std::string text;
  int status = 0;       // waitpid's, once waitForExit saw the end
  bool closed = false;  // the output has ended
  bool underWine = false;

  // Starts the sample (or the copy in `folder`) with its user folders under
  // `home`, on `display` when one is given (else the environment's).
  explicit RunningGame(const fs::path& home, const fs::path& folder = kApp,
                       const std::optional<std::string>& display = std::nullopt)
      : underWine(holdsWindowsBuild(folder)) {
    // wine-run.sh ends by executing Wine in its own process: the game's
    // process is this one under either build.
    const std::string wineRun = (fs::path(QH_SOURCE_DIR) / "scripts" / "wine-run.sh").string();
    start(home, folder,
          underWine ? std::vector<std::string>{wineRun, (folder / "quillhaven.exe").string()}
                    : std::vector<std::string>{(folder / "quillhaven").string()},
          display, {});
  }

  // Starts `command` (a program that runs the game: qhpack --run) in
  // `folder`, with `environment` set on top of the game's.
  RunningGame(const fs::path& home, const fs::path& folder, const std::vector<std::string>& command,
              const std::vector<std::pair<std::string, std::string>>& environment) {
    start(home, folder, command, std::nullopt, environment);
  }

  void start(const fs::path& home, const fs::path& folder, const std::vector<std::string>& command,
             const std::optional<std::string>& display,
             const std::vector<std::pair<std::string, std::string>>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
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
      if (display) setenv("DISPLAY", display->c_str(), 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      signal(SIGINT, SIG_DFL);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    output = fds[0];
  }

  // Reads what is there within `limit` (none: waits); false at the end of
  // the output or past the limit.
  bool readSome(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    pollfd ready{output, POLLIN, 0};
    if (poll(&ready, 1, limit ? static_cast<int>(limit->count()) : -1) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(output, buffer, sizeof buffer);
    if (n <= 0) {
      closed = true;
      return false;
    }
    append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // A Windows program's text-mode output ends its lines with "\r\n": the
  // "\r"s are left out.
  void append(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!underWine || bytes[i] != '\r') text += bytes[i];
  }

  // Reads until `marker` was printed; false at the end of the output.
  bool waitFor(const char* marker) {
    while (text.find(marker) == std::string::npos)
      if (!readSome()) return false;
    return true;
  }

  // Reads to the end of the output and waits for the exit; false when it did
  // not come within `limit` (the game is then killed).
  bool waitForExit(std::chrono::milliseconds limit = std::chrono::hours(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{output, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(output, buffer, sizeof buffer);
      if (n <= 0) break;
      append(buffer, static_cast<std::size_t>(n));
    }
    waitpid(pid, &status, 0);
    pid = -1;
    return true;
  }

  // A game still running is interrupted and its output drained.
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

// A copy of the sample (from `from`) in `folder` whose main script is
// `source` (a patch archive beside the game's).
inline fs::path patchedGame(const fs::path& folder, const std::string& source,
                            const fs::path& from = kApp) {
  fs::create_directories(folder);
  for (const char* file : {"c1.qha", "c2.qha", "arch.qha", "Quillhaven.ini"})
    fs::copy_file(from / file, folder / file, fs::copy_options::overwrite_existing);
  if (!holdsWindowsBuild(from)) {
    fs::copy_file(from / "quillhaven", folder / "quillhaven", fs::copy_options::overwrite_existing);
  } else {
    fs::copy_file(from / "quillhaven.exe", folder / "quillhaven.exe",
                  fs::copy_options::overwrite_existing);
    for (const auto& entry : fs::directory_iterator(from))
      if (entry.path().extension() == ".dll")
        fs::copy_file(entry.path(), folder / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
  }
  const tools::ScriptEntry entry = tools::buildScriptEntry(
      {reinterpret_cast<const std::uint8_t*>(source.data()), source.size()}, "scripts/main.lua");
  const std::uint64_t number = *entryNumberOf(hashEntryName(scriptEntryPrefix() + "scripts/main"));
  tools::writeArchive((folder / "p2.qha").string(), {{number, entry.bytes}});
  return folder;
}

}  // namespace qh::bench
