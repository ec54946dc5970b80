// The VR items of a scene: S3DCameraHMDPosition ("camera_hmd_position"), a
// dynamic camera's controller that follows a headset; the VR controller
// model item ("vr_controller_model"), one hand-held controller drawn with
// its pointer beam; S3DVRHandController, which moves its item with the
// device and turns the device's ray and buttons into sprite and virtual
// input events; and S3DVRItemSetSpace, a camera-relative space carrying
// both hands.
//
// Rules that hold throughout:
// - Producers, virtual inputs, cameras and sprites handed in are not owned.
// - Device, controller and hand numbers from callers are checked before
//   they index anything: a device the producer has no pose for, or a
//   controller other than 0 and 1, gives the untracked or failure result;
//   a hand other than 0 and 1 gives 3 (or the operation's neutral answer).
// - A controller state's render model is the producer's: the item never
//   deletes it and re-reads it at every timer step; a step that reports
//   none (another kind, no state, no pose) leaves the item without one.
// - The hand controller's input map owns one copy of each event it was
//   given, per button: set copies, clear, replace and destruction delete
//   that copy only.
// - The producer and virtual input pointers may be set or detached from
//   another thread while a step or draw runs: each is one atomic word, read
//   once per step or draw.
// - MSystem::g_mutexGlobal guards the HMD controller's saved vectors and
//   resets, the hand controllers' panel lists and the model items' beam
//   length (written by the hand controller).
#pragma once
#include <atomic>
#include <cmath>
#include <cstdint>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_vr_view_producer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_relative_space.h"
#include "common/mirelglx/render/composition/camera/s3d_dynamic_camera.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DCameraRelationController;

class S3DCameraHMDPosition : public S3DDynamicCamera::CameraController {
  ZSL_DECLARE_CLASS(S3DCameraHMDPosition, S3DDynamicCamera::CameraController)
 public:
  // Mode flags.
  static constexpr uint32_t modeLevel = 0x1;              // only the turn about the vertical follows the head
  static constexpr uint32_t modeFloor = 0x2;              // the eye at the floor height
  static constexpr uint32_t modePositionToOrigin = 0x4;   // head position into the tracking origin
  static constexpr uint32_t modeRotationToOrigin = 0x8;   // head orientation into the tracking origin
  static constexpr double kDefaultFloorHeight = -1.1;

  S3DCameraHMDPosition();
  ~S3DCameraHMDPosition() override;

  void SetViewProducer(MGLVRViewProducer* producer) { m_pProducer = producer; }
  MGLVRViewProducer* GetViewProducer() const { return m_pProducer; }
  void SetModeFlags(uint32_t flags) { m_nModeFlags = flags; }
  uint32_t GetModeFlags() const { return m_nModeFlags; }
  double GetFloorHeight() const { return m_fpFloorHeight; }
  // A height that is not finite is ignored (it would put the eye nowhere).
  void SetFloorHeight(double height) {
    if (std::isfinite(height)) m_fpFloorHeight = height;
  }

  // Under g_mutexGlobal: the reference orientation becomes the inverse of
  // the head rotation when that is valid, the origin the head position
  // when that is valid (ResetPosition: the position part only). A sample
  // that is no number, or a matrix without an inverse (|det| below
  // kMinimumDeterminant), is taken as invalid: what is in force stays.
  static constexpr double kMinimumDeterminant = 1e-6;
  static bool IsRotationSample(const S3DFloatMatrix& m);
  static bool IsPointSample(const float p[3]);
  void ResetOrientation();
  void ResetPosition();
  // False before the first update; else the camera's own vectors as they
  // were before the last update, under g_mutexGlobal.
  bool GetCameraVectors(S3DVector& eye, S3DVector& target, S3DVector& up);
  bool HasSeenCamera();

  // Once per frame (the camera's update): floor step, head pose split
  // between the tracking origin and the camera, eye views into the
  // camera's view pair of the producer.
  void ApplyToCamera(S3DScene* scene, S3DDynamicCamera* camera) override;

  const S3DFloatMatrix& GetReferenceOrientation() const { return m_reference; }
  S3DVector GetOrigin() const { return S3DVector{m_origin[0], m_origin[1], m_origin[2]}; }
  const S3DVRPose& GetHeadPose() const { return m_poseHead; }
  // The key of a producer's entry in a camera's view pairs (the pairs are
  // keyed by 32 bits: the address folded).
  static uint32_t ViewPairKeyOf(const MGLVRViewProducer* producer);

