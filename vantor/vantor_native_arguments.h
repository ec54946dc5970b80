// The sequential argument reader of a native call: the stack words from
// ap up to sp of the calling context. Past the end the readers give 0,
// null or an empty text; every object handed out stays referenced until
// the reader is destroyed.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "vantor/compiler/vantor_message_text.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_string.h"

namespace Vantor {

// The exception every native raises for a missing receiver, engine object
// or required argument.
inline constexpr const char16_t* kNullPointerMessage = MessageText(msgNullPointer);
inline constexpr const char16_t* kNullPointerClass = u"NullPointerException";

class LArrayObj;
class LContext;
class LDoubleObj;
class LExceptionObj;
class LFunctionObj;
class LMapObj;
class LNativeObj;
class LPointerObj;
class LStringBufObj;
class LStringObj;
class LVirtualMachine;

class LNativeArguments {
 public:
  explicit LNativeArguments(LContext& context) : m_context(&context) {}
  LNativeArguments(const LNativeArguments&) = delete;
  LNativeArguments& operator=(const LNativeArguments&) = delete;

  // The low 32 bits of the next word.
  int32_t NextInt32();
  // The whole 64-bit word.
  int64_t NextInt64();
  // The 64-bit word at index without moving the reader (0 past the end):
  // for a later count that sizes an earlier Pointer.
  int64_t PeekInt64(int32_t index) const;
  // The object of the word at index without moving the reader and without
  // holding it (null past the end): for a receiver the caller's frame keeps.
  LObject* PeekObject(int32_t index) const;
  // The word's double, rounded to single precision (an infinity beyond
  // its range).
  float NextFloat();
  // The word's 64 bits as a double.
  double NextDouble();
  // The next object with one reference added (held by the reader too).
  LObject* NextObject();
  // The next object when it is a T (run-time test), with one reference;
  // null for null, past the end and for any other object.
  template <class T>
  LPtr<T> NextObjectAs() {
    T* object = dynamic_cast<T*>(Take());
    LPtr<T>::AddRef(object);
    return LPtr<T>(object);
  }
  LPtr<LArrayObj> NextArray();
  LPtr<LFunctionObj> NextFunction();
  LPtr<LNativeObj> NextNativeObj();
  LPtr<LStringObj> NextStringObj();
  LPtr<LStringBufObj> NextStringBufObj();
  LPtr<LMapObj> NextMap();
  LPtr<LPointerObj> NextPointerObj();
  LPtr<LExceptionObj> NextException();
  LPtr<LDoubleObj> NextDoubleObj();
  // A method's receiver: NextObjectAs<T>, and for null (or another kind)
  // NullPointerException "null ポインタを参照しています" raised in the
  // context. The native then sets no result and returns.
  template <class T>
  LPtr<T> NextReceiver() {
    LPtr<T> self = NextObjectAs<T>();
    if (!self) RaiseNullReceiver();
    return self;
  }
  // The next object's text; empty for null.
  LString NextString();
  // The native object of a native holder argument; null otherwise.
  std::shared_ptr<Object> NextNativeObject();
  // bytes bytes inside the next argument's buffer; null for null or when
  // the range lies outside the buffer.
  uint8_t* NextPointer(int64_t bytes);
  // The calling context's machine.
  LVirtualMachine* NextMachine();
  // Attaches native to the method's own object (the first argument word)
  // when that is a native holder.
  void SetNativeThis(std::shared_ptr<Object> native);

  LContext* m_context;
  int32_t m_next = 0;

 private:
  // The next argument word's object (held by the reader); null past the
  // end.
  LObject* Take();
  void RaiseNullReceiver();
  std::vector<LPtr<LObject>> m_held;
};

}  // namespace Vantor
