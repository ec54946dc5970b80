// The LOD model instance controller.
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"

#include <iterator>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "system/s_critical_section.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composition/s3d_controller_state_lock.h"
#include "common/mirelglx/render/composition/effects/s3d_effector_items.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

// Splits an instancing item's batch into near and far instances, draws the far ones at once with a
// private copy of a cheaper model and hands the near ones back through the same record. Property
// setters fill m_settings and the model name, and ResolveLodModel turns that name into the copy;
// PrepareRender then passes settings and batch to SplitBatches, which calls the virtual
// DrawLodInstances. The shader form overrides that call to wrap it in a user shader's state, and
// sends property rows from index 10 on to m_uniforms. Model swaps and the shader form's property
// access go through S3DControllerStateLock, and the split lists are reused from draw to draw.
S3D_IMPLEMENT_INSTANCING_MIXIN(S3DLODModelInstanceController, "MirelGL::S3DLODModelInstanceController",
                               []() -> ZSLObject* {
                                 return static_cast<S3DSceneComposer::Controller*>(new S3DLODModelInstanceController);
                               },
                               S3DItemInstancingSerializer::MultiRenderer)

// Its chain runs through the instance controller; both object parts answer.
ZSLRuntimeClass S3DLODModelShaderController::m_RuntimeClass = {
    "MirelGL::S3DLODModelShaderController", &S3DLODModelInstanceController::m_RuntimeClass,
    []() -> ZSLObject* { return static_cast<S3DSceneComposer::Controller*>(new S3DLODModelShaderController); }};
const ZSLRuntimeClass* S3DLODModelShaderController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DLODModelShaderController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The class's own chain is asked first; the fallback to the base lets the multi-renderer part
// answer as well, since that part is not on the chain of m_RuntimeClass.
bool S3DLODModelShaderController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DLODModelInstanceController::IsKindOf(rc);
}
ZSLObject* S3DLODModelShaderController::DynamicCast(const ZSLRuntimeClass* rc) {
  // The cast goes by way of Controller, as in the factory above, so the object has one ZSLObject
  // address whichever path produced it. DynamicCast and IsKindOf test in the same order and must
  // be changed together.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::Controller*>(this));
  return S3DLODModelInstanceController::DynamicCast(rc);
}

using Lod = S3DLODModelInstanceController;
using LodShader = S3DLODModelShaderController;

// The order must match the prop enum, because the getters and setters switch on the row's
// position. A row missing here would still compile and leave a zeroed descriptor at the end of the
// array.
const PROPERTY_DESCRIPTOR Lod::kLodProperties[kPropertyCount] = {
    {u"lod_model", typeCommand, 0x5, u"LOD モデル", nullptr, 0, 0},
    {u"lod_scale", typeZoom, 0x1, u"LOD スケール", nullptr, 0, 0},
    {u"lod_distance", typeScalar, 0x1, u"LOD 切り替え距離", nullptr, 0, 0},
    {u"lod_both_band", typeScalar, 0x1, u"LOD 切り替え猶予幅",
     u"LOD 切り替え距離以上でも通常表示と LOD 表示の両方を行う区間の幅を指定します", 0, 0},
    {u"lod_billboard", typeBoolean, 0x1, u"ビルボード", nullptr, 0, 0},
    {u"billboard_rot_alpha", typeBoolean, 0x1, u"回転を加算色αへ反映",
     u"インスタンスの回転行列をインスタンス加算色α成分として設定\n（回転に対応したビルボード・シェーダー等で使用）", 0,
     0},
    {u"billboard_top", typeDirection, 0x1, u"ビルボード軸", nullptr, 0, 0},
    {u"billboard_front", typeDirection, 0x201, u"ビルボード正面", u"ビルボードモデルのモデル座標空間での正面方向", 0, 0},
    {u"billboard_dip", typeScalar, 0x41, u"ビルボード有効俯角[deg]", nullptr, 0.0, 1.0},
};

// The split's order entries stand for the record's sort keys.
static_assert(sizeof(S3DLODInstanceSplit::Order) == sizeof(S3DItemInstancingSerializer::SortKey));

S3DLODModelInstanceController::S3DLODModelInstanceController() : S3DLODModelInstanceController(u"lod_instance_renderer") {}

