/*
 * Finds the PNG pictures under a folder and packs them as image entries, one for each distinct
 * stored form that the game's names and the sidecar files ask for. Uses are gathered in uses_ by
 * base name, entriesOf merges those that lead to the same entry, and encodeVariant converts and
 * encodes the pixels for each result. Names have to be added before packImageFolder runs, since it
 * asks for a picture's entries as soon as it reaches the file. File and JSON failures come back as
 * a message, with "" for success.
 */
#include "tools/archive/image_pack.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "graphics/image/image_entry_name.h"
#include "platform/utf8_paths.h"
#include "resources/resource_name.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/json_source.h"
#include "tools/archive/png_reader.h"
#include "tools/archive/source_files.h"

namespace qh::tools {
namespace {

std::string parseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  return parseJsonSource(builder, text, value);
}

// Works on a copy, because packImageFolder encodes several variants from one read picture and the
// conversion changes pixels in place.
std::vector<std::uint8_t> encodeVariant(const PngPixels& pixels, const Json::Value& options) {
  std::vector<std::uint8_t> converted = pixels.bgra;
  applyImageOptions(converted, pixels.width, pixels.height, options);
  return encodeImageEntry(converted, pixels.width, pixels.height);
}

}  // namespace

// One side above the limit is enough for a warning; a side equal to it gives none.
std::string pictureSideWarning(const std::string& what, std::uint32_t width, std::uint32_t height) {
  if (width <= kLargestPictureSide && height <= kLargestPictureSide) return "";
  return what + ": " + std::to_string(width) + "x" + std::to_string(height) +
         " has a side above 16384, which some devices cannot load";
}

void ImageVariants::addName(std::string_view resourceName) {
  Json::Value parameters;
  // An unreadable name names no variant; the engine could not load it either.
  const std::optional<std::string> normalised = parseResourceName(resourceName, parameters);
  if (!normalised) return;
  const std::string& name = *normalised;
  // For a name without '{', find gives npos and substr takes the whole name.
  const std::string base = name.substr(0, name.find('{'));
  // A plain name is a use too: it samples the default entry as sRGB.
  uses_[base].push_back(
      {parameters.isObject() ? std::move(parameters) : Json::Value(Json::objectValue),
       std::string(resourceName)});
}

// With "yFlip" true for ui/a the use is named ui/a{"yFlip":true}; the empty indentation keeps the
// JSON on one line. Repeated uses are kept here and merged in entriesOf.
void ImageVariants::addOptions(const std::string& baseName, const Json::Value& options) {
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  uses_[baseName].push_back({options, baseName + Json::writeString(compact, options)});
}

std::map<std::string, ImageVariants::Entry> ImageVariants::entriesOf(
    const std::string& baseName, const std::string& entryFolder,
    std::vector<std::string>* warnings) const {
  std::map<std::string, Entry> entries;
  const std::string logicalBase = entryFolder + baseName;
  bool mixed = false;
  if (auto it = uses_.find(baseName); it != uses_.end())
    for (const Entry& use : it->second) {
      std::string name = imageEntryNameFor(logicalBase, use.options);
      if (name.empty()) continue;
      // "srgb" selects no entry of its own, but the premultiplication
      // depends on it: a name sampled as sRGB wins over one that is not.
      auto [entry, fresh] = entries.try_emplace(std::move(name), use);
      // The first use keeps the entry unless the two differ in sRGB sampling, and that matters
      // only where the colours are multiplied by alpha.
      if (fresh || !imageTruthOption(use.options, "preMultiply", true) ||
          imageIsSrgb(entry->second.options) == imageIsSrgb(use.options))
        continue;
      mixed = true;
      // Options are replaced only in favour of sRGB, never back, so a later linear use cannot undo
      // the choice. The entry keeps the name of its first use.
      if (imageIsSrgb(use.options)) entry->second.options = use.options;
    }
  // The default entry is always there; when the game names it only with
  // "srgb" false, it is premultiplied for that.
  entries.try_emplace(imageEntryNameFor(logicalBase, Json::Value()),
                      Entry{Json::Value(), baseName});
  if (mixed && warnings)
    warnings->push_back(baseName +
                        ": one entry is named both with \"srgb\" false and without; it is "
                        "premultiplied for sRGB sampling");
  return entries;
}

