#include "kavren/ks_messages.h"
#include "kavren/natives/ks_native_frame.h"

#include <string>
#include <string_view>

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

void KeepArgumentWithReceiver(KSContext* context, KSObject* self, KSObject* argument) {
  auto* owner = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  auto* given = ks_cast<KSNativeObject>(argument ? argument->GetObject() : nullptr);
  MSystem::SObject* object = given ? given->GetNativeObject() : nullptr;
  if (!context || !owner || !object || owner == given || owner->FindAttachmentOf(object)) return;
  auto* kept = new KSNativeObject(*given);
  if (!kept) return;
  owner->AddAttachment(kept);
  context->ReleaseObject(kept);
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

// Types of classes a machine made without their group lacks: the files
// group's streams and procedures, the 3D values and shaders, and the
// device's nested descriptor (reachable by path only where the device class
// is in the machine's table). Such a parameter or result is declared
// "Object" there: an unknown parameter type would be read as the
// parameter's name and the whole declaration fail ("引数が ',' で区切られて
// いません"), an unknown result drop the member.
constexpr const char16_t* kTypesAMachineMayLack[] = {
    u"InputStream", u"OutputStream",  u"RandomAccessFile",       u"Runnable",
    u"Vector3D4",   u"CustomShader", u"RenderDevice.ShaderDesc",
};

bool IsTypeAMachineMayLack(const char16_t* begin, const char16_t* end) {
  const std::u16string_view name(begin, static_cast<size_t>(end - begin));
  for (const char16_t* type : kTypesAMachineMayLack)
    if (name == type) return true;
  return false;
}

// "Object" for a listed result the machine lacks, else the result.
const char16_t* ResultOnThisMachine(KSContext* context, const char16_t* result) {
  if (!context || !result) return result;
  const std::u16string_view text(result);
  if (!IsTypeAMachineMayLack(text.data(), text.data() + text.size())) return result;
  const bool present = context->GetClassByPath(result) != nullptr;
  if (context->HasException()) context->ClearException();
  return present ? result : u"Object";
}

bool IsNameChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.';
}

// The parameter text with each absent type of the list above as "Object";
// false (text untouched) when every type is there.
bool UntypeAbsentParameters(KSContext* context, const char16_t* parameters, std::u16string& text) {
  if (!context || !parameters) return false;
  bool changed = false;
  bool atParameterStart = true;
  int depth = 0;
  for (const char16_t* p = parameters; *p;) {
    const char16_t c = *p;
    if (atParameterStart && IsNameChar(c)) {
      const char16_t* end = p;
      while (*end && IsNameChar(*end)) ++end;
      atParameterStart = false;
      if (IsTypeAMachineMayLack(p, end)) {
        const std::u16string name(p, static_cast<size_t>(end - p));
        const bool present = context->GetClassByPath(name.c_str()) != nullptr;
        if (context->HasException()) context->ClearException();
        if (!present) {
          text += u"Object";
          changed = true;
          p = end;
          continue;
        }
      }
      text.append(p, static_cast<size_t>(end - p));
      p = end;
      continue;
    }
    if (c == u'(' || c == u'[' || c == u'{') ++depth;
    if ((c == u')' || c == u']' || c == u'}') && depth > 0) --depth;
    if (c == u',' && depth == 0) atParameterStart = true;
    else if (c != u' ' && c != u'\t') atParameterStart = atParameterStart && c == u',';
    text += c;
    ++p;
  }
  return changed;
}

void DeclareMember(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                   const KSNativeMember& row) {
  const char16_t* result = ResultOnThisMachine(context, row.result);
  if (!ResultTypeIsKnown(context, errors, result)) return;
  std::u16string untyped;
  const char16_t* parameters =
      UntypeAbsentParameters(context, row.parameters, untyped) ? untyped.c_str() : row.parameters;
  if (!row.result && row.flags == 0) {
    if (KSFunctionPrototype* prototype = cls->MakeNativePrototype(context, errors, parameters, row.function))
      cls->AddFunctionPrototype(context, row.name, prototype, true);
    return;
  }
  cls->AddNativeMethod(context, errors, row.name, result, parameters, row.function, row.flags, nullptr);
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