// Subclasses come through here with their own keyword. The nine rows are in place before a
// subclass constructor runs, so the first row it adds gets index 9.
S3DLODModelInstanceController::S3DLODModelInstanceController(const char16_t* keyword) : Controller(keyword) {
  ReserveProperties(kPropertyCount);
  for (const PROPERTY_DESCRIPTOR& d : kLodProperties) AddProperty(d);
}

S3DLODModelInstanceController::~S3DLODModelInstanceController() {
  delete m_lodModel;
  m_lodModel = nullptr;
}

// --- properties

S3DVector& Lod::GetVector(S3DVector& out, uint32_t index) {
  // Rows that hold no vector answer with zeros, so out is written on every path.
  switch (index) {
    case propScale: out = m_settings.scale; return out;
    case propTop: out = m_settings.top; return out;
    case propFront: out = m_settings.front; return out;
    default: out = S3DVector{0.0, 0.0, 0.0}; return out;
  }
}

double Lod::GetScalar(uint32_t index) {
  switch (index) {
    case propDistance: return m_settings.distance;
    case propBand: return m_settings.band;
    case propDip: return m_settings.dip;
    default: return 0.0;
  }
}

bool Lod::GetBoolean(uint32_t index) {
  switch (index) {
    case propBillboard: return m_settings.billboard;
    case propRotationToAlpha: return m_settings.rotationToAlpha;
    default: return false;
  }
}

const char16_t* Lod::GetString(uint32_t index) { return index == propModel ? m_strModel.GetString() : nullptr; }

// Values a document cannot read back ("NAN", "INF") keep the old one.
void Lod::SetVector(uint32_t index, const S3DVector& value) {
  // One bad component refuses the whole vector: (1, NAN, 2) leaves all three old values, never a
  // mix of old and new.
  if (!S3DKeepableScalar(value.x, false) || !S3DKeepableScalar(value.y, false) || !S3DKeepableScalar(value.z, false))
    return;
  switch (index) {
    case propScale: m_settings.scale = value; break;
    case propTop: m_settings.top = value; break;
    case propFront: m_settings.front = value; break;
    default: break;
  }
}

void Lod::SetScalar(uint32_t index, double value) {
  if (!S3DKeepableScalar(value, false)) return;
  switch (index) {
    case propDistance: m_settings.distance = value; break;
    case propBand: m_settings.band = value; break;
    case propDip: m_settings.dip = value; break;  // kept unclamped
    default: break;
  }
}

void Lod::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case propBillboard: m_settings.billboard = value; break;
    case propRotationToAlpha: m_settings.rotationToAlpha = value; break;
    default: break;
  }
}

void Lod::SetString(uint32_t index, const char16_t* text) {
  if (index != propModel) return;
  // A null text counts as the empty name, which makes ResolveLodModel drop the LOD model.
  const MSystem::SString wanted(text ? text : u"");
  {
    S3DControllerStateLock hold(this);
    // An unchanged name stops here, so setting it again does not copy the model anew. A resource
    // reloaded under the same name is picked up by Notify instead.
    if (wanted == m_strModel) return;
    m_strModel = wanted;
  }
  // ResolveLodModel reads the name back from m_strModel, so the new name has to be stored before
  // this call.
  ResolveLodModel();
}

bool Lod::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  // The answer tells whether the row has a choice list at all; without a composer the model row
  // still answers true and out is left as it came.
  if (index != propModel) return false;
  if (S3DSceneComposer* composer = GetComposer())
    composer->GetAssets().EnumNamesOfClass(out, &S3DModelBuffer::m_RuntimeClass);
  return true;
}

uint32_t Lod::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  // The name is unchanged on a reload but the object behind it may not be, so the copy is made
  // again without comparing names.
  if (flags & 0x1) ResolveLodModel();
  return Controller::Notify(context, serializer, flags);
}

