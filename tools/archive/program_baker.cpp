/*
 * Turns GLSL sources into the bytes of program entries. Each source is compiled by glslc and
 * checked by spirv-val, both run as separate processes, and the resulting SPIR-V words are parsed
 * into a Module whose tables give the uniform block, the images and the stage variables. The baker
 * compiles and reflects every source before it writes an entry, because a Painter gets one entry
 * for each Shaper interface that supplies its inputs. Problems travel up as text, with an empty
 * string for success, and the first one ends the run. Compiled words are kept for the life of the
 * process under a mutex.
 */
#include "tools/archive/program_baker.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "core/bit_stream.h"
#include "core/stream.h"
#include "graphics/programs/program_entry.h"
#include "platform/process_spawn.h"
#include "platform/utf8_paths.h"

namespace qh::tools {
namespace {

// SPIR-V opcodes, decorations and storage classes the reflection reads.
enum : std::uint32_t {
  OpName = 5,
  OpMemberName = 6,
  OpTypeBool = 20,
  OpTypeInt = 21,
  OpTypeFloat = 22,
  OpTypeVector = 23,
  OpTypeMatrix = 24,
  OpTypeImage = 25,
  OpTypeSampler = 26,
  OpTypeSampledImage = 27,
  OpTypeArray = 28,
  OpTypeRuntimeArray = 29,
  OpTypeStruct = 30,
  OpTypePointer = 32,
  OpConstant = 43,
  OpVariable = 59,
  OpDecorate = 71,
  OpMemberDecorate = 72,
};
enum : std::uint32_t {
  DecorationBlock = 2,
  DecorationBufferBlock = 3,
  DecorationArrayStride = 6,
  DecorationMatrixStride = 7,
  DecorationBuiltIn = 11,
  DecorationLocation = 30,
  DecorationBinding = 33,
  DecorationDescriptorSet = 34,
  DecorationOffset = 35,
};
enum : std::uint32_t {
  StorageUniformConstant = 0,
  StorageInput = 1,
  StorageUniform = 2,
  StorageOutput = 3,
  StorageWorkgroup = 4,
  StoragePrivate = 6,
  StorageFunction = 7,
};

constexpr std::uint32_t kSpirvMagic = 0x07230203;

// One type declaration as raw words, whose meaning depends on `op`. A vector holds its component
// type id and count, an array its element type id and the id of its length constant, a pointer its
// storage class and target type id.
struct Type {
  std::uint32_t op = 0;
  std::vector<std::uint32_t> operands;  // the words after the result id
};

// The optionals stay empty until a decoration sets them, so a member without a layout can be told
// from one at offset 0.
struct MemberInfo {
  std::string name;
  std::optional<std::uint32_t> offset, matrixStride;
  bool builtIn = false;
};

// Names and decorations stand before the types and variables they refer to in a SPIR-V module, so
// they are gathered here by id, in a record made at the first mention. `members` is keyed by
// member index and filled for struct ids.
struct IdInfo {
  std::string name;
  std::optional<std::uint32_t> location, binding, set, arrayStride;
  bool block = false, bufferBlock = false, builtIn = false;
  std::map<std::uint32_t, MemberInfo> members;
};

// `pointerType` is the id of the pointer, not of the value behind it; Module::pointee makes that
// step.
struct Variable {
  std::uint32_t id = 0;
  std::uint32_t pointerType = 0;
  std::uint32_t storage = 0;
};

// SPIR-V packs text four characters to a word, lowest byte first, ending in a zero byte: the word
// 0x00636261 reads as "abc". Text without a zero byte ends after `count` words.
std::string wordString(const std::uint32_t* words, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      const char c = static_cast<char>((words[i] >> (8 * b)) & 0xFF);
      if (c == '\0') return text;
      text += c;
    }
  }
  return text;
}

// Lookup tables over one SPIR-V module. parse adds to them without clearing, so each module needs
// its own object, and the queries give full answers only after parse has returned "".
class Module {
 public:
  std::map<std::uint32_t, Type> types;
  std::map<std::uint32_t, std::uint32_t> constants;  // 32-bit integer constants
  std::map<std::uint32_t, IdInfo> ids;
  std::vector<Variable> variables;

