/*
 * Turns a folder of JSON maps into packed entries: one Map entry a map, plus the Tileset entries
 * and pictures those maps need. packMapFolder lists the files in sorted order and runs a fresh
 * MapConverter on each, sharing one set of entry names so that what several maps use is packed
 * once. A converter reads tilesets first, then numbers the objects, then reads properties and
 * layers into a MapSource, which writeMapEntry turns into bytes. Positions change on the way from
 * the editor's y downward to the game's y upward. A failure is thrown as a Refusal and ends the
 * whole run as the returned message.
 */
#include "tools/archive/map_pack.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "graphics/image/image_entry_name.h"
#include "graphics/map/map_entry_name.h"
#include "platform/utf8_paths.h"
#include "resources/json_text.h"
#include "tools/archive/image_pack.h"
#include "tools/archive/map_entry_writer.h"
#include "tools/archive/name_check.h"
#include "tools/archive/png_reader.h"
#include "tools/archive/source_files.h"

namespace qh::tools {
namespace {

namespace fs = std::filesystem;

// A cell value carries its flags in the top four bits and the tile id in the 28 below, so
// 0x80000005 is tile 5 with the horizontal flip. Ids have to be compared after masking with
// kIdBits, or a flipped tile would look like a huge id.
constexpr std::uint32_t kFlipH = 0x80000000u;
constexpr std::uint32_t kFlipV = 0x40000000u;
constexpr std::uint32_t kFlipDiagonal = 0x20000000u;
constexpr std::uint32_t kFlipHexagonal = 0x10000000u;
constexpr std::uint32_t kIdBits = 0x0FFFFFFFu;
// Object ids are read from JSON as doubles, so this upper bound is one too; a double holds each
// 32-bit whole number exactly.
constexpr double kObjectIds = 0xFFFFFFFFu;
// Chunk positions, in tiles.
constexpr double kChunkLow = -2147483648.0, kChunkHigh = 2147483647.0;

// A refusal: the text names the file and the item.
struct Refusal {
  // Shown to the user as it stands, since packMapFolder returns it without adding a file name.
  // Whoever throws has to put the file and the item in.
  std::string text;
};

// An unreadable file, text that does not parse and a root that is not an object (a bare array,
// say) are all refusals. Callers can therefore look up keys in the result without checking its
// type.
Json::Value readJsonFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Refusal{"cannot read '" + qh::genericUtf8FromPath(path) + "'"};
  const std::string text{std::istreambuf_iterator<char>(file), {}};
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (parseJsonText(*reader, text, root, errors) != JsonParse::Parsed || !root.isObject())
    throw Refusal{qh::genericUtf8FromPath(path) + ": not a JSON object: " + errors};
  return root;
}

// The path of `file` under `folder` without its extension; empty when it
// lies outside.
std::string nameUnder(const fs::path& file, const std::string& folder) {
  // A folder left empty in the settings contains nothing, so files of that kind get no name.
  if (folder.empty()) return {};
  // Both sides are made canonical first, so that links and ".." parts do not make an inside file
  // look outside. The weak form also accepts a path whose last parts do not exist. It can throw
  // filesystem_error, which nameIn() turns into a refusal.
  const fs::path relative =
      fs::weakly_canonical(file).lexically_relative(fs::weakly_canonical(qh::pathFromUtf8(folder)));
  // An empty result means the two paths share no root, and a leading ".." means the file is
  // outside. For the folder /p/maps, /p/maps/town/inn.tmj gives "town/inn" and /p/other/inn.tmj
  // gives nothing.
  if (relative.empty() || *relative.begin() == "..") return {};
  return qh::genericUtf8FromPath(fs::path(relative).replace_extension());
}

// A missing key and a value of another type both read as empty text. Looking up a key in something
// that is neither an object nor null makes the JSON library throw, which packMapFolder reports
// with the file's name.
std::string textOf(const Json::Value& value, const char* key) {
  const Json::Value& field = value[key];
  return field.isString() ? field.asString() : std::string();
}

// The default covers a missing key as well as a value of the wrong type, such as a number written
// as a string. Callers that must tell these from a real 0 pass a default outside the valid range,
// as readImageLayer does with -1.
double numberOf(const Json::Value& value, const char* key, double byDefault = 0) {
  const Json::Value& field = value[key];
  return field.isNumeric() ? field.asDouble() : byDefault;
}

// The entry's float of a position or size: refused when it does not fit.
float floatOf(double value, const std::string& item) {
  // The bound lies just under the largest float, so the cast below cannot overflow. Infinity and
  // NaN fail the first test.
  if (!std::isfinite(value) || std::fabs(value) > 3.4e38)
    throw Refusal{item + " is beyond the range of its field"};
  return static_cast<float>(value);
}

// A missing key gives 0, which passes. Negative, fractional and too large values are refused
// rather than wrapped: 65536 would otherwise become 0.
std::uint16_t u16Of(const Json::Value& value, const char* key, const std::string& item) {
  const double number = numberOf(value, key);
  if (number < 0 || number > 65535 || number != std::floor(number))
    throw Refusal{item + ": \"" + key + "\" is beyond the range of its field"};
  return static_cast<std::uint16_t>(number);
}

// Points of the editor (y downward, rotated clockwise by `degrees` around the
// object's position) as game coordinates around that position.
struct Placement {
  double cosine = 1, sine = 0;
  // Built once for an object from its rotation in degrees, then applied to each of its points.
  explicit Placement(double degrees) {
    const double radians = degrees * std::numbers::pi / 180;
    cosine = std::cos(radians);
    sine = std::sin(radians);
  }
  // The point is rotated while y still points down, where this matrix turns clockwise, and y is
  // negated afterwards. At 90 degrees the point (1, 0), right of the object, becomes about (0,
  // -1), below it in game coordinates.
  std::pair<double, double> operator()(double x, double y) const {
    // Adding 0 turns the -0 of a flipped 0 into 0.
    return {x * cosine - y * sine + 0.0, -(x * sine + y * cosine) + 0.0};
  }
};

// The shoelace sum: positive for counter-clockwise points with y upward, negative for clockwise
// ones. The unit square (0,0), (1,0), (1,1), (0,1) sums to 2 and gives 1. With no points the loop
// does not run, so the modulo by zero is not reached.
double signedArea(const std::vector<float>& xy) {
  double area = 0;
  const std::size_t n = xy.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    // Widened to double before multiplying, since float products of large coordinates could round
    // away the small difference that decides the sign.
    area += double{xy[2 * i]} * xy[2 * j + 1] - double{xy[2 * j]} * xy[2 * i + 1];
  }
  return area / 2;
}

// Counter-clockwise in game coordinates (y upward).
void makeCounterClockwise(std::vector<float>& xy) {
  // An outline without area has no direction and stays as it is. A 2 by 1 rectangle from the
  // editor arrives as (0,0), (2,0), (2,-1), (0,-1) with area -2, so it is reversed.
  if (signedArea(xy) >= 0) return;
  const std::size_t n = xy.size() / 2;
  // Reverses the order of the points while keeping each x with its y. With an odd number of points
  // the middle one stays in place.
  for (std::size_t i = 0; i < n / 2; ++i) {
    std::swap(xy[2 * i], xy[2 * (n - 1 - i)]);
    std::swap(xy[2 * i + 1], xy[2 * (n - 1 - i) + 1]);
  }
}

// How a tile is drawn: its pixel size and where it stands from its cell's
// bottom-left corner (the editor's pixels, y downward).
struct TileLook {
  // 0 by 0 stands for an unknown size. Such a tile counts as not larger than the grid, and
  // addTileObject refuses to draw it.
  std::pair<double, double> size{0, 0};
  std::pair<double, double> offset{0, 0};
};

struct PendingReference {
  // Points into the property vector that properties() returned. That vector may be moved into its
  // object or layer, which keeps its elements where they are, but must not be copied or grown
  // before convert() fills the index in.
  MapPropertySource* property;
  std::int64_t objectId;
  std::string item;
};

// Converts one map and is used for one call of convert(), as the collected state is not reset. It
// keeps references to the folders and the output lists, which have to outlive it; the set of
// packed names and the lists are shared with the converters of the other maps.
class MapConverter {
 public:
  MapConverter(const MapPackFolders& folders, const fs::path& file, std::string mapName,
               std::set<std::string>& packed, std::vector<PackedMapEntry>& entries,
               std::vector<std::string>& warnings)
      : folders_(folders),
        file_(file),
        mapName_(std::move(mapName)),
        packed_(packed),
        entries_(entries),
        warnings_(warnings) {}

