#include "tools/qhpack/ship.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "platform/executable_path.h"
#include "platform/utf8_paths.h"
#include "tools/archive/project_json.h"
#include "tools/qhpack/folder_archive.h"

namespace qh::tools {
namespace {

namespace fs = std::filesystem;

int refuse(const std::string& message) {
  std::cerr << "qhpack: " << message << '\n';
  return 1;
}

struct ShipSystem {
  std::string name;    // "windows", "linux"
  std::string engine;  // the engine's file name
  FolderArchiveFormat format;
  std::string archiveExtension;
  std::string buildTree;  // the build tree of a checkout that makes its files
};

const ShipSystem kWindows{"windows", "quillhaven.exe", FolderArchiveFormat::Zip, ".zip",
                          "build-win"};
const ShipSystem kLinux{"linux", "quillhaven", FolderArchiveFormat::TarGz, ".tar.gz", "build"};

bool holdsEngine(const fs::path& folder, const ShipSystem& system) {
  std::error_code error;
  return fs::is_regular_file(folder / system.engine, error) &&
         fs::is_regular_file(folder / "c1.qha", error) &&
         fs::is_regular_file(folder / "c2.qha", error);
}

// The engine's files for `system`: the folder --engine names, else the
// packer's own folder (a kit), else a build tree's "ship/engine" (made by
// the target qh_ship_files): the packer's tree (build/tools/qhpack), the
// tree a build-time packer serves (build-win/host-packer/tools/qhpack), or
// the checkout's tree for that system beside the packer's (build/ and
// build-win/). Empty, with the folders looked in, when none holds them.
fs::path findEngineFolder(const ShipSystem& system, const std::string& configured,
                          std::vector<fs::path>& looked) {
  if (!configured.empty()) {
    looked.push_back(pathFromUtf8(configured));
    return holdsEngine(looked.back(), system) ? looked.back() : fs::path();
  }
  const fs::path packer = pathFromUtf8(executablePath()).parent_path();
  const fs::path tree = packer.parent_path();
  for (const fs::path& folder :
       {packer, tree / "ship" / "engine", tree.parent_path() / "ship" / "engine",
        tree.parent_path() / system.buildTree / "ship" / "engine"}) {
    looked.push_back(folder.lexically_normal());
    if (holdsEngine(folder, system)) return folder;
  }
  return {};
}

// The libraries beside the engine that it loads: in a kit and in a build's
// "ship/engine", every shared library of its system there is the engine's.
bool isLibrary(const fs::path& file, const ShipSystem& system) {
  const std::string name = genericUtf8FromPath(file.filename());
  if (&system == &kWindows) return file.extension() == ".dll" || file.extension() == ".DLL";
  return name.ends_with(".so") || name.find(".so.") != std::string::npos;
}

std::string copyInto(const fs::path& from, const fs::path& folder) {
  std::error_code error;
  fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing, error);
  return error ? "cannot copy '" + genericUtf8FromPath(from) + "' into '" +
                     genericUtf8FromPath(folder) + "': " + error.message()
               : "";
}

// The engine, its libraries and its core archives into `folder`.
std::string copyEngine(const fs::path& engine, const ShipSystem& system, const fs::path& folder) {
  for (const char* name : {"c1.qha", "c2.qha"})
    if (std::string problem = copyInto(engine / name, folder); !problem.empty()) return problem;
  if (std::string problem = copyInto(engine / system.engine, folder); !problem.empty())
    return problem;
  // Where the Windows engine gets the game's own resources (manifest,
  // version information, icon), the step goes here, on folder / system.engine.
  std::error_code error;
  for (fs::directory_iterator it(engine, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file() && isLibrary(it->path(), system))
      if (std::string problem = copyInto(it->path(), folder); !problem.empty()) return problem;
  return error ? "cannot read the folder '" + genericUtf8FromPath(engine) + "'" : "";
}

// The game's own Quillhaven.ini if it has one, else one naming the project.
std::string writeConfiguration(const fs::path& game, const std::string& name,
                               const fs::path& folder) {
  std::error_code error;
  if (fs::is_regular_file(game / "Quillhaven.ini", error))
    return copyInto(game / "Quillhaven.ini", folder);
  std::ofstream out(folder / "Quillhaven.ini", std::ios::binary | std::ios::trunc);
  out << "# Beside the executable: which project of the archives to run.\n"
         "[project]\ncodename = "
      << name << '\n';
  out.close();
  return out ? "" : "cannot write '" + genericUtf8FromPath(folder / "Quillhaven.ini") + "'";
}

std::string missingEngineMessage(const ShipSystem& system, const std::vector<fs::path>& looked) {
  std::string message =
      "no " + system.name + " engine files (" + system.engine + ", c1.qha, c2.qha) in";
  for (std::size_t i = 0; i < looked.size(); ++i)
    message += (i == 0                   ? " "
                : i + 1 == looked.size() ? " or "
                                         : ", ") +
               ("'" + genericUtf8FromPath(looked[i]) + "'");
  if (&system == &kWindows)
    return message +
           "; a checkout makes them with `bash scripts/make-kits.sh` (or `cmake --build build-win "
           "--target qh_ship_files` in a configured Windows tree; see the README), a Windows kit "
           "has them beside its qhpack.exe, and --engine FOLDER names another folder";
  return message +
         "; a checkout makes them with `cmake --build build --target qh_ship_files`, a Linux kit "
         "has them beside its qhpack, and --engine FOLDER names another folder";
}

}  // namespace

int ship(const std::vector<std::string>& args, PackCommand pack) {
  if (args.size() < 3 || args[1].starts_with("--") || args[2].starts_with("--"))
    return refuse(
        "--ship takes a project folder and an output folder: qhpack --ship DIR OUTPUT "
        "[--for windows|linux] [--engine FOLDER] [PACK OPTIONS...]");
  const fs::path game = pathFromUtf8(args[1]);
  const fs::path output = pathFromUtf8(args[2]);
  const ShipSystem* system = std::string_view(QH_PACKER_SYSTEM) == "windows" ? &kWindows : &kLinux;
  std::string engineFolder;
  std::vector<std::string> options;
  bool coreGiven = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--for" && i + 1 < args.size()) {
      if (args[i + 1] != "windows" && args[i + 1] != "linux")
        return refuse("--for takes windows or linux, not '" + args[i + 1] + "'");
      system = args[++i] == "windows" ? &kWindows : &kLinux;
    } else if (args[i] == "--engine" && i + 1 < args.size()) {
      engineFolder = args[++i];
    } else {
      if (args[i] == "--project") return refuse("--ship packs its DIR: give no --project");
      coreGiven = coreGiven || args[i] == "--core";
      options.push_back(args[i]);
    }
  }
  ProjectSource project;
  if (std::string problem = readProjectJson(genericUtf8FromPath(game / "project.json"), project);
      !problem.empty())
    return refuse(problem);
  std::vector<fs::path> looked;
  const fs::path engine = findEngineFolder(*system, engineFolder, looked);
  if (engine.empty()) return refuse(missingEngineMessage(*system, looked));

  const std::string shipped = project.name + "-" + system->name;
  const fs::path folder = output / pathFromUtf8(shipped);
  const fs::path archive = output / pathFromUtf8(shipped + system->archiveExtension);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::remove(archive, error);
  fs::create_directories(folder, error);
  if (error) return refuse("cannot make the folder '" + genericUtf8FromPath(folder) + "'");
  // Painters are baked for the built-in Shapers of the core archive shipped.
  if (!coreGiven) options.insert(options.end(), {"--core", genericUtf8FromPath(engine / "c2.qha")});
  options.insert(options.end(), {"--project", args[1]});
  std::string problem;
  if (pack(genericUtf8FromPath(folder / "arch.qha"), options) != 0)
    problem = "shipping stopped: the project did not pack";
  if (problem.empty()) problem = copyEngine(engine, *system, folder);
  if (problem.empty()) problem = writeConfiguration(game, project.name, folder);
  if (problem.empty()) problem = writeFolderArchive(folder, archive, system->format);
  if (!problem.empty()) {
    fs::remove_all(folder, error);
    return refuse(problem);
  }
  std::cout << "qhpack: shipped " << project.name << " for " << system->name << ": "
            << genericUtf8FromPath(folder) << " and " << genericUtf8FromPath(archive) << '\n';
  return 0;
}

}  // namespace qh::tools
