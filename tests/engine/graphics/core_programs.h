#pragma once

// Engine tests on the real c2.qha: the renderer, the archive mounted and the
// program and Material kinds loading on two loader threads; everything
// asked for is released before the renderer goes.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/file_sources.h"
#include "graphics/materials/materials.h"
#include "graphics/programs/gpu_programs.h"
#include "graphics/vulkan/image_upload.h"
#include "resources/resource.h"
#include "resources/resource_services.h"
#include "tests/engine/graphics/renderer_session.h"
#include "tests/support/resource_test_kind.h"

namespace qh::test {

inline const std::string kCoreArchive =
    (std::filesystem::path(QH_EXECUTABLE_PATH).parent_path() / "c2.qha").string();

// The renderer, c2.qha mounted and the program kinds loading on two loader
// threads; everything asked for is released before the renderer goes.
class BuiltInPrograms : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session.error, "");
    ASSERT_TRUE(mountSource(kCoreArchive)) << kCoreArchive;
    registerPainterAndShaperKinds();
    registerMaterialKind();
    registerGpuScriptKind();
    registerBuiltinMaterials();
    startResourceServices(2);
  }
  void TearDown() override {
    if (sampler) vkDestroySampler(rendererDevice.device, sampler, nullptr);
    shutdownResourceServices();
  }

  void* load(std::string_view kind, const std::string& name) {
    Resource* resource = getResource(kind, name);
    acquireResourceReference(resource);
    EXPECT_TRUE(settleResources());
    return payloadOf(resource);
  }
  // A built-in Material by its registered name, or any Material by its JSON.
  Material* material(const std::string& name) {
    Resource* registered = findRegisteredResource("Material", name);
    return static_cast<Material*>(load("Material", registered ? registered->name : name));
  }
  Shaper* shaper(const std::string& name) { return static_cast<Shaper*>(load("Shaper", name)); }
  // The variant of `base` for `forShaper`'s interface, as a Material asks for it.
  Painter* painter(const std::string& base, const Shaper& forShaper) {
    return static_cast<Painter*>(load("Painter", painterVariantName(base, forShaper.interface)));
  }

  VkSampler nearestSampler() {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = VK_FILTER_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW =
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    EXPECT_EQ(vkCreateSampler(rendererDevice.device, &info, nullptr, &sampler), VK_SUCCESS);
    return sampler;
  }

  // A 2x2 picture: texel k has red 10 + k, green 20 + k, blue 30 + k, alpha 255.
  GpuImage* upload2x2() {
    ImageUpload upload;
    EXPECT_TRUE(upload.createStaging(2, 2));
    for (std::uint8_t k = 0; k < 4; ++k) {
      const std::uint8_t bgra[4] = {static_cast<std::uint8_t>(30 + k),
                                    static_cast<std::uint8_t>(20 + k),
                                    static_cast<std::uint8_t>(10 + k), 255};
      std::memcpy(upload.mapped + 4 * k, bgra, 4);
    }
    ImagePayload holder;
    EXPECT_EQ(upload.finish(false, holder), 0);
    return holder.image;
  }

  RendererSession session;
  VkSampler sampler = VK_NULL_HANDLE;
};

}  // namespace qh::test
