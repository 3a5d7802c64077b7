// Reading a large project description (ten sections of 5000 names, 50 schemas
// of 3 versions with 20 fields each) from a mounted archive: the entry copied
// into memory first (as loadProject does) against bits read straight off the
// archive stream.
//   build/bench/project_load_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "script/project.h"
#include "script/project_entry_name.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/project_writer.h"

namespace {

// Compares two ways of reading one project description. The description is built in memory,
// written as the single entry of an archive in the temporary folder and mounted once per process;
// both benchmarks then read that same entry by name. One goes through loadProject, the other opens
// the entry itself and hands a bit reader on its stream to readProjectDescription. Both report the
// number of names read, which shows whether they did the same work.
qh::tools::ProjectSource largeProject() {
  qh::tools::ProjectSource project;
  project.title = "Large";
  project.startScript = "main";
  for (int s = 0; s < 50; ++s) {
    qh::tools::SchemaSource schema{"schema" + std::to_string(s), {}, std::nullopt};
    for (int v = 0; v < 3; ++v) {
      qh::tools::SchemaVersionSource version{"v" + std::to_string(v), {}};
      for (int f = 0; f < 20; ++f) {
        // The 20 fields are dealt out over nine lists in turn, so lists 0 and 1 get three fields
        // (0, 9, 18 and 1, 10, 19) and the others two.
        auto& list = version.fields.fields[static_cast<std::size_t>(f % 9)];
        qh::DataField field{"field" + std::to_string(f), false, {}};
        if (f % 9 == 0) field.defaultValue = true;
        if (f % 9 == 3) field.defaultValue = std::int32_t{f};
        if (f % 9 == 7) field.defaultValue = std::string("text");
        // Lists 0, 3 and 7 hold single values with a default and list 8 single values without one;
        // the remaining five hold list fields. Field 12, for instance, lands in list 3 with the
        // default 12.
        if (f % 9 != 0 && f % 9 != 3 && f % 9 != 7 && f % 9 != 8) field.isList = true;
        list.push_back(field);
      }
      schema.versions.push_back(std::move(version));
    }
    project.schemas.push_back(std::move(schema));
  }
  for (std::size_t kind = 0; kind < project.sections.size(); ++kind) {
    project.sections[kind].folder = "folder" + std::to_string(kind);
    for (int i = 0; i < 5000; ++i)
      project.sections[kind].names.emplace_back("short" + std::to_string(i),
                                                "some/longer/resource/name" + std::to_string(i));
  }
  project.languages = {"", "French", "German"};
  return project;
}

// Mounts one archive holding the large description for the whole run.
void mountLargeProject() {
  // A static initializer runs once, so whichever benchmark comes first pays for the set-up, before
  // its timed loop, and the other finds the archive mounted.
  static const bool mounted = [] {
    const std::string path =
        (std::filesystem::temp_directory_path() / "qh_project_load_bench.qha").string();
    const std::vector<std::uint8_t> entry = qh::tools::writeProjectDescription(largeProject());
    const std::uint64_t number =
        *qh::entryNumberOf(qh::hashEntryName(qh::projectEntryName("large")));
    // writeArchive answers with an error text, empty on success, and the archive is mounted only
    // after it has been written.
    if (!qh::tools::writeArchive(path, {{number, entry}}).empty() || !qh::mountSource(path))
      return false;
    // The first load creates the 50000 Resources; the runs measure reading.
    std::string error;
    return qh::loadProject("large", error) != nullptr;
  }();
  if (!mounted) std::abort();
}

void BM_ProjectLoadFromMemoryCopy(benchmark::State& state) {
  mountLargeProject();
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<qh::Project> project = qh::loadProject("large", error);
    if (!project) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(project);
    state.counters["names"] = project ? static_cast<double>(project->resources.size()) : 0;
  }
}
BENCHMARK(BM_ProjectLoadFromMemoryCopy)->Unit(benchmark::kMillisecond);

void BM_ProjectLoadOffArchiveStream(benchmark::State& state) {
  mountLargeProject();
  for (auto _ : state) {
    qh::BitReader reader;
    // Opened again in each iteration because reading uses the stream up, so looking up and opening
    // the entry is part of the time.
    reader.setStream(qh::openFile(qh::hashEntryName(qh::projectEntryName("large"))));
    qh::Project project;
    if (!qh::readProjectDescription(reader, project)) state.SkipWithError("corrupt");
    benchmark::DoNotOptimize(project.resources.data());
    state.counters["names"] = static_cast<double>(project.resources.size());
  }
}
BENCHMARK(BM_ProjectLoadOffArchiveStream)->Unit(benchmark::kMillisecond);

}  // namespace
