#include "vantor/classes/vantor_object_natives.h"

#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor {

namespace {

// The object of the method's first argument word with a reference, or null
// after raising NullPointerException.
LObject* TakeThis(LContext& context, LNativeArguments& arguments) {
  LObject* self = arguments.NextObject();
  if (!self) context.ThrowRuntimeError(1);
  return self;
}

}  // namespace

void NativeObjectGetClass(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  LClass* cls = self->m_class;
  LPtr<LObject>::AddRef(cls);
  context.rval = LValue(cls);
}

void NativeObjectToString(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  LString text;
  self->AsString(text);
  context.rval = LValue(context.NewString(text));
}

void NativeClassGetName(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  auto* cls = dynamic_cast<LClass*>(self.Ptr());
  context.rval = LValue(context.NewString(cls ? cls->m_name : LString()));
}

void NativeClosureConstructor(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  auto* function = dynamic_cast<LFunctionObj*>(self.Ptr());
  if (!function || !function->m_prototype) return;
  const LStackBuffer& stack = *context.m_stack;
  std::vector<LValue> captured;
  int64_t at = int64_t(stack.m_ap) + 1;
  for (const LType& type : function->m_prototype->m_captureTypes) {
    LStackWord word{};
    if (at >= 0 && at < stack.m_sp) word = stack.m_words[at];
    at++;
    if (type.IsPrimitive()) {
      LValue value(type.m_code, word.bits);
      value.m_type = type;
      captured.push_back(std::move(value));
    } else {
      LPtr<LObject>::AddRef(word.object);
      captured.emplace_back(type, word.object);
    }
  }
  function->m_captured = std::move(captured);
}

}  // namespace Vantor
