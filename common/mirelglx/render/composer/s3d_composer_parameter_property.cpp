// S3DSceneComposer::ParameterProperty (s3d_composer_parameter_property.h).
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"

#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_pose_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"

namespace MirelGL {

using ParameterProperty = S3DSceneComposer::ParameterProperty;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ParameterProperty, "MirelGL::S3DSceneComposer::ParameterProperty")

ParameterProperty::~ParameterProperty() = default;

const char16_t* ParameterProperty::GetTypeName() { return u"Quillon4.SceneProperty"; }
const char16_t* ParameterProperty::GetGroupCaption(uint32_t) { return nullptr; }
MSystem::SObject* ParameterProperty::GetAssets() { return nullptr; }
uint32_t ParameterProperty::FindPose(const char16_t*) { return 0; }
bool ParameterProperty::GetPoseName(MSystem::SString&, uint32_t) { return false; }

namespace {

uint32_t TextUnits(const char16_t* text) { return text ? MSystem::SString::GetTextLength(text) : 0; }

}  // namespace

uint32_t ParameterProperty::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  const int32_t type = GetPropertyType(index);
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info || type > typePose || !buffer) return 0;
  switch (info->form) {
    case S3DValueForm::matrix: {
      if (size != sizeof(S3DMatrix)) return 0;
      S3DMatrix m;
      std::memcpy(buffer, &GetMatrix(m, index), sizeof m);
      return size;
    }
    case S3DValueForm::vector: {
      if (size != sizeof(S3DVector)) return 0;
      S3DVector v;
      std::memcpy(buffer, &GetVector(v, index), sizeof v);
      return size;
    }
    case S3DValueForm::scalar: {
      if (size != 8) return 0;
      const double d = GetScalar(index);
      std::memcpy(buffer, &d, 8);
      return 8;
    }
    case S3DValueForm::integer: {
      if (size != 4) return 0;
      const int32_t n = GetInteger(index);
      std::memcpy(buffer, &n, 4);
      return 4;
    }
    case S3DValueForm::boolean:
      if (size != 1) return 0;
      *static_cast<uint8_t*>(buffer) = GetBoolean(index) ? 1 : 0;
      return 1;
    case S3DValueForm::pose: {
      if (size != sizeof(S3DPoseBlendValue)) return 0;
      S3DPoseBlendValue p;
      std::memcpy(buffer, &GetPose(p, index), sizeof p);
      return size;
    }
    case S3DValueForm::text: {
      if (size < 2) return 0;
      const char16_t* text = GetString(index);
      uint32_t units = TextUnits(text);
      if (units > size / 2) units = size / 2;
      auto* out = static_cast<char16_t*>(buffer);
      if (units) std::memcpy(out, text, units * 2);
      const uint32_t end = units < size / 2 - 1 ? units : size / 2 - 1;
      out[end] = 0;
      return end * 2 + 2;
    }
    default:
      return 0;
  }
}

uint32_t ParameterProperty::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  const int32_t type = GetPropertyType(index);
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info || type > typePose || !buffer) return 0;
  switch (info->form) {
    case S3DValueForm::matrix: {
      if (size != sizeof(S3DMatrix)) return 0;
      S3DMatrix m;
      std::memcpy(&m, buffer, sizeof m);
      SetMatrix(index, m);
      return size;
    }
    case S3DValueForm::vector: {
      if (size != sizeof(S3DVector)) return 0;
      S3DVector v;
      std::memcpy(&v, buffer, sizeof v);
      SetVector(index, v);
      return size;
    }
    case S3DValueForm::scalar: {
      if (size != 8) return 0;
      double d;
      std::memcpy(&d, buffer, 8);
      SetScalar(index, d);
      return 8;
    }
    case S3DValueForm::integer: {
      if (size != 4) return 0;
      int32_t n;
      std::memcpy(&n, buffer, 4);
      SetInteger(index, n);
      return 4;
    }
    case S3DValueForm::boolean:
      if (size != 1) return 0;
      SetBoolean(index, *static_cast<const uint8_t*>(buffer) != 0);
      return 1;
    case S3DValueForm::pose: {
      if (size != sizeof(S3DPoseBlendValue)) return 0;
      S3DPoseBlendValue p;
      std::memcpy(&p, buffer, sizeof p);
      SetPose(index, p);
      return size;
    }
    case S3DValueForm::text: {
      const auto* units = static_cast<const char16_t*>(buffer);
      for (uint32_t i = 0; i < size / 2; ++i) {
        if (units[i] == 0) {
          SetString(index, units);
          return i * 2 + 2;
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}

void ParameterProperty::ParsePose(S3DPoseBlendValue& out, const char16_t* text) {
  S3DParsePoseText(out, text, [this](const char16_t* name) { return FindPose(name); });
}

void ParameterProperty::FormatPose(MSystem::SString& out, const S3DPoseBlendValue& value) {
  S3DFormatPoseText(out, value, [this](MSystem::SString& name, uint32_t id) { return GetPoseName(name, id); });
}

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

int32_t ParameterProperty::ReadPropertyValues(MSystem::SXMLDocument& element) {
  for (uint32_t i = 0; i < element.GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element.GetChildAt(i);
    if (!child || child->GetTagType() != 1) continue;
    const int32_t index = FindProperty(child->GetTagName().GetString());
    if (index < 0) continue;
    if (MSystem::SString* value = child->GetAttribute(u"value"))
      ParseValue(GetPropertyType(static_cast<uint32_t>(index)), static_cast<uint32_t>(index), value->GetString());
  }
  return 0;
}

int32_t ParameterProperty::WritePropertyValues(MSystem::SXMLDocument& element) {
  const uint32_t count = GetPropertyCount();
  MSystem::SString text;
  for (uint32_t i = 0; i < count; ++i) {
    if (!S3DIsSerializedProperty(GetPropertyFlags(i))) continue;
    MSystem::SXMLDocument* child = element.CreateElement();
    child->SetTag(GetPropertyKey(i));
    FormatValue(text, GetPropertyType(i), i);
    child->SetAttrString(u"value", text.GetString());
    element.AddChild(child);
  }
  return 0;
}

void ParameterProperty::ApplyParameterValue(int32_t type, uint32_t index, Sequencer* sequencer, int32_t mode,
                                            double time) {
  if (!sequencer) return;
  switch (type) {
    case typeMatrix:
    case typeRotation: {
      S3DMatrix m;
      SetMatrix(index, sequencer->GetFrameMatrix(m, time));
      return;
    }
    case typePosition:
    case typeDirection:
    case typeZoom:
    case typeColor: {
      S3DVector v;
      SetVector(index, sequencer->GetFrameVector(v, time));
      return;
    }
    case typeScalar:
      SetScalar(index, sequencer->GetFrameScalar(time));
      return;
    case typeInteger:
      SetInteger(index, sequencer->GetFrameInteger(time));
      return;
    case typeBoolean:
      SetBoolean(index, sequencer->GetFrameBoolean(time));
      return;
    case typeSelector:
    case typeCommand:
      SetString(index, sequencer->GetFrameCommand(time, mode));
      return;
    case typePose: {
      S3DPoseBlendValue p;
      SetPose(index, sequencer->GetFramePose(p, time));
      return;
    }
    case typeMatrix4:
    case typeVector4:
    case typeVector2: {
      const S3DParameterTypeInfo* info = S3DFindParameterType(type);
      double values[16] = {};
      if (sequencer->GetFrameVectorX(values, info->bytes, time) == info->bytes) SetVectorX(index, values, info->bytes);
      return;
    }
    default:
      return;
  }
}

}  // namespace MirelGL
