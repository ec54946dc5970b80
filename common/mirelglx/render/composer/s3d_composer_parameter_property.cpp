// S3DSceneComposer::ParameterProperty (s3d_composer_parameter_property.h).
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"

#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"
#include "common/mirelglx/render/s3d_limits.h"

namespace MirelGL {

using ParameterProperty = S3DSceneComposer::ParameterProperty;
using Sequencer = S3DSceneComposer::Sequencer;
using MSystem::SString;
using MSystem::SXMLDocument;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ParameterProperty, "MirelGL::S3DSceneComposer::ParameterProperty")

// --- descriptor chains

namespace {

// Calls visit(list, firstIndex) for each list from the most-derived one
// until it answers true; the chain's length is bounded.
template <class Visit>
void WalkChain(const PROPERTY_DESCRIPTOR_LIST* list, Visit visit) {
  uint64_t total = 0;
  uint32_t depth = 0;
  for (const PROPERTY_DESCRIPTOR_LIST* l = list; l && depth < kMaxPropertyListDepth; l = l->next, ++depth)
    total += l->count;
  // Counts past INT32_MAX are no property list: cutting them would map
  // indexes into the wrong entries.
  if (total > INT32_MAX) return;
  uint64_t end = total;
  depth = 0;
  for (const PROPERTY_DESCRIPTOR_LIST* l = list; l && depth < kMaxPropertyListDepth; l = l->next, ++depth) {
    const uint64_t first = end - l->count;
    if (visit(*l, first, end)) return;
    end = first;
  }
}

}  // namespace

uint32_t S3DPropertyListCount(const PROPERTY_DESCRIPTOR_LIST* list) {
  uint64_t total = 0;
  WalkChain(list, [&total](const PROPERTY_DESCRIPTOR_LIST&, uint64_t first, uint64_t end) {
    total += end - first;
    return false;
  });
  return static_cast<uint32_t>(total);
}

const PROPERTY_DESCRIPTOR* S3DPropertyListDescriptor(const PROPERTY_DESCRIPTOR_LIST* list, uint32_t index) {
  const PROPERTY_DESCRIPTOR* found = nullptr;
  WalkChain(list, [&](const PROPERTY_DESCRIPTOR_LIST& l, uint64_t first, uint64_t end) {
    if (index < first || index >= end) return false;
    if (l.entries) found = &l.entries[index - first];
    return true;
  });
  return found;
}

int32_t S3DPropertyListFind(const PROPERTY_DESCRIPTOR_LIST* list, const char16_t* key) {
  int32_t found = -1;
  WalkChain(list, [&](const PROPERTY_DESCRIPTOR_LIST& l, uint64_t first, uint64_t end) {
    if (!l.entries) return false;
    for (uint64_t k = 0; k < end - first; ++k) {
      const char16_t* entry = l.entries[k].key;
      bool equal = entry && key ? SString::CompareText(entry, key) == 0 : entry == key;
      if (equal) {
        found = static_cast<int32_t>(first + k);
        return true;
      }
    }
    return false;
  });
  return found;
}

void S3DPropertySnapshot::DropSequencer() {
  if (ownsSequencer) delete sequencer;
  sequencer = nullptr;
  ownsSequencer = false;
}

// --- the class

ParameterProperty::~ParameterProperty() = default;

const char16_t* ParameterProperty::GetTypeName() { return u"Quillon4.SceneProperty"; }
const char16_t* ParameterProperty::GetGroupCaption(uint32_t) { return nullptr; }
S3DSceneComposer::ResourceAssets* ParameterProperty::GetAssets() { return nullptr; }
uint32_t ParameterProperty::FindPose(const char16_t*) { return 0; }
bool ParameterProperty::GetPoseName(SString&, uint32_t) { return false; }

void ParameterProperty::ParsePose(S3DPoseBlendValue& out, const char16_t* text) {
  S3DParsePoseText(out, text, [this](const char16_t* name) { return FindPose(name); });
}

void ParameterProperty::FormatPose(SString& out, const S3DPoseBlendValue& value) {
  S3DFormatPoseText(out, value, [this](SString& name, uint32_t id) { return GetPoseName(name, id); });
}

