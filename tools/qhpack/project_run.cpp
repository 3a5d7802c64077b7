#include "tools/qhpack/project_run.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>

#include "core/entry_name.h"
#include "platform/file_names.h"
#include "platform/file_replace.h"
#include "platform/folder_watch.h"
#include "platform/process_spawn.h"
#include "platform/stop_forwarding.h"
#include "platform/utf8_paths.h"
#include "tools/archive/project_json.h"
#include "tools/qhpack/engine_files.h"

namespace qh::tools {
namespace {

namespace fs = std::filesystem;

// How long the folder must stay quiet after a change before it is packed:
// an editor's save is a burst of events (a new file, a rename, attributes).
constexpr int kQuietMs = 30;

int failRun(const std::string& message) {
  std::cerr << "qhpack: " << message << std::endl;
  return 1;
}

// The run folder of the project at `project` (absolute): the same on every
// run, so that the engine is copied once; two projects of one name differ by
// their path's hash.
fs::path runFolderOf(const fs::path& project) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = project.parent_path();
  return base / "qhpack-run" /
         pathFromUtf8(utf8FromPath(project.filename()) + "-" +
                      hashEntryName(genericUtf8FromPath(project)));
}

// Copies the engine's files into the run folder where the copy there is
// not the same (size and time): a copy, not a link, since the engine looks
// for its archives beside its resolved path.
std::string stageEngine(const EngineFiles& engine, const fs::path& runFolder) {
  std::error_code error;
  fs::create_directories(runFolder, error);
  if (error) return "cannot make the run folder '" + utf8FromPath(runFolder) + "'";
  for (const std::string& file : engine.files) {
    const fs::path source = pathFromUtf8(file);
    const fs::path target = runFolder / source.filename();
    const auto time = fs::last_write_time(source, error);
    if (!error && fs::exists(target) && fs::file_size(target, error) == fs::file_size(source) &&
        fs::last_write_time(target, error) == time)
      continue;
    const fs::path copy = pathFromUtf8(utf8FromPath(target) + ".new");
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
    if (!error) fs::last_write_time(copy, time, error);
    if (error || replaceFile(utf8FromPath(copy), utf8FromPath(target)))
      return "cannot copy '" + file + "' into the run folder '" + utf8FromPath(runFolder) + "'";
  }
  return {};
}

std::string writeRunSettings(const fs::path& runFolder, const std::string& codename, bool stats) {
  const fs::path file = runFolder / "Quillhaven.ini";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "[project]\ncodename = " << codename << "\n";
  if (stats) out << "\n[author]\nstats = 1\n";
  out.close();
  return out ? "" : "cannot write '" + utf8FromPath(file) + "'";
}

bool sameFileBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  if (!first || !second) return false;
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

void wakeWatch(void* watch) { static_cast<FolderWatch*>(watch)->wake(); }

// One game at a time, started from the run folder and waited for on a
// thread of its own, which wakes the watch when the game has ended.
class RunningGame {
 public:
  RunningGame(std::string engine, FolderWatch* watch) : engine_(std::move(engine)), watch_(watch) {}
  ~RunningGame() { join(); }

  bool start() {
    join();
    program_ = std::make_unique<StartedProgram>();
    ended_.store(false);
    std::cout.flush();
    std::cerr.flush();
    if (!program_->start({engine_, false, {engine_}, ""})) return false;
    forwardStopRequests(program_->id(), watch_ ? wakeWatch : nullptr, watch_);
    if (watch_)
      waiter_ = std::thread([this] {
        end_ = program_->waitForEnd();
        ended_.store(true);
        watch_->wake();
      });
    return true;
  }
  bool ended() const { return ended_.load(); }
  void askToEnd() { askProgramToEnd(program_->id()); }
  // Blocks until the game has ended: its exit status.
  int waitForEnd() {
    if (waiter_.joinable())
      join();
    else if (program_)
      end_ = program_->waitForEnd();
    forwardStopRequests(0, watch_ ? wakeWatch : nullptr, watch_);
    return end_.code;
  }

