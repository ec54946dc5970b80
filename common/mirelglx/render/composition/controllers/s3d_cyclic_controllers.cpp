// The cyclic instance and cyclic matrix controllers
// (s3d_cyclic_controllers.h).
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

using Controller = S3DSceneComposer::Controller;

// Two controllers that turn and move things in endless cycles, clocked by the timer. In both,
// OnUpdateFrame with argument 3 sets the angle and the move time from the start values, OnTimer
// advances them, and S3DFindCurvePlace turns the move time into a point on the path curve. The
// cyclic instance writes the result into its one matrix, which GetInstances hands out by pointer
// together with a colour pair; the cyclic matrix sets the position and rotation of an item in
// ApplyTransform. A new start angle leaves the running angle alone until the next reset.
S3D_IMPLEMENT_INSTANCING_MIXIN(S3DCyclicInstanceController, "MirelGL::S3DCyclicInstanceController",
                               []() -> ZSLObject* {
                                 return static_cast<S3DSceneComposer::Controller*>(new S3DCyclicInstanceController);
                               },
                               S3DInstancingEntryInterface)
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DCyclicMatrixController, "MirelGL::S3DCyclicMatrixController",
                                       []() -> ZSLObject* { return new S3DCyclicMatrixController; })

const char16_t* const kCyclicAxisNames[kCyclicAxisCount] = {u"axis_x", u"axis_y", u"axis_z", u"vector"};
// The order is the stored value: SetString saves the index in m_nDynamic, which ApplyTransform
// compares with dynamicByCamera and dynamicAlongTangent.
const char16_t* const S3DCyclicMatrixController::kDynamicNames[kDynamicCount] = {u"no", u"by_camera",
                                                                                  u"along_tangent"};

