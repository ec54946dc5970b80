// The common effect item, and the glow, depth-of-field and curtain items.
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"

#include <cfloat>
#include <cmath>
#include <iterator>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

// The first matching row wins, and the pointer returned is the table's own string. A value without
// a row gives null, which the GetString methods below turn into an empty string.
const char16_t* S3DNameOfValue(const S3DNamedValue* rows, uint32_t count, int32_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if (rows[i].value == value) return rows[i].name;
  return nullptr;
}

// Text must match a row's name exactly, including case. On null or unknown text the value is left
// as it was, so a caller may pass a live member directly and keep its old setting when the name is
// bad.
bool S3DValueOfName(const S3DNamedValue* rows, uint32_t count, const char16_t* name, int32_t& value) {
  if (!name) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (std::u16string_view(rows[i].name) == std::u16string_view(name)) {
      value = rows[i].value;
      return true;
    }
  return false;
}

void S3DAppendNames(const S3DNamedValue* rows, uint32_t count, MSystem::SObjectArray<MSystem::SString>& out) {
  for (uint32_t i = 0; i < count; ++i) out.Add(new MSystem::SString(rows[i].name));
}

int32_t S3DRoundHeld(double x, int32_t low, int32_t high) {
  // NaN compares false with everything and would reach the integer cast, so it is settled first,
  // as 0 or, when 0 lies outside the range, the bound nearest to it.
  if (std::isnan(x)) return low > 0 ? low : (high < 0 ? high : 0);
  const double v = std::nearbyint(x);
  // The bounds are compared while the number is still a double, so the cast only sees values that
  // fit. In the default rounding mode halves go to the even neighbour: 127.5 gives 128 and 2.5
  // gives 2.
  return v <= low ? low : v >= high ? high : int32_t(v);
}

// Tells whether a property value may be stored. NaN and infinities are refused, and with single
// set so are magnitudes a float cannot hold. The SetScalar methods drop a refused value and keep
// the old one.
bool S3DKeepableScalar(double value, bool single) {
  return std::isfinite(value) && (!single || std::fabs(value) <= double(FLT_MAX));
}

// ---- Common effect item ----

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DCommonEffectorItemSerializer, S3DSceneComposer::ItemBasicSerializer,
                                 "MirelGL::S3DCommonEffectorItemSerializer")

const PROPERTY_DESCRIPTOR S3DCommonEffectorItemSerializer::kEffectorProperties[2] = {
    {u"effector_class", typeSelector, 0x101D, u"効果パスクラス", u"効果を実行するパスを指定します", 0, 0},
    {u"effector_priority", typeInteger, 0x1001, u"効果順序",
     u"効果を実行する順序を指定します（数値の小さいものから順に実行）", 0, 0},
};
// These two rows come after the common item rows, and the derived items' own rows follow from
// index 21. Adding or removing a row here would shift the indices that the switches in the derived
// classes rely on.
const PROPERTY_DESCRIPTOR_LIST S3DCommonEffectorItemSerializer::kEffectorChain = {
    &S3DSceneComposer::ItemCommonSerializer::kItemChain, 2, kEffectorProperties};
const S3DNamedValue S3DCommonEffectorItemSerializer::kClassNames[3] = {
    {u"above", classAbove}, {u"below", classBelow}, {u"local_space", classLocalSpace}};

S3DCommonEffectorItemSerializer::S3DCommonEffectorItemSerializer(const char16_t* keyword,
                                                                 const PROPERTY_DESCRIPTOR_LIST* chain)
    : ItemBasicSerializer(keyword, chain) {
  // This is the layer of the item itself, and it must be the prerender phase because
  // OnItemRenderEvent hands the effector over only then. The effector's own layer is a separate
  // number, shown as the priority property.
  S3DScene::Item::SetDrawLayer(S3DScene::phasePrerender);
}

