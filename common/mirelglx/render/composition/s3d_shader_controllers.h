// Shader controllers: composition controllers that change how their item's
// models are shaded. S3DCommonShaderController is the abstract base; just
// before a model is drawn it checks the scene's stage and draw layer and,
// when they match, runs ApplyShader on the render context.
// S3DStandardShaderController ("standard_shader") sets the render buffer's
// shading method to none, Gouraud or Phong.
//
// Rules that hold throughout:
// - The target class is -1 (every layer) or a draw-layer index; names are
//   matched exactly (case-sensitive); unknown names change nothing.
// - With the skip-shadow flag set nothing is done while the scene renders
//   its shadow map (stage 1); the stage is read from the scene handed to
//   BeforeRenderModel, never kept a second time.
// - ApplyShader's result is read by nobody: it answers 0.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "system/s_array.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DRenderContextInterface;

class S3DCommonShaderController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DCommonShaderController, S3DSceneComposer::Controller)
 public:
  // The target-class names ({name, draw layer}, ended by a null name);
  // "allways" is the documents' spelling.
  static const MSystem::KEYWORD_ENTRY kTargetClassNames[];
  static constexpr uint32_t kTargetClassCount = 15;

  ~S3DCommonShaderController() override;

  // --- properties (the target_class row; other rows as the Controller)
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;

  // --- render events
  void BeforeRenderModel(S3DScene* scene, int32_t layer, S3DSceneComposer::ItemSerializer* serializer,
                         S3DRenderContextInterface* context, int32_t a, int32_t b) override;

  // The shading change itself; the answer is unused.
  virtual int32_t ApplyShader(S3DScene* scene, int32_t layer, S3DRenderContextInterface* context) = 0;

  // --- accessors
  int32_t GetTargetClass() const { return m_nTargetClass; }
  void SetTargetClass(int32_t layer) { m_nTargetClass = layer; }
  int32_t GetTargetClassPropertyIndex() const { return m_nTargetClassIndex; }
  bool IsSkippingShadow() const { return m_bSkipShadow; }

 protected:
  explicit S3DCommonShaderController(const char16_t* keyword);
  // Appends the target_class row and remembers its index.
  void AddTargetClassProperty();

  bool m_bSkipShadow = true;

 private:
  bool IsTargetClassRow(uint32_t index) const {
    return m_nTargetClassIndex >= 0 && index == static_cast<uint32_t>(m_nTargetClassIndex);
  }

  int32_t m_nTargetClassIndex = -1;
  int32_t m_nTargetClass = -1;
};

class S3DStandardShaderController : public S3DCommonShaderController {
  ZSL_DECLARE_CLASS(S3DStandardShaderController, S3DCommonShaderController)
 public:
  // The shading names ({name, shading method}, ended by a null name).
  static const MSystem::KEYWORD_ENTRY kShadingNames[];

  S3DStandardShaderController();
  ~S3DStandardShaderController() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t group) override;

  // Replaces the low byte of the shading flags by the chosen method.
  int32_t ApplyShader(S3DScene* scene, int32_t layer, S3DRenderContextInterface* context) override;

  int32_t GetShadingType() const { return m_nShadingType; }

 private:
  int32_t m_nShadingType = 2;  // "phong"
};

}  // namespace MirelGL