namespace {

constexpr double kPi = 3.14159265358979323846;
// In seconds; it keeps the divisions by a cycle or a duration away from zero and tiny divisors.
constexpr double kShortDuration = 1e-5;
// A direction no longer than this has no dependable heading, so ApplyTransform does not turn
// towards it.
constexpr double kShortVector = 1e-5;
// The index of "vector" in kCyclicAxisNames; 0 to 2 are the fixed axes.
constexpr int32_t kAxisVector = 3;
constexpr const char16_t* kGroupCaptions[] = {u"基本情報", u"回転", u"移動"};

// The angle after dt seconds at speed degrees per second, in [0, 2 pi).
// A NaN or infinite turn (a speed of file data, or one that overflows)
// adds nothing, and a NaN or infinite angle counts as 0: a NaN once in the
// angle would stay there for good.
double StepAngle(double angle, double dt, double speed) {
  // Counted in whole turns, so that the floor below drops the full ones. From angle 0, dt 1 and
  // speed -90 give p = -0.25; less its floor of -1 that is 0.75, or 1.5 pi, so a negative speed
  // stays in range too.
  double p = dt * speed / 360.0;
  if (!std::isfinite(p)) p = 0.0;
  p += std::isfinite(angle) ? angle / (2.0 * kPi) : 0.0;
  return (p - std::floor(p)) * 2.0 * kPi;
}

// The angle at the reset, in radians; 0 for one no angle holds.
double InitialAngle(double degrees) {
  const double a = degrees * kPi / 180.0;
  return std::isfinite(a) ? a : 0.0;
}

// The move time after dt seconds in a cycle of duration (doubled with the
// reverse loop).
double StepMoveTime(double moveTime, double dt, double duration, bool reverseLoop) {
  // With the reverse loop a duration of 10 makes a cycle of 20: 10 seconds out and 10 back.
  return S3DWrapMoveTime(moveTime + dt, reverseLoop ? duration * 2.0 : duration);
}

// value rounded to nearest (ties to even) and held to 0 .. 255; NaN 0.
uint32_t ByteOf(double value) {
  // Written as a negated test because NaN fails every ordered comparison and so ends here as well.
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint32_t>(std::nearbyint(value));
}

// Gives the index of text in names, or -1 for null or unknown text; the setters take -1 as the
// sign to keep the old value.
int32_t FindName(const char16_t* const* names, uint32_t count, const char16_t* text) {
  if (!text) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (MSystem::SString::CompareText(names[i], text) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// The inverse of FindName; a value outside the table gives null and is not used as an index.
const char16_t* NameOf(const char16_t* const* names, uint32_t count, int32_t value) {
  return value >= 0 && static_cast<uint32_t>(value) < count ? names[value] : nullptr;
}

void AppendNames(const char16_t* const* names, uint32_t count, MSystem::SObjectArray<MSystem::SString>& out) {
  for (uint32_t i = 0; i < count; ++i) out.Add(new MSystem::SString(names[i]));
}

S3DVector Widened(const S3DFloatVector& v) { return {v.x, v.y, v.z}; }
// Past float's range: its greatest value. An infinite float is written as
// a text the reader refuses, so a reload would lose the whole vector.
float Narrowed(double v) {
  constexpr double kGreatest = std::numeric_limits<float>::max();
  return static_cast<float>(v > kGreatest ? kGreatest : v < -kGreatest ? -kGreatest : v);
}

S3DFloatVector Narrowed(const S3DVector& v) { return {Narrowed(v.x), Narrowed(v.y), Narrowed(v.z)}; }

S3DVector ColorVector(uint32_t color) {
  S3DVector v;
  return S3DVectorFromColor(v, color);
}

uint32_t PackedColor(const S3DVector& v) {
  uint32_t c = 0;
  return S3DColorFromVector(c, v);
}

}  // namespace

double S3DWrapMoveTime(double t, double cycle) {
  // No cycle holds an infinite or NaN time (from "move_init" or
  // "move_pos"): it starts the cycle over instead of staying NaN for good.
  if (!std::isfinite(t)) return 0.0;
  // Both ends are kept: if a time exactly at the cycle fell to 0, a move without the reverse loop
  // that is held at its full duration would show the start of the curve and not its end.
  if (t >= 0.0 && t <= cycle) return t;
  // A zero, tiny, negative or NaN cycle ends here, before the division by it.
  if (!(cycle > kShortDuration)) return 0.0;
  const double wrapped = t - std::floor(t / cycle) * cycle;
  // Rounding can leave a negative time a hair below 0 at exactly the cycle.
  return wrapped >= cycle ? 0.0 : wrapped;
}

// Maps a move time to a segment of the curve and a parameter within it, then evaluates the point
// there. With 4 points, duration 10 and time 5, v is 0.5 and x is 1.5, which is segment 1 at
// parameter 0.5. Time 15 with the reverse loop gives v = 1.5, which is folded back to the same
// 0.5.
bool S3DFindCurvePlace(const S3DPathCurve& curve, double moveTime, double duration, bool reverseLoop,
                       S3DCurvePlace& out) {
  const uint32_t n = curve.GetPointCount();
  // A single point makes no segment; this return also keeps the unsigned n - 2 below from wrapping
  // round.
  if (n < 2) return false;
  // Stays 0 when there is no usable duration, so the place is then the start of the curve.
  double v = 0.0;
  if (duration > kShortDuration) {
    v = S3DWrapMoveTime(moveTime, reverseLoop ? duration * 2.0 : duration) / duration;
    if (reverseLoop && v >= 1.0) v = 2.0 - v;
    // The negated test turns a NaN into 0 as well, which has to happen before the cast to an
    // unsigned index.
    if (!(v > 0.0)) v = 0.0;
    if (v > 1.0) v = 1.0;
  }
  const double x = (n - 1) * v;
  double segment = std::floor(x);
  // The end of the curve belongs to the last segment: with 4 points v = 1 gives x = 3, which is
  // held to segment 2, and the parameter becomes 1.
  if (segment > n - 2) segment = n - 2;
  const uint32_t i = static_cast<uint32_t>(segment);
  // From here on out is written even if the result turns out false, so a caller may use it only
  // after a true.
  out.fpParameter = x - i;
  GetCurveSegment(curve, i, out.vControls);
  out.vPoint = EvaluateBezierFloat(out.vControls, 4, out.fpParameter);
  // Points of file or script data that are not finite, or sums that
  // overflow, give no place: the place stays as it was.
  return std::isfinite(out.vPoint.x) && std::isfinite(out.vPoint.y) && std::isfinite(out.vPoint.z);
}

// ---- cyclic instance ----

using CyclicInstance = S3DCyclicInstanceController;

// CyclicInstanceProperty numbers these rows in the same order and the accessors go by those
// numbers, so table and enum have to change together.
const PROPERTY_DESCRIPTOR CyclicInstance::kProperties[kPropertyCount] = {
    {u"position", typePosition, 0x2, u"位置", nullptr, 0.0, 1.0},
    {u"rotation", typeRotation, 0, u"回転", nullptr, 0.0, 1.0},
    {u"zoom", typeZoom, 0, u"拡大", nullptr, 0.0, 1.0},
    {u"transparency", typeScalar, 0x40, u"透明度", nullptr, 0.0, 1.0},
    {u"color_mul", typeColor, 0, u"乗算色", nullptr, 0.0, 1.0},
    {u"color_add", typeColor, 0, u"加算色", nullptr, 0.0, 1.0},
    {u"rot_axis_type", typeSelector, 0x101D, u"回転軸", nullptr, 0.0, 1.0},
    {u"rot_axis_vec", typeDirection, 0x1001, u"回転ベクトル", nullptr, 0.0, 1.0},
    {u"rot_angle0", typeScalar, 0x1041, u"初期回転角", u"回転初期角 [deg]", -180.0, 180.0},
    {u"rot_speed", typeScalar, 0x1041, u"回転速度", u"回転速度 [deg/sec]", -360.0, 360.0},
    {u"move_loop_turn", typeBoolean, 0x2001, u"移動反転ループ", nullptr, 0.0, 1.0},
    {u"move_init", typeScalar, 0x2041, u"初期位置", nullptr, 0.0, 2.0},
    {u"move_duration", typeScalar, 0x2041, u"移動ループ時間", u"移動ループ時間 [sec]", 0.0, 60.0},
    {u"path_curve", typeBinary, 0x2001, u"移動曲線", nullptr, 0.0, 1.0},
};

namespace {

enum CyclicInstanceProperty : uint32_t {
  ciPosition = 0,
  ciRotation,
  ciZoom,
  ciTransparency,
  ciColorMul,
  ciColorAdd,
  ciAxisType,
  ciAxisVector,
  ciInitialAngle,
  ciSpeed,
  ciReverseLoop,
  ciInitialMove,
  ciDuration,
  ciCurve,
};

}  // namespace

CyclicInstance::S3DCyclicInstanceController() : Controller(u"cyclic_instance") {
  m_nFlags |= ctrlItemFlagAfterUpdate;
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

CyclicInstance::~S3DCyclicInstanceController() = default;

S3DMatrix& CyclicInstance::GetMatrix(S3DMatrix& out, uint32_t index) {
  // Any index but the rotation gets a default matrix, so out never keeps the caller's old content.
  out = index == ciRotation ? S3DMatrix(m_rotation) : S3DMatrix();
  return out;
}

S3DVector& CyclicInstance::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case ciPosition: out = Widened(m_vPosition); break;
    case ciZoom: out = Widened(m_vZoom); break;
    case ciAxisVector: out = Widened(m_vAxis); break;
    // Only the colour itself goes through the vector; the top byte of rgbMul is read as the
    // transparency in GetScalar.
    case ciColorMul: out = ColorVector(m_instanceColor.rgbMul); break;
    case ciColorAdd: out = ColorVector(m_instanceColor.rgbAdd); break;
    default: out = S3DVector{}; break;
  }
  return out;
}

double CyclicInstance::GetScalar(uint32_t index) {
  switch (index) {
    // The top byte is an opacity, so it is turned round: 255 reads as 0.0 and 0 as 1.0.
    case ciTransparency: return 1.0 - (m_instanceColor.rgbMul >> 24) / 255.0;
    case ciInitialAngle: return m_fpInitialAngle;
    case ciSpeed: return m_fpSpeed;
    case ciInitialMove: return m_fpInitialMoveTime;
    case ciDuration: return m_fpMoveDuration;
    default: return 0.0;
  }
}

bool CyclicInstance::GetBoolean(uint32_t index) { return index == ciReverseLoop && m_bReverseLoop; }

const char16_t* CyclicInstance::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  if (index == ciAxisType) return NameOf(kCyclicAxisNames, kCyclicAxisCount, m_nAxisType);
  if (index == ciCurve) return m_curve.GetString();
  return nullptr;
}

