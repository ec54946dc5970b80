// The bullet beam render controller.
#include "common/mirelglx/render/composition/bullets/s3d_bullet_render_controller.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using Store = S3DBulletItemInterface;
using BulletRecord = Store::BulletRecord;
using Thunder = S3DMeshShaper::ThunderContext;

namespace {

const MSystem::KEYWORD_ENTRY kShapeNames[] = {
    {u"band", S3DBulletRenderController::shapeBand},
    {u"tube", S3DBulletRenderController::shapeTube},
    {nullptr, 0},
};

const PROPERTY_DESCRIPTOR kBeamProperties[S3DBulletRenderController::kFixedRowCount] = {
    {u"render_target", typeCommand, 0x4, u"描画ターゲット", u"描画ターゲットメッシュを指定します", 0, 1},
    {u"shape_type", typeCommand, 0x15, u"形状種別", u"描画形状を指定します", 0, 1},
    {u"u_scale", typeScalar, 0, u"Ｕスケール", u"テクスチャマップｘ座標スケール（ビームを1.0とする）", 0, 1},
    {u"v_scale", typeScalar, 0, u"Ｖスケール", u"テクスチャマップｙ座標スケール（空間距離比）", 0, 1},
    {u"v_speed", typeScalar, 0, u"Ｖスクロール速度", u"テクスチャマップｙ座標スクロール速度", 0, 1},
    {u"z_bias", typeScalar, 0, u"ｚバイアス", nullptr, 0, 1},
    {u"top_cap", typeBoolean, 0, u"先端半球", u"先端に半球を付加する", 0, 1},
    {u"tail_cap", typeBoolean, 0, u"末端半球", u"末端に半球を付加する", 0, 1},
    {u"h_division", typeInteger, 0, u"周囲分割数", u"円柱水平方向の分割数", 0, 1},
    {u"cap_division", typeInteger, 0, u"半球分割数", u"半球の垂直方向の分割数", 0, 1},
    {u"top_alpha", typeScalar, 0, u"先端不透明度", u"ビーム先端の不透明度", 0, 1},
    {u"tail_alpha", typeScalar, 0, u"末端不透明度", u"ビーム末端の不透明度", 0, 1},
    {u"top_thickness", typeScalar, 0, u"ビーム先端太さ", u"ビーム先端の太さを指定します", 0, 1},
    {u"head_thickness", typeScalar, 0, u"ビーム頭太さ", u"ビームの頭位置の太さを指定します", 0, 1},
    {u"head_index", typeInteger, 0, u"ビーム頭位置", u"ビームの頭位置のインデックス（軌跡頂点）を指定します", 0, 1},
    {u"tail_thickness", typeScalar, 0, u"テイル太さ", u"ビームテイルの付け根位置の太さを指定します", 0, 1},
    {u"tail_index", typeInteger, 0, u"テイル位置", u"ビームテイルの開始位置のインデックス（軌跡頂点）を指定します", 0, 1},
    {u"end_thickness", typeScalar, 0, u"末端太さ", u"ビームテイルの末端位置の太さを指定します", 0, 1},
    {u"end_index", typeInteger, 0, u"ビーム最大長", u"ビームの最大長（軌跡頂点数）を指定します", 0, 1},
    {u"thunder_count", typeInteger, 0x1000, u"雷本数", u"稲妻効果で描画するビーム本数を指定します", 0, 1},
    {u"thunder_joint_amp", typeScalar, 0x1000, u"雷ブレ幅", u"稲妻効果によるジグザグ振幅を指定します", 0, 1},
    {u"thunder_joint", typeScalar, 0x1000, u"雷節長", u"最小のジグザグの節分割長を指定します", 0, 1},
    {u"thunder_wave_amp", typeScalar, 0x1000, u"雷振幅", u"稲妻効果による振幅を指定します", 0, 1},
    {u"thunder_wave_len", typeScalar, 0x1000, u"雷波長", u"より長いジグザグの効果の波長を指定します", 0, 1},
    {u"base_color_alpha", typeScalar, 0x2041, u"不透明度", nullptr, 0, 1},
    {u"base_color_mul", typeColor, 0x2001, u"色乗算", nullptr, 0, 1},
    {u"base_color_add", typeColor, 0x2001, u"色加算", nullptr, 0, 1},
    {u"color_division", typeInteger, 0x2011, u"色指定分割数", nullptr, 0, 1},
};

// The four rows of one level: key and label patterns.
struct LevelRow {
  const char16_t* key;
  int32_t type;
  uint32_t flags;
  const char16_t* labelHead;
};
const LevelRow kLevelRows[4] = {
    {u"color_level", typeScalar, 0x2041, u"分割位置["},
    {u"color_alpha", typeScalar, 0x2041, u"不透明度["},
    {u"color_mul", typeColor, 0x2001, u"色乗算["},
    {u"color_add", typeColor, 0x2001, u"色加算["},
};

std::u16string Decimal(int32_t i) {
  const std::string s = std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

uint32_t AlphaByte(double value) {
  const double a = std::nearbyint(value * 255.0);
  return !(a > 0.0) ? 0u : a > 255.0 ? 255u : static_cast<uint32_t>(a);
}

S3DFloatVector ToFloat(const S3DVector& v) {
  return S3DFloatVector{static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// A track count within the record's own track.
int32_t TrackCountOf(const BulletRecord& b) {
  const int32_t n = b.nTrackCount < b.nTrackCapacity ? b.nTrackCount : b.nTrackCapacity;
  return n > 0 ? n : 0;
}

}  // namespace

// ---------------------------------------------------------------- lightning holder

ZSLRuntimeClass S3DBulletRenderController::ThunderInstance::m_RuntimeClass = {
    "MirelGL::S3DBulletRenderController::ThunderInstance", &ZSLObject::m_RuntimeClass, nullptr};

S3DBulletRenderController::ThunderInstance::~ThunderInstance() = default;  // the array deletes the lines

Thunder* S3DBulletRenderController::ThunderInstance::Line(uint32_t i) {
  if (!SceneLimits::WithinCap(uint64_t{i} + 1, SceneLimits::kMaxThunderLines)) return nullptr;
  while (m_lines.GetLength() <= i) m_lines.Add(new Thunder);
  return m_lines[i];
}

// ---------------------------------------------------------------- controller

ZSLRuntimeClass S3DBulletRenderController::m_RuntimeClass = {
    "MirelGL::S3DBulletRenderController", &Store::BulletController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DBulletRenderController); }};
const ZSLRuntimeClass* S3DBulletRenderController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DBulletRenderController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DBulletRenderController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || rc == &BulletListener::m_RuntimeClass;
}