  std::string parse(const std::vector<std::uint32_t>& words) {
    // The header is five words long, so the first instruction starts at index 5.
    if (words.size() < 5 || words[0] != kSpirvMagic) return "not a SPIR-V module";
    for (std::size_t at = 5; at < words.size();) {
      // An instruction's first word holds its length in the upper half and its opcode in the
      // lower. 0x0004003B is four words long, that first word included, with opcode 59,
      // OpVariable.
      const std::uint32_t count = words[at] >> 16;
      const std::uint32_t op = words[at] & 0xFFFF;
      // A length of zero would keep the loop on the same word forever, and one past the end would
      // let the cases below read outside the vector.
      if (count == 0 || at + count > words.size()) return "truncated SPIR-V module";
      const std::uint32_t* w = &words[at];
      switch (op) {
        case OpName: ids[w[1]].name = wordString(w + 2, count - 2); break;
        case OpMemberName: ids[w[1]].members[w[2]].name = wordString(w + 3, count - 3); break;
        // Decorations such as Block carry no operand; they pass 0, which decorate ignores for
        // them.
        case OpDecorate: decorate(ids[w[1]], w[2], count > 3 ? w[3] : 0); break;
        case OpMemberDecorate: {
          MemberInfo& member = ids[w[1]].members[w[2]];
          if (w[3] == DecorationOffset && count > 4) member.offset = w[4];
          if (w[3] == DecorationMatrixStride && count > 4) member.matrixStride = w[4];
          if (w[3] == DecorationBuiltIn) member.builtIn = true;
          break;
        }
        // Word 1 is the constant's type and word 2 its id. Constants of other types land here too,
        // but lookups are made only with the ids of array lengths.
        case OpConstant:
          if (count > 3) constants[w[2]] = w[3];
          break;
        case OpVariable:
          if (count > 3) variables.push_back({w[2], w[1], w[3]});
          break;
        default:
          // These opcodes declare types. They have no result type, so the id is already in word 1
          // and the operands start at word 2, unlike OpConstant and OpVariable.
          if (op >= 19 && op <= 39 && count > 1)
            types[w[1]] = {op, std::vector<std::uint32_t>(w + 2, w + count)};
          break;
      }
      at += count;
    }
    return {};
  }

  const Type* type(std::uint32_t id) const {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }
  // An id without a name or decoration gets a shared empty record, so callers need no null check.
  const IdInfo& info(std::uint32_t id) const {
    static const IdInfo none;
    auto it = ids.find(id);
    return it == ids.end() ? none : it->second;
  }
  // A pointer's operands are its storage class and then its target type. The fallback 0 is no
  // valid SPIR-V id, so type(0) gives null and callers meet it as an unknown type.
  std::uint32_t pointee(const Variable& variable) const {
    const Type* pointer = type(variable.pointerType);
    return pointer && pointer->op == OpTypePointer && pointer->operands.size() > 1
               ? pointer->operands[1]
               : 0;
  }

