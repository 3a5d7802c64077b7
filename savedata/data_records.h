#pragma once

// The records that carry saved data between Lua and a save file: one
// `DataRecord` per saved Lua table, one `DataValues` per save or load.

#include <cstdint>
#include <string>
#include <vector>

namespace qh {

// Limits of the file format: every count is 16 bits, and nesting is bounded
// so that corrupt or hostile data cannot exhaust a thread's stack.
inline constexpr std::size_t kMaxDataEntries = 65535;
inline constexpr int kMaxDataDepth = 256;

template <class Key, class Value>
struct DataEntry {
  Key key;
  Value value;
};

// One saved Lua table. Owns its nested records by value, so it owns its whole
// tree; moving takes every vector over. Entries keep the order they were
// added in; keys may repeat.
struct DataRecord {
  DataRecord() = default;
  DataRecord(DataRecord&&) noexcept = default;
  DataRecord& operator=(DataRecord&&) noexcept = default;
  DataRecord(const DataRecord&) = delete;
  DataRecord& operator=(const DataRecord&) = delete;

  std::vector<DataEntry<std::string, std::int32_t>> boolsByName;
  std::vector<DataEntry<std::int64_t, std::int32_t>> boolsByIndex;
  std::vector<DataEntry<std::string, double>> numbersByName;
  std::vector<DataEntry<std::int64_t, double>> numbersByIndex;
  std::vector<DataEntry<std::string, std::int64_t>> integersByName;
  std::vector<DataEntry<std::int64_t, std::int64_t>> integersByIndex;
  std::vector<DataEntry<std::string, std::string>> stringsByName;
  std::vector<DataEntry<std::int64_t, std::string>> stringsByIndex;
  std::vector<DataEntry<std::string, DataRecord>> tablesByName;
  std::vector<DataEntry<std::int64_t, DataRecord>> tablesByIndex;

  bool empty() const;
};

// The field values of one save or load, by value class; a version's fields
// take the next plain or list element of their class in field order.
struct DataValues {
  std::vector<std::int32_t> bools;
  std::vector<std::vector<std::int32_t>> boolLists;
  std::vector<double> numbers;  // 32-bit float fields first, then 64-bit
  std::vector<std::vector<double>> numberLists;
  std::vector<std::int64_t> integers;  // 8-, 16-, 32-, then 64-bit fields
  std::vector<std::vector<std::int64_t>> integerLists;
  std::vector<std::string> strings;
  std::vector<std::vector<std::string>> stringLists;
  std::vector<DataRecord> tables;

  void clear() { *this = DataValues(); }
};

}  // namespace qh