uint32_t CyclicInstance::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index == ciCurve ? m_curve.GetVectorX(buffer, size) : 0;
}

void CyclicInstance::SetMatrix(uint32_t index, const S3DMatrix& value) {
  S3DControllerStateLock hold(this);
  if (index == ciRotation) m_rotation.SetMatrix(value);
}

void CyclicInstance::SetVector(uint32_t index, const S3DVector& value) {
  S3DControllerStateLock hold(this);
  switch (index) {
    case ciPosition: m_vPosition = Narrowed(value); break;
    case ciZoom: m_vZoom = Narrowed(value); break;
    case ciAxisVector: m_vAxis = Narrowed(value); break;
    // The old top byte is masked back in, so a new colour does not wipe out the transparency set
    // through SetScalar.
    case ciColorMul: m_instanceColor.rgbMul = (m_instanceColor.rgbMul & 0xFF000000) | PackedColor(value); break;
    case ciColorAdd: m_instanceColor.rgbAdd = PackedColor(value); break;
    default: break;
  }
}

void CyclicInstance::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  switch (index) {
    case ciTransparency:
      // Only the top byte changes. A transparency of 0.25 gives 191.25, is stored as 191 and reads
      // back as about 0.251; values outside 0 to 1 end at 255 or 0.
      m_instanceColor.rgbMul = (m_instanceColor.rgbMul & 0x00FFFFFF) | ByteOf((1.0 - value) * 255.0) << 24;
      break;
    case ciInitialAngle: m_fpInitialAngle = value; break;
    case ciSpeed: m_fpSpeed = value; break;
    case ciInitialMove: m_fpInitialMoveTime = value; break;
    case ciDuration: m_fpMoveDuration = value; break;
    default: break;
  }
}