// The scene's frame lists, which may have borrowed the effector, are
// reached through the space the item is still in, and through the scene
// that borrowed it when the item was taken out first.
S3DCommonEffectorItemSerializer::~S3DCommonEffectorItemSerializer() {
  UnlistFromSpace();
  S3DScene::Space* parent = S3DScene::Item::GetParentSpace();
  S3DScene* scene = parent ? parent->GetScene() : nullptr;
  if (scene) scene->WithdrawSortedEffector(m_pEffector);
  auto* lent = static_cast<S3DScene*>(m_lentScene.GetTarget());
  // The two scenes differ when the item has moved or been taken out since it last lent its
  // effector. When they are the same, one withdrawal is enough.
  if (lent && lent != scene) lent->WithdrawSortedEffector(m_pEffector);
  m_lentScene.SetReference(nullptr);
}

// Hiding takes the effector off the space's list at once. Showing the item adds nothing here; the
// next prerender event lists it again.
void S3DCommonEffectorItemSerializer::SetItemVisible(bool visible) {
  ItemBasicSerializer::SetItemVisible(visible);
  if (!visible) UnlistFromSpace();
}

void S3DCommonEffectorItemSerializer::OnLeavingSpace(S3DScene::Space* space) {
  ItemBasicSerializer::OnLeavingSpace(space);
  UnlistFromSpace();
}

// Works from the remembered space and not from the current parent, so it still finds the right
// list after the item has moved. With nothing listed it does nothing, so callers need not check
// first.
void S3DCommonEffectorItemSerializer::UnlistFromSpace() {
  auto* space = static_cast<S3DScene::Space*>(static_cast<MGLObject*>(m_listedSpace.GetTarget()));
  if (space) space->RemoveEffector(m_pEffector);
  m_listedSpace.SetReference(nullptr);
}

int32_t S3DCommonEffectorItemSerializer::GetInteger(uint32_t index) {
  if (index == kEffectorPriorityIndex) return m_pEffector ? m_pEffector->GetDrawLayer() : 0;
  return ItemBasicSerializer::GetInteger(index);
}

void S3DCommonEffectorItemSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index == kEffectorPriorityIndex) {
    // An unchanged priority returns early, so the effector does not lose its place in the list for
    // nothing.
    if (!m_pEffector || m_pEffector->GetDrawLayer() == value) return;
    m_pEffector->SetDrawLayer(value);
    UnlistFromSpace();  // a space's list is sorted on joining: it joins again in order
    return;
  }
  ItemBasicSerializer::SetInteger(index, value);
}

const char16_t* S3DCommonEffectorItemSerializer::GetString(uint32_t index) {
  if (index == kEffectorClassIndex) {
    const char16_t* name = S3DNameOfValue(kClassNames, 3, m_nEffectorClass);
    return name ? name : u"";
  }
  return ItemBasicSerializer::GetString(index);
}

void S3DCommonEffectorItemSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index == kEffectorClassIndex) {
    // Unknown text keeps the current class. No list is touched here: InsertEffector notices a
    // change away from the local class at the next prerender event and unlists the effector then.
    S3DValueOfName(kClassNames, 3, text, m_nEffectorClass);
    return;
  }
  ItemBasicSerializer::SetString(index, text);
}

bool S3DCommonEffectorItemSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == kEffectorClassIndex) {
    S3DAppendNames(kClassNames, 3, out);
    return true;
  }
  return ItemBasicSerializer::GetChoiceList(index, out);
}

bool S3DCommonEffectorItemSerializer::IsPropertyEnabled(uint32_t index) {
  // Index 18 and up covers the two effector rows and the rows that derived items add, so a new
  // effect property is enabled without a change here. Of the lower rows only 6 and 14 are open.
  return index > 17 || index == 6 || index == 14;
}

const char16_t* S3DCommonEffectorItemSerializer::GetGroupCaption(uint32_t group) {
  return group == 0 ? u"基本設定" : group == 1 ? u"効果設定" : nullptr;
}

void S3DCommonEffectorItemSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  ItemBasicSerializer::OnItemRenderEvent(scene, layer);
  if (layer == S3DScene::phasePrerender) InsertEffector(scene);
}

