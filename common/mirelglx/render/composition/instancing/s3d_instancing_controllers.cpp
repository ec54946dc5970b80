// The instance entry and instance rotation controllers.
#include "common/mirelglx/render/composition/instancing/s3d_instancing_controllers.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

// Supplies, spins and draws the instances of an instancing item through three scene controllers.
// The entry folds its placement into one matrix as soon as a setter runs and hands out pointers to
// it. The rotator only stores its settings; a timer step or a frame reset turns them into a
// quaternion for the item's instancing serializer. The depth controller works while drawing: it
// picks a depth function by the scene's stage, and splits each batch into opaque and translucent
// instances. Getters and setters go by property index, so the order of each property table must
// match its class's index enum.
S3D_IMPLEMENT_INSTANCING_MIXIN(S3DInstanceEntryController, "MirelGL::S3DInstanceEntryController",
                               []() -> ZSLObject* {
                                 // The cast to Controller first makes the returned ZSLObject
                                 // pointer that of the controller base, whatever other bases the
                                 // class has.
                                 return static_cast<S3DSceneComposer::Controller*>(new S3DInstanceEntryController);
                               },
                               S3DInstancingEntryInterface)
ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DInstanceRotationController, "MirelGL::S3DInstanceRotationController",
                                       []() -> ZSLObject* {
                                         return static_cast<S3DSceneComposer::Controller*>(
                                             new S3DInstanceRotationController);
                                       })
S3D_IMPLEMENT_INSTANCING_MIXIN(S3DShadowDepthFuncController, "MirelGL::S3DShadowDepthFuncController",
                               []() -> ZSLObject* {
                                 return static_cast<S3DSceneComposer::Controller*>(new S3DShadowDepthFuncController);
                               },
                               S3DItemInstancingSerializer::MultiRenderer)

namespace {

constexpr double kPi = 3.14159265358979323846;

const PROPERTY_DESCRIPTOR kEntryProperties[] = {
    {u"position", typePosition, 0x2, u"位置", nullptr, 0, 1},
    {u"rotation", typeRotation, 0, u"回転", nullptr, 0, 1},
    {u"zoom", typeZoom, 0, u"拡大", nullptr, 0, 1},
    {u"transparency", typeScalar, 0x40, u"透明度", nullptr, 0, 1},
    {u"color_mul", typeColor, 0, u"乗算色", nullptr, 0, 1},
    {u"color_add", typeColor, 0, u"加算色", nullptr, 0, 1},
};

// Angles and speeds are in degrees and the cycle in seconds; GetTurn converts to radians and
// OnTimer converts its milliseconds.
const PROPERTY_DESCRIPTOR kRotatorProperties[] = {
    {u"rotation", typeRotation, 0x1, u"ベース回転", nullptr, 0, 1},
    {u"rot_axis_type", typeSelector, 0x1d, u"回転軸", nullptr, 0, 1},
    {u"rot_axis_vec", typeDirection, 0x1001, u"回転ベクトル", nullptr, 0, 1},
    {u"rot_angle", typeScalar, 0x40, u"回転角", u"回転角 [deg]", -180, 180},
    {u"rot_speed", typeScalar, 0x40, u"回転速度", u"回転速度 [deg/sec]", -360, 360},
    {u"rot_speed_amp", typeScalar, 0x40, u"回転速度変分幅", u"回転速度変分幅 [deg/sec]", -360, 360},
    {u"rot_speed_cycle", typeScalar, 0x40, u"回転速度変分周期", u"回転速度変分周期 [sec]", 1, 10},
};

// The first four rows are chosen by RowOfPass from the stage being drawn; the last is read only by
// PrepareRender, for translucent instances.
const PROPERTY_DESCRIPTOR kDepthProperties[] = {
    {u"main_depth", typeSelector, 0xd, u"メイン深度処理", nullptr, 0, 0},
    {u"shadow_depth", typeSelector, 0xd, u"シャドウ深度処理", nullptr, 0, 0},
    {u"environment_depth", typeSelector, 0xd, u"環境深度処理", nullptr, 0, 0},
    {u"multi_pass_depth", typeSelector, 0xd, u"マルチパス深度処理", nullptr, 0, 0},
    {u"transparent_depth", typeSelector, 0xd, u"半透明インスタンス深度処理",
     u"複数インスタンス描画の際に半透明インスタンスの深度処理。\nインスタンスは半透明と分離ソートする必要があります。", 0, 0},
};

// The top byte of rgbMul is the alpha. 254 still counts as opaque, so a transparency of 0.005,
// which rounds to 254, is not split off, while 0.01 gives 252 and is.
bool IsOpaque(const S3DColor& c) { return (c.rgbMul >> 24) >= 254; }

S3DMatrix Widened(const S3DFloatMatrix& f) {
  S3DMatrix m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = f.m[i][j];
  return m;
}

// Takes the nine values row by row: k = 5 lands in row 1, column 2.
S3DMatrix Rows(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  S3DMatrix m;
  const double v[9] = {a, b, c, d, e, f, g, h, i};
  for (int k = 0; k < 9; ++k) m.m[k / 3][k % 3] = v[k];
  return m;
}

S3DMatrix Transposed(const S3DMatrix& a) {
  S3DMatrix t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t.m[i][j] = a.m[j][i];
  return t;
}

}  // namespace