uint32_t ParameterProperty::GetVectorX(void* buffer, uint32_t size, uint32_t index) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(GetPropertyType(index));
  if (!info || !buffer || info->code > typePose) return 0;
  if (info->form == S3DValueForm::text) {
    if (size < 2) return 0;
    const char16_t* text = GetString(index);
    const uint32_t length = text ? SString::GetTextLength(text) : 0;
    const uint32_t room = size / 2;
    const uint32_t copied = length < room ? length : room;
    if (copied) std::memcpy(buffer, text, copied * 2u);
    const uint32_t end = copied < room - 1 ? copied : room - 1;
    const char16_t zero = 0;
    std::memcpy(static_cast<char16_t*>(buffer) + end, &zero, 2);
    return end * 2 + 2;
  }
  if (size != info->bytes) return 0;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      std::memcpy(buffer, &GetMatrix(m, index), sizeof m);
      break;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      std::memcpy(buffer, &GetVector(v, index), sizeof v);
      break;
    }
    case S3DValueForm::scalar: {
      const double d = GetScalar(index);
      std::memcpy(buffer, &d, sizeof d);
      break;
    }
    case S3DValueForm::integer: {
      const int32_t n = GetInteger(index);
      std::memcpy(buffer, &n, sizeof n);
      break;
    }
    case S3DValueForm::boolean:
      *static_cast<uint8_t*>(buffer) = GetBoolean(index) ? 1 : 0;
      break;
    case S3DValueForm::pose: {
      S3DPoseBlendValue p;
      std::memcpy(buffer, &GetPose(p, index), sizeof p);
      break;
    }
    default:
      return 0;
  }
  return size;
}

uint32_t ParameterProperty::SetVectorX(uint32_t index, const void* buffer, uint32_t size) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(GetPropertyType(index));
  if (!info || !buffer || info->code > typePose) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (info->form == S3DValueForm::text) {
    // The terminator must lie within the buffer; the units are copied out,
    // as the buffer need not be aligned.
    const uint32_t units = size / 2;
    for (uint32_t i = 0; i < units; ++i) {
      char16_t unit;
      std::memcpy(&unit, bytes + 2 * i, 2);
      if (unit) continue;
      SString text;
      if (i) {
        char16_t* to = text.GetBuffer(i);
        if (!to) return 0;
        std::memcpy(to, bytes, i * 2u);
        text.ReleaseBuffer(static_cast<int32_t>(i));
      }
      SetString(index, text.GetString());
      return i * 2 + 2;
    }
    return 0;
  }
  if (size != info->bytes) return 0;
  // The bytes become the property's typed value whatever record brought
  // them (a binary one too): its reals are finite or nothing is taken.
  // Every finite value is kept, as documents hold what the items held.
  if (S3DJudgeRecord({info->code, buffer, size}, SceneLimits::kMaxStoredMagnitude) != S3DWriteVerdict::written)
    return 0;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      std::memcpy(&m, bytes, sizeof m);
      SetMatrix(index, m);
      break;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      std::memcpy(&v, bytes, sizeof v);
      SetVector(index, v);
      break;
    }
    case S3DValueForm::scalar: {
      double d;
      std::memcpy(&d, bytes, sizeof d);
      SetScalar(index, d);
      break;
    }
    case S3DValueForm::integer: {
      int32_t n;
      std::memcpy(&n, bytes, sizeof n);
      SetInteger(index, n);
      break;
    }
    case S3DValueForm::boolean:
      SetBoolean(index, bytes[0] != 0);
      break;
    case S3DValueForm::pose: {
      S3DPoseBlendValue p;
      std::memcpy(&p, bytes, sizeof p);
      SetPose(index, p);
      break;
    }
    default:
      return 0;
  }
  return size;
}

// --- documents

bool ParameterProperty::IsSerializedProperty(uint32_t index) {
  return index < GetPropertyCount() && !(GetPropertyFlags(index) & attrNoSerializeFlags) && IsPropertyEnabled(index);
}

int32_t ParameterProperty::ReadPropertyValues(SXMLDocument& element) {
  for (uint32_t c = 0; c < element.GetChildCount(); ++c) {
    SXMLDocument* child = element.GetChildAt(c);
    if (!child || child->GetTagType() != SXMLDocument::tagElement) continue;
    const int32_t index = FindProperty(child->GetTagName().GetString());
    if (index < 0 || !IsSerializedProperty(static_cast<uint32_t>(index))) continue;
    if (SString* value = child->GetAttribute(u"value"))
      ParseValue(GetPropertyType(static_cast<uint32_t>(index)), static_cast<uint32_t>(index), value->GetString());
  }
  return 0;
}

