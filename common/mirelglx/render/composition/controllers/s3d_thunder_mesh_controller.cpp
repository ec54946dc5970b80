// The thunder mesh controller: properties, the clock and the bolt
// generators (s3d_thunder_mesh_controller.h).
#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"

#include <cmath>
#include <iterator>
#include <limits>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

using Thunder = S3DThunderMeshController;

S3D_IMPLEMENT_MESH_CONTROLLER(S3DThunderMeshController, "MirelGL::S3DThunderMeshController",
                                       []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DThunderMeshController); })

const char16_t* const Thunder::kShapeNames[kShapeCount] = {u"sphere", u"sphere_v", u"sphere_h",
                                                           u"ring",   u"radial",   u"curve"};

// Hands the call straight to BuildMeshes, which takes only the scene, the buffers and their count;
// the serializer is not used.
void Thunder::GenerateMesh(S3DScene* context, ItemSerializer*, S3DVertexBufferInterface* const* buffers, uint32_t count) {
  BuildMeshes(context, buffers, count);
}
// Does nothing: the buffers are left as they are, and a change in the bolts has to reach them
// through GenerateMesh.
void Thunder::UpdateMesh(S3DScene*, ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) {}

// A row's position here is its property index, since the constructor adds the rows in this order.
// ThunderProperty and the four colour index tables repeat these positions as plain numbers, so a
// row inserted or moved here has to be moved there too, or the getters and setters answer for the
// wrong row.
const PROPERTY_DESCRIPTOR Thunder::kProperties[kPropertyCount] = {
    {u"gen_shape", typeSelector, 0x1D, u"生成形状", nullptr, 0.0, 1.0},
    {u"gen_count", typeScalar, 0x40, u"生成数", u"秒間の稲妻生成数", 0.0, 100.0},
    {u"gen_min_count", typeInteger, 0, u"表示最小数", nullptr, 0.0, 1.0},
    {u"gen_max_count", typeInteger, 0x1, u"表示最大数", nullptr, 0.0, 1.0},
    {u"gen_curve", typeBinary, 0x1, u"パス曲線", u"稲妻形状", 0.0, 1.0},
    {u"gen_radius", typeScalar, 0x40, u"生成半径", u"稲妻生成形状の半径", 0.0, 100.0},
    {u"gen_rotation", typeRotation, 0, u"生成回転", nullptr, 0.0, 1.0},
    {u"gen_tip_shrink", typeScalar, 0x40, u"生成先端収縮",
     u"生成形状に沿って生成する場合、稲妻先端・終端部の原点位置に対する比率", 0.0, 2.0},
    {u"thunder_life", typeScalar, 0x1040, u"稲妻寿命", u"生成された稲妻の寿命[秒]", 0.1, 2.0},
    {u"thunder_fadeout", typeScalar, 0x1040, u"稲妻フェードアウト時間", nullptr, 0.0, 1.0},
    {u"thunder_length", typeScalar, 0x1040, u"稲妻長", u"生成する稲妻の最大長に対する比率", 0.0, 1.0},
    {u"joint_amp", typeScalar, 0x1040, u"雷ブレ幅", u"稲妻の微小ジグザグ振幅を指定します", 0.0, 1.0},
    {u"joint_length", typeScalar, 0x1040, u"雷節長", u"ジグザグの節分割長を指定します", 0.0, 2.0},
    {u"wave_amp", typeScalar, 0x1040, u"雷振幅", u"稲妻の大きな振幅を指定します", 0.0, 2.0},
    {u"wave_length", typeScalar, 0x1040, u"雷波長", u"稲妻の大きな揺れの波長を指定します", 0.0, 10.0},
    {u"u_scale", typeScalar, 0x2040, u"Ｕスケール", u"テクスチャマップｘ座標スケール（幅全体を 1.0 とする）", 0.0,
     1.0},
    {u"v_scale", typeScalar, 0x2040, u"Ｖスケール", u"テクスチャマップｙ座標スケール（空間距離比）", 0.0, 10.0},
    {u"z_bias", typeScalar, 0x2040, u"ｚバイアス", nullptr, 0.0, 1.0},
    {u"thunder_thickness", typeScalar, 0x2040, u"太さ", nullptr, 0.0, 3.0},
    {u"thickness_random", typeScalar, 0x2040, u"太さランダム比率", nullptr, 0.0, 1.0},
    {u"tip_length", typeScalar, 0x2041, u"先端長さ", u"先端として扱う長さ", 0.0, 5.0},
    {u"tip_thickness", typeScalar, 0x2041, u"先端太さ比率", nullptr, 0.0, 1.0},
    {u"tip_alpha", typeScalar, 0x2041, u"先端α", nullptr, 0.0, 1.0},
    {u"alpha0", typeScalar, 0x3041, u"中心部α", nullptr, 0.0, 1.0},
    {u"mul_color0", typeColor, 0x3001, u"中心部乗算色", nullptr, 0.0, 1.0},
    {u"add_color0", typeColor, 0x3001, u"中心部加算色", nullptr, 0.0, 1.0},
    {u"alpha1", typeScalar, 0x3041, u"α[1]", nullptr, 0.0, 1.0},
    {u"mul_color1", typeColor, 0x3001, u"乗算色[1]", nullptr, 0.0, 1.0},
    {u"add_color1", typeColor, 0x3001, u"加算色[1]", nullptr, 0.0, 1.0},
    {u"color_div1", typeScalar, 0x3041, u"色分割位置[1]", nullptr, 0.0, 1.0},
    {u"alpha2", typeScalar, 0x3041, u"α[2]", nullptr, 0.0, 1.0},
    {u"mul_color2", typeColor, 0x3001, u"乗算色[2]", nullptr, 0.0, 1.0},
    {u"add_color2", typeColor, 0x3001, u"加算色[2]", nullptr, 0.0, 1.0},
    {u"color_div2", typeScalar, 0x3041, u"色分割位置[2]", nullptr, 0.0, 1.0},
    {u"alpha3", typeScalar, 0x3041, u"外延部α", nullptr, 0.0, 1.0},
    {u"mul_color3", typeColor, 0x3001, u"外延部乗算色", nullptr, 0.0, 1.0},
    {u"add_color3", typeColor, 0x3001, u"外延部加算色", nullptr, 0.0, 1.0},
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoTo31 = 2147483648.0;
constexpr const char16_t* kGroupCaptions[] = {u"稲妻生成", u"稲妻形状", u"稲妻表示", u"稲妻色"};

// Names rows 0 to 22 of kProperties, in the table's order. The colour rows from 23 on have no
// names here and are found through the index tables below.
enum ThunderProperty : uint32_t {
  tpShape = 0,
  tpRate,
  tpMinCount,
  tpMaxCount,
  tpCurve,
  tpRadius,
  tpOrientation,
  tpTipShrink,
  tpLife,
  tpFadeOut,
  tpLength,
  tpJointAmp,
  tpJointLength,
  tpWaveAmp,
  tpWaveLength,
  tpUScale,
  tpVScale,
  tpZBias,
  tpThickness,
  tpThicknessRandom,
  tpTipLength,
  tpTipThickness,
  tpTipAlpha,
};

// The colour properties: per pair its alpha, multiplied and added colour.
constexpr uint32_t kAlphaIndex[4] = {23, 26, 30, 34};
// Alpha and multiplied colour are two rows but one stored word: row 23 sets the top byte of
// m_colors[0].rgbMul and row 24 the 24 bits below it. Each setter therefore has to preserve the
// other's bits.
constexpr uint32_t kMulIndex[4] = {24, 27, 31, 35};
constexpr uint32_t kAddIndex[4] = {25, 28, 32, 36};
// These rows do not belong to a colour pair: 29 is m_stops[1] and 33 is m_stops[2]. The other
// stops have no row.
constexpr uint32_t kStopIndex[2] = {29, 33};  // stops 1 and 2

// Answers which colour pair a row belongs to, or -1 when the table does not hold it: row 31 in
// kMulIndex gives pair 2. The tables share no index, so callers can try one after another and at
// most one matches.
int32_t PairOf(const uint32_t (&table)[4], uint32_t index) {
  for (int32_t i = 0; i < 4; ++i)
    if (table[i] == index) return i;
  return -1;
}

// Past float's range: its greatest value. An infinite float is written as
// a text the reader refuses, so a reload would lose the value.
float Narrowed(double v) {
  constexpr double kGreatest = std::numeric_limits<float>::max();
  // NaN fails both comparisons and passes through unchanged; only values outside the range are
  // pulled in.
  return static_cast<float>(v > kGreatest ? kGreatest : v < -kGreatest ? -kGreatest : v);
}

// Rounds to the nearest byte and clamps at both ends, so the cast stays in range. The negated test
// also sends NaN to 0. An alpha of 0.5 arrives as 127.5 and becomes 128 in the default rounding
// mode.
uint32_t ByteOf(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 255.0) return 255;
  return static_cast<uint32_t>(std::nearbyint(value));
}

}  // namespace