// Builds the copy for the current name and replaces the old one. An empty name, no composer or an
// unknown model leaves made null, and the swap then removes the LOD model.
void Lod::ResolveLodModel() {
  MSystem::SString name;
  {
    S3DControllerStateLock hold(this);
    // The name is copied out under the lock so that the lookup and the model copy below work on
    // one fixed value.
    name = m_strModel;
  }
  S3DSceneComposer* composer = GetComposer();
  S3DModelBuffer* found = composer && !name.IsEmpty() ? composer->GetAssets().GetModel(name.GetString()) : nullptr;
  // The copy is made first and swapped in under the owner's lock, which
  // the instance draw holds: the old one is never freed under a draw.
  S3DModelBuffer* made = nullptr;
  if (found) {
    made = new S3DModelBuffer(*found);
    // dynamic_cast gives null for a null owner as well as for one of another kind; the copy then
    // simply gets no owner item.
    auto* common = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(GetOwnerSerializer());
    if (S3DScene::Item* item = common ? common->GetItem() : nullptr) made->SetOwnerItem(item);
    // Detaching comes first: done after the next line it would take the store's pose library away
    // again.
    made->GetPoseLibrary().DetachAllReferenceLibraries();
    made->GetPoseLibrary().AddReferenceLibrary(&composer->GetAssets().GetStorePoseLibrary());
  }
  S3DModelBuffer* old = nullptr;
  {
    S3DControllerStateLock hold(this);
    old = m_lodModel;
    m_lodModel = made;
  }
  delete old;
}

// --- drawing

bool Lod::PrepareRender(S3DScene* scene, S3DRenderBufferInterface* pass, S3DItemInstancingSerializer*, intptr_t,
                        S3DItemInstancingSerializer::RenderBatch* record) {
  const S3DVector camera = scene ? *scene->GetCameraPosition() : S3DVector{0.0, 0.0, 0.0};
  return SplitBatches(scene, camera, pass, record);
}

// Returns true when the item still has something to draw. On the early exits the record is
// untouched, so the item draws the full batch with its own model.
bool Lod::SplitBatches(S3DScene* scene, const S3DVector& camera, S3DRenderBufferInterface* pass,
                       S3DItemInstancingSerializer::RenderBatch* record) {
  if (!record) return true;
  S3DLODInstanceSplit::Input in;
  if (S3DSceneComposer::ItemSerializer* owner = GetOwnerSerializer()) owner->GetGlobalTransform(in.itemMatrix, in.itemPosition);
  in.camera = camera;
  in.count = record->count;
  in.transforms = record->matrices;
  in.records = record->colors;
  // The order list is asked for only when the record carries sort keys; a record without keys
  // keeps its null pointer below.
  in.withOrder = record->keys != nullptr;
  // The record's batches as runs; a negative one is none.
  const uint32_t batches = record->batches ? record->batchCount : 0;
  // The array only grows and may be longer than this batch list, so the number of valid entries is
  // runs and not its length.
  if (m_runs.GetLength() < batches && !m_runs.TryReserve(batches)) return true;
  if (m_runs.GetLength() < batches) m_runs.SetLength(batches);
  uint32_t runs = 0;
  for (uint32_t b = 0; b < batches; ++b) {
    const S3DItemInstancingSerializer::Batch batch = record->batches[b];
    // Skipped batches leave no gap: {0,10}, {-1,5}, {10,4} become the runs {0,10}, {10,4} with
    // runs at 2.
    if (batch.first < 0 || batch.count < 0) continue;
    m_runs[runs++] = S3DLODInstanceSplit::Run{uint32_t(batch.first), uint32_t(batch.count)};
  }
  in.runs = m_runs.GetData();
  in.runCount = runs;
  // Two empty lists are also the right result for an empty batch, so the tests on in.count and
  // runs tell a failed split from one with nothing to do. In the latter case the code goes on and
  // answers false.
  if (!m_split.Split(m_settings, in) && m_split.GetNearCount() == 0 && m_split.GetLodCount() == 0 && in.count != 0 &&
      runs != 0) {
    // The lists could not be had: the item draws the batch itself.
    return true;
  }
  // The far draw comes before the record is rewritten, so DrawLodInstances still sees the batch as
  // the item filled it.
  if (m_split.GetLodCount())
    DrawLodInstances(scene, pass, *record, m_split.GetLodCount(), m_split.GetLodTransforms(), m_split.GetLodRecords());
  const uint32_t nearCount = m_split.GetNearCount();
  // From here the record points into m_split's lists instead of the item's arrays, so it is good
  // only until this controller splits again. The count and the pointers have to change together.
  record->count = nearCount;
  record->matrices = m_split.GetNearTransforms();
  record->colors = m_split.GetNearRecords();
  if (record->keys)
    record->keys = reinterpret_cast<const S3DItemInstancingSerializer::SortKey*>(m_split.GetNearOrder());
  if (record->batches && record->batchCapacity > 0) {
    // The near list is packed, so one batch from 0 covers it. With 5 instances, 3 near and 3 far
    // because one lies in the band, the record ends with count 3 and the batch {0,3}. The old
    // batches can be overwritten because they were copied to m_runs above.
    record->batches[0] = S3DItemInstancingSerializer::Batch{0, int32_t(nearCount > INT32_MAX ? INT32_MAX : nearCount)};
    record->batchCount = 1;
  }
  return nearCount != 0;
}