  // Bytes a value of `id` takes in a block (matrices by their stride).
  std::optional<std::uint32_t> sizeOf(std::uint32_t id, std::optional<std::uint32_t> matrixStride,
                                      int depth = 0) const {
    const Type* t = type(id);
    // The depth limit bounds the recursion through structs and vectors. Arrays and matrices are
    // sized from their stride without descending.
    if (!t || depth > 16) return std::nullopt;
    switch (t->op) {
      case OpTypeInt:
      // The operand is the width in bits: 32 gives 4 bytes.
      case OpTypeFloat: return t->operands[0] / 8;
      case OpTypeVector: {
        auto component = sizeOf(t->operands[0], std::nullopt, depth + 1);
        if (!component) return std::nullopt;
        return *component * t->operands[1];
      }
      case OpTypeMatrix: {
        if (!matrixStride) return std::nullopt;
        // The second operand is the number of columns. A mat3 with stride 16 takes 48 bytes, the
        // padding after its last column included.
        return *matrixStride * t->operands[1];
      }
      case OpTypeArray: {
        // The operand is the id of a constant, not the length itself. A length that is no plain
        // OpConstant is not in the table, so the array has no size. A float[3] with stride 16
        // takes 48 bytes.
        const auto length = constants.find(t->operands[1]);
        const auto stride = info(id).arrayStride;
        if (length == constants.end() || !stride) return std::nullopt;
        return length->second * *stride;
      }
      case OpTypeStruct: {
        std::uint32_t end = 0;
        const IdInfo& members = info(id);
        for (std::uint32_t m = 0; m < t->operands.size(); ++m) {
          auto member = members.members.find(m);
          if (member == members.members.end() || !member->second.offset) return std::nullopt;
          auto size = sizeOf(t->operands[m], member->second.matrixStride, depth + 1);
          if (!size) return std::nullopt;
          // The size is the furthest byte a member reaches, so members need not be declared in
          // offset order and no tail padding is counted: a vec4 at 0 and a float at 16 give 20.
          end = std::max(end, *member->second.offset + *size);
        }
        return end;
      }
      default: return std::nullopt;
    }
  }

  // The interface type of a stage variable: false when it is no numeric
  // scalar, vector or matrix (or an array of them).
  bool stageType(std::uint32_t id, ShaperInterfaceEntry& entry) const {
    // Array layers are peeled from the outside in, so float a[2][3] appends 2 and then 3. What is
    // left is split into matrix, vector and scalar in that order, as each is built from the next.
    const Type* t = type(id);
    while (t && t->op == OpTypeArray) {
      const auto length = constants.find(t->operands[1]);
      if (length == constants.end()) return false;
      entry.d.push_back(length->second);
      t = type(t->operands[0]);
    }
    if (!t) return false;
    entry.r = 1;
    entry.c = 1;
    if (t->op == OpTypeMatrix) {
      // A matrix stores its column count here, and the column's component count goes into `c`
      // below: GLSL's mat4x3 gives 4 and 3.
      entry.r = static_cast<std::uint8_t>(t->operands[1]);
      t = type(t->operands[0]);
      if (!t) return false;
    }
    if (t->op == OpTypeVector) {
      entry.c = static_cast<std::uint8_t>(t->operands[1]);
      t = type(t->operands[0]);
      if (!t) return false;
    }
    if (t->op == OpTypeFloat) {
      entry.b = 0;
    } else if (t->op == OpTypeInt) {
      // The second operand of OpTypeInt is its signedness, so signed integers are stored as 1 and
      // unsigned as 2, beside 0 for floats.
      entry.b = t->operands[1] ? 1 : 2;
    } else {
      return false;
    }
    return true;
  }

 private:
  static void decorate(IdInfo& info, std::uint32_t decoration, std::uint32_t operand) {
    switch (decoration) {
      case DecorationBlock: info.block = true; break;
      case DecorationBufferBlock: info.bufferBlock = true; break;
      case DecorationArrayStride: info.arrayStride = operand; break;
      case DecorationBuiltIn: info.builtIn = true; break;
      case DecorationLocation: info.location = operand; break;
      case DecorationBinding: info.binding = operand; break;
      case DecorationDescriptorSet: info.set = operand; break;
      default: break;
    }
  }
};

// The float components of each vertex stream's attribute.
constexpr std::uint8_t kStreamComponents[10] = {2, 2, 3, 3, 4, 4, 3, 2, 1, 1};

const char* kindWord(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::Shaper: return "Shaper";
    case ProgramKind::Painter: return "Painter";
    case ProgramKind::GpuScript: return "GPUscript";
  }
  return "";
}

// Runs a program with the standard streams passed through; its exit code,
// or -1 when it could not be started.
int runTool(const std::vector<std::string>& args) {
  // `args` must not be empty, as at(0) would throw. The whole list, program name included, is
  // passed on as the arguments.
  ProgramRun run;
  run.program = args.at(0);
  run.searchPath = true;
  run.arguments = args;
  return runProgram(run);
}

