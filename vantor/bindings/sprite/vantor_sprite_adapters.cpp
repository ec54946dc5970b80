#include "vantor/bindings/sprite/vantor_sprite_adapters.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LSpriteTimer, "Vantor::LSpriteTimer")
ZSL_IMPLEMENT_NAMED_CLASS(LSpriteMouseListener, "Vantor::LSpriteMouseListener")
ZSL_IMPLEMENT_NAMED_CLASS(LSpriteKeyListener, "Vantor::LSpriteKeyListener")

using MirelGL::MGLSprite;

namespace {

constexpr int32_t kMostArguments = 5;

// A fresh script object for the sprite (one count for the caller): of cls,
// or class-less when the machine lacked the class.
LObject* NewSpriteObject(LClass* cls, MGLSprite* sprite) {
  LObject* object = cls ? cls->NewInstance() : nullptr;
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) {
    LPtr<LObject>::Release(object);
    holder = new LNativeObj(cls);
    if (!holder) return nullptr;
  }
  holder->SetNativeObject(MakeReference(sprite));
  return holder;
}

}  // namespace

// The references go before the adapter's members (see the header).
LSpriteTimer::~LSpriteTimer() { DetachAllReferences(); }
LSpriteMouseListener::~LSpriteMouseListener() { DetachAllReferences(); }
LSpriteKeyListener::~LSpriteKeyListener() { DetachAllReferences(); }

LScriptSide::LScriptSide(LVirtualMachine* vm, LObject* script)
    : m_script(script),
      m_task(vm ? vm->NewTask() : nullptr),
      m_spriteClass(vm ? vm->GetClassByPath(u"Quillon4.Sprite") : nullptr) {}

LScriptSide::~LScriptSide() { LPtr<LTaskObj>::Release(m_task); }

void LScriptSide::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = nullptr;
}

bool LScriptSide::IsCleared() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_script;
}

LObject* LScriptSide::Acquire() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_script) return nullptr;
  // A count that already reached zero belongs to an object being
  // destroyed: never raised again from there.
  int32_t count = m_script->m_refCount.load(std::memory_order_acquire);
  while (count > 0)
    if (m_script->m_refCount.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return m_script;
  return nullptr;
}

bool LScriptSide::Pin() {
  LObject* script = Acquire();
  if (!script) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pins.push_back(script);
  return true;
}

void LScriptSide::Unpin() {
  LObject* script = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pins.empty()) return;
    script = m_pins.back();
    m_pins.pop_back();
  }
  // The last count may go here: the script object, its holder and this
  // adapter with it; nothing of this is read afterwards.
  LPtr<LObject>::Release(script);
}

bool LScriptSide::Call(const char16_t* name, MGLSprite* sprite, const LValue* arguments, int32_t count,
                       bool* answer) {
  LPtr<LObject> script(Acquire());
  if (!script || !m_task || count > kMostArguments) return false;
  LValue values[kMostArguments + 1];
  values[0] = LValue(NewSpriteObject(m_spriteClass, sprite));
  for (int32_t i = 0; i < count; ++i) values[i + 1] = arguments[i];
  return Invoke(script.Ptr(), name, values, count + 1, answer);
}

bool LScriptSide::CallMethod(const char16_t* name, const LValue* arguments, int32_t count) {
  LPtr<LObject> script(Acquire());
  if (!script || !m_task || count > kMostArguments) return false;
  bool answer = false;
  return Invoke(script.Ptr(), name, arguments, count, &answer);
}

bool LScriptSide::Invoke(LObject* script, const char16_t* name, const LValue* values, int32_t count, bool* answer) {
  std::lock_guard<std::recursive_mutex> gate(m_gate);
  LContext::CallResult result = m_task->SyncCallFunctionAs(script, name, values, count);
  if (result.exception) {
    LString text;
    result.exception->AsString(text);
    TraceOutput("%s:exception:%s\n", LString(name).ToMultiByte().c_str(), text.ToMultiByte().c_str());
    return false;
  }
  *answer = result.value.AsBoolean();
  return true;
}