// ---- instance entry

S3DInstanceEntryController::S3DInstanceEntryController() : Controller(u"instance_entry") {
  ReserveProperties(static_cast<uint32_t>(std::size(kEntryProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kEntryProperties) AddProperty(d);
  // Gives m_matInstance its values before any setter has run, since GetInstances hands out a
  // pointer to it without rebuilding.
  RebuildInstance();
}

S3DInstanceEntryController::~S3DInstanceEntryController() = default;

uint32_t S3DInstanceEntryController::AlphaOfTransparency(double t) {
  // NaN passes both comparisons of the clamp unchanged, and converting it to an integer is
  // undefined, so it is caught first.
  if (std::isnan(t)) return 0;
  const double clamped = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  // The clamp keeps the result within 0..255, so SetScalar can shift it into the top byte. For
  // example 0.5 gives 127.5, which rounds to 128.
  return uint32_t(std::nearbyint(255.0 - clamped * 255.0));
}

// Builds rotation times scale with the position as fourth column. Each zoom factor multiplies a
// column, so scaling acts along the instance's own axes before the rotation. With no rotation,
// zoom (2, 1, 1) and position (1, 2, 3), the point (1, 0, 0) goes to (3, 2, 3). Each setter of the
// three inputs must call this, or GetInstances returns an old placement.
void S3DInstanceEntryController::RebuildInstance() {
  const float p[3] = {m_vPosition.x, m_vPosition.y, m_vPosition.z};
  for (int i = 0; i < 3; ++i) {
    m_matInstance.m[i][0] = m_matRotation.m[i][0] * m_vZoom.x;
    m_matInstance.m[i][1] = m_matRotation.m[i][1] * m_vZoom.y;
    m_matInstance.m[i][2] = m_matRotation.m[i][2] * m_vZoom.z;
    m_matInstance.m[i][3] = p[i];
  }
  m_matInstance.m[3][0] = m_matInstance.m[3][1] = m_matInstance.m[3][2] = 0.0f;
  m_matInstance.m[3][3] = 1.0f;
}

void S3DInstanceEntryController::SetPosition(const S3DFloatVector& p) {
  m_vPosition = p;
  RebuildInstance();
}
void S3DInstanceEntryController::SetRotation(const S3DFloatMatrix& r) {
  m_matRotation = r;
  RebuildInstance();
}
void S3DInstanceEntryController::SetZoom(const S3DFloatVector& z) {
  m_vZoom = z;
  RebuildInstance();
}

S3DMatrix& S3DInstanceEntryController::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (index == propRotation) return out = Widened(m_matRotation);
  return Controller::GetMatrix(out, index);
}

S3DVector& S3DInstanceEntryController::GetVector(S3DVector& out, uint32_t index) {
  switch (index) {
    case propPosition: return out = S3DVector{m_vPosition.x, m_vPosition.y, m_vPosition.z};
    case propZoom: return out = S3DVector{m_vZoom.x, m_vZoom.y, m_vZoom.z};
    case propColorMul: return S3DVectorFromColor(out, m_color.rgbMul);
    case propColorAdd: return S3DVectorFromColor(out, m_color.rgbAdd);
    default: return Controller::GetVector(out, index);
  }
}

double S3DInstanceEntryController::GetScalar(uint32_t index) {
  // Read back from the stored byte, so the value is quantized: 0.5 was stored as 128 and returns
  // about 0.498.
  if (index == propTransparency) return 1.0 - double(m_color.rgbMul >> 24) / 255.0;
  return Controller::GetScalar(index);
}

void S3DInstanceEntryController::SetMatrix(uint32_t index, const S3DMatrix& value) {
  // The entry stores floats, so a value that does not fit is dropped whole and the old one stays;
  // this check comes before the index is looked at.
  if (!SceneLimits::FitsFloatReals(&value.m[0][0], 9)) return;
  if (index == propRotation) SetRotation(S3DFloatMatrix(value));
}

void S3DInstanceEntryController::SetVector(uint32_t index, const S3DVector& v) {
  if (!SceneLimits::FitsFloatVector(v)) return;
  uint32_t rgb = 0;
  switch (index) {
    case propPosition: SetPosition(S3DFloatVector{float(v.x), float(v.y), float(v.z)}); break;
    case propZoom: SetZoom(S3DFloatVector{float(v.x), float(v.y), float(v.z)}); break;
    // The alpha byte belongs to propTransparency and is kept, so tint and transparency can be set
    // in either order.
    case propColorMul: m_color.rgbMul = (m_color.rgbMul & 0xFF000000u) | S3DColorFromVector(rgb, v); break;
    case propColorAdd: m_color.rgbAdd = S3DColorFromVector(rgb, v); break;
    default: break;
  }
}

void S3DInstanceEntryController::SetScalar(uint32_t index, double t) {
  if (!SceneLimits::FitsFloat(t)) return;
  if (index == propTransparency) m_color.rgbMul = (m_color.rgbMul & 0x00FFFFFFu) | AlphaOfTransparency(t) << 24;
}

// Supplies exactly one instance. The pointers lead to this controller's own members: they last as
// long as it does, and later setter calls change what they show.
uint32_t S3DInstanceEntryController::GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) {
  matrices = &m_matInstance;
  colors = &m_color;
  return 1;
}

