// qhpack: packs files into an engine archive, and looks into archives through
// the engine's own mounting and opening, so it sees what the engine sees.
//
//   qhpack OUT.qha [--name LOGICAL FILE]... [--number N FILE]...
//                  [--script-folder FOLDER] [--scripts DIR]...
//                  [--audio-folder FOLDER] [--audio DIR]... [--project DIR]
//                  [--programs DIR]... [--core ARCHIVE]
//                  [--font NAME FILE]... [--map-chunk TILES]
//   qhpack --run DIR [--watch] [--stats] [OPTIONS...]
//   qhpack --image IN.png OUT [--options JSON]
//   qhpack --hash LOGICAL
//   qhpack --list ARCHIVE [--project DIR]
//   qhpack --cat ARCHIVE NAME
//   qhpack --ship DIR OUTPUT [--for windows|linux] [--engine FOLDER] [OPTIONS...]
//   qhpack --help
//
// --programs bakes the GLSL programs under DIR as built-ins ("*" + path);
// --project bakes the project's own beside its scripts. Painters are baked
// for the interfaces of the run's Shapers and of the built-in Shapers in the
// core archive (--core, else "c2.qha" beside qhpack or in ../app).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "core/file_streams.h"
#include "platform/console_colour.h"
#include "platform/executable_path.h"
#include "platform/program_arguments.h"
#include "platform/utf8_paths.h"
#include "resources/kind_entry_prefixes.h"
#include "resources/resource_kind.h"
#include "script/lore_entry_name.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/audio_entry_writer.h"
#include "tools/archive/font_entry_writer.h"
#include "tools/archive/image_pack.h"
#include "tools/archive/lore_entry_writer.h"
#include "tools/archive/map_pack.h"
#include "tools/archive/program_baker.h"
#include "tools/archive/project_json.h"
#include "tools/archive/script_compile_check.h"
#include "tools/archive/script_entry_writer.h"
#include "tools/archive/source_files.h"
#include "tools/qhpack/project_run.h"
#include "tools/qhpack/ship.h"