void CyclicInstance::SetBoolean(uint32_t index, bool value) {
  S3DControllerStateLock hold(this);
  if (index == ciReverseLoop) m_bReverseLoop = value;
}

void CyclicInstance::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == ciAxisType) {
    const int32_t value = FindName(kCyclicAxisNames, kCyclicAxisCount, text);
    if (value >= 0) m_nAxisType = value;
  } else if (index == ciCurve) {
    m_curve.SetText(text);
  }
}

uint32_t CyclicInstance::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  S3DControllerStateLock hold(this);
  return index == ciCurve ? m_curve.SetVectorX(buffer, size) : 0;
}

bool CyclicInstance::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != ciAxisType) return false;
  AppendNames(kCyclicAxisNames, kCyclicAxisCount, out);
  return true;
}

// The axis vector has an effect only with the "vector" axis, so it is disabled for the fixed axes.
bool CyclicInstance::IsPropertyEnabled(uint32_t index) {
  return index != ciAxisVector || m_nAxisType == kAxisVector;
}

const char16_t* CyclicInstance::GetGroupCaption(uint32_t category) {
  return category < std::size(kGroupCaptions) ? kGroupCaptions[category] : nullptr;
}

// Advances angle and move time, then rebuilds the instance matrix. Each call starts from the
// stored rotation, zoom and angle and not from the last matrix, so rounding errors do not pile up
// in it.
void CyclicInstance::OnTimer(void*, ItemSerializer*, uint32_t elapsedMs) {
  const double dt = elapsedMs / 1000.0;
  m_fpAngle = StepAngle(m_fpAngle, dt, m_fpSpeed);
  m_fpMoveTime = StepMoveTime(m_fpMoveTime, dt, m_fpMoveDuration, m_bReverseLoop);
  S3DFloatMatrix linear = m_rotation;
  // The full product is turn, rotation, zoom, in that order. With unequal zoom factors rotation
  // and scaling do not commute, so swapping the factors would change the shape.
  linear *= S3DFloatMatrix().SetDiagonal(m_vZoom);
  const double c = std::cos(m_fpAngle), s = std::sin(m_fpAngle);
  const float cf = static_cast<float>(c), sf = static_cast<float>(s);
  S3DFloatMatrix a;
  switch (m_nAxisType) {
    case 0: a = S3DFloatMatrix(1, 0, 0, 0, cf, sf, 0, -sf, cf); break;
    case 1: a = S3DFloatMatrix(cf, 0, sf, 0, 1, 0, -sf, 0, cf); break;
    case 2: a = S3DFloatMatrix(cf, -sf, 0, sf, cf, 0, 0, 0, 1); break;
    // The float matrix takes sine and cosine before the axis, while the double matrix in
    // ApplyTransform takes the axis first.
    case kAxisVector: a.SetAxisRotation(s, c, m_vAxis); break;
    default: break;
  }
  a *= linear;
  S3DFloatVector translation = m_vPosition;
  S3DCurvePlace place;
  // A place on the curve replaces m_vPosition and is not added to it. With fewer than two points,
  // or a point that is not finite, m_vPosition stands.
  if (S3DFindCurvePlace(m_curve, m_fpMoveTime, m_fpMoveDuration, m_bReverseLoop, place)) translation = place.vPoint;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m_instanceTransform.m[i][j] = a.m[i][j];
    m_instanceTransform.m[i][3] = translation[i];
  }
}