// ---- instance rotator

const MSystem::KEYWORD_ENTRY S3DInstanceRotationController::kAxisNames[] = {
    {u"axis_x", axisX}, {u"axis_y", axisY}, {u"axis_z", axisZ}, {u"vector", axisVector}, {nullptr, 0}};

S3DInstanceRotationController::S3DInstanceRotationController() : Controller(u"instance_rotator") {
  ReserveProperties(static_cast<uint32_t>(std::size(kRotatorProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kRotatorProperties) AddProperty(d);
  m_nFlags |= ctrlItemFlagAfterUpdate;
}

S3DInstanceRotationController::~S3DInstanceRotationController() = default;

S3DMatrix& S3DInstanceRotationController::GetMatrix(S3DMatrix& out, uint32_t index) {
  // The conditional is evaluated before the assignment, so an index other than propRotation
  // overwrites out with a default matrix.
  return out = index == propRotation ? m_matBaseRotation : S3DMatrix();
}

S3DVector& S3DInstanceRotationController::GetVector(S3DVector& out, uint32_t index) {
  return out = index == propAxisVector ? m_vAxis : S3DVector{0.0, 0.0, 0.0};
}

double S3DInstanceRotationController::GetScalar(uint32_t index) {
  switch (index) {
    case propAngle: return m_dAngle;
    case propSpeed: return m_dSpeed;
    case propSpeedAmplitude: return m_dSpeedAmplitude;
    case propSpeedCycle: return m_dSpeedCycle;
    default: return 0.0;
  }
}

const char16_t* S3DInstanceRotationController::GetString(uint32_t index) {
  return index == propAxisType ? MSystem::GetKeywordOfValue(kAxisNames, m_iAxisType) : nullptr;
}

void S3DInstanceRotationController::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (!SceneLimits::FiniteReals(&value.m[0][0], 9)) return;
  if (index == propRotation) m_matBaseRotation = value;
}

void S3DInstanceRotationController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  if (index == propAxisVector) m_vAxis = value;
}

