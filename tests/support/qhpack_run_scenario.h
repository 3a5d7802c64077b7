#pragma once

// qhpack --run and --watch as an author uses them, the same on Linux and
// under Wine: a small game folder, the packer started in a process of the
// test's own (TestChild, whose output the test reads as it comes), changes
// saved in place, by rename-over, in a new folder and with a syntax error,
// and the game's window closed as a player closes it. Header-only; the test
// file registers the child action (QH_QHPACK_CHILD_ACTION) and says how to
// start the packer and close the window.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_spawn.h"
#include "tests/support/test_child.h"
#include "tests/support/test_environment.h"

namespace qh::test {

namespace fs = std::filesystem;

// The child: arguments are a folder for TMPDIR (the system's temporary
// folder, where qhpack makes its run folder; none: as it is), then the
// program and its arguments; it ends with the program's status. The games play through
// OpenAL Soft's null driver.
#define QH_QHPACK_CHILD_ACTION                                                                     \
  QH_TEST_CHILD_ACTION(runQhpack) {                                                                \
    if (arguments.size() < 2) return 100;                                                          \
    if (!arguments[0].empty()) ::qh::test::setEnvironmentVariable("TMPDIR", arguments[0].c_str()); \
    ::qh::test::setEnvironmentVariable("ALSOFT_DRIVERS", "null");                                  \
    const std::vector<std::string> program(arguments.begin() + 1, arguments.end());                \
    return ::qh::runProgram({program[0], false, program, ""});                                     \
  }

inline constexpr const char* kWatchedTitle = "Watched";

inline void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The game of version `version`: says when it started and first drew, ticks
// once a second, and ends itself after `frames` updates (0: never, but after
// two minutes, so that a failed test leaves nothing running for long).
inline std::string watchedScript(int version, int frames = 0) {
  const std::string v = std::to_string(version);
  return "Self.depth = 0\n"
         "function Self:Activated()\n"
         "  setCaption(\"" +
         std::string(kWatchedTitle) +
         "\")\n"
         "  self.frames = 0\n"
         "  print(\"game " +
         v +
         " started\")\n"
         "end\n"
         "function Self:Update()\n"
         "  self.frames = self.frames + 1\n"
         "  if self.frames % 60 == 0 then print(\"game " +
         v +
         " tick \" .. self.frames // 60 .. \".\") end\n"
         "  if self.frames == " +
         std::to_string(frames > 0 ? frames : 7200) +
         " then\n"
         "    print(\"game " +
         v +
         " ends itself\")\n"
         "    endGame()\n"
         "  end\n"
         "end\n"
         "function Self:Draw()\n"
         "  if not self.drawn then self.drawn = true; print(\"game " +
         v +
         " drawn\") end\n"
         "end\n";
}

// A project folder "watched" under `folder` holding that game.
inline fs::path writeWatchedGame(const fs::path& folder, int version, int frames = 0) {
  const fs::path project = folder / "watched";
  writeText(project / "project.json",
            "{\"name\": \"watched\", \"title\": \"" + std::string(kWatchedTitle) +
                "\", \"author\": \"Me\", \"year\": \"2026\", \"version\": \"1.0\",\n"
                " \"gameSize\": [320, 180], \"windowSize\": [320, 180],\n"
                " \"minWindowSize\": [320, 180], \"maxWindowSize\": [-1, -1],\n"
                " \"startScript\": \"main\", \"lockGameSize\": true, \"resizable\": true,\n"
                " \"schemas\": [],\n"
                " \"resources\": {\"Script\": {\"folder\": \"scripts\", \"names\": []}},\n"
                " \"languages\": [\"\"]}\n");
  writeText(project / "scripts" / "main.lua", watchedScript(version, frames));
  return project;
}

// Where `text` is in the child's output at or after `from` (waiting up to
// `limit` for it); npos when it does not come.
inline std::size_t waitForOutputAfter(TestChild& child, const std::string& text, std::size_t from,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t at = child.output().find(text, from);
    if (at != std::string::npos) return at;
    if (std::chrono::steady_clock::now() >= end) return std::string::npos;
    // Reads on until more than what is there now shows (or the limit); at
    // the output's end there is nothing to wait for.
    const std::size_t had = child.output().size();
    child.waitForOutput(child.output() + "\x01", std::chrono::milliseconds(200));
    if (child.output().size() == had) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// How the scenario starts the packer and closes the game's window on one
// system.
struct QhpackRunner {
  // The program and its arguments for `qhpack ARGUMENTS...`.
  std::function<std::vector<std::string>(const std::vector<std::string>& arguments)> command;
  std::function<void()> closeWindow;
  // Limits: a Windows program's start under Wine takes longer.
  std::chrono::seconds gameStart{60};
  // Whether the packer's temporary folder is one of the test's own (TMPDIR).
  bool ownTemporaryFolder = true;
};

inline std::vector<std::string> childArguments(const QhpackRunner& runner,
                                               const fs::path& temporary,
                                               const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {runner.ownTemporaryFolder ? temporary.string() : ""};
  arguments.insert(arguments.end(), command.begin(), command.end());
  return arguments;
}

// qhpack --run of a game that ends itself: the game's lines, in order, and
// its status.
inline void runEndsWithTheGame(const QhpackRunner& runner, const fs::path& folder) {
  const fs::path project = writeWatchedGame(folder, 1, 30);
  fs::create_directories(folder / "tmp");
  TestChild child("runQhpack", childArguments(runner, folder / "tmp",
                                              runner.command({"--run", project.string()})));
  ASSERT_TRUE(child.started());
  const TestChild::End end = child.wait();
  const std::string& out = child.output();
  EXPECT_FALSE(end.killed) << out;
  EXPECT_EQ(end.exitCode, 0) << out;
  std::size_t at = 0;
  for (const char* line : {"Quillhaven has begun.", "game 1 started", "game 1 drawn",
                           "game 1 ends itself", "Quillhaven has completed."}) {
    at = out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << out;
  }
  for (const char* unwanted : {"WARNING", "ERROR", "Validation"})
    EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
}

// A project the packer refuses: its message, no game and status 1.
inline void runOfARefusedProjectStartsNoGame(const QhpackRunner& runner, const fs::path& folder) {
  const fs::path project = writeWatchedGame(folder, 1, 30);
  writeText(project / "scripts" / "main.lua", "Self.depth = = 0\n");
  fs::create_directories(folder / "tmp");
  TestChild child("runQhpack", childArguments(runner, folder / "tmp",
                                              runner.command({"--run", project.string()})));
  const TestChild::End end = child.wait();
  const std::string& out = child.output();
  EXPECT_EQ(end.exitCode, 1) << out;
  EXPECT_NE(out.find("main.lua"), std::string::npos) << out;
  EXPECT_NE(out.find(":1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Quillhaven has begun."), std::string::npos) << out;
}

// qhpack --run --watch through a session of changes.
inline void watchFollowsTheAuthorsSaves(const QhpackRunner& runner, const fs::path& folder) {
  const fs::path project = writeWatchedGame(folder, 1);
  const fs::path main = project / "scripts" / "main.lua";
  fs::create_directories(folder / "tmp");
  TestChild child("runQhpack",
                  childArguments(runner, folder / "tmp",
                                 runner.command({"--run", project.string(), "--watch"})));
  ASSERT_TRUE(child.started());
  std::size_t at = waitForOutputAfter(child, "game 1 drawn", 0, runner.gameStart);
  ASSERT_NE(at, std::string::npos) << child.output();

  // Written in place: the old game ends in order, then the new one starts.
  writeText(main, watchedScript(2));
  at = waitForOutputAfter(child, "game 2 drawn", at, runner.gameStart);
  ASSERT_NE(at, std::string::npos) << child.output();
  {
    const std::string& out = child.output();
    const std::size_t completed = out.find("Quillhaven has completed.");
    ASSERT_NE(completed, std::string::npos) << out;
    EXPECT_LT(completed, out.find("game 2 started")) << out;
  }

  // Saved as an editor does: a new file renamed over the old one.
  writeText(project / "scripts" / "main.lua.new", watchedScript(3));
  fs::rename(project / "scripts" / "main.lua.new", main);
  at = waitForOutputAfter(child, "game 3 drawn", at, runner.gameStart);
  ASSERT_NE(at, std::string::npos) << child.output();

  // A new folder, and a Script that does not compile in it once that folder
  // is watched: the packer's message names the file and the line; game 3
  // goes on (it ticks on).
  fs::create_directories(project / "scripts" / "more");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  writeText(project / "scripts" / "more" / "broken.lua", "local a = 1\nlocal = 2\n");
  const std::size_t refused = waitForOutputAfter(child, "broken.lua", at);
  ASSERT_NE(refused, std::string::npos) << child.output();
  const std::size_t lineEnd = child.output().find('\n', refused);
  EXPECT_NE(child.output().substr(refused, lineEnd - refused).find(":2:"), std::string::npos)
      << child.output();
  // The tick after the refusal's message.
  std::string lastTick;
  for (int tick = 1; tick < 7200 / 60; ++tick) {
    const std::string text = "game 3 tick " + std::to_string(tick) + ".";
    if (child.output().find(text) == std::string::npos) {
      lastTick = text;
      break;
    }
  }
  EXPECT_NE(waitForOutputAfter(child, lastTick, refused, std::chrono::seconds(20)),
            std::string::npos)
      << child.output();
  EXPECT_EQ(child.output().find("game 4"), std::string::npos) << child.output();

  // The window closed: the game ends, and the watch with it.
  runner.closeWindow();
  const TestChild::End end = child.wait();
  const std::string& out = child.output();
  EXPECT_FALSE(end.killed) << out;
  EXPECT_EQ(end.exitCode, 0) << out;
  EXPECT_EQ(out.find("game 3 ends itself"), std::string::npos) << out;
  const std::string completed = "Quillhaven has completed.";
  EXPECT_EQ(out.rfind(completed), out.find_last_not_of(" \r\n") + 1 - completed.size()) << out;
  for (const char* unwanted : {"WARNING", "ERROR", "Validation"})
    EXPECT_EQ(out.find(unwanted), std::string::npos) << unwanted << "\n" << out;
}

}  // namespace qh::test