void CyclicInstance::OnUpdateFrame(ItemSerializer*, double, intptr_t argument) {
  // Other steps leave the running angle and time alone, so the cycle goes on across them.
  if (argument != 3) return;
  m_fpAngle = InitialAngle(m_fpInitialAngle);
  // Not wrapped here: StepMoveTime in the next timer call brings a value outside the cycle into
  // range.
  m_fpMoveTime = m_fpInitialMoveTime;
}

// Both pointers lead into this object, so they hold only while it lives, and the next OnTimer
// rewrites the matrix behind them. A null argument means the caller does not want that part.
uint32_t CyclicInstance::GetInstances(const S4DFloatMatrix** transforms, const uint32_t** records) const {
  if (transforms) *transforms = &m_instanceTransform;
  static_assert(sizeof(S3DColor) == 2 * sizeof(uint32_t), "the record is the colour pair");
  // The colour pair is read as two 32-bit words; the assertion above stops the build if S3DColor
  // changes its size.
  if (records) *records = reinterpret_cast<const uint32_t*>(&m_instanceColor);
  return 1;
}

// Gives the same single instance as the other overload, but through references that are set
// without a null test and with the colours still typed.
uint32_t CyclicInstance::GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) {
  matrices = &m_instanceTransform;
  colors = &m_instanceColor;
  return 1;
}

// ---- cyclic matrix ----

using CyclicMatrix = S3DCyclicMatrixController;

// CyclicMatrixProperty numbers these rows. The numbers are not those of the cyclic instance, even
// for properties of the same name: "rot_speed" is 9 there and 6 here.
const PROPERTY_DESCRIPTOR CyclicMatrix::kProperties[kPropertyCount] = {
    {u"rot_axis_type", typeSelector, 0x101D, u"回転軸", nullptr, 0.0, 1.0},
    {u"dynamic_rotation", typeSelector, 0x100D, u"補助回転", nullptr, 0.0, 1.0},
    {u"rot_axis_vec", typeDirection, 0x1001, u"回転ベクトル", nullptr, 0.0, 1.0},
    {u"base_rotate", typeRotation, 0x1002, u"ベース回転", nullptr, 0.0, 1.0},
    {u"instance_rot", typeBoolean, 0x1001, u"インスタンス回転", nullptr, 0.0, 1.0},
    {u"rot_angle0", typeScalar, 0x1041, u"初期回転角", u"回転初期角 [deg]", -180.0, 180.0},
    {u"rot_speed", typeScalar, 0x1041, u"回転速度", u"回転速度 [deg/sec]", -360.0, 360.0},
    {u"base_position", typePosition, 0x2002, u"ベース座標", nullptr, 0.0, 1.0},
    {u"move_curve", typeBoolean, 0x2011, u"移動曲線指定", nullptr, 0.0, 1.0},
    {u"move_loop_turn", typeBoolean, 0x2001, u"移動反転ループ", nullptr, 0.0, 1.0},
    {u"move_manual", typeBoolean, 0x2001, u"移動位置指定", nullptr, 0.0, 1.0},
    {u"move_pos", typeScalar, 0x40, u"初期位置",
     u"位置（0.0～1.0）。反転ループの場合には 0.0～2.0 範囲。\nマニュアル移動でない場合には初期位置。", 0.0, 2.0},
    {u"move_duration", typeScalar, 0x2041, u"移動ループ時間", u"移動ループ時間 [sec]", 0.0, 60.0},
    {u"path_curve", typeBinary, 0x2003, u"移動曲線", nullptr, 0.0, 1.0},
};