namespace {

// Printed by --help ahead of kHelp, and added to the "bad arguments" and "nothing to do" refusals,
// which leave the long help out.
constexpr const char* kUsage =
    "usage: qhpack OUT.qha [--name LOGICAL FILE]... [--number N FILE]...\n"
    "                      [--script-folder FOLDER] [--scripts DIR]...\n"
    "                      [--audio-folder FOLDER] [--audio DIR]... [--project DIR]\n"
    "                      [--programs DIR]... [--core ARCHIVE]\n"
    "                      [--font NAME FILE]... [--map-chunk TILES]\n"
    "       qhpack --run DIR [--watch] [--stats] [OPTIONS...]\n"
    "       qhpack --image IN.png OUT [--options JSON]\n"
    "       qhpack --hash LOGICAL\n"
    "       qhpack --list ARCHIVE [--project DIR]\n"
    "       qhpack --cat ARCHIVE NAME\n"
    "       qhpack --ship DIR OUTPUT [--for windows|linux] [--engine FOLDER] [OPTIONS...]\n"
    "       qhpack --help\n";

// Starts with an empty line because --help prints it straight after kUsage. It repeats figures
// that stand in the code, such as the range and the default of --map-chunk in pack(), so a change
// there needs one here.
constexpr const char* kHelp =
    "\n"
    "Packing (qhpack OUT.qha ...), options taken in order:\n"
    "  --name LOGICAL FILE   FILE unchanged as the entry named LOGICAL.\n"
    "  --number N FILE       FILE unchanged as entry number N.\n"
    "  --script-folder F     the Script folder names given by the --scripts after it.\n"
    "  --scripts DIR         every \".lua\" under DIR as a Script entry.\n"
    "  --audio-folder F      the Audio folder names given by the --audio after it.\n"
    "  --audio DIR           every sound under DIR as an Audio entry (as in Audio below).\n"
    "  --font NAME FILE      one font file (as in Font below) named NAME.\n"
    "  --programs DIR        the GLSL programs under DIR as built-ins (\"*\" + path):\n"
    "                        \".vert\" Shapers, \".frag\" Painters, \".comp\" GPUscripts.\n"
    "  --core ARCHIVE        the core archive whose built-in Shapers Painters are\n"
    "                        baked for (else \"c2.qha\" beside qhpack or in ../app).\n"
    "  --map-chunk TILES     the largest side, in tiles, of a map's chunk images\n"
    "                        (1 to 65535, default 32); give it before --project.\n"
    "  --project DIR         DIR/project.json as setup.dat, and the files of its\n"
    "                        resource folders below.\n"
    "\n"
    "The folders of a project, as project.json's \"resources\" names them. Files are\n"
    "named by their path under the folder without the extension; extensions match\n"
    "in any letter case; a leading UTF-8 byte order mark of a text file is skipped;\n"
    "a script or Lore file saved as UTF-16 is refused.\n"
    "Every name project.json lists must have its file, or packing is refused.\n"
    "  Script    \".lua\" files. Their \"--@uses KIND NAME\" header lines are kept.\n"
    "            Each is compiled with the engine's Lua; one that does not compile\n"
    "            is refused with Lua's message, as the engine would log it. Scripts\n"
    "            are source text only: a precompiled chunk is refused.\n"
    "  Image     \".png\" files (any colour type, bit depth and interlacing), one\n"
    "            entry for each option set the game names the picture with:\n"
    "            \"--@uses Image\" headers, project.json names and a sidecar\n"
    "            \"<picture>.png.json\" holding a JSON array of option objects.\n"
    "  Audio     \".opus\", \".ogg\" and \".oga\" files holding Opus, stored unchanged;\n"
    "            \".wav\" files, encoded with opusenc. An Ogg file holding another\n"
    "            codec, and a \".flac\" file, is refused.\n"
    "  Font      \".ttf\", \".otf\" and \".ttc\" outline fonts (FreeType must open\n"
    "            them; a face without outline glyphs is warned about) and\n"
    "            \".font.json\" atlas fonts with their PNG pages. With the folder\n"
    "            \"\" every name the section lists must be given by a --font.\n"
    "  Map       \".tmj\" maps (orthogonal, CSV tile layers) with their \".tsj\" or\n"
    "            embedded tilesets and their pictures; pictures outside the Image\n"
    "            folder are named by their path under the Map folder.\n"
    "  Lore      \".lore\" files, compiled for the project's languages (their Lua\n"
    "            chunks with the engine's Lua).\n"
    "  Material  \".vert\" files baked as Shapers and \".frag\" files as Painters.\n"
    "  GPUscript \".comp\" files baked as GPU scripts.\n"
    "\n"
    "What changes pixels:\n"
    "  16-bit samples are scaled to 8 bits. Samples are taken as stored: the gAMA,\n"
    "  cHRM, sRGB and iCCP chunks change no pixel. Of the image options only\n"
    "  \"yFlip\" (rows kept top first; by default the bottom row is stored first)\n"
    "  and \"preMultiply\" (on unless false) change the pixels; \"alphaMap\",\n"
    "  \"spinMap\" and \"bgColor\" only select the entry, and \"srgb\" and \"chunk\"\n"
    "  make no entry of their own. Premultiplication multiplies each colour by\n"
    "  alpha in linear light (decoded from sRGB, multiplied, encoded again), as the\n"
    "  engine samples pictures through sRGB formats; with \"alphaMap\", \"spinMap\"\n"
    "  or \"srgb\" false, which it reads as linear values, the stored bytes are\n"
    "  multiplied. A tileset's or image layer's \"transparentcolor\"\n"
    "  turns that colour fully transparent in a copy of the picture named\n"
    "  \"<picture>#rrggbb\". --map-chunk sets the size of chunk images. A picture\n"
    "  with a side above 16384 is refused from its header, before it is decoded (the\n"
    "  engine loads none larger); a chunk image with one is warned about.\n"
    "\n"
    "Maps: tiles are cut from the tileset picture's top-left corner (margin and\n"
    "spacing honoured; rows past the last tile are ignored). A hidden layer keeps\n"
    "its objects and properties but draws nothing. A tile object's tile is drawn\n"
    "as a one-tile chunk image of its layer, and its rectangle kept as its shape.\n"
    "Tiles larger than the grid are drawn whole across chunk edges, each chunk\n"
    "image drawing the neighbours' tiles that reach into it in the map's render\n"
    "order. A tileset's tile offset moves the chunk images of a layer whose tiles\n"
    "share it, and the tile objects of the tileset.\n"
    "Warned about and left out: layer opacity below 1, tint colours, parallax,\n"
    "image layer repetition, the tile offsets of a layer whose tilesets differ in\n"
    "them, the tile render size \"grid\", Wang sets, tile animations, text\n"
    "objects, the tile of a tile object that is rotated, turned a quarter or not\n"
    "its tile's size. An object class that names no Script is warned about.\n"
    "\n"
    "Running a game (qhpack --run DIR):\n"
    "  --run DIR             packs DIR as --project does into a run folder of its own\n"
    "                        (under the system's temporary folder) beside a copy of\n"
    "                        the engine, found beside qhpack or in ../app, and runs\n"
    "                        it there on this terminal; ends with the game's status.\n"
    "  --watch               packs again on every saved change under DIR: a refusal\n"
    "                        leaves the game running, a new archive ends the game in\n"
    "                        order and starts it again. Closing the game's window or\n"
    "                        Ctrl+C ends the watch.\n"
    "  --stats               the engine prints its frame figures once a second.\n"
    "  OPTIONS               the pack's own (such as --font NAME FILE), as for\n"
    "                        \"qhpack arch.qha OPTIONS... --project DIR\".\n"
    "\n"
    "Other uses:\n"
    "  --image IN.png OUT    one image entry written to the file OUT, with the\n"
    "                        options of --options JSON (name it with --hash for a\n"
    "                        folder source).\n"
    "  --hash LOGICAL        the entry number of a logical name.\n"
    "  --list ARCHIVE        each entry's number and size; with --project DIR also\n"
    "                        its kind and name as that project names it (a\n"
    "                        picture's entry by the first name the game gives it,\n"
    "                        options and all; \"unknown\" when it names no such entry).\n"
    "  --cat ARCHIVE NAME    the bytes of the entry named NAME (its number; see\n"
    "                        --hash).\n"
    "  --ship DIR OUTPUT     packs DIR as \"qhpack arch.qha OPTIONS... --project DIR\"\n"
    "                        and puts it beside the engine's files for players:\n"
    "                        OUTPUT/NAME-windows/ and NAME-windows.zip, or\n"
    "                        OUTPUT/NAME-linux/ and NAME-linux.tar.gz (NAME: the\n"
    "                        project's name); --for picks the system (default:\n"
    "                        this one), --engine the folder of its engine files.\n";

// Where a kind's names stand in the lists of a Script header.
constexpr std::size_t kindIndex(std::string_view kind) {
  // Gives the table's size for a kind the table does not have, so the result may be used as an
  // index only for a known kind. The lists of a successful ScriptEntry are as many as the table's
  // kinds, which makes such an index fit them.
  std::size_t index = 0;
  while (index < qh::resourceKindTable.size() && qh::resourceKindTable[index] != kind) ++index;
  return index;
}

// Returns the exit status 1, so a caller can report and leave with one return statement. The
// message goes to standard error, apart from what --list and --cat write to standard output.
int fail(const std::string& message) {
  std::cerr << "qhpack: " << message << '\n';
  return 1;
}

// One entry on its way into the archive. The add functions make it with the number 0 and addInput
// fills that in. The file and the given name stay with the bytes for the refusals, and list()
// prints the given name as an entry's kind and name.
struct Input {
  std::string file;
  std::string given;  // how the entry was named on the command line
  // 0 until addInput has resolved the entry name; 0 is never accepted as a real number.
  std::uint64_t number;
  std::vector<std::uint8_t> bytes;
};

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
  qh::StreamPtr stream = qh::openFileReader(path, path);
  if (qh::isNullStream(stream)) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stream->size()));
  // A short read counts as unreadable, so no partly read file gets into an archive.
  if (stream->read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  return bytes;
}