// Runs at each prerender event and brings the lists in line with the item's present state. The
// scene's lists are handed the effector each time, while a space's list keeps it until
// UnlistFromSpace, which is why only the space needs a membership test.
void S3DCommonEffectorItemSerializer::InsertEffector(S3DScene* scene) {
  S3DScene::Space* parent = S3DScene::Item::GetParentSpace();
  const bool local = m_pEffector && IsItemVisible() && m_nEffectorClass == classLocalSpace && parent;
  // A stale listing is dropped before the early return below, so that an item that was hidden,
  // changed class or moved to another space does not stay in the old space's list.
  if (!local || m_listedSpace.GetTarget() != static_cast<MGLObject*>(parent)) UnlistFromSpace();
  if (!scene || !m_pEffector || !IsItemVisible()) return;
  switch (m_nEffectorClass) {
    case classAbove:
      // The scene is remembered before it gets the effector, so the destructor can withdraw it
      // even if the item has left its space by then.
      m_lentScene.SetReference(scene);
      scene->InsertSortedEffector(m_pEffector);  // takes the scene's list lock
      return;
    case classBelow:
      m_lentScene.SetReference(scene);
      scene->InsertSortedPostEffector(m_pEffector);
      return;
    case classLocalSpace:
      // The test prevents a second entry on later frames. The space is recorded only when the
      // effector is really added, which ties the later removal to this addition.
      if (parent && !parent->HasEffector(m_pEffector)) {
        parent->AddEffector(m_pEffector);
        m_listedSpace.SetReference(parent);
      }
      return;
    default:
      return;
  }
}

// ---- Glow ----

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DGlowEffectSerializer, S3DCommonEffectorItemSerializer,
                                 "MirelGL::S3DGlowEffectSerializer")

const PROPERTY_DESCRIPTOR S3DGlowEffectSerializer::kGlowProperties[5] = {
    {u"glow_source", typeSelector, 0x100D, u"ソース", u"グロー効果に使用する入力チャネル", 0, 0},
    {u"glow_gauss", typeScalar, 0x1040, u"ガウス", u"ぼかし係数", 0, 20},
    {u"gauss_sampling_scale", typeScalar, 0x1040, u"サンプリングスケール", u"ぼかし処理でのサンプリングスケール", 1, 4},
    {u"glow_brightness", typeScalar, 0x1040, u"輝度", nullptr, 0, 2},
    {u"effect_alpha", typeScalar, 0x1040, u"描画適用度", nullptr, 0, 1},
};
// With the common effector rows ahead of them, these five rows take indices 21 to 25, the numbers
// used in the methods below. Reordering the table means changing those switches too.
const PROPERTY_DESCRIPTOR_LIST S3DGlowEffectSerializer::kGlowChain = {&kEffectorChain, 5, kGlowProperties};
const S3DNamedValue S3DGlowEffectSerializer::kSourceNames[2] = {{u"composed", 0}, {u"emission", 1}};

S3DGlowEffectSerializer::S3DGlowEffectSerializer() : S3DCommonEffectorItemSerializer(u"glow_effector", &kGlowChain) {
  m_pEffector = &m_glow;
  m_nEffectorClass = classBelow;
  // Lower priorities run first, so by default glow at 20 comes before depth of field at 22.
  m_glow.SetDrawLayer(20);
  m_glow.SetEffectAlpha(1.0f);
}

const char16_t* S3DGlowEffectSerializer::GetString(uint32_t index) {
  if (index == 21) {
    const char16_t* name = S3DNameOfValue(kSourceNames, 2, m_glow.GetSource());
    return name ? name : u"";
  }
  return S3DCommonEffectorItemSerializer::GetString(index);
}

void S3DGlowEffectSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != 21) return S3DCommonEffectorItemSerializer::SetString(index, text);
  int32_t source = m_glow.GetSource();
  if (S3DValueOfName(kSourceNames, 2, text, source)) m_glow.SetSource(source);
}

bool S3DGlowEffectSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != 21) return S3DCommonEffectorItemSerializer::GetChoiceList(index, out);
  S3DAppendNames(kSourceNames, 2, out);
  return true;
}