// Compiles into a temporary file, has spirv-val check that file, then reads it back as words.
// `words` is touched only once all of this has succeeded.
std::string compileGlslFile(const std::string& file, std::vector<std::uint32_t>& words) {
  // The process id keeps packers running side by side apart, and the counter keeps apart calls
  // within one process, also from several threads.
  static std::atomic<int> counter{0};
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() /
      ("qhpack-" + std::to_string(currentProcessId()) + "-" + std::to_string(counter++) + ".spv");
  // Deletes the output on every return path. The error code form of remove does not throw for a
  // file glslc never wrote.
  struct Remove {
    std::filesystem::path path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } remove{output};
  const int compiled =
      runTool({"glslc", "--target-env=vulkan1.3", "-o", utf8FromPath(output), file});
  if (compiled != 0)
    return compiled < 0 ? "cannot run glslc for '" + file + "'" : "'" + file + "' does not compile";
  const int valid = runTool({"spirv-val", "--target-env", "vulkan1.3", utf8FromPath(output)});
  if (valid != 0) return "'" + file + "' compiles to SPIR-V that spirv-val refuses";
  // Declared after `remove`, so the stream is closed before the file is deleted; Windows may
  // refuse to delete a file that is still open.
  std::ifstream in(output, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() % 4 != 0) return "cannot read the SPIR-V of '" + file + "'";
  words.resize(bytes.size() / 4);
  // The bytes are taken in the machine's own order. A module stored in the other order then fails
  // the magic number check in Module::parse.
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return {};
}

// The SPIR-V of sources compiled already in this process, by path and text:
// a packer that packs again and again (qhpack --run --watch) compiles only
// what changed, as glslc's run is most of a pack's time. A source that
// includes other files is compiled every time.
struct CompiledSources {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> words;
};