// Being noexcept, this operator makes a new expression yield null, without running the
// constructor, when the heap gives no block. AddBolt's null check depends on that.
void* Thunder::Bolt::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void Thunder::Bolt::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// Reads the 32 bits as a signed number, which spreads a draw over -pi up to but not including pi:
// 0x40000000 gives pi/2 and 0x80000000 gives -pi.
double Thunder::AngleOf(uint32_t s) { return static_cast<int32_t>(s) * kPi / kTwoTo31; }
// Uses the upper 24 bits and drops the low 8. The result runs from 0 up to but not including 1:
// 0x80000000 gives 0.5, 0xFFFFFFFF gives 16777215/16777216.
double Thunder::FractionOf(uint32_t s) { return (s >> 8) / 16777216.0; }

Thunder::S3DThunderMeshController() : S3DMeshController(u"thunder_mesh") {
  m_style.nFlags = 0;
  m_style.fpUScale = 1.0f;
  m_style.fpVScale = 1.0f;
  m_style.fpVOffset = 0.0f;
  m_style.fpDepthBias = 0.0f;
  // The style points into this object's own colour and stop arrays, so edits through SetVector and
  // SetScalar show in it at once. A memberwise copy of the controller would still point at the
  // arrays of the source.
  m_style.pCrossColors = m_colors;
  m_style.nCrossPoints = 4;
  m_style.pWidthProfile = m_stops;
  m_nFlags |= ctrlItemFlagAfterUpdate;
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kProperties) AddProperty(d);
}

