/*
 * Serialises a ProjectSource into the bytes of a project description, as one run of values through
 * a single BitWriter. writeProjectDescription writes the heading values, passes the writer to
 * writeSchemas, which calls writeSchemaVersion for each version, and then goes on with the
 * resource sections and the languages. Nothing in the stream names a value, so the order of the
 * writes is the format, and moving one changes what a reader finds. An optional count replaces
 * just the number written; the items after it are still those of the vector.
 */
#include "tools/archive/project_writer.h"

#include "core/bit_stream.h"
#include "core/growable_memory_writer.h"

namespace qh::tools {
namespace {

// The alternative the variant holds picks the width, whatever list the field stands in. A field
// without a default (monostate) puts nothing into the stream.
void writeDefault(BitWriter& writer, const DataDefault& value) {
  struct Visitor {
    BitWriter& writer;
    void operator()(std::monostate) const {}
    void operator()(bool) const {}  // booleans carry theirs in the flag bits
    void operator()(std::uint8_t v) const { writer.writeI8(v); }
    // The cast keeps the bits of a negative number: -1 goes out as 65535.
    void operator()(std::int16_t v) const { writer.writeI16(static_cast<std::uint16_t>(v)); }
    void operator()(std::int32_t v) const { writer.writeI32(static_cast<std::uint32_t>(v)); }
    void operator()(std::int64_t v) const { writer.writeU64(static_cast<std::uint64_t>(v)); }
    void operator()(float v) const { writer.writeFloat(v); }
    void operator()(double v) const { writer.writeDouble(v); }
    void operator()(const std::string& v) const { writer.writeCompactString(v); }
  };
  std::visit(Visitor{writer}, value);
}

}  // namespace

void writeSchemaVersion(BitWriter& writer, const SchemaVersionSource& version) {
  writer.writeCompactString(version.name);
  const auto& lists = version.fields.fields;
  // One bit per list says whether it has fields, and sizes follow for the filled lists alone. With
  // 3 fields in list 0 and 1 in list 2, two bits are set and the sizes 3 and 1 follow.
  for (const auto& list : lists) writer.writeBit(!list.empty());
  for (const auto& list : lists)
    if (!list.empty()) writer.writeI16(static_cast<std::uint16_t>(list.size()));
  // Stops before the last list, whose fields get no flag bits and, further down, no default
  // either. A field of list 0 that is no list itself takes a second bit, its boolean default.
  for (std::size_t list = 0; list + 1 < kDataFieldTypeCount; ++list) {
    for (const DataField& field : lists[list]) {
      writer.writeBit(field.isList);
      if (list == 0 && !field.isList) {
        // Null when the default is no bool, which then counts as false.
        const bool* value = std::get_if<bool>(&field.defaultValue);
        writer.writeBit(value && *value);
      }
    }
  }
  for (std::size_t list = 0; list < kDataFieldTypeCount; ++list) {
    for (const DataField& field : lists[list]) {
      writer.writeCompactString(field.name);
      if (!field.isList && list + 1 < kDataFieldTypeCount) writeDefault(writer, field.defaultValue);
    }
  }
}

void writeSchemas(BitWriter& writer, const std::vector<SchemaSource>& schemas,
                  std::optional<std::uint16_t> schemaCount) {
  // An override of 0 is written as 0 even when schemas follow, because value_or asks whether a
  // count was given, not whether it is zero.
  writer.writeI16(schemaCount.value_or(static_cast<std::uint16_t>(schemas.size())));
  for (const SchemaSource& schema : schemas) {
    writer.writeCompactString(schema.name);
    writer.writeI16(
        schema.versionCount.value_or(static_cast<std::uint16_t>(schema.versions.size())));
    for (const SchemaVersionSource& version : schema.versions) writeSchemaVersion(writer, version);
  }
}

std::vector<std::uint8_t> writeProjectDescription(const ProjectSource& project) {
  std::vector<std::uint8_t> bytes;
  BitWriter writer;
  writer.setStream(StreamPtr(new GrowableMemoryWriter(bytes)));
  writer.writeCompactString(project.formatVersion);
  for (const std::string* text : {&project.title, &project.author, &project.year, &project.version})
    writer.writeCompactString(*text);
  // The default of -1 for the window and maximum sizes goes out as 0xFFFFFFFF.
  for (std::int32_t value : {project.gameWidth, project.gameHeight, project.windowWidth,
                             project.windowHeight, project.minWindowWidth, project.minWindowHeight,
                             project.maxWindowWidth, project.maxWindowHeight})
    writer.writeI32(static_cast<std::uint32_t>(value));
  writer.writeCompactString(project.startScript);
  writer.writeBit(project.lockGameSize);
  writer.writeBit(project.resizable);
  writeSchemas(writer, project.schemas, project.schemaCount);
  // The number of sections is fixed by the array and is not written.
  for (const ResourceSectionSource& section : project.sections) {
    writer.writeI16(section.count.value_or(static_cast<std::uint16_t>(section.names.size())));
    writer.writeCompactString(section.folder);
    for (const auto& [registered, resource] : section.names) {
      writer.writeCompactString(registered);
      writer.writeCompactString(resource);
    }
  }
  writer.writeI8(
      project.languageCount.value_or(static_cast<std::uint8_t>(project.languages.size())));
  for (const std::string& language : project.languages) writer.writeCompactString(language);
  writer.close();
  return bytes;
}

}  // namespace qh::tools
