// S3DSceneComposer::Controller (s3d_composer_controller.h); its element is
// read and written in s3d_composer_item_element.cpp.
#include "common/mirelglx/render/composer/s3d_composer_controller.h"

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"

namespace MirelGL {

using Controller = S3DSceneComposer::Controller;
using Sequencer = S3DSceneComposer::Sequencer;
using ItemSerializer = S3DSceneComposer::ItemSerializer;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::Controller, "MirelGL::S3DSceneComposer::Controller")

Controller::Controller(const char16_t* keyword) : m_pwszKeyword(keyword) {}

Controller::~Controller() {
  m_kept.RemoveAll();
  m_parameters.RemoveAll();
  m_properties.FreeStorage();
}

const char16_t* Controller::GetTypeName() { return u"Quillon4.SceneController"; }

// --- values

S3DMatrix& Controller::GetMatrix(S3DMatrix& out, uint32_t index) {
  if (Sequencer* s = GetParameter(index)) return s->GetMatrix(out, Parameter::kDefaultIndex);
  return out.SetIdentity();
}

S3DVector& Controller::GetVector(S3DVector& out, uint32_t index) {
  if (Sequencer* s = GetParameter(index)) return s->GetVector(out, Parameter::kDefaultIndex);
  out = S3DVector();
  return out;
}

double Controller::GetScalar(uint32_t index) {
  Sequencer* s = GetParameter(index);
  return s ? s->GetScalar(Parameter::kDefaultIndex) : 0.0;
}

int32_t Controller::GetInteger(uint32_t index) {
  Sequencer* s = GetParameter(index);
  return s ? s->GetInteger(Parameter::kDefaultIndex) : 0;
}

bool Controller::GetBoolean(uint32_t index) {
  Sequencer* s = GetParameter(index);
  return s ? s->GetBoolean(Parameter::kDefaultIndex) : false;
}

const char16_t* Controller::GetString(uint32_t index) {
  Sequencer* s = GetParameter(index);
  return s ? s->GetString(Parameter::kDefaultIndex) : nullptr;
}

S3DPoseBlendValue& Controller::GetPose(S3DPoseBlendValue& out, uint32_t index) {
  if (Sequencer* s = GetParameter(index)) return s->GetPose(out, Parameter::kDefaultIndex);
  out = S3DPoseBlendValue();
  return out;
}

uint32_t Controller::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  Sequencer* s = GetParameter(index);
  return s ? s->GetVectorX(buffer, size, Parameter::kDefaultIndex) : 0;
}

void Controller::SetMatrix(uint32_t index, const S3DMatrix& value) {
  if (Sequencer* s = GetParameter(index)) s->SetMatrix(Parameter::kDefaultIndex, value);
}
void Controller::SetVector(uint32_t index, const S3DVector& value) {
  if (Sequencer* s = GetParameter(index)) s->SetVector(Parameter::kDefaultIndex, value);
}
void Controller::SetScalar(uint32_t index, double value) {
  if (Sequencer* s = GetParameter(index)) s->SetScalar(Parameter::kDefaultIndex, value);
}
void Controller::SetInteger(uint32_t index, int32_t value) {
  if (Sequencer* s = GetParameter(index)) s->SetInteger(Parameter::kDefaultIndex, value);
}
void Controller::SetBoolean(uint32_t index, bool value) {
  if (Sequencer* s = GetParameter(index)) s->SetBoolean(Parameter::kDefaultIndex, value);
}
void Controller::SetString(uint32_t index, const char16_t* text) {
  if (Sequencer* s = GetParameter(index)) s->SetString(Parameter::kDefaultIndex, text);
}
void Controller::SetPose(uint32_t index, const S3DPoseBlendValue& value) {
  if (Sequencer* s = GetParameter(index)) s->SetPose(Parameter::kDefaultIndex, value);
}
uint32_t Controller::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  Sequencer* s = GetParameter(index);
  return s ? s->SetVectorX(Parameter::kDefaultIndex, buffer, size) : 0;
}