ZSLObject* S3DBulletRenderController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  return BulletController::DynamicCast(rc);
}

S3DBulletRenderController::S3DBulletRenderController() : BulletController(u"beam_renderer") {
  for (const PROPERTY_DESCRIPTOR& d : kBeamProperties) AddProperty(d);
  m_random.Randomize();
  const float positions[4] = {0.0f, 0.25f, 0.5f, 1.0f};
  const S3DColor colors[4] = {{0xFFFFFFFFu, 0x00FFFFFFu}, {0xFFFFFFFFu, 0x0000FFFFu}, {0xFFFFFFFFu, 0x000000FFu},
                              {0x00FFFFFFu, 0}};
  SetColorDivision(4);
  for (int i = 0; i < 4; ++i) {
    m_levelPositions[i] = positions[i];
    m_levelColors[i] = colors[i];
  }
}

S3DBulletRenderController::~S3DBulletRenderController() { TruncateProperties(kFixedRowCount); }

void S3DBulletRenderController::SetColorDivision(int32_t count) {
  if (count < 0) count = 0;
  if (!SceneLimits::WithinCap(count, SceneLimits::kMaxColorLevels)) count = SceneLimits::kMaxColorLevels;
  if (count == GetColorDivision() && m_levelKeys.GetLength() == 4u * static_cast<uint32_t>(count)) return;
  TruncateProperties(kFixedRowCount);
  m_levelKeys.RemoveAll();
  m_levelLabels.RemoveAll();
  // Levels made again start at zero.
  m_levelColors.SetLength(0);
  m_levelPositions.SetLength(0);
  m_levelColors.SetLength(static_cast<uint32_t>(count));
  m_levelPositions.SetLength(static_cast<uint32_t>(count));
  BuildLevelRows();
}

