#include "vantor/bindings/vantor_binding_frame.h"

#include <limits>

#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor::Binding {

int64_t RequireBytes(int64_t count, int64_t elementBytes, int64_t extra) {
  if (count < 0 || elementBytes < 0 || extra < 0) return -1;
  int64_t bytes = 0;
  if (__builtin_mul_overflow(count, elementBytes, &bytes)) return -1;
  if (__builtin_add_overflow(bytes, extra, &bytes)) return -1;
  return bytes > kMaxBindingBytes ? -1 : bytes;
}

void ReturnText(LContext& context, const char16_t* text) {
  context.rval = LValue(context.NewString(text ? text : u""));
}

void ReturnText(LContext& context, const LString& text) { context.rval = LValue(context.NewString(text)); }

void ReturnCopy(LContext& context, const void* data, int64_t bytes) {
  if (!data || bytes < 0 || bytes > kMaxBindingBytes) {
    ReturnNull(context);
    return;
  }
  context.rval = LValue(context.NewPointer(data, bytes));
}

LClass* FindClass(LContext& context, const char16_t* path) {
  return context.m_pVM && path ? context.m_pVM->GetClassByPath(path) : nullptr;
}

void ReturnStructure(LContext& context, const char16_t* path, const std::function<void(LObject&)>& fill) {
  LClass* cls = FindClass(context, path);
  LObject* object = cls ? cls->NewInstance() : nullptr;
  if (!object) {
    ReturnNull(context);
    return;
  }
  if (fill) fill(*object);
  context.rval = LValue(object);
}

void ReturnArray(LContext& context, LClass* elementClass, const std::function<void(LObject& array)>& fill) {
  LObject* array = context.NewArray(elementClass);
  if (!array) {
    ReturnNull(context);
    return;
  }
  if (fill) fill(*array);
  context.rval = LValue(array);
}

namespace {

// A new script object of cls holding reference as its native object (one
// reference for the caller), or null.
LObject* NewHolderObject(LClass* cls, std::shared_ptr<LReference> reference) {
  // The class's instance carries its fields; a class without a native
  // prototype still gets a bare holder.
  LObject* object = cls->NewInstance();
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) {
    LPtr<LObject>::Release(object);
    holder = new LNativeObj(cls);
    if (!holder) return nullptr;
  }
  holder->SetNativeObject(std::move(reference));
  return holder;
}

}  // namespace

LObject* NewEngineObject(LClass* cls, MSystem::SObject* object) {
  return cls && object ? NewHolderObject(cls, MakeReference(object)) : nullptr;
}

void ReturnEngineObject(LContext& context, const char16_t* path, MSystem::SObject* object) {
  LClass* cls = object ? FindClass(context, path) : nullptr;
  if (!cls) {
    ReturnNull(context);
    return;
  }
  context.rval = LValue(NewHolderObject(cls, MakeReference(object)));
}

void ReturnNewEngineObject(LContext& context, const char16_t* path, ZSLObject* object) {
  LClass* cls = object ? FindClass(context, path) : nullptr;
  if (!cls) {
    delete object;
    ReturnNull(context);
    return;
  }
  std::shared_ptr<LReference> reference = MakeReference();
  if (!reference->AttachOwned(object)) {
    ReturnNull(context);
    return;
  }
  context.rval = LValue(NewHolderObject(cls, std::move(reference)));
}

std::shared_ptr<LReference> AttachThis(LNativeArguments& arguments, MSystem::SObject* target) {
  std::shared_ptr<LReference> made = MakeReference(target);
  arguments.SetNativeThis(made);
  made.reset();
  // Read back from the receiver: a receiver that is no native object kept
  // nothing, and the reference made above is gone with the last share.
  // The next read is the first declared argument.
  auto* holder = dynamic_cast<LNativeObj*>(arguments.PeekObject(0));
  arguments.m_next = 1;
  std::shared_ptr<LReference> reference = holder ? ReferenceFrom(holder->GetNativeObject()) : nullptr;
  if (!reference) ThrowNull(*arguments.m_context);
  return reference;
}

bool AttachOwnedTo(LNativeObj& receiver, ZSLObject* object) {
  std::shared_ptr<LReference> reference = MakeReference();
  if (!reference->AttachOwned(object)) return false;
  receiver.SetNativeObject(std::move(reference));
  return true;
}

}  // namespace Vantor::Binding
