// The frame every engine binding shares, on top of NativeFrame's receiver
// and result helpers.
//
// A binding is `void Quillon4_<Class>_<method>(Vantor::LContext&)` (the
// constructor "<init>" spelled `init`) in namespace Vantor::Binding,
// entered by the record the binding description makes for it. Its steps:
//  1. LNativeArguments on the context; ResolveThis<T> reads word 0 and
//     follows the script object's LReference to the engine object as a T.
//     A non-native receiver, a native object that is no reference, a dead
//     target or a target of another class raise NullPointerException
//     (NativeFrame::ThrowNull): the binding then calls no engine operation
//     and leaves the return value as it was.
//  2. The other arguments in declaration order; a size that comes from a
//     script count goes through RequireBytes before NextPointer.
//  3. The engine call; the result through one Return* helper.
// The Resolved holder keeps the reference (and so a holder-owned engine
// object) alive until the binding returns.
//
// Results: boolean code 0, integers code 7 (ReturnInteger sign- or
// zero-extends after the engine value's own type), doubles code 10,
// objects code 11. A null engine text is "", a null engine object or an
// undeclared class an object-typed null. Every handed-out engine object is
// a new script object per call.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "system/s_host_handle_table.h"
#include "vantor/classes/vantor_native_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_native_func.h"

// Defines the function-list record of a native outside the engine's
// classes (a test's or a plug-in's class). The engine classes' records, on
// the function list, their class's list and the engine index, come from
// the binding description (quillon4_bindings.txt); their files define only
// the functions.
#define QUILLON4_BINDING(function, name) \
  static ::Vantor::LNativeFuncRecord function##_record(name, &function)

namespace Vantor::Binding {

using NativeFrame::ThrowNull;

// The engine object behind a script object, with the share of its
// reference that keeps it reachable for the call.
template <class T>
struct Resolved {
  T* object = nullptr;
  std::shared_ptr<LReference> reference;

