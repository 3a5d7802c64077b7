// The Image kind on the real device: pictures packed by qhpack from PNG
// files, loaded by real loader threads, read back from the GPU and compared
// with the PNG as libpng decodes it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/entry_name.h"
#include "core/file_sources.h"
#include "graphics/image/image_kind.h"
#include "graphics/vulkan/frame_reclaim.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/gpu_queue.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_kind.h"
#include "resources/resource_name.h"
#include "resources/resource_services.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/resource_test_kind.h"
#include "tests/support/test_support.h"
#include "tests/support/vulkan_fakes.h"
#include "tools/archive/image_entry_writer.h"
#include "tools/archive/png_reader.h"

namespace qh {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The format every image view was made with, by image.
std::mutex viewFormatsMutex;
// Written by the loader threads and read by the test, so each access holds viewFormatsMutex.
std::map<VkImage, VkFormat> viewFormats;
PFN_vkCreateImageView realKindCreateView = nullptr;

// The lock covers only the map entry and is dropped before the real call, so loader threads do not
// wait for each other while views are created.
VkResult recordViewFormat(VkDevice device, const VkImageViewCreateInfo* info,
                          const VkAllocationCallbacks* callbacks, VkImageView* view) {
  {
    std::lock_guard lock(viewFormatsMutex);
    viewFormats[info->image] = info->format;
  }
  return realKindCreateView(device, info, callbacks, view);
}

// The session is a member, so it exists before SetUp and outlives TearDown: the resource services
// stop while the device is still there.
class ImageKind : public testing::Test {
 protected:
  // The order counts: the usage switch, the source, the kind and its folder are all in place
  // before the services start and can load a picture.
  void SetUp() override {
    ASSERT_EQ(session.error, "");
    gpuTestSwitches.extraUploadImageUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    ASSERT_TRUE(mountSource(QH_BINARY_DIR "/fixtures/images.qha"));
    registerImageKind();
    // The folder the fixture's project gives the Image kind once started.
    resourceKinds["Image"].folder = "pictures/";
    startResourceServices(4);
  }
  void TearDown() override { shutdownResourceServices(); }

  // Returns without waiting for the load, so callers use settleResources before they look at the
  // payload. The reference is not given back here.
  Resource* acquire(const std::string& name) {
    Resource* resource = getResource("Image", name);
    EXPECT_TRUE(acquireResourceReference(resource));
    return resource;
  }

  test::RendererSession session;
};

// The name asks for the view's format, while options describe the packed bytes. For example, rgba
// with srgb false shares the entry packed with {}, so its bytes equal plain rgba's and only the
// format becomes UNORM; wide was packed with srgb false but is asked for without options, so it is
// viewed as sRGB.
struct Variant {
  const char* name;
  const char* picture;
  const char* options;  // the options the entry was packed with
  VkFormat format;
};

constexpr VkFormat kSrgb = VK_FORMAT_B8G8R8A8_SRGB;
constexpr VkFormat kUnorm = VK_FORMAT_B8G8R8A8_UNORM;

// Every entry the fixture project packs, and names that share one of them.
const Variant kVariants[] = {
    {"rgba", "rgba", "{}", kSrgb},
    {R"(rgba{"yFlip":true})", "rgba", R"({"yFlip":true})", kSrgb},
    {R"(rgba{"alphaMap":true})", "rgba", R"({"alphaMap":true})", kUnorm},
    {R"(rgba{"spinMap":true})", "rgba", R"({"spinMap":true})", kUnorm},
    {R"(rgba{"srgb":false})", "rgba", "{}", kUnorm},
    {"rgb", "rgb", "{}", kSrgb},
    {"grey", "grey", "{}", kSrgb},
    {R"(grey{"yFlip":true,"srgb":false})", "grey", R"({"yFlip":true,"srgb":false})", kUnorm},
    {"grey_alpha", "grey_alpha", "{}", kSrgb},
    {"palette", "palette", "{}", kSrgb},
    {R"(palette{"preMultiply":false})", "palette", R"({"preMultiply":false})", kSrgb},
    {"deep", "deep", "{}", kSrgb},
    {"interlaced", "interlaced", "{}", kSrgb},
    {"one", "one", "{}", kSrgb},
    {"wide", "wide", R"({"srgb":false})", kSrgb},
    {R"(wide{"preMultiply":false})", "wide", R"({"preMultiply":false})", kSrgb},
    {"asymmetric", "asymmetric", "{}", kSrgb},
    {"scene", "scene", "{}", kSrgb},
    {"soft", "soft", "{}", kSrgb},
};

TEST_F(ImageKind, LoaderThreadsLoadEveryVariantAsThePngHoldsIt) {
  test::ScopedVolkPointer<PFN_vkCreateImageView> watchViews(vkCreateImageView, recordViewFormat);
  realKindCreateView = watchViews.original();
  std::vector<Resource*> resources;
  // Everything is requested before the first wait, so the loader threads have many pictures
  // pending together.
  for (const Variant& variant : kVariants) resources.push_back(acquire(variant.name));
  ASSERT_TRUE(test::settleResources());

  for (std::size_t i = 0; i < std::size(kVariants); ++i) {
    const Variant& variant = kVariants[i];
    SCOPED_TRACE(variant.name);
    tools::PngPixels png;
    ASSERT_EQ(tools::readPng(std::string(QH_SOURCE_DIR "/tests/fixtures/images/pictures/") +
                                 variant.picture + ".png",
                             png),
              "");
    Json::Value options;
    // parseResourceName expects a name before the options; the "x" only fills that place, and its
    // result is not used.
    parseResourceName(std::string("x") + variant.options, options);
    // The expected bytes come from the packer's own option code applied to the decoded PNG, so the
    // comparison covers packing, loading and upload together.
    tools::applyImageOptions(png.bgra, png.width, png.height, options);

    std::lock_guard lock(resources[i]->mutex);
    EXPECT_EQ(resources[i]->state, ResourceState::Loaded);
    auto* payload = static_cast<ImagePayload*>(resources[i]->payload);
    ASSERT_NE(payload, nullptr);
    ASSERT_NE(payload->image, nullptr);
    EXPECT_EQ(payload->width, png.width);
    EXPECT_EQ(payload->height, png.height);
    {
      std::lock_guard formats(viewFormatsMutex);
      // If no view was recorded for the image, the lookup inserts 0, VK_FORMAT_UNDEFINED, and the
      // comparison fails instead of crashing.
      EXPECT_EQ(viewFormats[payload->image->image], variant.format);
    }
    EXPECT_EQ(test::readBack(*payload->image, png.width, png.height, 4), png.bgra);
  }
  test::waitForEverything();
}

TEST_F(ImageKind, MissingCorruptAndChunkPicturesLoadWithoutPayloadOrMessage) {
  // A folder source holds the corrupt entry.
  test::TempFolder loose;
  const std::string corrupt = R"(corrupt{"alphaMap":true})";
  {
    // The file carries the hashed entry name under which the loader looks it up. The explicit
    // length 3 is needed because the first byte is zero and would end a plain C string. The
    // temporary stream closes with the statement, before the folder is mounted.
    std::ofstream(loose.path() / hashEntryName(imageEntryName("pictures/corrupt",
                                                              getResource("Image", corrupt))),
                  std::ios::binary)
        << std::string("\x00\x0F\x01", 3);
  }
  ASSERT_TRUE(mountSource(loose.path().string()));

  test::CapturedOutput output;
  // Pooled staging blocks are left out, because loads may leave new blocks in the pool for later
  // use and that is no leak.
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();
  std::vector<Resource*> resources;
  // In order: a name without an entry, the corrupt entry, a chunk given as a number, and a chunk
  // given as text that is not a number.
  for (const char* name : {"nothing", corrupt.c_str(), R"(wide{"chunk":2})", R"(one{"chunk":"x"})"})
    resources.push_back(acquire(name));
  ASSERT_TRUE(test::settleResources());
  for (Resource* resource : resources) {
    SCOPED_TRACE(resource->name);
    // Loaded means only that the attempt is over; the null payload is what tells that there is no
    // picture.
    EXPECT_EQ(test::stateOf(resource), ResourceState::Loaded);
    EXPECT_EQ(test::payloadOf(resource), nullptr);
  }
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);
}