// A source text (script, Lore) without a leading UTF-8 byte order mark into
// `bytes`; "" or the refusal (unreadable, `firstCheck`'s refusal when one is
// given, or saved as UTF-16).
std::string readSourceText(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::string (*firstCheck)(std::span<const std::uint8_t>,
                                                     const std::string&) = nullptr) {
  std::optional<std::vector<std::uint8_t>> read = readWholeFile(path);
  if (!read) return "cannot read '" + path + "'";
  // Filled before the checks: after a refusal it holds the file as stored, and a caller must not
  // go on with it.
  bytes = std::move(*read);
  // Gets the bytes as stored, with any byte order mark still in front of them.
  if (firstCheck)
    if (std::string problem = firstCheck(bytes, path); !problem.empty()) return problem;
  // A view into bytes, which the erase below makes stale; the erase takes its length from the view
  // before it runs.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::string problem = qh::tools::utf16Problem(text, path); !problem.empty()) return problem;
  // Erases the difference between the two lengths: 3 bytes when the text begins with the mark,
  // none otherwise.
  bytes.erase(bytes.begin(),
              bytes.begin() + static_cast<std::ptrdiff_t>(
                                  text.size() - qh::tools::withoutByteOrderMark(text).size()));
  return "";
}

// Checks the entry name and adds the input; "" or the refusal.
std::string addInput(std::vector<Input>& inputs, Input input, const std::string& entryName) {
  // The entry name is a number written as text. Callers with a logical name pass its hash, while
  // --number passes what was typed, so a word or a 0 can arrive here and is refused.
  const std::optional<std::uint64_t> number = qh::entryNumberOf(entryName);
  if (!number || *number == 0)
    return "'" + input.given + "' (" + input.file +
           ") is no entry number the engine can look up: it must be 1 to " +
           "18446744073709551615 without leading zeros";
  input.number = *number;
  // Two inputs meet in one number when a logical name is given twice, or when a --number equals
  // the hash of another input's name. The refusal names both files, which is why the earlier
  // inputs are searched one by one and not merely kept as a set of numbers.
  for (const Input& earlier : inputs)
    if (earlier.number == input.number)
      return "'" + input.given + "' (" + input.file + ") and '" + earlier.given + "' (" +
             earlier.file + ") are both entry " + entryName;
  inputs.push_back(std::move(input));
  return {};
}

// The files with `extension` (in any case) under `folder`, sorted; false
// when the folder cannot be read.
bool filesUnder(const std::string& folder, std::string_view extension,
                std::vector<std::filesystem::path>& files) {
  // Adds to files without clearing it, so addAudio can gather several extensions with one call
  // after another. The sort below then covers the whole vector, not just what this call found.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(qh::pathFromUtf8(folder), error), end;
       !error && it != end; it.increment(error))
    if (it->is_regular_file() && qh::tools::hasExtension(it->path(), extension))
      files.push_back(it->path());
  // A directory is listed in no set order. Sorting keeps the order of the entries, and which of
  // several refusals comes first, the same from run to run.
  std::sort(files.begin(), files.end());
  return !error;
}

// Every ".opus", ".ogg", ".oga" and ".wav" file (in any case) under `folder`
// as an Audio entry named by its path there, without the extension, behind
// the kind folder; a ".flac" file is refused by name, not passed over.
std::string addAudio(std::vector<Input>& inputs, const std::string& folder,
                     const std::string& audioFolder) {
  std::vector<std::filesystem::path> files;
  // Walks the folder once for each extension. The ".flac" files are gathered so that they reach
  // buildAudioEntry and its refusal; a file with an extension not listed here is passed over
  // without a word.
  if (!filesUnder(folder, ".opus", files) || !filesUnder(folder, ".ogg", files) ||
      !filesUnder(folder, ".oga", files) || !filesUnder(folder, ".wav", files) ||
      !filesUnder(folder, ".flac", files))
    return "cannot read the folder '" + folder + "'";
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    // Under the folder "snd" the file "snd/ui/click.ogg" is named "ui/click". A "click.wav" beside
    // it gets the same name, so addInput refuses the second of the two.
    std::string name = qh::genericUtf8FromPath(
        file.lexically_relative(qh::pathFromUtf8(folder)).replace_extension());
    qh::tools::AudioEntry entry = qh::tools::buildAudioEntry(file);
    if (!entry.error.empty()) return entry.error;
    // The parts are joined as they are, with no separator put between them, so a folder given with
    // --audio-folder has to bring its own "/" at the end.
    const std::string logical = qh::audioEntryPrefix() + audioFolder + name;
    Input input{qh::genericUtf8FromPath(file), "Audio " + name, 0, std::move(entry.bytes)};
    if (std::string problem = addInput(inputs, std::move(input), qh::hashEntryName(logical));
        !problem.empty())
      return problem;
  }
  return {};
}

// Every ".lua" file under `folder` as a Script entry named by its path there,
// without ".lua", behind the kind folder `scriptFolder`. The Images their
// headers name join `images`.
std::string addScripts(std::vector<Input>& inputs, const std::string& folder,
                       const std::string& scriptFolder, qh::tools::ImageVariants& images) {
  std::vector<std::filesystem::path> files;
  if (!filesUnder(folder, ".lua", files)) return "cannot read the folder '" + folder + "'";
  for (const std::filesystem::path& file : files) {
    // The script folder is left out of this name, which is also the one Lua's messages are made
    // with; the folder joins only the logical name that is hashed below.
    std::string name = qh::genericUtf8FromPath(
        file.lexically_relative(qh::pathFromUtf8(folder)).replace_extension());
    std::vector<std::uint8_t> source;
    // A precompiled chunk is refused as such, before its zero bytes can pass
    // for UTF-16 and before Lua reads it.
    if (std::string problem = readSourceText(qh::genericUtf8FromPath(file), source,
                                             qh::tools::precompiledScriptProblem);
        !problem.empty())
      return problem;
    // Reads the header before Lua sees the source, so a faulty "--@uses" line is reported ahead of
    // a syntax error in the same file. The byte order mark is already gone, which lets the tag
    // match at the very first byte.
    qh::tools::ScriptEntry entry =
        qh::tools::buildScriptEntry(source, qh::genericUtf8FromPath(file));
    if (!entry.error.empty()) return entry.error;
    // A Script that does not compile would load as an empty class: refused now.
    if (std::string problem =
            qh::tools::scriptCompileProblem(source, name, qh::genericUtf8FromPath(file));
        !problem.empty())
      return problem;
    // Reached only for an entry without an error, as a refused one has no lists to index. Nothing
    // is packed for these names here: addProject hands the collected images to packImageFolder
    // once all its scripts are read.
    for (const std::string& used : entry.uses[kindIndex("Image")]) images.addName(used);
    const std::string logical = qh::scriptEntryPrefix() + scriptFolder + name;
    Input input{qh::genericUtf8FromPath(file), "Script " + name, 0, std::move(entry.bytes)};
    if (std::string problem = addInput(inputs, std::move(input), qh::hashEntryName(logical));
        !problem.empty())
      return problem;
  }
  return {};
}

