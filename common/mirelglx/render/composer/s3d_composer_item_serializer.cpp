// S3DSceneComposer::ItemSerializer (s3d_composer_item_serializer.h): the
// property chain, sequencers, controller list and event dispatch; its
// element is read and written in s3d_composer_item_element.cpp.
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_matrix_inverse.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"

namespace MirelGL {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;
using Sequencer = S3DSceneComposer::Sequencer;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ItemSerializer, "MirelGL::S3DSceneComposer::ItemSerializer")

ItemSerializer::ItemSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain)
    : m_pwszKeyword(keyword), m_pChain(chain) {}

ItemSerializer::~ItemSerializer() {
  // A walk running on another thread ends before the list goes.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Queued additions were never listed; queued removals still are.
  for (uint32_t i = 0; i < m_pendingAdditions.GetLength(); ++i) delete m_pendingAdditions[i];
  m_pendingAdditions.FreeStorage();
  m_pendingRemovals.FreeStorage();
  m_kept.RemoveAll();
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) delete m_controllers[i];
  m_controllers.FreeStorage();
  m_parameters.RemoveAll();
}

const char16_t* ItemSerializer::GetTypeName() { return u"Quillon4.SceneItem"; }

// --- the property chain

uint32_t ItemSerializer::GetPropertyCount() { return S3DPropertyListCount(m_pChain); }

const PROPERTY_DESCRIPTOR* ItemSerializer::GetPropertyDescriptor(uint32_t index) const {
  return S3DPropertyListDescriptor(m_pChain, index);
}

const char16_t* ItemSerializer::GetPropertyKey(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  return d ? d->key : nullptr;
}

const char16_t* ItemSerializer::GetPropertyLabel(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  return d ? d->label : nullptr;
}

const char16_t* ItemSerializer::GetPropertyDescription(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  return d ? d->description : nullptr;
}

// Most-derived list first, so its entry wins over a base's of one key.
int32_t ItemSerializer::FindProperty(const char16_t* key) { return S3DPropertyListFind(m_pChain, key); }

int32_t ItemSerializer::GetPropertyType(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  return d ? d->type : typeInvalid;
}

uint32_t ItemSerializer::GetPropertyFlags(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  return d ? d->flags : 0;
}

bool ItemSerializer::GetPropertyRange(uint32_t index, double& minimum, double& maximum) {
  const PROPERTY_DESCRIPTOR* d = GetPropertyDescriptor(index);
  if (!d) return false;
  minimum = d->minimum;
  maximum = d->maximum;
  return (d->flags & attrUIScalarSlider) != 0;
}

bool ItemSerializer::IsPropertyEnabled(uint32_t) { return true; }

// --- sequencers

Sequencer* ItemSerializer::GetParameter(uint32_t index) { return m_parameters.GetAt(index); }

Sequencer* ItemSerializer::GetOrCreateParameter(uint32_t index) {
  if (Sequencer* s = GetParameter(index)) return s;
  Sequencer* s = CreateParameter(GetPropertyType(index));
  if (!s) return nullptr;
  m_parameters.SetAt(index, s);
  s->AttachOwner(this);
  return s;
}

void ItemSerializer::ResetParameter(uint32_t index) {
  if (index >= GetPropertyCount()) return;
  if (m_parameters.GetLength() <= index) m_parameters.SetLength(index + 1);
  m_parameters.SetAt(index, nullptr);
}

bool ItemSerializer::SetParameter(uint32_t index, Sequencer* sequencer) {
  if (!sequencer) {
    ResetParameter(index);
    return true;
  }
  // One this object holds already stays where it is: taken into a second
  // slot it would be deleted twice, deleted as refused its slot would dangle.
  const int32_t held = m_parameters.IndexOf(sequencer);
  if (held >= 0) return static_cast<uint32_t>(held) == index;
  if (!Sequencer::IsSequencerOfType(GetPropertyType(index), sequencer)) {
    delete sequencer;
    return false;
  }
  m_parameters.SetAt(index, sequencer);
  sequencer->AttachOwner(this);
  return true;
}