namespace {

enum CyclicMatrixProperty : uint32_t {
  cmAxisType = 0,
  cmDynamic,
  cmAxisVector,
  cmBaseRotation,
  cmInstanceRotation,
  cmInitialAngle,
  cmSpeed,
  cmBasePosition,
  cmMoveCurve,
  cmReverseLoop,
  cmManualMove,
  cmMovePosition,
  cmDuration,
  cmCurve,
};

// The static_cast checks nothing by itself, so the runtime class is tested first. Null and other
// kinds of item give null, and the callers then skip the transform.
S3DSceneComposer::CommonSerializer* AsCommon(S3DSceneComposer::ItemSerializer* serializer) {
  return serializer && serializer->IsKindOf(&S3DSceneComposer::CommonSerializer::m_RuntimeClass)
             ? static_cast<S3DSceneComposer::CommonSerializer*>(serializer)
             : nullptr;
}

}  // namespace

CyclicMatrix::S3DCyclicMatrixController() : Controller(u"cyclic_matrix") {
  m_nFlags |= ctrlItemFlagAfterUpdate;
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

CyclicMatrix::~S3DCyclicMatrixController() = default;

S3DMatrix& CyclicMatrix::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == cmBaseRotation ? m_baseRotation : S3DMatrix();
  return out;
}

S3DVector& CyclicMatrix::GetVector(S3DVector& out, uint32_t index) {
  out = index == cmAxisVector ? m_vAxis : index == cmBasePosition ? m_vBasePosition : S3DVector{};
  return out;
}

double CyclicMatrix::GetScalar(uint32_t index) {
  switch (index) {
    case cmInitialAngle: return m_fpInitialAngle;
    case cmSpeed: return m_fpSpeed;
    case cmMovePosition: return m_fpMovePosition;
    case cmDuration: return m_fpMoveDuration;
    default: return 0.0;
  }
}

bool CyclicMatrix::GetBoolean(uint32_t index) {
  switch (index) {
    case cmInstanceRotation: return m_bInstanceRotation;
    case cmMoveCurve: return m_bMoveCurve;
    case cmReverseLoop: return m_bReverseLoop;
    case cmManualMove: return m_bManualMove;
    default: return false;
  }
}

const char16_t* CyclicMatrix::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  if (index == cmAxisType) return NameOf(kCyclicAxisNames, kCyclicAxisCount, m_nAxisType);
  if (index == cmDynamic) return NameOf(kDynamicNames, kDynamicCount, m_nDynamic);
  if (index == cmCurve) return m_curve.GetString();
  return nullptr;
}

uint32_t CyclicMatrix::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index == cmCurve ? m_curve.GetVectorX(buffer, size) : 0;
}

void CyclicMatrix::SetMatrix(uint32_t index, const S3DMatrix& value) {
  S3DControllerStateLock hold(this);
  if (index == cmBaseRotation) m_baseRotation = value;
}

void CyclicMatrix::SetVector(uint32_t index, const S3DVector& value) {
  S3DControllerStateLock hold(this);
  if (index == cmAxisVector) m_vAxis = value;
  if (index == cmBasePosition) m_vBasePosition = value;
}

void CyclicMatrix::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  switch (index) {
    case cmInitialAngle: m_fpInitialAngle = value; break;
    case cmSpeed: m_fpSpeed = value; break;
    // This is a share of the duration and not a time: OnUpdateFrame multiplies the two to get
    // seconds.
    case cmMovePosition: m_fpMovePosition = value; break;
    case cmDuration: m_fpMoveDuration = value; break;
    default: break;
  }
}

