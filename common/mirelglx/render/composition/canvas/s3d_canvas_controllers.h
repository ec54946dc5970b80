// The canvas controllers: composition controllers that draw on a canvas
// item through its ImageDrawer interface.
//
// S3DCanvasBasicController owns a 2D placement (position, reference point,
// zoom, rotation, transparency, visibility), applies it to the canvas's
// draw list around its subclass's DrawContent and restores the list after.
// S3DCanvasBasicMediaController adds a media track on the timeline: a
// source, play and pause switches, a seek position, a loop count and the
// state machine that starts, pauses, resumes, stops and keeps in step the
// player its subclass supplies. S3DCanvasImageController ("canvas_image")
// draws one image resource with an optional colour effect;
// S3DCanvasBasicFormController ("canvas_form") shows a basic form built
// from a form resource and id, advances its timers and passes it the
// canvas's mouse input; S3DCanvasTextController ("canvas_text") lays a decorated text out into an
// image of its own, rebuilt lazily when a property that shapes it changed.
//
// Invariants:
// - Two ZSLObject roots (the Controller and the ImageDrawer): the cast hands
//   out the ImageDrawer part for the interface's class only, the Controller
//   side for everything else; CANVAS_CONTROLLER_CLASS implements that for
//   every class here.
// - A transparency that rounds to 256 or more of 256, or a hidden
//   controller, draws nothing; the list's transform and transparency are
//   put back after every draw.
// - The image controller's image is only a look-up result, replaced under
//   MSystem::g_mutexGlobal and never released here; the resource's holder
//   is kept with it (as the form controller keeps its parser's), so a
//   resource removed or replaced lives on until the name is resolved anew.
//   The text controller's image is its own, replaced and deleted under the
//   same lock.
// - A transparency of 1 or more, or not a number, is the step 256.
// - A text image is never larger than kMaxBufferSide pixels on a side nor
//   kMaxBufferPixels in all: a larger laid-out box makes no image.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_item.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelgl/s3d_vector.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLBasicForm;
class MGLBasicFormParser;
class MGLImage;
class MGLImageObject;
struct MGLAffine;

class S3DCanvasBasicController : public S3DSceneComposer::Controller, public S3DCanvasSerializer::ImageDrawer {
 public:
  using ZSLBaseClass = S3DSceneComposer::Controller;
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  using S3DSceneComposer::Controller::operator new;
  using S3DSceneComposer::Controller::operator delete;

  static constexpr uint32_t kPropertyCount = 6;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t { propPosition = 0, propCenter, propZoom, propRotation, propTransparency, propVisible };

  explicit S3DCanvasBasicController(const char16_t* keyword);
  ~S3DCanvasBasicController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  // ImageDrawer: Draw places and fades the content; the input handlers
  // consume nothing here.
  void Draw(MGLDrawImageParamList& list) override;
  bool HitTest(const MGLDoublePoint* point) override;
  bool OnMouseMove(const S2DFloatVector* point) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(S2DFloatVector point, float delta) override;
  bool OnMouseButtonDown(S2DFloatVector point, int32_t button) override;
  bool OnMouseButtonUp(S2DFloatVector point, int32_t button) override;

  virtual void DrawContent(MGLDrawImageParamList& list) = 0;

  // The list's transparency step of the controller: round(max(t, 0) x 256),
  // 256 for t of 1 or more and for NaN.
  int32_t GetTransparencyStep() const;
  // The local transform p + R(rotation) diag(zoom) (q - reference), in
  // single precision.
  void GetLocalTransform(MGLAffine& out) const;

  const S3DVector& GetPosition() const { return m_position; }
  const MGLDoublePoint& GetCenter() const { return m_center; }
  double GetTransparency() const { return m_fpTransparency; }
  bool IsVisible() const { return m_bVisible; }

 protected:
  S3DVector m_position{0.0, 0.0, 0.0};
  MGLDoublePoint m_center{0.0, 0.0};
  S3DVector m_zoom{1.0, 1.0, 1.0};
  double m_fpRotation = 0.0;
  double m_fpTransparency = 0.0;
  bool m_bVisible = true;
};