Sequencer* ItemSerializer::CreateParameter(int32_t type) { return Sequencer::CreateSequencer(type); }

// The asset store arrives with the composition; until then the pose
// searches end at this object's own pose sequencers.
S3DSceneComposer::ResourceAssets* ItemSerializer::GetAssets() { return nullptr; }

uint32_t ItemSerializer::FindPose(const char16_t* name) { return S3DFindPoseInSequencers(m_parameters, name); }

bool ItemSerializer::GetPoseName(MSystem::SString& out, uint32_t pose) {
  return pose && S3DNamePoseInSequencers(m_parameters, out, pose);
}

void ItemSerializer::ApplyParameters(double time, int32_t mode) {
  const uint32_t count = GetPropertyCount();
  for (uint32_t i = 0; i < count && i < m_parameters.GetLength(); ++i)
    if (Sequencer* s = m_parameters[i]) ApplyParameterValue(GetPropertyType(i), i, s, mode, time);
  ProcessPendingControllers();
  ForEachController(true, [&](Controller* c) { c->ApplyParameters(time, mode); });
}

// --- walks

ItemSerializer::ControllerWalk::ControllerWalk(ItemSerializer& owner) : m_owner(owner) {
  m_owner.m_lock.Lock();
  ++m_owner.m_nWalks;
}

ItemSerializer::ControllerWalk::~ControllerWalk() {
  if (--m_owner.m_nWalks == 0 && m_owner.m_bDetachedSlots) m_owner.CloseUpDetachedSlots();
  m_owner.m_lock.Unlock();
}

void ItemSerializer::CloseUpDetachedSlots() {
  uint32_t out = 0;
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i)
    if (m_controllers[i]) m_controllers[out++] = m_controllers[i];
  m_controllers.SetLength(out);
  m_bDetachedSlots = false;
}

// --- controllers

uint32_t ItemSerializer::GetControllerCount() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!m_bDetachedSlots) return m_controllers.GetLength();
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) n += m_controllers[i] ? 1 : 0;
  return n;
}

Controller* ItemSerializer::GetController(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return m_controllers.GetAt(index);
}

int32_t ItemSerializer::FindControllerIndex(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) {
    Controller* c = m_controllers[i];
    if (!c) continue;
    const char16_t* n = c->GetName();
    if (!name || !n ? name == n : MSystem::SString::CompareText(name, n) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

Controller* ItemSerializer::FindController(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const int32_t i = FindControllerIndex(name);
  return i < 0 ? nullptr : m_controllers[static_cast<uint32_t>(i)];
}

S3DSceneScriptInstance* ItemSerializer::FindScriptInstance(intptr_t, const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i)
    if (Controller* c = m_controllers[i])
      if (S3DSceneScriptInstance* instance = c->AsScriptInstanceNamed(name)) return instance;
  return nullptr;
}

Kavren::KSContext* ItemSerializer::GetScriptContext(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i)
    if (Controller* c = m_controllers[i])
      if (c->AsScriptInstanceNamed(name)) return c->GetScriptInstanceContext();
  return nullptr;
}

Kavren::KSObject* ItemSerializer::GetScriptObject(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i)
    if (Controller* c = m_controllers[i])
      if (c->AsScriptInstanceNamed(name)) return c->GetScriptInstanceObject();
  return nullptr;
}

int32_t ItemSerializer::IndexOfController(const Controller* controller) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  return controller ? m_controllers.IndexOf(controller) : -1;
}

int32_t ItemSerializer::FindControllerByClass(const ZSLRuntimeClass* runtimeClass, uint32_t start) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = start; i < m_controllers.GetLength(); ++i)
    if (m_controllers[i] && m_controllers[i]->IsKindOf(runtimeClass)) return static_cast<int32_t>(i);
  return -1;
}

int32_t ItemSerializer::AttachNow(uint32_t index, Controller* controller) {
  const uint32_t count = m_controllers.GetLength();
  const uint32_t at = index < count ? index : count;
  controller->SetOwnerSerializer(this);
  m_controllers.InsertAt(at, controller);
  {
    // The attach call is a call of the controller: what it asks of the
    // list is queued, so it is not deleted inside the call.
    ControllerWalk walk(*this);
    OnAttachController(controller);
  }
  AddSummary(controller->GetControllerFlags(), controller->GetRenderRequest());
  return m_controllers.IndexOf(controller);
}

