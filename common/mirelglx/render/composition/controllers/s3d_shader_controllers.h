// Shader controllers: composition controllers that change how their item's
// models are shaded. S3DCommonShaderController is the abstract base; just
// before a model is drawn it checks the scene's stage and draw layer and,
// when they match, runs ApplyShader on the render context.
// S3DStandardShaderController ("standard_shader") sets the render buffer's
// shading method to none, Gouraud or Phong. S3DUserShaderUniforms turns a
// user shader's uniform declarations into property rows of its controller
// and their values into uniforms; S3DUserShaderController ("user_shader")
// draws its item with a "shader_def" asset of the composition through it.
//
// Rules that hold throughout:
// - The target class is -1 (every layer) or a draw-layer index; names are
//   matched exactly (case-sensitive); unknown names change nothing.
// - With the skip-shadow flag set nothing is done while the scene renders
//   its shadow map (stage 1); the stage is read from the scene handed to
//   BeforeRenderModel, never kept a second time.
// - ApplyShader's result is read by nobody: it answers 0.
// - Uniform rows come from documents: a declaration whose count is outside
//   0..kUniformCountLimit or whose name is longer than kUniformNameLimit
//   gets no rows; nor does one whose name is no uniform name
//   ([A-Za-z_][A-Za-z0-9_]*: row keys are element names of saved
//   documents) or repeats an earlier declaration's (keys stay unique),
//   nor one that would bring the binding past kUniformRowLimit rows;
//   a value never holds more than its 128 bytes, nor a real a float cannot
//   hold (refused: the old value stays).
// - An entry's image is looked up by name under the scene lock whenever
//   the entry is bound or its name set; a name that resolves to nothing
//   leaves no image, and nothing is sent for it.
// - The bound shader and each entry's image are held through their assets'
//   holders: removed or replaced, they stay alive until the next binding.
// - The user shader controller's setters and row getters hold its owner's
//   lock (the one its render and timer dispatch hold): a shader named anew
//   on another thread never frees rows a draw or a getter is reading.
// - Programs are asked of the device (or the user shader) at every render,
//   never kept: a device that releases its resources deletes them.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DRenderContextInterface;
class S3DRenderDevice;
class S3DCustomShader;
class MGLImageObject;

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

// The rows and values of a user shader's uniforms, kept for a controller
// (a plain member of it: no runtime class, no virtual operations).
class S3DUserShaderUniforms {
 public:
  // Declarations with more elements get no rows: above any GL uniform array.
  static constexpr int32_t kUniformCountLimit = 1024;
  // Longer uniform names get no rows (the longest row key is this plus 17).
  static constexpr uint32_t kUniformNameLimit = 240;
  static constexpr uint32_t kValueBytes = 128;
  // The rows of one binding: a declaration that would pass it gets none.
  static constexpr uint32_t kUniformRowLimit = 4096;

  // The controller's side: its row table from the first row on.
  class RowTable {
   public:
    virtual ~RowTable() = default;
    // Keeps the rows (and their parameter objects) below count.
    virtual void CutRows(uint32_t count) = 0;
    virtual void AddRow(const PROPERTY_DESCRIPTOR& row) = 0;
  };

  struct UniformEntry {
    MSystem::SString key;
    MSystem::SString elementName;
    MSystem::SString label;  // owned texts the row points at
    MSystem::SString help;
    int32_t propertyType = -1;
    int32_t uniformType = 0;
    bool timer = false;
    int32_t declaration = 0;
    int32_t element = 0;
    double value[kValueBytes / sizeof(double)] = {};
    MSystem::SString imageName;
    MGLImageObject* image = nullptr;  // kept alive by imageHolder
    MSystem::SSyncReference imageHolder;  // the image asset's holder
    MSystem::SArray<MSystem::KEYWORD_ENTRY> choices;  // ended by a null name
    MSystem::SObjectArray<MSystem::SString> choiceNames;

    int32_t IntegerValue() const;
    void SetIntegerValue(int32_t v);
    bool IsImage() const { return uniformType >= 8 && uniformType <= 11; }
    uint32_t ChoiceCount() const { return choices.GetLength() ? choices.GetLength() - 1 : 0; }
  };

  // Saved values by row key (SaveValues / RestoreValues).
  using ValueMap = std::map<std::u16string, std::unique_ptr<S3DPropertySnapshot>>;

  explicit S3DUserShaderUniforms(uint32_t firstProperty) : m_nFirstProperty(firstProperty) {}
  S3DUserShaderUniforms(const S3DUserShaderUniforms&) = delete;
  S3DUserShaderUniforms& operator=(const S3DUserShaderUniforms&) = delete;
  ~S3DUserShaderUniforms();

  // Builds the rows and entries of shader's declarations; reset drops every
  // old value, else values of entries with the same uniform type, element
  // name and index carry over. holder (the asset's, may be null) is kept
  // for as long as the binding holds shader. Answers 0 (nobody reads it).
  int32_t Bind(RowTable& rows, S3DSceneComposer* composer, const char16_t* name, S3DSceneComposer::UserShader* shader,
               bool reset, MSystem::SObject* holder = nullptr);
  void SaveValues(S3DSceneComposer::ParameterProperty& controller, ValueMap& map);
  void RestoreValues(S3DSceneComposer::ParameterProperty& controller, ValueMap& map);
  // Runs rebind (a Bind without reset) with the controller's values saved
  // before and put back after, for rows whose keys stay.
  template <class Rebind>
  void KeepValuesAcross(S3DSceneComposer::ParameterProperty& controller, Rebind rebind) {
    ValueMap saved;
    SaveValues(controller, saved);
    rebind();
    RestoreValues(controller, saved);
  }
  // Attaches the device's program (null when it does not build, reported
  // through reporter once a call) and sends every value.
  void Apply(S3DRenderContextInterface* context, S3DSceneComposer* reporter);
  void AddTime(double seconds) { m_fpTime += seconds; }
  double GetTime() const { return m_fpTime; }

