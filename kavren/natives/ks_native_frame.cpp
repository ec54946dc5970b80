#include "kavren/ks_messages.h"
#include "kavren/natives/ks_native_frame.h"

#include "kavren/ks_function_prototype.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_script.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MSystem::SString;

namespace {

constexpr uint32_t kConstantAttributes = kAttributeConst;  // 1024: public const
constexpr const char16_t* kConstructorName = u"<init>";

SString NotThisText(const char16_t* className) {
  SString text(u"this が ");
  text += className;
  text += u" ではありません";
  return text;
}

}  // namespace

KSObject* RaiseOnce(KSContext* context, const char16_t* message, const char16_t* exceptionClass) {
  if (context && !context->HasException()) context->ThrowException(message, exceptionClass);
  return nullptr;
}

SString FormatReceiverError(KSReceiverForm form, const char16_t* className, const char16_t* member) {
  SString text;
  switch (form) {
    case KSReceiverForm::kQualifiedFunction:
    case KSReceiverForm::kQualified:
      text = className;
      text += u".";
      text += member;
      text += form == KSReceiverForm::kQualifiedFunction ? u" 関数の " : kMessageOfJoin;
      break;
    case KSReceiverForm::kMemberOnly:
      text = member;
      text += kMessageOfJoin;
      break;
    case KSReceiverForm::kBare:
      break;
  }
  text += NotThisText(className);
  return text;
}

ZSLObject* CheckWrapperThis(KSContext* context, KSObject* self, const ZSLRuntimeClass* rc,
                            const KSWrapperReceiver& receiver, KSReceiverForm form, const char16_t* member) {
  KSObject* target = self ? self->GetObject() : nullptr;
  if (target) {
    // GetNativeObject answers a smart object's content only when that is
    // an SObject, so a foreign owned object fails here, not in a cast.
    auto* wrapper = ks_cast<KSNativeObject>(target);
    MSystem::SObject* engine = wrapper ? wrapper->GetNativeObject() : nullptr;
    if (ZSLObject* cast = engine ? engine->DynamicCast(rc) : nullptr) return cast;
  }
  if (!target && receiver.nullThisText) return RaiseOnce(context, receiver.nullThisText, receiver.nullThisClass);
  return RaiseOnce(context, FormatReceiverError(form, receiver.scriptName, member).GetString());
}

KSNativeObject* CheckConstructorThis(KSContext* context, KSObject* self, const char16_t* scriptName) {
  auto* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) {
    SString text(scriptName);
    text += u".<init> の ";
    text += NotThisText(scriptName);
    RaiseOnce(context, text.GetString());
  }
  return wrapper;
}

uint8_t* ConstructStructure(KSContext* context, KSObject* self, const char16_t* scriptName, uint32_t size) {
  auto* pointer = ks_cast<KSStructuredPointer>(self ? self->GetObject() : nullptr);
  if (!pointer) {
    SString text(scriptName);
    text += u" 構築関数の this が Structure ではありません";
    RaiseOnce(context, text.GetString());
    return nullptr;
  }
  KSStructuredPointerClass* cls = pointer->GetStructureClass();
  if (!cls) {
    RaiseOnce(context, kMessageNoStructureInfo);
    return nullptr;
  }
  // The fresh buffer is sized by the receiver's class: a shorter one (the
  // constructor called directly on another value) could not hold the record.
  if (cls->GetStructureSize() < size) {
    SString text(scriptName);
    text += u" の this ポインタが有効ではありません";
    RaiseOnce(context, text.GetString());
    return nullptr;
  }
  KSArrayBuffer* buffer = cls->NewBuffer(context, 1);
  if (!buffer) {
    SString text(cls->GetName());
    text += kMessageBadInitialValue;
    RaiseOnce(context, text.GetString());
    return nullptr;
  }
  pointer->SetStructureTarget(buffer, cls, 0, -1);
  return pointer->GetAddress(cls->GetStructureSize());
}