bool Lod::DrawLodInstances(S3DScene*, S3DRenderBufferInterface* pass,
                           const S3DItemInstancingSerializer::RenderBatch& record, uint32_t count,
                           const S4DFloatMatrix* transforms, const S3DColor* records) {
  // Without a LOD model the far instances are not drawn at all: the split has already been made
  // and they do not return to the near list.
  if (!m_lodModel || !count) return true;
  // The masks come from the item's record, so the far instances are drawn under the same ones as
  // the item. The count is held to INT32_MAX because the call takes a signed number.
  m_lodModel->RenderBufferTo(pass, record.maskLow, record.maskHigh, 0, -1, int32_t(count > INT32_MAX ? INT32_MAX : count),
                             transforms, records);
  return true;
}

// --- the user-shader form

namespace {

const PROPERTY_DESCRIPTOR kShaderIdDescriptor = {u"shader_id", typeSelector, 0x1d, u"シェーダ\u2015", nullptr, 0, 0};

// The named asset's object of class rc, its holder kept in keep, both
// under the scene lock so the holder cannot go between.
ZSLObject* HoldAsset(S3DSceneComposer* composer, const char16_t* name, const ZSLRuntimeClass* rc,
                     MSystem::SSyncReference& keep) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // A null or empty name and a missing composer skip the lookup and end as a null result.
  S3DSceneComposer::ResourceContainer* c = composer && name && *name ? composer->GetAssets().FindResource(name) : nullptr;
  ZSLObject* object = c ? c->GetObject() : nullptr;
  ZSLObject* cast = object ? object->DynamicCast(rc) : nullptr;
  // keep is filled only when the class fits, so a null return always goes with an empty reference.
  keep.SetReference(cast ? c->GetTarget() : nullptr);
  return cast;
}

}  // namespace

S3DLODModelShaderController::S3DLODModelShaderController() : S3DLODModelInstanceController(u"lod_user_shader") {
  AddProperty(kShaderIdDescriptor);
}

S3DLODModelShaderController::~S3DLODModelShaderController() = default;

// Looks the shader up by m_shaderId and rebuilds the uniform rows after it. reset is true for a
// newly named shader and false for a reload, where Notify carries the values over.
void LodShader::Rebind(bool reset) {
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  MSystem::SSyncReference holder;
  // HoldAsset has already checked the class through DynamicCast, so a static_cast is enough.
  // holder lives to the end of the method and keeps the resource referenced throughout Bind.
  auto* shader = static_cast<S3DSceneComposer::UserShader*>(
      HoldAsset(composer, m_shaderId.GetString(), &S3DSceneComposer::UserShader::m_RuntimeClass, holder));
  m_uniforms.Bind(*this, composer, m_shaderId.GetString(), shader, reset, holder.GetTarget());
  // Counts each bind, including one whose name found no shader.
  ++m_nBuilds;
}

S3DMatrix& LodShader::GetMatrix(S3DMatrix& out, uint32_t index) {
  // The uniform rows are rebuilt when the shader is named anew.
  S3DControllerStateLock hold(this);
  // m_uniforms was built with kFirstUniformRow and takes the controller's own index: row 12 is
  // passed on as 12, not as 2. The other accessors divide the rows the same way.
  return index < kFirstUniformRow ? Lod::GetMatrix(out, index) : m_uniforms.GetMatrix(out, index);
}

S3DVector& LodShader::GetVector(S3DVector& out, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Lod::GetVector(out, index) : m_uniforms.GetVector(out, index);
}

double LodShader::GetScalar(uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Lod::GetScalar(index) : m_uniforms.GetScalar(index);
}

int32_t LodShader::GetInteger(uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Lod::GetInteger(index) : m_uniforms.GetInteger(index);
}

const char16_t* LodShader::GetString(uint32_t index) {
  S3DControllerStateLock hold(this);
  // Row 9 lies below kFirstUniformRow, so it must be caught before the range test, which would
  // send it to the base and return null.
  if (index == kShaderIdRow) return m_shaderId.GetString() ? m_shaderId.GetString() : u"";
  return index < kFirstUniformRow ? Lod::GetString(index) : m_uniforms.GetString(index);
}