void S3DBulletRenderController::BuildLevelRows() {
  for (uint32_t i = 0; i < m_levelPositions.GetLength(); ++i) {
    const std::u16string n = Decimal(static_cast<int32_t>(i));
    for (const LevelRow& row : kLevelRows) {
      auto* key = new MSystem::SString((std::u16string(row.key) + n).c_str());
      auto* label = new MSystem::SString((std::u16string(row.labelHead) + n + u"]").c_str());
      m_levelKeys.Add(key);
      m_levelLabels.Add(label);
      AddProperty(key->GetString(), row.type, row.flags, label->GetString(), nullptr, 0.0, 1.0);
    }
  }
}

S3DVector& S3DBulletRenderController::GetVector(S3DVector& out, uint32_t index) {
  if (index == 25) return S3DVectorFromColor(out, m_rgbBaseMul);
  if (index == 26) return S3DVectorFromColor(out, m_rgbBaseAdd);
  if (index >= kFixedRowCount) {
    const uint32_t level = (index - kFixedRowCount) / 4, slot = (index - kFixedRowCount) % 4;
    if (level < m_levelColors.GetLength() && slot >= 2)
      return S3DVectorFromColor(out, slot == 2 ? m_levelColors[level].rgbMul : m_levelColors[level].rgbAdd);
  }
  return BulletController::GetVector(out, index);
}

void S3DBulletRenderController::SetVector(uint32_t index, const S3DVector& value) {
  if (!SceneLimits::FiniteVector(value)) return;
  uint32_t rgb = 0;
  S3DColorFromVector(rgb, value);
  if (index == 25) {
    m_rgbBaseMul = (m_rgbBaseMul & 0xFF000000u) | rgb;
    return;
  }
  if (index == 26) {
    m_rgbBaseAdd = rgb;
    return;
  }
  if (index >= kFixedRowCount) {
    const uint32_t level = (index - kFixedRowCount) / 4, slot = (index - kFixedRowCount) % 4;
    if (level < m_levelColors.GetLength() && slot >= 2) {
      S3DColor& c = m_levelColors[level];
      if (slot == 2)
        c.rgbMul = (c.rgbMul & 0xFF000000u) | rgb;
      else
        c.rgbAdd = rgb;
      return;
    }
  }
  BulletController::SetVector(index, value);
}

double S3DBulletRenderController::GetScalar(uint32_t index) {
  switch (index) {
    case 2: return m_fpUScale;
    case 3: return m_fpVScale;
    case 4: return m_fpVSpeed;
    case 5: return m_fpZBias;
    case 10: return m_fpTopAlpha;
    case 11: return m_fpTailAlpha;
    case 12: return m_fpTopThickness;
    case 13: return m_fpHeadThickness;
    case 15: return m_fpTailThickness;
    case 17: return m_fpEndThickness;
    case 20: return m_fpThunderJointAmp;
    case 21: return m_fpThunderJoint;
    case 22: return m_fpThunderWaveAmp;
    case 23: return m_fpThunderWaveLen;
    case 24: return (m_rgbBaseMul >> 24) / 255.0;
    default: break;
  }
  if (index >= kFixedRowCount) {
    const uint32_t level = (index - kFixedRowCount) / 4, slot = (index - kFixedRowCount) % 4;
    if (level < m_levelPositions.GetLength()) {
      if (slot == 0) return m_levelPositions[level];
      if (slot == 1) return (m_levelColors[level].rgbMul >> 24) / 255.0;
    }
  }
  return BulletController::GetScalar(index);
}

void S3DBulletRenderController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::FitsFloat(value)) return;
  const double unit = !(value > 0.0) ? 0.0 : value > 1.0 ? 1.0 : value;
  switch (index) {
    case 2: m_fpUScale = value; return;
    case 3: m_fpVScale = value; return;
    case 4: m_fpVSpeed = value; return;
    case 5: m_fpZBias = value; return;
    case 10: m_fpTopAlpha = unit; return;
    case 11: m_fpTailAlpha = unit; return;
    case 12: m_fpTopThickness = value; return;
    case 13: m_fpHeadThickness = value; return;
    case 15: m_fpTailThickness = value; return;
    case 17: m_fpEndThickness = value; return;
    case 20: m_fpThunderJointAmp = value; return;
    case 21: m_fpThunderJoint = value; return;
    case 22: m_fpThunderWaveAmp = value; return;
    case 23: m_fpThunderWaveLen = value; return;
    case 24: m_rgbBaseMul = (m_rgbBaseMul & 0x00FFFFFFu) | (AlphaByte(value) << 24); return;
    default: break;
  }
  if (index >= kFixedRowCount) {
    const uint32_t level = (index - kFixedRowCount) / 4, slot = (index - kFixedRowCount) % 4;
    if (level < m_levelPositions.GetLength()) {
      if (slot == 0) {
        m_levelPositions[level] = static_cast<float>(value);
        return;
      }
      if (slot == 1) {
        S3DColor& c = m_levelColors[level];
        c.rgbMul = (c.rgbMul & 0x00FFFFFFu) | (AlphaByte(value) << 24);
        return;
      }
    }
  }
  BulletController::SetScalar(index, value);
}