// The side lives as long as the holder this reference keeps: it is
// cleared only while the holder is still referred to, and forgotten once
// the holder is let go.
LAdapterReference::~LAdapterReference() {
  if (m_side && GetTarget()) m_side->Clear();
}

void LAdapterReference::ReleaseReference() {
  if (m_side && GetTarget()) m_side->Clear();
  m_side = nullptr;
  LReference::ReleaseReference();
}

bool LSpriteTimer::OnTimer(MGLSprite* sprite, uint32_t msecPast) {
  const LValue elapsed(typeUint32, msecPast);
  bool answer = true;
  return m_side.Call(u"onTimer", sprite, &elapsed, 1, &answer) ? answer : true;
}

bool LSpriteMouseListener::CallPoint(const char16_t* name, MGLSprite* sprite, double x, double y, uint64_t flags) {
  const LValue values[3] = {LValue(typeDouble, std::bit_cast<uint64_t>(x)),
                            LValue(typeDouble, std::bit_cast<uint64_t>(y)), LValue(typeUint64, flags)};
  bool answer = false;
  return m_side.Call(name, sprite, values, 3, &answer) && answer;
}

bool LSpriteMouseListener::OnMouseMove(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::OnMouseMove(sprite, x, y, flags);
  return CallPoint(u"onMouseMove", sprite, x, y, flags);
}

void LSpriteMouseListener::OnMouseLeave(MGLSprite* sprite, uint64_t flags) {
  MGLSpriteMouseStateListener::OnMouseLeave(sprite, flags);
  const LValue value(typeUint64, flags);
  bool answer = false;
  m_side.Call(u"onMouseLeave", sprite, &value, 1, &answer);
}

bool LSpriteMouseListener::OnMouseWheel(MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) {
  const LValue values[4] = {LValue(typeInt32, uint64_t(int64_t(delta))), LValue(typeDouble, std::bit_cast<uint64_t>(x)),
                            LValue(typeDouble, std::bit_cast<uint64_t>(y)), LValue(typeUint64, flags)};
  bool answer = false;
  return m_side.Call(u"onMouseWheel", sprite, values, 4, &answer) && answer;
}

bool LSpriteMouseListener::OnButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::OnButtonDown(sprite, x, y, flags);
  return CallPoint(u"onButtonDown", sprite, x, y, flags);
}

bool LSpriteMouseListener::OnButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::OnButtonUp(sprite, x, y, flags);
  return CallPoint(u"onButtonUp", sprite, x, y, flags);
}

bool LSpriteMouseListener::OnButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::OnButtonDblClk(sprite, x, y, flags);
  return CallPoint(u"onButtonDblClk", sprite, x, y, flags);
}

bool LSpriteMouseListener::AfterButtonDown(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::AfterButtonDown(sprite, x, y, flags);
  return CallPoint(u"afterButtonDown", sprite, x, y, flags);
}

bool LSpriteMouseListener::AfterButtonUp(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::AfterButtonUp(sprite, x, y, flags);
  return CallPoint(u"afterButtonUp", sprite, x, y, flags);
}

bool LSpriteMouseListener::AfterButtonDblClk(MGLSprite* sprite, double x, double y, uint64_t flags) {
  MGLSpriteMouseStateListener::AfterButtonDblClk(sprite, x, y, flags);
  return CallPoint(u"afterButtonDblClk", sprite, x, y, flags);
}

LSpriteKeyListener::LSpriteKeyListener(LVirtualMachine* vm, LObject* script)
    : m_side(vm, script),
      m_stringClass(vm ? vm->GetStringClass() : nullptr),
      m_startClass(vm ? vm->GetClassByPath(u"Quillon4.InputStartComposition") : nullptr),
      m_compositionClass(vm ? vm->GetClassByPath(u"Quillon4.InputCompositionString") : nullptr) {}