int32_t ItemSerializer::AddController(Controller* controller) { return InsertController(UINT32_MAX, controller); }

int32_t ItemSerializer::InsertController(uint32_t index, Controller* controller) {
  if (!controller) return -1;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // One list holds a controller once: a second addition answers the index
  // it has, and one owned by another serializer is refused (two owners
  // would delete it twice). The owner is set exactly while a controller is
  // listed or queued, so only a second addition searches the lists.
  if (ItemSerializer* owner = controller->GetOwnerSerializer()) {
    if (owner != this) return -1;
    const int32_t listed = m_controllers.IndexOf(controller);
    if (listed >= 0) return listed;
    const int32_t queued = m_pendingAdditions.IndexOf(controller);
    if (queued >= 0) return static_cast<int32_t>(m_controllers.GetLength()) + queued;
  }
  if (IsWalking()) {
    QueueControllerAddition(controller);
    return static_cast<int32_t>(m_controllers.GetLength() + m_pendingAdditions.GetLength() - 1);
  }
  return AttachNow(index, controller);
}

void ItemSerializer::RemoveNow(uint32_t index) {
  Controller* c = m_controllers[index];
  {
    // As for attachment: changes the detach call asks for are queued (a
    // removal of itself there would otherwise recurse).
    ControllerWalk walk(*this);
    OnDetachController(c);
  }
  // The call may have detached it or closed up slots: find it again.
  const int32_t at = m_controllers.IndexOf(c);
  if (at >= 0) m_controllers.RemoveAt(static_cast<uint32_t>(at));
  // A removal it queued for itself must not outlive it.
  const int32_t queued = m_pendingRemovals.IndexOf(c);
  if (queued >= 0) m_pendingRemovals.RemoveAt(static_cast<uint32_t>(queued));
  delete c;
}

Controller* ItemSerializer::TakeQueuedAddition(uint32_t index) {
  const uint32_t count = m_controllers.GetLength();
  if (index < count || index - count >= m_pendingAdditions.GetLength()) return nullptr;
  Controller* c = m_pendingAdditions[index - count];
  m_pendingAdditions.RemoveAt(index - count);
  c->SetOwnerSerializer(nullptr);
  return c;
}

int32_t ItemSerializer::RemoveController(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // A queued addition was never listed nor called: it goes at once.
  if (Controller* queued = TakeQueuedAddition(index)) {
    delete queued;
    return 0;
  }
  if (index >= m_controllers.GetLength() || !m_controllers[index]) return 1;
  if (IsWalking()) {
    QueueControllerRemoval(index);
    return 0;
  }
  RemoveNow(index);
  return 0;
}

int32_t ItemSerializer::RemoveControllerByName(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const int32_t i = FindControllerIndex(name);
  return i < 0 ? 1 : RemoveController(static_cast<uint32_t>(i));
}

Controller* ItemSerializer::DetachController(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (Controller* queued = TakeQueuedAddition(index)) return queued;
  if (index >= m_controllers.GetLength() || !m_controllers[index]) return nullptr;
  Controller* c = m_controllers[index];
  const int32_t queued = m_pendingRemovals.IndexOf(c);
  if (queued >= 0) m_pendingRemovals.RemoveAt(static_cast<uint32_t>(queued));
  if (IsWalking()) {
    // The walk keeps its positions; the slot is closed up after it.
    m_controllers[index] = nullptr;
    m_bDetachedSlots = true;
  } else {
    m_controllers.RemoveAt(index);
  }
  OnDetachController(c);
  c->SetOwnerSerializer(nullptr);
  return c;
}

Controller* ItemSerializer::DetachControllerByName(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  const int32_t i = FindControllerIndex(name);
  return i < 0 ? nullptr : DetachController(static_cast<uint32_t>(i));
}

void ItemSerializer::OnAttachController(Controller* controller) { controller->OnAttach(this); }
void ItemSerializer::OnDetachController(Controller* controller) { controller->OnDetach(this); }

