// The environment map item ("envmap_target"): marks where the scene's cube
// map is rendered from. Every frame it hands the scene its cube and depth
// images, its global position and the layers to draw.
//
// Rules that hold throughout:
// - Layer mask bit n is draw layer n; bits 6 and 7 ("backscape", "scape")
//   are always added when the mask goes to the scene.
// - The images are made again only when their size differs from the cube
//   size; a size of 0 or less (or one that cannot be made) leaves the
//   scene's cube map cleared, as a disabled item does; a side above the
//   image limit is held to it.
// - A new image in the scene's record asks for a render; with "update_envmap"
//   every frame does.
// - The scene never keeps the images of a dead item.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"

namespace MirelGL {

class S3DCubeEnvironmentMapSerializer : public S3DSceneComposer::ItemBasicSerializer {
  MGLX_DECLARE_EFFECT_ITEM_CLASS()
 public:
  static const PROPERTY_DESCRIPTOR kEnvironmentProperties[10];
  static const PROPERTY_DESCRIPTOR_LIST kEnvironmentChain;
  static constexpr uint32_t kDefaultLayerMask = 0x3FC0;
  static constexpr uint32_t kAlwaysDrawnLayers = 0xC0;
  static constexpr uint32_t kCubeRenderFlagsA = 0x4000000;
  static constexpr uint64_t kCubeImageFlags = 0x180;   // on the device only, a cube texture
  static constexpr uint64_t kDepthImageFlags = 0x100;  // on the device only

  S3DCubeEnvironmentMapSerializer();
  ~S3DCubeEnvironmentMapSerializer() override;

  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;

  // Hands the cube map to the scene (every frame, item flag 0x8).
  void OnUpdateFrame(S3DScene* scene) override;
  using ItemBasicSerializer::OnUpdateFrame;
  // Clears the scene's cube map (a render asked for when it had an image).
  void DetachSecondaryView(S3DScene* scene, ZSLObject* viewProducer);

  void SetEnabled(bool enabled) { m_fEnabled = enabled; }
  uint32_t GetLayerMask() const { return m_nLayerMask; }
  MGLImage& GetCubeImage() { return m_cube; }
  MGLImage& GetCubeDepthImage() { return m_depth; }
  // The layer bit of a property index, 0 for other indices.
  static uint32_t LayerBitOf(uint32_t index);

 private:
  // Makes image width x height when its size differs; false when it has
  // no pixels of that size afterwards.
  static bool FitImage(MGLImage& image, int32_t width, int32_t height, uint32_t format, uint64_t flags);

  uint32_t m_nLayerMask = kDefaultLayerMask;
  int32_t m_nWidth = 256;
  int32_t m_nHeight = 256;
  bool m_fEnabled = true;
  bool m_fUpdateEveryFrame = true;
  MGLImage m_cube;
  MGLImage m_depth;
  // The scene last handed the images, which keeps pointers to them until
  // another item's replace them: the dying item takes its own out.
  MSystem::SSyncReference m_handedScene;
};

}  // namespace MirelGL
