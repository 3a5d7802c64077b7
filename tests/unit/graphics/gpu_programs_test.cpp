// Program entries read by the Painter, Shaper and GPUscript loaders, on a
// fake device, from archives written with the packer's entry writer.
#include "graphics/programs/gpu_programs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/programs/descriptor_layouts.h"
#include "resources/resource.h"
#include "tests/support/test_support.h"
#include "tests/unit/graphics/two_families.h"
#include "tools/archive/archive_writer.h"
#include "tools/archive/program_entry_writer.h"

namespace qh {
namespace {

using tools::ProgramEntrySource;

// Sends program entries from their packed form through an archive into the loaders, then checks
// the payload, the log text and the driver calls. A test describes an entry as a
// ProgramEntrySource; load encodes it, mounts it as the only archive and calls the loader for its
// kind. The fake device records calls and can be told to fail, so a test that sets a failing
// result also sets it back. Whoever gets a payload from load has to release it.
const std::vector<std::uint8_t> kSpirv = {0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

class ProgramEntries : public test::TwoFamilies {
 protected:
  void SetUp() override {
    TwoFamilies::SetUp();
    rendererDevice.properties.properties.limits.minUniformBufferOffsetAlignment = 16;
    clearSources();
  }
  // The sources are cleared while the temporary folder still exists, since GoogleTest destroys the
  // fixture's members only after TearDown. The layouts go before the base class takes down its
  // part, the reverse of SetUp.
  void TearDown() override {
    clearSources();
    destroyDescriptorLayouts();
    TwoFamilies::TearDown();
  }

  // Packs `data` (already decompressed unless `raw`) as the entry of
  // `logical` and mounts the archive.
  void mountEntry(const std::string& logical, const std::vector<std::uint8_t>& data,
                  bool raw = false) {
    // Tests mount several entries under one logical name, so the earlier archive has to go first
    // or it could answer for the new one.
    clearSources();
    const std::vector<std::uint8_t> bytes = raw ? data : tools::encodeProgramEntry(data);
    // The counter gives each archive of a test its own file name, a1.qha, then a2.qha, so no
    // mounted path is written twice.
    const std::string archive =
        (folder.path() / ("a" + std::to_string(++archives) + ".qha")).string();
    // ASSERT leaves only this function. After a failed write load still runs the loader, and the
    // test fails with a second, less telling message.
    ASSERT_EQ(tools::writeArchive(archive, {{*entryNumberOf(hashEntryName(logical)), bytes}}), "");
    ASSERT_TRUE(mountSource(archive));
  }

  // Loads `source` as a kind's entry of a resource named `name`.
  void* load(const ProgramEntrySource& source, const std::string& kind, std::string& log) {
    // This resource is gone when load returns, yet the tests go on to read and release the
    // payload.
    Resource resource(kind, "*Prog", Json::Value());
    // Any kind other than Shaper or Painter is taken as a GPU script. The loader choice below
    // follows the same order, and the two must agree or the loader looks for an entry that was not
    // mounted.
    const std::string logical = kind == "Shaper"    ? shaperEntryText("*Prog")
                                : kind == "Painter" ? painterEntryText("*Prog", "*Prog")
                                                    : gpuScriptEntryText("*Prog");
    mountEntry(logical, tools::programEntryData(source));
    // Capturing starts after mounting, so log holds the loader's output alone.
    test::CapturedOutput output;
    const std::string entry = hashEntryName(logical);
    void* payload = kind == "Shaper"    ? loadShaper(entry, &resource)
                    : kind == "Painter" ? loadPainter(entry, &resource)
                                        : loadGpuScript(entry, &resource);
    log = output.take();
    return payload;
  }

  test::TempFolder folder;
  int archives = 0;
};

// Also the base for GPU scripts and for Shaper cases that set the shaper flag afterwards.
// valueSize is taken as given and not worked out from the values, which lets a case describe a
// value that overruns its block.
ProgramEntrySource painterWith(std::vector<tools::ProgramValueSource> values,
                               std::uint16_t valueSize, std::vector<std::string> images = {}) {
  ProgramEntrySource source;
  source.values = std::move(values);
  source.valueSize = valueSize;
  source.images = std::move(images);
  source.spirv = kSpirv;
  return source;
}

TEST_F(ProgramEntries, PaintersAndTheirRoles) {
  struct Case {
    const char* name;
    ProgramEntrySource source;
    std::function<void(const Painter&)> check;
  };
  const Case cases[] = {
      {"no values, no images: a layout without bindings", painterWith({}, 0),
       [](const Painter& p) {
         EXPECT_EQ(p.reflection.key, (LayoutKey{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 0, 0}));
         EXPECT_FALSE(p.takesDye);
         EXPECT_FALSE(p.hasTexture);
         EXPECT_EQ(p.layout->updateTemplate, VkDescriptorUpdateTemplate(VK_NULL_HANDLE));
       }},
      {"the Dye of 64 and 16 bytes, a Texture",
       painterWith({{"DyeOn", 0, 64}, {"DyeOff", 64, 16}}, 80, {"Texture"}),
       [](const Painter& p) {
         EXPECT_TRUE(p.takesDye);
         EXPECT_EQ(p.dyeOn, (ValuePlace{0, 64}));
         EXPECT_EQ(p.dyeOff, (ValuePlace{64, 16}));
         EXPECT_TRUE(p.hasTexture);
         EXPECT_EQ(p.textureIndex, 0);
         // 80 is already a multiple of the alignment of 16 set in SetUp, yet the stride is one
         // step larger, 96.
         EXPECT_EQ(p.layout->valueStride, 96u);
       }},
      {"DyeOn of 48 bytes is a value like any other",
       painterWith({{"DyeOn", 0, 48}, {"DyeOff", 48, 16}}, 64),
       [](const Painter& p) {
         // The name alone does not make a Dye: 48 bytes is not the 64 the role needs, but the
         // value can still be found by name.
         EXPECT_FALSE(p.takesDye);
         EXPECT_EQ(p.reflection.values.at("DyeOn"), (ValuePlace{0, 48}));
       }},
      {"DyeOn without DyeOff", painterWith({{"DyeOn", 0, 64}}, 64),
       [](const Painter& p) {
         EXPECT_FALSE(p.takesDye);
         // The place is filled in even though the pair is incomplete, so takesDye is what tells
         // whether the Dye can be used.
         EXPECT_EQ(p.dyeOn, (ValuePlace{0, 64}));
       }},
      {"DyeOff of 32 bytes", painterWith({{"DyeOn", 0, 64}, {"DyeOff", 64, 32}}, 96),
       [](const Painter& p) { EXPECT_FALSE(p.takesDye); }},
      {"images 1 and 3 named alike", painterWith({}, 0, {"Texture", "Mask", "Texture"}),
       [](const Painter& p) {
         // The layout still counts all three images. Only the lookup by name folds the two alike
         // into one, and the later index, 2, wins there and in textureIndex.
         EXPECT_EQ(p.reflection.key.imageCount, 3);
         EXPECT_EQ(p.reflection.images,
                   (std::map<std::string, std::uint16_t>{{"Mask", 1}, {"Texture", 2}}));
         EXPECT_EQ(p.textureIndex, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    // The loaders hand back an untyped pointer, so the cast has to match the kind string passed
    // beside it.
    auto* painter = static_cast<Painter*>(load(c.source, "Painter", log));
    ASSERT_NE(painter, nullptr);
    EXPECT_EQ(log, "");
    c.check(*painter);
    releasePainter(painter);
  }
}

TEST_F(ProgramEntries, ShaperStreamsInterfaceAndMatrix) {
  ProgramEntrySource none;
  none.shaper = true;
  none.spirv = kSpirv;
  std::string log;
  auto* shaper = static_cast<Shaper*>(load(none, "Shaper", log));
  ASSERT_NE(shaper, nullptr);
  EXPECT_EQ(shaper->streamCount, 0);
  EXPECT_TRUE(shaper->interface.empty());
  // Without a Matrix value the place is {0, 0}, so a size of zero means there is none.
  EXPECT_EQ(shaper->matrix, (ValuePlace{0, 0}));
  EXPECT_EQ(shaper->reflection.key.stage, std::uint32_t{VK_SHADER_STAGE_VERTEX_BIT});
  releaseShaper(shaper);

  ProgramEntrySource textured = none;
  // Two bits are set here, which is where the streamCount of 2 below comes from.
  textured.streamFlags = 0x0081;
  textured.interface = {
      {"uv", {0, 0, 2, 1, {}}}, {"w", {1, 2, 4, 3, {2, 5}}}, {"uv", {3, 1, 1, 1, {}}}};
  textured.values = {{"Matrix", 0, 64}};
  textured.valueSize = 64;
  shaper = static_cast<Shaper*>(load(textured, "Shaper", log));
  ASSERT_NE(shaper, nullptr);
  EXPECT_EQ(shaper->streamFlags, 0x0081);
  EXPECT_EQ(shaper->streamCount, 2);
  EXPECT_EQ(shaper->matrix, (ValuePlace{0, 64}));
  // A repeated name keeps the later fields.
  EXPECT_EQ(shaper->interface,
            (ShaperInterface{{"uv", {3, 1, 1, 1, {}}}, {"w", {1, 2, 4, 3, {2, 5}}}}));
  releaseShaper(shaper);
}

TEST_F(ProgramEntries, RefusedEntries) {
  struct Case {
    const char* name;
    std::string kind;
    std::function<void(ProgramEntrySource&)> damage;
    // Tells the refusals that log an error from those that return null in silence.
    bool logsBadComponent;
    bool reachesDriver;
  };
  // Each size case isolates one check. 14 lies within the 16 bytes present but is no multiple of
  // 4; 20 is a multiple but runs 4 bytes past the end. The overflowing size, 2^64 - 4, is a
  // multiple of 4 as well, and adding an offset to it could wrap round to a small number that
  // looks in range.
  const Case cases[] = {
      {"SPIR-V size 0", "Painter", [](ProgramEntrySource& s) { s.spirvSize = 0; }, false, false},
      {"counts past the end read as zeros", "Painter",
       [](ProgramEntrySource& s) {
         s.spirv.clear();
         s.valueCount = 900;
       },
       false, false},
      {"a value past the block", "Painter",
       [](ProgramEntrySource& s) {
         // The value ends at 60 + 8 = 68, past the block of 64.
         s.values = {{"Far", 60, 8}}, s.valueSize = 64;
       },
       true, false},
      {"a Matrix over 64 bytes", "Shaper",
       [](ProgramEntrySource& s) {
         // The block of 80 bytes holds the whole value, so only the limit on Matrix itself can
         // refuse this entry.
         s.shaper = true;
         s.values = {{"Matrix", 0, 80}};
         s.valueSize = 80;
       },
       true, false},
      {"a SPIR-V size no multiple of 4", "Painter", [](ProgramEntrySource& s) { s.spirvSize = 14; },
       true, false},
      {"a SPIR-V size past the end", "GPUscript", [](ProgramEntrySource& s) { s.spirvSize = 20; },
       true, false},
      {"a SPIR-V size that overflows", "Painter",
       [](ProgramEntrySource& s) { s.spirvSize = ~std::uint64_t{3}; }, true, false},
      {"not SPIR-V", "Painter", [](ProgramEntrySource& s) { s.spirv[0] = 0x04; }, false, false},
      {"a module the driver refuses", "Shaper", [](ProgramEntrySource& s) { s.shaper = true; },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramEntrySource source = painterWith({}, 0);
    c.damage(source);
    fake.calls.clear();
    // In the other cases the driver would accept the module, so a null result there has to come
    // from the loader's own checks.
    fake.shaderModuleResult = c.reachesDriver ? VK_ERROR_INVALID_SHADER_NV : VK_SUCCESS;
    std::string log;
    EXPECT_EQ(load(source, c.kind, log), nullptr);
    const std::string entry =
        hashEntryName(c.kind == "Shaper"    ? shaperEntryText("*Prog")
                      : c.kind == "Painter" ? painterEntryText("*Prog", "*Prog")
                                            : gpuScriptEntryText("*Prog"));
    EXPECT_EQ(log,
              c.logsBadComponent ? "ERROR: Bad baked component " + entry + " for *Prog\n" : "");
    // A count of zero shows that the entry was turned down before the driver saw any code.
    EXPECT_EQ(fake.count("CreateShaderModule"), c.reachesDriver ? 1 : 0);
    // Several cases expect the very same error line, so the log's record of repeats is turned over
    // before the next case; a line held back as a repeat would fail it.
    rotateLogRepeats();
    rotateLogRepeats();
  }
  fake.shaderModuleResult = VK_SUCCESS;
}

TEST_F(ProgramEntries, CodeIsHandedOverAlignedWhereverItLies) {
  // The image name's length moves the SPIR-V by one byte at a time.
  for (const std::string name : {"T", "Te", "Tex", "Text"}) {
    SCOPED_TRACE(name);
    std::string log;
    void* painter = load(painterWith({}, 0, {name}), "Painter", log);
    ASSERT_NE(painter, nullptr);
    // back() on an empty vector is undefined, so the test stops here if no code was recorded.
    ASSERT_FALSE(fake.shaderCodes.empty());
    EXPECT_TRUE(fake.shaderCodes.back().aligned);
    std::vector<std::uint8_t> handed(kSpirv.size());
    // The sizes must match before the copy below, which reads as many bytes as kSpirv has.
    ASSERT_EQ(fake.shaderCodes.back().words.size() * 4, kSpirv.size());
    std::memcpy(handed.data(), fake.shaderCodes.back().words.data(), handed.size());
    EXPECT_EQ(handed, kSpirv);
    releasePainter(painter);
  }
}

TEST_F(ProgramEntries, MissingAndUnreadableEntries) {
  Resource resource("Painter", "*Gone{}", Json::Value());
  test::CapturedOutput output;
  EXPECT_EQ(loadPainter("12345", &resource), nullptr);
  EXPECT_EQ(output.take(), "ERROR: Missing baked component 12345 for *Gone{}\n");

  // A block whose size field announces more than the data decompresses to.
  std::vector<std::uint8_t> block =
      tools::encodeProgramEntry(tools::programEntryData(painterWith({}, 0)));
  block[1] = static_cast<std::uint8_t>(block[1] + 1);
  // The block is already encoded, so it is written raw; encoding it again would wrap the altered
  // size field inside an intact block.
  mountEntry("damaged", block, true);
  BakedComponent component;
  // Called directly because the loaders return only null, while this result tells an unreadable
  // entry apart. Unlike the missing entry above, it logs nothing.
  EXPECT_EQ(loadBakedComponent(hashEntryName("damaged"), "x", component), 3);
  EXPECT_EQ(component.bytes, nullptr);
  EXPECT_EQ(output.take(), "");
}

TEST_F(ProgramEntries, GpuScriptPipelineAndRelease) {
  std::string log;
  fake.calls.clear();
  void* script = load(painterWith({{"Speed", 0, 4}}, 4), "GPUscript", log);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(fake.count("CreateComputePipelines"), 1);
  EXPECT_EQ(fake.count("DestroyShaderModule"), 1);  // the pipeline no longer needs it
  releaseGpuScript(script);                         // unused: destroyed at once
  EXPECT_EQ(fake.count("DestroyPipeline"), 1);
  EXPECT_EQ(fake.count("DestroyPipelineLayout"), 1);
  releaseGpuScript(nullptr);

  // The pipeline is the last step to fail, so the layout and the module already exist and both
  // must be given back, though the caller gets only null.
  fake.computePipelineResult = VK_ERROR_OUT_OF_HOST_MEMORY;
  fake.calls.clear();
  EXPECT_EQ(load(painterWith({}, 0), "GPUscript", log), nullptr);
  EXPECT_EQ(log, "ERROR: GPU script fail\n");
  EXPECT_EQ(fake.count("DestroyPipelineLayout"), 1);
  EXPECT_EQ(fake.count("DestroyShaderModule"), 1);
  fake.computePipelineResult = VK_SUCCESS;
}

TEST_F(ProgramEntries, AnUnloadedPainterLivesWhileAShareIsHeld) {
  std::string log;
  auto* painter = static_cast<Painter*>(load(painterWith({}, 0, {"Texture"}), "Painter", log));
  ASSERT_NE(painter, nullptr);
  holdProgram(painter);  // a Material's or a binding's share
  // Clearing the calls here makes the counts below cover only the release and the drop.
  fake.calls.clear();
  releasePainter(painter);
  EXPECT_EQ(fake.count("DestroyShaderModule"), 0);
  EXPECT_TRUE(painter->hasTexture);  // still readable: ASan would object otherwise
  // This gives back the last share, so the painter must not be read after it.
  dropProgram(painter);
  EXPECT_EQ(fake.count("DestroyShaderModule"), 1);
}

}  // namespace
}  // namespace qh