void ItemSerializer::QueueControllerAddition(Controller* controller) {
  if (!controller) return;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (ItemSerializer* owner = controller->GetOwnerSerializer()) {
    if (owner != this || m_pendingAdditions.IndexOf(controller) >= 0 || m_controllers.IndexOf(controller) >= 0) return;
  }
  // Owned from now on, so no other serializer takes it meanwhile.
  controller->SetOwnerSerializer(this);
  m_pendingAdditions.Add(controller);
}

void ItemSerializer::QueueControllerRemoval(uint32_t index) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  Controller* c = m_controllers.GetAt(index);
  if (c && m_pendingRemovals.IndexOf(c) < 0) m_pendingRemovals.Add(c);
}

void ItemSerializer::ProcessPendingControllers() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // Inside a walk the queues wait for the next dispatch.
  if (IsWalking()) return;
  while (m_pendingRemovals.GetLength()) {
    Controller* c = m_pendingRemovals[0];
    m_pendingRemovals.RemoveAt(0);
    // Resolved now: a controller detached or removed meanwhile is gone.
    const int32_t at = m_controllers.IndexOf(c);
    if (at >= 0) RemoveNow(static_cast<uint32_t>(at));
  }
  while (m_pendingAdditions.GetLength()) {
    Controller* c = m_pendingAdditions[0];
    m_pendingAdditions.RemoveAt(0);
    AttachNow(UINT32_MAX, c);
  }
}

void ItemSerializer::UpdateControllers(intptr_t argument, uint32_t selectMask, uint32_t inverseMask, double time) {
  // A dispatch like the timer's: what earlier calls queued is resolved
  // first (frame updates may run without timer steps).
  ProcessPendingControllers();
  ControllerWalk walk(*this);
  ClearSummary();
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) {
    Controller* c = m_controllers[i];
    if (!c) continue;
    const uint32_t flags = c->GetControllerFlags();
    const bool selected = (flags & selectMask) != 0 || (inverseMask & ~flags) != 0;
    if (selected && c->IsControllerEnabled()) c->OnUpdateFrame(this, time, argument);
    // The call may have detached it.
    if (Controller* after = m_controllers[i]) AddSummary(after->GetControllerFlags(), after->GetRenderRequest());
  }
}

void ItemSerializer::MakeUniqueControllerName(MSystem::SString& name) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (FindControllerIndex(name.GetString()) < 0) return;
  uint32_t stem = name.GetTextLength();
  while (stem > 1 && name.GetCharAt(stem - 1) >= u'0' && name.GetCharAt(stem - 1) <= u'9') --stem;
  const MSystem::SString base = name.Left(stem);
  // The numbers taken after the stem (as the candidates are written: no
  // leading zero), sorted; the first gap from 1 is free. A 64-bit counter
  // cannot run out before the controllers do.
  std::vector<uint64_t> taken;
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) {
    const char16_t* n = m_controllers[i] ? m_controllers[i]->GetName() : nullptr;
    if (!n || MSystem::SString::CompareTextPrefix(n, base.GetString()) != 0) continue;
    const char16_t* digits = n + stem;
    if (*digits < u'1' || *digits > u'9') continue;
    uint64_t value = 0;
    bool ok = true;
    for (const char16_t* d = digits; *d && ok; ++d) {
      ok = *d >= u'0' && *d <= u'9' && value <= (UINT64_MAX - 9) / 10;
      value = value * 10 + static_cast<uint64_t>(*d - u'0');
    }
    if (ok) taken.push_back(value);
  }
  std::sort(taken.begin(), taken.end());
  uint64_t candidate = 1;
  for (uint64_t t : taken) {
    if (t > candidate) break;
    if (t == candidate) ++candidate;
  }
  MSystem::SString number;
  name = base;
  name += number.SetInteger(static_cast<int64_t>(candidate), 0, 10);
}

// --- place in the composition

S3DSceneComposer::SpaceSerializer* ItemSerializer::GetParentSpace() { return nullptr; }
S3DSceneComposer::SpaceSerializer* ItemSerializer::GetComposition() { return nullptr; }