Thunder::~S3DThunderMeshController() = default;

S3DMatrix& Thunder::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == tpOrientation ? m_orientation : S3DMatrix();
  return out;
}

// Rows that are no colour read as the zero vector. The two lookups cannot both match, so the
// second does not overwrite the first.
S3DVector& Thunder::GetVector(S3DVector& out, uint32_t index) {
  out = S3DVector{};
  if (const int32_t k = PairOf(kMulIndex, index); k >= 0) S3DVectorFromColor(out, m_colors[k].rgbMul);
  if (const int32_t k = PairOf(kAddIndex, index); k >= 0) S3DVectorFromColor(out, m_colors[k].rgbAdd);
  return out;
}

void Thunder::SetVector(uint32_t index, const S3DVector& value) {
  uint32_t packed = 0;
  S3DColorFromVector(packed, value);
  // Only the colour bits are replaced; the top byte holds the pair's alpha, set through SetScalar.
  // This counts on packed having an empty top byte. The added colour carries no alpha row, so its
  // word is overwritten whole.
  if (const int32_t k = PairOf(kMulIndex, index); k >= 0)
    m_colors[k].rgbMul = (m_colors[k].rgbMul & 0xFF000000u) | packed;
  if (const int32_t k = PairOf(kAddIndex, index); k >= 0) m_colors[k].rgbAdd = packed;
}