// The interfaces of the built-in Shapers in the core archive; none without one.
std::vector<qh::ShaperInterface> builtInInterfaces(const std::string& coreArchive,
                                                   bool lookBeside) {
  std::vector<qh::ShaperInterface> interfaces;
  // An archive named with --core is taken as it is. The search beside the executable happens only
  // without one, and only where the caller allows it: addProject does, addBuiltInPrograms does
  // not.
  std::string path = coreArchive;
  if (path.empty() && lookBeside) {
    const std::string own = qh::executablePath();
    const std::filesystem::path self = qh::pathFromUtf8(own);
    // The packer's own folder comes before ../app. The test for an empty executable path matters
    // because the candidates would otherwise be looked up relative to the working directory.
    for (const char* candidate : {"c2.qha", "../app/c2.qha"})
      if (!own.empty() && std::filesystem::exists(self.parent_path() / candidate)) {
        path = qh::utf8FromPath(self.parent_path() / candidate);
        break;
      }
  }
  // An archive that does not mount is treated like none at all: the list comes back empty and
  // nothing is refused here.
  if (path.empty() || !qh::mountSource(path)) return interfaces;
  for (const std::string& name : qh::tools::builtInShaperNames()) {
    qh::BitReader reader;
    reader.setStream(qh::openFile(qh::hashEntryName(qh::shaperEntryText(name))));
    qh::Lz4Block block = reader.readLz4Block(qh::kGpuProgramBlockFormat);
    // A block that tests false is passed over, so the list can be shorter than
    // builtInShaperNames().
    if (block)
      interfaces.push_back(
          qh::tools::shaperInterfaceOf({block.bytes.get(), block.bytes.get() + block.size}));
  }
  // Mounted sources are state shared by the whole process. The core archive was needed for the
  // loop above alone and must not stay among the sources that a later openFile searches, such as
  // those of list().
  qh::clearSources();
  return interfaces;
}

// Every file under `folder` with one of the program extensions, named
// `prefix` + its path there without the extension.
std::string collectPrograms(
    const std::string& folder, const std::string& prefix,
    const std::vector<std::pair<std::string, qh::tools::ProgramKind>>& kinds,
    std::vector<qh::tools::ProgramSource>& sources) {
  // A missing folder gives no sources and no refusal, because a project need not have a folder for
  // each kind. A caller that insists on the folder has to test for it first, as addBuiltInPrograms
  // does.
  if (!std::filesystem::is_directory(qh::pathFromUtf8(folder))) return {};
  std::error_code error;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::recursive_directory_iterator it(qh::pathFromUtf8(folder), error), end;
       !error && it != end; it.increment(error))
    if (it->is_regular_file()) files.push_back(it->path());
  if (error) return "cannot read the folder '" + folder + "'";
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    // The loop goes on after a match, so a file would be added twice if two of the given
    // extensions fitted it. None of the extensions passed in here overlap.
    for (const auto& [extension, kind] : kinds) {
      if (!qh::tools::hasExtension(file, extension)) continue;
      const std::string name = qh::genericUtf8FromPath(
          file.lexically_relative(qh::pathFromUtf8(folder)).replace_extension());
      // The prefix "*" marks built-ins, and they keep the star in both names: "blur.frag" gives
      // "*blur" twice. With a project's prefix "materials/" the same file gives "materials/blur"
      // and the bare "blur".
      const bool builtIn = prefix == "*";
      sources.push_back(
          {qh::genericUtf8FromPath(file), prefix + name, builtIn ? "*" + name : name, kind});
    }
  }
  return {};
}

// Bakes `sources` and adds their entries.
std::string addPrograms(std::vector<Input>& inputs,
                        const std::vector<qh::tools::ProgramSource>& sources,
                        const std::string& coreArchive, bool lookBeside) {
  if (sources.empty()) return {};
  // The interfaces matter to Painters alone, so a run with only Shapers and GPU scripts never
  // looks for the core archive or mounts it.
  const bool needsInterfaces = std::any_of(sources.begin(), sources.end(), [](const auto& s) {
    return s.kind == qh::tools::ProgramKind::Painter;
  });
  std::vector<qh::tools::BakedEntry> baked;
  // All sources go into one call, so the Painters among them are baked along with the run's own
  // Shapers. Nothing has been added to inputs yet when this refuses.
  if (std::string problem =
          qh::tools::bakePrograms(sources,
                                  needsInterfaces ? builtInInterfaces(coreArchive, lookBeside)
                                                  : std::vector<qh::ShaperInterface>{},
                                  baked);
      !problem.empty())
    return problem;
  for (qh::tools::BakedEntry& entry : baked) {
    // The baker's description fills both the file and the given name, so a refusal of a duplicate
    // shows it twice.
    Input input{entry.describedAs, entry.describedAs, 0, std::move(entry.bytes)};
    if (std::string problem =
            addInput(inputs, std::move(input), qh::hashEntryName(entry.logicalName));
        !problem.empty())
      return problem;
  }
  return {};
}