// --- properties

const char16_t* Controller::GetPropertyKey(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  return d ? d->key : nullptr;
}

const char16_t* Controller::GetPropertyLabel(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  return d ? d->label : nullptr;
}

const char16_t* Controller::GetPropertyDescription(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  return d ? d->description : nullptr;
}

int32_t Controller::FindProperty(const char16_t* key) {
  for (uint32_t i = 0; i < m_properties.GetLength(); ++i) {
    const char16_t* k = m_properties[i].key;
    if (!key || !k ? key == k : MSystem::SString::CompareText(key, k) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t Controller::GetPropertyType(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  return d ? d->type : typeInvalid;
}

uint32_t Controller::GetPropertyFlags(uint32_t index) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  return d ? d->flags : 0;
}

bool Controller::GetPropertyRange(uint32_t index, double& minimum, double& maximum) {
  const PROPERTY_DESCRIPTOR* d = Descriptor(index);
  if (!d) return false;
  minimum = d->minimum;
  maximum = d->maximum;
  return (d->flags & attrUIScalarSlider) != 0;
}

bool Controller::IsPropertyEnabled(uint32_t) { return true; }

Sequencer* Controller::GetParameter(uint32_t index) { return m_parameters.GetAt(index); }

Sequencer* Controller::GetOrCreateParameter(uint32_t index) {
  if (Sequencer* s = GetParameter(index)) return s;
  if (index >= m_properties.GetLength()) return nullptr;
  Sequencer* s = CreateParameter(m_properties[index].type);
  if (!s) return nullptr;
  m_parameters.SetAt(index, s);
  s->AttachOwner(this);
  return s;
}

void Controller::ResetParameter(uint32_t index) {
  if (index >= m_properties.GetLength()) return;
  if (m_parameters.GetLength() <= index) m_parameters.SetLength(index + 1);
  m_parameters.SetAt(index, nullptr);
}

bool Controller::SetParameter(uint32_t index, Sequencer* sequencer) {
  if (!sequencer) {
    ResetParameter(index);
    return true;
  }
  // One this object holds already stays where it is: taken into a second
  // slot it would be deleted twice, deleted as refused its slot would dangle.
  const int32_t held = m_parameters.IndexOf(sequencer);
  if (held >= 0) return static_cast<uint32_t>(held) == index;
  if (index >= m_properties.GetLength() || !Sequencer::IsSequencerOfType(m_properties[index].type, sequencer)) {
    delete sequencer;
    return false;
  }
  m_parameters.SetAt(index, sequencer);
  sequencer->AttachOwner(this);
  return true;
}

S3DSceneComposer::SpaceSerializer* Controller::GetComposition() {
  return m_pOwner ? m_pOwner->GetComposition() : nullptr;
}

S3DSceneComposer::ResourceAssets* Controller::GetAssets() { return m_pOwner ? m_pOwner->GetAssets() : nullptr; }

uint32_t S3DFindPoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                                 const char16_t* name) {
  if (!name) return 0;
  for (uint32_t i = 0; i < sequencers.GetLength(); ++i) {
    auto* poses = zsl_cast<S3DSceneComposer::PoseSequencer>(sequencers[i]);
    if (!poses) continue;
    if (S3DModelPose* pose = poses->FindStockPose(name)) return S3DPoseIdOf(pose);
  }
  return 0;
}

bool S3DNamePoseInSequencers(const MSystem::SObjectArray<S3DSceneComposer::Sequencer>& sequencers,
                             MSystem::SString& out, uint32_t pose) {
  S3DModelPose* target = S3DPoseOfId(pose);
  if (!target) return false;
  for (uint32_t i = 0; i < sequencers.GetLength(); ++i) {
    auto* poses = zsl_cast<S3DSceneComposer::PoseSequencer>(sequencers[i]);
    if (poses && poses->GetStockPoseName(out, target)) return true;
  }
  return false;
}

// This controller's pose sequencers first, then the owner's search (its
// own sequencers, then the asset store).
uint32_t Controller::FindPose(const char16_t* name) {
  if (uint32_t id = S3DFindPoseInSequencers(m_parameters, name)) return id;
  return m_pOwner ? m_pOwner->FindPose(name) : 0;
}

bool Controller::GetPoseName(MSystem::SString& out, uint32_t pose) {
  if (!pose) return false;
  if (S3DNamePoseInSequencers(m_parameters, out, pose)) return true;
  return m_pOwner ? m_pOwner->GetPoseName(out, pose) : false;
}

void Controller::ApplyParameters(double time, int32_t mode) {
  for (uint32_t i = 0; i < m_parameters.GetLength(); ++i) {
    Sequencer* s = m_parameters[i];
    if (!s) continue;
    if ((mode == 0 || mode == 1) && s->GetKeyFrameCount() == 0) continue;
    const int32_t type = GetPropertyType(i);
    if (type < 0 || type > typeVector2) continue;
    ApplyParameterValue(type, i, s, mode, time);
  }
}

Sequencer* Controller::CreateParameter(int32_t type) { return Sequencer::CreateSequencer(type); }

uint32_t Controller::Notify(void* context, ItemSerializer*, uint32_t flags) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < m_parameters.GetLength(); ++i)
    if (Sequencer* s = m_parameters[i]) bits |= s->Notify(context, this, flags);
  return bits;
}

