// The item and controller elements of compositions: ItemSerializer and
// Controller ReadElement/WriteElement and their helpers.
//
// Item element: tag = keyword, "id" always written, "ref_style" read only;
// then one child per written property (tag = key, "value", optional
// "sequencer" child) in index order, "controllers" (always written), the
// kept elements, and for spaces "children". A property is written and read
// only when its flags have neither 0x100 nor 0x400 and it is enabled.
// Controller element: tag = keyword, "id", its property elements, then its
// kept elements.
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"

namespace MirelGL {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;
using Sequencer = S3DSceneComposer::Sequencer;
using MSystem::SString;
using MSystem::SXMLDocument;

namespace {

constexpr int32_t kElementNode = 1;
const char16_t kValue[] = u"value";
const char16_t kSequencer[] = u"sequencer";
const char16_t kControllers[] = u"controllers";

bool IsElement(const SXMLDocument* node) { return node && node->GetTagType() == kElementNode; }

// A new child element of the tag appended to parent.
SXMLDocument* AppendElement(SXMLDocument& parent, const char16_t* tag) {
  SXMLDocument* child = parent.CreateElement();
  child->SetTag(tag);
  return parent.AddChild(child);
}

SXMLDocument* SequencerChild(const SXMLDocument& element) {
  SXMLDocument* s = element.GetChildTag(kElementNode, kSequencer);
  return IsElement(s) ? s : nullptr;
}

}  // namespace

// --- item serializer

int32_t ItemSerializer::WriteElement(intptr_t argument, SXMLDocument& element, uint32_t writeFlags) {
  const uint32_t count = GetPropertyCount();
  SString text;
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsSerializedProperty(i)) continue;
    const int32_t type = GetPropertyType(i);
    SXMLDocument* property = AppendElement(element, GetPropertyKey(i));
    FormatValue(text, type, i);
    property->SetAttrString(kValue, text.GetString());
    if (Sequencer* s = GetParameter(i)) s->WriteElement(*AppendElement(*property, kSequencer), type, writeFlags);
  }
  SXMLDocument* controllers = element.GetOrAddElement(kControllers);
  ForEachController(false, [&](Controller* c) {
    c->WriteElement(argument, *AppendElement(*controllers, c->GetKeyword()), writeFlags);
  });
  AppendKeptElements(element);
  element.SetAttrString(u"id", GetName());
  element.SetTag(GetKeyword());
  return 0;
}

int32_t ItemSerializer::ReadElement(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                                    SXMLDocument& element) {
  // A second read replaces what an earlier one read: the controllers its
  // elements created go (those added otherwise stay), as kept elements do,
  // so a reload does not list every controller twice.
  RemoveControllersFromElements();
  // An element read on its own takes its "id" as the name; an object
  // that already has one keeps it (the composition made it unique when it
  // attached the object, and "box" read twice stays "box1").
  if (SString* id = element.GetAttribute(u"id"); id && m_strName.IsEmpty()) SetName(id->GetString());
  m_strStyle = element.GetAttrString(u"ref_style", nullptr);
  if (!m_strStyle.IsEmpty()) {
    SXMLDocument* style = composer ? composer->FindStyle(m_strStyle.GetString()) : nullptr;
    if (!style) {
      SString message(u"定義されないスタイル参照：");
      message += m_strStyle;
      if (composer) composer->OutputError(message.GetString(), nullptr, 0, nullptr);
      return 1;
    }
    if (int32_t result = ReadProperties(composer, composition, parent, *style)) return result;
  }
  return ReadProperties(composer, composition, parent, element);
}