// Every ".lore" file under the project's Lore folder as a Lore entry for the
// project's languages, named by its path there without ".lore".
std::string addLore(std::vector<Input>& inputs, const qh::tools::ProjectPack& project) {
  std::vector<std::filesystem::path> files;
  if (!filesUnder(project.loreSourceFolder, ".lore", files))
    return "cannot read the folder '" + project.loreSourceFolder + "'";
  // Made once for the project, as the key goes into the logical name of each Lore entry. The
  // archive must therefore be packed with the same languages that its Lore is later looked up
  // with.
  const std::string languageKey = qh::languageKeyOf(project.languages);
  for (const std::filesystem::path& file : files) {
    std::string name = qh::genericUtf8FromPath(
        file.lexically_relative(qh::pathFromUtf8(project.loreSourceFolder)).replace_extension());
    std::vector<std::uint8_t> source;
    // No first check is passed, so just an unreadable file and one saved as UTF-16 are refused at
    // this point; what the text says is judged by buildLoreEntry.
    if (std::string problem = readSourceText(qh::genericUtf8FromPath(file), source);
        !problem.empty())
      return problem;
    qh::tools::LoreEntry entry =
        qh::tools::buildLoreEntry({reinterpret_cast<const char*>(source.data()), source.size()},
                                  qh::genericUtf8FromPath(file), project.languages);
    if (!entry.error.empty()) return entry.error;
    const std::string logical = qh::loreEntryNameOf(languageKey, project.loreEntryFolder + name);
    Input input{qh::genericUtf8FromPath(file), "Lore " + name, 0, std::move(entry.bytes)};
    if (std::string problem = addInput(inputs, std::move(input), qh::hashEntryName(logical));
        !problem.empty())
      return problem;
  }
  return {};
}

// Font entries (and atlas pages) as inputs; "" or the refusal.
std::string addFonts(std::vector<Input>& inputs, std::string problem,
                     std::vector<qh::tools::PackedFontEntry>& fonts) {
  // The problem passed in is the outcome of the call that filled fonts. When it is not empty the
  // loop ends at once and the same text comes back, so callers can hand it on without testing it
  // first.
  for (qh::tools::PackedFontEntry& font : fonts) {
    if (!problem.empty()) break;
    // Printed before the entry is added, so the warning shows even when addInput then refuses the
    // font.
    if (!font.warning.empty()) std::cerr << "qhpack: warning: " << font.warning << '\n';
    Input input{font.file, font.describedAs, 0, std::move(font.bytes)};
    problem = addInput(inputs, std::move(input), qh::hashEntryName(font.logicalName));
  }
  return problem;
}

// The project's maps, their tilesets and the pictures they show outside the
// Image folder.
std::string addMaps(std::vector<Input>& inputs, const qh::tools::ProjectPack& project,
                    std::uint32_t chunk) {
  // Filled by position: source and entry folders stand side by side here, and two of them swapped
  // could still compile, so the order has to follow MapPackFolders.
  qh::tools::MapPackFolders folders{project.mapSourceFolder,    project.mapEntryFolder,
                                    project.tilesetEntryFolder, project.imageSourceFolder,
                                    project.imageEntryFolder,   project.scriptSourceFolder,
                                    project.audioSourceFolder,  chunk};
  std::vector<qh::tools::PackedMapEntry> entries;
  std::vector<std::string> warnings;
  std::string problem = qh::tools::packMapFolder(folders, entries, warnings);
  // Comes before the problem is looked at, so the warnings show for a refused folder too.
  for (const std::string& warning : warnings) std::cerr << "qhpack: warning: " << warning << '\n';
  for (qh::tools::PackedMapEntry& entry : entries) {
    if (!problem.empty()) break;
    Input input{entry.file, entry.describedAs, 0, std::move(entry.entry)};
    problem = addInput(inputs, std::move(input), qh::hashEntryName(entry.logicalName));
  }
  return problem;
}

// Serves --programs. The three kinds share one folder and are told apart by extension alone,
// unlike a project's programs, which have a folder for each kind.
std::string addBuiltInPrograms(std::vector<Input>& inputs, const std::string& folder,
                               const std::string& coreArchive) {
  using qh::tools::ProgramKind;
  std::vector<qh::tools::ProgramSource> sources;
  // Tested here because collectPrograms takes a missing folder for one without programs, while a
  // folder named on the command line has to exist.
  if (!std::filesystem::is_directory(qh::pathFromUtf8(folder)))
    return "cannot read the folder '" + folder + "'";
  if (std::string problem = collectPrograms(folder, "*",
                                            {{".vert", ProgramKind::Shaper},
                                             {".frag", ProgramKind::Painter},
                                             {".comp", ProgramKind::GpuScript}},
                                            sources);
      !problem.empty())
    return problem;
  // The built-ins themselves: only an archive named with --core adds to them.
  return addPrograms(inputs, sources, coreArchive, false);
}

// The fonts a project names for the command line to give (its Font folder is
// ""), with its project.json for the refusal of one that none gives.
struct ArgumentFonts {
  std::string jsonPath;
  std::vector<qh::tools::FontFromArguments> fonts;
};