int32_t ParameterProperty::WritePropertyValues(SXMLDocument& element) {
  const uint32_t count = GetPropertyCount();
  SString text;
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t* key = GetPropertyKey(i);
    if (!key || !*key || !IsSerializedProperty(i)) continue;
    SXMLDocument* child = element.CreateElement();
    if (!child) return 1;
    child->SetTag(key);
    element.AddChild(child);
    FormatValue(text, GetPropertyType(i), i);
    child->SetAttrString(u"value", text.GetString());
  }
  return 0;
}

// --- values from sequencers, snapshots and records

void ParameterProperty::ApplyParameterValue(int32_t type, uint32_t index, Sequencer* sequencer, int32_t mode,
                                            double time) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info || !sequencer) return;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      SetMatrix(index, sequencer->GetFrameMatrix(m, time));
      return;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      SetVector(index, sequencer->GetFrameVector(v, time));
      return;
    }
    case S3DValueForm::scalar:
      SetScalar(index, sequencer->GetFrameScalar(time));
      return;
    case S3DValueForm::integer:
      SetInteger(index, sequencer->GetFrameInteger(time));
      return;
    case S3DValueForm::boolean:
      SetBoolean(index, sequencer->GetFrameBoolean(time));
      return;
    case S3DValueForm::text:
      SetString(index, sequencer->GetFrameCommand(time, mode));
      return;
    case S3DValueForm::pose: {
      S3DPoseBlendValue p;
      SetPose(index, sequencer->GetFramePose(p, time));
      return;
    }
    case S3DValueForm::raw:
      if (info->reals) {
        double values[16] = {};
        if (sequencer->GetFrameVectorX(values, info->bytes, time) == info->bytes)
          SetVectorX(index, values, info->bytes);
      }
      return;
    case S3DValueForm::none:
      return;
  }
}

void ParameterProperty::GetPropertySnapshot(S3DPropertySnapshot& out, uint32_t index) {
  FormatValue(out.value, GetPropertyType(index), index);
  out.DropSequencer();
  if (Sequencer* s = GetParameter(index)) {
    out.sequencer = s->Duplicate();
    out.ownsSequencer = out.sequencer != nullptr;
  }
}

void ParameterProperty::SetPropertySnapshot(uint32_t index, S3DPropertySnapshot& record) {
  ParseValue(GetPropertyType(index), index, record.value.GetString());
  if (!record.sequencer) return;
  // A record that does not own its sequencer hands over a copy.
  Sequencer* s = record.ownsSequencer ? record.sequencer : record.sequencer->Duplicate();
  record.sequencer = nullptr;
  record.ownsSequencer = false;
  if (s) SetParameter(index, s);
}

void ParameterProperty::GetPropertyValueRecord(TypedValue& out, uint32_t index) {
  const int32_t type = GetPropertyType(index);
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info) {
    out.Clear();
    return;
  }
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      out.Assign(&GetMatrix(m, index), sizeof m, type);
      return;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      out.Assign(&GetVector(v, index), sizeof v, type);
      return;
    }
    case S3DValueForm::scalar:
      out = TypedValue(GetScalar(index), type);
      return;
    case S3DValueForm::integer:
      out = TypedValue(GetInteger(index), type);
      return;
    case S3DValueForm::boolean:
      out = TypedValue(static_cast<uint8_t>(GetBoolean(index) ? 1 : 0), type);
      return;
    case S3DValueForm::text:
      out.AssignText(GetString(index), type);
      return;
    case S3DValueForm::pose: {
      S3DPoseBlendValue p;
      out.Assign(&GetPose(p, index), sizeof p, type);
      return;
    }
    case S3DValueForm::raw: {
      // The holder's own size (refused above the cap), else the size of the
      // type's byte form; what it writes is kept (never more than the room
      // it was given).
      uint32_t size = GetVectorX(nullptr, 0, index);
      if (!size) size = info->bytes;
      void* room =
          size && SceneLimits::WithinCap(size, SceneLimits::kMaxRawValueBytes) ? out.Reserve(size, type) : nullptr;
      if (!room) {
        out.Clear();
        out.Assign(nullptr, 0, type);
        return;
      }
      uint32_t got = GetVectorX(room, size, index);
      if (got < size) {
        TypedValue copy(room, got, type);
        out = copy;
      }
      return;
    }
    case S3DValueForm::none:
      break;
  }
  out.Clear();
}

}  // namespace MirelGL