class S3DCanvasBasicMediaController : public S3DCanvasBasicController {
 public:
  using ZSLBaseClass = S3DCanvasBasicController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 7;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t {
    propMediaSource = 6,
    propPlaying,
    propPause,
    propSeekPos,
    propLoopCount,
    propFitViewPos,
    propSetPlayRange
  };
  enum UpdateMode : intptr_t { modePlay = 0, modeSet = 1, modeJump = 2, modeReset = 3 };

  explicit S3DCanvasBasicMediaController(const char16_t* keyword);
  ~S3DCanvasBasicMediaController() override;

  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  void OnUpdateFrame(ItemSerializer* serializer, double time, intptr_t mode) override;

  // The player operations of a subclass; empty here.
  virtual void OpenMedia();
  virtual void StartMedia(double seconds);
  virtual void PauseMedia();
  virtual void ResumeMedia();
  virtual void StopMedia();
  virtual void SyncMedia(double seconds);
  // The position folded into the media length; past the last loop of a
  // positive loop count, the end. With a length, NaN folds to 0 and an
  // infinite position to the end (past a last loop) or 0.
  virtual double WrapMediaPosition(double seconds);
  // 0 here: no media.
  virtual double GetMediaLength();

  // Keys the visible property (fit_view_pos) or playing and media_source
  // (set_play_range) over the media's span from the editor's edit frame
  // (or the playing key at or before it), in one edit step; nothing without
  // an owner in a composition with a definition and an editor that gives
  // the frame, or without a media length.
  void SetViewRange();
  void SetPlayRange();

  bool IsStarted() const { return m_bStarted; }
  bool IsPaused() const { return m_bPaused; }
  double GetMediaPosition() const { return m_fpMediaPosition; }

 protected:
  MSystem::SString m_strMediaSource;
  bool m_bPlaying = true;
  bool m_bPause = false;
  bool m_bStarted = false;
  bool m_bPaused = false;
  int32_t m_nLoopCount = 1;
  double m_fpSeekPosition = 0.0;
  double m_fpSpeed = 1.0;
  double m_fpLastTime = 0.0;
  double m_fpMediaPosition = 0.0;

 private:
  // A range command's editor, start and end frames.
  struct RangeCommand {
    S3DCompositionEditorInterface* editor = nullptr;
    int32_t start = 0;
    int32_t end = 0;
  };
  // The preconditions, the edit step begun and the span; false (no step)
  // when a precondition fails.
  bool BeginRangeCommand(const char16_t* label, bool makePlaying, RangeCommand& out);
};

class S3DCanvasImageController : public S3DCanvasBasicController {
 public:
  using ZSLBaseClass = S3DCanvasBasicController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 5;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const MSystem::KEYWORD_ENTRY kColorEffects[];  // "no" 0, "mul" 1, "add" 2
  enum : uint32_t { propImage = 6, propSmoothing, propColorEffect, propEffectColor, propRefCenter };
  enum ColorEffect : int32_t { effectNone = 0, effectMul = 1, effectAdd = 2 };

  S3DCanvasImageController();
  ~S3DCanvasImageController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  // The image of the name from the composer's resources, or null.
  void ResolveImage();
  // Moves the reference point onto the image's origin without moving the
  // image on the canvas (cmd_ref_center).
  void ApplyImageOrigin();

  MGLImageObject* GetImage() const { return m_pImage; }
  uint32_t GetEffectColor() const { return m_rgbEffect; }

 private:
  MSystem::SString m_strImageName;
  MGLImageObject* m_pImage = nullptr;
  MSystem::SSyncReference m_imageHold;  // the holder of m_pImage's resource
  bool m_bSmoothing = true;
  int32_t m_nColorEffect = effectNone;
  uint32_t m_rgbEffect = 0x808080;
};

