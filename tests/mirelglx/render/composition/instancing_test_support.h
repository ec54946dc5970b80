// Small pieces shared by the instancing tests: instance matrices, an item
// without a scene, supplier and modifier controllers and a drawing target
// that records what it is asked to draw.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"

namespace MirelGL {
namespace instancing_test {

inline S4DFloatMatrix At(float x, float y, float z, float sx = 1, float sy = 1, float sz = 1) {
  return S4DFloatMatrix(sx, 0, 0, x, 0, sy, 0, y, 0, 0, sz, z, 0, 0, 0, 1);
}
inline S3DColor Alpha(uint32_t a) { return S3DColor{(a << 24) | 0x00FFFFFFu, 0}; }
constexpr S3DColor kIdentity{0xFFFFFFFFu, 0};

class PlainItem : public S3DSceneComposer::ItemSerializer {
 public:
  PlainItem() : ItemSerializer(u"plain", nullptr) {}
};

// An item with an instance list of its own that accepts pushed instances.
class InstancingItem : public S3DSceneComposer::ItemSerializer, public S3DInstancingItemInterface {
  ZSL_DECLARE_CLASS(InstancingItem, S3DSceneComposer::ItemSerializer)
 public:
  InstancingItem() : ItemSerializer(u"instancing", nullptr) {}
  void AddInstances(const S4DFloatMatrix* m, const S3DColor* c, uint32_t n,
                    S3DSceneComposer::ItemSerializer* source) override {
    S3DItemInstancingSerializer::ScopedLock hold(&member);
    member.AddGeneratedInstances(m, c, n, source);
  }
  S3DItemInstancingSerializer* GetInstancingSerializer() override { return &member; }
  // Standing in a space of a composition while inSpace holds.
  S3DSceneComposer::SpaceSerializer* GetParentSpace() override { return inSpace ? &space : nullptr; }
  S3DSceneComposer::SpaceSerializer* GetComposition() override { return inSpace ? &space : nullptr; }
  S3DItemInstancingSerializer member;
  S3DSceneComposer::SpaceSerializer space;
  bool inSpace = true;
};

// Supplies a fixed list.
class EntryController : public S3DSceneComposer::Controller, public S3DInstancingEntryInterface {
  ZSL_DECLARE_CLASS(EntryController, S3DSceneComposer::Controller)
 public:
  EntryController() : Controller(u"test_entry") {}
  uint32_t GetInstances(const S4DFloatMatrix*& m, const S3DColor*& c) override {
    m = matrices.data();
    c = colors.data();
    return uint32_t(matrices.size());
  }
  std::vector<S4DFloatMatrix> matrices;
  std::vector<S3DColor> colors;
};

// Sees the pending list and, when asked to, replaces it by its own.
class ModifierController : public S3DSceneComposer::Controller, public S3DPotentialInstancingInterface {
  ZSL_DECLARE_CLASS(ModifierController, S3DSceneComposer::Controller)
 public:
  ModifierController() : Controller(u"test_modifier") {}
  bool ModifyInstances(const S4DFloatMatrix* m, const S3DColor*, uint32_t n) override {
    seen.assign(m, m + n);
    return rewrite;
  }
  uint32_t GetModifiedInstances(const S4DFloatMatrix*& m, const S3DColor*& c) override {
    m = matrices.data();
    c = colors.data();
    return uint32_t(matrices.size());
  }
  void OnInsertInstance(S3DItemInstancingSerializer*, uint32_t index, const S4DFloatMatrix&, const S3DColor&) override {
    inserted.push_back(index);
  }
  void OnRemoveInstance(S3DItemInstancingSerializer*, uint32_t index) override { removed.push_back(index); }
  bool rewrite = false;
  std::vector<S4DFloatMatrix> seen, matrices;
  std::vector<S3DColor> colors;
  std::vector<uint32_t> inserted, removed;
};

// A multi-renderer answering as told; it may split the batch in two.
class RendererController : public S3DSceneComposer::Controller, public S3DItemInstancingSerializer::MultiRenderer {
  ZSL_DECLARE_CLASS(RendererController, S3DSceneComposer::Controller)
 public:
  RendererController() : Controller(u"test_renderer") {}
  bool PrepareRender(S3DScene*, S3DRenderBufferInterface*, S3DItemInstancingSerializer*, intptr_t,
                     S3DItemInstancingSerializer::RenderBatch* record) override {
    ++calls;
    if (split && record->count >= 2) {
      record->batches[0] = {0, 1};
      record->batches[1] = {1, int32_t(record->count) - 1};
      record->batchCount = 2;
    }
    if (lyingCount) record->batchCount = lyingCount;
    return answer;
  }
  bool answer = true;
  bool split = false;
  uint32_t lyingCount = 0;  // a batch count set past the list's capacity
  int calls = 0;
};

// Records every draw: instance count and the first matrix's translation x.
class RecordingTarget : public S3DVertexBuffer {
 public:
  RecordingTarget() : S3DVertexBuffer(nullptr, false) {}
  int32_t RenderBufferTo(S3DRenderBufferInterface*, uint32_t, uint32_t, int32_t, int32_t, int32_t n,
                         const S4DFloatMatrix* m, const S3DColor*) override {
    draws.push_back({n, m && n ? m[0].m[0][3] : 0.0f});
    return 0;
  }
  bool DrawsWithoutInstances() override { return drawsEmpty; }
  struct Draw {
    int32_t n;
    float firstX;
  };
  std::vector<Draw> draws;
  bool drawsEmpty = false;
};

}  // namespace instancing_test
}  // namespace MirelGL