double S3DGlowEffectSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 22: return m_glow.GetGauss();
    case 23: return m_glow.GetSamplingScale();
    case 24: return m_glow.GetBrightness();
    case 25: return m_glow.GetEffectAlpha();
    default: return S3DCommonEffectorItemSerializer::GetScalar(index);
  }
}

void S3DGlowEffectSerializer::SetScalar(uint32_t index, double value) {
  // Only this item's own float rows are checked; other indices go on to the base class, which
  // decides for itself. The check must precede the casts, since a double beyond the float range
  // has no defined conversion.
  if (index >= 22 && index <= 25 && !S3DKeepableScalar(value, true)) return;
  switch (index) {
    case 22: return m_glow.SetGauss(float(value));
    case 23: return m_glow.SetSamplingScale(float(value));
    case 24: return m_glow.SetBrightness(float(value));
    case 25: return m_glow.SetEffectAlpha(float(value));
    default: return S3DCommonEffectorItemSerializer::SetScalar(index, value);
  }
}

const char16_t* S3DGlowEffectSerializer::GetGroupCaption(uint32_t group) {
  return group == 1 ? u"グロー設定" : S3DCommonEffectorItemSerializer::GetGroupCaption(group);
}

// ---- Depth of field ----

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DDepthOfFieldEffectSerializer, S3DCommonEffectorItemSerializer,
                                 "MirelGL::S3DDepthOfFieldEffectSerializer")

const PROPERTY_DESCRIPTOR S3DDepthOfFieldEffectSerializer::kDepthProperties[3] = {
    {u"blur_gauss", typeScalar, 0x1040, u"ガウス", u"ぼかし係数", 0, 20},
    {u"dof_near_depth", typeScalar, 0x1000, u"手前深度", nullptr, 0, 0},
    {u"dof_far_depth", typeScalar, 0x1000, u"奥深度", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DDepthOfFieldEffectSerializer::kDepthChain = {&kEffectorChain, 3, kDepthProperties};

S3DDepthOfFieldEffectSerializer::S3DDepthOfFieldEffectSerializer()
    : S3DCommonEffectorItemSerializer(u"dof_effector", &kDepthChain) {
  m_pEffector = &m_depth;
  m_nEffectorClass = classBelow;
  m_depth.SetDrawLayer(22);
}

double S3DDepthOfFieldEffectSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 21: return m_depth.GetGauss();
    case 22: return m_depth.GetNearDepth();
    case 23: return m_depth.GetFarDepth();
    default: return S3DCommonEffectorItemSerializer::GetScalar(index);
  }
}

void S3DDepthOfFieldEffectSerializer::SetScalar(uint32_t index, double value) {
  if (index >= 21 && index <= 23 && !S3DKeepableScalar(value, true)) return;
  switch (index) {
    case 21: return m_depth.SetGauss(float(value));
    // The effector takes both depths in one call, so each of these two cases passes the other
    // depth back unchanged.
    case 22: return m_depth.SetDepthRange(float(value), m_depth.GetFarDepth());
    case 23: return m_depth.SetDepthRange(m_depth.GetNearDepth(), float(value));
    default: return S3DCommonEffectorItemSerializer::SetScalar(index, value);
  }
}

bool S3DDepthOfFieldEffectSerializer::IsPropertyEnabled(uint32_t index) {
  return index == 0 || S3DCommonEffectorItemSerializer::IsPropertyEnabled(index);
}

const char16_t* S3DDepthOfFieldEffectSerializer::GetGroupCaption(uint32_t group) {
  return group == 1 ? u"被写界深度" : S3DCommonEffectorItemSerializer::GetGroupCaption(group);
}