void Controller::TruncateProperties(uint32_t count) {
  if (count < m_properties.GetLength()) m_properties.SetLength(count);
  if (count < m_parameters.GetLength()) m_parameters.SetLength(count);
}

void Controller::ClearProperties() {
  m_properties.SetLength(0);
  m_parameters.RemoveAll();
  m_kept.RemoveAll();
}

// --- events

void Controller::OnBroadcastPreOrder(intptr_t, ItemSerializer*, void*, ZSLObject*) {}
void Controller::OnBroadcastPostOrder(intptr_t, ItemSerializer*, intptr_t) {}
void Controller::OnExtendNotify(const char16_t*, const char16_t*, intptr_t, ZSLObject*) {}
void Controller::OnTimer(void*, ItemSerializer*, uint32_t) {}
void Controller::OnUpdateFrame(ItemSerializer*, double, intptr_t) {}
void Controller::OnItemEvent0(intptr_t) {}
void Controller::OnPrepareToRender(intptr_t, intptr_t) {}
void Controller::OnRenderEvent(S3DScene*, int32_t, ItemSerializer*) {}
S3DSceneScriptInstance* Controller::AsScriptInstanceNamed(const char16_t*) { return nullptr; }
Kavren::KSContext* Controller::GetScriptInstanceContext() { return nullptr; }
Kavren::KSObject* Controller::GetScriptInstanceObject() { return nullptr; }
void Controller::RenderCollision(S3DScene*, ItemSerializer*, S3DCollision*) {}
void Controller::RenderModel(S3DScene*, int32_t, ItemSerializer*, S3DRenderContextInterface*, int32_t, int32_t) {}
void Controller::BeforeRenderModel(S3DScene*, int32_t, ItemSerializer*, S3DRenderContextInterface*, int32_t, int32_t) {}
void Controller::AfterRenderModel(S3DScene*, int32_t, ItemSerializer*, S3DRenderContextInterface*, int32_t, int32_t) {}
void Controller::OnAttach(ItemSerializer*) {}
void Controller::OnAttachScene(ItemSerializer*, S3DScene*, int32_t, int32_t) {}
void Controller::OnDetachScene(ItemSerializer*, S3DScene*) {}
void Controller::OnDetach(ItemSerializer*) {}

}  // namespace MirelGL
