/*
 * Implements natives that scripts call on objects, machines, classes and function objects. Each
 * one reads its arguments through an LNativeArguments reader, receiver first, and leaves a result,
 * if it has one, in context.rval. A receiver that cannot be used raises an exception and ends the
 * native early. Notify and wait meet through the object's waiting entries: one wakes them, the
 * other hands the context a record to poll.
 */
#include "vantor/classes/vantor_object_natives.h"

#include "vantor/compiler/vantor_messages.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_monitor.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The object of the method's first argument word with a reference, or null
// after raising NullPointerException.
LObject* TakeThis(LContext& context, LNativeArguments& arguments) {
  LObject* self = arguments.NextObject();
  if (!self) context.ThrowRuntimeError(msgNullPointer);
  return self;
}

}  // namespace

void NativeObjectGetClass(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  LClass* cls = self->m_class;
  // m_class is only borrowed from the object, while the returned value owns a reference, so one is
  // added first.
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

namespace {

void Notify(LContext& context, bool all) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  // The mutex is a static of LObject, so notifications on unrelated objects also take turns here.
  std::lock_guard<std::mutex> lock(LObject::s_mutex);
  if (all)
    self->WakeAll(LWaitingEntry::kindNotification);
  else
    self->WakeOne(LWaitingEntry::kindNotification);
}

void Wait(LContext& context, bool timed) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(TakeThis(context, arguments));
  if (!self) return;
  // -1 means no limit, so a timed call given -1 waits just like the untimed one.
  const int64_t timeoutMs = timed ? arguments.NextInt64() : -1;
  std::shared_ptr<LAwaitingNotification> record = LAwaitingNotification::Make(self.Ptr(), &context, timeoutMs);
  if (!record) return;
  // The lambda holds its own share of the record, which keeps it alive for later polls after this
  // function has returned.
  context.WaitFor([record](int64_t limit) { return record->Poll(limit); });
}

// This as a machine (its reference held by arguments), or null after
// raising NullPointerException.
LVirtualMachine* TakeMachine(LContext& context, LNativeArguments& arguments) {
  LObject* self = arguments.NextObject();
  LPtr<LObject>::Release(self);  // the reader keeps one
  // The cast gives null for a null receiver as well as for an object of another kind, so both
  // raise the same exception.
  auto* machine = dynamic_cast<LVirtualMachine*>(self);
  if (!machine) context.ThrowRuntimeError(msgNullPointer);
  return machine;
}

}  // namespace

void NativeObjectNotify(LContext& context) { Notify(context, false); }
void NativeObjectNotifyAll(LContext& context) { Notify(context, true); }
void NativeObjectWait(LContext& context) { Wait(context, false); }
void NativeObjectWaitTimeout(LContext& context) { Wait(context, true); }

void NativeMachineConstructor(LContext& context) {
  LNativeArguments arguments(context);
  LVirtualMachine* machine = TakeMachine(context, arguments);
  if (!machine) return;
  LVirtualMachine* caller = context.m_pVM;
  // The machine running this code keeps its classes.
  if (machine == caller) return;
  LObject* referenceObject = arguments.NextObject();
  LPtr<LObject>::Release(referenceObject);
  // A null argument or one that is not a machine fails this cast and leads to a fresh
  // initialisation below.
  if (auto* reference = dynamic_cast<LVirtualMachine*>(referenceObject)) {
    machine->InitializeFrom(reference);
    return;
  }
  machine->Initialize();
  if (!caller) return;
  machine->m_class = caller->GetClassAs(u"Vantor");
  machine->GetSourceProducer().m_directories.m_directories =
      caller->GetSourceProducer().m_directories.m_directories;
}

void NativeMachineRelease(LContext& context) {
  LNativeArguments arguments(context);
  LVirtualMachine* machine = TakeMachine(context, arguments);
  // Releasing the machine running this code would free the classes it
  // runs and wait for its own thread.
  if (machine && machine != context.m_pVM) machine->Release();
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
  // The word at m_ap is the receiver, so captures start one above it. With m_ap 10, m_sp 13 and
  // three capture types, words 11 and 12 are read and the third capture stays zero.
  int64_t at = int64_t(stack.m_ap) + 1;
  for (const LType& type : function->m_prototype->m_captureTypes) {
    LStackWord word{};
    if (at >= 0 && at < stack.m_sp) word = stack.m_words[at];
    at++;
    if (type.IsPrimitive()) {
      LValue value(type.m_code, word.bits);
      // The constructor received only the type code; this stores the complete declared type.
      value.m_type = type;
      captured.push_back(std::move(value));
    } else {
      LPtr<LObject>::AddRef(word.object);
      captured.emplace_back(type, word.object);
    }
  }
  // The list is built aside and moved in whole, so earlier captures are replaced, not extended.
  function->m_captured = std::move(captured);
}

}  // namespace Vantor