double Thunder::GetScalar(uint32_t index) {
  switch (index) {
    case tpRate: return m_fpRate;
    case tpRadius: return m_fpRadius;
    case tpTipShrink: return m_fpTipShrink;
    case tpLife: return m_fpLife;
    case tpFadeOut: return m_fpFadeOut;
    case tpLength: return m_fpLength;
    case tpJointAmp: return m_zigzag.fpJointAmplitude;
    case tpJointLength: return m_zigzag.fpJointLength;
    case tpWaveAmp: return m_zigzag.fpWaveAmplitude;
    case tpWaveLength: return m_zigzag.fpWaveLength;
    case tpUScale: return m_style.fpUScale;
    case tpVScale: return m_style.fpVScale;
    case tpZBias: return m_style.fpDepthBias;
    case tpThickness: return m_fpThickness;
    case tpThicknessRandom: return m_fpThicknessRandom;
    case tpTipLength: return m_fpTipLength;
    case tpTipThickness: return m_fpTipThickness;
    case tpTipAlpha: return m_fpTipAlpha;
    default: break;
  }
  // Alpha is kept as a byte, so it reads back in steps of 1/255: a value set as 0.5 is stored as
  // 128 and returns about 0.502.
  if (const int32_t k = PairOf(kAlphaIndex, index); k >= 0) return (m_colors[k].rgbMul >> 24) / 255.0;
  if (index == kStopIndex[0]) return m_stops[1];
  if (index == kStopIndex[1]) return m_stops[2];
  return 0.0;
}

void Thunder::SetScalar(uint32_t index, double value) {
  // Used only for the rows stored as floats: both scales, the z bias and the two colour stops. The
  // other rows keep the double unchanged, and alpha goes through ByteOf.
  const float f = Narrowed(value);
  switch (index) {
    case tpRate: m_fpRate = value; return;
    case tpRadius: m_fpRadius = value; return;
    case tpTipShrink: m_fpTipShrink = value; return;
    case tpLife: m_fpLife = value; return;
    case tpFadeOut: m_fpFadeOut = value; return;
    case tpLength: m_fpLength = value; return;
    case tpJointAmp: m_zigzag.fpJointAmplitude = value; return;
    case tpJointLength: m_zigzag.fpJointLength = value; return;
    case tpWaveAmp: m_zigzag.fpWaveAmplitude = value; return;
    case tpWaveLength: m_zigzag.fpWaveLength = value; return;
    case tpUScale: m_style.fpUScale = f; return;
    case tpVScale: m_style.fpVScale = f; return;
    case tpZBias: m_style.fpDepthBias = f; return;
    case tpThickness: m_fpThickness = value; return;
    case tpThicknessRandom: m_fpThicknessRandom = value; return;
    case tpTipLength: m_fpTipLength = value; return;
    case tpTipThickness: m_fpTipThickness = value; return;
    case tpTipAlpha: m_fpTipAlpha = value; return;
    default: break;
  }
  if (const int32_t k = PairOf(kAlphaIndex, index); k >= 0)
    m_colors[k].rgbMul = (m_colors[k].rgbMul & 0x00FFFFFFu) | ByteOf(value * 255.0) << 24;
  if (index == kStopIndex[0]) m_stops[1] = f;
  if (index == kStopIndex[1]) m_stops[2] = f;
}

int32_t Thunder::GetInteger(uint32_t index) {
  return index == tpMinCount ? m_nMinCount : index == tpMaxCount ? m_nMaxCount : 0;
}

void Thunder::SetInteger(uint32_t index, int32_t value) {
  if (index == tpMinCount) m_nMinCount = value;
  if (index == tpMaxCount) m_nMaxCount = value;
}