int32_t S3DBulletRenderController::GetInteger(uint32_t index) {
  switch (index) {
    case 8: return m_nHDivision;
    case 9: return m_nCapDivision;
    case 14: return m_nHeadIndex;
    case 16: return m_nTailIndex;
    case 18: return m_nEndIndex;
    case 19: return m_nThunderCount;
    case 27: return GetColorDivision();
    default: return BulletController::GetInteger(index);
  }
}

void S3DBulletRenderController::SetInteger(uint32_t index, int32_t value) {
  switch (index) {
    // Held to the caps: a document's 65,536 divisions would make every
    // tube beam hundreds of megabytes.
    case 8: m_nHDivision = std::min(value, SceneLimits::kMaxTubeDivisions); return;
    case 9: m_nCapDivision = std::min(value, SceneLimits::kMaxTubeCapDivisions); return;
    case 14: m_nHeadIndex = value; return;
    case 16: m_nTailIndex = value; return;
    case 18: m_nEndIndex = value; return;
    case 19: m_nThunderCount = value; return;
    case 27: SetColorDivision(value); return;
    default: BulletController::SetInteger(index, value); return;
  }
}

bool S3DBulletRenderController::GetBoolean(uint32_t index) {
  if (index == 6) return m_fTopCap;
  if (index == 7) return m_fTailCap;
  return BulletController::GetBoolean(index);
}

void S3DBulletRenderController::SetBoolean(uint32_t index, bool value) {
  if (index == 6)
    m_fTopCap = value;
  else if (index == 7)
    m_fTailCap = value;
  else
    BulletController::SetBoolean(index, value);
}

const char16_t* S3DBulletRenderController::GetString(uint32_t index) {
  if (index == 0) return m_target.GetPath();
  if (index == 1) return MSystem::GetKeywordOfValue(kShapeNames, m_nShapeType);
  return BulletController::GetString(index);
}

void S3DBulletRenderController::SetString(uint32_t index, const char16_t* text) {
  if (index == 0) {
    if (m_target.SetPath(text)) ResolveRenderTarget();
    return;
  }
  if (index == 1) {
    if (text) m_nShapeType = static_cast<int32_t>(MSystem::GetKeywordValue(kShapeNames, text, m_nShapeType));
    return;
  }
  BulletController::SetString(index, text);
}

bool S3DBulletRenderController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == 0) {
    if (auto* composition = dynamic_cast<S3DSceneComposer::Composition*>(GetComposition()))
      composition->EnumerateItemPaths(out, &S3DMeshBufferItemSerializer::m_RuntimeClass, nullptr);
    return true;
  }
  if (index == 1) {
    for (const MSystem::KEYWORD_ENTRY* e = kShapeNames; e->pwszKeyword; ++e) out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  return BulletController::GetChoiceList(index, out);
}

bool S3DBulletRenderController::IsPropertyEnabled(uint32_t index) {
  if (m_nShapeType == shapeTube) return !(index == 5 || index == 9 || index >= 27);
  return !(index == 8 || index == 9 || (index >= 24 && index <= 26));
}

const char16_t* S3DBulletRenderController::GetGroupCaption(uint32_t category) {
  static const char16_t* const kCaptions[] = {u"形状設定", u"雷設定", u"ビーム色設定"};
  return category < std::size(kCaptions) ? kCaptions[category] : nullptr;
}

uint32_t S3DBulletRenderController::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer,
                                           uint32_t flags) {
  uint32_t result = BulletController::Notify(context, serializer, flags);
  if ((flags & 0x2) && !ResolveRenderTarget()) result |= 0x2;
  return result;
}

