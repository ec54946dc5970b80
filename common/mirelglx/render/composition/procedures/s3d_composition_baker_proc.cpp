/*
 * Turns a named composition into a model object. Run creates a temporary instance of the
 * composition, gathers the property values into one parameter block and passes both to
 * mglBakeComposition, which forwards to an installed hook unless a stronger definition replaces it
 * at link time. A failed bake is reported as pending, and the attempt counter kept between runs
 * makes the first try strict and later ones not. The composer pointer has to be set before Run can
 * succeed.
 */
#include "common/mirelglx/render/composition/procedures/s3d_composition_baker_proc.h"

#include <atomic>
#include <iterator>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"

namespace MirelGL {

using Assets = S3DSceneComposer::ResourceAssets;
using Baker = S3DResourceCompositionBakerProc;

MGLX_IMPLEMENT_PROCEDURE_CLASS(S3DResourceCompositionBakerProc, "MirelGL::S3DResourceCompositionBakerProc")

namespace {

// Null until a hook is installed; a bake then returns kBakeUnavailable. The release store and
// acquire load make whatever the installing thread wrote beforehand visible to the thread that
// bakes.
std::atomic<S3DCompositionBakeHook> g_bakeHook{nullptr};

const PROPERTY_DESCRIPTOR kBakerProperties[] = {
    {u"ref_composition", 9, 5, u"参照コンポジション", nullptr, 0, 0},
    {u"rotation", 4, 1, u"回転", nullptr, 0, 0},
    {u"zoom", 3, 1, u"拡大率", nullptr, 0, 0},
    {u"center", 1, 1, u"中心点", u"モデルの原点にしたい座標を指定します", 0, 0},
    {u"all_items", 8, 1, u"不可視アイテムを含む", u"不可視アイテムもモデル化の対象とします", 0, 0},
    {u"all_spaces", 8, 1, u"不可視空間を含む", u"不可視空間もモデル化の対象とします", 0, 0},
    {u"optimize_bone", 8, 1, u"ボーン最適化", u"ボーンを GPU 用に最適化します", 0, 0},
    {u"without_bone", 8, 1, u"ボーン無効",
     u"ボーンのないモデルデータとして出力します。\n"
     u"※ボーン無効を指定しない場合、空間がボーンとして処理される為、ボーンのあるデータとなります。",
     0, 0},
    {u"merge_by_material_id", 8, 1, u"マテリアルIDで統合", u"マテリアルIDの @ 記号以降が同一のマテリアルを統合します", 0,
     0},
    {u"merge_mesh", 8, 1, u"メッシュ単位の統合", u"メッシュアイテム内の同一マテリアルの Patch を統合します", 0, 0},
    {u"merge_by_mesh_id", 8, 1, u"メッシュIDで統合", u"メッシュIDの @ 記号以降が同一のメッシュを統合します", 0, 0},
    {u"merge_material", 8, 1, u"マテリアル毎にメッシュ統合", u"同一マテリアルのメッシュを全て統合します", 0, 0},
    {u"animation_track", 8, 1, u"アニメーショントラック", nullptr, 0, 0},
};
// This checks the number of rows, not their order. The constructor adds them in sequence, so each
// row must also stand at the position of its enumerator.
static_assert(std::size(kBakerProperties) == Baker::propCount);

// The flag word's bits from the switches: {property, bit, set when the
// switch is on (else when it is off)}. The strict bit goes by the attempt.
struct FlagRow {
  uint32_t property;
  uint32_t bit;
  bool whenOn;
};
// The animation row is inverted: the switch on leaves bakeNoAnimation clear, the switch off sets
// it.
const FlagRow kFlagRows[] = {
    {Baker::propAllItems, bakeAllItems, true},
    {Baker::propAllSpaces, bakeAllSpaces, true},
    {Baker::propOptimizeBone, bakeOptimizeBone, true},
    {Baker::propWithoutBone, bakeWithoutBone, true},
    {Baker::propAnimationTrack, bakeNoAnimation, false},
    {Baker::propMergeByMaterialId, bakeMergeByMaterialId, true},
    {Baker::propMergeMesh, bakeMergeMesh, true},
    {Baker::propMergeByMeshId, bakeMergeByMeshId, true},
    {Baker::propMergeMaterial, bakeMergeMaterial, true},
};

// Relies on the nine switches being contiguous in the enumeration, as m_flags is indexed by the
// distance from propAllItems.
bool IsSwitch(uint32_t index) { return index >= Baker::propAllItems && index <= Baker::propAnimationTrack; }

}  // namespace

// Weak, so that the mesh modifiers' own definition takes its place.
__attribute__((weak)) int32_t mglBakeComposition(S3DModelBuffer* model, S3DSceneComposer::Composition* root,
                                                 S3DSceneComposer::Composition* composition,
                                                 const S3DCompositionBakeParam& param) {
  // The pointer is loaded once, so the test and the call see the same hook even if another thread
  // replaces it in between.
  const S3DCompositionBakeHook hook = g_bakeHook.load(std::memory_order_acquire);
  return hook ? hook(model, root, composition, param) : kBakeUnavailable;
}

void S3DSetCompositionBakeHook(S3DCompositionBakeHook hook) { g_bakeHook.store(hook, std::memory_order_release); }

S3DResourceCompositionBakerProc::S3DResourceCompositionBakerProc() : S3DResourceProcedureFrame(u"comp_baker") {
  ReserveProperties(propCount);
  for (const PROPERTY_DESCRIPTOR& d : kBakerProperties) AddProperty(d);
}

S3DMatrix& Baker::GetMatrix(S3DMatrix& out, uint32_t index) {
  out = index == propRotation ? m_rotation : S3DMatrix();  // others: the identity
  return out;
}

void Baker::SetMatrix(uint32_t index, const S3DMatrix& value) {
  // A matrix with a value that is not finite is ignored and the old rotation stays.
  if (index == propRotation && S3DIsFiniteOption(value)) m_rotation = value;
}

S3DVector& Baker::GetVector(S3DVector& out, uint32_t index) {
  out = index == propZoom ? m_zoom : (index == propCenter ? m_center : S3DVector{});
  return out;
}

void Baker::SetVector(uint32_t index, const S3DVector& value) {
  if (!S3DIsFiniteOption(value)) return;
  if (index == propZoom) m_zoom = value;
  if (index == propCenter) m_center = value;
}

// The range test comes first and short-circuits, so an index outside the switches never reaches
// the array.
bool Baker::GetBoolean(uint32_t index) { return IsSwitch(index) && m_flags[index - propAllItems]; }

void Baker::SetBoolean(uint32_t index, bool value) {
  if (IsSwitch(index)) m_flags[index - propAllItems] = value;
}

const char16_t* Baker::GetString(uint32_t index) { return index == propComposition ? m_composition.GetString() : u""; }

void Baker::SetString(uint32_t index, const char16_t* text) {
  if (index == propComposition) m_composition.SetString(text ? text : u"");
}

bool Baker::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propComposition) return false;
  if (m_pComposer) m_pComposer->EnumCompositionNames(out, true);
  return true;
}