const char16_t* Thunder::GetString(uint32_t index) {
  // A shape number outside the name table answers null instead of reading past it.
  if (index == tpShape) return m_nShape >= 0 && m_nShape < int32_t(kShapeCount) ? kShapeNames[m_nShape] : nullptr;
  if (index == tpCurve) {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    return m_curve.GetString();
  }
  return nullptr;
}

void Thunder::SetString(uint32_t index, const char16_t* text) {
  if (index == tpShape) {
    // Null text, or a name that matches no shape, leaves the current shape in place.
    for (uint32_t i = 0; text && i < kShapeCount; ++i)
      if (MSystem::SString::CompareText(kShapeNames[i], text) == 0) m_nShape = static_cast<int32_t>(i);
  } else if (index == tpCurve) {
    // The clock reads the points of "curve" bolts under the lock.
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    m_curve.SetText(text);
  }
}

uint32_t Thunder::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  // Only the curve row has variable-length data; other rows report 0 bytes.
  if (index != tpCurve) return 0;
  // The size check and the copy see one curve: the setters replace it under
  // the same lock.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_curve.GetVectorX(buffer, size);
}

uint32_t Thunder::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  if (index != tpCurve) return 0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_curve.SetVectorX(buffer, size);
}

void Thunder::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (index == tpOrientation) m_orientation = value;
}

bool Thunder::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != tpShape) return false;
  for (const char16_t* name : kShapeNames) out.Add(new MSystem::SString(name));
  return true;
}

// The two rows exclude each other: GenerateBolt reads the curve only for the curve shape, and that
// shape makes no use of the radius.
bool Thunder::IsPropertyEnabled(uint32_t index) {
  if (index == tpCurve) return m_nShape == shapeCurve;
  if (index == tpRadius) return m_nShape != shapeCurve;
  return true;
}

const char16_t* Thunder::GetGroupCaption(uint32_t category) {
  return category < std::size(kGroupCaptions) ? kGroupCaptions[category] : nullptr;
}

uint32_t Thunder::GetBoltCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_bolts.GetLength();
}

// Copies the points, so callers may pass arrays on their own stack. OnTimer reaches this through
// GenerateBolt with m_lock already held, and each of them takes it again, so the lock has to allow
// nested holds by one thread.
void Thunder::AddBolt(const S3DVector* points, uint32_t count, int32_t lifeMs) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // At the cap the new bolt is dropped silently and the living ones stay.
  if (!SceneLimits::WithinCap(uint64_t{m_bolts.GetLength()} + 1, SceneLimits::kMaxThunderBolts)) return;
  Bolt* bolt = new Bolt;
  if (!bolt) return;
  // The room is reserved before the length is set, so a failed allocation drops this one bolt and
  // the list is not touched.
  if (!bolt->points.TryReserve(count)) {
    delete bolt;
    return;
  }
  bolt->points.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) bolt->points[i] = points[i];
  bolt->nRemainingLife = lifeMs;
  m_bolts.Add(bolt);
}