void S3DBulletRenderController::SetRenderTarget(S3DMeshBufferItemSerializer* item, const char16_t* name) {
  m_target.Set(item, name);
}

S3DMeshBufferItemSerializer* S3DBulletRenderController::GetRenderTarget() { return m_target.Get(); }

// Found only when the item at the path is a mesh buffer item.
bool S3DBulletRenderController::ResolveRenderTarget() { return m_target.Resolve(*this, true); }

// ---------------------------------------------------------------- profile

void S3DBulletRenderController::Profile(double x, int32_t a, float& thickness, int32_t& alpha) const {
  const double starts[3] = {0.0, static_cast<double>(m_nHeadIndex), static_cast<double>(m_nTailIndex)};
  const double ends[3] = {static_cast<double>(m_nHeadIndex), static_cast<double>(m_nTailIndex),
                          static_cast<double>(m_nEndIndex)};
  const double from[3] = {m_fpTopThickness, m_fpHeadThickness, m_fpTailThickness};
  const double to[3] = {m_fpHeadThickness, m_fpTailThickness, m_fpEndThickness};
  alpha = a;
  for (int piece = 0; piece < 3; ++piece) {
    if (!(ends[piece] >= x)) continue;
    // An empty piece stands at its end.
    const double length = ends[piece] - starts[piece];
    const double t = length > 0.0 ? (x - starts[piece]) / length : 1.0;
    thickness = static_cast<float>(from[piece] + (to[piece] - from[piece]) * t);
    if (piece == 0) alpha = static_cast<int32_t>(std::nearbyint(((1.0 - m_fpTopAlpha) * t + m_fpTopAlpha) * a));
    if (piece == 2) alpha = static_cast<int32_t>(std::nearbyint((1.0 - (1.0 - m_fpTailAlpha) * t) * a));
    return;
  }
  thickness = 0.0f;  // beyond the end
}

// ---------------------------------------------------------------- lightning

void S3DBulletRenderController::OnPreUpdateBullets(Store* store, float, BulletRecord* const*, uint32_t) {
  if (!m_nThunderCount || !store) return;
  int32_t offset = 0;
  for (uint32_t i = 0;; ++i) {
    store->LockBullets();
    BulletListener* listener = i < store->GetBulletListenerCount() ? store->GetBulletListener(i) : nullptr;
    auto* other = listener ? dynamic_cast<S3DBulletRenderController*>(listener) : nullptr;
    const int32_t count = other && other != this ? other->m_nThunderCount : 0;
    store->UnlockBullets();
    if (!listener || other == this) break;
    // Past the lines a holder keeps no line is ever made: the sum stops there.
    if (count > 0)
      offset = SceneLimits::WithinCap(int64_t{offset} + count, SceneLimits::kMaxThunderLines)
                   ? offset + count
                   : static_cast<int32_t>(SceneLimits::kMaxThunderLines);
  }
  m_nThunderOffset = offset;
}

void S3DBulletRenderController::OnUpdateBullets(Store* store, float dt, BulletRecord* const* bullets, uint32_t count) {
  if (m_nThunderCount <= 0 || !store) return;
  for (uint32_t i = 0; i < count; ++i) {
    BulletRecord* b = bullets[i];
    if (!b) continue;
    store->MoveBullet(b, dt);
    if (!(b->flags & Store::bulletMoved)) continue;
    auto* holder = static_cast<ThunderInstance*>(store->FindBulletInstance(b, &ThunderInstance::m_RuntimeClass));
    if (!holder) {
      // No lines, and no holder, for a bullet without a free slot.
      if (b->nAttachments >= Store::kMaxAttachments) continue;
      holder = new ThunderInstance;
      if (!store->AttachBulletInstance(b, holder)) {
        delete holder;
        continue;
      }
    }
    const double th = b->fpThickness;
    const S3DMeshShaper::ThunderParameter p{m_fpThunderJointAmp * th, m_fpThunderJoint * th,
                                            m_fpThunderWaveAmp * th, m_fpThunderWaveLen * th};
    const int32_t tracks = TrackCountOf(*b);
    const S3DVector* track = b->Track();
    uint32_t seed = m_random.GetSeed();
    for (int32_t k = 0; k < m_nThunderCount; ++k) {
      Thunder* line = holder->Line(static_cast<uint32_t>(m_nThunderOffset) + static_cast<uint32_t>(k));
      if (!line) break;
      if (!(b->flags & Store::bulletBeamPlaced)) {
        if (b->flags & Store::bulletTrackFull) line->DropFirstKey();
        if (line->points.GetLength()) {
          line->Extend(seed, b->vHead, p);
        } else {
          line->Start(seed, track[tracks], p);
          if (tracks) line->Extend(seed, b->vHead, p);
        }
      } else if (tracks) {
        line->Start(seed, track[0], p);
        for (int32_t v = 1; v <= tracks; ++v) line->Extend(seed, track[v], p);
      }
    }
    m_random.SetSeed(seed);
  }
}

