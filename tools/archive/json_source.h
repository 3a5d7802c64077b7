#pragma once

// JSON an author wrote (descriptions, option sets), parsed so that every
// failure, nesting past the reader's limit included, is a message the
// packer can put behind the file's or option's name.

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <string_view>

#include "resources/json_text.h"

namespace qh::tools {

// "" when `text` parsed into `value` with `builder`'s settings; otherwise
// what is wrong with it.
inline std::string parseJsonSource(const Json::CharReaderBuilder& builder, std::string_view text,
                                   Json::Value& value) {
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  switch (parseJsonText(*reader, text, value, errors)) {
    case JsonParse::Parsed: return {};
    case JsonParse::TooDeep:
      return "values nest deeper than " + builder.settings_["stackLimit"].asString() +
             " levels, more than the reader takes";
    case JsonParse::Invalid: break;
  }
  return errors.empty() ? "not JSON" : errors;
}

}  // namespace qh::tools