// Focuses on the item's own position: the distance is measured along the camera's viewing
// direction, not straight to the item. With the eye at the origin looking at (0, 0, 10), an item
// at (3, 0, 4) gives 4, not 5. Without a usable camera the last focus distance stays in force.
void S3DDepthOfFieldEffectSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  S3DScene::Item* current = scene && layer == S3DScene::phasePrerender ? scene->GetCurrentCamera() : nullptr;
  if (current && current->IsKindOf(&S3DScene::Camera::m_RuntimeClass)) {
    auto* camera = static_cast<S3DScene::Camera*>(current);
    S3DMatrix m;
    S3DVector t;
    camera->GetParentTransform(m, t);
    // Eye and target are both carried through the camera's parent transform, so they are in the
    // same space as the item's global position used below.
    const S3DVector eye = m * camera->GetCameraPosition() + t;
    const S3DVector target = m * camera->GetCameraTarget() + t;
    S3DVector direction = target - eye;
    const double length = direction.Length();
    // An eye and target in the same place leave the direction as the zero vector, which makes the
    // focus distance 0 instead of dividing by zero.
    if (length > 0.0) direction = direction * (1.0 / length);
    S3DMatrix im;
    S3DVector p;
    S3DScene::Item::GetGlobalTransform(im, p);
    m_depth.SetFocusDistance(float(std::fabs((p - eye).InnerProduct(direction))));
  }
  // The base call comes last so that the effector already holds this frame's focus distance when
  // it is handed over.
  S3DCommonEffectorItemSerializer::OnItemRenderEvent(scene, layer);
}

// ---- Curtain ----

MGLX_IMPLEMENT_EFFECT_ITEM_CLASS(S3DCurtainEffectSerializer, S3DCommonEffectorItemSerializer,
                                 "MirelGL::S3DCurtainEffectSerializer")

const PROPERTY_DESCRIPTOR S3DCurtainEffectSerializer::kCurtainProperties[6] = {
    {u"glow_gauss", typeScalar, 0x1040, u"ガウス", u"ぼかし係数", 0, 20},
    {u"gauss_sampling_scale", typeScalar, 0x1040, u"サンプリングスケール", u"ぼかし処理でのサンプリングスケール", 1, 4},
    {u"effect_alpha", typeScalar, 0x1040, u"ぼかし適用度", nullptr, 0, 1},
    {u"curtain_color", typeColor, 0x1000, u"重ね色", nullptr, 0, 0},
    {u"curtain_alpha", typeScalar, 0x1040, u"重ね色α", nullptr, 0, 1},
    {u"curtain_fade", typeScalar, 0x1040, u"重ね色フェード", nullptr, 0, 1},
};
// These rows take indices 21 to 26. Rows 24 and 25, the colour and its alpha, share one colour
// word, so each setter must preserve the other's bits.
const PROPERTY_DESCRIPTOR_LIST S3DCurtainEffectSerializer::kCurtainChain = {&kEffectorChain, 6, kCurtainProperties};

