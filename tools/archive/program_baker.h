#pragma once

// The program baker: GLSL sources compiled with glslc (never optimised: that
// strips the names reflection needs), checked with spirv-val, reflected from
// the SPIR-V words and written as engine entries.
//
// ".vert" files are Shapers, ".frag" Painters, ".comp" GPUscripts. The
// rules, each refusal naming the file:
// - Painters and GPUscripts use descriptor set 0, Shapers set 1;
// - at most one uniform block, at binding 0; its top-level members are the
//   values, and its size (last member's offset plus size) is at most 65535;
// - sampler2Ds at bindings u, u+1, ... (u = 1 with a block, else 0) are the
//   images, storage images after them the canvases; nothing else;
// - a Shaper's first line may be "//@streams B..." listing vertex-stream
//   bits (0 to 9); its inputs sit at locations 0, 1, ... in bit order with
//   the stream's float type.
// A Painter is baked once per distinct Shaper interface (of the run's
// Shapers and the built-in ones) that provides each of its inputs at the
// same location and type, and refused when none does.

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/programs/program_names.h"
#include "tools/archive/program_entry_writer.h"

namespace qh::tools {

enum class ProgramKind { Shaper, Painter, GpuScript };

// One user input or output of a stage.
struct StageVariable {
  std::string name;
  ShaperInterfaceEntry type;  // l is the location
};

// What the baker learns from one module.
struct ReflectedProgram {
  ProgramEntrySource entry;            // everything but the interface and flags
  std::vector<StageVariable> inputs;   // user inputs, by location
  std::vector<StageVariable> outputs;  // user outputs
};

// Reflects a SPIR-V module of `kind`; "" or the broken rule (without the
// file's name).
std::string reflectSpirv(const std::vector<std::uint32_t>& words, ProgramKind kind,
                         ReflectedProgram& out);

// The stream bits of a "//@streams" first line; 0 without one. "" or the
// problem, with the line number.
std::string parseStreamsLine(const std::string& source, std::uint16_t& flags);

struct ProgramSource {
  std::string file;      // the GLSL file
  std::string baseName;  // folder + path without extension, or "*" + path
  std::string name;      // the resource name without its folder
  ProgramKind kind = ProgramKind::Painter;
};

struct BakedEntry {
  std::string logicalName;
  std::string describedAs;  // for duplicate messages
  std::vector<std::uint8_t> bytes;
};

// Compiles, checks and bakes every source. `knownInterfaces` are Shaper
// interfaces from outside the run (the built-in ones). "" or the refusal.
std::string bakePrograms(const std::vector<ProgramSource>& sources,
                         const std::vector<ShaperInterface>& knownInterfaces,
                         std::vector<BakedEntry>& out);

// The interface of a Shaper entry's decompressed data.
ShaperInterface shaperInterfaceOf(const std::vector<std::uint8_t>& data);

// The built-in Shapers, whose interfaces a project's Painters may be baked for.
inline const std::vector<std::string>& builtInShaperNames() {
  static const std::vector<std::string> names = {"*Texture2D", "*Solid2D", "*PointsTexture2D",
                                                 "*Points2D"};
  return names;
}

}  // namespace qh::tools
