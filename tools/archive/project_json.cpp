/*
 * Parses and validates a project description, derives from it the folders, names and bytes the
 * packer needs, and checks the listed names against the files on disk. The reading helpers report
 * a problem by throwing KeyError with the path of the key, and readProjectJson turns that into a
 * returned message. Paths such as "schemas[0].versions[1]" are built by join and at, and
 * keysReadAt recognises objects by that same spelling, so the two sides must change together.
 * readProjectPack has to run first: checkNamedFiles and fontsFromArguments work from the pack it
 * fills.
 */
#include "tools/archive/project_json.h"

#include <json/value.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "graphics/text/font_entry_name.h"
#include "platform/utf8_paths.h"
#include "resources/json_text.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"
#include "script/project_entry_name.h"
#include "script/project_folders.h"
#include "tools/archive/source_files.h"

namespace qh::tools {
namespace {

// These limits are inclusive: a list of exactly this length is accepted and one entry more is
// refused.
constexpr std::size_t kMaxSectionNames = 5000;
constexpr std::size_t kMaxLanguages = 255;
constexpr std::size_t kMaxJsonCount16 = 65535;

// A problem with one key; its text becomes readProjectJson's message.
struct KeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Never returns, so callers can go on to use a value right after its check without an else branch.
[[noreturn]] void fail(const std::string& key, const std::string& problem) {
  throw KeyError("key '" + key + "': " + problem);
}

// The root object has the empty path, so its keys get no leading dot: "" and "name" give "name",
// while "schemas[0]" and "name" give "schemas[0].name".
std::string join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// Changes ASCII letters only. The bytes of other UTF-8 characters pass through untouched, whatever
// the locale.
std::string lowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Edits (a letter added, dropped, changed, or two swapped) between the two
// texts, ignoring letter case.
std::size_t editsBetween(const std::string& first, const std::string& second) {
  const std::string a = lowerCase(first), b = lowerCase(second);
  // d[i][j] is the number of edits that turn the first i letters of a into the first j letters of
  // b. Row and column 0 stand for an empty text, hence the extra 1 in both sizes.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbouring letters in swapped order cost one edit instead of two. For "nmae" and
      // "name", d[3][3] becomes d[1][1] + 1 = 1, and the matching last letter keeps the result at
      // 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Whether `written` looks like a misspelling of `meant`: the same but for
// letter case, or (for keys long enough to tell) one or two edits away.
bool nearMiss(const std::string& written, const std::string& meant) {
  if (written == meant) return false;
  // Zero edits between texts that differ means that letter case is the only difference. "yaer"
  // passes for "year" with its one swap, while "startScript", at 11 letters, allows two edits, so
  // "strtScrpt" still passes.
  const std::size_t edits = editsBetween(written, meant);
  return edits == 0 || (meant.size() >= 4 && edits <= (meant.size() >= 8 ? 2u : 1u));
}

// The keys the packer reads in the object at `path` (as this file names paths).
std::vector<std::string_view> keysReadAt(const std::string& path) {
  if (path.empty())
    return {"name",         "title",      "author",        "year",          "version",
            "gameSize",     "windowSize", "minWindowSize", "maxWindowSize", "startScript",
            "lockGameSize", "resizable",  "schemas",       "resources",     "languages"};
  if (path.starts_with("resources.")) return {"folder", "names"};
  // The deepest object has to be tested first. The path "schemas[0].versions[1].fields[2]" also
  // contains ".versions[" and starts with "schemas[", so with the tests in another order a field
  // would get the key list of a version or a schema.
  if (path.find(".fields[") != std::string::npos) return {"name", "type", "list", "default"};
  if (path.find(".versions[") != std::string::npos) return {"name", "fields"};
  if (path.starts_with("schemas[")) return {"name", "versions"};
  return {};
}

bool isReadAt(const std::string& path, const std::string& key) {
  const std::vector<std::string_view> keys = keysReadAt(path);
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A key `object` holds, not one the packer reads there, that is a near miss
// of `key`; "" when none is.
std::string nearMissIn(const Json::Value& object, const std::string& path, const std::string& key) {
  // Keys that are valid here are skipped because some of them are near misses of each other.
  // "minWindowSize" and "maxWindowSize" are two edits apart, so without this test a missing
  // "minWindowSize" would be blamed on a correct "maxWindowSize".
  for (const std::string& written : object.getMemberNames())
    if (!isReadAt(path, written) && nearMiss(written, key)) return written;
  return {};
}

const Json::Value& member(const Json::Value& object, const std::string& path, const char* key) {
  // Callers pass array elements and sections on without checking their type, so a number where an
  // object belongs is refused here, under its own path.
  if (!object.isObject()) fail(path, "must be an object");
  // find gives a null pointer for an absent key. A key that is present with the value null is
  // found, and is then refused by the type check of the caller.
  const Json::Value* value = object.find(key, key + std::char_traits<char>::length(key));
  if (!value) {
    const std::string written = nearMissIn(object, path, key);
    fail(join(path, key), written.empty() ? "missing"
                                          : "missing; the file has '" + join(path, written) +
                                                "' instead: is that it, misspelt?");
  }
  return *value;
}

// Keys of the object at `path` that the packer does not read are warned
// about, naming the key each may stand for.
void warnUnknownKeys(const Json::Value& object, const std::string& path,
                     std::vector<std::string>& warnings) {
  // Other types are passed over silently because the callers go on to read a required key through
  // member, which refuses a non-object with its path.
  if (!object.isObject()) return;
  for (const std::string& written : object.getMemberNames()) {
    if (isReadAt(path, written)) continue;
    std::string warning =
        "key '" + join(path, written) + "' is not one the packer reads; it is ignored";
    // The first near miss in list order is the one suggested. "mixWindowSize" is one edit from
    // both "minWindowSize" and "maxWindowSize", and the message names the former.
    for (const std::string_view meant : keysReadAt(path))
      if (nearMiss(written, std::string(meant))) {
        warning += " (is '" + join(path, std::string(meant)) + "' meant?)";
        break;
      }
    warnings.push_back(std::move(warning));
  }
}

std::string at(const std::string& path, Json::ArrayIndex index) {
  return path + "[" + std::to_string(index) + "]";
}

std::string text(const Json::Value& value, const std::string& path) {
  if (!value.isString()) fail(path, "must be a string");
  return value.asString();
}

std::string textMember(const Json::Value& object, const std::string& path, const char* key) {
  return text(member(object, path, key), join(path, key));
}

bool flagMember(const Json::Value& object, const std::string& path, const char* key) {
  const Json::Value& value = member(object, path, key);
  if (!value.isBool()) fail(join(path, key), "must be true or false");
  return value.asBool();
}

const Json::Value& arrayMember(const Json::Value& object, const std::string& path,
                               const char* key) {
  const Json::Value& value = member(object, path, key);
  if (!value.isArray()) fail(join(path, key), "must be an array");
  return value;
}

std::int64_t integer(const Json::Value& value, const std::string& path, std::int64_t low,
                     std::int64_t high) {
  // isInt64 comes first because asInt64 on a string or an oversized number throws jsoncpp's own
  // exception, which the KeyError handler does not catch. A number written as 3.0 counts as an
  // integer, 3.5 does not.
  if (!value.isInt64() || value.asInt64() < low || value.asInt64() > high)
    fail(path, "must be an integer from " + std::to_string(low) + " to " + std::to_string(high));
  return value.asInt64();
}

// Serves top-level keys only, as the empty path shows, so a bad height is reported as
// "gameSize[1]". The range enforced is that of a 32-bit integer, and zero and negative numbers are
// within it.
std::pair<std::int32_t, std::int32_t> sizeMember(const Json::Value& object, const char* key) {
  const Json::Value& value = arrayMember(object, "", key);
  if (value.size() != 2) fail(key, "must be [width, height]");
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  return {static_cast<std::int32_t>(integer(value[0], at(key, 0), low, high)),
          static_cast<std::int32_t>(integer(value[1], at(key, 1), low, high))};
}

// The position of a name is its DataFieldType value: readVersion casts the index found here to the
// enum and also uses it to pick the list a field goes into. The order must therefore follow the
// enum.
constexpr const char* kFieldTypeNames[kDataFieldTypeCount] = {
    "bool", "u8", "i16", "i32", "i64", "f32", "f64", "string", "table"};

// Checks the JSON type and range before converting, so an out-of-range default is refused and not
// wrapped: 256 for a "u8" fails. The casts give the result the exact type of the field.
DataDefault readDefault(const Json::Value& value, DataFieldType type, const std::string& path) {
  switch (type) {
    case DataFieldType::Bool:
      if (!value.isBool()) fail(path, "must be true or false");
      return value.asBool();
    case DataFieldType::U8: return static_cast<std::uint8_t>(integer(value, path, 0, 255));
    case DataFieldType::I16: return static_cast<std::int16_t>(integer(value, path, -32768, 32767));
    case DataFieldType::I32:
      return static_cast<std::int32_t>(integer(value, path,
                                               std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
    case DataFieldType::I64:
      return integer(value, path, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
    case DataFieldType::F32:
      // Integers count as numbers here, so a default of 1 is as good as 1.0. The value is rounded
      // to the nearest float.
      if (!value.isNumeric()) fail(path, "must be a number");
      return value.asFloat();
    case DataFieldType::F64:
      if (!value.isNumeric()) fail(path, "must be a number");
      return value.asDouble();
    case DataFieldType::String: return text(value, path);
    // readVersion refuses a default on a table field before it calls this function, so a table
    // does not get here from there.
    case DataFieldType::Table: break;
  }
  return {};
}

// Fields without a default start at their type's zero.
DataDefault zeroOf(DataFieldType type) {
  // The typed literals matter: a default filled in here has the same C++ type as one that
  // readDefault reads for the field.
  switch (type) {
    case DataFieldType::Bool: return false;
    case DataFieldType::U8: return std::uint8_t{0};
    case DataFieldType::I16: return std::int16_t{0};
    case DataFieldType::I32: return std::int32_t{0};
    case DataFieldType::I64: return std::int64_t{0};
    case DataFieldType::F32: return 0.0f;
    case DataFieldType::F64: return 0.0;
    case DataFieldType::String: return std::string();
    case DataFieldType::Table: break;
  }
  return {};
}

SchemaVersionSource readVersion(const Json::Value& json, const std::string& path,
                                std::vector<std::string>& warnings) {
  warnUnknownKeys(json, path, warnings);
  SchemaVersionSource version{textMember(json, path, "name"), {}};
  const std::string fieldsPath = join(path, "fields");
  const Json::Value& fields = arrayMember(json, path, "fields");
  for (Json::ArrayIndex i = 0; i < fields.size(); ++i) {
    const std::string fieldPath = at(fieldsPath, i);
    const Json::Value& field = fields[i];
    warnUnknownKeys(field, fieldPath, warnings);
    const std::string typeName = textMember(field, fieldPath, "type");
    // A linear search that stops at kDataFieldTypeCount when nothing matches. "i32" stops at 3,
    // and the comparison is exact, so "I32" is unknown.
    std::size_t type = 0;
    while (type < kDataFieldTypeCount && typeName != kFieldTypeNames[type]) ++type;
    if (type == kDataFieldTypeCount)
      fail(join(fieldPath, "type"), "unknown field type '" + typeName + "'");
    const auto fieldType = static_cast<DataFieldType>(type);
    DataField entry{textMember(field, fieldPath, "name"), false, {}};
    // "list" and "default" are the optional keys of a field. Asking isMember is fine at this point
    // because reading "type" and "name" has already proved that the field is an object.
    if (field.isMember("list")) {
      entry.isList = flagMember(field, fieldPath, "list");
      if (entry.isList && fieldType == DataFieldType::Table)
        fail(join(fieldPath, "list"), "a table field cannot be a list");
    }
    if (field.isMember("default")) {
      // Depends on "list" having been read above. A field with "list": false may still have a
      // default, one with "list": true may not.
      if (entry.isList || fieldType == DataFieldType::Table)
        fail(join(fieldPath, "default"), "list and table fields have no default");
      entry.defaultValue = readDefault(field["default"], fieldType, join(fieldPath, "default"));
    } else if (!entry.isList) {
      entry.defaultValue = zeroOf(fieldType);
    }
    // Fields are grouped by type, so the file's order survives only among fields of the same type.
    // The limit below applies to each group, not to the version as a whole.
    auto& list = version.fields.fields[type];
    if (list.size() == kMaxJsonCount16)
      fail(fieldsPath, "more than 65535 fields of type " + typeName);
    list.push_back(std::move(entry));
  }
  return version;
}

void readSchemas(const Json::Value& root, ProjectSource& project,
                 std::vector<std::string>& warnings) {
  // The key is required even for a project without schemas, which writes an empty array. Schemas
  // and their versions keep the order of the file.
  const Json::Value& schemas = arrayMember(root, "", "schemas");
  if (schemas.size() > kMaxJsonCount16) fail("schemas", "more than 65535 schemas");
  for (Json::ArrayIndex i = 0; i < schemas.size(); ++i) {
    const std::string path = at("schemas", i);
    warnUnknownKeys(schemas[i], path, warnings);
    SchemaSource schema{textMember(schemas[i], path, "name"), {}, std::nullopt};
    const Json::Value& versions = arrayMember(schemas[i], path, "versions");
    if (versions.size() > kMaxJsonCount16) fail(join(path, "versions"), "more than 65535 versions");
    for (Json::ArrayIndex v = 0; v < versions.size(); ++v)
      schema.versions.push_back(readVersion(versions[v], at(join(path, "versions"), v), warnings));
    project.schemas.push_back(std::move(schema));
  }
}

void readResources(const Json::Value& root, ProjectSource& project,
                   std::vector<std::string>& warnings) {
  const Json::Value& resources = member(root, "", "resources");
  if (!resources.isObject()) fail("resources", "must be an object");
  // A kind the file leaves out keeps the empty folder and names of a fresh ProjectSource, which
  // later code takes as having no such folder. A kind that is present must give both "folder" and
  // "names".
  for (const std::string& kind : resources.getMemberNames()) {
    // The position in resourceKindTable is also the index into project.sections, which
    // readProjectPack relies on with its fixed numbers. An unknown kind is an error here, unlike
    // an unknown key, which only earns a warning.
    std::size_t index = 0;
    while (index < resourceKindTable.size() && resourceKindTable[index] != kind) ++index;
    const std::string path = "resources." + kind;
    if (index == resourceKindTable.size()) fail(path, "unknown kind '" + kind + "'");
    const Json::Value& section = resources[kind];
    warnUnknownKeys(section, path, warnings);
    ResourceSectionSource& out = project.sections[index];
    out.folder = textMember(section, path, "folder");
    const Json::Value& names = arrayMember(section, path, "names");
    if (names.size() > kMaxSectionNames) fail(join(path, "names"), "more than 5000 names");
    for (Json::ArrayIndex i = 0; i < names.size(); ++i) {
      const std::string pairPath = at(join(path, "names"), i);
      if (!names[i].isArray() || names[i].size() != 2)
        fail(pairPath, "must be [registered name, resource name]");
      // The registered name comes first and the resource name second. readProjectPack uses just
      // the second one when it collects names.
      out.names.emplace_back(text(names[i][0], at(pairPath, 0)),
                             text(names[i][1], at(pairPath, 1)));
    }
  }
}

void readProject(const Json::Value& root, ProjectSource& project,
                 std::vector<std::string>& warnings) {
  if (!root.isObject()) fail("", "the file must hold one object");
  // Runs before the required keys are read, so that warnings about misspelt keys are already
  // collected when a missing key ends the reading. The first problem stops everything after it, so
  // one problem is reported per run.
  warnUnknownKeys(root, "", warnings);
  project.name = textMember(root, "", "name");
  project.title = textMember(root, "", "title");
  project.author = textMember(root, "", "author");
  project.year = textMember(root, "", "year");
  project.version = textMember(root, "", "version");
  std::tie(project.gameWidth, project.gameHeight) = sizeMember(root, "gameSize");
  std::tie(project.windowWidth, project.windowHeight) = sizeMember(root, "windowSize");
  std::tie(project.minWindowWidth, project.minWindowHeight) = sizeMember(root, "minWindowSize");
  std::tie(project.maxWindowWidth, project.maxWindowHeight) = sizeMember(root, "maxWindowSize");
  project.startScript = textMember(root, "", "startScript");
  project.lockGameSize = flagMember(root, "", "lockGameSize");
  project.resizable = flagMember(root, "", "resizable");
  readSchemas(root, project, warnings);
  readResources(root, project, warnings);
  const Json::Value& languages = arrayMember(root, "", "languages");
  if (languages.size() > kMaxLanguages) fail("languages", "more than 255 languages");
  for (Json::ArrayIndex i = 0; i < languages.size(); ++i)
    project.languages.push_back(text(languages[i], at("languages", i)));
}

}  // namespace

std::string readProjectJson(const std::string& path, ProjectSource& project,
                            std::vector<std::string>* warnings) {
  std::ifstream file(qh::pathFromUtf8(path), std::ios::binary);
  if (!file) return "cannot read '" + path + "'";
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  // Reaching the end of the file does not set the bad state, so this catches a read that failed
  // midway and would otherwise be parsed as a shortened file.
  if (file.bad()) return "cannot read '" + path + "'";
  Json::CharReaderBuilder builder;
  // By default jsoncpp lets the last of several equal keys win silently. With this setting a
  // repeated key is a parse error.
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (parseJsonText(*reader, text, root, errors) != JsonParse::Parsed) return path + ": " + errors;
  // Anything a previous read left in `project` is dropped, but only once the text has parsed. A
  // file that cannot be read or parsed leaves the caller's object as it was.
  project = ProjectSource();
  std::vector<std::string> found;
  std::string problem;
  try {
    readProject(root, project, found);
  } catch (const KeyError& error) {
    problem = path + ": " + error.what();
  }
  // Warnings are handed over even when a KeyError ended the reading, since an ignored misspelt key
  // is often the reason another one is missing.
  if (warnings)
    for (const std::string& warning : found) warnings->push_back(path + ": " + warning);
  return problem;
}

std::string startedFolderOf(const ProjectSource& project, std::string_view kind) {
  std::array<std::string, 10> sectionFolders;
  for (std::size_t i = 0; i < sectionFolders.size(); ++i) {
    sectionFolders[i] = project.sections[i].folder;
    // A folder "art" becomes the prefix "art/", ready to be put before a name. An empty folder
    // stays empty, because a lone "/" would become part of the entry names.
    if (!sectionFolders[i].empty()) sectionFolders[i] += '/';
  }
  for (const auto& [name, folder] : startedKindFolders(sectionFolders))
    if (name == kind) return folder;
  // A kind that is not in the list gets the same answer as one whose folder is empty.
  return {};
}

std::string readProjectPack(const std::string& folder, ProjectPack& pack) {
  pack.jsonPath = qh::genericUtf8FromPath(qh::pathFromUtf8(folder) / "project.json");
  ProjectSource project;
  // On a problem the pack holds just its jsonPath and the warnings gathered so far. The other
  // members are filled in only after a successful read.
  if (std::string problem = readProjectJson(pack.jsonPath, project, &pack.warnings);
      !problem.empty())
    return problem;
  pack.startScript = project.startScript;
  pack.name = project.name;
  pack.setupEntryName = projectEntryName(project.name);
  pack.setupBytes = writeProjectDescription(project);
  // The section numbers are positions in resourceKindTable: 0 is Script, 1 Audio, 2 Image, 3 Map,
  // 7 Font and 8 Lore. Reordering that table would silently mix up these folders. The Script and
  // Lore folders are joined even when empty, which then means the project folder itself.
  pack.scriptSourceFolder = qh::genericUtf8FromPath(qh::pathFromUtf8(folder) /
                                                    qh::pathFromUtf8(project.sections[0].folder));
  pack.scriptEntryFolder = startedFolderOf(project, "Script");
  pack.shaperFolder = startedFolderOf(project, "Shaper");
  pack.painterFolder = startedFolderOf(project, "Painter");
  pack.gpuScriptFolder = startedFolderOf(project, "GPUscript");
  // Image, Audio, Font and Map source folders stay empty when the section has no folder. Joining
  // anyway would yield the project folder, and checkNamedFiles and fontsFromArguments could no
  // longer tell the difference.
  const ResourceSectionSource& images = project.sections[2];
  if (!images.folder.empty())
    pack.imageSourceFolder =
        qh::genericUtf8FromPath(qh::pathFromUtf8(folder) / qh::pathFromUtf8(images.folder));
  pack.imageEntryFolder = startedFolderOf(project, "Image");
  for (const auto& [registered, resource] : images.names) pack.imageNames.push_back(resource);
  pack.loreSourceFolder = qh::genericUtf8FromPath(qh::pathFromUtf8(folder) /
                                                  qh::pathFromUtf8(project.sections[8].folder));
  pack.loreEntryFolder = startedFolderOf(project, "Lore");
  pack.languages = project.languages;
  const ResourceSectionSource& sounds = project.sections[1];
  if (!sounds.folder.empty())
    pack.audioSourceFolder =
        qh::genericUtf8FromPath(qh::pathFromUtf8(folder) / qh::pathFromUtf8(sounds.folder));
  pack.audioEntryFolder = startedFolderOf(project, "Audio");
  if (!project.sections[7].folder.empty())
    pack.fontSourceFolder = qh::genericUtf8FromPath(qh::pathFromUtf8(folder) /
                                                    qh::pathFromUtf8(project.sections[7].folder));
  pack.fontEntryFolder = startedFolderOf(project, "Font");
  if (!project.sections[3].folder.empty())
    pack.mapSourceFolder = qh::genericUtf8FromPath(qh::pathFromUtf8(folder) /
                                                   qh::pathFromUtf8(project.sections[3].folder));
  pack.mapEntryFolder = startedFolderOf(project, "Map");
  pack.tilesetEntryFolder = startedFolderOf(project, "Tileset");
  // Flattens the sections into one list in table order, with the kind stored as text, which is
  // what the comparisons in checkNamedFiles and fontsFromArguments expect.
  for (std::size_t kind = 0; kind < project.sections.size(); ++kind)
    for (const auto& [registered, resource] : project.sections[kind].names)
      pack.namedResources.emplace_back(resourceKindTable[kind], resource);
  return "";
}

std::string checkNamedFiles(const ProjectPack& pack) {
  // The engine starts the game with this Script; without one it runs nothing.
  Json::Value startParameters;
  const std::optional<std::string> start = parseResourceName(pack.startScript, startParameters);
  // A start script whose name begins with "*" belongs to the engine and needs no file. An
  // unreadable name is refused outright, and its raw text then stands in for the base name in the
  // message.
  if (!start || !start->starts_with('*')) {
    const std::string base = start ? start->substr(0, start->find('{')) : pack.startScript;
    if (!start || !hasSourceFile(pack.scriptSourceFolder, base, {".lua"}))
      return pack.jsonPath + ": key 'startScript': '" + pack.startScript +
             "' names no Script in '" + pack.scriptSourceFolder + "' (no file '" + base +
             ".lua'); add the script or name one the Script folder holds";
  }
  for (const auto& [kind, resource] : pack.namedResources) {
    Json::Value parameters;
    const std::optional<std::string> normalised = parseResourceName(resource, parameters);
    // Unreadable names and the engine's own ("*") are not the packer's to find.
    if (!normalised || normalised->starts_with('*')) continue;
    // The file is named by the part before the parameters, so everything from the first "{" is cut
    // off. Without a "{" find returns npos and substr keeps the whole name.
    const std::string base = normalised->substr(0, normalised->find('{'));
    // Starts as true so that kinds without a branch below, and kinds whose source folder is empty,
    // pass unchecked. Each branch that can clear it also sets `where` for the message.
    bool found = true;
    std::string where;
    // An Image whose parameters contain "chunk" is exempt from the file check. isObject is asked
    // before isMember there because isMember raises an error on a value such as a number.
    if (kind == "Script") {
      found = hasSourceFile(pack.scriptSourceFolder, base, {".lua"});
      where = pack.scriptSourceFolder;
    } else if (kind == "Audio" && !pack.audioSourceFolder.empty()) {
      // A ".flac" file counts: its packing refuses it by name.
      found =
          hasSourceFile(pack.audioSourceFolder, base, {".opus", ".ogg", ".oga", ".wav", ".flac"});
      where = pack.audioSourceFolder;
    } else if (kind == "Image" && !pack.imageSourceFolder.empty() &&
               !(parameters.isObject() && parameters.isMember("chunk"))) {
      // Pictures also come from the Map folder (tilesets) and Font folder (atlas pages).
      found = hasSourceFile(pack.imageSourceFolder, base, {".png"}) ||
              hasSourceFile(pack.mapSourceFolder, base, {".png"}) ||
              hasSourceFile(pack.fontSourceFolder, base, {".png"});
      where = pack.imageSourceFolder;
    } else if (kind == "Map" && !pack.mapSourceFolder.empty()) {
      found = hasSourceFile(pack.mapSourceFolder, base, {".tmj"});
      where = pack.mapSourceFolder;
    } else if (kind == "Font" && !pack.fontSourceFolder.empty()) {
      found = hasSourceFile(pack.fontSourceFolder, base, {".ttf", ".otf", ".ttc", ".font.json"});
      where = pack.fontSourceFolder;
    } else if (kind == "Lore") {
      // Has no test for an empty folder, unlike Map and Font, because readProjectPack always sets
      // the Lore source folder.
      found = hasSourceFile(pack.loreSourceFolder, base, {".lore"});
      where = pack.loreSourceFolder;
    }
    // The first name without a file ends the check, so several missing files show up one run at a
    // time.
    if (!found)
      return pack.jsonPath + ": the " + kind + " name '" + resource + "' has no file '" + base +
             "' in '" + where + "'; add the file or remove the name";
  }
  return "";
}

std::vector<FontFromArguments> fontsFromArguments(const ProjectPack& pack) {
  std::vector<FontFromArguments> fonts;
  // With a Font folder the files are found there and checkNamedFiles has looked for them, so
  // nothing is expected from the command line.
  if (!pack.fontSourceFolder.empty()) return fonts;
  for (const auto& [kind, resource] : pack.namedResources) {
    if (kind != "Font") continue;
    Json::Value parameters;
    const std::optional<std::string> normalised = parseResourceName(resource, parameters);
    if (!normalised || normalised->starts_with('*')) continue;
    const std::string base = normalised->substr(0, normalised->find('{'));
    // The entry name depends on the parameters as well as the base, so one font file listed with
    // different parameters may need several entries.
    std::string entryName = fontEntryNameFor(pack.fontEntryFolder + base, parameters);
    // Different resource names can lead to the same entry name. The first one listed is kept and
    // later ones are dropped, so an entry is not asked for twice.
    if (std::none_of(fonts.begin(), fonts.end(),
                     [&](const FontFromArguments& font) { return font.entryName == entryName; }))
      fonts.push_back({resource, base, std::move(entryName)});
  }
  return fonts;
}

}  // namespace qh::tools