void ItemSerializer::GetParentTransform(S3DMatrix& matrix, S3DVector& position) {
  matrix.SetIdentity();
  position = S3DVector();
}

void ItemSerializer::GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) {
  matrix.SetIdentity();
  position = S3DVector();
}

bool CofactorInverse(const S3DMatrix& a, S3DMatrix& r) {
  const auto& m = a.m;
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  r = S3DMatrix(0.0, 0.0, 0.0);
  if (det == 0.0 || !std::isfinite(det)) return false;
  r.m[0][0] = c00 / det;
  r.m[1][0] = c01 / det;
  r.m[2][0] = c02 / det;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  for (const auto& row : r.m)
    for (double v : row)
      if (!std::isfinite(v)) {
        r = S3DMatrix(0.0, 0.0, 0.0);
        return false;
      }
  return true;
}


void ItemSerializer::SetGlobalTransform(S3DMatrix& matrix, S3DVector& position, const S3DMatrix& wantedMatrix,
                                        const S3DVector& wantedPosition) {
  GetGlobalTransform(matrix, position);
  S3DMatrix inv;
  S3DMatrix product(0.0, 0.0, 0.0);
  if (!CofactorInverse(matrix, inv)) {
    // No inverse: the zero transform, whatever the positions hold (0 x NaN
    // would be NaN).
    matrix = product;
    position = S3DVector();
    return;
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) product.m[i][j] += inv.m[i][k] * wantedMatrix.m[k][j];
  const double d[3] = {wantedPosition.x - position.x, wantedPosition.y - position.y, wantedPosition.z - position.z};
  double p[3] = {0.0, 0.0, 0.0};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) p[j] += d[i] * inv.m[i][j];
  matrix = product;
  position = S3DVector{p[0], p[1], p[2]};
}

void ItemSerializer::ResetGlobalTransform(S3DMatrix& matrix, S3DVector& position, ItemSerializer* reference) {
  S3DMatrix wanted;
  S3DVector wantedPosition;
  if (reference) reference->GetGlobalTransform(wanted, wantedPosition);
  SetGlobalTransform(matrix, position, wanted, wantedPosition);
}

S3DColor& ItemSerializer::GetItemColor(S3DColor& out) {
  out.rgbMul = 0xFFFFFFFFu;
  out.rgbAdd = 0;
  return out;
}

ZSLObject* ItemSerializer::GetModelObject() { return nullptr; }
S3DModelPose* ItemSerializer::GetCurrentPose() { return nullptr; }

uint32_t ItemSerializer::GetSubItemCount() { return 0; }
ItemSerializer* ItemSerializer::GetSubItem(uint32_t) { return nullptr; }

int32_t ItemSerializer::IndexOfSubItem(ItemSerializer* item) {
  const uint32_t n = GetSubItemCount();
  for (uint32_t i = 0; i < n; ++i)
    if (GetSubItem(i) == item) return static_cast<int32_t>(i);
  return -1;
}

// --- notifications and steps

uint32_t ItemSerializer::Notify(void* context, uint32_t flags) {
  uint32_t bits = 0;
  ForEachController(false, [&](Controller* c) { bits |= c->Notify(context, this, flags); });
  for (uint32_t i = 0; i < m_parameters.GetLength(); ++i)
    if (Sequencer* s = m_parameters[i]) bits |= s->Notify(context, this, flags);
  return bits;
}

void ItemSerializer::BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object) {
  ForEachController(false, [&](Controller* c) { c->OnBroadcastPreOrder(argument, this, record, object); });
}

void ItemSerializer::BroadcastPostOrder(intptr_t argument, intptr_t argument2) {
  ForEachController(false, [&](Controller* c) { c->OnBroadcastPostOrder(argument, this, argument2); });
}

void ItemSerializer::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument,
                                    ZSLObject* object) {
  ForEachController(false, [&](Controller* c) { c->OnExtendNotify(message, text, argument, object); });
}