void CyclicMatrix::SetBoolean(uint32_t index, bool value) {
  S3DControllerStateLock hold(this);
  switch (index) {
    case cmInstanceRotation: m_bInstanceRotation = value; break;
    case cmMoveCurve: m_bMoveCurve = value; break;
    case cmReverseLoop: m_bReverseLoop = value; break;
    case cmManualMove: m_bManualMove = value; break;
    default: break;
  }
}

void CyclicMatrix::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == cmAxisType) {
    const int32_t value = FindName(kCyclicAxisNames, kCyclicAxisCount, text);
    if (value >= 0) m_nAxisType = value;
  } else if (index == cmDynamic) {
    const int32_t value = FindName(kDynamicNames, kDynamicCount, text);
    if (value >= 0) m_nDynamic = value;
  } else if (index == cmCurve) {
    m_curve.SetText(text);
  }
}

uint32_t CyclicMatrix::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  S3DControllerStateLock hold(this);
  return index == cmCurve ? m_curve.SetVectorX(buffer, size) : 0;
}

bool CyclicMatrix::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == cmAxisType) {
    AppendNames(kCyclicAxisNames, kCyclicAxisCount, out);
    return true;
  }
  if (index == cmDynamic) {
    AppendNames(kDynamicNames, kDynamicCount, out);
    return true;
  }
  return false;
}

// The answer follows the current axis type and m_bMoveCurve; a property that becomes disabled
// keeps its stored value.
bool CyclicMatrix::IsPropertyEnabled(uint32_t index) {
  switch (index) {
    case cmAxisVector: return m_nAxisType == kAxisVector;
    case cmReverseLoop:
    case cmMovePosition:
    case cmDuration:
    case cmCurve: return m_bMoveCurve;
    default: return true;
  }
}

const char16_t* CyclicMatrix::GetGroupCaption(uint32_t category) {
  return category < std::size(kGroupCaptions) ? kGroupCaptions[category] : nullptr;
}

void CyclicMatrix::OnTimer(void* context, ItemSerializer* serializer, uint32_t elapsedMs) {
  const double dt = elapsedMs / 1000.0;
  m_fpAngle = StepAngle(m_fpAngle, dt, m_fpSpeed);
  // A manual move takes its time from the move position in OnUpdateFrame, so the timer must not
  // advance it. The angle runs on in either case.
  if (!m_bManualMove) m_fpMoveTime = StepMoveTime(m_fpMoveTime, dt, m_fpMoveDuration, m_bReverseLoop);
  // The context is used as the scene, which ApplyTransform needs for the camera position.
  if (AsCommon(serializer)) ApplyTransform(static_cast<S3DScene*>(context), serializer);
}

// Argument 3 resets the cycle and places the item at once, without waiting for the timer. On other
// steps a manual move only gets its time anew, and the item follows at the next ApplyTransform.
void CyclicMatrix::OnUpdateFrame(ItemSerializer* serializer, double, intptr_t argument) {
  if (argument == 3) {
    m_fpAngle = InitialAngle(m_fpInitialAngle);
    // Wrapped now, so the clock starts from a time inside the cycle.
    m_fpMoveTime = S3DWrapMoveTime(m_fpMoveDuration * m_fpMovePosition,
                                   m_bReverseLoop ? m_fpMoveDuration * 2.0 : m_fpMoveDuration);
    if (AsCommon(serializer)) ApplyTransform(serializer->GetCompositionScene(), serializer);
  } else if (m_bManualMove) {
    // Duration 8 and position 0.25 give 2 seconds. A product outside the cycle may stay as it is,
    // because S3DFindCurvePlace wraps the time itself.
    m_fpMoveTime = m_fpMoveDuration * m_fpMovePosition;
  }
}