  explicit operator bool() const { return object != nullptr; }
  T* operator->() const { return object; }
  T& operator*() const { return *object; }
};

// What a live view over the object's memory keeps as its owner: the
// reference's target (a script-made object's holder, which the view then
// keeps alive; an engine-owned object, whose death revokes the view).
template <class T>
MSystem::SObject* OwnerOf(const Resolved<T>& resolved) {
  return resolved.reference ? resolved.reference->GetTarget() : nullptr;
}

// The native object of a script object as a reference, else null.
inline std::shared_ptr<LReference> ReferenceFrom(std::shared_ptr<Object> native) {
  return ReferenceOf(std::move(native));
}

// The next argument's engine object as a T; empty for null, a non-native
// object, a native object that is no reference, a cleared target or a
// target of another class. Raises nothing.
template <class T>
Resolved<T> ResolveArg(LNativeArguments& arguments) {
  Resolved<T> resolved;
  resolved.reference = ReferenceFrom(arguments.NextNativeObject());
  if (resolved.reference) resolved.object = resolved.reference->template GetObjectAs<T>();
  if (!resolved.object) resolved.reference.reset();
  return resolved;
}

// The receiver (word 0, read first) as a T; NullPointerException when it
// is none. The receiver itself is not put on the reader's held list: the
// calling frame keeps it for the call, and the reference share keeps the
// engine object; so a primitive call allocates nothing.
template <class T>
Resolved<T> ResolveThis(LNativeArguments& arguments) {
  Resolved<T> resolved;
  auto* holder = dynamic_cast<LNativeObj*>(arguments.PeekObject(arguments.m_next++));
  if (holder) resolved.reference = ReferenceFrom(holder->GetNativeObject());
  if (resolved.reference) resolved.object = resolved.reference->template GetObjectAs<T>();
  if (!resolved.object) {
    resolved.reference.reset();
    ThrowNull(*arguments.m_context);
  }
  return resolved;
}

// ---- numbers that stand for engine objects ----

// The host handle scripts see for object (0 for none); never an address.
inline int64_t HandleOf(MSystem::SObject* object) { return MSystem::SHostHandleTable::Global().Register(object); }
// The engine object a script number names, as a T: null for a number that
// is no handle (outside 1..2^31 - 1, never cut to 32 bits), a stale or
// forged one, a dead object or one of another class.
template <class T>
T* ResolveHandle(int64_t number) {
  if (number <= 0 || number > INT32_MAX) return nullptr;
  return MSystem::SHostHandleTable::Global().Resolve<T>(uint32_t(number));
}

// ---- sizes from script numbers ----

// The largest view or counted block a binding hands out or reads.
constexpr int64_t kMaxBindingBytes = 0x7FFFFFFF;

// count elements of elementBytes bytes and extra bytes more, checked: -1
// (which every NextPointer refuses, so the binding raises the missing
// pointer's NullPointerException) for a negative count, element size or
// extra, a product or sum that overflows, or more than kMaxBindingBytes.
int64_t RequireBytes(int64_t count, int64_t elementBytes, int64_t extra = 0);

// ---- results ----

using NativeFrame::ReturnBoolean;
using NativeFrame::ReturnDouble;
using NativeFrame::ReturnLong;

// An engine integer widened to long after its own type: signed values
// sign-extended, unsigned ones zero-extended.
template <class I>
void ReturnInteger(LContext& context, I value) {
  static_assert(std::is_integral_v<I>);
  if constexpr (std::is_signed_v<I>)
    context.rval = LValue(typeInt64, uint64_t(int64_t(value)));
  else
    context.rval = LValue(typeInt64, uint64_t(value));
}

// An object-typed null.
inline void ReturnNull(LContext& context) { context.rval = LValue(); }

// A new String holding text; null text gives "".
void ReturnText(LContext& context, const char16_t* text);
void ReturnText(LContext& context, const LString& text);

// A new Pointer over a copy of bytes bytes at data; null data, or a size
// outside 0..kMaxBindingBytes, gives null.
void ReturnCopy(LContext& context, const void* data, int64_t bytes);

// A new object of the structure class at path filled by fill; an
// undeclared class gives null (fill is then not called).
void ReturnStructure(LContext& context, const char16_t* path, const std::function<void(LObject&)>& fill);

// A new array of elementClass (null: the generic Array) filled by fill,
// which stores elements with SetElementAt.
void ReturnArray(LContext& context, LClass* elementClass, const std::function<void(LObject& array)>& fill);

// The class at path in the context's machine, or null.
LClass* FindClass(LContext& context, const char16_t* path);

// A new script object of the class at path whose reference targets
// object, which the engine keeps owning: null for a null object or an
// undeclared class.
void ReturnEngineObject(LContext& context, const char16_t* path, MSystem::SObject* object);
// A new script object of cls (null: none) whose reference targets object
// (one reference for the caller); null for a null object or class. The
// structure writers store such objects in elements.
LObject* NewEngineObject(LClass* cls, MSystem::SObject* object);
// The same for an engine object the engine has just made and hands over:
// the script object owns it through a new holder. Without a class or a
// holder the object is deleted and the result is null.
void ReturnNewEngineObject(LContext& context, const char16_t* path, ZSLObject* object);

// ---- constructors ----

// Attaches a new reference to the receiver (word 0) and reads it back, the
// reader then standing at argument 1; null, after NullPointerException,
// when the receiver is no native object.
std::shared_ptr<LReference> AttachThis(LNativeArguments& arguments, MSystem::SObject* target);

// The plain "<init>": a holder and a new T on the default ZSL heap become
// the receiver's engine object, replacing one attached before. A failed
// allocation attaches a holder owning nothing, or no holder: later calls
// raise NullPointerException. Returns the new object (null on those
// failures and after the receiver's exception).
template <class T, class... A>
T* ConstructThis(LNativeArguments& arguments, A&&... constructorArguments) {
  // The ZSL heap's operator new yields null instead of throwing.
  static_assert(std::is_base_of_v<ZSLObject, T>);
  T* object = new T(std::forward<A>(constructorArguments)...);
  auto* holder = new MSystem::SSmartObject(object);
  if (!holder) {
    delete object;
    object = nullptr;
  }
  if (!AttachThis(arguments, holder)) return nullptr;
  return object;
}

// The "<init>" that needs its arguments first: an empty reference is
// attached and read back (null after the receiver's exception); the
// binding then reads its arguments and hands the engine object to
// AttachOwned.
inline std::shared_ptr<LReference> BeginConstruct(LNativeArguments& arguments) {
  return AttachThis(arguments, nullptr);
}

// The receiver read with NextNativeObj (the "<init>_1" form): object,
// owned through a new holder, becomes its engine object. False when object
// or the holder is missing (object is then deleted).
bool AttachOwnedTo(LNativeObj& receiver, ZSLObject* object);

}  // namespace Vantor::Binding