  // The order of the steps matters. Tilesets come before layers, because cells are checked against
  // the known ids and need tile sizes. Object numbering comes before the first properties, because
  // a property may refer to an object further on. The Map entry is written last, once references
  // and grids are complete.
  void convert() {
    const Json::Value root = readJsonFile(file_);
    const std::string orientation = textOf(root, "orientation");
    // A map without an orientation reads as empty text and is refused as well.
    if (orientation != "orthogonal")
      refuse("the orientation '" + orientation + "' (only orthogonal maps are drawn)");
    map_.tileWidth = u16Of(root, "tilewidth", qh::genericUtf8FromPath(file_));
    map_.tileHeight = u16Of(root, "tileheight", qh::genericUtf8FromPath(file_));
    const double width = numberOf(root, "width"), height = numberOf(root, "height");
    // Checked before the casts below, as converting a double outside the range of a 32-bit integer
    // is undefined.
    if (width < 0 || height < 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu)
      refuse("the map size is beyond the range of its fields");
    map_.width = static_cast<std::uint32_t>(width);
    map_.height = static_cast<std::uint32_t>(height);
    // Grids are stored in the editor's render order (rows from the top or the
    // bottom, each from the left or the right), which decides what shows
    // where tiles larger than the grid overlap.
    const std::string order =
        root["renderorder"].isString() ? root["renderorder"].asString() : "right-down";
    // The two flags below look only at the start and the end of the word, so an unknown word would
    // quietly pass as some order. "left-up" gives columnOrder false and rowOrder true.
    if (order != "right-down" && order != "right-up" && order != "left-down" && order != "left-up")
      refuse("the render order '" + order + "' is none of right-down, right-up, left-down " +
             "and left-up");
    map_.columnOrder = order.starts_with("right");  // stored column 0 on the left
    map_.rowOrder = order.ends_with("-up");         // stored row 0 at the bottom
    // The base of each flip from y downward to y upward. A map 10 tiles high with 16-pixel tiles
    // is 160 high, so an editor y of 40 becomes 120. The product is taken in double because it can
    // exceed 32 bits.
    mapPixelHeight_ = static_cast<double>(map_.height) * map_.tileHeight;
    infinite_ = root["infinite"].isBool() && root["infinite"].asBool();
    map_.className = readable(textOf(root, "class"), "the map's class");
    readTilesets(root["tilesets"]);
    numberObjects(root["layers"]);
    map_.properties = properties(root["properties"], "the map", file_);
    // The top level starts without an offset, visible and fully opaque; groups pass their own
    // values down from there.
    readLayers(root["layers"], 0, 0, true, 1);
    for (const PendingReference& pending : references_) {
      // The lookup succeeds without a check, because properties() queues a reference only after
      // finding its id in objectIndex_, and nothing is removed from there.
      const auto found = objectIndex_.find(pending.objectId);
      pending.property->integer = found->second;
    }
    std::string problem;
    std::vector<std::uint8_t> entry = writeMapEntry(map_, problem);
    if (!problem.empty()) refuse(problem);
    add(qh::genericUtf8FromPath(file_), "Map " + mapName_,
        mapEntryNameFor(folders_.mapEntry + mapName_), std::move(entry));
  }

 private:
  // Puts the map's file in front, so callers name just the item inside it.
  [[noreturn]] void refuse(const std::string& what) const {
    throw Refusal{qh::genericUtf8FromPath(file_) + ": " + what};
  }
  void warn(const std::string& what) {
    warnings_.push_back(qh::genericUtf8FromPath(file_) + ": " + what);
  }

  // A whole number from `low` to `high` in `key`, or `byDefault` without one.
  std::int64_t integerOf(const Json::Value& value, const char* key, double low, double high,
                         const std::string& item, std::int64_t byDefault = 0) const {
    const Json::Value& field = value[key];
    if (!field.isNumeric()) return byDefault;
    const double number = field.asDouble();
    // The range test is written as a negation so that NaN, which fails each comparison, is refused
    // too.
    if (!(number >= low && number <= high) || number != std::floor(number))
      refuse(item + ": \"" + key + "\" is beyond the range of its field");
    return static_cast<std::int64_t>(number);
  }

  // A resource name the entry will hold, refused when the engine cannot read it.
  const std::string& readable(const std::string& name, const std::string& item) const {
    // Returns its own argument so that a name can be checked inside an assignment. Given a
    // temporary, the result has to be copied before the statement ends.
    if (std::string problem = unreadableNameProblem(name, item + ": "); !problem.empty())
      refuse(problem);
    return name;
  }

  // `file`'s name under `folder`; a path the file system cannot resolve is refused.
  std::string nameIn(const fs::path& file, const std::string& folder,
                     const std::string& item) const {
    // Resolving a path can fail, for example on a loop of links. The exception is turned into a
    // refusal here because only at this point is it known which item of the map the path came
    // from.
    try {
      return nameUnder(file, folder);
    } catch (const fs::filesystem_error& failure) {
      refuse(item + ": the path '" + qh::genericUtf8FromPath(file) + "' cannot be resolved (" +
             failure.code().message() + ")");
    }
  }

  void add(std::string file, std::string describedAs, std::string logicalName,
           std::vector<std::uint8_t> entry) {
    // The entry's logical name decides whether it is new, so a tileset used by ten maps is stored
    // once. Later copies are dropped silently, which means callers may convert something again
    // without harm.
    if (!packed_.insert(logicalName).second) return;
    entries_.push_back(
        {std::move(file), std::move(describedAs), std::move(logicalName), std::move(entry)});
  }

  // The Image name of a picture the map shows; pictures outside the Image
  // folder are packed here, named by their path under the Map folder. With
  // a key colour ("transparentcolor") a copy with that colour transparent is
  // packed, its name followed by "#" and the colour.
  std::string imageName(const fs::path& png, const std::string& item,
                        const std::string& keyColour = {}) {
    // Only a missing file is reported here. Other errors of the lookup are left to the steps that
    // resolve or read the path.
    std::error_code error;
    if (fs::status(png, error).type() == fs::file_type::not_found)
      refuse(item + ": the picture '" + qh::genericUtf8FromPath(png) + "' is missing");
    std::string name = nameIn(png, folders_.imageSource, item);
    // A picture in the Image folder without a key colour just lends its name; no entry is added
    // for it here.
    if (!name.empty() && keyColour.empty()) return readable(name, item);
    // A picture from the Image folder that has a key colour keeps its Image name and goes on to be
    // packed as a separate copy. Others take their name from the Map folder.
    if (name.empty()) name = nameIn(png, folders_.mapSource, item);
    if (name.empty())
      refuse(item + ": the picture '" + qh::genericUtf8FromPath(png) +
             "' lies outside the project");
    KeyColour key;
    if (!keyColour.empty()) {
      // The name is built from the parsed bytes rather than from the text, so "#FF00FF" and
      // "ff00ff" lead to the same copy: a picture "trees" becomes "trees#ff00ff". The alpha of the
      // colour is ignored.
      const std::array<std::uint8_t, 4> rgba = colourOf(keyColour, item + ": transparentcolor");
      key = {rgba[0], rgba[1], rgba[2]};
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", rgba[0], rgba[1], rgba[2]);
      name += std::string("#") + hex;
    }
    readable(name, item);
    const std::string logical = imageEntryNameFor(folders_.imageEntry + name, Json::Value());
    // add() would drop a duplicate anyway, but testing here saves decoding and converting the same
    // picture again for each tileset or layer that shows it.
    if (!packed_.contains(logical)) {
      ConvertedImage image;
      if (std::string problem = convertImage(qh::genericUtf8FromPath(png), Json::Value(), image,
                                             keyColour.empty() ? nullptr : &key);
          !problem.empty())
        refuse(item + ": " + problem);
      add(qh::genericUtf8FromPath(png), "Image " + name, logical, std::move(image.entry));
    }
    return name;
  }