void S3DInstanceRotationController::SetScalar(uint32_t index, double value) {
  // OnTimer adds the speeds into a running sum, where a NaN would stay until the next reset, so
  // values that are not finite are refused here.
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case propAngle: m_dAngle = value; break;
    case propSpeed: m_dSpeed = value; break;
    case propSpeedAmplitude: m_dSpeedAmplitude = value; break;
    case propSpeedCycle: m_dSpeedCycle = value; break;
    default: break;
  }
}

void S3DInstanceRotationController::SetString(uint32_t index, const char16_t* text) {
  // The current type is passed as the fallback value for the keyword lookup.
  if (index == propAxisType) m_iAxisType = int32_t(MSystem::GetKeywordValue(kAxisNames, text, m_iAxisType));
}

bool S3DInstanceRotationController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propAxisType) return false;
  // The loop ends at the null keyword that closes the table, so that entry must stay last.
  for (const MSystem::KEYWORD_ENTRY* e = kAxisNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}

bool S3DInstanceRotationController::IsPropertyEnabled(uint32_t index) {
  // The axis vector is enabled only for the "vector" type; its value is kept while another type is
  // chosen.
  return index != propAxisVector || m_iAxisType == axisVector;
}

// Advances the angle by the speed at the start of the step, a base speed plus a sine swing. With
// speed 90, amplitude 30, cycle 4 and 1 second elapsed, the phase is a quarter turn and the speed
// 120, so a 500 ms step adds 60 degrees.
void S3DInstanceRotationController::OnTimer(void*, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) {
  const double dt = double(elapsedMs) / 1000.0;
  // The lower bound keeps a zero or negative cycle from dividing by zero or reversing the phase.
  const double phase = m_dElapsed * 2.0 * kPi / std::max(m_dSpeedCycle, 1e-5);
  m_dAccumulated += (m_dSpeed + std::sin(phase) * m_dSpeedAmplitude) * dt;
  // Moved on only after the phase was taken, so the first step after a reset has a sine of 0 and
  // runs at the base speed.
  m_dElapsed += dt;
  ApplyRotation(serializer);
}

void S3DInstanceRotationController::OnUpdateFrame(S3DSceneComposer::ItemSerializer* serializer, double,
                                                  intptr_t mode) {
  // Other modes leave the running angle and clock alone.
  if (mode != 3) return;
  m_dAccumulated = 0.0;
  // The clock goes back with the angle, so the speed swing starts again from phase zero; the fixed
  // m_dAngle is not touched.
  m_dElapsed = 0.0;
  ApplyRotation(serializer);
}

S3DMatrix S3DInstanceRotationController::GetTurn() const {
  // The running and fixed angles add up in degrees: 60 accumulated and 30 fixed give a quarter
  // turn.
  const double theta = (m_dAccumulated + m_dAngle) * kPi / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const S3DMatrix rz = Rows(c, -s, 0, s, c, 0, 0, 0, 1);
  switch (m_iAxisType) {
    case axisX: return Rows(1, 0, 0, 0, c, s, 0, -s, c);
    case axisY: return Rows(c, 0, s, 0, 1, 0, -s, 0, c);
    case axisZ: return rz;
    case axisVector: {
      // P carries the axis onto z; it is a rotation, so its inverse is its
      // transpose (exact, where a general inverse would round).
      const S3DVector& v = m_vAxis;
      // h is the axis length and f the length of its part in the xz plane. Dividing by them means
      // the axis need not be a unit vector.
      const double f = std::sqrt(v.x * v.x + v.z * v.z), h = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      S3DMatrix p;
      // Products apply right to left, so the factor from the next step acts first: it swings the
      // axis about y into the yz plane, and this one then tilts it about x onto z. Axis (3, 12, 4)
      // has f = 5 and h = 13 and goes to (0, 12, 5), then (0, 0, 13).
      if (h > 1e-10) p = p * Rows(1, 0, 0, 0, f / h, -v.y / h, 0, v.y / h, f / h);
      // An axis along y has f = 0 and needs no swing, so the division is skipped. A zero axis
      // skips both steps, and the turn is then about z.
      if (f > 1e-10) p = p * Rows(v.z / f, 0, -v.x / f, 0, 1, 0, v.x / f, 0, v.z / f);
      // Carries the axis onto z, turns there and carries it back.
      return Transposed(p) * rz * p;
    }
    default: return S3DMatrix();
  }
}