uint8_t* StructureRecord(KSObject* value, uint32_t minimum) {
  auto* pointer = ks_cast<KSStructuredPointer>(value ? value->GetObject() : nullptr);
  return pointer ? pointer->GetAddress(minimum) : nullptr;
}

KSObject* WrapEngineObject(KSContext* context, MSystem::SObject* object, const char16_t* scriptName) {
  KSClass* cls = object && context ? context->GetClassByPath(scriptName) : nullptr;
  return cls ? new KSNativeObject(object, cls) : nullptr;
}

void DeclareConstants(KSClass* cls, KSContext* context, const KSNativeConstant* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) context->CreateIntegerMember(cls, rows[i].name, rows[i].value, kConstantAttributes);
}

void DeclareStringConstants(KSClass* cls, KSContext* context, const KSNativeStringConstant* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) context->CreateStringMember(cls, rows[i].name, rows[i].value, kConstantAttributes);
}

void DeclareFields(KSStructuredPointerClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                   const KSNativeField* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    KSClass* type = nullptr;
    if (KSClass::ReadTypeText(context, errors, rows[i].type, type) != 0 || !type) continue;
    cls->AddField(context, rows[i].name, type, kAccessPublic, 0, nullptr, nullptr);
    // A field the layout refused raised; the class goes on without it.
    if (context->HasException()) context->ClearException();
  }
}

namespace {

// A result text that compiles but names no class would declare a method
// without result; it is reported as undefined and the method skipped.
bool ResultTypeIsKnown(KSContext* context, MSystem::SParserErrorInterface* errors, const char16_t* text) {
  KSClass* type = nullptr;
  if (!text || KSClass::ReadTypeText(context, errors, text, type) != 0 || type) return true;
  if (errors) {
    KSSourceParser parser(text);
    SString message(text);
    message += kMessageClassUndefined;
    errors->OnError(parser, message.GetString());
  }
  return false;
}

void DeclareMember(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                   const KSNativeMember& row) {
  if (!ResultTypeIsKnown(context, errors, row.result)) return;
  if (!row.result && row.flags == 0) {
    if (KSFunctionPrototype* prototype = cls->MakeNativePrototype(context, errors, row.parameters, row.function))
      cls->AddFunctionPrototype(context, row.name, prototype, true);
    return;
  }
  cls->AddNativeMethod(context, errors, row.name, row.result, row.parameters, row.function, row.flags, nullptr);
}

}  // namespace

void DeclareConstructors(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                         const KSNativeMember* rows, size_t count) {
  // The inherited constructors would be tried first and take the calls
  // meant for the class's own.
  cls->RemoveMethod(context, kConstructorName);
  for (size_t i = 0; i < count; ++i) DeclareMember(cls, context, errors, rows[i]);
}

void DeclareMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                    const KSNativeMember* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) DeclareMember(cls, context, errors, rows[i]);
}

void DeclareStaticFunctions(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                            const KSNativeMember* rows, size_t count) {
  for (size_t i = 0; i < count; ++i)
    cls->AddNativeFunction(context, errors, rows[i].name, rows[i].result, rows[i].parameters, rows[i].function, 0);
}

void DeclareNestedClass(KSClass* outer, KSContext* context, KSClass* inner) {
  if (!inner) return;
  inner->SetOuterClass(outer);
  inner->Initialize(context);
  inner->FinishDefinition(context);
  // The member takes over the creation reference.
  context->ReleaseObject(outer->CreateMember(context, inner->GetName().GetString(), inner));
}

void SetWrapperPrototype(KSClass* cls, KSContext* context) {
  cls->SetPrototypeObject(context, new KSNativeObject(nullptr, cls));
}

void SetStructurePrototype(KSStructuredPointerClass* cls, KSContext* context) {
  cls->SetPrototypeObject(context, cls->NewNullValue(context));
}

KSObject* SetRecordPrototype(KSClass* cls, KSContext* context) {
  auto* prototype = new KSGenericObject(cls, kKindGenericObject, 0);
  cls->SetPrototypeObject(context, prototype);
  return prototype;
}

}  // namespace Kavren
