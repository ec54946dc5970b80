// S3DScene::ModelItem: a scene item that draws a model and contributes its
// collision to the scene.
//
// The model and the collision model are held by references: an object that
// dies leaves the item without it (flags 1 and 2 stay as last set; the
// getters answer null). The item's own collision set is built by
// BuildCollision (owner: the item; scene classes: layer mask | 1 << draw
// layer, cut to the 22 layers; user classes: the collision group) and
// counts as built until the next BuildCollision. DrawCollision (called by
// the item's collision pass inside the item's place) nests the built set
// into the scene's set, or adds the collision model's geometry there.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DModelPose;
class S3DRenderContextInterface;
class S3DVertexBufferInterface;

class S3DScene::ModelItem : public S3DScene::Item, public S3DScene::LocalShader {
  ZSL_DECLARE_CLASS(ModelItem, Item)
 public:
  ModelItem();
  ModelItem(const ModelItem&) = delete;
  ModelItem& operator=(const ModelItem&) = delete;
  ~ModelItem() override;

  // The layers a collision set may name.
  static constexpr uint32_t kLayerMask = 0x3FFFFF;
  // User classes of the collision set unless set otherwise.
  static constexpr uint32_t kDefaultCollisionGroup = 3;

  // Saved form: the item part (128 bytes), then the model's and the
  // collision model's names (32-bit count, UTF-16 units; empty for none)
  // from the load run's mapper. Reading takes the whole record first: a
  // short one or a draw layer outside 0..21 gives 1 with nothing changed;
  // a name that maps to no vertex buffer reads as none. The item flags
  // come from the saved word.
  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;

  // a is the render context of the frame: its device gets the model's
  // textures (a model buffer's library, 10 ms each) and its vertex buffer
  // (10 ms for a model buffer, else 0).
  void OnPrepareToRender(intptr_t a, intptr_t b) override;

  // Stores the model; item flag 1 set (cleared for null).
  virtual void SetModel(ZSLObject* object);
  // Stores the collision model; item flag 2 set (cleared for null);
  // BuildCollision when rebuild is set.
  void SetCollisionModel(ZSLObject* object, bool rebuild);
  ZSLObject* GetModel() const { return m_model.GetTarget(); }
  ZSLObject* GetCollisionModel() const { return m_collisionModel.GetTarget(); }

