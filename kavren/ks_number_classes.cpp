// The class objects of Number, Integer and Boolean: new, null values,
// assignability and casts (mode 0 strict, 1 lenient).
#include "kavren/ks_context.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_number.h"
#include "system/s_string.h"

namespace Kavren {

namespace {

// Raises the class name followed by the suffix.
void RaiseWithClassName(KSContext* context, KSClass* cls, const char16_t* suffix) {
  if (!context) return;
  MSystem::SString message(cls->GetName());
  message += suffix;
  context->ThrowException(message.GetString());
}


int64_t ArgumentCount(KSObject* arguments) { return arguments ? arguments->GetElementCount() : 0; }

// The single construction argument (one reference), or null when it is
// the script's null.
KSObject* TakeSingleArgument(KSContext* context, KSObject* arguments) {
  KSObject* element = arguments->GetElementAt(context, 0);
  if (element && element->GetObject()) return element;
  KSObject::ReleaseValue(context, element);
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Number

KSObject* KSNumberClass::NewInstance(KSContext* context, KSObject* arguments) {
  if (!context) return nullptr;
  int64_t count = ArgumentCount(arguments);
  if (count == 0) return NewNullValue(context);
  if (count > 1) {
    RaiseWithClassName(context, this, kMessageTooManyConstructorArguments);
    return nullptr;
  }
  KSObject* element = TakeSingleArgument(context, arguments);
  if (!element) {
    RaiseWithClassName(context, this, kMessageBadInitialValue);
    return nullptr;
  }
  KSObject* number = NewNullValue(context);
  if (!number) {
    context->ReleaseObject(element);
    return nullptr;
  }
  KSObject* assigned = number->OpAssign(context, element);
  context->ReleaseObject(element);
  // A failed assignment has raised its own error already; this one stays
  // unseen behind it.
  if (!assigned) RaiseWithClassName(context, this, kMessageBadInitialValue);
  context->ReleaseObject(assigned);
  return number;
}

KSObject* KSNumberClass::NewNullValue(KSContext* context) {
  KSObject* number = context ? context->NewNumber(0.0) : nullptr;
  if (number) number->SetClass(this);
  return number;
}

bool KSNumberClass::IsAssignable(KSObject* value, int32_t) {
  double real;
  return value && (value->IsInteger() || value->AsDouble(real));
}

KSObject* KSNumberClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  if (!value || !context) return nullptr;
  int64_t integer;
  if (value->IsInteger() && value->AsInteger(integer)) {
    if (mode == 1 || (integer >= -2147483647 && integer <= 2147483647))
      return context->NewNumber(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(integer))));
  }
  double real;
  return value->AsDouble(real) ? context->NewNumber(real) : nullptr;
}

// ---------------------------------------------------------------------------
// Integer

namespace {

// An Integer of the class's type with the class; under the context's
// Number option the context makes a Number, which keeps its own class.
KSObject* NewTypedInteger(KSContext* context, KSIntegerClass* cls, int64_t value) {
  KSObject* integer = context->NewInteger(value, cls->GetIntegerType());
  if (auto* typed = ks_cast<KSInteger>(integer)) typed->SetClass(cls);
  return integer;
}

}  // namespace

KSObject* KSIntegerClass::NewInstance(KSContext* context, KSObject* arguments) {
  if (!context) return nullptr;
  int64_t count = ArgumentCount(arguments);
  if (count == 0) return NewNullValue(context);
  if (count > 1) {
    RaiseWithClassName(context, this, kMessageTooManyConstructorArguments);
    return nullptr;
  }
  KSObject* element = TakeSingleArgument(context, arguments);
  int64_t value;
  if (!element || !element->AsInteger(value)) {
    context->ReleaseObject(element);
    RaiseWithClassName(context, this, kMessageBadInitialValue);
    return nullptr;
  }
  context->ReleaseObject(element);
  return NewTypedInteger(context, this, value);
}

KSObject* KSIntegerClass::NewNullValue(KSContext* context) {
  return context ? NewTypedInteger(context, this, 0) : nullptr;
}

bool KSIntegerClass::IsAssignable(KSObject* value, int32_t mode) {
  double real;
  return value && (value->IsInteger() || (mode == 1 && value->AsDouble(real)));
}

KSObject* KSIntegerClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  if (!value || !context) return nullptr;
  int64_t integer;
  if (value->IsInteger() && value->AsInteger(integer)) {
    KSObject* result = NewTypedInteger(context, this, integer);
    int64_t stored;
    if (mode == 0 && result && (!result->AsInteger(stored) || stored != integer)) {
      context->ReleaseObject(result);
      return nullptr;
    }
    return result;
  }
  double real;
  if (mode == 1 && !value->IsInteger() && value->AsDouble(real))
    return NewTypedInteger(context, this, RoundToInt64(real));
  return nullptr;
}

// ---------------------------------------------------------------------------
// Boolean

KSObject* KSBooleanClass::NewInstance(KSContext* context, KSObject* arguments) {
  if (!context) return nullptr;
  int64_t count = ArgumentCount(arguments);
  if (count == 0) return context->NewBoolean(0);
  if (count > 1) {
    RaiseWithClassName(context, this, kMessageTooManyConstructorArguments);
    return nullptr;
  }
  KSObject* element = TakeSingleArgument(context, arguments);
  if (!element) {
    RaiseWithClassName(context, this, kMessageBadInitialValue);
    return nullptr;
  }
  bool truth = element->AsBoolean();
  context->ReleaseObject(element);
  return context->NewBoolean(truth ? 1 : 0);
}

KSObject* KSBooleanClass::NewNullValue(KSContext* context) { return context ? context->NewBoolean(0) : nullptr; }

bool KSBooleanClass::IsAssignable(KSObject*, int32_t) { return true; }

KSObject* KSBooleanClass::CastValue(KSContext* context, KSObject* value, int32_t mode) {
  if (!context) return nullptr;
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return context->NewBoolean(0);
  if (mode == 1 || object->GetClass() == this) return context->NewBoolean(value->AsBoolean() ? 1 : 0);
  int64_t integer;
  if (object->IsInteger() && value->AsInteger(integer)) return context->NewBoolean(integer != 0 ? 1 : 0);
  return nullptr;
}

}  // namespace Kavren