  // --- values by property index (rows without entry read zero, ignore writes)
  UniformEntry* EntryOf(uint32_t index) const;
  uint32_t GetEntryCount() const { return m_entries.GetLength(); }
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) const;
  void SetMatrix(uint32_t index, const S3DMatrix& value);
  S3DVector& GetVector(S3DVector& out, uint32_t index) const;
  void SetVector(uint32_t index, const S3DVector& value);
  double GetScalar(uint32_t index) const;
  int32_t GetInteger(uint32_t index) const;
  void SetScalar(uint32_t index, double value);
  void SetInteger(uint32_t index, int32_t value);
  const char16_t* GetString(uint32_t index) const;
  void SetString(S3DSceneComposer* composer, uint32_t index, const char16_t* text);
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) const;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size);
  bool GetChoiceList(S3DSceneComposer* composer, uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) const;

 private:
  void DropEntriesFrom(uint32_t position);

  uint32_t m_nFirstProperty;
  MSystem::SString m_name;
  S3DSceneComposer::UserShader* m_pShader = nullptr;  // kept alive by m_shaderHolder
  MSystem::SSyncReference m_shaderHolder;
  MSystem::SArray<UniformEntry*> m_entries;
  MSystem::SArray<int32_t> m_firstEntries;
  double m_fpTime = 0.0;
  // The logs of this binding's failed build: the device keeps a failed
  // build as none and hands out no logs again.
  MSystem::SString m_errorLog;
  MSystem::SString m_errorSource;
};

class S3DUserShaderController : public S3DCommonShaderController, private S3DUserShaderUniforms::RowTable {
  ZSL_DECLARE_CLASS(S3DUserShaderController, S3DCommonShaderController)
 public:
  static constexpr uint32_t kFirstUniformRow = 2;

  S3DUserShaderController();
  ~S3DUserShaderController() override;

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
  int32_t ApplyShader(S3DScene* scene, int32_t layer, S3DRenderContextInterface* context) override;

  const MSystem::SString& GetShaderId() const { return m_shaderId; }
  S3DUserShaderUniforms& GetUniforms() { return m_uniforms; }
  // Rebuilds the rows from the shader id's asset (reset: no value kept).
  void Rebind(bool reset);
  // The same keeping the values of rows whose keys survive.
  void RebindKeepingValues();

 private:
  void CutRows(uint32_t count) override { TruncateProperties(count); }
  void AddRow(const PROPERTY_DESCRIPTOR& row) override { AddProperty(row); }

  S3DUserShaderUniforms m_uniforms{kFirstUniformRow};
  MSystem::SString m_shaderId;
};

// S3DSimpleWaterShaderController ("wave8_shader"): drives the device's
// "SIMPLE_WATER" shader with eight sine waves, generated from a seed in the
// simple mode or edited row by row outside it. Applied in the shadow map too.
// A value that a float cannot hold (NaN, infinite, huge) is refused: the old
// value stays.
class S3DSimpleWaterShaderController : public S3DCommonShaderController {
  ZSL_DECLARE_CLASS(S3DSimpleWaterShaderController, S3DCommonShaderController)
 public:
  static constexpr uint32_t kWaveCount = 8;
  static constexpr uint32_t kFirstWaveRow = 12;
  static const MSystem::KEYWORD_ENTRY kTimeMethodNames[];
  enum TimeMethod : int32_t { byTimer = 0, byFrame = 1, byParameter = 2 };
  struct Wave {
    float amplitude, frequency, phaseSpeed, directionX, directionY;
  };

  S3DSimpleWaterShaderController();
  ~S3DSimpleWaterShaderController() override;

  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t group) override;

  void OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer* serializer, double time, intptr_t argument) override;
  int32_t ApplyShader(S3DScene* scene, int32_t layer, S3DRenderContextInterface* context) override;

  // The eight waves of a seed (the same on every machine).
  static void GenerateWaves(int32_t seed, Wave out[kWaveCount]);
  // The 51 floats handed to the shader, in the shader's order.
  void FillWaterParameter(float out[51]) const;

  const Wave& GetWave(uint32_t w) const { return m_waves[w < kWaveCount ? w : 0]; }
  int32_t GetSeed() const { return m_nSeed; }
  bool IsSimpleMode() const { return m_bSimple; }
  int32_t GetTimeMethod() const { return m_nTimeMethod; }
  double GetTime() const { return m_fpTime; }

 private:
  void CutToBaseRows();

  Wave m_waves[kWaveCount] = {};
  bool m_bSimple = true;
  int32_t m_nSeed = 0;
  int32_t m_nTimeMethod = byTimer;
  double m_fpTime = 0.0;
  S3DMatrix m_rotation;
  double m_fpMasterAmplitude = 1.0;
  double m_fpMasterScale = 1.0;
  double m_fpMasterTimeSpeed = 1.0;
  double m_fpCascadeFarZ = 300.0;
  double m_fpCascadePhase1 = 0.05;
  double m_fpCascadeAmplitude1 = 0.5;
};

}  // namespace MirelGL