 private:
  std::atomic<MGLVRViewProducer*> m_pProducer{nullptr};
  uint32_t m_nModeFlags = modeLevel;
  S3DVRPose m_poseHead;
  S3DFloatMatrix m_reference;
  float m_origin[3] = {0.0f, 0.0f, 0.0f};
  double m_fpFloorHeight = kDefaultFloorHeight;
  bool m_bCameraSeen = false;
  S3DVector m_vEye{0.0, 0.0, 0.0};
  S3DVector m_vTarget{0.0, 0.0, 1.0};
  S3DVector m_vUp{0.0, -1.0, 0.0};
};

// A model item standing for one hand-held controller; reports and writes
// the model item's keyword "model".
class S3DVRControllerModelSerializer : public S3DSceneComposer::ModelSerializer {
 public:
  using ZSLBaseClass = S3DSceneComposer::ModelSerializer;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kItemFlags = 0x4;  // the scene calls the timer step
  static constexpr int32_t kDrawLayer = 19;    // "effect2"
  static constexpr int32_t kRenderPriority = 12;

  // 44 bytes, copied whole.
  struct BeamParameters {
    float width = 0.03f;
    float maxLength = 5.0f;
    float minLength = 0.05f;
    float startDistance = 0.05f;
    uint32_t color = 0x8000A0A0;  // ARGB
    float direction[3] = {0.0f, 0.0f, 1.0f};
    float widthAxis[3] = {1.0f, 0.0f, 0.0f};
  };

  S3DVRControllerModelSerializer();
  ~S3DVRControllerModelSerializer() override;

  // A null producer detaches the item.
  void SetTrackedDevice(MGLVRViewProducer* producer, int32_t device, int32_t controller);
  MGLVRViewProducer* GetViewProducer() const { return m_pProducer; }
  int32_t GetDeviceIndex() const { return m_nDevice; }
  int32_t GetControllerIndex() const { return m_nController; }
  BeamParameters* GetBeamParameters() { return &m_beam; }
  // Copies the record; the current length becomes its maximum length.
  void SetBeamParameters(const BeamParameters& record);
  bool IsBeamOn() const { return m_bBeamOn; }
  void SetBeamOn(bool on) { m_bBeamOn = on; }
  // The draw reads the length without a lock while the hand controller
  // writes it (under g_mutexGlobal): one atomic word.
  float GetBeamLength() const { return m_fpBeamLength.load(std::memory_order_relaxed); }
  void SetBeamLength(float length) { m_fpBeamLength.store(length, std::memory_order_relaxed); }
  bool IsTracked() const { return m_bTracked; }
  S3DModelBuffer* GetRenderModel() const { return m_pRenderModel; }
  const S3DFloatMatrix& GetAimingRotation() const { return m_aimRotation; }
  S3DVector GetAimingOffset() const { return S3DVector{m_aimOffset[0], m_aimOffset[1], m_aimOffset[2]}; }

  using ModelSerializer::OnTimer;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void Draw(S3DScene* scene, S3DRenderContextInterface* rc, int32_t a, int32_t b) override;

  // The beam's three vertices (tip, then the base corners) and its normal
  // in the item's frame, as Draw adds them.
  void ComputeBeam(S4DFloatVector positions[3], S4DFloatVector& normal) const;

 private:
  void AddBeam(S3DRenderContextInterface* rc, int32_t b);

  std::atomic<MGLVRViewProducer*> m_pProducer{nullptr};
  int32_t m_nDevice = 0;
  int32_t m_nController = 0;
  bool m_bTracked = false;
  S3DModelBuffer* m_pRenderModel = nullptr;  // the producer's
  bool m_bBeamOn = false;
  std::atomic<float> m_fpBeamLength{5.0f};
  BeamParameters m_beam;
  S3DFloatMatrix m_aimRotation;
  float m_aimOffset[3] = {0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(S3DVRControllerModelSerializer::BeamParameters) == 44);

class S3DVRHandController : public S3DSceneComposer::Controller {
  ZSL_DECLARE_CLASS(S3DVRHandController, S3DSceneComposer::Controller)
 public:
  using ItemSerializer = S3DSceneComposer::ItemSerializer;
  static constexpr uint32_t kInputMapSlots = 64;
  static constexpr uint32_t kMouseEventFlag = 0x2000000;
  static constexpr uint32_t kRightButtonFlag = 0x10000;
  static constexpr int32_t kCursorPriority = -2147483647;  // 0x80000001
  // Key codes of the virtual input's mouse events (the script constants
  // vkeyMouseLeft and vkeyMouseRight).
  static constexpr int64_t kKeyMouseLeft = 1;
  static constexpr int64_t kKeyMouseRight = 2;