namespace {

uint32_t Channel(uint32_t word, int shift) { return (word >> shift) & 0xFF; }

// Each of the four channels times k / 256.
uint32_t ScaleColor(uint32_t color, uint32_t k) {
  uint32_t out = 0;
  // A factor of 256 keeps a channel exactly, and 128 turns 255 into 127. The factor must not
  // exceed 256, or a channel could spill into the one above it.
  for (int shift = 0; shift < 32; shift += 8) out |= (Channel(color, shift) * k / 256) << shift;
  return out;
}

// s over a: colour channels add a's share left by s's alpha (saturated),
// alphas combine as coverages.
uint32_t Over(uint32_t s, uint32_t a) {
  // The colour of s is added without being multiplied by its alpha, so s must come already scaled.
  // StepFlashes ensures this by scaling colour and alpha together.
  const uint32_t sa = Channel(s, 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = Channel(s, shift) + Channel(a, shift) * (256 - sa) / 256;
    out |= (c > 255 ? 255 : c) << shift;
  }
  // Works on what both layers let through: alphas of 128 and 128 give 255 - 127 * 128 / 256 = 192.
  // An s with alpha 0 leaves the alpha of a unchanged.
  const uint32_t alpha = 255 - (255 - Channel(a, 24)) * (256 - sa) / 256;
  return out | alpha << 24;
}

// Channel-wise (target k + start (256 - k)) / 256, saturated.
uint32_t MixColor(uint32_t start, uint32_t target, uint32_t k) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // At k = 0 the result is exactly the start and at 256 exactly the target; 64 takes a channel
    // from 0 to 50 on the way to 200. A k above 256 would wrap the unsigned difference, so callers
    // must hold it.
    const uint32_t c = (Channel(target, shift) * k + Channel(start, shift) * (256 - k)) / 256;
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

// Elapsed counters stop at the largest value instead of wrapping.
uint32_t AddSaturated(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

S3DCurtainEffectSerializer::S3DCurtainEffectSerializer()
    : S3DCommonEffectorItemSerializer(u"shading_effector", &kCurtainChain) {
  m_pEffector = &m_curtain;
  m_nEffectorClass = classBelow;
  m_curtain.SetDrawLayer(20);
  m_curtain.SetEffectAlpha(1.0f);
  // The timer flag is OR-ed in so that the flags already set on the item survive.
  S3DScene::Item::SetItemFlags(S3DScene::Item::GetItemFlags() | S3DScene::Item::itemTimer);
}

S3DCurtainEffectSerializer::~S3DCurtainEffectSerializer() = default;

double S3DCurtainEffectSerializer::GetScalar(uint32_t index) {
  switch (index) {
    case 21: return m_curtain.GetGauss();
    case 22: return m_curtain.GetSamplingScale();
    case 23: return m_curtain.GetEffectAlpha();
    case 25: return Channel(m_curtain.GetCurtainColor(), 24) / 255.0;
    case 26: return m_curtain.GetCurtainStrength() / 256.0;
    default: return S3DCommonEffectorItemSerializer::GetScalar(index);
  }
}

void S3DCurtainEffectSerializer::SetScalar(uint32_t index, double value) {
  // Rows 25 and 26 need no such check, because S3DRoundHeld turns NaN into 0 and infinities into
  // the nearer bound.
  if (index >= 21 && index <= 23 && !S3DKeepableScalar(value, true)) return;
  switch (index) {
    case 21: return m_curtain.SetGauss(float(value));
    case 22: return m_curtain.SetSamplingScale(float(value));
    case 23: return m_curtain.SetEffectAlpha(float(value));
    case 25: {
      // Alpha is stored in 255 steps and strength in 256, so they read back differently: 0.5
      // becomes 128 in both, which returns about 0.502 for alpha and exactly 0.5 for strength.
      const uint32_t alpha = uint32_t(S3DRoundHeld(value * 255.0, 0, 255));
      return m_curtain.SetCurtainColor((m_curtain.GetCurtainColor() & 0x00FFFFFFu) | alpha << 24);
    }
    case 26: return m_curtain.SetCurtainStrength(S3DRoundHeld(value * 256.0, 0, 256));
    default: return S3DCommonEffectorItemSerializer::SetScalar(index, value);
  }
}

S3DVector& S3DCurtainEffectSerializer::GetVector(S3DVector& out, uint32_t index) {
  if (index == 24) return S3DVectorFromColor(out, m_curtain.GetCurtainColor());
  return S3DCommonEffectorItemSerializer::GetVector(out, index);
}

void S3DCurtainEffectSerializer::SetVector(uint32_t index, const S3DVector& value) {
  if (index != 24) return S3DCommonEffectorItemSerializer::SetVector(index, value);
  uint32_t color = 0;
  S3DColorFromVector(color, value);
  // Only the three colour channels are replaced. The top byte belongs to the alpha row and is
  // carried over.
  m_curtain.SetCurtainColor((color & 0x00FFFFFFu) | (m_curtain.GetCurtainColor() & 0xFF000000u));
}

const char16_t* S3DCurtainEffectSerializer::GetGroupCaption(uint32_t group) {
  return group == 1 ? u"ぼかし効果設定" : S3DCommonEffectorItemSerializer::GetGroupCaption(group);
}

// The effector's timer and the item's own two timer entries all end in Step, so flashes and
// animations advance by the same code whichever one is called.
void S3DCurtainEffectSerializer::Effector::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  m_owner.Step(scene, scene, elapsedMs);
}

void S3DCurtainEffectSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) { Step(scene, scene, elapsedMs); }

// No scene is known on this path, so redraw requests are counted but not posted.
void S3DCurtainEffectSerializer::OnTimer(void* context, uint32_t elapsedMs) { Step(nullptr, context, elapsedMs); }