// Turns seconds into whole milliseconds, 0.5 becoming 500. Zero, negative and NaN lives give 0,
// and long ones stop at the greatest int32, since casting a double outside that range is
// undefined.
int32_t Thunder::LifeMs() const {
  const double ms = m_fpLife * 1000.0;
  if (!(ms > 0.0)) return 0;
  if (ms >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(std::nearbyint(ms));
}

void Thunder::OnTimer(void*, ItemSerializer*, uint32_t elapsedMs) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Widened to 64 bits so that a large unsigned step neither turns negative against the signed
  // life nor overflows when added to the age.
  const int64_t a = elapsedMs;
  // 1. Ages and lives; the list is compacted in place.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_bolts.GetLength(); ++i) {
    Bolt* bolt = m_bolts[i];
    // The test is strict: a bolt with 30 ms left expires on a step of 30 ms.
    if (a < bolt->nRemainingLife) {
      bolt->nRemainingLife = static_cast<int32_t>(bolt->nRemainingLife - a);
    } else {
      bolt->nRemainingLife = 0;
      // An expired bolt that still has fNew set is kept through this step with no life left and
      // goes on the next. A life shorter than the timer's step therefore does not remove a bolt
      // before it has been through one step.
      if (!bolt->fNew) {
        delete bolt;
        continue;
      }
    }
    const int64_t age = bolt->nAge + a;
    // The age stops at its maximum instead of wrapping to a negative number.
    bolt->nAge = age > INT32_MAX ? INT32_MAX : static_cast<int32_t>(age);
    bolt->fNew = false;
    m_bolts[kept++] = bolt;
  }
  // The slots past the kept ones hold deleted or moved bolts: emptied
  // before the cut, which deletes what its slots hold.
  for (uint32_t i = kept; i < m_bolts.GetLength(); ++i) m_bolts[i] = nullptr;
  m_bolts.SetLength(kept);
  // 2-3. How many to make: the whole part of the expected number, one more
  // when the fraction beats a draw, at least up to the minimum count.
  const double x = a * m_fpRate / 1000.0;
  // Drawn whether or not x is above zero, so each timer step uses one number here whatever the
  // rate. Moving it into the branch would shift the sequence of later bolts.
  const double r = FractionOf(Draw());
  // Limits the bolts made in one step, not the number alive. Negative counts are taken as 0, and
  // two non-negative int32 values always fit in the unsigned sum.
  const uint32_t cap = uint32_t(m_nMaxCount > 0 ? m_nMaxCount : 0) + uint32_t(m_nMinCount > 0 ? m_nMinCount : 0);
  uint64_t create = 0;
  if (x > 0.0) {
    // With a rate of 100 and a step of 16 ms, x is 1.6: one bolt is certain and a second follows
    // when r is below 0.6. Over many steps this averages to the rate even when x stays under 1.
    // The whole part is limited before the cast, so a huge rate stays in range.
    const double whole = std::floor(x);
    create =
        whole >= double(SceneLimits::kMaxThunderBolts) ? SceneLimits::kMaxThunderBolts : static_cast<uint64_t>(whole);
    if (x - whole > r) ++create;
  }
  const int64_t living = kept;
  // Raises the number to the shortfall: with a minimum of 3, one bolt living and none due, two are
  // made.
  if (int64_t(create) + living < m_nMinCount) create = static_cast<uint64_t>(m_nMinCount - living);
  // 4. Nothing while more than the maximum live.
  if (m_nMaxCount < living) return;
  if (create > cap) create = cap;
  // AddBolt holds the list to the same cap, so the subtraction for the remaining room does not go
  // below zero.
  if (!SceneLimits::WithinCap(uint64_t{create} + kept, SceneLimits::kMaxThunderBolts))
    create = SceneLimits::kMaxThunderBolts - kept;
  // create is an upper bound: a call can add no bolt, for instance when the curve has fewer than
  // two points.
  for (uint64_t i = 0; i < create; ++i) GenerateBolt();
}

void Thunder::OnUpdateFrame(ItemSerializer*, double, intptr_t argument) {
  // Other arguments are ignored. With 3 every bolt is dropped, and the next timer step starts
  // refilling from an empty list.
  if (argument != 3) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_bolts.RemoveAll();
}