void ItemSerializer::OnTimer(void* context, uint32_t elapsedMs) {
  ProcessPendingControllers();
  ControllerWalk walk(*this);
  ClearSummary();
  for (uint32_t i = 0; i < m_controllers.GetLength(); ++i) {
    Controller* c = m_controllers[i];
    if (!c || !c->IsControllerEnabled()) continue;
    c->OnTimer(context, this, elapsedMs);
    if (Controller* after = m_controllers[i]) AddSummary(after->GetControllerFlags(), after->GetRenderRequest());
  }
}

void ItemSerializer::OnUpdateFrame(double time, intptr_t argument) {
  UpdateControllers(argument, UINT32_MAX, UINT32_MAX, time);
}

// --- listener

void ItemSerializer::AttachScene(S3DScene* scene, int32_t width, int32_t height) {
  ForEachController(true, [&](Controller* c) { c->OnAttachScene(this, scene, width, height); });
}

void ItemSerializer::DetachScene(S3DScene* scene) {
  ForEachController(true, [&](Controller* c) { c->OnDetachScene(this, scene); });
}

void ItemSerializer::OnItemEvent0(intptr_t value) {
  ProcessPendingControllers();
  ForEachController(true, [&](Controller* c) { c->OnItemEvent0(value); });
}

void ItemSerializer::OnPrepareToRender(intptr_t a, intptr_t b) {
  ProcessPendingControllers();
  ForEachController(true, [&](Controller* c) { c->OnPrepareToRender(a, b); });
}

void ItemSerializer::OnItemRenderEvent(S3DScene* scene, int32_t layer) {
  if (!(GetSummaryFlags() & Controller::ctrlRenderEvent)) return;
  ProcessPendingControllers();
  ForEachController(true, [&](Controller* c) {
    if (c->GetControllerFlags() & Controller::ctrlRenderEvent) c->OnRenderEvent(scene, layer, this);
  });
}

void ItemSerializer::OnItemRenderCollision(S3DScene* scene, S3DCollision* collector) {
  if (!(GetSummaryFlags() & Controller::ctrlRenderCollision)) return;
  ProcessPendingControllers();
  ForEachController(true, [&](Controller* c) {
    if (c->GetControllerFlags() & Controller::ctrlRenderCollision) c->RenderCollision(scene, this, collector);
  });
}

namespace {

int32_t CurrentLayer(S3DScene* scene) { return scene ? scene->GetCurrentPhase() : 0; }

}  // namespace

void ItemSerializer::OnItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  if (!(GetSummaryFlags() & Controller::ctrlRenderModel)) return;
  ProcessPendingControllers();
  const int32_t layer = CurrentLayer(scene);
  ForEachController(true, [&](Controller* c) {
    if (c->GetControllerFlags() & Controller::ctrlRenderModel) c->RenderModel(scene, layer, this, context, a, b);
  });
}

void ItemSerializer::BeforeItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  if (!(GetSummaryFlags() & Controller::ctrlAroundRenderModel)) return;
  ProcessPendingControllers();
  const int32_t layer = CurrentLayer(scene);
  ForEachController(true, [&](Controller* c) {
    if (c->GetControllerFlags() & Controller::ctrlAroundRenderModel)
      c->BeforeRenderModel(scene, layer, this, context, a, b);
  });
}

void ItemSerializer::AfterItemRenderModel(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) {
  if (!(GetSummaryFlags() & Controller::ctrlAroundRenderModel)) return;
  const int32_t layer = CurrentLayer(scene);
  ForEachController(true, [&](Controller* c) {
    if (c->GetControllerFlags() & Controller::ctrlAroundRenderModel)
      c->AfterRenderModel(scene, layer, this, context, a, b);
  });
}

// --- kept elements

void ItemSerializer::KeepCopyOf(const MSystem::SXMLDocument& element) {
  MSystem::SXMLDocument* copy = new MSystem::SXMLDocument(element);
  if (copy) m_kept.Add(copy);
}

void ItemSerializer::AppendKeptElements(MSystem::SXMLDocument& element) const {
  for (uint32_t i = 0; i < m_kept.GetLength(); ++i)
    if (m_kept[i]) element.AddChild(new MSystem::SXMLDocument(*m_kept[i]));
}

}  // namespace MirelGL