int32_t ItemSerializer::ReadProperties(S3DSceneComposer* composer, SpaceSerializer* composition,
                                       SpaceSerializer* parent, SXMLDocument& element) {
  DeleteKeptElements();
  int32_t pending = 0;
  for (uint32_t n = 0; n < element.GetChildCount(); ++n) {
    SXMLDocument* child = element.GetChildAt(n);
    if (!IsElement(child)) continue;
    const SString& tag = child->GetTagName();
    if (tag == kControllers) {
      if (int32_t r = ReadControllers(composer, composition, parent, *child)) pending = r;
      continue;
    }
    const int32_t found = FindProperty(tag.GetString());
    if (found < 0) {
      if (int32_t r = KeepElement(composer, composition, parent, *child)) pending = r;
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(found);
    if (!IsSerializedProperty(index)) continue;
    if (SString* value = child->GetAttribute(kValue))
      ParseValue(GetPropertyType(index), index, value->GetString(), composer);
    if (SXMLDocument* s = SequencerChild(*child)) {
      if (Sequencer* sequencer = GetOrCreateParameter(index)) {
        Sequencer::ReportMalformedKeyFrames(composer, *s);
        sequencer->ReadElement(*s, GetPropertyType(index));
      }
    }
  }
  return pending;
}

int32_t ItemSerializer::KeepElement(S3DSceneComposer*, SpaceSerializer*, SpaceSerializer*, SXMLDocument& element) {
  KeepCopyOf(element);
  return 0;
}

int32_t ItemSerializer::ReadControllers(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer*,
                                        SXMLDocument& element) {
  if (!composer) return 0;
  for (uint32_t n = 0; n < element.GetChildCount(); ++n) {
    SXMLDocument* child = element.GetChildAt(n);
    if (!IsElement(child)) continue;
    Controller* c = composer->CreateController(child->GetTagName().GetString());
    if (!c) continue;
    c->m_bFromElement = true;
    AddController(c);
    if (c->ReadElement(composer, composition, *child) != 0) {
      // Removed by identity: the index may have been a queued one.
      const int32_t now = IndexOfController(c);
      if (now >= 0) {
        RemoveController(static_cast<uint32_t>(now));
      } else {
        MSystem::SCriticalSection::AutoLock hold(&m_lock);
        const int32_t queued = m_pendingAdditions.IndexOf(c);
        if (queued >= 0) {
          m_pendingAdditions.RemoveAt(static_cast<uint32_t>(queued));
          delete c;
        }
      }
    }
  }
  return 0;
}

void ItemSerializer::RemoveControllersFromElements() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = m_controllers.GetLength(); i-- > 0;)
    if (m_controllers[i] && m_controllers[i]->m_bFromElement) RemoveController(i);
  for (uint32_t i = m_pendingAdditions.GetLength(); i-- > 0;)
    if (m_pendingAdditions[i]->m_bFromElement) RemoveController(m_controllers.GetLength() + i);
}

// --- controller

int32_t Controller::WriteElement(intptr_t, SXMLDocument& element, uint32_t writeFlags) {
  element.SetTag(GetKeyword());
  element.SetAttrString(u"id", GetName());
  SString text;
  const uint32_t count = GetPropertyCount();
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsSerializedProperty(i)) continue;
    const int32_t type = GetPropertyType(i);
    SXMLDocument* property = AppendElement(element, GetPropertyKey(i));
    if (Sequencer* s = GetParameter(i)) {
      s->FormatValue(text, type, Parameter::kDefaultIndex);
      property->SetAttrString(kValue, text.GetString());
      s->WriteElement(*AppendElement(*property, kSequencer), type, writeFlags);
    } else {
      FormatValue(text, type, i);
      property->SetAttrString(kValue, text.GetString());
    }
  }
  for (uint32_t i = 0; i < m_kept.GetLength(); ++i)
    if (m_kept[i]) element.AddChild(new SXMLDocument(*m_kept[i]));
  return 0;
}

int32_t Controller::ReadElement(S3DSceneComposer* composer, SpaceSerializer*, SXMLDocument& element) {
  m_strId = element.GetAttrString(u"id", nullptr);
  m_kept.RemoveAll();
  int32_t result = 0;
  for (uint32_t n = 0; n < element.GetChildCount(); ++n) {
    SXMLDocument* child = element.GetChildAt(n);
    if (!IsElement(child)) continue;
    const int32_t found = FindProperty(child->GetTagName().GetString());
    if (found < 0) {
      m_kept.Add(new SXMLDocument(*child));
      continue;
    }
    const uint32_t index = static_cast<uint32_t>(found);
    if (!IsSerializedProperty(index)) continue;
    const int32_t type = GetPropertyType(index);
    SString* value = child->GetAttribute(kValue);
    if (SXMLDocument* s = SequencerChild(*child)) {
      Sequencer* sequencer = GetOrCreateParameter(index);
      if (!sequencer) continue;
      if (value) {
        sequencer->ParseValue(type, Parameter::kDefaultIndex, value->GetString());
        ParseValue(type, index, value->GetString(), composer);
      }
      Sequencer::ReportMalformedKeyFrames(composer, *s);
      const int32_t r = sequencer->ReadElement(*s, type);
      if (r != 0 && result == 0) result = r;
    } else if (value) {
      ParseValue(type, index, value->GetString(), composer);
    }
  }
  return result;
}

}  // namespace MirelGL