// The project folder's setup.dat and, when its Script folder exists, its
// scripts, named behind the folder the Script kind gets once started; then
// its programs from the folders their kinds get once started. The fonts it
// leaves to --font join `argumentFonts`.
std::string addProject(std::vector<Input>& inputs, const std::string& folder,
                       const std::string& coreArchive, std::uint32_t mapChunk,
                       std::vector<ArgumentFonts>& argumentFonts) {
  qh::tools::ProjectPack project;
  // Kept aside until the warnings are printed, so they show ahead of a refusal as well.
  const std::string unread = qh::tools::readProjectPack(folder, project);
  for (const std::string& warning : project.warnings)
    std::cerr << "qhpack: warning: " << warning << '\n';
  if (!unread.empty()) return unread;
  // Runs before the first entry is added, so a name without its file is reported before any time
  // goes into converting pictures or baking programs.
  if (std::string problem = qh::tools::checkNamedFiles(project); !problem.empty()) return problem;
  // Only noted here: the --font that gives such a font may stand after --project, so pack() checks
  // the list when it has been through all options.
  argumentFonts.push_back({project.jsonPath, qh::tools::fontsFromArguments(project)});
  // list() recognises this entry by the "--project" at the start of its given name and prints
  // "Project setup.dat" for it. The two texts have to change together.
  Input input{project.jsonPath, "--project " + folder, 0, std::move(project.setupBytes)};
  if (std::string problem =
          addInput(inputs, std::move(input), qh::hashEntryName(project.setupEntryName));
      !problem.empty())
    return problem;
  // Collects the option sets asked for by project.json and, through addScripts, by the script
  // headers. Both have to be in before packImageFolder runs, which is why the scripts are added
  // ahead of the pictures.
  qh::tools::ImageVariants images;
  for (const std::string& name : project.imageNames) images.addName(name);
  if (std::filesystem::is_directory(qh::pathFromUtf8(project.scriptSourceFolder))) {
    if (std::string problem =
            addScripts(inputs, project.scriptSourceFolder, project.scriptEntryFolder, images);
        !problem.empty())
      return problem;
  }
  // A folder that does not exist is passed over without a refusal, here and for the other kinds
  // below. A name that project.json lists without a file has been dealt with by checkNamedFiles
  // above.
  if (!project.imageSourceFolder.empty() &&
      std::filesystem::is_directory(qh::pathFromUtf8(project.imageSourceFolder))) {
    std::vector<qh::tools::PackedImage> packed;
    std::vector<std::string> warnings;
    if (std::string problem = qh::tools::packImageFolder(
            project.imageSourceFolder, project.imageEntryFolder, images, packed, warnings);
        !problem.empty())
      return problem;
    for (const std::string& warning : warnings) std::cerr << "qhpack: warning: " << warning << '\n';
    for (qh::tools::PackedImage& image : packed) {
      Input input{image.file, "Image " + image.name, 0, std::move(image.entry)};
      if (std::string problem =
              addInput(inputs, std::move(input), qh::hashEntryName(image.logicalName));
          !problem.empty())
        return problem;
    }
  }
  if (std::filesystem::is_directory(qh::pathFromUtf8(project.loreSourceFolder)))
    if (std::string problem = addLore(inputs, project); !problem.empty()) return problem;
  if (!project.audioSourceFolder.empty() &&
      std::filesystem::is_directory(qh::pathFromUtf8(project.audioSourceFolder)))
    if (std::string problem = addAudio(inputs, project.audioSourceFolder, project.audioEntryFolder);
        !problem.empty())
      return problem;
  // Not entered when the Font folder is "": the fonts of such a project come through --font and
  // were noted in argumentFonts above.
  if (!project.fontSourceFolder.empty() &&
      std::filesystem::is_directory(qh::pathFromUtf8(project.fontSourceFolder))) {
    std::vector<qh::tools::PackedFontEntry> fonts;
    std::string problem = qh::tools::packFontFolder(
        project.fontSourceFolder, project.fontEntryFolder, project.imageEntryFolder, fonts);
    if (problem = addFonts(inputs, problem, fonts); !problem.empty()) return problem;
  }
  if (!project.mapSourceFolder.empty() &&
      std::filesystem::is_directory(qh::pathFromUtf8(project.mapSourceFolder)))
    if (std::string problem = addMaps(inputs, project, mapChunk); !problem.empty()) return problem;
  using qh::tools::ProgramKind;
  std::vector<qh::tools::ProgramSource> sources;
  const std::filesystem::path root = qh::pathFromUtf8(folder);
  // Each kind takes its one extension from its own folder, so a ".frag" file in the Shaper folder
  // is not collected. The kind's folder serves twice: as the path below the project folder and,
  // unchanged, as the prefix of the entry names.
  for (const auto& [kindFolder, extension, kind] :
       {std::tuple{project.shaperFolder, ".vert", ProgramKind::Shaper},
        std::tuple{project.painterFolder, ".frag", ProgramKind::Painter},
        std::tuple{project.gpuScriptFolder, ".comp", ProgramKind::GpuScript}}) {
    if (std::string problem =
            collectPrograms(qh::genericUtf8FromPath(root / qh::pathFromUtf8(kindFolder)),
                            kindFolder, {{extension, kind}}, sources);
        !problem.empty())
      return problem;
  }
  // Baked in one call after all three folders are collected, so that Painters meet the project's
  // own Shapers. The true allows the search for "c2.qha" when no --core was given.
  return addPrograms(inputs, sources, coreArchive, true);
}

// One image entry written to a file of its own.
int convertOne(const std::vector<std::string>& args) {
  // Stays a null value without --options. The arguments begin with "--image" itself, so the
  // picture is args[1] and the output args[2]; only 3 arguments, or 5 with "--options" in fourth
  // place, are taken.
  Json::Value options;
  if (args.size() == 5 && args[3] == "--options") {
    if (std::string problem = qh::tools::parseImageOptions(args[4], options); !problem.empty())
      return fail(args[1] + ": --options: " + problem);
  } else if (args.size() != 3) {
    return fail(std::string("bad arguments\n") + kUsage);
  }
  qh::tools::ConvertedImage image;
  // Converted before the output is opened, so a refused picture leaves an existing output file as
  // it was.
  if (std::string problem = qh::tools::convertImage(args[1], options, image); !problem.empty())
    return fail(problem);
  std::ofstream out(qh::pathFromUtf8(args[2]), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.entry.data()),
            static_cast<std::streamsize>(image.entry.size()));
  // Closing flushes the stream and records a failure in its state. The one test below so covers
  // opening, writing and closing together.
  out.close();
  if (!out) {
    // An error in removing the partial file is dropped, as the failed write is what the user has
    // to hear about.
    std::error_code ignored;
    std::filesystem::remove(qh::pathFromUtf8(args[2]), ignored);
    return fail("cannot write '" + args[2] + "'");
  }
  return 0;
}

// "" when --font gave every font the projects leave to it; else the refusal
// of the first missing one, by name.
std::string checkArgumentFonts(const std::vector<Input>& inputs,
                               const std::vector<ArgumentFonts>& argumentFonts) {
  for (const ArgumentFonts& project : argumentFonts)
    for (const qh::tools::FontFromArguments& font : project.fonts) {
      // Fonts are matched by entry number and not by how they were given, so a file packed with
      // --name or --number under the same entry satisfies the project just as a --font does.
      const std::optional<std::uint64_t> number =
          qh::entryNumberOf(qh::hashEntryName(font.entryName));
      // Without a number the condition is false for each input, so the font counts as missing.
      if (std::none_of(inputs.begin(), inputs.end(),
                       [&](const Input& input) { return number && input.number == *number; }))
        return project.jsonPath + ": the Font name '" + font.resource +
               "' has no file: the Font folder is \"\", and no --font " + font.base +
               " FILE gives one; add --font " + font.base + " FILE or remove the name";
    }
  return "";
}