uint32_t LodShader::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Lod::GetVectorX(buffer, size, index) : m_uniforms.GetVectorX(buffer, size, index);
}

void LodShader::SetMatrix(uint32_t index, const S3DMatrix& value) {
  S3DControllerStateLock hold(this);
  if (index < kFirstUniformRow)
    Lod::SetMatrix(index, value);
  else
    m_uniforms.SetMatrix(index, value);
}

void LodShader::SetVector(uint32_t index, const S3DVector& value) {
  S3DControllerStateLock hold(this);
  if (index < kFirstUniformRow)
    Lod::SetVector(index, value);
  else
    m_uniforms.SetVector(index, value);
}

void LodShader::SetScalar(uint32_t index, double value) {
  S3DControllerStateLock hold(this);
  if (index < kFirstUniformRow)
    Lod::SetScalar(index, value);
  else
    m_uniforms.SetScalar(index, value);
}

void LodShader::SetInteger(uint32_t index, int32_t value) {
  S3DControllerStateLock hold(this);
  if (index < kFirstUniformRow)
    Lod::SetInteger(index, value);
  else
    m_uniforms.SetInteger(index, value);
}

void LodShader::SetString(uint32_t index, const char16_t* text) {
  S3DControllerStateLock hold(this);
  if (index == kShaderIdRow) {
    const char16_t* t = text ? text : u"";
    // Naming the same shader again must not rebind, since Rebind(true) resets the uniform rows.
    if (m_shaderId == t) return;
    // Stored before Rebind, which reads the id from the member.
    m_shaderId.SetString(t);
    Rebind(true);
    return;
  }
  if (index < kFirstUniformRow)
    Lod::SetString(index, text);
  else
    m_uniforms.SetString(GetOwnerSerializer() ? GetComposer() : nullptr, index, text);
}

uint32_t LodShader::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  S3DControllerStateLock hold(this);
  return index < kFirstUniformRow ? Lod::SetVectorX(index, buffer, size) : m_uniforms.SetVectorX(index, buffer, size);
}

bool LodShader::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  S3DControllerStateLock hold(this);
  S3DSceneComposer* composer = GetOwnerSerializer() ? GetComposer() : nullptr;
  if (index == kShaderIdRow) {
    if (composer) composer->GetAssets().EnumNamesOfType(out, ResourceTypeIndexOf(u"shader_def"));
    return true;
  }
  if (index < kFirstUniformRow) return Lod::GetChoiceList(index, out);
  m_uniforms.GetChoiceList(composer, index, out);
  return true;
}

const char16_t* LodShader::GetGroupCaption(uint32_t group) { return group == 1 ? u"シェーダ\u2015設定" : nullptr; }

uint32_t LodShader::Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) {
  const uint32_t result = Lod::Notify(context, serializer, flags);
  // The rebind runs inside KeepValuesAcross because it replaces the rows whose values are to be
  // kept. The base has remade the LOD model by then.
  if (flags & 0x1) m_uniforms.KeepValuesAcross(*this, [this] { Rebind(false); });
  return result;
}

void LodShader::OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) {
  Lod::OnTimer(context, serializer, elapsedMs);
  // The divisor is a double so that fractions survive: 16 ms adds 0.016 s, where integer division
  // would add 0.
  m_uniforms.AddTime(elapsedMs / 1000.0);
}

bool LodShader::DrawLodInstances(S3DScene* scene, S3DRenderBufferInterface* pass,
                                 const S3DItemInstancingSerializer::RenderBatch& record, uint32_t count,
                                 const S4DFloatMatrix* transforms, const S3DColor* records) {
  auto* context = dynamic_cast<S3DRenderContextInterface*>(pass);
  // A pass that is no render context cannot take the shader, so the far instances are drawn with
  // the LOD model alone.
  if (!context) return Lod::DrawLodInstances(scene, pass, record, count, transforms, records);
  context->PushTransformation();
  // The shader is applied between push and pop so that it does not reach the item's own near draw,
  // which follows. A return added between the two would leave the context's state pushed.
  m_uniforms.Apply(context, GetOwnerSerializer() ? GetComposer() : nullptr);
  Lod::DrawLodInstances(scene, pass, record, count, transforms, records);
  context->PopTransformation();  // its answer is read by nobody
  return true;
}

}  // namespace MirelGL