S3DCompositionBakeParam Baker::MakeBakeParam() const {
  S3DCompositionBakeParam param;
  // Only the first attempt after construction or after a success carries the strict bit.
  param.flags = m_attempts == 0 ? bakeStrict : 0;
  for (const FlagRow& row : kFlagRows)
    if (m_flags[row.property - propAllItems] == row.whenOn) param.flags |= row.bit;
  param.name = m_composition.GetString();
  // The zoom acts on a point first, then the rotation.
  param.matrix = m_rotation * S3DMatrix(m_zoom.x, m_zoom.y, m_zoom.z);
  // The centre is negated and taken through the same matrix, so that it lands on the origin.
  // Without rotation, a zoom of 2 and a centre of (1, 0, 0) give the translation (-2, 0, 0), and
  // the centre maps to 2 - 2 = 0.
  param.translation = param.matrix * S3DVector{-m_center.x, -m_center.y, -m_center.z};
  return param;
}

ZSLResult Baker::Run(ZSLObject*& object, Assets*) {
  // Cleared first, so each failing return leaves the caller with null.
  object = nullptr;
  if (!m_pComposer) return 1;
  S3DSceneComposer::CompositionInfo* definition = m_pComposer->FindComposition(m_composition.GetString(), true);
  if (!definition) return 1;
  S3DSceneComposer::Composition* instance = m_pComposer->CreateComposition(definition, nullptr, 0);
  if (!instance) return 1;
  S3DModelBuffer* model = new S3DModelBuffer;
  if (!model) {
    delete instance;
    return 1;
  }
  const S3DCompositionBakeParam param = MakeBakeParam();
  const int32_t baked = mglBakeComposition(model, instance, instance, param);
  // The instance is needed only for the bake and is deleted before the result is looked at, so
  // success and failure both free it.
  delete instance;
  if (baked != 0) {
    delete model;
    // With no baker installed a retry is not asked for: this is a plain failure and does not count
    // as an attempt.
    if (baked == kBakeUnavailable) return 1;
    // The count stops at INT32_MAX, since an overflow would be undefined and a wrap to 0 would
    // bring the strict bit back.
    if (m_attempts < INT32_MAX) ++m_attempts;
    return kResultPending;
  }
  // The next Run starts with a strict attempt again.
  m_attempts = 0;
  object = model->DynamicCast(&S3DModelBuffer::m_RuntimeClass);
  return 0;
}

}  // namespace MirelGL