namespace {

bool CallKey(LScriptSide& side, const char16_t* name, MGLSprite* sprite, uint64_t vkey, uint64_t flags) {
  const LValue values[2] = {LValue(typeInt64, vkey), LValue(typeUint64, flags)};
  bool answer = false;
  return side.Call(name, sprite, values, 2, &answer) && answer;
}

}  // namespace

bool LSpriteKeyListener::OnKeyDown(MGLSprite* sprite, uint64_t vkey, uint64_t flags) {
  return CallKey(m_side, u"onKeyDown", sprite, vkey, flags);
}

bool LSpriteKeyListener::OnKeyUp(MGLSprite* sprite, uint64_t vkey, uint64_t flags) {
  return CallKey(m_side, u"onKeyUp", sprite, vkey, flags);
}

bool LSpriteKeyListener::OnChar(MGLSprite* sprite, uint32_t code) {
  const LValue value(typeUint32, code & 0xFFFF);
  bool answer = false;
  return m_side.Call(u"onChar", sprite, &value, 1, &answer) && answer;
}

bool LSpriteKeyListener::OnStartComposition(MGLSprite* sprite, StartComposition* start) {
  if (!m_startClass || !start) return false;
  LPtr<LObject> record(m_startClass->NewInstance());
  if (!record) return false;
  LPtr<LObject>::AddRef(record.Ptr());
  const LValue value(record.Ptr());
  bool answer = false;
  if (!m_side.Call(u"onStartComposition", sprite, &value, 1, &answer) || !answer) return false;
  start->nFlags = 0;
  if (const uint8_t* point = record->GetPointerAs(u"ptStart", 8)) {
    start->nFlags |= StartComposition::flagStart;
    std::memcpy(&start->ptStart.x, point, 4);
    std::memcpy(&start->ptStart.y, point + 4, 4);
  }
  if (const uint8_t* area = record->GetPointerAs(u"rctArea", 16)) {
    start->nFlags |= StartComposition::flagArea;
    int32_t words[4];
    std::memcpy(words, area, 16);
    start->rctArea = MirelGL::MGLImageRect(words[0], words[1], words[2], words[3]);
  }
  LPtr<LObject> font(record->GetElementAs(u"fsFontStyle"));
  if (font) {
    start->nFlags |= flagFont;
    ReadFontStyle(*font, start->fsFontStyle, m_face);
  }
  return true;
}

bool LSpriteKeyListener::OnEndComposition(MGLSprite* sprite) {
  bool answer = false;
  return m_side.Call(u"onEndComposition", sprite, nullptr, 0, &answer) && answer;
}

bool LSpriteKeyListener::OnCompositionString(MGLSprite* sprite, const CompositionString* composition) {
  if (!m_compositionClass || !composition) return false;
  LPtr<LObject> record(m_compositionClass->NewInstance());
  if (!record) return false;
  // nCount units from nStart, clamped to the text; a negative start or
  // count gives "".
  const char16_t* text = composition->strComposition.GetString();
  const int64_t length = text ? int64_t(std::char_traits<char16_t>::length(text)) : 0;
  const int64_t first = composition->nStart, count = composition->nCount;
  LString part;
  if (first >= 0 && count >= 0 && first < length)
    part = LString(std::u16string(text + first, size_t(std::min(count, length - first))));
  record->SetIntegerAs(u"nFlags", 0);
  record->SetStringAs(u"strComposition", part);
  LPtr<LObject>::AddRef(record.Ptr());
  const LValue value(record.Ptr());
  bool answer = false;
  return m_side.Call(u"onCompositionString", sprite, &value, 1, &answer) && answer;
}

bool LSpriteKeyListener::OnCommand(MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code,
                                   int32_t priority, bool overwritable) {
  const LValue values[5] = {LValue(new LStringObj(m_stringClass, command ? command : u"")),
                            LValue(typeInt64, param), LValue(typeInt64, code),
                            LValue(typeInt32, uint64_t(int64_t(priority))), LValue(typeBoolean, overwritable ? 1 : 0)};
  bool answer = false;
  return m_side.Call(u"onCommand", sprite, values, 5, &answer) && answer;
}

}  // namespace Vantor