  void readTilesets(const Json::Value& list) {
    // A map without tilesets is accepted. lastId_ then stays 0, so a layer with a tile in it is
    // refused later.
    if (!list.isArray()) return;
    struct Found {
      std::uint32_t firstId;
      std::uint32_t count;
      std::string name;
    };
    std::vector<Found> found;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& reference = list[i];
      const double firstGid = numberOf(reference, "firstgid");
      // Ids start at 1 because a cell value of 0 means no tile.
      if (firstGid < 1 || firstGid > kIdBits) refuse("tileset " + std::to_string(i) + ": firstgid");
      // For an embedded tileset the list item is the tileset itself and its pictures are found
      // from the map's folder. For an external one, both the JSON and the base path are replaced
      // below, so that its pictures are found from the tileset's own folder.
      Json::Value tileset = reference;
      fs::path base = file_;
      std::string name;
      if (reference["source"].isString()) {
        const fs::path source =
            file_.parent_path() / qh::pathFromUtf8(reference["source"].asString());
        if (!hasExtension(source, ".tsj"))
          refuse("tileset '" + qh::genericUtf8FromPath(source) + "' is not saved as JSON (.tsj)");
        std::error_code error;
        if (fs::status(source, error).type() == fs::file_type::not_found)
          refuse("tileset " + std::to_string(i) + ": the tileset '" +
                 qh::genericUtf8FromPath(source) + "' is missing");
        // The inner message names the tileset's file. It is caught and thrown again so that the
        // map and the position in its list are named too.
        try {
          tileset = readJsonFile(source);
        } catch (const Refusal& refusal) {
          refuse("tileset " + std::to_string(i) + ": " + refusal.text);
        }
        base = source;
        name = nameIn(source, folders_.mapSource, "tileset " + std::to_string(i));
        if (name.empty())
          refuse("tileset '" + qh::genericUtf8FromPath(source) + "' lies outside the Map folder");
      } else {
        // An embedded tileset has no file to be named after, so it takes the map's name and its
        // position in the list: the third one of "town" is town{"i":"2"}. tilesetParameters()
        // takes this apart again.
        name = mapName_ + "{\"i\":\"" + std::to_string(i) + "\"}";
      }
      readable(name, "tileset " + std::to_string(i));
      // Has to come before convertTileset(), which stores the tile sizes and the offset in the
      // last element of this list.
      tileSizes_.emplace_back(static_cast<std::uint32_t>(firstGid), TileSizes{});
      const std::uint32_t count = convertTileset(tileset, base, name);
      found.push_back({static_cast<std::uint32_t>(firstGid), count, name});
    }
    // The map's order may differ from the order of the ids, and the ranges below need rising ids,
    // as each ends where the next begins.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.firstId < b.firstId; });
    if (!found.empty() && found[0].firstId != 1) refuse("the first tileset's firstgid is not 1");
    for (std::size_t i = 0; i < found.size(); ++i) {
      // A tileset owns the ids up to the next one's first, including a gap; the last one ends with
      // its own tile count. With first ids 1 and 101 and 50 tiles in the second, the ranges end at
      // 100 and 150. The sum is taken in 64 bits so that it cannot wrap before the check below.
      const std::uint64_t last = i + 1 < found.size()
                                     ? std::uint64_t{found[i + 1].firstId} - 1
                                     : std::uint64_t{found[i].firstId} + found[i].count - 1;
      if (last > kIdBits) refuse("tileset '" + found[i].name + "' ends beyond the tile ids");
      map_.ranges.push_back({static_cast<std::uint32_t>(last), found[i].name});
      // An empty tileset before another still covers the ids up to it, and these would pass the
      // test against lastId_. Such spans are remembered so that readCells() can refuse them. An
      // empty tileset at the end covers no id and needs no record.
      if (found[i].count == 0 && last >= found[i].firstId)
        emptyRanges_.push_back({found[i].firstId, static_cast<std::uint32_t>(last), found[i].name});
      // After the loop this is the end of the last range, the highest id a cell may use.
      lastId_ = static_cast<std::uint32_t>(last);
    }
  }

  // Packs one tileset (once per name) and returns its tile count.
  std::uint32_t convertTileset(const Json::Value& tileset, const fs::path& base,
                               const std::string& name) {
    const std::string item = "tileset '" + name + "'";
    // The entry name is made from the part before the brace, with the embedded tileset's index
    // passed separately as a parameter.
    const std::string logical = tilesetEntryNameFor(
        folders_.tilesetEntry + name.substr(0, name.find('{')), tilesetParameters(name));
    // Said once, naming the tileset's own file, however many maps use it.
    const bool fresh = !packed_.contains(logical);
    // `fresh` is taken before the entry is added at the end. A tileset that an earlier map packed
    // is still read in full, because this map needs its tile count, sizes and offset for itself.
    const auto warnOnce = [&](const std::string& what) {
      if (fresh) warnings_.push_back(qh::genericUtf8FromPath(base) + ": " + item + ": " + what);
    };
    if (!tileset["wangsets"].isNull()) warnOnce("Wang sets are left out");
    const Json::Value& tiles = tileset["tiles"];
    if (tiles.isArray())
      for (const Json::Value& tile : tiles)
        if (!tile["animation"].isNull()) {
          warnOnce("tile animations are left out");
          break;
        }
    // Where its tiles are drawn from their cell's bottom-left corner (y downward).
    const Json::Value& offset = tileset["tileoffset"];
    tileSizes_.back().second.offset = {floatOf(numberOf(offset, "x"), item + ": tileoffset"),
                                       floatOf(numberOf(offset, "y"), item + ": tileoffset")};
    // Stays false for maps whose tilesets have no offset, which lets layerTileOffset() return
    // without looking through the cells.
    anyTileOffset_ = anyTileOffset_ || tileSizes_.back().second.offset != std::pair{0.0, 0.0};
    if (textOf(tileset, "tilerendersize") == "grid")
      warnOnce("the tile render size 'grid' is left out; tiles are drawn at their own size");
    const std::string key = textOf(tileset, "transparentcolor");
    TilesetSource source;
    std::uint32_t count = 0;
    if (tileset["image"].isString()) {
      source.image =
          imageName(base.parent_path() / qh::pathFromUtf8(tileset["image"].asString()), item, key);
      source.tileWidth = u16Of(tileset, "tilewidth", item);
      source.tileHeight = u16Of(tileset, "tileheight", item);
      // One size for the whole tileset. tileLookOf() uses it because byIndex stays empty in this
      // form.
      tileSizes_.back().second.every = {source.tileWidth, source.tileHeight};
      source.spacing = u16Of(tileset, "spacing", item);
      source.margin = u16Of(tileset, "margin", item);
      const double columns = numberOf(tileset, "columns"),
                   tileCount = numberOf(tileset, "tilecount");
      // At least one column is needed, as the row count below is divided by it. Both limits also
      // keep the casts within their types.
      if (columns < 1 || columns > 0xFFFFFFFFu || tileCount < 0 || tileCount > kIdBits)
        refuse(item + ": columns or tile count beyond the range of their fields");
      source.columns = static_cast<std::uint32_t>(columns);
      count = static_cast<std::uint32_t>(tileCount);
      source.rows = count / source.columns;
    } else {
      source.perTile = true;
      // Sorted by id, so the highest id is the last element. The pointers lead into `tiles`, which
      // outlives this map; if an id is listed twice, the later tile wins.
      std::map<std::uint32_t, const Json::Value*> byId;
      if (tiles.isArray())
        for (const Json::Value& tile : tiles) {
          // A tile without an id reads as -1 and is refused. The upper bound is exclusive, so that
          // adding 1 to the highest id below stays within the id bits.
          const double id = numberOf(tile, "id", -1);
          if (id < 0 || id >= kIdBits) refuse(item + ": a tile id is beyond its field");
          byId[static_cast<std::uint32_t>(id)] = &tile;
        }
      const double tileCount = numberOf(tileset, "tilecount");
      if (tileCount < 0 || tileCount > kIdBits) refuse(item + ": the tile count");
      count = static_cast<std::uint32_t>(tileCount);
      // Ids may have holes where tiles were removed. With tiles 0 and 5 and a tile count of 2
      // there have to be 6 slots, since cells address a tile by its id; the slots between keep an
      // empty picture name.
      if (!byId.empty()) count = std::max(count, byId.rbegin()->first + 1);
      source.tiles.resize(count);
      for (const auto& [id, tile] : byId) {
        const std::string tileItem = item + " tile " + std::to_string(id);
        if (!(*tile)["image"].isString()) continue;
        TilesetTileSource& out = source.tiles[id];
        out.image = imageName(base.parent_path() / qh::pathFromUtf8((*tile)["image"].asString()),
                              tileItem, key);
        const double x = numberOf(*tile, "x"), y = numberOf(*tile, "y");
        out.left = floatOf(x, tileItem);
        out.top = floatOf(y, tileItem);
        // A tile may show part of its picture, given by x, y, width and height. Without a width or
        // height the size of the whole picture is used.
        out.right = floatOf(x + numberOf(*tile, "width", numberOf(*tile, "imagewidth")), tileItem);
        out.bottom =
            floatOf(y + numberOf(*tile, "height", numberOf(*tile, "imageheight")), tileItem);
        tileSizes_.back().second.byIndex[id] = {out.right - out.left, out.bottom - out.top};
      }
    }
    // For a tileset already packed the entry is written and then dropped by add(). The count is
    // returned either way, as the caller computes the id ranges from it.
    add(qh::genericUtf8FromPath(base), "Tileset " + name, logical, writeTilesetEntry(source));
    return count;
  }

  // How tile `id` is drawn: its pixel size (0 x 0 when unknown) and its
  // tileset's tile offset.
  TileLook tileLookOf(std::uint32_t id) const {
    // The owner is the tileset with the greatest first id not above `id`. The list is in the map's
    // order, not sorted, so it is searched to the end. With first ids 1 and 101, tile 105 belongs
    // to the second as index 4. Id 0 has no owner and gives an empty look.
    const std::pair<std::uint32_t, TileSizes>* owner = nullptr;
    for (const auto& tileset : tileSizes_)
      if (tileset.first <= id && (!owner || tileset.first > owner->first)) owner = &tileset;
    if (!owner) return {};
    const TileSizes& sizes = owner->second;
    // An empty index means one size for all tiles; in a picture collection without pictures that
    // size is 0 by 0.
    if (sizes.byIndex.empty()) return {sizes.every, sizes.offset};
    const auto found = sizes.byIndex.find(id - owner->first);
    return {found == sizes.byIndex.end() ? std::pair{0.0, 0.0} : found->second, sizes.offset};
  }

  // A name without a brace gives null parameters. Otherwise the text between :" and the last quote
  // is taken: in town{"i":"2"} the :" starts at 8 and the last quote is at 11, so one character is
  // read from position 10, the 2.
  static Json::Value tilesetParameters(const std::string& name) {
    Json::Value parameters;
    const std::size_t brace = name.find('{');
    if (brace == std::string::npos) return parameters;
    parameters["i"] =
        name.substr(name.find(":\"", brace) + 2, name.rfind('"') - name.find(":\"", brace) - 2);
    return parameters;
  }

  // Object ids to their index in map order, before any property refers to one.
  void numberObjects(const Json::Value& layers) {
    // Walks groups in the same order as readLayers(), so that the numbers match the objects'
    // places in the entry. Hidden layers are counted too, because readLayers() keeps their
    // objects.
    if (!layers.isArray()) return;
    for (const Json::Value& layer : layers) {
      const std::string type = textOf(layer, "type");
      if (type == "group") numberObjects(layer["layers"]);
      if (type != "objectgroup" || !layer["objects"].isArray()) continue;
      for (const Json::Value& object : layer["objects"])
        objectIndex_.emplace(objectId(object, "layer '" + textOf(layer, "name") + "'", -1),
                             static_cast<std::uint32_t>(objectIndex_.size()));
    }
  }

  std::int64_t objectId(const Json::Value& object, const std::string& layerItem,
                        std::int64_t byDefault) const {
    return integerOf(object, "id", 0, kObjectIds,
                     layerItem + " object '" + textOf(object, "name") + "'", byDefault);
  }

  std::vector<MapPropertySource> properties(const Json::Value& list, const std::string& owner,
                                            const fs::path& base) {
    std::vector<MapPropertySource> out;
    // An owner without properties is the usual case and gives an empty list.
    if (!list.isArray()) return out;
    // At most one element is added for each listed property, so this capacity is not exceeded and
    // the address taken at the end of the loop stays valid.
    out.reserve(list.size());  // pending references point into it
    for (const Json::Value& property : list) {
      MapPropertySource p;
      p.name = textOf(property, "name");
      const std::string item = owner + " property '" + p.name + "'";
      // A property saved without a type is taken as a string.
      const std::string type = property["type"].isString() ? property["type"].asString() : "string";
      const Json::Value& value = property["value"];
      if (type == "class") refuse(item + " is class-typed, which the map entry cannot hold");
      if (type == "string") {
        p.type = 2;
        p.text = value.isString() ? value.asString() : std::string();
      } else if (type == "bool") {
        p.type = 1;
        p.boolean = value.isBool() && value.asBool();
      } else if (type == "float") {
        p.type = 0;
        p.number = floatOf(value.isNumeric() ? value.asDouble() : 0, item);
      } else if (type == "int") {
        const double number = value.isNumeric() ? value.asDouble() : 0;
        // The entry has an unsigned integer type but no signed one, so a negative number is stored
        // as a float, provided the float holds it exactly. -5 passes; -16777217 would round to
        // -16777216 and is refused instead of changed.
        if (number >= 0 && number <= 0xFFFFFFFFu) {
          p.type = 6;
          p.integer = static_cast<std::uint32_t>(number);
        } else if (number < 0 && static_cast<double>(static_cast<float>(number)) == number) {
          p.type = 0;
          p.number = number;
        } else {
          refuse(item + " is beyond the range of its field");
        }
      } else if (type == "color") {
        p.type = 3;
        p.colour = colourOf(value.isString() ? value.asString() : std::string(), item);
      } else if (type == "file") {
        const std::string path = value.isString() ? value.asString() : std::string();
        // A property that names nothing is skipped with a warning, while a path that cannot be
        // referred to is refused in fileReference().
        if (path.empty()) {
          warn(item + " names no file and is left out");
          continue;
        }
        p.type = 4;
        p.integer = fileReference(base.parent_path() / qh::pathFromUtf8(path), item);
      } else if (type == "object") {
        const std::int64_t id = integerOf(property, "value", 0, kObjectIds, item);
        // A deleted or unset target loses the property but not the map. This test is also what
        // lets convert() use its lookup without a check.
        if (!objectIndex_.contains(id)) {
          warn(item + " refers to no object of the map and is left out");
          continue;
        }
        // The integer stays 0 for now; convert() writes the object's index once the layers are
        // read.
        p.type = 5;
      } else {
        refuse(item + " has the type '" + type + "'");
      }
      out.push_back(std::move(p));
      // Queued after the push, because the address must be that of the element in the vector, not
      // of the local copy.
      if (out.back().type == 5)
        references_.push_back(
            {&out.back(), integerOf(property, "value", 0, kObjectIds, item), item});
    }
    return out;
  }

  std::array<std::uint8_t, 4> colourOf(const std::string& text, const std::string& item) const {
    std::array<std::uint8_t, 4> rgba{0, 0, 0, 0};
    // An empty text is a colour left unset and becomes black with alpha 0.
    if (text.empty()) return rgba;
    std::string hex = text[0] == '#' ? text.substr(1) : text;
    // Six digits carry no alpha and become opaque: "#336699" turns into "ff336699" and is returned
    // as red 33, green 66, blue 99, alpha ff.
    if (hex.size() == 6) hex = "ff" + hex;
    // The length and the digits are checked here so that the conversion below cannot throw or read
    // past the end.
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      refuse(item + ": '" + text + "' is no colour");
    const auto byte = [&](int at) {
      return static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16));
    };
    return {byte(2), byte(4), byte(6), byte(0)};  // #AARRGGBB
  }

  std::uint32_t fileReference(const fs::path& path, const std::string& item) {
    const std::string extension = qh::genericUtf8FromPath(path.extension());
    MapReferenceSource reference;
    if (hasExtension(path, ".png")) {
      // A picture outside the Image folder is packed as a side effect, so the reference leads to
      // an entry that exists. The other kinds are only named here.
      reference = {"Image", imageName(path, item), true};
    } else if (hasExtension(path, ".lua")) {
      reference = {"Script", nameIn(path, folders_.scriptSource, item), true};
    } else if (hasExtension(path, ".tmj")) {
      reference = {"Map", nameIn(path, folders_.mapSource, item), true};
    } else if (hasExtension(path, ".opus") || hasExtension(path, ".ogg") ||
               hasExtension(path, ".oga")) {
      reference = {"Audio", nameIn(path, folders_.audioSource, item), true};
    } else {
      refuse(item + ": files of the kind '" + extension + "' cannot be referred to");
    }
    // Reached by the kinds named through nameIn(), which gives an empty name for a file outside
    // its folder; imageName() refuses such a picture itself.
    if (reference.name.empty())
      refuse(item + ": '" + qh::genericUtf8FromPath(path) + "' lies outside the " + reference.kind +
             " folder");
    readable(reference.name, item);
    // Equal references share one place in the list. Properties hold the index, so the list may be
    // added to but must not be reordered.
    for (std::size_t i = 0; i < map_.references.size(); ++i)
      if (map_.references[i].kind == reference.kind && map_.references[i].name == reference.name)
        return static_cast<std::uint32_t>(i);
    map_.references.push_back(std::move(reference));
    return static_cast<std::uint32_t>(map_.references.size() - 1);
  }

  // Layers in map order, groups flattened. A hidden layer (or one in a
  // hidden group) keeps its objects and properties but draws nothing.
  void readLayers(const Json::Value& layers, double offsetX, double offsetY, bool visible,
                  double opacity) {
    // Offsets add up, opacities multiply and one hidden group hides everything in it. A layer with
    // offset 4 and opacity 0.5 inside a group with offset 10 and opacity 0.5 arrives here with 14
    // and 0.25.
    if (!layers.isArray()) return;
    for (const Json::Value& layer : layers) {
      const std::string type = textOf(layer, "type");
      const double x = offsetX + numberOf(layer, "offsetx"),
                   y = offsetY + numberOf(layer, "offsety");
      // Only an explicit false hides a layer; a missing key leaves it visible.
      const bool shown = visible && !(layer["visible"].isBool() && !layer["visible"].asBool());
      const double alpha = opacity * numberOf(layer, "opacity", 1);
      const std::string item = "layer '" + textOf(layer, "name") + "'";
      warnLayerLooks(layer, item);
      if (type == "group") {
        // A group leaves no layer of its own in the entry: its children take its place in the
        // order, and its name, class and properties are not kept.
        readLayers(layer["layers"], x, y, shown, alpha);
        continue;
      }
      MapLayerSource out;
      out.name = textOf(layer, "name");
      out.className = readable(textOf(layer, "class"), item + " class");
      out.properties = properties(layer["properties"], item, file_);
      // Hidden layers draw nothing, and object layers draw only their tile objects, so for the
      // others the opacity makes no difference and no warning is given.
      if (shown && alpha < 1 && (type != "objectgroup" || holdsTileObjects(layer))) {
        std::ostringstream opacityText;
        opacityText << alpha;
        warn(item + ": the opacity " + opacityText.str() +
             " is left out; the layer is drawn opaque (make its pictures translucent instead)");
      }
      // The content of a hidden tile or image layer is not read at all, so encoded data or a
      // missing picture in it does not refuse the map. Hidden object layers are still read, with
      // `shown` keeping their tiles from being drawn.
      if (!shown && type != "objectgroup") {
        // Nothing to draw.
      } else if (type == "tilelayer")
        readTileLayer(layer, out, x, y, item);
      else if (type == "objectgroup")
        readObjects(layer["objects"], out, x, y, item, shown);
      else if (type == "imagelayer")
        readImageLayer(layer, out, x, y, item);
      else
        refuse(item + " has the type '" + type + "'");
      // A layer that draws nothing is added too, as its name, class and properties belong to the
      // entry.
      map_.layers.push_back(std::move(out));
    }
  }

  // Editor settings of how a layer looks that the entry cannot hold.
  void warnLayerLooks(const Json::Value& layer, const std::string& item) {
    if (!textOf(layer, "tintcolor").empty())
      warn(item + ": the tint colour is left out; the layer is drawn untinted");
    if (numberOf(layer, "parallaxx", 1) != 1 || numberOf(layer, "parallaxy", 1) != 1)
      warn(item + ": the parallax factor is left out; the layer scrolls with the map");
  }

  // A tile layer's cells as the editor saved them, checked: a finite layer as
  // one block, an infinite one block by block (its chunks), at tile positions
  // of the map (rows from the top; an infinite map's may be negative).
  struct CellBlock {
    std::int64_t column = 0, row = 0, columns = 0, rows = 0;
    std::vector<std::uint32_t> cells;  // row after row; 0 for none
    std::string item;                  // how messages name it
  };

  // A cell whose tile is larger than the grid: the one kind that reaches out
  // of its cell, and so maybe out of its chunk. Sorted by row, then column.
  struct ReachingCell {
    std::int64_t row = 0, column = 0;
    std::uint32_t value = 0;
    // The value is left out of the comparison, so a search can be made with a position alone, as
    // reachingInto() does with a value of 0.
    auto operator<=>(const ReachingCell& other) const {
      return std::tie(row, column) <=> std::tie(other.row, other.column);
    }
  };

  struct Reach {
    std::vector<ReachingCell> cells;
    // Bounds for the search in reachingInto(): a cell further away than this cannot reach the
    // chunk in question.
    std::int64_t right = 0, up = 0;  // how many cells beyond its own the farthest reaches
  };

  void readTileLayer(const Json::Value& layer, MapLayerSource& out, double offsetX, double offsetY,
                     const std::string& item) {
    if (layer["encoding"].isString() && layer["encoding"].asString() != "csv")
      refuse(item + ": tile data is encoded; save the map with CSV tile layers");
    std::vector<CellBlock> blocks;
    if (infinite_) {
      // An infinite layer without chunks is an empty layer.
      if (!layer["chunks"].isArray()) return;
      for (Json::ArrayIndex i = 0; i < layer["chunks"].size(); ++i) {
        const Json::Value& chunk = layer["chunks"][i];
        const std::string chunkItem = item + " chunk " + std::to_string(i);
        const std::int64_t x = integerOf(chunk, "x", kChunkLow, kChunkHigh, chunkItem);
        const std::int64_t y = integerOf(chunk, "y", kChunkLow, kChunkHigh, chunkItem);
        const std::int64_t width = integerOf(chunk, "width", 0, 65535, chunkItem);
        const std::int64_t height = integerOf(chunk, "height", 0, 65535, chunkItem);
        // Has to come before readCells(), which computes positions in the data from the width and
        // height and relies on them matching it.
        checkTileCount(chunk["data"], width, height, chunkItem);
        blocks.push_back(readCells(chunk["data"], x, y, width, height, chunkItem));
      }
    } else {
      // The map's size, and as many tiles as the data holds: the grid has no
      // place for a layer of another size, and would draw it cut or short.
      const std::int64_t width = integerOf(layer, "width", 0, 0xFFFFFFFFu, item, map_.width);
      const std::int64_t height = integerOf(layer, "height", 0, 0xFFFFFFFFu, item, map_.height);
      // The text picks out how the sizes differ, so that the message tells the user what to
      // change. For a map of 20 by 10, a layer of 20 by 8 is "shorter than" it and one of 30 by 8
      // "larger than".
      if (width != map_.width || height != map_.height) {
        std::string how = "larger than";
        if (width <= map_.width && height <= map_.height)
          how = width == map_.width     ? "shorter than"
                : height == map_.height ? "narrower than"
                                        : "narrower and shorter than";
        refuse(item + " is " + std::to_string(width) + " by " + std::to_string(height) +
               " tiles, " + how + " the map's " + std::to_string(map_.width) + " by " +
               std::to_string(map_.height) + "; resize the layer to the map");
      }
      checkTileCount(layer["data"], width, height, item);
      blocks.push_back(readCells(layer["data"], 0, 0, width, height, item));
    }
    // Needs the cells of the whole layer, since a large tile in one chunk may show in another. It
    // is therefore computed before the first chunk is added.
    const Reach reach = reachingCells(blocks);
    const auto [tileX, tileY] = layerTileOffset(blocks, item);
    // Holds references to the local `reach` and to the layer being filled, so it must not outlive
    // this call.
    const LayerChunks chunks{reach, out, offsetX + tileX, offsetY + tileY};
    if (infinite_) {
      // The editor's chunks, then those that only tiles of others reach.
      for (const CellBlock& block : blocks)
        addChunk(&block, {block.column, block.row, block.columns, block.rows}, chunks, block.item);
      for (const ChunkPlace& place : reachedElsewhere(blocks, reach))
        addChunk(nullptr, place, chunks, item);
      return;
    }
    const CellBlock& all = blocks.front();
    // Has to be positive for the loops to advance. The last chunk in each direction takes what is
    // left: 70 columns with a side of 32 give chunks of 32, 32 and 6.
    const std::int64_t side = folders_.chunkSize;
    for (std::int64_t row = 0; row < all.rows; row += side)
      for (std::int64_t column = 0; column < all.columns; column += side)
        addChunk(
            &all,
            {column, row, std::min(side, all.columns - column), std::min(side, all.rows - row)},
            chunks, item);
    // A tile offset to the left or down moves the pictures off the map's right
    // or top edge: the strip it uncovers, up to that edge, shows the tiles
    // that reach into it.
    if (map_.tileWidth == 0 || map_.tileHeight == 0) return;
    // Moving by 20 pixels with 16-pixel tiles uncovers a strip of 20 pixels, which touches 2
    // columns. The picture keeps the exact 20, so it ends at the map's edge. The limit keeps the
    // pixel count within 32 bits.
    const auto strip = [](double moved, std::uint16_t side) {  // pixels, cells (at most 65535)
      const auto pixels = static_cast<std::uint32_t>(std::ceil(std::min(moved, 65535.0 * side)));
      return std::pair{pixels, static_cast<std::int64_t>((pixels + side - 1) / side)};
    };
    // A negative x offset moves the tiles left and uncovers the right edge; a positive y offset
    // moves them down and uncovers the top one. Offsets the other way give a strip of 0, and the
    // loops below do nothing.
    const auto [rightPixels, rightColumns] = strip(std::max(0.0, -tileX), map_.tileWidth);
    const auto [topPixels, topRows] = strip(std::max(0.0, tileY), map_.tileHeight);
    // These places lie outside the layer's cells, hence no block of their own. They contain
    // nothing but neighbours reaching in, and addChunk() leaves out those that nothing reaches.
    for (std::int64_t row = 0; rightColumns > 0 && row < all.rows; row += side)
      addChunk(nullptr,
               {all.columns, row, rightColumns, std::min(side, all.rows - row), rightPixels},
               chunks, item);
    // The strip stands on the map's top edge, in the negative rows. With an offset of 20 and
    // 16-pixel tiles it covers rows -2 and -1 as a picture 20 high, whose top meets the map's edge
    // once it is moved down.
    for (std::int64_t column = 0; topRows > 0 && column < all.columns; column += side)
      addChunk(nullptr,
               {column, -topRows, std::min(side, all.columns - column), topRows, 0, topPixels},
               chunks, item);
    if (rightColumns > 0 && topRows > 0)
      addChunk(nullptr, {all.columns, -topRows, rightColumns, topRows, rightPixels, topPixels},
               chunks, item);
  }

  void checkTileCount(const Json::Value& data, std::int64_t width, std::int64_t height,
                      const std::string& item) const {
    // The product is compared in double because the width and height of a finite layer may each
    // take 32 bits, and their product would overflow a 64-bit integer.
    const std::int64_t held = data.isArray() ? data.size() : 0;
    if (static_cast<double>(width) * static_cast<double>(height) != static_cast<double>(held))
      refuse(item + ": \"data\" holds " + std::to_string(held) + " tiles, not \"width\" " +
             std::to_string(width) + " by \"height\" " + std::to_string(height));
  }

  // The columns x rows cells of `data` standing at tile (column, row), each
  // refused by its position when the engine cannot draw it.
  CellBlock readCells(const Json::Value& data, std::int64_t column, std::int64_t row,
                      std::int64_t columns, std::int64_t rows, const std::string& item) const {
    // The position is that of the block in the map. The messages below add it to the cell's own,
    // so they name the place as the editor shows it.
    CellBlock block{column, row, columns, rows, {}, item};
    block.cells.reserve(static_cast<std::size_t>(columns * rows));
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < columns; ++c) {
        const Json::Value& cell = data[static_cast<Json::ArrayIndex>(r * columns + c)];
        // Read as a double: a negative or fractional value must refuse, not throw.
        const double gid = cell.isNumeric() ? cell.asDouble() : 0;
        if (!(gid >= 0 && gid <= 0xFFFFFFFFu) || gid != std::floor(gid))
          refuse(item + ": a tile value is beyond 32 bits");
        const auto value = static_cast<std::uint32_t>(gid);
        const auto where = [&] {
          return item + ": the tile at column " + std::to_string(column + c) + ", row " +
                 std::to_string(row + r);
        };
        // The checks run on the value with its flags, and the ids are masked for each comparison.
        // An empty cell, 0, passes them all, because empty ranges start at 1 or above.
        if (value & kFlipDiagonal)
          refuse(where() + " is flipped diagonally, which turns it by a quarter turn; tiles " +
                 "turn only by half turns");
        if (value & kFlipHexagonal) refuse(where() + " is turned as a hexagonal tile");
        if ((value & kIdBits) > lastId_) refuse(where() + " is in no tileset");
        for (const EmptyRange& empty : emptyRanges_)
          if ((value & kIdBits) >= empty.firstId && (value & kIdBits) <= empty.lastId)
            refuse(where() + " is in the tileset '" + empty.name + "', which holds no tiles");
        // Only the id and the two flips that the checks above let through are kept.
        block.cells.push_back(value & (kIdBits | kFlipH | kFlipV));
      }
    return block;
  }

  // How the tile a cell shows is drawn, remembered by id.
  const TileLook& cellLook(std::uint32_t value) {
    // The flips are dropped from the key, since they change neither size nor offset. A reference
    // into an unordered_map survives later insertions, so callers may hold on to the result while
    // looking up other cells.
    const std::uint32_t id = value & kIdBits;
    const auto [at, fresh] = cellLooks_.try_emplace(id);
    if (fresh) at->second = tileLookOf(id);
    return at->second;
  }
  std::pair<double, double> cellTileSize(std::uint32_t value) { return cellLook(value).size; }

  // Every cell of the blocks whose tile is larger than the grid, and how far
  // the farthest reaches.
  Reach reachingCells(const std::vector<CellBlock>& blocks) {
    Reach reach;
    // A grid without a cell size has nothing to measure tiles against, and the divisions below
    // would be by zero.
    if (map_.tileWidth == 0 || map_.tileHeight == 0) return reach;
    for (const CellBlock& block : blocks)
      for (std::size_t i = 0; i < block.cells.size(); ++i) {
        if (block.cells[i] == 0) continue;
        const auto [width, height] = cellTileSize(block.cells[i]);
        if (width <= map_.tileWidth && height <= map_.tileHeight) continue;
        const auto index = static_cast<std::int64_t>(i);
        // Turns the position in the block into a position in the map. The block has at least one
        // column here, as it has a cell.
        reach.cells.push_back({block.row + index / block.columns,
                               block.column + index % block.columns, block.cells[i]});
        // A tile 40 pixels wide on a 16-pixel grid covers ceil(2.5) = 3 columns and so reaches 2
        // beyond its own. A tile of 48 covers exactly 3 and reaches 2 as well.
        reach.right =
            std::max(reach.right, static_cast<std::int64_t>(std::ceil(width / map_.tileWidth)) - 1);
        reach.up =
            std::max(reach.up, static_cast<std::int64_t>(std::ceil(height / map_.tileHeight)) - 1);
      }
    // reachingInto() searches this list by bisection and depends on the order.
    std::sort(reach.cells.begin(), reach.cells.end());
    return reach;
  }

  // Where a chunk image stands, in tiles of the map (rows from the top), and
  // the size of its picture: its cells', or less, the part at their
  // bottom-left corner.
  struct ChunkPlace {
    std::int64_t column = 0, row = 0, columns = 0, rows = 0;
    std::uint32_t pixelWidth = 0, pixelHeight = 0;  // 0: the cells' own
  };
  std::uint32_t pixelWidthOf(const ChunkPlace& place) const {
    // A size of 0 stands for the full size of the cells. Only the strips along the map's edges in
    // readTileLayer() set a smaller one.
    return place.pixelWidth ? place.pixelWidth
                            : static_cast<std::uint32_t>(place.columns * map_.tileWidth);
  }
  std::uint32_t pixelHeightOf(const ChunkPlace& place) const {
    return place.pixelHeight ? place.pixelHeight
                             : static_cast<std::uint32_t>(place.rows * map_.tileHeight);
  }

  // Whether the tile of `cell`, standing on its cell's bottom-left corner,
  // covers a pixel of the picture at `place`.
  bool reachesInto(const ReachingCell& cell, const ChunkPlace& place) {
    // Compares the two rectangles in editor pixels; edges that merely touch do not count. On a
    // 16-pixel grid, a tile 40 wide in column 3 spans 48 to 88: it enters a chunk that starts at
    // column 5 (80) but not one that starts at column 6 (96).
    const auto [width, height] = cellTileSize(cell.value);
    const double tileWidth = map_.tileWidth, tileHeight = map_.tileHeight;
    const double left = static_cast<double>(cell.column) * tileWidth;
    const double bottom = static_cast<double>(cell.row + 1) * tileHeight;  // y downward
    const double placeLeft = static_cast<double>(place.column) * tileWidth;
    const double placeBottom = static_cast<double>(place.row + place.rows) * tileHeight;
    return left + width > placeLeft && left < placeLeft + pixelWidthOf(place) &&
           bottom > placeBottom - pixelHeightOf(place) && bottom - height < placeBottom;
  }

  // The tiles of cells left of and below `place` that reach into it: only
  // those within the farthest reach.
  std::vector<ReachingCell> reachingInto(const Reach& reach, const ChunkPlace& place) {
    std::vector<ReachingCell> found;
    if (reach.cells.empty()) return found;
    // Tiles stand on their cell's bottom-left corner and grow to the right and up. Cells above the
    // chunk or right of it can therefore not reach in, and the search runs from its top row down
    // to `up` rows below its last.
    const std::int64_t end = place.row + place.rows;
    for (std::int64_t r = place.row; r < end + reach.up; ++r) {
      // Beside the chunk on its own rows; below it, also under it.
      const std::int64_t last = r < end ? place.column - 1 : place.column + place.columns - 1;
      // Starts at the leftmost column that could still reach the chunk and walks along the row.
      // The range of cells is only an upper bound, so each one is tested with its own size.
      for (auto it = std::lower_bound(reach.cells.begin(), reach.cells.end(),
                                      ReachingCell{r, place.column - reach.right, 0});
           it != reach.cells.end() && it->row == r && it->column <= last; ++it)
        if (reachesInto(*it, place)) found.push_back(*it);
    }
    return found;
  }

  // Chunk places of an infinite layer that only tiles of other chunks reach:
  // where its chunks are all of one size on a grid of that size, as the
  // editor saves them, the places of that grid.
  std::vector<ChunkPlace> reachedElsewhere(const std::vector<CellBlock>& blocks,
                                           const Reach& reach) {
    std::vector<ChunkPlace> places;
    if (blocks.empty() || reach.cells.empty()) return places;
    const std::int64_t width = blocks.front().columns, height = blocks.front().rows;
    if (width == 0 || height == 0) return places;
    // The remainder of a negative number is negative in C++, so it is shifted into 0 to step - 1
    // first. For -5 and a step of 16 it becomes 11, and the result is -16 rather than 0.
    const auto down = [](std::int64_t value, std::int64_t step) {
      return value - ((value % step) + step) % step;  // the multiple at or below
    };
    std::set<std::pair<std::int64_t, std::int64_t>> held;
    for (const CellBlock& block : blocks) {
      // One chunk of another size or off the grid makes it unclear where further chunks would
      // stand without overlapping, so none are added.
      if (block.columns != width || block.rows != height ||
          down(block.column, width) != block.column || down(block.row, height) != block.row)
        return places;
      held.emplace(block.row, block.column);
    }
    std::set<std::pair<std::int64_t, std::int64_t>> reached;
    for (const ReachingCell& cell : reach.cells) {
      // Dividing by the map's tile size is valid here, as reachingCells() finds nothing when
      // either side is 0.
      const auto [tileWidth, tileHeight] = cellTileSize(cell.value);
      const std::int64_t right =
          cell.column + static_cast<std::int64_t>(std::ceil(tileWidth / map_.tileWidth)) - 1;
      const std::int64_t top =
          cell.row - static_cast<std::int64_t>(std::ceil(tileHeight / map_.tileHeight)) + 1;
      // Goes through the grid places the tile touches, from the one with its top row to the one
      // with its own cell. With chunks of 16, a tile 3 cells high in row 0 has its top in row -2,
      // so the places at rows -16 and 0 are visited. Those the editor saved are skipped.
      for (std::int64_t row = down(top, height); row <= cell.row; row += height)
        for (std::int64_t column = down(cell.column, width); column <= right; column += width)
          if (!held.contains({row, column})) reached.emplace(row, column);
    }
    // The set yields each place once, sorted by row and then column, which keeps the output the
    // same from run to run. Places outside the range accepted for the editor's own chunks are left
    // out.
    for (const auto& [row, column] : reached)
      if (row >= kChunkLow && row + height - 1 <= kChunkHigh && column >= kChunkLow &&
          column + width - 1 <= kChunkHigh)
        places.push_back({column, row, width, height});
    return places;
  }

  // The tile offset that a layer's tiles share, by which its pictures move as
  // by a layer offset; none, warned about, when their tilesets differ in it.
  std::pair<double, double> layerTileOffset(const std::vector<CellBlock>& blocks,
                                            const std::string& item) {
    if (!anyTileOffset_) return {0, 0};
    // Stays unset until the first tile is seen, so that a tileset with an offset of 0 counts as
    // different from one with 4 instead of as not yet known.
    std::optional<std::pair<double, double>> shared;
    for (const CellBlock& block : blocks)
      for (const std::uint32_t value : block.cells) {
        if (value == 0) continue;
        const std::pair<double, double>& offset = cellLook(value).offset;
        if (!shared) {
          shared = offset;
        } else if (*shared != offset) {
          warn(item + ": the tile offsets are left out, as its tiles come from tilesets of " +
               "different offsets; the tiles are drawn at their cells (use one offset a layer)");
          return {0, 0};
        }
      }
    // A layer without tiles has nothing to move.
    return shared.value_or(std::pair{0.0, 0.0});
  }

  // Where a layer's chunk images go: moved by (x, y), the editor's pixels
  // with y downward.
  struct LayerChunks {
    const Reach& reach;
    MapLayerSource& out;
    double x = 0, y = 0;
  };

  // The chunk image at `place`: its own cells from `own` (none without), and
  // before and after them in the editor's order the cells left of and below
  // it whose tiles reach into it, all stored in the map's render order. A
  // chunk that nothing reaches is left out.
  void addChunk(const CellBlock* own, const ChunkPlace& place, const LayerChunks& layer,
                const std::string& item) {
    const std::int64_t column = place.column, row = place.row, columns = place.columns,
                       rows = place.rows;
    // The editor's data may hold a chunk with no width or height; it has nothing to draw.
    if (columns <= 0 || rows <= 0) return;
    const std::vector<ReachingCell> neighbours = reachingInto(layer.reach, place);
    // How many columns to the left and rows below the grid has to take in besides its own. For a
    // chunk whose first column is 32 and last row 31, a neighbour in column 30, row 33 gives left
    // 2 and below 2. Neighbours on the other side give negative numbers, which the maximum with 0
    // ignores.
    std::int64_t left = 0, below = 0;
    for (const ReachingCell& cell : neighbours) {
      left = std::max(left, column - cell.column);
      below = std::max(below, cell.row - (row + rows - 1));
    }
    const std::int64_t gridColumns = left + columns, gridRows = rows + below;
    // The stored index of the cell r rows down and c columns right of the
    // grid's top-left: the engine's pen follows the order flags.
    const auto at = [&](std::int64_t r, std::int64_t c) {
      // A reversed order mirrors the index: in a grid 4 columns wide, the cell at c = 0 is stored
      // at 3 when the map's order runs from the right. The index depends on the full grid size, so
      // it is fixed after the neighbours are known.
      const std::int64_t storedRow = map_.rowOrder ? gridRows - 1 - r : r;
      const std::int64_t storedColumn = map_.columnOrder ? c : gridColumns - 1 - c;
      return static_cast<std::size_t>(storedRow * gridColumns + storedColumn);
    };
    MapGridSource grid;
    // The added columns and rows stay 0 except where a neighbour reaches in, so tiles that do not
    // touch the picture are not stored.
    grid.cells.assign(static_cast<std::size_t>(gridColumns * gridRows), 0);
    bool anyTile = !neighbours.empty();
    for (const ReachingCell& cell : neighbours)
      grid.cells[at(cell.row - row, cell.column - (column - left))] = cell.value;
    if (own)
      for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c) {
          // Goes from the map position to the position in the block, which may be larger than the
          // chunk. In a layer 70 columns wide with its origin at 0, the first cell of the chunk at
          // column 32, row 0 is number 32.
          const std::uint32_t value = own->cells[static_cast<std::size_t>(
              (row + r - own->row) * own->columns + column + c - own->column)];
          grid.cells[at(r, left + c)] = value;
          anyTile = anyTile || value != 0;
        }
    if (!anyTile) return;
    if (gridColumns > 65535 || gridRows > 65535) refuse(item + ": a chunk is too large");
    // The image holds the grid's index in 16 bits, where 0xFFFF stands for a named picture. The
    // last usable index is therefore 65534, which makes 65535 grids.
    if (map_.grids.size() >= 65535) refuse(item + ": more than 65535 tile grids");
    grid.columns = static_cast<std::uint16_t>(gridColumns);
    grid.rows = static_cast<std::uint16_t>(gridRows);
    // The picture covers the place alone, while the columns and rows of the grid also count the
    // neighbours' cells.
    grid.pixelWidth = pixelWidthOf(place);
    grid.pixelHeight = pixelHeightOf(place);
    // Asked for until the first warning and then no more, as one oversized chunk usually means
    // many of the same size.
    if (!sideWarned_)
      if (std::string warning = pictureSideWarning(
              qh::genericUtf8FromPath(file_) + ": " + item + ": the chunk image at column " +
                  std::to_string(column) + ", row " + std::to_string(row),
              grid.pixelWidth, grid.pixelHeight);
          !warning.empty()) {
        warnings_.push_back(warning + "; pack with a smaller --map-chunk");
        sideWarned_ = true;
      }
    MapImageSource image;
    // Read before the grid is pushed, so it is the index the grid is about to get. The image and
    // its grid have to be added together to keep the two in step.
    image.chunk = static_cast<std::uint16_t>(map_.grids.size());
    image.x = floatOf(layer.x + double(column) * map_.tileWidth, item);
    // The picture's bottom edge with y upward. On a map 160 pixels high with 16-pixel tiles, a
    // chunk of rows 0 to 3 ends at 64 from the top and stands at 96.
    image.y = floatOf(mapPixelHeight_ - layer.y - double(row + rows) * map_.tileHeight, item);
    layer.out.images.push_back(image);
    map_.grids.push_back(std::move(grid));
  }

  void readImageLayer(const Json::Value& layer, MapLayerSource& out, double offsetX, double offsetY,
                      const std::string& item) {
    // An image layer without a picture yet is kept in the entry and shows nothing.
    if (!layer["image"].isString() || layer["image"].asString().empty()) return;
    const fs::path png = file_.parent_path() / qh::pathFromUtf8(layer["image"].asString());
    MapImageSource image;
    image.name = imageName(png, item, textOf(layer, "transparentcolor"));
    if ((layer["repeatx"].isBool() && layer["repeatx"].asBool()) ||
        (layer["repeaty"].isBool() && layer["repeaty"].asBool()))
      warn(item + ": the repetition is left out; the picture is drawn once");
    const double x = offsetX + numberOf(layer, "x");
    const double y = offsetY + numberOf(layer, "y");
    // The entry wants the bottom edge, while the editor gives the top one, so the height is
    // needed. If the map does not hold it, the picture is decoded to find out.
    double height = numberOf(layer, "imageheight", -1);
    if (height < 0) {
      PngPixels pixels;
      if (std::string problem = readPng(qh::genericUtf8FromPath(png), pixels); !problem.empty())
        refuse(item + ": " + problem);
      height = pixels.height;
    }
    image.x = floatOf(x, item);
    // On a map 160 high, a picture 50 high with its top at 20 stands at 90.
    image.y = floatOf(mapPixelHeight_ - y - height, item);
    out.images.push_back(std::move(image));
  }

  static bool holdsTileObjects(const Json::Value& layer) {
    const Json::Value& objects = layer["objects"];
    return objects.isArray() && std::any_of(objects.begin(), objects.end(),
                                            [](const auto& o) { return !o["gid"].isNull(); });
  }

  // A tile object's tile as a one-tile grid drawn in the object's layer, its
  // bottom-left corner on the object's position moved by its tileset's tile
  // offset; warned about when the grid cannot show it as the editor does.
  void addTileObject(const Json::Value& object, MapLayerSource& out, double offsetX, double offsetY,
                     const std::string& item, bool shown) {
    const double number = numberOf(object, "gid");
    if (number < 0 || number > 0xFFFFFFFFu || number != std::floor(number))
      refuse(item + ": the tile value is beyond 32 bits");
    const auto gid = static_cast<std::uint32_t>(number);
    const std::uint32_t id = gid & kIdBits;
    const TileLook look = tileLookOf(id);
    const auto [tileWidth, tileHeight] = look.size;
    // An object saved without a size counts as being the size of its tile.
    const double width = numberOf(object, "width", tileWidth),
                 height = numberOf(object, "height", tileHeight);
    // The first reason that applies is the one reported. The id is tested first, since an unknown
    // tile has the size 0 by 0 and would otherwise be blamed on its size. Sizes have to be whole
    // because the grid stores its pixels as integers.
    std::string why;
    if (id == 0 || id > lastId_)
      why = "it is in no tileset";
    else if (gid & (kFlipDiagonal | kFlipHexagonal))
      why = "it is turned by a quarter turn";
    else if (numberOf(object, "rotation") != 0)
      why = "the object is rotated";
    else if (tileWidth <= 0 || tileHeight <= 0 || width != tileWidth || height != tileHeight ||
             width != std::floor(width) || height != std::floor(height))
      why = "the object is not the size of its tile";
    if (!why.empty()) {
      warn(item + ": its tile is left out, as " + why + " (its rectangle is kept); draw the " +
           "tile in a tile layer instead");
      return;
    }
    // Tested after the warnings, so a tile that cannot be shown is reported even while its layer
    // is hidden.
    if (!shown) return;
    if (map_.grids.size() >= 65535) refuse(item + ": more than 65535 tile grids");
    MapGridSource grid;
    // The single cell is as large as the tile rather than as the map's grid, so the tile fills the
    // picture exactly.
    grid.columns = grid.rows = 1;
    grid.pixelWidth = static_cast<std::uint32_t>(width);
    grid.pixelHeight = static_cast<std::uint32_t>(height);
    grid.cells = {gid & (kIdBits | kFlipH | kFlipV)};
    MapImageSource image;
    image.chunk = static_cast<std::uint16_t>(map_.grids.size());
    image.x = floatOf(offsetX + look.offset.first + numberOf(object, "x"), item);
    // Needs no height, unlike an image layer: the editor places a tile object by its bottom-left
    // corner, which is the corner the entry uses as well.
    image.y = floatOf(mapPixelHeight_ - offsetY - look.offset.second - numberOf(object, "y"), item);
    out.images.push_back(image);
    map_.grids.push_back(std::move(grid));
  }

  void readObjects(const Json::Value& objects, MapLayerSource& out, double offsetX, double offsetY,
                   const std::string& layerItem, bool shown) {
    if (!objects.isArray()) return;
    for (const Json::Value& object : objects) {
      MapObjectSource o;
      o.name = textOf(object, "name");
      // The class may be saved under either key; "class" wins when both are there.
      o.className = object["class"].isString() ? textOf(object, "class") : textOf(object, "type");
      const std::string item = layerItem + " object '" + o.name + "' (id " +
                               std::to_string(objectId(object, layerItem, 0)) + ")";
      readable(o.className, item + " class");
      o.x = floatOf(offsetX + numberOf(object, "x"), item);
      // The object's position is flipped here once. Its shapes are stored relative to it, so they
      // contain neither the layer's offset nor the map's height.
      o.y = floatOf(mapPixelHeight_ - offsetY - numberOf(object, "y"), item);
      const double width = numberOf(object, "width"), height = numberOf(object, "height");
      o.width = floatOf(width, item);
      o.height = floatOf(height, item);
      o.properties = properties(object["properties"], item, file_);
      // A class that starts with '*' is not looked up. For the others a missing script is a
      // warning and not a refusal, so the map can be packed before the script exists.
      if (!o.className.empty() && !o.className.starts_with('*') &&
          !hasSourceFile(folders_.scriptSource, o.className, {".lua"}))
        warn(item + ": the class '" + o.className + "' names no Script in '" +
             folders_.scriptSource + "'; add '" + o.className +
             ".lua' there or clear the object's class");
      // The tile is an addition to the object: a tile object goes on to get its rectangle below,
      // even when the tile itself is left out.
      if (!object["gid"].isNull()) addTileObject(object, out, offsetX, offsetY, item, shown);
      const Placement place(numberOf(object, "rotation"));
      // `dy` moves the points in editor coordinates before the rotation, so a moved outline still
      // turns around the object's position.
      auto points = [&](const Json::Value& list, double dy) {
        std::vector<float> xy;
        if (list.isArray())
          for (const Json::Value& point : list) {
            const auto [px, py] = place(numberOf(point, "x"), numberOf(point, "y") + dy);
            xy.push_back(floatOf(px, item));
            xy.push_back(floatOf(py, item));
          }
        return xy;
      };
      // The corners are put into JSON so that they take the same way through points() as a
      // polygon's. They run clockwise on the screen, hence the reordering afterwards.
      auto box = [&](double top) {
        Json::Value corners(Json::arrayValue);
        for (auto [cx, cy] : {std::pair{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}}) {
          Json::Value corner;
          corner["x"] = cx;
          corner["y"] = cy;
          corners.append(corner);
        }
        std::vector<float> xy = points(corners, top);
        makeCounterClockwise(xy);
        o.shapes.push_back({2, std::move(xy)});
      };
      auto is = [&](const char* key) { return object[key].isBool() && object[key].asBool(); };
      // The order of the cases counts. Text, points and ellipses may have a width and height too
      // and would otherwise end up as rectangles in the last case.
      if (!object["text"].isNull()) {
        warn(item + ": text is left out");
      } else if (is("point")) {
        // A point has no shape.
      } else if (is("ellipse")) {
        // The entry knows circles only. The centre is rotated around the object's position, its
        // top-left corner: without rotation, a 10 by 10 ellipse gets radius 5 and centre (5, -5).
        if (width != height) refuse(item + " is an ellipse that is not round");
        const auto [cx, cy] = place(width / 2, height / 2);
        o.shapes.push_back({1, {floatOf(width / 2, item), floatOf(cx, item), floatOf(cy, item)}});
      } else if (object["polygon"].isArray()) {
        std::vector<float> xy = points(object["polygon"], 0);
        makeCounterClockwise(xy);
        o.shapes.push_back({2, std::move(xy)});
      } else if (object["polyline"].isArray()) {
        // An open line has no inside, so its points keep the editor's order.
        o.shapes.push_back({3, points(object["polyline"], 0)});
      } else if (width > 0 && height > 0) {
        // A tile object stands on its position; a rectangle hangs below it.
        box(object["gid"].isNull() ? 0 : -height);
      }
      out.objects.push_back(std::move(o));
    }
  }

  const MapPackFolders& folders_;
  const fs::path file_;
  const std::string mapName_;
  // Shared by the converters of one run. It grows as soon as an entry is added, so later maps skip
  // what earlier ones packed.
  std::set<std::string>& packed_;
  std::vector<PackedMapEntry>& entries_;
  std::vector<std::string>& warnings_;
  MapSource map_;
  // Set in convert() before the layers are read, as each y in the entry is measured from it.
  double mapPixelHeight_ = 0;
  bool infinite_ = false;
  bool sideWarned_ = false;     // one warning a map for chunk images too large
  bool anyTileOffset_ = false;  // whether a tileset of the map has a tile offset
  // The highest tile id in use, 0 until readTilesets() has run.
  std::uint32_t lastId_ = 0;
  // Tile id ranges of tilesets without tiles: no tile may point into them.
  struct EmptyRange {
    std::uint32_t firstId, lastId;
    std::string name;
  };
  std::vector<EmptyRange> emptyRanges_;
  struct TileSizes {
    std::pair<double, double> every{0, 0};                       // a one-picture tileset's
    std::map<std::uint32_t, std::pair<double, double>> byIndex;  // an image collection's
    std::pair<double, double> offset{0, 0};                      // the tile offset
  };
  // In the order of the map's list. convertTileset() fills in the last element, and tileLookOf()
  // searches the whole list.
  std::vector<std::pair<std::uint32_t, TileSizes>> tileSizes_;  // by first tile id
  // Filled by cellLook() on first use. It is valid only once the tilesets are read, as an id
  // looked up too early would be remembered without a size.
  std::unordered_map<std::uint32_t, TileLook> cellLooks_;       // by tile id
  // From the editor's object ids to the indices that object properties store.
  std::map<std::int64_t, std::uint32_t> objectIndex_;
  std::vector<PendingReference> references_;
};

}  // namespace

