#pragma once

// Parsing JSON text that came from a file. jsoncpp throws instead of
// reporting when values nest deeper than its reader's "stackLimit" (1,000 by
// default); here that ends as an ordinary failed parse.

#include <json/reader.h>
#include <json/value.h>

#include <string>
#include <string_view>

namespace qh {

enum class JsonParse {
  Parsed,
  Invalid,  // the reader refused the text; `value` holds what it produced
  TooDeep,  // nested beyond the reader's limit; `value` is null
};

inline JsonParse parseJsonText(Json::CharReader& reader, std::string_view text, Json::Value& value,
                               std::string& errors) {
  try {
    return reader.parse(text.data(), text.data() + text.size(), &value, &errors)
               ? JsonParse::Parsed
               : JsonParse::Invalid;
  } catch (const Json::Exception& failure) {
    value = Json::Value();
    errors = failure.what();
    return JsonParse::TooDeep;
  }
}

}  // namespace qh