class S3DCanvasTextController : public S3DCanvasBasicController {
 public:
  using ZSLBaseClass = S3DCanvasBasicController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 24;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  static const MSystem::KEYWORD_ENTRY kUsages[];      // "plain" 0, "c_string" 1
  static const MSystem::KEYWORD_ENTRY kAlignments[];  // "left" 0, "right" 1, "center" 2
  enum : uint32_t {
    propText = 6,
    propTextUsage,
    propFont,
    propFontSize,
    propTextColor,
    propUseGradation,
    propGradationColor,
    propBorderWidth1,
    propBorderColor1,
    propBorderWidth2,
    propBorderColor2,
    propShadowAlpha,
    propShadowColor,
    propShadowOffsetX,
    propShadowOffsetY,
    propLineWidth,
    propTextAlign,
    propVertCenter,
    propCharPitch,
    propPitchOffset,
    propPitchScale,
    propInHalfOffset,
    propOutHalfOffset,
    propLinePitch
  };
  enum Usage : int32_t { usagePlain = 0, usageCString = 1 };

  S3DCanvasTextController();
  ~S3DCanvasTextController() override;

  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  // Lays the text out and renders it into a new image (none for an empty
  // text or box, or a box past the buffer limits).
  void RebuildTextImage();

  MGLImage* GetTextImage() const { return m_pImage; }
  bool IsDirty() const { return m_bDirty; }
  // How many rebuilds ran.
  uint32_t GetBuildCount() const { return m_nBuilds; }
  const MGLLetterer::Decoration& GetDecoration() const { return m_decoration; }
  // The decoration flags the next rebuild computes.
  uint32_t GetDecorationFlags() const;

 private:
  // Stores value in field and marks the image dirty when it changes.
  template <class T>
  void Store(T& field, T value) {
    if (field == value) return;
    field = value;
    m_bDirty = true;
  }
  void ReplaceImage(MGLImage* image);

  MSystem::SString m_strText;
  int32_t m_nUsage = usagePlain;
  MSystem::SString m_strFace{u"Default"};
  int32_t m_nFontSize = 16;
  int32_t m_nLineWidth = 10000;
  bool m_bVertCenter = true;
  bool m_bGradation = false;
  uint32_t m_gradation[2] = {0, 0xFF00FFFF};
  MGLLetteringContext m_context;
  MGLLetterer::Decoration m_decoration;
  MGLImage* m_pImage = nullptr;
  bool m_bImage = false;
  bool m_bDirty = false;
  uint32_t m_nBuilds = 0;
};

class S3DCanvasBasicFormController : public S3DCanvasBasicController {
 public:
  using ZSLBaseClass = S3DCanvasBasicController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 7;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t { propFormResource = 6, propFormId, propFormX, propFormY, propFormWidth, propFormHeight, propRefPos };
  // Input is taken below this transparency (drawing stops where it rounds
  // to 256 of 256, a little earlier).
  static constexpr double kInputTransparencyLimit = 0.999;

  S3DCanvasBasicFormController();
  ~S3DCanvasBasicFormController() override;

  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  uint32_t Notify(void* context, ItemSerializer* serializer, uint32_t flags) override;
  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  bool HitTest(const MGLDoublePoint* point) override;
  bool OnMouseMove(const S2DFloatVector* point) override;
  void OnMouseLeave() override;
  bool OnMouseWheel(S2DFloatVector point, float delta) override;
  bool OnMouseButtonDown(S2DFloatVector point, int32_t button) override;
  bool OnMouseButtonUp(S2DFloatVector point, int32_t button) override;

  // Drops the form and builds it again from the resource and the id.
  void RebuildForm();
  // Moves the controller to the form's own position (cmd_ref_pos).
  void MoveToFormPosition();

  MGLBasicForm* GetForm() const { return m_pForm; }
  MGLBasicFormParser* GetParser() const { return m_pParser; }

 private:
  // Visible, below the input transparency and with a form.
  bool TakesInput() const;

  MSystem::SString m_strResource;
  MSystem::SString m_strFormId;
  MGLBasicFormParser* m_pParser = nullptr;
  MSystem::SSyncReference m_parserHold;  // the holder of m_pParser's resource
  MGLBasicForm* m_pForm = nullptr;
  bool m_bForm = false;
};

}  // namespace MirelGL