// Returns an empty text on success, otherwise the message of the first map that failed; the maps
// after it are not converted. Entries and warnings gathered up to then are already in the two
// lists.
std::string packMapFolder(const MapPackFolders& folders, std::vector<PackedMapEntry>& entries,
                          std::vector<std::string>& warnings) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(qh::pathFromUtf8(folders.mapSource), error), end;
       !error && it != end; it.increment(error))
    if (it->is_regular_file() && hasExtension(it->path(), ".tmj")) files.push_back(it->path());
  if (error) return "cannot read the folder '" + folders.mapSource + "'";
  // Directories are listed in no fixed order. Sorting makes the order of the entries repeatable,
  // and also which map is the first to pack a shared tileset or picture.
  std::sort(files.begin(), files.end());
  std::set<std::string> packed;
  for (const fs::path& file : files) {
    try {
      // The name is computed inside the try block, since resolving the path can throw as well.
      MapConverter(folders, file, nameUnder(file, folders.mapSource), packed, entries, warnings)
          .convert();
    } catch (const Refusal& refusal) {
      // Refusal does not derive from std::exception, so it needs its own handler. Its text already
      // names the file, which the handlers below have to add.
      return refusal.text;
    } catch (const Json::Exception& failure) {
      return qh::genericUtf8FromPath(file) + ": " + failure.what();
    } catch (const std::exception& failure) {
      // Whatever else fails (the file system, memory) refuses this file too.
      return qh::genericUtf8FromPath(file) + ": " + failure.what();
    }
  }
  return {};
}

}  // namespace qh::tools
