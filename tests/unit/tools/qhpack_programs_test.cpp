// The real qhpack baking GLSL programs: the built-in folder form, a project's
// programs, and the refusals, each naming the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bit_stream.h"
#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/programs/program_names.h"
#include "tests/support/hand_archive.h"
#include "tests/support/packer_folder.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// Feeds small GLSL sources to qhpack and checks which entries come out of the archive, or which
// message refuses them. The success tests write programs into the test folder, run pack, mount the
// resulting archive and then look entries up by their hashed names, so mounting has to come before
// hasEntry. A Shaper's outputs form an interface, and a Painter gets one baked variant for each
// interface that supplies its inputs, which is why the expected names combine both. The refusal
// test goes through a table of sources and checks exit code, message and the absence of an
// archive.
constexpr const char* kTexturedShaper = R"(//@streams 0 7
#version 450
layout(set = 1, binding = 0) uniform Values { mat4 Matrix; };
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 0) out vec2 uv;
void main() { gl_Position = Matrix * vec4(pos, 0, 1); uv = texCoord; }
)";

// Its one input, uv at location 0, mirrors the output of kTexturedShaper. Change the two together,
// along with the ShaperInterface values in the tests, from which the expected variant names are
// made.
constexpr const char* kTexturePainter = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D Texture;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = texture(Texture, uv); }
)";

class QhpackPrograms : public test::PackerFolderTest {
 protected:
  // Looks in whatever is mounted at the time, by the hash of the logical name; a null stream means
  // there is no such entry.
  bool hasEntry(const std::string& logical) {
    return !isNullStream(openFile(hashEntryName(logical)));
  }
};

