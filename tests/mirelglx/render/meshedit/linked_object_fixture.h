// An editor object inside a bridge (as a mesh-editor item holds it) with one
// controller bridge that follows vertex notices, for tests that check that
// an edit made through the listener leaves the linked editor identical.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_bridge.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"

namespace meshedit_test {

// A controller that follows vertex changes from the sender, as a morph-like
// receiver does, so a missing point in a notice shows as a difference.
class Follower : public MirelGL::S3DMeshEditorBridge {
 public:
  const MirelGL::S3DMeshEditor* GetEditor() const override { return &editor; }
  MirelGL::S3DMeshEditor* GetEditor() override { return &editor; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return owner; }
  bool IsBridgeEnabled() override { return true; }
  void ApplyNotifyUpdateVertex(const Types::SelectSet& set, const MirelGL::S3DMeshEditor* sender) override {
    for (uint32_t i = 0; i < set.GetLength(); ++i) {
      const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(set[i].pPatch));
      if (!sender || index >= sender->GetPatchCount() || index >= editor.GetPatchCount()) continue;
      const Patch* from = sender->GetPatchAt(index);
      Patch* to = editor.GetPatchAt(index);
      const uint32_t p = set[i].iPoint;
      to->SetPosition(p, from->GetPosition(p));
      to->SetUV(p, from->GetUV(p));
      to->SetColor(p, *from->GetColor(p));
    }
  }
  MirelGL::S3DMeshEditor editor;
  ZSLObject* owner = nullptr;
};

// The item: a bridge over the editor object, its own owner, with one
// following controller.
class Item : public MirelGL::S3DMeshEditorBridge {
 public:
  const MirelGL::S3DMeshEditor* GetEditor() const override { return &object; }
  MirelGL::S3DMeshEditor* GetEditor() override { return &object; }
  int32_t UpdateMesh() override { return 0; }
  ZSLObject* GetOwnerObject() override { return this; }
  bool IsBridgeEnabled() override { return true; }
  uint32_t GetOwnerControllerCount() override { return 1; }
  ZSLObject* GetOwnerController(uint32_t) override { return &follower; }
  MirelGL::S3DMeshEditorObject object;
  Follower follower;
};

inline void ExpectSame(const MirelGL::S3DMeshEditor& a, const MirelGL::S3DMeshEditor& b) {
  ASSERT_EQ(a.GetPatchCount(), b.GetPatchCount());
  for (uint32_t i = 0; i < a.GetPatchCount(); ++i) {
    const Patch* p = a.GetPatchAt(i);
    const Patch* q = b.GetPatchAt(i);
    ASSERT_EQ(p->GetPointCount(), q->GetPointCount());
    for (uint32_t k = 0; k < p->GetPointCount(); ++k) {
      EXPECT_EQ(Position(*p, k), Position(*q, k)) << i << ":" << k;
      EXPECT_EQ(p->GetUV(k)[0], q->GetUV(k)[0]);
      EXPECT_EQ(p->GetUV(k)[1], q->GetUV(k)[1]);
      EXPECT_EQ(p->GetColor(k)->rgbMul, q->GetColor(k)->rgbMul);
      EXPECT_EQ(p->DegenerateMap()[k] != 0, q->DegenerateMap()[k] != 0);
    }
  }
  EXPECT_EQ(a.GetSeams().GetLength(), b.GetSeams().GetLength());
}

}  // namespace meshedit_test