// Looks the source up by path and full text, and compiles it only when that pair is new. Failures
// are not stored, so a broken source goes to glslc again on the next call.
std::string compileGlsl(const std::string& file, std::vector<std::uint32_t>& words) {
  static CompiledSources compiled;
  const auto text = [&file] {
    std::ifstream in(pathFromUtf8(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::pair<std::string, std::string> key{file, text()};
  // An unreadable file gives empty text and is not kept. The search finds "#include" even inside a
  // comment, which costs only a new compile.
  const bool keep = !key.second.empty() && key.second.find("#include") == std::string::npos;
  if (keep) {
    // The lock covers the lookup but not the compile, so other threads are not held up while glslc
    // runs.
    std::lock_guard lock(compiled.mutex);
    if (const auto found = compiled.words.find(key); found != compiled.words.end()) {
      words = found->second;
      return {};
    }
  }
  // Kept only when what glslc read is what was looked up (not saved again meanwhile).
  if (std::string problem = compileGlslFile(file, words);
      !problem.empty() || !keep || text() != key.second)
    return problem;
  // Two threads may have compiled the same text at once; emplace keeps the words that arrived
  // first.
  std::lock_guard lock(compiled.mutex);
  compiled.words.emplace(std::move(key), words);
  return {};
}

// Names play no part: location, number type, dimensions and array lengths must all agree.
bool sameType(const ShaperInterfaceEntry& a, const ShaperInterfaceEntry& b) {
  return a.l == b.l && a.b == b.b && a.c == b.c && a.r == b.r && a.d == b.d;
}

// Each input needs a matching output, but outputs nobody reads are allowed. A Painter without
// inputs fits every interface, an empty one included.
bool fits(const std::vector<StageVariable>& inputs, const ShaperInterface& interface) {
  for (const StageVariable& input : inputs) {
    const bool found = std::any_of(interface.begin(), interface.end(), [&](const auto& output) {
      return sameType(output.second, input.type);
    });
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Sorts the module's variables into stage variables, one uniform block and images, then lays out
// the entry from them. `out.entry` is reset but inputs and outputs are appended, so `out` should
// arrive empty.
std::string reflectSpirv(const std::vector<std::uint32_t>& words, ProgramKind kind,
                         ReflectedProgram& out) {
  Module module;
  if (std::string problem = module.parse(words); !problem.empty()) return problem;
  const std::uint32_t expectedSet = kind == ProgramKind::Shaper ? 1 : 0;
  // Points into module.variables, which no longer grows once parse is done.
  const Variable* block = nullptr;
  std::map<std::uint32_t, std::pair<std::string, bool>> samplers;  // binding -> name, storage
  for (const Variable& variable : module.variables) {
    const IdInfo& info = module.info(variable.id);
    const std::uint32_t pointee = module.pointee(variable);
    const Type* type = module.type(pointee);
    // An anonymous block is known by its block name.
    const std::string& label = info.name.empty() ? module.info(pointee).name : info.name;
    const std::string shown = label.empty() ? "an unnamed variable" : "'" + label + "'";
    switch (variable.storage) {
      case StorageFunction:
      case StoragePrivate:
      case StorageWorkgroup: continue;
      case StorageInput:
      case StorageOutput: {
        // Built-ins (gl_Position, gl_PerVertex, ...) are no user variables.
        bool builtIn = info.builtIn;
        // For gl_PerVertex the built-in mark sits on the struct's members, not on the variable, so
        // both places are searched.
        for (const auto& [index, member] : module.info(pointee).members)
          builtIn = builtIn || member.builtIn;
        if (builtIn) continue;
        if (kind == ProgramKind::GpuScript) continue;
        StageVariable stage{info.name, {}};
        if (!info.location) return shown + " has no location";
        stage.type.l = static_cast<std::uint16_t>(*info.location);
        if (!module.stageType(pointee, stage.type))
          return shown + " is not a number, vector or matrix (or an array of them)";
        (variable.storage == StorageInput ? out.inputs : out.outputs).push_back(stage);
        continue;
      }
      case StorageUniform:
      case StorageUniformConstant: break;
      // Storage buffers in their own storage class and push constants end up here.
      default: return shown + " uses a kind of storage programs cannot have";
    }
    if (!info.set || *info.set != expectedSet)
      return shown + " must be in descriptor set " + std::to_string(expectedSet) + " (" +
             kindWord(kind) + "s use set " + std::to_string(expectedSet) + ")";
    if (!info.binding) return shown + " has no binding";
    if (variable.storage == StorageUniform) {
      // A buffer can also be declared in the Uniform class with the BufferBlock decoration, so the
      // storage class alone does not prove a uniform block.
      const IdInfo& blockInfo = module.info(pointee);
      if (!type || type->op != OpTypeStruct || !blockInfo.block || blockInfo.bufferBlock)
        return shown + " is a buffer: only one uniform block is allowed";
      if (block) return "more than one uniform block";
      if (*info.binding != 0) return "the uniform block must be at binding 0";
      block = &variable;
      continue;
    }
    // An image type's operands 1, 3 and 5 are its dimension, arrayed flag and sampled mode. The
    // values 1, 0 and 2 mean a 2D, non-arrayed image used without a sampler.
    const bool storageImage = type && type->op == OpTypeImage && type->operands.size() > 5 &&
                              type->operands[5] == 2 && type->operands[1] == 1 &&
                              type->operands[3] == 0;
    bool sampler2D = false;
    if (type && type->op == OpTypeSampledImage) {
      const Type* image = module.type(type->operands[0]);
      // The same operand positions as above; operand 4 is the multisample flag. An array of
      // samplers has type OpTypeArray and is refused below.
      sampler2D = image && image->op == OpTypeImage && image->operands[1] == 1 &&
                  image->operands[3] == 0 && image->operands[4] == 0;
    }
    if (!sampler2D && !storageImage)
      return shown + " is neither a sampler2D nor a 2D storage image";
    if (!samplers.emplace(*info.binding, std::pair{info.name, storageImage}).second)
      return "two images at binding " + std::to_string(*info.binding);
  }

  ProgramEntrySource& entry = out.entry;
  entry = {};
  if (block) {
    const std::uint32_t structId = module.pointee(*block);
    // The lookup cannot give null: the loop above takes a block only when its type is a known
    // struct.
    const Type& structType = *module.type(structId);
    const IdInfo& members = module.info(structId);
    std::uint32_t end = 0;
    for (std::uint32_t m = 0; m < structType.operands.size(); ++m) {
      auto member = members.members.find(m);
      if (member == members.members.end() || !member->second.offset)
        return "a member of the uniform block has no offset";
      auto size = module.sizeOf(structType.operands[m], member->second.matrixStride);
      if (!size) return "member '" + member->second.name + "' of the uniform block has no size";
      const std::uint32_t offset = *member->second.offset;
      end = std::max(end, offset + *size);
      // Offsets and sizes are stored in 16 bits. Neither can exceed `end`, so this test has to
      // come before the casts below.
      if (end > 65535) return "the uniform block is larger than 65535 bytes";
      entry.values.push_back({member->second.name, static_cast<std::uint16_t>(offset),
                              static_cast<std::uint16_t>(*size)});
    }
    entry.valueSize = static_cast<std::uint16_t>(end);
  }
  // Images follow the block without gaps: at 1, 2, 3 with a block, at 0, 1, 2 without. The map
  // iterates in binding order, so comparing with a counter finds any gap.
  std::uint32_t next = block ? 1 : 0;
  bool canvases = false;
  for (const auto& [binding, sampler] : samplers) {
    if (binding != next)
      return "images must sit at bindings " + std::to_string(block ? 1 : 0) +
             ", ... without gaps; binding " + std::to_string(binding) + " is out of place";
    // Every sampler2D must come before the first storage image. The entry's two name lists, read
    // one after the other, are then in binding order.
    if (!sampler.second && canvases)
      return "sampler2D '" + sampler.first + "' after a storage image";
    canvases = canvases || sampler.second;
    (sampler.second ? entry.canvases : entry.images).push_back(sampler.first);
    ++next;
  }
  // The module may declare inputs in any order. Outputs keep the module's order.
  std::sort(out.inputs.begin(), out.inputs.end(),
            [](const StageVariable& a, const StageVariable& b) { return a.type.l < b.type.l; });
  entry.spirv.resize(words.size() * 4);
  std::memcpy(entry.spirv.data(), words.data(), entry.spirv.size());
  return {};
}

// Turns the listed digits into bits: "//@streams 0 2 4" gives 1 + 4 + 16 = 21. A source without
// the line succeeds with flags 0.
std::string parseStreamsLine(const std::string& source, std::uint16_t& flags) {
  flags = 0;
  static const std::string kTag = "//@streams";
  std::istringstream lines(source);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The tag has to start the line; an indented one is passed over.
    if (!line.starts_with(kTag)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // An empty list is refused below, so nonzero flags prove that an earlier line was read.
    if (flags != 0) return where + "a second //@streams line";
    std::istringstream bits(line.substr(kTag.size()));
    std::string word;
    int last = -1;
    while (bits >> word) {
      if (word.size() != 1 || word[0] < '0' || word[0] > '9')
        return where + "'" + word + "' is no vertex stream (0 to 9)";
      const int bit = word[0] - '0';
      // Starting `last` at -1 lets stream 0 come first. The strict order also rules out
      // duplicates, and bakePrograms numbers locations by it.
      if (bit <= last) return where + "streams must be listed once each, in ascending order";
      last = bit;
      flags = static_cast<std::uint16_t>(flags | (1u << bit));
    }
    if (flags == 0) return where + "//@streams lists no stream";
  }
  return {};
}

// Recovers the interface from the bytes of an encoded Shaper entry, in the form bakePrograms takes
// as a known interface. The stream flags read along with it are dropped.
ShaperInterface shaperInterfaceOf(const std::vector<std::uint8_t>& data) {
  BitReader reader;
  reader.setStream(openBuffer(data.data(), static_cast<std::int64_t>(data.size()), false));
  ShaperInterface interface;
  std::uint16_t flags = 0;
  readShaperFields(reader, interface, flags);
  return interface;
}

// Works in two passes, so a Painter may stand before its Shaper in `sources`. A problem in the
// first pass leaves `out` untouched; a Painter without a Shaper is found in the second, when
// earlier entries may already have been added.
std::string bakePrograms(const std::vector<ProgramSource>& sources,
                         const std::vector<ShaperInterface>& knownInterfaces,
                         std::vector<BakedEntry>& out) {
  struct Compiled {
    // Points into the caller's `sources`, which must stay unchanged during the call.
    const ProgramSource* source;
    ReflectedProgram program;
  };
  std::vector<Compiled> compiled;
  std::vector<ShaperInterface> interfaces;
  auto addInterface = [&](const ShaperInterface& interface) {
    // Shapers with equal interfaces count once; otherwise a Painter would be written again under
    // the same variant.
    if (std::find(interfaces.begin(), interfaces.end(), interface) == interfaces.end())
      interfaces.push_back(interface);
  };
  for (const ShaperInterface& interface : knownInterfaces) addInterface(interface);

  for (const ProgramSource& source : sources) {
    std::vector<std::uint32_t> words;
    if (std::string problem = compileGlsl(source.file, words); !problem.empty()) return problem;
    Compiled program{&source, {}};
    if (std::string problem = reflectSpirv(words, source.kind, program.program); !problem.empty())
      return source.file + ": " + problem;
    ProgramEntrySource& entry = program.program.entry;
    if (source.kind == ProgramKind::Shaper) {
      std::ifstream in(pathFromUtf8(source.file), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      if (std::string problem = parseStreamsLine(text, entry.streamFlags); !problem.empty())
        return source.file + ": " + problem;
      // A location is an index into the listed streams, not a stream number. With "//@streams 0 2
      // 4", location 1 reads stream 2 and must be a vec3, and location 2 reads stream 4 and must
      // be a vec4.
      std::vector<int> bits;
      for (int bit = 0; bit < 10; ++bit)
        if (entry.streamFlags & (1u << bit)) bits.push_back(bit);
      for (const StageVariable& input : program.program.inputs) {
        const std::uint16_t location = input.type.l;
        // Without a streams line the list is empty and any input is refused. A listed stream that
        // no input reads is accepted.
        if (location >= bits.size())
          return source.file + ": input '" + input.name + "' at location " +
                 std::to_string(location) + " has no stream in //@streams";
        // Takes over the input's own location, so the comparison decides only on the rest: float,
        // the stream's component count, no matrix and no array. One component means a plain float.
        const ShaperInterfaceEntry want{location, 0, kStreamComponents[bits[location]], 1, {}};
        if (!sameType(input.type, want))
          return source.file + ": input '" + input.name + "' must be a float vector of " +
                 std::to_string(want.c) + " for stream " + std::to_string(bits[location]);
      }
      entry.shaper = true;
      ShaperInterface interface;
      for (const StageVariable& output : program.program.outputs) {
        interface[output.name] = output.type;
        entry.interface.emplace_back(output.name, output.type);
      }
      addInterface(interface);
    }
    compiled.push_back(std::move(program));
  }

  for (const Compiled& program : compiled) {
    const ProgramSource& source = *program.source;
    // Encoded once for each program; all variants of a Painter share these bytes and differ only
    // in their names.
    const std::vector<std::uint8_t> bytes =
        encodeProgramEntry(programEntryData(program.program.entry));
    switch (source.kind) {
      case ProgramKind::Shaper:
        out.push_back({shaperEntryText(source.baseName), "Shaper " + source.baseName, bytes});
        break;
      case ProgramKind::GpuScript:
        out.push_back({gpuScriptEntryText(source.baseName), "GPUscript " + source.baseName, bytes});
        break;
      case ProgramKind::Painter: {
        bool any = false;
        for (const ShaperInterface& interface : interfaces) {
          if (!fits(program.program.inputs, interface)) continue;
          const std::string variant = painterVariantName(source.name, interface);
          // An interface that yields no variant name is skipped and does not count as a match, so
          // it can still lead to the refusal below.
          if (variant.empty()) continue;
          any = true;
          out.push_back({painterEntryText(source.baseName, variant), "Painter " + variant, bytes});
        }
        if (!any)
          return source.file + ": no Shaper provides this Painter's inputs at their locations " +
                 "and types";
        break;
      }
    }
  }
  return {};
}

}  // namespace qh::tools