// Pushes the current turn into the item's instancing serializer. A null serializer means the
// owner's, and an item without an instancing serializer is left alone.
void S3DInstanceRotationController::ApplyRotation(S3DSceneComposer::ItemSerializer* serializer) {
  if (!serializer) serializer = GetOwnerSerializer();
  auto* item = S3DInstancingInterfaceOf<S3DInstancingItemInterface>(serializer);
  S3DItemInstancingSerializer* member = item ? item->GetInstancingSerializer() : nullptr;
  if (!member) return;
  // The base rotation acts first and the turn second, so the spin axis is not tilted by the base
  // rotation.
  const S3DMatrix m = GetTurn() * m_matBaseRotation;
  S3DQuaternion q;
  q.SetMatrix(m);
  // Taken after the matrix work, so the lock covers just the write.
  S3DItemInstancingSerializer::ScopedLock hold(member);
  member->SetBaseRotation(q);
}

// ---- depth function controller

const MSystem::KEYWORD_ENTRY S3DShadowDepthFuncController::kDepthNames[] = {
    {u"default", 0}, {u"write", 1}, {u"compare", 2}, {u"compare_gt", 3}, {u"no_test", 4}, {nullptr, 0}};

S3DShadowDepthFuncController::S3DShadowDepthFuncController() : Controller(u"depth_func") {
  ReserveProperties(static_cast<uint32_t>(std::size(kDepthProperties)));
  for (const PROPERTY_DESCRIPTOR& d : kDepthProperties) AddProperty(d);
  m_nFlags |= ctrlAroundRenderModel;
}

S3DShadowDepthFuncController::~S3DShadowDepthFuncController() = default;

const char16_t* S3DShadowDepthFuncController::GetString(uint32_t index) {
  return index < kRowCount ? MSystem::GetKeywordOfValue(kDepthNames, m_nDepth[index]) : nullptr;
}

void S3DShadowDepthFuncController::SetString(uint32_t index, const char16_t* text) {
  // The bound check keeps a foreign index from writing past the row array; the row's current value
  // is the lookup fallback.
  if (index < kRowCount) m_nDepth[index] = int32_t(MSystem::GetKeywordValue(kDepthNames, text, m_nDepth[index]));
}

bool S3DShadowDepthFuncController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index >= kRowCount) return false;
  for (const MSystem::KEYWORD_ENTRY* e = kDepthNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
  return true;
}

uint32_t S3DShadowDepthFuncController::RowOfPass(int32_t kind) {
  switch (kind) {
    case 1: return rowShadow;
    case 2: return rowEnvironment;
    case 3: return rowMultiPass;
    default: return rowMain;
  }
}

void S3DShadowDepthFuncController::BeforeRenderModel(S3DScene* scene, int32_t, S3DSceneComposer::ItemSerializer*,
                                                     S3DRenderContextInterface* context, int32_t, int32_t) {
  // Without a scene the stage counts as 0, which selects the main row.
  ApplyDepthFunction(scene ? scene->GetCurrentStage() : 0, context);
}

void S3DShadowDepthFuncController::ApplyDepthFunction(int32_t passKind, S3DRenderBufferInterface* buffer) {
  const int32_t value = m_nDepth[RowOfPass(passKind)];
  // 0 ("default") leaves the buffer's depth function as it is. In stage 2 with environment_depth
  // set to "compare", the value passed is 2.
  if (buffer && value != 0) buffer->SetOptionalFeature(kDepthFunctionFeature, value, nullptr, 0);
}