TEST_F(QhpackPrograms, BuiltInFolderBakesEachPainterForTheInterfacesItFits) {
  write("p/Tex2D.vert", kTexturedShaper);
  // Flat has no outputs, so it brings in the empty interface. Without it White would lose a
  // variant too, and the count below would drop from six to four.
  write("p/Flat.vert",
        "//@streams 0\n#version 450\nlayout(location = 0) in vec2 pos;\n"
        "void main() { gl_Position = vec4(pos, 0, 1); }\n");
  write("p/Tex.frag", kTexturePainter);
  write("p/White.frag",
        "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1); }\n");
  write("p/sub/Blur.comp",
        "#version 450\nlayout(local_size_x = 1) in;\n"
        "layout(set = 0, binding = 0, rgba8) uniform image2D Target;\n"
        "void main() {}\n");
  const test::ProcessResult result = pack({"one.qha", "--programs", "p"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // A second pack of the same folder must match byte for byte, so anything that varies between
  // runs, such as a time stamp in the archive, fails here.
  ASSERT_EQ(pack({"two.qha", "--programs", "p"}).exitCode, 0);
  EXPECT_EQ(test::readFileBytes(folder.path() / "one.qha"),
            test::readFileBytes(folder.path() / "two.qha"));

  ASSERT_TRUE(mountSource((folder.path() / "one.qha").string()));
  const ShaperInterface uv{{"uv", {0, 0, 2, 1, {}}}};
  EXPECT_TRUE(hasEntry(shaperEntryText("*Tex2D")));
  EXPECT_TRUE(hasEntry(shaperEntryText("*Flat")));
  EXPECT_TRUE(hasEntry(gpuScriptEntryText("*sub/Blur")));
  EXPECT_TRUE(hasEntry(painterEntryText("*Tex", painterVariantName("*Tex", uv))));
  // Tex reads uv, which Flat does not write, so there must be no variant for the empty interface.
  // White reads nothing and fits both.
  EXPECT_FALSE(hasEntry(painterEntryText("*Tex", painterVariantName("*Tex", {}))));
  EXPECT_TRUE(hasEntry(painterEntryText("*White", painterVariantName("*White", uv))));
  EXPECT_TRUE(hasEntry(painterEntryText("*White", painterVariantName("*White", {}))));
  // Two Shapers, one GPUscript, one variant of Tex and two of White make 6; a stray extra variant
  // would show up only in this count.
  EXPECT_EQ(listMountedArchiveEntries().size(), 6u);

  // The canvas of the GPUscript is counted in its reflection header.
  BitReader reader;
  reader.setStream(openFile(hashEntryName(gpuScriptEntryText("*sub/Blur"))));
  Lz4Block block = reader.readLz4Block(kGpuProgramBlockFormat);
  // Stop here on a failed read, since the comparison takes eight bytes straight from the block.
  // The expected string is given its length because it starts with a zero byte, which would
  // otherwise end it at once.
  ASSERT_TRUE(block);
  // Value size 0, no values, no images, one canvas named "Target".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.bytes.get()), 8),
            std::string("\0\0\0\0\0\0\x01\0", 8));
}

TEST_F(QhpackPrograms, ProjectProgramsAreNamedBehindTheMaterialFolder) {
  write("game/project.json",
        R"({"name": "tiny", "title": "Tiny", "author": "QA", "year": "2026", "version": "1.0",
 "gameSize": [320, 180], "windowSize": [-1, -1], "minWindowSize": [160, 90], "maxWindowSize": [-1, -1],
 "startScript": "main", "lockGameSize": false, "resizable": true, "schemas": [],
 "resources": {"Material": {"folder": "fx", "names": []}, "GPUscript": {"folder": "gpu", "names": []}},
 "languages": [""]})");
  write("game/main.lua", "return 1\n");
  write("game/fx/wave.vert", kTexturedShaper);
  write("game/fx/glow.frag", kTexturePainter);
  // The gpu folder that project.json names for GPUscript does not exist here, and packing is still
  // expected to succeed.
  const test::ProcessResult result = pack({"out.qha", "--project", "game"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  ASSERT_TRUE(mountSource((folder.path() / "out.qha").string()));
  EXPECT_TRUE(hasEntry(shaperEntryText("fx/wave")));
  EXPECT_TRUE(hasEntry(
      painterEntryText("fx/glow", painterVariantName("glow", {{"uv", {0, 0, 2, 1, {}}}}))));
}

TEST_F(QhpackPrograms, RefusalsNameTheFile) {
  struct Case {
    const char* name;
    const char* file;
    std::string source;
    std::string expected;  // part of the message
  };
  // Expected texts are fragments, chosen to pin the file and, where given, the line or reason:
  // nope stands on the third line of its source, hence bad.frag:3:.
  const Case cases[] = {
      {"a GLSL error", "bad.frag", "#version 450\nvoid main() {\n  nope = 1;\n}\n", "bad.frag:3:"},
      {"a block at binding 1", "b1.frag",
       "#version 450\nlayout(set = 0, binding = 1) uniform V { vec4 x; };\n"
       "layout(location = 0) out vec4 c;\nvoid main() { c = x; }\n",
       "b1.frag: the uniform block must be at binding 0"},
      {"two blocks", "two.frag",
       "#version 450\nlayout(set = 0, binding = 0) uniform V { vec4 x; };\n"
       "layout(set = 0, binding = 1) uniform W { vec4 y; };\n"
       "layout(location = 0) out vec4 c;\nvoid main() { c = x + y; }\n",
       "two.frag: more than one uniform block"},
      {"a Shaper in set 0", "s0.vert",
       "#version 450\nlayout(set = 0, binding = 0) uniform V { mat4 Matrix; };\n"
       "void main() { gl_Position = Matrix[0]; }\n",
       "s0.vert: 'V' must be in descriptor set 1"},
      {"a bad //@streams", "st.vert",
       "//@streams 0 12\n#version 450\nvoid main() { gl_Position = vec4(0); }\n",
       "st.vert: line 1: '12' is no vertex stream"},
      {"an input of the wrong type", "in.vert",
       "//@streams 0\n#version 450\nlayout(location = 0) in vec3 pos;\n"
       "void main() { gl_Position = vec4(pos, 1); }\n",
       "in.vert: input 'pos' must be a float vector of 2 for stream 0"},
      {"no fitting interface", "fit.frag",
       "#version 450\nlayout(location = 3) in vec3 normal;\nlayout(location = 0) out vec4 c;\n"
       "void main() { c = vec4(normal, 1); }\n",
       "fit.frag: no Shaper provides this Painter's inputs"},
      {"a storage buffer", "buf.comp",
       "#version 450\nlayout(local_size_x = 1) in;\n"
       "layout(set = 0, binding = 0) buffer B { float v[]; };\nvoid main() { v[0] = 1.0; }\n",
       "buf.comp:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder.path() / c.file;
    // The folder takes the file's own name, as in fit.frag/fit.frag, so every case packs one
    // program alone and no Shaper from another case can satisfy a Painter.
    write(fs::path(c.file) / c.file, c.source);
    const test::ProcessResult result = pack({"x.qha", "--programs", c.file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(folder.path() / "x.qha"));
  }
}

}  // namespace
}  // namespace qh
