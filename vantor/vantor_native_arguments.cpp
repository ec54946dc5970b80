/*
 * Reads a native call's arguments from the calling context's stack, one word at a time. Every word
 * read passes through one bounds check, and the Next readers move on even when no word is there,
 * so a missing argument simply yields its default. Object readers go through Take, which keeps a
 * counted reference in m_held, and the typed ones then test the object's class at run time. Peeks
 * and SetNativeThis leave the position alone.
 */
#include "vantor/vantor_native_arguments.h"

#include <cstring>

#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_pointer.h"

namespace Vantor {

namespace {

// The word at ap + index when it lies below sp.
bool ArgumentWord(const LContext& context, int32_t index, LStackWord& word) {
  const LStackBuffer& stack = *context.m_stack;
  // The sum is formed in 64 bits, so a large index cannot wrap round to a valid slot. With ap 10
  // and sp 12, indexes 0 and 1 give words 10 and 11, while index 2 reaches sp and fails.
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

int64_t LNativeArguments::PeekInt64(int32_t index) const {
  LStackWord word{};
  return ArgumentWord(*m_context, index, word) ? int64_t(word.bits) : 0;
}

LObject* LNativeArguments::PeekObject(int32_t index) const {
  LStackWord word{};
  return ArgumentWord(*m_context, index, word) ? word.object : nullptr;
}

float LNativeArguments::NextFloat() { return DoubleToFloat(NextDouble()); }

double LNativeArguments::NextDouble() {
  LStackWord word{};
  return ArgumentWord(*m_context, m_next++, word) ? word.number : 0.0;
}

LPtr<LArrayObj> LNativeArguments::NextArray() { return NextObjectAs<LArrayObj>(); }
LPtr<LFunctionObj> LNativeArguments::NextFunction() { return NextObjectAs<LFunctionObj>(); }
LPtr<LNativeObj> LNativeArguments::NextNativeObj() { return NextObjectAs<LNativeObj>(); }
LPtr<LStringObj> LNativeArguments::NextStringObj() { return NextObjectAs<LStringObj>(); }
LPtr<LStringBufObj> LNativeArguments::NextStringBufObj() { return NextObjectAs<LStringBufObj>(); }
LPtr<LMapObj> LNativeArguments::NextMap() { return NextObjectAs<LMapObj>(); }
LPtr<LPointerObj> LNativeArguments::NextPointerObj() { return NextObjectAs<LPointerObj>(); }
LPtr<LExceptionObj> LNativeArguments::NextException() { return NextObjectAs<LExceptionObj>(); }
LPtr<LDoubleObj> LNativeArguments::NextDoubleObj() { return NextObjectAs<LDoubleObj>(); }

void LNativeArguments::RaiseNullReceiver() {
  m_context->ThrowException(kNullPointerMessage, kNullPointerClass);
}

LObject* LNativeArguments::Take() {
  LStackWord word{};
  const bool present = ArgumentWord(*m_context, m_next++, word);
  if (!present || !word.object) return nullptr;
  // The count is raised first because the LPtr built in m_held takes over a reference instead of
  // adding one; without this the reader's end would drop a reference it never owned.
  LPtr<LObject>::AddRef(word.object);
  m_held.emplace_back(word.object);
  return word.object;
}

int32_t LNativeArguments::NextInt32() {
  LStackWord word{};
  if (!ArgumentWord(*m_context, m_next++, word)) return 0;
  // Only the low half survives, sign bit included: bits 0x00000001FFFFFFFF give -1.
  return int32_t(uint32_t(word.bits));
}

LObject* LNativeArguments::NextObject() {
  LObject* object = Take();
  // This reference comes on top of the one in m_held and belongs to the caller, who must release
  // it.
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
  return holder ? holder->GetNativeObject() : nullptr;
}

uint8_t* LNativeArguments::NextPointer(int64_t bytes) {
  LObject* object = Take();
  // The argument is already consumed here, so a negative size still moves the reader past it.
  if (!object || bytes < 0) return nullptr;
  // The Pointer is held too: a structure's is made for this call, and the
  // bytes must stay valid until the reader goes.
  LPointerObj* pointer = object->GetBufferPointer();
  if (!pointer) return nullptr;
  m_held.emplace_back(pointer);
  return pointer->GetPointer(0, bytes);
}

LVirtualMachine* LNativeArguments::NextMachine() { return m_context->m_pVM; }

void LNativeArguments::SetNativeThis(std::shared_ptr<Object> native) {
  LStackWord word{};
  // Word 0 is addressed directly, so this works however many arguments have been read.
  if (ArgumentWord(*m_context, 0, word)) LNativeObj::SetNativeObject(word.object, std::move(native));
}

}  // namespace Vantor