// ---------------------------------------------------------------- drawing

void S3DBulletRenderController::OnRenderBullets(void* context, Store* store, BulletRecord* const* bullets,
                                                uint32_t count) {
  m_points.SetLength(0);
  m_thicknesses.SetLength(0);
  m_alphas.SetLength(0);
  m_beams.SetLength(0);
  m_nPassVertices = 0;
  m_nSkippedBeams = 0;
  S3DMeshBufferItemSerializer* mesh = GetRenderTarget();
  if (!mesh || !store || !count) return;
  MSystem::SCriticalSection::AutoLock hold(&mesh->GetLock());
  if (mesh->GetMeshMode() != S3DMeshBufferItemSerializer::meshDynamic) return;
  S3DVertexBuffer* vb = mesh->GetDynamicVertexBuffer();
  if (!vb) return;
  vb->PushTransformation();
  vb->SetMatrixTransformation(S3DMatrix(), S3DVector{});

  // R: the bullets' space in the mesh item's (the scene's, or the bullet
  // item's with enable_transform).
  S3DMatrix gm;
  S3DVector gp;
  static_cast<S3DSceneComposer::ItemSerializer*>(mesh)->GetGlobalTransform(gm, gp);
  S3DMatrix gi;
  gi.SetInverse(gm);
  S3DMatrix rm = gi;
  S3DVector rp = gi * (S3DVector{} - gp);
  if (store->GetBulletFlags() & Store::flagTransform) {
    S3DMatrix bm;
    S3DVector bp;
    store->GetItemGlobalTransform(bm, bp);
    rm = gi * bm;
    rp = gi * (bp - gp);
  }
  S3DVector axis{0.0, 0.0, -1.0};
  S3DVector eye;
  auto* scene = static_cast<S3DScene*>(context);
  if (scene && scene->GetCurrentCamera()) {
    eye = *scene->GetEyePosition();
    axis = *scene->GetCameraTarget() - eye;
    axis.Normalize();
  }
  const S3DFloatVector axisF = ToFloat(gi * axis);
  const S3DFloatVector eyeF = ToFloat(gi * (eye - gp));

  auto push = [&](const S3DVector& point, double x, int32_t a, float thickness) {
    const S3DVector q = rm * point + rp;
    float f = 0.0f;
    int32_t alpha = a;
    Profile(x, a, f, alpha);
    m_points.Add(S4DFloatVector{static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z), 0.0f});
    m_thicknesses.Add(f * thickness);
    m_alphas.Add(alpha);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const BulletRecord* b = bullets[i];
    if (!b) continue;
    const int32_t tracks = TrackCountOf(*b);
    if (!tracks) continue;
    const int32_t a = b->alpha < 0 ? 1 : (b->alpha + 1 > 256 ? 256 : b->alpha + 1);
    if (m_nThunderCount <= 0) {
      const int32_t n = m_nEndIndex < tracks + 1 ? m_nEndIndex : tracks + 1;
      if (n <= 0) continue;
      const uint32_t first = m_points.GetLength();
      for (int32_t v = 0; v < n; ++v) push(b->Track()[v], v, a, b->fpThickness);
      DrawBeam(vb, first, static_cast<uint32_t>(n), b->fpAge, axisF, eyeF);
      continue;
    }
    auto* holder = static_cast<ThunderInstance*>(
        store->FindBulletInstance(const_cast<BulletRecord*>(b), &ThunderInstance::m_RuntimeClass));
    if (!holder) continue;
    for (int32_t k = 0; k < m_nThunderCount; ++k) {
      const Thunder* line = holder->GetLine(static_cast<uint32_t>(m_nThunderOffset) + static_cast<uint32_t>(k));
      if (!line) break;  // the lines are made in order: none after this one
      if (line->points.GetLength() < 2) continue;
      const uint32_t first = m_points.GetLength();
      for (uint32_t j = 0; j < line->points.GetLength(); ++j) {
        const S4DFloatVector& lp = line->points[j];
        push(S3DVector{lp.x, lp.y, lp.z}, line->GetKeyCount() - line->parameters[j], a, b->fpThickness);
      }
      DrawBeam(vb, first, line->points.GetLength(), b->fpAge, axisF, eyeF);
    }
  }
  vb->PopTransformation();
}

