#include "core/entry_name.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

TEST(EntryName, HashesAsDecimalCrc64) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "0"},
      {"123456789", "7800480153909949255"},
      {"a", "6093108618008534114"},
      {"Quillhaven.ini", "13702618197934829648"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(hashEntryName(name), expected) << name;
  // Every byte value goes through the table: a name with a zero byte and high bytes.
  EXPECT_NE(hashEntryName(std::string("\0\xff", 2)), hashEntryName(std::string("\xff\0", 2)));
}

TEST(EntryName, OnlyCanonicalNumbersAreEntryNumbers) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0123", std::nullopt},
      {"12a", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"Quillhaven.ini", std::nullopt},
      {"1", 1},
      {"7800480153909949255", 7800480153909949255ull},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},  // too large: looked up as 0, which no archive holds
      {"99999999999999999999999", 0},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(entryNumberOf(name), expected) << name;
}

}  // namespace
}  // namespace qh
