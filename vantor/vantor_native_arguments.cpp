#include "vantor/vantor_native_arguments.h"

#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"

namespace Vantor {

namespace {

// The word at ap + index when it lies below sp.
bool ArgumentWord(const LContext& context, int32_t index, LStackWord& word) {
  const LStackBuffer& stack = *context.m_stack;
  const int64_t at = int64_t(stack.m_ap) + index;
  if (index < 0 || at < 0 || at >= stack.m_sp) return false;
  word = stack.m_words[at];
  return true;
}

}  // namespace

int64_t LNativeArguments::NextInt64() {
  LStackWord word{};
  return ArgumentWord(*m_context, m_next++, word) ? int64_t(word.bits) : 0;
}

LObject* LNativeArguments::Take() {
  LStackWord word{};
  const bool present = ArgumentWord(*m_context, m_next++, word);
  if (!present || !word.object) return nullptr;
  LPtr<LObject>::AddRef(word.object);
  m_held.emplace_back(word.object);
  return word.object;
}

int32_t LNativeArguments::NextInt32() {
  LStackWord word{};
  if (!ArgumentWord(*m_context, m_next++, word)) return 0;
  return int32_t(uint32_t(word.bits));
}

LObject* LNativeArguments::NextObject() {
  LObject* object = Take();
  LPtr<LObject>::AddRef(object);
  return object;
}

LString LNativeArguments::NextString() {
  LString text;
  if (LObject* object = Take()) object->AsString(text);
  return text;
}

std::shared_ptr<Object> LNativeArguments::NextNativeObject() {
  auto* holder = dynamic_cast<LNativeObj*>(Take());
  return holder ? holder->m_native : nullptr;
}

uint8_t* LNativeArguments::NextPointer(int64_t bytes) {
  LObject* object = Take();
  if (!object || bytes < 0) return nullptr;
  LPtr<LPointerObj> pointer(object->GetBufferPointer());
  return pointer ? pointer->GetPointer(0, bytes) : nullptr;
}

LVirtualMachine* LNativeArguments::NextMachine() { return m_context->m_pVM; }

void LNativeArguments::SetNativeThis(std::shared_ptr<Object> native) {
  LStackWord word{};
  if (ArgumentWord(*m_context, 0, word)) LNativeObj::SetNativeObject(word.object, std::move(native));
}

}  // namespace Vantor