void Thunder::AddArc(const S3DMatrix& m) {
  // 16 points over e = 0 .. 1: the angle e L 2 pi, the profile b from the
  // tip shrink at both ends to 1 in the middle.
  S3DVector points[kArcPoints];
  for (uint32_t i = 0; i < kArcPoints; ++i) {
    const double e = i / double(kArcPoints - 1);
    // The length property is the share of a full turn: 0.5 draws half a circle, 1 comes back to
    // its starting angle.
    const double theta = e * m_fpLength * 2.0 * kPi;
    const double k = 2.0 * (e - 0.5);
    // k runs from -1 to 1, so both ends get radius times tip shrink. The 16 points straddle the
    // middle: the two nearest have k = -1/15 and 1/15, and with a shrink of 0 they reach 224/225
    // of the radius.
    const double rb = m_fpRadius * (1.0 - (1.0 - m_fpTipShrink) * k * k);
    // The ring lies in the XZ plane and starts on +Z; the sphere shapes use an arc in the XY plane
    // that starts at the bottom, on -Y. The matrix then turns it into place.
    const S3DVector p = m_nShape == shapeRing ? S3DVector{rb * std::sin(theta), 0.0, rb * std::cos(theta)}
                                              : S3DVector{rb * std::sin(theta), -rb * std::cos(theta), 0.0};
    points[i] = m * p;
  }
  AddBolt(points, kArcPoints, LifeMs());
}