  // 56 bytes, copied whole.
  struct PointerSettings {
    uint32_t mouseFlags = 1;  // the low 16 bits go into every mouse event
    uint32_t leftCount = 1;
    uint32_t leftCodes[4] = {4, 0, 0, 0};
    uint32_t rightCount = 1;
    uint32_t rightCodes[4] = {5, 0, 0, 0};
    float direction[3] = {0.0f, 0.0f, 1.0f};
  };
  // 80 bytes, copied whole: a plane in the panel camera's view coordinates
  // on which the sprite's global point (x, y) lies at origin + x u + y v.
  struct PointerPanel {
    MGLSprite* sprite = nullptr;
    double origin[3] = {0.0, 0.0, 0.0};
    double u[3] = {1.0, 0.0, 0.0};
    double v[3] = {0.0, 1.0, 0.0};
  };

  S3DVRHandController();
  ~S3DVRHandController() override;

  void SetTrackedDevice(MGLVRViewProducer* producer, int32_t device, int32_t controller);
  MGLVRViewProducer* GetViewProducer() const { return m_pProducer; }
  int32_t GetDeviceIndex() const { return m_nDevice; }
  int32_t GetControllerIndex() const { return m_nController; }
  void SetVirtualInput(MGLVirtualInput* input) { m_pVirtualInput = input; }
  void SetPointerSettings(const PointerSettings& record) { m_settings = record; }
  void GetPointerSettings(PointerSettings& out) const { out = m_settings; }
  void EnablePointer(bool on) { m_bPointerOn = on; }
  bool IsPointerEnabled() const { return m_bPointerOn; }
  void SetAttachCursor(bool attach) { m_bAttachCursor = attach; }
  void SetCursorImage(MGLImageObject* image) { m_cursor.AttachImage(image, nullptr); }
  // The standard arrow as the cursor image; nothing when it cannot be made.
  void LoadArrowCursor();
  MGLSprite& GetCursorSprite() { return m_cursor; }
  // The sprite the ray hit last, while it lives (a hit sprite deleted
  // meanwhile gets no further message).
  MGLSprite* GetCurrentHit() const { return m_refCurrentHit.Get(); }

  // 1 for a button of 64 or more (nothing stored), else 0.
  int32_t SetInputMap(uint32_t button, const MGLVirtualInput::InputEvent& event);
  // 1 when the button is above 63 or has no event, else 0 with a copy.
  int32_t GetInputMap(uint32_t button, MGLVirtualInput::InputEvent& out);
  int32_t ClearInputMap(uint32_t button);

  // Held by a reference: a camera deleted meanwhile is no longer used.
  void SetPanelCamera(S3DScene::Camera* camera) { m_refPanelCamera = camera; }
  S3DScene::Camera* GetPanelCamera() const { return m_refPanelCamera.Get(); }
  // Under g_mutexGlobal. Each panel's sprite is also held by a reference
  // beside the record: a panel whose sprite was deleted meets nothing.
  void AddPanel(const PointerPanel& record);
  void RemovePanel(MGLSprite* sprite);
  void ClearPanels();
  // No lock.
  int32_t FindPanel(MGLSprite* sprite);
  uint32_t GetPanelCount() const { return m_panels.GetLength(); }
  // A panel for a 2D layer shown at the projection's screen distance.
  static void MakeScreenPanel(PointerPanel& out, MGLVRViewProducer* producer, MGLSprite* sprite,
                              const S3DScene::ScreenProjection& projection, const float centre[2],
                              const float scale[2]);
  // The nearest panel the ray (d, o in scene coordinates) meets, with the
  // point in the sprite's coordinates and the distance; null without one.
  MGLSprite* HitTestPanels(S3DScene* scene, MGLDoublePoint* point, double* distance, const S3DVector& direction,
                           const S3DVector& origin);

  void OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) override;