 private:
  void join() {
    if (waiter_.joinable()) waiter_.join();
  }

  std::string engine_;
  FolderWatch* watch_;
  std::unique_ptr<StartedProgram> program_;
  std::thread waiter_;
  std::atomic<bool> ended_{false};
  ProgramEnd end_;
};

// The fresh archive put in the game's place and the settings beside it.
std::string placeArchive(const fs::path& runFolder, const fs::path& fresh, const fs::path& project,
                         bool stats) {
  ProjectPack described;
  if (std::string problem = readProjectPack(utf8FromPath(project), described); !problem.empty())
    return problem;
  if (replaceFile(utf8FromPath(fresh), utf8FromPath(runFolder / "arch.qha")))
    return "cannot put the archive in place in '" + utf8FromPath(runFolder) + "'";
  return writeRunSettings(runFolder, described.name, stats);
}

}  // namespace

int runProject(const ProjectRunOptions& options, const ProjectPacker& pack) {
  std::string problem;
  const EngineFiles engine = findEngineFiles(problem);
  if (!problem.empty()) return failRun(problem);
  std::error_code error;
  const fs::path project = fs::absolute(pathFromUtf8(options.projectFolder), error);
  if (error || !fs::is_directory(project))
    return failRun("cannot read the folder '" + options.projectFolder + "'");
  const fs::path runFolder = runFolderOf(project);
  if (problem = stageEngine(engine, runFolder); !problem.empty()) return failRun(problem);
  const std::string runEngine = utf8FromPath(runFolder / pathFromUtf8(engine.engine).filename());
  const fs::path fresh = runFolder / "next.qha";

  FolderWatch watch;
  // Watched before the first pack: a save while it packs is not missed.
  if (options.watch)
    if (problem = watch.open(utf8FromPath(project)); !problem.empty()) return failRun(problem);
  RunningGame game(runEngine, options.watch ? &watch : nullptr);
  forwardStopRequests(0, options.watch ? wakeWatch : nullptr, &watch);

  const auto packed = [&] { return pack(utf8FromPath(fresh), utf8FromPath(project)) == 0; };
  bool running = false;
  if (packed()) {
    if (problem = placeArchive(runFolder, fresh, project, options.stats); !problem.empty())
      return failRun(problem);
    if (!game.start()) return failRun("cannot start the engine '" + runEngine + "'");
    running = true;
  } else if (!options.watch) {
    return 1;
  }
  if (!options.watch) return game.waitForEnd();

  for (;;) {
    const FolderWatch::Wait wait = watch.wait(-1);
    if ((running && game.ended()) || (!running && stopWasRequested())) break;
    if (wait == FolderWatch::Wait::Failed) {
      failRun("cannot watch '" + options.projectFolder + "' any longer");
      break;
    }
    if (wait != FolderWatch::Wait::Changed || stopWasRequested()) continue;
    while (watch.wait(kQuietMs) == FolderWatch::Wait::Changed) {
    }
    if (running && game.ended()) break;
    if (!packed()) {
      std::cerr << "qhpack: " << (running ? "the game goes on as it was" : "no game runs")
                << "; watching '" << options.projectFolder << "'" << std::endl;
      continue;
    }
    if (running && sameFileBytes(fresh, runFolder / "arch.qha")) {
      removeFile(utf8FromPath(fresh));
      continue;
    }
    if (running) {
      game.askToEnd();
      const int status = game.waitForEnd();
      running = false;
      if (stopWasRequested()) return status;
    }
    if (problem = placeArchive(runFolder, fresh, project, options.stats); !problem.empty()) {
      failRun(problem);
      continue;
    }
    std::cerr << "qhpack: packed '" << options.projectFolder << "' again; the game starts again"
              << std::endl;
    if (!game.start()) return failRun("cannot start the engine '" + runEngine + "'");
    running = true;
  }
  return running ? game.waitForEnd() : 1;
}

}  // namespace qh::tools