// Makes at most one bolt of the current shape. The draws advance one shared seed, so their number
// and order decide every later bolt; the lock keeps two threads from interleaving them.
void Thunder::GenerateBolt() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const double length = m_fpLength, radius = m_fpRadius;
  switch (m_nShape) {
    case shapeSphere: {
      // Declarators in one declaration are evaluated left to right, so the three angles take their
      // draws in a fixed order. As arguments of a single call that order would be open.
      const double alpha = AngleOf(Draw()), beta = AngleOf(Draw()), gamma = AngleOf(Draw());
      S3DMatrix m = m_orientation;
      m.RotateOnY(std::sin(alpha), std::cos(alpha));
      m.RotateOnX(std::sin(beta), std::cos(beta));
      m.RotateOnZ(std::sin(gamma), std::cos(gamma));
      AddArc(m);
      return;
    }
    case shapeSphereV: {
      const double alpha = AngleOf(Draw());
      // The tilt shrinks as the arc grows: a length of 0.5 allows up to a quarter turn, a length
      // of 1 none at all.
      const double beta = -FractionOf(Draw()) * (1.0 - length) * kPi;
      S3DMatrix m = m_orientation;
      m.RotateOnY(std::sin(alpha), std::cos(alpha));
      m.RotateOnZ(std::sin(beta), std::cos(beta));
      AddArc(m);
      return;
    }
    case shapeRing: {
      const double alpha = AngleOf(Draw());
      S3DMatrix m = m_orientation;
      m.RotateOnY(std::sin(alpha), std::cos(alpha));
      AddArc(m);
      return;
    }
    case shapeSphereH: {
      // Two draws at once: the first seed read as a fraction, the new one
      // as an angle.
      const uint32_t first = Step(m_nSeed);
      m_nSeed = Jump2(m_nSeed);
      // phi runs from 0.1 to just under 3.0416, that is 0.1 short of pi. Its sine stays above
      // zero, so with a positive radius each arc lies above the XZ plane before the orientation is
      // applied.
      const double phi = FractionOf(first) * 2.9415927 + 0.1, delta = AngleOf(m_nSeed);
      S3DVector points[kArcPoints];
      for (uint32_t i = 0; i < kArcPoints; ++i) {
        const double e = i / double(kArcPoints - 1);
        const double theta = e * length * 2.0 * kPi + delta;
        const double k = 2.0 * (e - 0.5);
        const double rb = radius * (1.0 - (1.0 - m_fpTipShrink) * k * k);
        // A circle at constant phi: cos(phi) scales its width and sin(phi) its height, so near
        // pi/2 it narrows towards the top of the sphere.
        points[i] = m_orientation * S3DVector{rb * std::cos(phi) * std::cos(theta), rb * std::sin(phi),
                                              rb * std::cos(phi) * std::sin(theta)};
      }
      AddBolt(points, kArcPoints, LifeMs());
      return;
    }
    case shapeRadial: {
      // The four numbers all derive from this one starting seed, and the last of them becomes the
      // new seed.
      const uint32_t s0 = m_nSeed;
      const double v1 = static_cast<int32_t>(Step(s0)), v2 = static_cast<int32_t>(Jump2(s0)),
                   v3 = static_cast<int32_t>(Jump3(s0));
      m_nSeed = Jump4(s0);
      const double v4 = static_cast<int32_t>(m_nSeed);
      const double n = std::sqrt(v1 * v1 + v2 * v2 + v3 * v3) / kTwoTo31;
      // v4 / 2^31 lies between -1 and 1, so the reach varies about the radius by 1 - length: a
      // length of 0.8 gives 0.8 to 1.2 times the radius.
      const double lambda = (1.0 + v4 * (1.0 - length) / kTwoTo31) * radius;
      // k equals the length of (v1, v2, v3), which makes the division below yield a unit
      // direction. If all three are zero it falls back to 2^31, and the bolt collapses onto the
      // origin instead of dividing by zero.
      const double k = n > 0.0 ? kTwoTo31 * n : kTwoTo31;
      // The middle point reuses the components in rotated order: it has the same length before
      // scaling, so it sits at half the reach but in another direction, which bends the bolt.
      const S3DVector points[3] = {
          {0.0, 0.0, 0.0}, S3DVector{v3, v1, v2} * (lambda / 2.0 / k), S3DVector{v1, v2, v3} * (lambda / k)};
      AddBolt(points, 3, LifeMs());
      return;
    }
    case shapeCurve: {
      const uint32_t n = m_curve.GetPointCount();
      // Fewer than two points form no segment, and n - 2 below would wrap, so no bolt is made.
      if (n < 2) return;
      // Eight samples for each curve point covered: 4 points at a length of 0.5 give (3 * 0.5 + 1)
      // * 8 = 20.
      double want = std::nearbyint(((n - 1) * length + 1.0) * 8.0);
      // The negated test also catches NaN. The floor of 8 keeps m - 1 above zero for the division
      // in the loop.
      if (!(want >= 8.0)) want = 8.0;
      const uint32_t m = want >= double(SceneLimits::kMaxThunderCurvePoints) ? SceneLimits::kMaxThunderCurvePoints
                                                                             : static_cast<uint32_t>(want);
      // The start is picked so that the stretch ends within the curve: a length of 0.5 starts
      // somewhere from 0 to just under 0.5. A length above 1 would give a negative start, which
      // becomes 0.
      double u0 = FractionOf(Draw()) * (1.0 - length);
      if (!(u0 > 0.0)) u0 = 0.0;
      MSystem::SArray<S3DVector> points;
      points.SetLength(m);
      for (uint32_t j = 0; j < m; ++j) {
        double u = j * length / (m - 1) + u0;
        if (!(u > 0.0)) u = 0.0;
        const double x = (n - 1) * u;
        double k = std::floor(x), t = x - k;
        // At the curve's end x has no segment of its own, so the last one is used at its end
        // point: with 4 points and u = 1, x is 3, and k becomes 2 with t = 1. Samples past the end
        // stay on that point too.
        if (!(k < n - 1)) {
          k = n - 2;
          t = 1.0;
        }
        S3DFloatVector c[4];
        GetCurveSegment(m_curve, static_cast<uint32_t>(k), c);
        // The cubic in double.
        const double h = 1.0 - t, w0 = h * h * h, w1 = 3.0 * t * h * h, w2 = 3.0 * t * t * h, w3 = t * t * t;
        // The weights are those of a cubic Bezier and add up to 1: t = 0 gives c[0] and t = 1
        // gives c[3], so neighbouring segments join wherever they share that point.
        points[j] = {c[0].x * w0 + c[1].x * w1 + c[2].x * w2 + c[3].x * w3,
                     c[0].y * w0 + c[1].y * w1 + c[2].y * w2 + c[3].y * w3,
                     c[0].z * w0 + c[1].z * w1 + c[2].z * w2 + c[3].z * w3};
      }
      AddBolt(points.GetData(), m, LifeMs());
      return;
    }
    default: return;
  }
}

}  // namespace MirelGL