// Collects all entries in memory and writes the archive last, so a refused option ends the run
// before writeArchive is called. Besides the plain command line, --run and --ship use it as their
// packing step, with argument lists put together by them.
int pack(const std::string& output, const std::vector<std::string>& args) {
  std::vector<Input> inputs;
  std::vector<ArgumentFonts> argumentFonts;
  std::string scriptFolder;
  std::string coreArchive;
  // The same default stands in list(), which passes 32 itself, and in kHelp.
  std::uint32_t mapChunk = 32;
  // Looked up ahead of the main loop, so a --core applies to a --programs or --project that stands
  // before it too. When there are several the last one wins, and the loop below merely steps over
  // them.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--core") coreArchive = args[i + 1];
  qh::tools::ImageVariants unusedImages;  // --scripts packs no pictures
  std::string audioFolder;
  // Each branch moves i past its option and that option's values: by 2 for one value, by 3 for
  // two. An option whose values are cut off by the end of the line fits no branch and falls
  // through to the usage refusal at the bottom.
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] == "--audio-folder" && i + 1 < args.size()) {
      // Holds for each --audio after it until another --audio-folder replaces it; an --audio in
      // front of it still gets the earlier value. --script-folder works the same way for
      // --scripts.
      audioFolder = args[i + 1];
      i += 2;
      continue;
    }
    if (args[i] == "--audio" && i + 1 < args.size()) {
      if (std::string problem = addAudio(inputs, args[i + 1], audioFolder); !problem.empty())
        return fail(problem);
      i += 2;
      continue;
    }
    if (args[i] == "--core" && i + 1 < args.size()) {
      i += 2;
      continue;
    }
    if (args[i] == "--map-chunk" && i + 1 < args.size()) {
      const std::string& text = args[i + 1];
      // The order of the tests matters. Five digits at most keep the value below 100000, so
      // std::stoul cannot overflow and throw, and the digits-only test turns away the signs and
      // blanks it would accept. "0" and "70000" then fail by range.
      if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos ||
          std::stoul(text) < 1 || std::stoul(text) > 65535)
        return fail("--map-chunk takes a number of tiles from 1 to 65535");
      // Used by the --project options that follow; one that came earlier has already been packed
      // with the old size.
      mapChunk = static_cast<std::uint32_t>(std::stoul(text));
      i += 2;
      continue;
    }
    if (args[i] == "--programs" && i + 1 < args.size()) {
      if (std::string problem = addBuiltInPrograms(inputs, args[i + 1], coreArchive);
          !problem.empty())
        return fail(problem);
      i += 2;
      continue;
    }
    if (args[i] == "--script-folder" && i + 1 < args.size()) {
      scriptFolder = args[i + 1];
      i += 2;
      continue;
    }
    if (args[i] == "--scripts" && i + 1 < args.size()) {
      if (std::string problem = addScripts(inputs, args[i + 1], scriptFolder, unusedImages);
          !problem.empty())
        return fail(problem);
      i += 2;
      continue;
    }
    if (args[i] == "--project" && i + 1 < args.size()) {
      if (std::string problem =
              addProject(inputs, args[i + 1], coreArchive, mapChunk, argumentFonts);
          !problem.empty())
        return fail(problem);
      i += 2;
      continue;
    }
    if (args[i] == "--font" && i + 2 < args.size()) {
      std::vector<qh::tools::PackedFontEntry> fonts;
      std::string problem = qh::tools::packFontFile(args[i + 2], args[i + 1], "", "", fonts);
      // A font that did not pack arrives here as a filled problem, which addFonts hands straight
      // back.
      if (problem = addFonts(inputs, problem, fonts); !problem.empty()) return fail(problem);
      i += 3;
      continue;
    }
    // Only --name and --number are left by now, both with two values. Unknown words and options
    // without their values end here.
    if (i + 2 >= args.size() || (args[i] != "--name" && args[i] != "--number"))
      return fail(std::string("bad arguments\n") + kUsage);
    Input input{args[i + 2], args[i] + " " + args[i + 1], 0, {}};
    const std::string entryName =
        args[i] == "--name" ? qh::hashEntryName(args[i + 1]) : args[i + 1];
    std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(input.file);
    if (!bytes) {
      // A refused name is reported before an unreadable file.
      const std::optional<std::uint64_t> number = qh::entryNumberOf(entryName);
      // Called for its message alone: the number is already known to be bad, so addInput returns
      // the refusal and adds nothing.
      if (!number || *number == 0) return fail(addInput(inputs, std::move(input), entryName));
      return fail("cannot read '" + input.file + "'");
    }
    input.bytes = std::move(*bytes);
    if (std::string problem = addInput(inputs, std::move(input), entryName); !problem.empty())
      return fail(problem);
    i += 3;
  }
  // Has to wait for the end of the loop, because any later option may still have brought the font.
  if (std::string problem = checkArgumentFonts(inputs, argumentFonts); !problem.empty())
    return fail(problem);
  std::vector<qh::tools::PackEntry> entries;
  // From here on only the number and the bytes count; the names were kept for the refusals above.
  for (const Input& input : inputs) entries.push_back({input.number, input.bytes});
  if (std::string problem = qh::tools::writeArchive(output, std::move(entries)); !problem.empty())
    return fail(problem);
  return 0;
}