  // The set cleared; with a collision model its geometry added under the
  // item's class mask, and the set marked built: true; false (not built)
  // without a collision model.
  virtual bool BuildCollision();
  // The built set nested into set (its user classes the collision group),
  // or the collision model's geometry added there. The scene is not used.
  void DrawCollision(S3DScene* scene, S3DCollision* set) override;
  // The model (a vertex buffer) drawn into rc where the item's pass placed
  // it (DrawRange with the words a | render flags A and b | render flags
  // B), when the scene's current phase is the item's layer or in its
  // layer mask and the model's sphere (1.5 r + 1) is in view; then the
  // listener's model event in every case.
  void Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) override;

  // Meshes [first, end) are drawn (end -1: all). With a mesh mask (not
  // both words 0) only meshes whose material's shading flags meet it (low
  // word with mask A, high word with mask B), as runs of consecutive ones.
  void SetMeshRange(int32_t first, int32_t end) {
    m_nFirstMesh = first;
    m_nEndMesh = end;
  }
  void GetMeshRange(int32_t& first, int32_t& end) const {
    first = m_nFirstMesh;
    end = m_nEndMesh;
  }
  void SetMeshMask(uint32_t maskA, uint32_t maskB) {
    m_nMeshMask[0] = maskA;
    m_nMeshMask[1] = maskB;
  }
  void GetMeshMask(uint32_t& maskA, uint32_t& maskB) const {
    maskA = m_nMeshMask[0];
    maskB = m_nMeshMask[1];
  }
  // ORed into the two words of every draw call.
  void SetRenderFlags(uint32_t flagsA, uint32_t flagsB) {
    m_nRenderFlags[0] = flagsA;
    m_nRenderFlags[1] = flagsB;
  }
  void GetRenderFlags(uint32_t& flagsA, uint32_t& flagsB) const {
    flagsA = m_nRenderFlags[0];
    flagsB = m_nRenderFlags[1];
  }
  // The render mode handed to the context for the item's draw while
  // enabled (the context's pop puts its previous one back).
  struct RenderMode {
    int32_t mode;
    float p1, p2;
  };
  void SetRenderMode(const RenderMode& mode, bool enable) {
    m_renderMode = mode;
    m_fRenderModeEnabled = enable;
  }
  bool GetRenderMode(RenderMode& out) const {
    out = m_renderMode;
    return m_fRenderModeEnabled;
  }
  void EnableRenderMode(bool enable) { m_fRenderModeEnabled = enable; }
  bool IsRenderModeEnabled() const { return m_fRenderModeEnabled; }
  // What ApplyRenderState changed, for putting it back.
  struct SavedRenderState {
    uint64_t shading;
    MSystem::SObject* shader;
  };
  // Pushes the context's state; the toon and border bits (low 0x80008,
  // high 0x30) cleared, then set as the item's shading override forces
  // (bits 0, 1, 2, 4 of override & ~(override >> 16)); the local shader
  // and its uniform values attached; the render mode when enabled.
  void ApplyRenderState(S3DRenderContextInterface* context, SavedRenderState& saved);
  // The shading flag and shader as they were, then the pop.
  static void RestoreRenderState(S3DRenderContextInterface* context, const SavedRenderState& saved);
  // Meshes [first, end) drawn into context with the words flagsA, flagsB
  // (materials whose shading flags meet them are skipped).
  static void DrawRange(S3DVertexBufferInterface* model, S3DRenderContextInterface* context, uint32_t flagsA,
                        uint32_t flagsB, int32_t first, int32_t end);
  // Each run [first, end) of accepted meshes drawn by one DrawRange.
  static void DrawMeshesMasked(S3DVertexBufferInterface* model, S3DRenderContextInterface* context, uint32_t maskA,
                               uint32_t maskB, uint32_t flagsA, uint32_t flagsB, int32_t first, int32_t end);

  uint32_t GetCollisionGroup() const { return m_nCollisionGroup; }
  void SetCollisionGroup(uint32_t group) { m_nCollisionGroup = group; }

  S3DCollision& GetCollision() { return m_collision; }
  bool IsCollisionBuilt() const { return m_fCollisionBuilt; }
  // The pose the item's model was last posed with (by whoever poses it),
  // followed: a pose that went answers null; null for none.
  void SetCurrentPose(S3DModelPose* pose);
  S3DModelPose* GetCurrentPose() const;
  // The own set emptied and no longer built: the item's collision pass
  // goes back to the collision model's geometry (if any).
  void ClearCollision();
  // What the item collides with: the own set (as its render buffer) while
  // it is built, else the collision model (null when there is none).
  ZSLObject* GetCollider();

 protected:
  // Owner this item, scene classes from the layers, user classes from the
  // collision group.
  void StampCollisionClasses();
  // The object's geometry (a vertex buffer) added to set; false otherwise.
  static bool AddGeometryOf(ZSLObject* object, S3DCollision& set);

  MSystem::SSyncReference m_model;
  MSystem::SSyncReference m_collisionModel;
  MSystem::SSyncReference m_currentPose;
  S3DCollision m_collision;
  bool m_fCollisionBuilt = false;
  uint32_t m_nCollisionGroup = kDefaultCollisionGroup;
  uint32_t m_nMeshMask[2] = {0, 0};
  uint32_t m_nRenderFlags[2] = {0, 0};
  bool m_fRenderModeEnabled = false;
  RenderMode m_renderMode{0, 0.0f, 0.0f};
  int32_t m_nFirstMesh = 0;
  int32_t m_nEndMesh = -1;
};

}  // namespace MirelGL
