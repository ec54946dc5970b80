// S3DLODModelInstanceController ("lod_instance_renderer"): a multi-renderer
// of an instancing item that splits each batch by distance from the camera
// into near instances, which the item goes on to draw with its own model,
// and far ones, drawn at once with a cheaper LOD model (optionally turned to
// face the camera as billboards). The band beyond the switch distance is
// drawn both ways.
//
// Rules that hold throughout:
// - The split itself is S3DLODInstanceSplit's (its lists live here and only
//   grow: a steady frame allocates nothing).
// - The LOD model is a private copy of a named model resource, made when
//   the name changes and again on Notify 0x1.
// - After PrepareRender the batch record names the near lists alone (one
//   batch over all of them); the answer is false when none is near.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/s3d_lod_instance_split.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;

class S3DLODModelInstanceController : public S3DSceneComposer::Controller,
                                      public S3DItemInstancingSerializer::MultiRenderer {
  ZSL_DECLARE_CLASS(S3DLODModelInstanceController, S3DSceneComposer::Controller)
 public:
  enum : uint32_t {
    propModel,
    propScale,
    propDistance,
    propBand,
    propBillboard,
    propRotationToAlpha,
    propTop,
    propFront,
    propDip,
    kPropertyCount
  };
  static const PROPERTY_DESCRIPTOR kLodProperties[kPropertyCount];

  S3DLODModelInstanceController();
  ~S3DLODModelInstanceController() override;

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  // --- drawing
  // The split from the scene's camera position (the origin without a scene).
  bool PrepareRender(S3DScene* scene, S3DRenderBufferInterface* pass, S3DItemInstancingSerializer* member,
                     intptr_t extra, S3DItemInstancingSerializer::RenderBatch* record) override;
  // The same seen from camera (world coordinates).
  bool SplitBatches(S3DScene* scene, const S3DVector& camera, S3DRenderBufferInterface* pass,
                    S3DItemInstancingSerializer::RenderBatch* record);
  // The far instances drawn in one call with the LOD model's whole mesh
  // range; false only where a subclass's drawing says so.
  virtual bool DrawLodInstances(S3DScene* scene, S3DRenderBufferInterface* pass,
                                const S3DItemInstancingSerializer::RenderBatch& record, uint32_t count,
                                const S4DFloatMatrix* transforms, const S3DColor* records);

  void ResolveLodModel();
  S3DModelBuffer* GetLodModel() const { return m_lodModel; }
  const S3DLODInstanceSplit::Settings& GetSettings() const { return m_settings; }
  const S3DLODInstanceSplit& GetSplit() const { return m_split; }

 protected:
  // For subclasses adding their own rows after these nine.
  explicit S3DLODModelInstanceController(const char16_t* keyword);

 private:
  MSystem::SString m_strModel;
  S3DModelBuffer* m_lodModel = nullptr;  // owned copy
  S3DLODInstanceSplit::Settings m_settings;
  S3DLODInstanceSplit m_split;
  MSystem::SArray<S3DLODInstanceSplit::Run> m_runs;
};

}  // namespace MirelGL