// Each entry's number and size; with a project, also its kind and logical
// name as packing that project names it, the fonts it leaves to --font
// included ("unknown" for other entries).
int list(const std::string& archive, const std::string& project) {
  std::vector<Input> named;
  std::vector<ArgumentFonts> argumentFonts;
  // Packs the project in memory to learn its names and numbers, and writes nothing. A project that
  // pack() would refuse is therefore refused here too, before the archive is opened. The chunk
  // size is the default 32 and no --core archive is named.
  if (!project.empty())
    if (std::string problem = addProject(named, project, "", 32, argumentFonts); !problem.empty())
      return fail(problem);
  // These go in without addInput, as they have no bytes and need no check for duplicates. They
  // stand at the end, and the search below takes the first match, so an entry the project packs
  // itself keeps its own description.
  for (const ArgumentFonts& fonts : argumentFonts)
    for (const qh::tools::FontFromArguments& font : fonts.fonts)
      if (const std::optional<std::uint64_t> number =
              qh::entryNumberOf(qh::hashEntryName(font.entryName)))
        named.push_back({"", "Font " + font.resource, *number, {}});
  // Mounted only after addProject, which can end up in builtInInterfaces and its clearSources();
  // an archive mounted earlier would be dropped there.
  if (!qh::mountSource(archive)) return fail("cannot mount '" + archive + "'");
  for (const qh::ArchiveEntryInfo& entry : qh::listMountedArchiveEntries()) {
    // Opened by number written as text, the same form that hashEntryName gives. One entry that
    // does not open ends the listing with a refusal, after the lines already printed.
    qh::StreamPtr stream = qh::openFile(std::to_string(entry.number));
    if (qh::isNullStream(stream))
      return fail("entry " + std::to_string(entry.number) + " does not open");
    std::cout << entry.number << ' ' << stream->size();
    if (!project.empty()) {
      const auto found = std::find_if(named.begin(), named.end(), [&](const Input& input) {
        return input.number == entry.number;
      });
      if (found == named.end())
        std::cout << " unknown";
      else if (found->given.starts_with("--project"))
        std::cout << " Project setup.dat";
      else
        std::cout << ' ' << found->given;
    }
    std::cout << '\n';
  }
  return 0;
}

int cat(const std::string& archive, const std::string& name) {
  if (!qh::mountSource(archive)) return fail("cannot mount '" + archive + "'");
  // The name is not hashed here: it has to be the entry's number, as --hash prints it.
  qh::StreamPtr stream = qh::openFile(name);
  if (qh::isNullStream(stream)) return fail("'" + archive + "' has no entry '" + name + "'");
  std::vector<char> buffer(1 << 16);
  // Copies in pieces of at most 65536 bytes; the last one asks for just what is left.
  for (std::int64_t left = stream->size(); left > 0;) {
    const std::uint64_t got =
        stream->read(buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
    // A read of 0 bytes with some still due means the stream ended early, and without this test
    // the loop would never finish. What was written before stays on standard output, so a caller
    // must look at the exit status.
    if (got == 0 || std::fwrite(buffer.data(), 1, got, stdout) != got)
      return fail("cannot read entry '" + name + "' of '" + archive + "'");
    left -= static_cast<std::int64_t>(got);
  }
  // Standard output is buffered, so a failed write may show only when it is flushed.
  return std::fflush(stdout) == 0 ? 0 : fail("cannot write to standard output");
}

// The first argument alone picks the command. One that begins with "--" must be a known command,
// and any other is the archive to write, so pack options such as --project can stand only after
// the output's name.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return fail(std::string("nothing to do\n") + kUsage);
  if (args[0] == "--hash") {
    if (args.size() != 2) return fail(std::string("bad arguments\n") + kUsage);
    std::cout << qh::hashEntryName(args[1]) << '\n';
    return 0;
  }
  if (args[0] == "--image") return convertOne(args);
  if (args[0] == "--help") {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (args[0] == "--list") {
    if (args.size() == 2) return list(args[1], "");
    if (args.size() == 4 && args[2] == "--project") return list(args[1], args[3]);
    return fail(std::string("bad arguments\n") + kUsage);
  }
  if (args[0] == "--run") {
    // The test for "--" catches a forgotten folder: in "--run --watch" the option would otherwise
    // be taken for the project's folder.
    if (args.size() < 2 || args[1].starts_with("--"))
      return fail(std::string("bad arguments\n") + kUsage);
    qh::tools::ProjectRunOptions options;
    options.projectFolder = args[1];
    // The rest are the pack's own options (such as --font NAME FILE), as an
    // author's own pack of the project takes them.
    std::vector<std::string> packOptions;
    // Takes out --watch and --stats wherever they stand and passes on the rest in order. A
    // misspelt option is therefore refused by pack(), not here.
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] == "--watch")
        options.watch = true;
      else if (args[i] == "--stats")
        options.stats = true;
      else
        packOptions.push_back(args[i]);
    }
    // The callback reports pack()'s exit status, 0 for success. It holds packOptions by reference,
    // so it may be used only until runProject returns.
    return qh::tools::runProject(
        options, [&packOptions](const std::string& archive, const std::string& folder) {
          // Copied for each call, since --watch packs again and again and the added --project must
          // not pile up. It goes last because an option such as --map-chunk affects only the
          // projects after it.
          std::vector<std::string> packArgs = packOptions;
          packArgs.insert(packArgs.end(), {"--project", folder});
          return pack(archive, packArgs);
        });
  }
  if (args[0] == "--cat") {
    if (args.size() != 3) return fail(std::string("bad arguments\n") + kUsage);
    return cat(args[1], args[2]);
  }
  // Gets the whole list, "--ship" included, and pack as the function to build the archive with.
  if (args[0] == "--ship") return qh::tools::ship(args, pack);
  // Comes after the known commands, so a misspelt one is refused and not taken for the name of an
  // archive to write.
  if (args[0].starts_with("--")) return fail(std::string("bad arguments\n") + kUsage);
  return pack(args[0], {args.begin() + 1, args.end()});
}

}  // namespace

// The packer's messages name files outside ASCII too, which a Windows
// console shows only when set to UTF-8.
static void prepareConsole() { qh::prepareConsoleOutput(); }

int main(int argc, char** argv) {
  // Comes before anything can print, the refusals included.
  prepareConsole();
  // Each reader refuses what it cannot read by file and item; anything thrown
  // past them still ends as a refusal, never as an abort.
  try {
    const std::vector<std::string> arguments = qh::programArguments(argc, argv);
    // Leaves out the program's own name; the test for an empty list keeps the start from going
    // past the end.
    return run(
        std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()));
  } catch (const std::exception& failure) {
    // Ends with the same status 1 as any other refusal. The is_regular_file() calls in the folder
    // walks, for one, throw when a file's status cannot be read.
    return fail(std::string("stopped: ") + failure.what());
  }
}