void S3DCurtainEffectSerializer::RequestRedraw(S3DScene* scene) {
  ++m_nRedrawRequests;
  if (scene) scene->PostSceneUpdate();
}

void S3DCurtainEffectSerializer::Step(S3DScene* scene, void* context, uint32_t elapsedMs) {
  // The controllers' step, with their layer requests OR-ed into the item.
  ItemCommonSerializer::OnTimer(context, elapsedMs);
  // One lock covers both queues for the whole step. StepFlashes, StepAnimations, ReadValues and
  // WriteValues take no lock themselves and rely on their caller holding it.
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  StepFlashes(scene, elapsedMs);
  StepAnimations(scene, elapsedMs);
}

// Advances every flash and blends them into one colour. With a fade-in of 100 ms and a fade-out of
// 200, the factor is 128 at 50 ms, 256 at 100, 128 again at 200, and the flash is removed at 300.
// With both times 0 it is removed at its first step without showing.
void S3DCurtainEffectSerializer::StepFlashes(S3DScene* scene, uint32_t elapsedMs) {
  uint32_t accumulated = 0;
  for (uint32_t i = 0; i < m_flashes.GetLength();) {
    S3DCurtainFlash& flash = m_flashes[i];
    flash.elapsedMs = AddSaturated(flash.elapsedMs, elapsedMs);
    // The times are widened to 64 bits so that neither the sum of the fades nor the product with
    // 256 can wrap.
    const uint64_t elapsed = flash.elapsedMs, in = flash.fadeInMs, out = flash.fadeOutMs;
    if (elapsed < in + out) {
      // elapsed < in + out keeps each branch's divisor above 0.
      const uint64_t k = elapsed < in ? elapsed * 256 / in : 256 - (elapsed - in) * 256 / out;
      // Later entries in the queue are laid over earlier ones.
      accumulated = Over(ScaleColor(flash.color, uint32_t(k)), accumulated);
      ++i;
    } else {
      // The index stays put after a removal, because the next flash has moved into this slot.
      m_flashes.RemoveAt(i);
    }
    // Requested for a removed flash as well, so that a frame without it gets drawn.
    RequestRedraw(scene);
  }
  // Written even when the queue is empty; the 0 is what clears the last flash from the curtain.
  m_curtain.SetFlashColor(accumulated);
}

// All queued animations run side by side, each on its own clock. Where two write the same value in
// a step, the later entry in the queue wins.
void S3DCurtainEffectSerializer::StepAnimations(S3DScene* scene, uint32_t elapsedMs) {
  for (uint32_t i = 0; i < m_animations.GetLength();) {
    S3DCurtainAnimation& a = m_animations[i];
    a.elapsedMs = AddSaturated(a.elapsedMs, elapsedMs);
    // A value moves only if both the animation and its target select it.
    const uint32_t m = a.mask & a.target.mask;
    const uint64_t elapsed = a.elapsedMs, delay = a.delayMs, end = delay + a.durationMs;
    if (elapsed < end) {
      // Until the delay has passed the values are not written, though redraws are still requested.
      // Being past the delay yet before the end also proves the duration is above 0, so the
      // division is sound.
      if (elapsed > delay) {
        // With a delay of 100 ms and a duration of 200, 150 ms gives t = 0.25 and k = 64. Float
        // values use t directly, while the colour and the strength use k in integer steps; a
        // strength going from 0 to 256 stands at 64.
        const float t = float(elapsed - delay) / float(a.durationMs);
        const int32_t k = S3DRoundHeld(double(t * 256.0f), 0, 256);
        S3DCurtainParameters v;
        v.gauss = a.gauss + (a.target.gauss - a.gauss) * t;
        v.brightness = a.brightness + (a.target.brightness - a.brightness) * t;
        v.effectAlpha = a.effectAlpha + (a.target.effectAlpha - a.effectAlpha) * t;
        v.curtainColor = MixColor(a.curtainColor, a.target.curtainColor, uint32_t(k));
        v.curtainStrength =
            int32_t((int64_t(a.target.curtainStrength) * k + int64_t(a.curtainStrength) * (256 - k)) >> 8);
        WriteValues(v, m);
      }
      RequestRedraw(scene);
      ++i;
    } else {
      // The end writes the target itself, so no rounding from the interpolation remains. A
      // duration of 0 comes straight here once the delay is reached.
      WriteValues(a.target, m);
      m_animations.RemoveAt(i);
    }
  }
}

