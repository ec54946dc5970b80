// Input filter files: an XML document whose "filter" element holds
// "key_assign" elements, each with an "input" and an "output" element:
//   device        "keyboard" | "mouse" | "joystick" | "command" | "signal"
//   device_number decimal, 0 when missing
//   command       the command name (command and signal devices)
//   key           "button:n" (n 0-31 -> codes 4-35), "code:n", "ascii:c",
//                 or a key name of the virtual-key table (any case); for a
//                 joystick the arrow names are the directions 0-3
// An entry that fails anywhere is skipped without a message; a document
// without the filter element fails and changes nothing.
#include <cstdint>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

namespace MirelGL {

namespace {

using InputEvent = MGLVirtualInput::InputEvent;

const MSystem::KEYWORD_ENTRY kDevices[] = {
    {u"keyboard", MGLVirtualInput::deviceKeyboard},
    {u"mouse", MGLVirtualInput::deviceMouse},
    {u"joystick", MGLVirtualInput::deviceJoyStick},
    {u"command", MGLVirtualInput::deviceCommand},
    {u"signal", MGLVirtualInput::deviceSignal},
    {nullptr, 0},
};

// Joystick buttons named by "button:n".
constexpr int64_t kFirstButtonCode = MGLVirtualInput::joyButton1;
constexpr int64_t kButtonNameCount = MGLVirtualInput::kButtonCodes - kFirstButtonCode;

// A joystick's directions by the arrow keys' virtual-key codes.
struct ArrowDirection {
  int64_t vkey;
  int64_t direction;
};
const ArrowDirection kArrowDirections[] = {
    {0x25, MGLVirtualInput::joyLeft},
    {0x26, MGLVirtualInput::joyUp},
    {0x27, MGLVirtualInput::joyRight},
    {0x28, MGLVirtualInput::joyDown},
};

bool ParseKey(const MSystem::SString& key, int32_t device, int64_t* code) {
  MSystem::SStringParser parser;
  parser.AttachString(key);
  MSystem::SString token;
  parser.NextToken(token);
  if (parser.CurrentChar() == u':') {
    parser.NextChar();
    if (token == u"ascii") {
      *code = parser.CurrentChar();
      return true;
    }
    bool button = token == u"button";
    if (!button && !(token == u"code")) return false;
    int32_t numberClass;
    int64_t n = parser.ReadInteger(&numberClass, 0);
    if (numberClass == MSystem::SStringParser::numberInvalid) return false;
    if (button) {
      if (n < 0 || n >= kButtonNameCount) return false;
      *code = n + kFirstButtonCode;
    } else {
      *code = n;
    }
    return true;
  }
  uint32_t vkey = MSystem::GetVirtualKeyCode(token.GetString());
  if (vkey == 0) return false;
  *code = vkey;
  if (device == MGLVirtualInput::deviceJoyStick) {
    for (const ArrowDirection& arrow : kArrowDirections)
      if (arrow.vkey == *code) *code = arrow.direction;
  }
  return true;
}

bool ParseEvent(MSystem::SXMLDocument* node, InputEvent* event) {
  if (!node) return false;
  MSystem::SString* device = node->GetAttribute(u"device");
  if (!device) return false;
  int32_t index;
  int64_t type = MSystem::GetKeywordValue(kDevices, device->GetString(), -1, &index);
  if (index < 0) return false;
  event->typeDevice = static_cast<int32_t>(type);
  event->numDevice = node->GetAttrInteger(u"device_number", 0);
  if (type == MGLVirtualInput::deviceCommand || type == MGLVirtualInput::deviceSignal) {
    event->strCommand = node->GetAttrString(u"command", u"");
    return true;
  }
  MSystem::SString* key = node->GetAttribute(u"key");
  return key && ParseKey(*key, event->typeDevice, &event->codeKey);
}

}  // namespace

int32_t MGLVirtualInput::ReadFilterNode(InputEventMap& map, MSystem::SXMLDocument* node) {
  Hold hold(this);
  if (!node) return 1;
  MSystem::SXMLDocument* filter = node;
  if (node->GetTagType() == MSystem::SXMLDocument::tagDocument) {
    filter = node->GetChildTag(MSystem::SXMLDocument::tagElement, u"filter");
    if (!filter) return 1;
  }
  // Cleared only for a document that is a filter: a failed load keeps the
  // filters there were.
  map.RemoveAll();
  for (uint32_t i = 0; i < filter->GetChildCount(); ++i) {
    MSystem::SXMLDocument* assign = filter->GetChildAt(i);
    if (!assign || assign->GetTagType() != MSystem::SXMLDocument::tagElement) continue;
    if (!(assign->GetTagName() == u"key_assign")) continue;
    InputEvent input, output;
    if (!ParseEvent(assign->GetChildTag(MSystem::SXMLDocument::tagElement, u"input"), &input)) continue;
    if (!ParseEvent(assign->GetChildTag(MSystem::SXMLDocument::tagElement, u"output"), &output)) continue;
    if (input != output) map.SetEntry(input, output);
  }
  return 0;
}

int32_t MGLVirtualInput::LoadFilterFile(InputEventMap& map, const char16_t* path) {
  if (!path) return 1;
  MSystem::SXMLDocument document;
  if (document.ReadDocument(path, nullptr) != 0) return 1;
  return ReadFilterNode(map, &document);
}

int32_t MGLVirtualInput::LoadPrefilter(const char16_t* path) { return LoadFilterFile(m_filter.GetFilterMap(), path); }
int32_t MGLVirtualInput::LoadPostfilter(const char16_t* path) { return LoadFilterFile(m_inputMap, path); }
int32_t MGLVirtualInput::ReadPrefilter(MSystem::SXMLDocument* node) {
  return ReadFilterNode(m_filter.GetFilterMap(), node);
}
int32_t MGLVirtualInput::ReadPostfilter(MSystem::SXMLDocument* node) { return ReadFilterNode(m_inputMap, node); }

}  // namespace MirelGL
