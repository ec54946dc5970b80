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
//
// S3DLODModelShaderController ("lod_user_shader") draws the far instances
// with a user shader of the composition: "shader_id" names a "shader_def"
// resource whose uniforms become the rows after it (the user shader
// controller's binding). The same id again builds nothing; a resource
// reload (Notify 0x1) keeps the values of rows whose keys survive.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_split.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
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

class S3DLODModelShaderController : public S3DLODModelInstanceController,
                                    private S3DUserShaderUniforms::RowTable {
  ZSL_DECLARE_CLASS(S3DLODModelShaderController, S3DLODModelInstanceController)
 public:
  static constexpr uint32_t kShaderIdRow = kPropertyCount;       // 9
  static constexpr uint32_t kFirstUniformRow = kPropertyCount + 1;  // 10

  S3DLODModelShaderController();
  ~S3DLODModelShaderController() override;

  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t group) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;
  void OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;

  // The context's state pushed, the shader and its values applied, the
  // LOD model's draw, the state popped.
  bool DrawLodInstances(S3DScene* scene, S3DRenderBufferInterface* pass,
                        const S3DItemInstancingSerializer::RenderBatch& record, uint32_t count,
                        const S4DFloatMatrix* transforms, const S3DColor* records) override;

  const MSystem::SString& GetShaderId() const { return m_shaderId; }
  S3DUserShaderUniforms& GetUniforms() { return m_uniforms; }
  // Shader builds so far (one per id change or reload).
  uint32_t GetBuildCount() const { return m_nBuilds; }

 private:
  void Rebind(bool reset);
  void CutRows(uint32_t count) override { TruncateProperties(count); }
  void AddRow(const PROPERTY_DESCRIPTOR& row) override { AddProperty(row); }

  S3DUserShaderUniforms m_uniforms{kFirstUniformRow};
  MSystem::SString m_shaderId;
  uint32_t m_nBuilds = 0;
};

}  // namespace MirelGL
