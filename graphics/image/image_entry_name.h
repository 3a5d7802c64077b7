#pragma once

// Image options and the logical entry name they select. Header-only so that
// the packer names image entries exactly as the engine looks them up.
//
// An option's text is what jsoncpp gives for a string, bool, number or null;
// an array or an object has no text and counts as absent (so it takes the
// default), except the array form of "bgColor".

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resources/kind_entry_prefixes.h"

namespace qh {

// The chunk number that means "the picture comes from the entry".
inline constexpr std::uint32_t kImageEntryChunk = 65535;

namespace image_options_detail {

inline const Json::Value* option(const Json::Value& parameters, std::string_view key) {
  if (!parameters.isObject()) return nullptr;
  return parameters.find(key.data(), key.data() + key.size());
}

inline bool hasText(const Json::Value& value) { return !value.isArray() && !value.isObject(); }

// Low 8 bits of the base-10 integer at the start of `text` (an optional '-'
// and digits); 0 when there is none.
inline std::uint32_t lowByteOfInteger(const std::string& text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) at = 1;
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = (value * 10 + static_cast<std::uint32_t>(text[at] - '0')) & 0xFF;
  return negative ? (256 - value) & 0xFF : value;
}

inline std::uint32_t bgColorComponent(const Json::Value& element) {
  if (!element.isString() && !element.isNumeric()) return 0;
  return lowByteOfInteger(element.asString());
}

}  // namespace image_options_detail

// The option's text, or nothing when it is absent or has no text.
inline std::optional<std::string> imageOptionText(const Json::Value& parameters,
                                                  std::string_view key) {
  const Json::Value* value = image_options_detail::option(parameters, key);
  if (!value || !image_options_detail::hasText(*value)) return std::nullopt;
  return value->asString();
}

// A truth option: set when its text is exactly "true"; absent takes `byDefault`.
inline bool imageTruthOption(const Json::Value& parameters, std::string_view key, bool byDefault) {
  const std::optional<std::string> text = imageOptionText(parameters, key);
  return text ? *text == "true" : byDefault;
}

// The decimal number formed by the leading digits of "chunk" (absent: 65535);
// 0 when there is no digit or the number is above 65535.
inline std::uint32_t imageChunkNumber(const Json::Value& parameters) {
  const std::optional<std::string> text = imageOptionText(parameters, "chunk");
  if (!text) return kImageEntryChunk;
  std::uint32_t number = 0;
  std::size_t at = 0;
  for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at) {
    number = number * 10 + static_cast<std::uint32_t>((*text)[at] - '0');
    if (number > kImageEntryChunk) return 0;
  }
  return at == 0 ? 0 : number;
}

// Whether a picture from an entry is sampled as sRGB: "srgb" (default true)
// unless "alphaMap" or "spinMap" asks for linear values.
inline bool imageIsSrgb(const Json::Value& parameters) {
  return imageTruthOption(parameters, "srgb", true) &&
         !imageTruthOption(parameters, "alphaMap", false) &&
         !imageTruthOption(parameters, "spinMap", false);
}

// The logical entry name of `baseName` (kind folder and name up to "{") with
// these options; empty for a chunk picture, which comes from no entry.
inline std::string imageEntryNameFor(std::string_view baseName, const Json::Value& parameters) {
  if (imageChunkNumber(parameters) != kImageEntryChunk) return {};
  bool bgColorFlag = false;
  bool bgColorGiven = false;
  std::uint32_t components[3] = {0, 0, 0};
  if (const Json::Value* bgColor = image_options_detail::option(parameters, "bgColor")) {
    if (bgColor->isArray()) {
      if (bgColor->size() >= 3) {
        bgColorGiven = true;
        for (Json::ArrayIndex i = 0; i < 3; ++i)
          components[i] = image_options_detail::bgColorComponent((*bgColor)[i]);
      }
    } else if (image_options_detail::hasText(*bgColor) && bgColor->asString() == "true") {
      bgColorFlag = true;
      bgColorGiven = true;
    }
  }
  auto word = [](bool set) { return set ? "true" : "false"; };
  std::string name = imageEntryPrefix();
  name += baseName;
  name += word(imageTruthOption(parameters, "yFlip", false));
  name += word(imageTruthOption(parameters, "alphaMap", false));
  name += word(bgColorFlag);
  name += word(bgColorGiven);
  name += word(imageTruthOption(parameters, "preMultiply", true));
  name += word(imageTruthOption(parameters, "spinMap", false));
  name += std::to_string(components[0]) + "_" + std::to_string(components[1]) + "_" +
          std::to_string(components[2]);
  return name;
}

}  // namespace qh