// The record is marked as complete, so passing it back to SetCurtainParameters restores all five
// values.
void S3DCurtainEffectSerializer::ReadValues(S3DCurtainParameters& record) {
  record.mask = S3DCurtainParameters::maskAll;
  record.gauss = m_curtain.GetGauss();
  record.brightness = m_curtain.GetBrightness();
  record.effectAlpha = m_curtain.GetEffectAlpha();
  record.curtainColor = m_curtain.GetCurtainColor();
  record.curtainStrength = m_curtain.GetCurtainStrength();
}

void S3DCurtainEffectSerializer::WriteValues(const S3DCurtainParameters& record, uint32_t mask) {
  if (mask & S3DCurtainParameters::maskGauss) m_curtain.SetGauss(record.gauss);
  if (mask & S3DCurtainParameters::maskBrightness) m_curtain.SetBrightness(record.brightness);
  if (mask & S3DCurtainParameters::maskEffectAlpha) m_curtain.SetEffectAlpha(record.effectAlpha);
  if (mask & S3DCurtainParameters::maskCurtainColor) m_curtain.SetCurtainColor(record.curtainColor);
  if (mask & S3DCurtainParameters::maskCurtainStrength) m_curtain.SetCurtainStrength(record.curtainStrength);
}

void S3DCurtainEffectSerializer::GetCurtainParameters(S3DCurtainParameters& out) {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  ReadValues(out);
}

// Values change at once, but queued animations are not cancelled: one that is past its delay
// overwrites the values it selects at the next step.
void S3DCurtainEffectSerializer::SetCurtainParameters(const S3DCurtainParameters& parameters) {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  WriteValues(parameters, parameters.mask);
}

void S3DCurtainEffectSerializer::AnimateCurtainParameters(const S3DCurtainParameters& target, uint32_t durationMs,
                                                          uint32_t delayMs) {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  S3DCurtainParameters start;
  // The starting values are taken now, not when the delay ends, so changes made during the delay
  // do not move the starting point. ReadValues is called directly because the lock is already
  // held.
  ReadValues(start);
  S3DCurtainAnimation a;
  // The start record selects everything, which leaves the target's mask alone to decide what
  // moves.
  a.mask = S3DCurtainParameters::maskAll;
  a.gauss = start.gauss;
  a.brightness = start.brightness;
  a.effectAlpha = start.effectAlpha;
  a.curtainColor = start.curtainColor;
  a.curtainStrength = start.curtainStrength;
  a.target = target;
  a.elapsedMs = 0;
  a.delayMs = delayMs;
  a.durationMs = durationMs;
  m_animations.Add(a);
}

// The curtain keeps the values the last step wrote; it neither returns to the start nor jumps to
// the target. Flashes stay queued.
void S3DCurtainEffectSerializer::ClearCurtainAnimations() {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  m_animations.Clear();
}

// The flash is only queued here, with its clock at 0; the next step is the first to put its colour
// on the curtain.
void S3DCurtainEffectSerializer::AddCurtainFlash(uint32_t color, uint32_t fadeInMs, uint32_t fadeOutMs) {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  m_flashes.Add(S3DCurtainFlash{color, 0, fadeInMs, fadeOutMs});
}

bool S3DCurtainEffectSerializer::HasCurtainFlashes() {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  return m_flashes.GetLength() != 0;
}

// Finished entries are removed only by a step, so this stays true until the step that reaches the
// end of the last animation, or until the queue is cleared.
bool S3DCurtainEffectSerializer::HasCurtainAnimations() {
  MSystem::SCriticalSection::AutoLock hold(&m_csQueue);
  return m_animations.GetLength() != 0;
}

}  // namespace MirelGL