VkResult failKindView(VkDevice, const VkImageViewCreateInfo*, const VkAllocationCallbacks*,
                      VkImageView*) {
  return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Calls loadImage directly on the test's thread, without acquiring the resource, so each failure
// switch is on for exactly one load.
TEST_F(ImageKind, FailedUploadsGiveNoPayloadAndLeaveNothing) {
  Resource* resource = getResource("Image", "rgb");
  const std::string entry = hashEntryName(imageEntryName("pictures/rgb", resource));
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();
  // The null entry stands for the failing view, which has no switch and is made by replacing the
  // Vulkan function instead.
  bool* switches[] = {&gpuTestSwitches.failImageRecordAllocation,
                      &gpuTestSwitches.failImageCreation, nullptr, &gpuTestSwitches.failQuadBuffer};
  for (bool* failing : switches) {
    SCOPED_TRACE(failing ? "switch" : "view");
    void* payload = nullptr;
    if (failing) {
      *failing = true;
      payload = loadImage(entry, resource);
      *failing = false;
    } else {
      test::ScopedVolkPointer<PFN_vkCreateImageView> noView(vkCreateImageView, failKindView);
      payload = loadImage(entry, resource);
    }
    EXPECT_EQ(payload, nullptr);
    test::waitForEverything();
    EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);
  }
}

TEST_F(ImageKind, ReleaseDestroysOnceByTheLastUser) {
  Resource* resource = getResource("Image", "asymmetric");
  const std::string entry = hashEntryName(imageEntryName("pictures/asymmetric", resource));
  const std::uint32_t before = test::gpuAllocationCountBesidesPooledStaging();

  // Unused: destroyed at once.
  auto* payload = static_cast<ImagePayload*>(loadImage(entry, resource));
  ASSERT_NE(payload, nullptr);
  // Ends the upload's own hold on the image; without this wait the release below would leave the
  // destruction to the retirement.
  test::waitForEverything();
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before + 2);  // image and quad
  releaseImage(payload);
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);

  // In use: the last user destroys it.
  payload = static_cast<ImagePayload*>(loadImage(entry, resource));
  ASSERT_NE(payload, nullptr);
  test::waitForEverything();
  RecordingContext frame;
  // Adds the frame as a second holder, so the release that follows destroys nothing and the count
  // stays at before + 2.
  ASSERT_TRUE(payload->image->use(frame));
  releaseImage(payload);
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before + 2);
  // Drops the frame's holds without submitting anything; as the last holder, this frees both image
  // and quad.
  releaseUnsubmitted(frame.keepAlive);
  EXPECT_EQ(test::gpuAllocationCountBesidesPooledStaging(), before);

  // Null must be accepted, since a failed load gives a null payload.
  releaseImage(nullptr);
}

}  // namespace
}  // namespace qh
