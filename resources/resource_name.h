#pragma once

// Resource names: a base name, optionally followed by JSON parameters. Two
// spellings of the same parameters normalise to one name; the normalised text
// is part of archive entry names, so its form must never change.

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh {

struct Resource;

// Returns the normalised name: unchanged without "{"; otherwise the base
// without trailing blanks and braces, then the parameters as jsoncpp writes
// them. Invalid parameter text normalises to whatever the reader produced,
// silently. `parameters` stays null for a name without "{". Parameters nested
// too deep for the reader make the name unreadable: nullopt.
std::optional<std::string> parseResourceName(std::string_view name, Json::Value& parameters);

// Enters each (Resource, registered name) under the Resource's kind and marks
// the Resource registered. On a name conflict the first registration wins (a
// WARNING names it) and both Resources are marked.
void registerResourceNames(const std::vector<std::pair<Resource*, std::string>>& names);

}  // namespace qh
