#pragma once

// Converting a project's PNG files into image entries: one entry per option
// set the game names each picture with.

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qh::tools {

// The option sets pictures are named with, by base name (the name up to "{").
// Only options that change the entry name make a separate entry: "srgb" and
// "chunk" never do.
class ImageVariants {
 public:
  // A resource name as a game writes it: a base name, optionally JSON options.
  void addName(std::string_view resourceName);
  void addOptions(const std::string& baseName, const Json::Value& options);

  // One entry of a picture: the options that decide its pixels, and the
  // first name the game gives it (as written, options and all).
  struct Entry {
    Json::Value options;
    std::string name;
  };

  // The distinct entries of `baseName` behind the kind folder `entryFolder`,
  // by logical entry name, always including the one without options. Each
  // entry's options decide its premultiplication: for sRGB sampling when any
  // name of it is sampled as sRGB (the default entry also when no name
  // reaches it). Names of one entry that disagree add a warning.
  std::map<std::string, Entry> entriesOf(const std::string& baseName,
                                         const std::string& entryFolder,
                                         std::vector<std::string>* warnings = nullptr) const;

 private:
  std::map<std::string, std::vector<Entry>, std::less<>> uses_;
};

// Reads a sidecar "<picture>.png.json": a JSON array of option objects.
// "" or a message naming the file.
std::string readImageSidecar(const std::string& path, std::vector<Json::Value>& options);

// Parses the text of one option object; "" or what is wrong with it.
std::string parseImageOptions(const std::string& text, Json::Value& options);

// One converted picture.
struct ConvertedImage {
  std::vector<std::uint8_t> entry;
};

// A warning naming `what` when a side of a chunk image is above what the
// engine can load (16384); "" otherwise. (A picture with such a side is
// refused when it is read.)
std::string pictureSideWarning(const std::string& what, std::uint32_t width, std::uint32_t height);

// A colour turned transparent: its red, green and blue.
struct KeyColour {
  std::uint8_t red = 0, green = 0, blue = 0;
};

// Reads the PNG and encodes it with the options' pixel conversions, pixels
// of the key colour (when given) made fully transparent first; "" or a
// message naming the file.
std::string convertImage(const std::string& pngPath, const Json::Value& options,
                         ConvertedImage& image, const KeyColour* key = nullptr);

struct PackedImage {
  std::string file;         // the PNG
  std::string logicalName;  // the entry's logical name
  std::string name;         // as the game names it
  std::vector<std::uint8_t> entry;
};

// Every ".png" under `folder`, named by its path there without ".png", with
// its sidecar's option sets added to `variants`. "" or the refusal; warnings
// are appended to `warnings`.
std::string packImageFolder(const std::string& folder, const std::string& entryFolder,
                            ImageVariants& variants, std::vector<PackedImage>& images,
                            std::vector<std::string>& warnings);

}  // namespace qh::tools