// Sets the item's position and rotation from the current angle and move time. It reads these two
// but does not advance them, so the timer and the reset can both call it without moving the cycle
// on.
void CyclicMatrix::ApplyTransform(S3DScene* scene, ItemSerializer* serializer) {
  S3DSceneComposer::CommonSerializer* common = AsCommon(serializer);
  if (!common) return;
  // 1. Position and the tangent direction.
  S3DCurvePlace place;
  if (S3DFindCurvePlace(m_curve, m_fpMoveTime, m_fpMoveDuration, m_bReverseLoop, place)) {
    // Here the curve point is an offset from the base position. Without a place on the curve the
    // item's position is not touched.
    common->SetItemPosition(m_vBasePosition + Widened(place.vPoint));
    if (m_nDynamic == dynamicAlongTangent) {
      S3DFloatVector tangent;
      BezierTangentFloat(tangent, place.vControls, 4, place.fpParameter);
      // Where control points coincide the tangent can vanish; the last usable direction is kept,
      // so the item does not lose its heading there.
      if (tangent.Length() > kShortVector) m_vLastDirection = Widened(tangent);
    }
  }
  // A copy, since the projection below changes d while m_vLastDirection has to keep the full
  // tangent for later calls.
  S3DVector d = m_vLastDirection;
  // 2. The turn about the axis.
  const double c = std::cos(m_fpAngle), s = std::sin(m_fpAngle);
  S3DMatrix r;
  switch (m_nAxisType) {
    case 0: r.RotateOnX(s, c); break;
    case 1: r.RotateOnY(s, c); break;
    case 2: r.RotateOnZ(s, c); break;
    case kAxisVector: r.SetAxisRotation(m_vAxis, s, c); break;
    default: break;
  }
  // 3-4. The turn of the reference direction onto the camera or tangent
  // direction, within the plane of the axis.
  if (m_nDynamic == dynamicByCamera || m_nDynamic == dynamicAlongTangent) {
    if (m_nDynamic == dynamicByCamera) {
      S3DMatrix global, parent;
      S3DVector position, parentPosition;
      serializer->GetGlobalTransform(global, position);
      serializer->GetParentTransform(parent, parentPosition);
      const S3DVector camera = scene ? *scene->GetCameraPosition() : S3DVector{};
      // The direction runs from the camera to the item, and the parent's inverse takes it into the
      // parent's frame. It replaces the stored tangent direction in d.
      d = parent.Inverse() * (position - camera);
    }
    // The reference is +Z except for axis 2: there +Z lies on the axis itself and would vanish in
    // the projection, so +X takes its place.
    S3DVector f{0.0, 0.0, 1.0};
    // Dropping the part of d along the axis leaves a direction in the plane of rotation, so the
    // extra turn is one about that same axis and does not tilt the item off it.
    switch (m_nAxisType) {
      case 0: d.x = 0.0; break;
      case 1: d.y = 0.0; break;
      case 2:
        d.z = 0.0;
        f = {1.0, 0.0, 0.0};
        break;
      case kAxisVector: {
        S3DVector n = m_vAxis;
        n.Normalize();
        // For the axis (0, 1, 0), d = (1, 2, 3) becomes (1, 0, 3), just as in case 1. The axis has
        // to be of unit length for this, hence the Normalize above.
        d -= n * n.InnerProduct(d);
        // An axis along Z makes f zero; the length test below then leaves the extra turn out.
        f = S3DVector{0.0, 0.0, 1.0} - n * n.z;
        break;
      }
      default: break;
    }
    // If d lies along the axis, as with a camera straight above an item that turns about Y, the
    // projection leaves no length and so no heading to turn to.
    if (d.Length() > kShortVector && f.Length() > kShortVector) {
      S3DMatrix turn;
      turn.SetVectorRotation(f, d);
      r *= turn;
    }
  }
  // 5. The base rotation last.
  r *= m_baseRotation;
  // 6. An instancing item takes the turn as its instances' base rotation,
  // set under the instance list's lock; any other item as its rotation.
  if (m_bInstanceRotation) {
    S3DInstancingItemInterface* instancing = S3DInstancingInterfaceOf<S3DInstancingItemInterface>(serializer);
    // Null for an item that offers no instancing; the code then falls through and sets the item's
    // rotation.
    if (S3DItemInstancingSerializer* member = instancing ? instancing->GetInstancingSerializer() : nullptr) {
      S3DItemInstancingSerializer::ScopedLock hold(member);
      // The return after this leaves the item's own rotation alone; without it the item would take
      // the same turn on top of its instances.
      member->SetBaseRotation(S3DQuaternion(r));
      return;
    }
  }
  common->SetRotation(r);
}

}  // namespace MirelGL
