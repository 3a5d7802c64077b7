// The pipeline-cache file between runs, in a temporary user folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_sources.h"
#include "core/user_folder.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/image_upload.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/staging.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/test_support.h"

namespace qh {
namespace {

using test::CapturedOutput;
using test::RendererSession;

const std::string kNote = "NOTE: Starting new Vulkan cache\n";

class PipelineCacheFileRuns : public testing::Test {
 protected:
  void SetUp() override {
    clearSources();
    ASSERT_TRUE(ensureUserFolder(folder.path().string()));
    ASSERT_TRUE(mountSource(folder.path().string()));
  }
  void TearDown() override { clearSources(); }

  // One start and shutdown of the renderer; returns what it logged.
  std::string run() {
    CapturedOutput output;
    {
      RendererSession session("", false);
      EXPECT_EQ(session.error, "");
      identity = pipelineCacheIdentity(rendererDevice.properties.properties);
    }
    // All but the line that names the device.
    std::string text = output.text();
    const std::size_t line = text.find("\nVulkan ");
    if (line != std::string::npos) text.erase(line + 1, text.find('\n', line + 1) - line);
    if (text.rfind("Vulkan ", 0) == 0) text.erase(0, text.find('\n') + 1);
    return text;
  }

  std::filesystem::path cacheFile() const { return folder.path() / "VkPipelineCache"; }

  std::vector<std::uint8_t> fileBytes() const {
    std::ifstream in(cacheFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void writeBytes(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(cacheFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }

  // Checks the file with a reader of the test's own.
  void expectValidFile() const {
    const std::vector<std::uint8_t> file = fileBytes();
    ASSERT_GE(file.size(), 48u);
    auto number = [&](std::size_t offset, int size) {
      std::uint64_t value = 0;
      for (int i = size - 1; i >= 0; --i) value = (value << 8) | file[offset + i];
      return value;
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "QHVC");
    EXPECT_TRUE(std::equal(identity.uuid, identity.uuid + 16, file.begin() + 4));
    EXPECT_EQ(number(20, 4), identity.deviceID);
    EXPECT_EQ(number(24, 4), identity.vendorID);
    const std::uint64_t size = number(28, 8);
    EXPECT_EQ(file.size(), 48 + size);
    EXPECT_EQ(number(36, 4), identity.driverVersion);
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 48; i < file.size(); ++i) hash = (hash ^ file[i]) * 0x100000001b3ull;
    EXPECT_EQ(number(40, 8), hash);
  }

  test::TempFolder folder;
  PipelineCacheIdentity identity;
};

TEST_F(PipelineCacheFileRuns, WrittenAtShutdownAndReadAtTheNextStart) {
  EXPECT_EQ(run(), kNote);
  expectValidFile();
  const std::vector<std::uint8_t> first = fileBytes();
  EXPECT_GT(first.size(), 48u);
  EXPECT_EQ(run(), "");
  expectValidFile();
}

TEST_F(PipelineCacheFileRuns, DamagedFilesStartANewCacheAndAreRewritten) {
  EXPECT_EQ(run(), kNote);
  const std::vector<std::uint8_t> good = fileBytes();
  ASSERT_GT(good.size(), 49u);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"a changed data byte", good});
  cases.back().bytes[48] ^= 0xFF;
  cases.push_back({"cut in the data", {good.begin(), good.end() - 1}});
  cases.push_back({"cut in the header", {good.begin(), good.begin() + 30}});
  cases.push_back({"a length of 2^63", good});
  for (int i = 0; i < 8; ++i) cases.back().bytes[28 + i] = i == 7 ? 0x80 : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(c.bytes);
    EXPECT_EQ(run(), kNote);
    expectValidFile();
  }
}

TEST_F(PipelineCacheFileRuns, BlockedPathWritesNothing) {
  std::filesystem::create_directory(cacheFile());
  // The folder is skipped when reading, and cannot be opened for writing;
  // the shutdown adds nothing to that warning, and destroys everything.
  EXPECT_EQ(run(), kNote + "VkPipelineCache: Is a directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(cacheFile()));
  EXPECT_EQ(run(), kNote + "VkPipelineCache: Is a directory\n");
}

TEST_F(PipelineCacheFileRuns, FullDeviceIsReportedAtTheClose) {
  std::filesystem::create_symlink("/dev/full", cacheFile());
  // Not a regular file, so never read; the writes fail only at the close.
  EXPECT_EQ(run(), kNote + "VkPipelineCache: not all written\n");
}

// A run that uploads, draws frames through the real pools, releases images
// in flight and leaves the screen's work unsubmitted ends with nothing left,
// whether or not the cache can be saved.
TEST_F(PipelineCacheFileRuns, BusyRunEndsWithNothingLeft) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    if (blocked) {
      std::filesystem::remove(cacheFile());
      std::filesystem::create_directory(cacheFile());
    }
    CapturedOutput output;
    RendererSession session("", false);
    ASSERT_EQ(session.error, "");
    GpuImage* images[4] = {};
    for (GpuImage*& image : images) {
      ImageUpload upload;
      ASSERT_TRUE(upload.createStaging(32, 32));
      ImagePayload holder;
      ASSERT_EQ(upload.finish(true, holder), 0);
      image = holder.image;
    }
    StagingArena vertices[2], values[2];
    RecordingContext contexts[2];
    SubmissionResult submitted[2];
    for (int slot = 0; slot < 2; ++slot) {
      vertices[slot].attach(vertexStagingPool);
      values[slot].attach(uniformStagingPool);
    }
    GpuQueue& graphics = *rendererDevice.graphicsQueue;
    for (int frame = 0; frame < 60; ++frame) {
      const int slot = frame % 2;
      if (submitted[slot].queue) {
        ASSERT_TRUE(waitForQueueValue(*submitted[slot].queue, submitted[slot].value));
      }
      RecordingContext& context = contexts[slot];
      context.acquireCommandBuffer(graphics);
      VertexBinding where;
      ASSERT_NE(vertices[slot].allocate(context, 64 + 32 * (frame % 5), where), nullptr);
      ASSERT_NE(values[slot].allocate(context, 256, where), nullptr);
      for (GpuImage* image : images) {
        if (image) image->use(context);
      }
      if (frame == 30) {  // released while two frames still use them
        images[0]->release();
        images[1]->release();
        images[0] = images[1] = nullptr;
      }
      values[slot].commit(context);
      vertices[slot].commit(context);
      submitted[slot] = queueSubmission(context);
      test::reclaim();
    }
    RecordingContext& screen = screenRecordingContext();
    screen.acquireCommandBuffer(graphics);
    images[2]->use(screen);
    images[2]->release();
    images[3]->release();
    // The session's shutdown drains, saves (or fails to) and destroys all.
  }
}

}  // namespace
}  // namespace qh
