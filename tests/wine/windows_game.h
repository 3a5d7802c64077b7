#pragma once

// The Windows build as the tests in this folder run it: quillhaven.exe and
// its DLLs from the Windows tree (QH_WINDOWS_TREE) in a folder with the
// archives a game needs, started under Wine by scripts/wine-run.sh in a Wine
// prefix; and the Windows tree's Win32 probe, which reports what Win32 says
// of the windows on the desktop and posts WM_CLOSE to them. Header-only.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qh::test {

namespace fs = std::filesystem;

inline const fs::path kWindowsTree = QH_WINDOWS_TREE;
inline const fs::path kWindowsApp = kWindowsTree / "app";
inline const fs::path kWineRun = fs::path(QH_SOURCE_DIR) / "scripts" / "wine-run.sh";
inline const fs::path kWin32Probe = kWindowsTree / "tests" / "wine" / "qh_win32_probe.exe";
inline constexpr const char* kEngineTitle = "Quillhaven Engine 5.2 by Tolvane";
inline constexpr const char* kCompleted = "\nQuillhaven has completed.\n";

// A Wine prefix and the name of its Windows user. A program runs as the user
// named by its USER variable (C:\users\NAME, with its own AppData), which the
// prefix's session takes from the program that starts it.
struct WinePrefix {
  fs::path folder;
  std::optional<std::string> user;  // given to every program run there; none: the environment's
};

// The Windows tree's own prefix, which its tests under ctest use too.
inline WinePrefix treePrefix() { return {kWindowsTree / "wine", std::nullopt}; }

// A prefix of its own whose Windows user is named "Zoë" (C:\users\Zoë): a
// player whose user folder, and every path below it, is outside ASCII.
// Made on first use (about half a minute).
inline WinePrefix zoePrefix() { return {kWindowsTree / "wine-zoe", "Zo\u00eb"}; }

// Runs a Windows program under Wine in `prefix`. Its output comes with "\n"
// line ends (a Windows program's text-mode output has "\r\n"). Wine turns the
// Unix environment and arguments into Windows text by the host's character
// set: UTF-8 is set here, so that names outside ASCII pass unchanged.
inline ProcessResult runUnderWine(const WinePrefix& prefix, const fs::path& program,
                                  const std::vector<std::string>& arguments,
                                  ProcessOptions options) {
  std::vector<std::string> args = {"--prefix", prefix.folder.string(), program.string()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  options.environment.emplace_back("LC_ALL", "C.UTF-8");
  if (prefix.user) options.environment.emplace_back("USER", *prefix.user);
  ProcessResult result = runProcess(kWineRun.string(), args, options);
  std::string& out = result.output;
  std::string clean;
  clean.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')) clean += out[i];
  out = std::move(clean);
  return result;
}

// A window as the probe printed it: its named values ("pid", "image",
// "full", "client", ...) and the texts of its child windows.
struct Win32Window {
  std::map<std::string, std::string> values;
  std::vector<std::string> texts;
  const std::string& operator[](const std::string& name) const {
    static const std::string none;
    const auto found = values.find(name);
    return found == values.end() ? none : found->second;
  }
  // Numbers of a value holding several ("client": left top width height).
  std::vector<long> numbers(const std::string& name) const {
    std::vector<long> result;
    std::istringstream in((*this)[name]);
    for (long n; in >> n;) result.push_back(n);
    return result;
  }
};

struct ProbeResult {
  bool found = false;  // the probe's exit status said so
  std::vector<Win32Window> windows;
  std::string output;
};

// Asks the probe ("wait TITLE STATE SECONDS" or "close TITLE SECONDS"; see
// wine/win32_probe.cpp) in `prefix`, whose session the game's runs share.
inline ProbeResult probeWindows(const WinePrefix& prefix, const std::vector<std::string>& request,
                                int seconds) {
  std::vector<std::string> arguments = request;
  arguments.push_back(std::to_string(seconds));
  ProcessOptions options;
  options.timeout = std::chrono::seconds(seconds + 60);
  const ProcessResult run = runUnderWine(prefix, kWin32Probe, arguments, options);
  ProbeResult result;
  result.found = run.exitCode == 0;
  result.output = run.output;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("hwnd\t", 0) != 0) continue;
    Win32Window window;
    std::istringstream fields(line);
    for (std::string name, value;
         std::getline(fields, name, '\t') && std::getline(fields, value, '\t');) {
      if (name == "text")
        window.texts.push_back(value);
      else
        window.values[name] = value;
    }
    result.windows.push_back(std::move(window));
  }
  return result;
}

// A game's folder as a player has it: quillhaven.exe and the DLLs beside it
// in the Windows tree, the engine's archives c1.qha and c2.qha, the game's
// archive as arch.qha (none: the sample's) and a Quillhaven.ini naming the
// game (none: the sample's own). The folder is made when missing.
inline void makeWindowsGameFolder(const fs::path& folder, const fs::path& game = {},
                                  const std::string& codename = {}) {
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(kWindowsApp)) {
    const std::string name = entry.path().filename().string();
    const bool dll = entry.path().extension() == ".dll";
    if (dll || name == "quillhaven.exe" || name == "c1.qha" || name == "c2.qha")
      fs::copy_file(entry.path(), folder / name);
  }
  fs::copy_file(game.empty() ? kWindowsApp / "arch.qha" : game, folder / "arch.qha");
  if (codename.empty())
    fs::copy_file(kWindowsApp / "Quillhaven.ini", folder / "Quillhaven.ini");
  else
    std::ofstream(folder / "Quillhaven.ini") << "[project]\ncodename = " << codename << "\n";
}

// How a game of the tests runs: in its folder, with OpenAL Soft's null
// driver (ALSOFT_DRIVERS), bounded in time.
inline ProcessOptions windowsGameOptions(const fs::path& folder) {
  ProcessOptions options;
  options.workingDir = folder;
  options.timeout = std::chrono::seconds(180);
  options.environment = {{"ALSOFT_DRIVERS", "null"}};
  options.signal = 0;  // what ends a game is the test's to do
  return options;
}

inline ProcessResult runWindowsGame(const WinePrefix& prefix, const fs::path& folder,
                                    const ProcessOptions& options) {
  return runUnderWine(prefix, folder / "quillhaven.exe", {}, options);
}

// Closes the game's window as a player does (WM_CLOSE, posted by the probe);
// the window bears `title`.
inline void closeWindowTitled(const WinePrefix& prefix, const std::string& title) {
  const ProbeResult closed = probeWindows(prefix, {"close", title}, 60);
  EXPECT_TRUE(closed.found) << "no window titled " << title << "\n" << closed.output;
}

// The orderly end: exit code 0, the last line the shutdown's, and neither a
// warning, an error nor a validation message on the way.
inline void expectCleanEnd(const ProcessResult& result) {
  const std::string& out = result.output;
  EXPECT_FALSE(result.timedOut) << out;
  EXPECT_EQ(result.endSignal, 0) << out;
  EXPECT_EQ(result.exitCode, 0) << out;
  EXPECT_TRUE(
      out.size() >= std::string(kCompleted).size() &&
      out.compare(out.size() - std::string(kCompleted).size(), std::string::npos, kCompleted) == 0)
      << out;
  for (const char* unwanted : {"WARNING", "ERROR", " left open", "Validation", "VUID", "panic"})
    EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
}

}  // namespace qh::test