bool S3DBulletRenderController::Budget(uint64_t vertices) {
  if (!SceneLimits::WithinBudget(m_nPassVertices, vertices, 1, SceneLimits::kBeamVertexBudget)) {
    ++m_nSkippedBeams;
    return false;
  }
  m_nPassVertices += vertices;
  return true;
}

void S3DBulletRenderController::DrawBeam(S3DVertexBufferInterface* vb, uint32_t first, uint32_t count, double age,
                                         const S3DFloatVector& axis, const S3DFloatVector& eye) {
  m_beams.Add(DrawnBeam{first, count});
  const float vOffset = static_cast<float>(m_fpVSpeed * age);
  const S4DFloatVector* points = m_points.GetData() + first;
  if (m_nShapeType == shapeTube) {
    if (count <= 1 || m_nHDivision <= 1) return;
    S3DFloatMatrix frame;
    frame.RotateOnVector(S3DFloatVector{points[1].x - points[0].x, points[1].y - points[0].y, points[1].z - points[0].z});
    const S3DFloatVector side{frame.m[0][0], frame.m[1][0], frame.m[2][0]};
    const double capSpan = (m_fpTopThickness > m_fpEndThickness ? m_fpTopThickness : m_fpEndThickness) * m_fpVScale;
    const S3DMeshShaper::TubeParameter param{
        (m_fTopCap ? S3DMeshShaper::tubeStartCap : 0u) | (m_fTailCap ? S3DMeshShaper::tubeEndCap : 0u),
        1.0f,
        static_cast<uint32_t>(m_nHDivision),
        static_cast<uint32_t>(m_nCapDivision > 0 ? m_nCapDivision : 0),
        static_cast<float>(m_fpUScale),
        static_cast<float>(m_fpVScale),
        0.0f,
        vOffset,
        static_cast<float>(capSpan),
        m_rgbBaseMul,
        m_rgbBaseAdd};
    S3DMeshShaper::GridLayout layout;
    S3DMeshShaper::GridShape shape;
    if (!S3DMeshShaper::CalcTubeLayout(layout, shape, param, count, false)) return;
    if (!Budget(layout.countVertex)) return;
    S3DMeshShaper::AddTube(vb, param, side, count, points, m_thicknesses.GetData() + first, m_alphas.GetData() + first);
    return;
  }
  // Facing: from the eye to the nearest point, plus the viewing axis.
  S3DFloatVector facing = axis;
  double nearest = -1.0;
  S3DFloatVector toNearest;
  for (uint32_t i = 0; i < count; ++i) {
    const S3DFloatVector d{points[i].x - eye.x, points[i].y - eye.y, points[i].z - eye.z};
    const double l = d.Length();
    if (nearest < 0.0 || l < nearest) {
      nearest = l;
      toNearest = d;
    }
  }
  if (count) facing = toNearest + axis;
  if (facing.Length() > 0.0) facing.Normalize();
  const S3DMeshShaper::RibbonParameter param{0u,
                                             static_cast<float>(m_fpUScale),
                                             static_cast<float>(m_fpVScale),
                                             vOffset,
                                             static_cast<float>(m_fpZBias),
                                             m_levelColors.GetData(),
                                             m_levelColors.GetLength(),
                                             m_levelPositions.GetData()};
  m_opacities.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t a = m_alphas[first + i];
    m_opacities[i] = a < 0 ? 0u : static_cast<uint32_t>(a);
  }
  if (m_levelColors.GetLength() < 2) return;  // the band needs two levels
  if (!Budget(uint64_t{count} * 2)) return;     // two vertices a point
  S3DMeshShaper::AddRibbon(vb, facing, param, count, points, m_thicknesses.GetData() + first, m_opacities.GetData());
}

}  // namespace MirelGL