// Translucent instances of each batch are drawn here with their own depth
// function; the batch keeps the opaque ones for the caller.
bool S3DShadowDepthFuncController::PrepareRender(S3DScene*, S3DRenderBufferInterface* pass,
                                                 S3DItemInstancingSerializer*, intptr_t,
                                                 S3DItemInstancingSerializer::RenderBatch* record) {
  const int32_t t = m_nDepth[rowTransparent];
  // With the translucent row at "default" the record stays untouched, and the caller draws all
  // instances together.
  if (t == 0 || !record) return true;
  // The pass may be a plain render buffer; the transformation is then neither pushed nor popped.
  auto* context = dynamic_cast<S3DRenderContextInterface*>(pass);
  if (context) context->PushTransformation();
  if (pass) pass->SetOptionalFeature(kDepthFunctionFeature, t, nullptr, 0);
  // Matrices and colours are parallel lists, so if either is missing the count is 0 and each batch
  // is skipped below.
  const uint32_t count = record->matrices && record->colors ? record->count : 0;
  m_arrayMatrix.SetLength(count);
  m_arrayColor.SetLength(count);
  if (count) {
    std::memcpy(static_cast<void*>(m_arrayMatrix.GetData()), record->matrices, sizeof(S4DFloatMatrix) * count);
    std::memcpy(static_cast<void*>(m_arrayColor.GetData()), record->colors, sizeof(S3DColor) * count);
  }
  // The caller goes on to draw from these arrays, so they must not change before it has finished;
  // the next split by this controller refills them.
  record->matrices = m_arrayMatrix.GetData();
  record->colors = m_arrayColor.GetData();
  S4DFloatMatrix* m = m_arrayMatrix.GetData();
  S3DColor* c = m_arrayColor.GetData();
  // Within the list's capacity (see DrawInstances).
  const uint32_t batchCount = std::min(record->batchCount, record->batchCapacity);
  for (uint32_t b = 0; record->batches && b < batchCount; ++b) {
    S3DItemInstancingSerializer::Batch& batch = record->batches[b];
    // An empty batch, or one reaching outside the copied lists, is passed over unchanged. The sum
    // is made in 64 bits so that it cannot wrap.
    if (batch.count <= 0 || batch.first < 0 || uint64_t(batch.first) + uint64_t(batch.count) > count) continue;
    S4DFloatMatrix* bm = m + batch.first;
    S3DColor* bc = c + batch.first;
    const int32_t n = batch.count;
    // Partitions the batch from both ends: everything before j is opaque and everything from e on
    // is translucent. Alphas 128, 255, 64 become 255, 128, 64, with j = 0 and e = 1 at the end.
    int32_t j = 0, e = n;
    while (j + 1 < e) {
      if (IsOpaque(bc[j])) {
        ++j;
        continue;
      }
      // Steps e down over translucent instances at the tail, stopping at j + 1 at the latest so
      // that it never meets j.
      do --e;
      while (e > j + 1 && !IsOpaque(bc[e]));
      if (e > j && IsOpaque(bc[e])) {
        // Matrix and colour move together to stay paired. The swaps do not keep the order of
        // instances within a group.
        std::swap(bm[j], bm[e]);
        std::swap(bc[j], bc[e]);
      }
    }
    // The loop stops with the instance at j not yet counted, so it is tested here; in the example
    // it is opaque and the count is 1.
    const int32_t opaque = IsOpaque(bc[j]) ? j + 1 : j;
    // The batch keeps its start and shrinks to the opaque front part, possibly to 0, so the caller
    // does not draw the translucent rest again.
    batch.count = opaque;
    // Draws the translucent tail straight away, ahead of the opaque instances the caller draws
    // after this returns.
    if (opaque < n && record->target)
      record->target->RenderBufferTo(pass, record->maskLow, record->maskHigh, record->firstMesh, record->endMesh,
                                     n - opaque, bm + opaque, bc + opaque);
  }
  if (context) context->PopTransformation();
  return true;
}

}  // namespace MirelGL