std::string parseImageOptions(const std::string& text, Json::Value& options) {
  if (std::string errors = parseJson(text, options); !errors.empty()) return errors;
  if (!options.isObject()) return "must be one JSON object";
  return "";
}

// Appends to options as it goes: when element 2 is not an object, elements 0 and 1 have already
// been added.
std::string readImageSidecar(const std::string& path, std::vector<Json::Value>& options) {
  std::ifstream file(qh::pathFromUtf8(path), std::ios::binary);
  if (!file) return "cannot read '" + path + "'";
  std::ostringstream text;
  text << file.rdbuf();
  Json::Value root;
  if (std::string errors = parseJson(text.str(), root); !errors.empty())
    return path + ": " + errors;
  if (!root.isArray()) return path + ": must be an array of option objects";
  for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
    if (!root[i].isObject())
      return path + ": element " + std::to_string(i) + " must be an option object";
    options.push_back(root[i]);
  }
  return "";
}

std::string convertImage(const std::string& pngPath, const Json::Value& options,
                         ConvertedImage& image, const KeyColour* key) {
  PngPixels pixels;
  if (std::string problem = readPng(pngPath, pixels); !problem.empty()) return problem;
  // The key is compared with the colours as read, before premultiplying could change them, and
  // alpha is ignored. A match clears all four bytes, so the pixel becomes fully transparent.
  if (key)
    for (std::size_t at = 0; at + 4 <= pixels.bgra.size(); at += 4) {
      std::uint8_t* pixel = pixels.bgra.data() + at;
      if (pixel[0] == key->blue && pixel[1] == key->green && pixel[2] == key->red)
        std::fill(pixel, pixel + 4, std::uint8_t{0});
    }
  image.entry = encodeVariant(pixels, options);
  return "";
}

std::string packImageFolder(const std::string& folder, const std::string& entryFolder,
                            ImageVariants& variants, std::vector<PackedImage>& images,
                            std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(qh::pathFromUtf8(folder), error), end;
       !error && it != end; it.increment(error))
    if (it->is_regular_file() && hasExtension(it->path(), ".png")) files.push_back(it->path());
  if (error) return "cannot read the folder '" + folder + "'";
  // Directory iteration has no specified order; sorting gives the images and warnings the same
  // order on each run over the same files.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    // icons/a.png under the folder gives the base icons/a, which must equal the base of a game's
    // name for its uses to be found.
    const std::string base = qh::genericUtf8FromPath(
        file.lexically_relative(qh::pathFromUtf8(folder)).replace_extension());
    // The sidecar of icons/a.png is icons/a.png.json. Its options have to be added before
    // entriesOf is called below, or they would yield no entries.
    const std::string sidecar = qh::genericUtf8FromPath(file) + ".json";
    if (fs::exists(qh::pathFromUtf8(sidecar))) {
      std::vector<Json::Value> options;
      if (std::string problem = readImageSidecar(sidecar, options); !problem.empty())
        return problem;
      for (const Json::Value& set : options) variants.addOptions(base, set);
    }
    PngPixels pixels;
    if (std::string problem = readPng(qh::genericUtf8FromPath(file), pixels); !problem.empty())
      return problem;
    // The PNG is read once and encoded once per entry. A problem with a later file returns early
    // and leaves the images already added in place.
    for (const auto& [logicalName, use] : variants.entriesOf(base, entryFolder, &warnings))
      images.push_back({qh::genericUtf8FromPath(file), logicalName, use.name,
                        encodeVariant(pixels, use.options)});
  }
  return "";
}

}  // namespace qh::tools
