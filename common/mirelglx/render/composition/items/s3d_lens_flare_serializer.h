// S3DLensFlareSerializer ("lens_flare"): flare images drawn on the screen
// along the line from the item's position (the light source) through the
// screen centre, faded at the screen edge and when geometry hides the
// source.
//
// Rules that hold throughout:
// - Each flare image has four properties (image, position, zoom, offset)
//   at 21 + 4i .. 24 + 4i, described by descriptors made at run time: the
//   item's own descriptor node heads its chain, then the static node of
//   "flare_count" and "flare_fade_radius", then the common ones.
// - Descriptors only grow: lowering the count keeps those of the removed
//   images (their properties read 0 or nothing). Counts from files are
//   clamped to 0 .. SceneLimits::kMaxLensFlares.
// - The fade e runs 0 (none) .. 256 (gone): past the screen's half
//   diagonal H it grows with the distance (2H gives 256); occlusion w from
//   rays to four rings of 1, 6, 8 and 12 points around the source gives
//   e = 256 - (1 - w^4) (256 - e). Nothing is drawn for e >= 256, an item
//   alpha of 0 or 1, or a source behind the eye.
// - m_lock (recursive) guards the elements, the names and the descriptors:
//   the count and the per-image properties may change on another thread
//   (a script, an editor) while the scene draws the item. The descriptor
//   table is reserved whole at its first growth, so the chain's entries
//   never move under a reader.
// - Store images are owned by the store: each element also holds its image
//   by a reference that the image's death clears, and the drawing first
//   looks a dead one up again by its name (a replaced image is taken, a
//   removed one leaves none), so a freed image is never read. Images given
//   by SetElements belong to the caller.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_screen_projection.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;

class S3DLensFlareSerializer : public S3DSceneComposer::ItemBasicSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ItemBasicSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DScene::Item::operator new;
  using S3DScene::Item::operator delete;

  static constexpr uint32_t kFlareCountIndex = 19;
  static constexpr uint32_t kFadeRadiusIndex = 20;
  static constexpr uint32_t kFirstFlareIndex = 21;
  static constexpr int32_t kDrawLayer = 19;  // "effect2"
  static constexpr uint32_t kDrawFlags = 0x80000110u;
  static const PROPERTY_DESCRIPTOR kFlareProperties[2];
  static const PROPERTY_DESCRIPTOR_LIST kFlareChain;

  struct Element {
    MGLImageObject* image;  // not owned
    float position;
    float zoom;
    float offsetX, offsetY;
  };

  // The screen-space part of the drawing, apart from the scene.
  struct Layout {
    bool draw;
    int32_t fade;          // e, 0 .. 256
    int32_t transparency;  // t
    float sx, sy;          // the source's offset from the screen centre
    float scale;           // the projection's first factor s
  };
  // alpha A, the source in view space v, the projection, the occlusion w.
  static Layout ComputeLayout(uint32_t alpha, const S3DVector& view, float epsilon,
                              const S3DScreenProjection& projection, double occlusion);
  // The occlusion weight from hit(k, j) for sample j of ring k; -1 when a
  // fade radius of 0 and a hit at the centre end the drawing.
  template <class Hit>
  static double ComputeOcclusion(double fadeRadius, Hit&& hit);
  static constexpr uint32_t kRingSamples[4] = {1, 6, 8, 12};
  // The top-left corner and scale of element drawn with an image of w x h.
  static void PlaceElement(const Element& element, const Layout& layout, const S3DScreenProjection& projection,
                           double w, double h, bool raw, float& x, float& y, float& size);

  S3DLensFlareSerializer();
  ~S3DLensFlareSerializer() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;

  int32_t GetFlareCount() const { return static_cast<int32_t>(m_elements.GetLength()); }
  void SetFlareCount(int32_t count);
  void SetElements(const Element* elements, uint32_t count);
  const Element* GetElementAt(uint32_t i) const { return i < m_elements.GetLength() ? &m_elements[i] : nullptr; }
  uint32_t GetDynamicDescriptorCount() const { return m_descriptors.GetLength(); }
  void ResolveImages(bool force);

 private:
  // Element i and its property slot (0 image .. 3 offset) of index, or
  // false below the first flare property.
  static bool SplitIndex(uint32_t index, uint32_t& element, uint32_t& slot);
  Element* ElementOf(uint32_t i) { return i < m_elements.GetLength() ? &m_elements[i] : nullptr; }
  const char16_t* KeepString(const char16_t* text);
  void GrowDescriptors();
  // Each element whose image died takes the image of its name again.
  void RefreshDeadImages();

  MSystem::SArray<PROPERTY_DESCRIPTOR> m_descriptors;
  MSystem::SArray<MSystem::SString*> m_descriptorStrings;
  PROPERTY_DESCRIPTOR_LIST m_node{&kFlareChain, 0, nullptr};
  double m_fpFadeRadius = 0.0;
  MSystem::SArray<Element> m_rawElements;
  MSystem::SArray<Element> m_elements;
  MSystem::SArray<MSystem::SString*> m_imageNames;
  MSystem::SArray<MSystem::SSmartReference<MGLImageObject>*> m_imageRefs;
  MSystem::SCriticalSection m_lock;
};

template <class Hit>
double S3DLensFlareSerializer::ComputeOcclusion(double fadeRadius, Hit&& hit) {
  double w = 0.0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t samples = kRingSamples[k];
    for (uint32_t j = 0; j < samples; ++j) {
      if (!hit(k, j)) continue;
      if (fadeRadius == 0.0 && k == 0) return -1.0;
      w += 0.25 / samples;
    }
  }
  return w;
}

}  // namespace MirelGL