 private:
  struct InputEventRecord : MGLVirtualInput::InputEvent {
    explicit InputEventRecord(const MGLVirtualInput::InputEvent& e) : MGLVirtualInput::InputEvent(e) {}
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* pointer) noexcept { ZSLObject::operator delete(pointer); }
  };

  void PointerStep(MGLVRViewProducer* producer, MGLVirtualInput* input, S3DScene* scene, ItemSerializer* item,
                   uint64_t previous);
  void ProcessButton(MGLVirtualInput* input, const MGLDoublePoint& p, uint64_t previous, uint32_t code, uint32_t side,
                     int64_t key,
                     uint64_t flags);

  std::atomic<MGLVirtualInput*> m_pVirtualInput{nullptr};
  std::atomic<MGLVRViewProducer*> m_pProducer{nullptr};
  int32_t m_nDevice = 0;
  int32_t m_nController = 0;
  uint64_t m_nButtons = 0;  // word 1 in the low half, word 2 in the high
  InputEventRecord* m_inputMap[kInputMapSlots] = {};
  uint32_t m_nInputSlots = 0;
  MSystem::SCriticalSection m_csInputMap;
  bool m_bPointerOn = false;
  bool m_bAttachCursor = false;
  PointerSettings m_settings;
  MGLSprite m_cursor;
  MGLImage m_cursorImage;
  MSystem::SSmartReference<MGLSprite> m_refCurrentHit;
  MSystem::SSmartReference<S3DScene::Camera> m_refPanelCamera;
  MSystem::SArray<PointerPanel> m_panels;
  MSystem::SObjectArray<MSystem::SSmartReference<MGLSprite>> m_panelSprites;  // one per panel, same order
};
static_assert(sizeof(S3DVRHandController::PointerSettings) == 56);
static_assert(sizeof(S3DVRHandController::PointerPanel) == 80);

// Made by class name only; stored under the camera-relative space's
// keyword.
class S3DVRItemSetSpace : public S3DCameraRelativeSpace {
  ZSL_DECLARE_CLASS(S3DVRItemSetSpace, S3DCameraRelativeSpace)
 public:
  static constexpr int32_t kBadHand = 3;
  using BeamParameters = S3DVRControllerModelSerializer::BeamParameters;
  using PointerSettings = S3DVRHandController::PointerSettings;
  using PointerPanel = S3DVRHandController::PointerPanel;

  S3DVRItemSetSpace();
  ~S3DVRItemSetSpace() override;

  // Both hands: device and controller 0 left, 1 right.
  void SetViewProducer(MGLVRViewProducer* producer);
  void DetachViewProducer() { SetViewProducer(nullptr); }
  MGLVRViewProducer* GetViewProducer() const { return m_pProducer; }
  void SetVirtualInput(MGLVirtualInput* input);
  void SetPanelCamera(S3DScene::Camera* camera);
  void AddPanel(const PointerPanel& record);
  void RemovePanel(MGLSprite* sprite);
  void ClearPanels();
  void ResetCamera() { SetReferenceCamera(nullptr, nullptr, 0); }

  // One hand (0 left, 1 right).
  void SetDrawLayer(uint32_t hand, int32_t layer);
  int32_t GetDrawLayer(uint32_t hand);
  void SetVisible(uint32_t hand, bool visible);
  bool IsVisible(uint32_t hand);
  int32_t SetPointerSettings(uint32_t hand, const PointerSettings& record);
  int32_t GetPointerSettings(uint32_t hand, PointerSettings& out);
  int32_t EnablePointer(uint32_t hand, bool on);
  bool IsPointerEnabled(uint32_t hand);
  void SetAttachCursor(uint32_t hand, bool attach);
  // Null for a bad hand.
  BeamParameters* GetBeamParameters(uint32_t hand);
  void SetBeamParameters(uint32_t hand, const BeamParameters& record);
  bool IsBeamOn(uint32_t hand);
  void SetBeamOn(uint32_t hand, bool on);
  int32_t SetInputMap(uint32_t hand, uint32_t button, const MGLVirtualInput::InputEvent& event);
  int32_t GetInputMap(uint32_t hand, uint32_t button, MGLVirtualInput::InputEvent& out);
  int32_t ClearInputMap(uint32_t hand, uint32_t button);

  S3DVRControllerModelSerializer* GetHandItem(uint32_t hand) const;
  S3DVRHandController* GetHandController(uint32_t hand) const;
  S3DCameraRelationController* GetRelationController() const;

  // The space's camera: the base's, then the relation controller
  // replaced (one on a dynamic camera, none otherwise).
  void SetReferenceCamera(S3DScene::Camera* camera, const char16_t* name, uint32_t modified) override;
  // The space's camera transform: a dynamic camera with an HMD controller
  // is placed by the vectors that controller saved; other cameras as the
  // base places them.
  void GetReferenceView(S3DMatrix& matrix, S3DVector& position, S3DScene::Camera* camera) override;
  static S3DCameraHMDPosition* FindHMDPosition(S3DDynamicCamera* camera);

 private:
  // The relation controller this space put on its camera leaves the camera.
  void RemoveRelationController();

  std::atomic<MGLVRViewProducer*> m_pProducer{nullptr};
  MSystem::SSyncReference m_relation;
  MSystem::SSmartReference<S3DScene::ModelItem> m_hands[2];
  MSystem::SSmartReference<S3DVRHandController> m_controllers[2];
};

}  // namespace MirelGL
