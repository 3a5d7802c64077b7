// Shows windows on the display
//
// What the real executable tells an author, run beside the core archives
// with a game packed by qhpack: the errors of engine functions name the
// Script and line they were called from, and "[author] stats=1" in
// Quillhaven.ini prints the frame figures once a second.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/engine_run_folder.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProject = R"({"name": "probe", "title": "Probe", "author": "Me",
 "year": "2026", "version": "1.0", "gameSize": [320, 180], "windowSize": [320, 180],
 "minWindowSize": [320, 180], "maxWindowSize": [-1, -1], "startScript": "main",
 "lockGameSize": true, "resizable": false, "schemas": [],
 "resources": {"Script": {"folder": "scripts", "names": []},
               "Material": {"folder": "programs", "names": [["glow", "{\"painter\": \"glow\"}"]]}},
 "languages": [""]}
)";

constexpr const char* kPainter = R"(#version 450
layout(set = 0, binding = 0) uniform Values { vec4 Flash; };
layout(set = 0, binding = 1) uniform sampler2D Texture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = texture(Texture, uv) * Flash; }
)";

struct GameRun {
  int exitCode = -1;
  bool timedOut = false;
  std::string output;
};

// Packs `main` with the project above as arch.qha and runs the engine in a
// folder of its own with `ini` as its Quillhaven.ini.
GameRun packAndRunGame(const std::string& main, const std::string& ini) {
  test::TempFolder folder;
  const fs::path project = folder.path() / "probe";
  fs::create_directories(project / "scripts");
  fs::create_directories(project / "programs");
  std::ofstream(project / "project.json") << kProject;
  std::ofstream(project / "programs" / "glow.frag") << kPainter;
  std::ofstream(project / "scripts" / "main.lua") << main;
  const test::ProcessResult packed =
      test::runProcess(QH_PACKER_PATH, {"arch.qha", "--project", project.string()}, folder.path());
  EXPECT_EQ(packed.exitCode, 0) << packed.output;

  std::ofstream(folder.path() / "Quillhaven.ini") << ini;
  const test::ProcessOptions options = test::prepareEngineRunFolder(folder.path());
  const test::ProcessResult result =
      test::runProcess((folder.path() / "quillhaven").string(), {}, options);
  return {result.exitCode, result.timedOut, result.output};
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Each frame from 2 on makes one mistake; a raised error ends that frame's
// Update at its line. The line numbers are the ones the log must name.
constexpr const char* kMistakes = R"(Self.depth = 0
local glow = openResource("Material", "glow")

function Self:Activated()
  self.frames = 0
  self.body = makeBody({x = 0, y = 0})
  self.shape = addShapes(self.body, {SHAPE_CIRCLE, 4})[1]
end

function Self:Update()
  self.frames = self.frames + 1
  local f = self.frames
  if f == 2 then openResource("Image", "nowhere") end
  if f == 3 then setMaterial(5) end
  if f == 4 then destroyShape(self.shape) end
  if f == 6 then destroyShape(self.shape) end
  if f == 7 then applyForce(self.removed, {1, 0}, {0, 0}) end
  if f == 8 then setPainterValues(nil, glow, {Flash = {1, 0, 0}}) end
  if f >= 9 and f <= 12 then self.body.x = math.huge end
  if f == 9 then self.body.x = math.huge end
  if f == 14 then print("mistakes made") endGame() end
end
)";

TEST(AuthorMessages, EngineFunctionsErrorsNameTheScriptAndLine) {
  const GameRun run = packAndRunGame(kMistakes, "[project]\ncodename = probe\n");
  const std::string& out = run.output;
  EXPECT_FALSE(run.timedOut) << out;
  EXPECT_EQ(run.exitCode, 0) << out;
  const std::vector<std::string> expected = {
      // A name project.json does not list.
      "WARNING: [main]:13: invalid\n",
      // A wrong argument to a drawing function.
      "WARNING: [main]:14: received 'number' but expected 'Material' for argument 1\n",
      // A shape already removed from its body, checked when the deferred
      // removal runs: the place it was asked for.
      "WARNING: [main]:16: received 'nil' but expected 'Shape' for argument 1\n",
      // A body that is gone from the blob.
      "WARNING: [main]:17: received 'nil' but expected 'Body' for argument 1\n",
      // A Painter value of the wrong size.
      "WARNING: [main]:18: Flash\n",
      // A logged warning, not raised: two lines are two messages, one line
      // repeated is suppressed.
      "WARNING: [main]:19: refused inf for 'x'\n",
      "WARNING: [main]:20: refused inf for 'x'\n",
      "(Suppressed a repeated message)\n",
      "mistakes made\n",
  };
  std::size_t from = 0;
  for (const std::string& line : expected) {
    const std::size_t at = out.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing, in order: " << line << "\n" << out;
    from = at + line.size();
  }
  EXPECT_EQ(countOf(out, "refused inf"), 2u) << out;
  EXPECT_EQ(countOf(out, "(Suppressed a repeated message)"), 1u) << out;
  EXPECT_EQ(countOf(out, "WARNING"), 7u) << out;
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
}

// About three seconds of frames, then the end.
constexpr const char* kSteady = R"(Self.depth = 0
function Self:Activated() self.frames = 0 end
function Self:Update()
  self.frames = self.frames + 1
  if self.frames == 200 then endGame() end
end
)";

TEST(AuthorMessages, StatsPrintOneLineASecondOnlyWhenAsked) {
  const std::regex line(
      "stats: (\\d+) frames drawn, (\\d+) updates, game thread work a frame: median "
      "(\\d+\\.\\d\\d) ms, worst (\\d+\\.\\d\\d) ms");
  struct Case {
    const char* name;
    const char* ini;
    bool stats;
  };
  const std::vector<Case> cases = {
      {"asked", "[project]\ncodename = probe\n[author]\nstats=1\n", true},
      {"not asked", "[project]\ncodename = probe\n", false},
      {"another value", "[project]\ncodename = probe\n[author]\nstats=yes\n", false},
  };
  for (const Case& c : cases) {
    const GameRun run = packAndRunGame(kSteady, c.ini);
    const std::string& out = run.output;
    EXPECT_FALSE(run.timedOut) << c.name << "\n" << out;
    EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << out;
    std::istringstream lines(out);
    std::string text;
    int found = 0;
    int updatesCounted = 0;
    while (std::getline(lines, text)) {
      std::smatch parts;
      if (text.find("stats:") == std::string::npos) continue;
      ++found;
      ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
      const int drawn = std::stoi(parts[1]);
      const int updates = std::stoi(parts[2]);
      EXPECT_GE(drawn, 1) << text;
      EXPECT_LE(drawn, updates) << text;
      EXPECT_LE(std::stod(parts[3]), std::stod(parts[4])) << text;
      updatesCounted += updates;
    }
    if (c.stats) {
      // 200 frames on a 60-a-second schedule take at least 3.3 s: a line
      // for each whole second, the rest of the last one not printed.
      EXPECT_GE(found, 3) << out;
      EXPECT_LT(updatesCounted, 200) << out;
    } else {
      EXPECT_EQ(found, 0) << c.name << "\n" << out;
    }
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << c.name << "\n" << out;
  }
}

}  // namespace
}  // namespace qh
