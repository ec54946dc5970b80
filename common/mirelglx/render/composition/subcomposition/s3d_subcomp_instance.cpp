// The sub-composition instance item: its properties, the creation and
// release of its one dynamic instance and its placement.
#include "common/mirelglx/render/composition/subcomposition/s3d_subcomp_instance.h"

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"

namespace MirelGL {

using Composition = S3DSceneComposer::Composition;

// --- runtime class

ZSLRuntimeClass S3DSubCompInstanceSerializer::m_RuntimeClass = {
    "MirelGL::S3DSubCompInstanceSerializer", &S3DSceneComposer::ItemBasicSerializer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DSubCompInstanceSerializer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DSubCompInstanceSerializer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The runtime class record names one base only, so the ItemCommonSerializer side of the
// inheritance needs its own test; without it, queries for that branch could be answered no.
bool S3DSubCompInstanceSerializer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* S3DSubCompInstanceSerializer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The two branches return different base subobjects, so the address may differ. A caller must
  // cast back down through the same base it asked for.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<S3DScene::Item*>(this));
  if (S3DSceneComposer::ItemCommonSerializer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<S3DSceneComposer::ItemCommonSerializer*>(this));
  return nullptr;
}

const PROPERTY_DESCRIPTOR S3DSubCompInstanceSerializer::kInstanceProperties[5] = {
    {u"sub_comp", typeSelector, 0x1005, u"サブコンポジション", nullptr, 0, 0},
    {u"create", typeBoolean, 0x1000, u"生成", nullptr, 0, 0},
    {u"force_release", typeBoolean, 0x1001, u"強制解放", u"生成可能区間以外ではインスタンスを強制破棄する", 0, 0},
    {u"track_pos", typeBoolean, 0x1000, u"位置・行列反映", nullptr, 0, 0},
    {u"recreate_limit", typeInteger, 0x1001, u"自動再生成回数", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST S3DSubCompInstanceSerializer::kInstanceChain = {
    &S3DSceneComposer::ItemCommonSerializer::kItemChain, 5, kInstanceProperties};

S3DSubCompInstanceSerializer::S3DSubCompInstanceSerializer()
    : ItemBasicSerializer(u"subcomp_instance", &kInstanceChain) {
  S3DScene::Item::SetDrawLayer(S3DScene::phaseDynamicItem1);
  S3DScene::Item::SetItemFlags(S3DScene::Item::itemRender | S3DScene::Item::itemTimer);
}

S3DSubCompInstanceSerializer::~S3DSubCompInstanceSerializer() {
  // The instance goes back to its item, which forgets this holder.
  ReleaseCurrent();
  // This has to come after the release: ReleaseCurrent finds the item through m_subComposition,
  // which this call clears. It also takes this holder off the item's list, so no later notice goes
  // to a destroyed object.
  Reference(nullptr);
}

// --- properties

int32_t S3DSubCompInstanceSerializer::GetInteger(uint32_t index) {
  return index == kLimitIndex ? m_nLimit : ItemBasicSerializer::GetInteger(index);
}

void S3DSubCompInstanceSerializer::SetInteger(uint32_t index, int32_t value) {
  if (index == kLimitIndex) {
    m_nLimit = value;
  } else {
    ItemBasicSerializer::SetInteger(index, value);
  }
}

bool S3DSubCompInstanceSerializer::GetBoolean(uint32_t index) {
  switch (index) {
    case kCreateIndex: return m_fCreate;
    case kForceReleaseIndex: return m_fForceRelease;
    case kTrackIndex: return m_fTrack;
    default: return ItemBasicSerializer::GetBoolean(index);
  }
}

void S3DSubCompInstanceSerializer::SetBoolean(uint32_t index, bool value) {
  switch (index) {
    case kCreateIndex: m_fCreate = value; break;
    case kForceReleaseIndex: m_fForceRelease = value; break;
    case kTrackIndex: m_fTrack = value; break;
    default: ItemBasicSerializer::SetBoolean(index, value);
  }
}

const char16_t* S3DSubCompInstanceSerializer::GetString(uint32_t index) {
  return index == kPathIndex ? m_strPath.GetString() : ItemBasicSerializer::GetString(index);
}

void S3DSubCompInstanceSerializer::SetString(uint32_t index, const char16_t* text) {
  if (index != kPathIndex) return ItemBasicSerializer::SetString(index, text);
  const MSystem::SString path(text ? text : u"");
  // An unchanged path returns early and leaves a playing instance alone; any real change goes
  // through ResolveSubComposition, which releases it at once. A null text counts as an empty path.
  if (path == m_strPath) return;
  m_strPath = path;
  ResolveSubComposition();
}

bool S3DSubCompInstanceSerializer::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != kPathIndex) return ItemBasicSerializer::GetChoiceList(index, out);
  if (auto* composition = dynamic_cast<Composition*>(GetComposition()))
    composition->EnumerateItemPaths(out, &S3DSubCompositionSerializer::m_RuntimeClass, nullptr);
  return true;
}

// Indices 7 to 18 are inherited properties and are turned off here; this class's own start at 19
// and stay enabled.
bool S3DSubCompInstanceSerializer::IsPropertyEnabled(uint32_t index) { return index < 7 || index > 18; }

const char16_t* S3DSubCompInstanceSerializer::GetGroupCaption(uint32_t group) {
  switch (group) {
    case 0: return u"基本設定";
    case 1: return u"サブコンポジション";
    default: return nullptr;
  }
}

uint32_t S3DSubCompInstanceSerializer::Notify(void* context, uint32_t flags) {
  const uint32_t result = ItemBasicSerializer::Notify(context, flags);
  // Resolves again even when the path is the same, so a held instance is released here and a later
  // OnUpdateFrame has to create the next one.
  if (flags & 0x2) ResolveSubComposition();
  return result;
}

// --- the instance

S3DSubCompositionSerializer* S3DSubCompInstanceSerializer::GetSubComposition() const {
  return dynamic_cast<S3DSubCompositionSerializer*>(m_subComposition.Get());
}

// Keeps this holder registered with at most one item: it leaves the old one before joining the
// new. It does not release an instance, so callers run ReleaseCurrent first, while the old item
// can still be reached.
void S3DSubCompInstanceSerializer::Reference(S3DSubCompositionSerializer* item) {
  if (S3DSubCompositionSerializer* old = GetSubComposition()) old->RemoveInstanceHolder(this);
  m_subComposition = item ? static_cast<S3DScene::Item*>(item) : nullptr;
  if (item) item->AddInstanceHolder(this);
}

void S3DSubCompInstanceSerializer::OnInstanceReleased(Composition* instance) {
  Composition* expected = instance;
  // Clears the field only if it still names the released instance. If B is held by now and the
  // notice is for A, the exchange fails and B stays.
  m_pInstance.compare_exchange_strong(expected, nullptr);
}

// The item itself is the caller and holds its lock, so both pointers are simply dropped, with no
// call back to ReleaseInstance or RemoveInstanceHolder.
void S3DSubCompInstanceSerializer::OnSubCompositionGone() {
  m_pInstance = nullptr;
  m_subComposition = nullptr;
}

// Ends with no reference when the path is empty, there is no composition, or the path leads to an
// item of another type. GetInstance and Recreate then give null until the path resolves.
void S3DSubCompInstanceSerializer::ResolveSubComposition() {
  ReleaseCurrent();
  Reference(nullptr);
  if (m_strPath.IsEmpty()) return;
  auto* composition = dynamic_cast<Composition*>(GetComposition());
  if (!composition) return;
  Reference(dynamic_cast<S3DSubCompositionSerializer*>(composition->FindItemByPath(m_strPath.GetString())));
}

void S3DSubCompInstanceSerializer::ReleaseCurrent() {
  // Taking the pointer and clearing the field is one atomic step, so two threads cannot both hand
  // back the same instance. The field is already null when the item sends its release notice.
  // m_nCreated is left alone: a release does not give back a creation.
  Composition* instance = m_pInstance.exchange(nullptr);
  if (!instance) return;
  if (S3DSubCompositionSerializer* item = GetSubComposition()) item->ReleaseInstance(instance);
}

Composition* S3DSubCompInstanceSerializer::GetInstance() {
  Composition* instance = m_pInstance.load();
  S3DSubCompositionSerializer* item = GetSubComposition();
  // A non-null pointer is not enough; the item must still list the instance. A stale pointer is
  // reported as null but stays in the field until ReleaseCurrent or a notice clears it.
  return instance && item && item->IsValidInstance(instance) ? instance : nullptr;
}

Composition* S3DSubCompInstanceSerializer::Recreate() {
  ReleaseCurrent();
  S3DSubCompositionSerializer* item = GetSubComposition();
  Composition* instance = item ? item->CreateInstance() : nullptr;
  // Stored before placing, so that a release arriving in between finds the pointer in
  // OnInstanceReleased and can clear it.
  m_pInstance = instance;
  if (instance && !PlaceInstance(instance)) {
    // Released (by another thread) before it was placed: not held.
    Composition* expected = instance;
    // A plain store of null could wipe out a newer instance set meanwhile; the exchange clears
    // only this one.
    m_pInstance.compare_exchange_strong(expected, nullptr);
    return nullptr;
  }
  return instance;
}

bool S3DSubCompInstanceSerializer::PlaceInstance(Composition* instance) {
  S3DSubCompositionSerializer* item = GetSubComposition();
  // Placed only while the item still lists it, and kept from deletion
  // meanwhile (another thread may replace the item's composition).
  return item && item->UseInstance(instance, [&](Composition* c) {
    // This item's transform in the sub-composition item's space.
    S3DMatrix frame;
    S3DVector origin;
    item->S3DScene::Item::GetGlobalTransform(frame, origin);
    S3DMatrix matrix;
    S3DVector position{0.0, 0.0, 0.0};
    S3DScene::Item::GetGlobalTransformWith(matrix, position, frame, origin);
    // The starting value, white with nothing added, is what GetItemColor gets to work on. Its top
    // byte is 0.
    S3DColor color{0xFFFFFF, 0};
    GetItemColor(color);
    c->SetItemPosition(position);
    c->SetScaleFromMatrix(matrix);
    // Without a writable record the colour is skipped, but position and scale have already been
    // set and the placement still counts as done.
    if (S3DScene::LocalTransform* record = c->GetItemTransformForWrite()) {
      record->color = color.rgbMul;
      record->colorAdd = color.rgbAdd;
      // The top byte of rgbMul is turned round: 0xFF gives 0, 0x40 gives 191 and 0 gives 255.
      record->transparency = 255 - static_cast<int32_t>(color.rgbMul >> 24);
    }
  });
}

// --- steps

void S3DSubCompInstanceSerializer::OnUpdateFrame(double time, intptr_t mode) {
  ItemBasicSerializer::OnUpdateFrame(time, mode);
  if (mode == 3) m_nCreated = 0;
  Composition* current = GetInstance();
  if (!m_fCreate) {
    // Without force_release an instance outlives "create" turning off: it stays held and is still
    // tracked below.
    if (m_fForceRelease && current) ReleaseCurrent();
    // Every frame with "create" off resets the count, so turning it on again starts with the full
    // number of creations.
    m_nCreated = 0;
  } else if (!current && int64_t{m_nCreated} < int64_t{m_nLimit} + 1) {
    // The limit is compared in 64 bits, so adding 1 to the largest int32_t cannot overflow. With a
    // limit of 2, counts 0, 1 and 2 pass and 3 does not.
    current = Recreate();  // a stale one that has ended goes back first
    // Counts the attempt even when Recreate returned null, so creations that keep failing also run
    // into the limit instead of repeating on every frame.
    ++m_nCreated;
  }
  // With tracking off, the instance keeps the placement Recreate gave it.
  if (m_fTrack && current) PlaceInstance(current);
}

void S3DSubCompInstanceSerializer::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  ItemBasicSerializer::OnTimer(scene, elapsedMs);
  // An instance that stopped by itself (its end, with auto stop) goes back.
  bool stopped = false;
  // If the item no longer lists the instance, the callback does not run and stopped stays false.
  // The release waits until UseInstance has returned, since that call keeps the instance from
  // deletion. With a limit of 0 the count is then 1, so no replacement is created before a reset.
  if (S3DSubCompositionSerializer* item = GetSubComposition())
    item->UseInstance(m_pInstance.load(), [&](Composition* c) { stopped = !c->IsPlayingComposition(); });
  if (stopped) ReleaseCurrent();
}

void S3DSubCompInstanceSerializer::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                                  ZSLObject* object) {
  ItemBasicSerializer::OnExtendNotify(message, text, argument, object);
  const MSystem::SString name(message ? message : u"");
  // A null message becomes an empty name and matches neither. "create" stays as it was, so a later
  // OnUpdateFrame may create again if the count allows.
  if (name == MSystem::SString(u"FinishItem") || name == MSystem::SString(u"StopItem")) ReleaseCurrent();
}

}  // namespace MirelGL
