// The interface through which native classes define their members: methods
// and static functions bound to engine functions, their return types and
// parameter lists written as Kavren source text.
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"

namespace Kavren {

namespace {

// Passes every report on and counts the errors: the compiling pass itself
// answers no failure.
class CountingErrors : public MSystem::SParserErrorInterface {
 public:
  // The target is kept as a plain pointer and is not deleted here, so it must outlive this object.
  // Null is accepted: errors are then counted without being passed on.
  explicit CountingErrors(MSystem::SParserErrorInterface* target) : m_pTarget(target) {}
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    ++m_nErrors;
    if (m_pTarget) m_pTarget->OnError(parser, message);
  }
  // Warnings go through uncounted, so text that only draws warnings still compiles.
  void OnWarning(MSystem::SStringParser& parser, const char16_t* message) override {
    if (m_pTarget) m_pTarget->OnWarning(parser, message);
  }
  int32_t GetErrorCount() const { return m_nErrors; }

 private:
  MSystem::SParserErrorInterface* m_pTarget;
  int32_t m_nErrors = 0;
};

// A prototype of the parameter text, or null (deleted) when it fails.
KSFunctionPrototype* ParseParameters(KSContext* context, MSystem::SParserErrorInterface* errors,
                                     const char16_t* parameters) {
  auto* prototype = new KSFunctionPrototype;
  if (!prototype) return nullptr;
  CountingErrors counting(errors);
  // An exception already pending on entry belongs to the caller. It is neither reported nor
  // cleared here, and it does not by itself make the parse fail.
  const bool pendingBefore = context && context->HasException();
  int32_t result = prototype->ParsePrototype(context, parameters ? parameters : u"", &counting);
  if (context && !pendingBefore && context->HasException()) {
    // Reported before it is cleared, since clearing takes away what is to be reported. The context
    // is then free of it for the next definition, and the result of 1 leads into the failure
    // branch below.
    context->ReportException(errors);
    context->ClearException();
    result = 1;
  }
  // Either sign is enough: the parser's own result, or an error that reached the counter while the
  // result stayed 0. Nobody else has the prototype yet, so it is deleted here.
  if (result != 0 || counting.GetErrorCount() > 0) {
    delete prototype;
    return nullptr;
  }
  return prototype;
}

// Steps shared by methods and static functions: the return class, then
// the parameters; null when either fails.
KSFunctionPrototype* MakePrototype(KSContext* context, MSystem::SParserErrorInterface* errors,
                                   const char16_t* returnType, const char16_t* parameters,
                                   KSNativeFunction function, uintptr_t userWord) {
  KSClass* returnClass = nullptr;
  // The return type is read first, while there is no prototype that a failure would have to free.
  if (KSClass::ReadTypeText(context, errors, returnType, returnClass) != 0) return nullptr;
  KSFunctionPrototype* prototype = ParseParameters(context, errors, parameters);
  if (!prototype) return nullptr;
  prototype->SetReturnType(returnClass);
  prototype->SetNative(function, userWord);
  return prototype;
}

}  // namespace

// Answers 1 on failure, with cls null. Text that is a known class path is settled by lookup alone.
// Any other text is compiled into a temporary script, and ReadType then reads the class from that
// script's code.
int32_t KSClass::ReadTypeText(KSContext* context, MSystem::SParserErrorInterface* errors, const char16_t* text,
                              KSClass*& cls) {
  cls = nullptr;
  // No text is a success with a null class: the member simply declares no return type.
  if (!text) return 0;
  if (!context) return 1;
  if ((cls = context->GetClassByPath(text)) != nullptr) return 0;
  auto* script = new KSScript;
  if (!script) return 1;
  CountingErrors counting(errors);
  KSVirtualMachine* machine = context->GetMachine();
  // The machine's compile context is used when there is one, otherwise the caller's. The lock
  // spans the compilation only; the type is read afterwards in the caller's context.
  KSContext* compiling = machine ? machine->LockCompileContext() : nullptr;
  KSSourceParser parser(text);
  script->Compile(script, compiling ? compiling : context, 0, parser, &counting);
  if (machine) machine->UnlockCompileContext();
  int32_t result = counting.GetErrorCount() > 0 ? 1 : 0;
  if (result == 0) {
    const bool pendingBefore = context->HasException();
    // The keeper lives to the end of this block, so it still covers the reporting and clearing of
    // an exception that ReadType raises.
    KSContext::PositionKeeper keeper(context);
    KSCodeStream stream(script, 0, -1);
    cls = context->ReadType(stream);
    if (!pendingBefore && context->HasException()) {
      context->ReportException(errors);
      context->ClearException();
      cls = nullptr;
      result = 1;
    }
  }
  // Compile errors, a raised exception and success all meet here, so the temporary script is let
  // go on each of these paths.
  script->Release();
  return result;
}

// Only builds the prototype: no return class is set, the user word is 0 and nothing is added to
// the class. The caller has to put the result to use.
KSFunctionPrototype* KSClass::MakeNativePrototype(KSContext* context, MSystem::SParserErrorInterface* errors,
                                                  const char16_t* parameters, KSNativeFunction function) {
  KSFunctionPrototype* prototype = ParseParameters(context, errors, parameters);
  if (!prototype) return nullptr;
  prototype->SetNative(function, 0);
  prototype->SetDefiningClass(this);
  return prototype;
}

KSFunctionPrototype* KSClass::AddNativeMethod(KSContext* context, MSystem::SParserErrorInterface* errors,
                                              const char16_t* name, const char16_t* returnType,
                                              const char16_t* parameters, KSNativeFunction function, int32_t flags,
                                              const char16_t* documentation) {
  KSFunctionPrototype* prototype = MakePrototype(context, errors, returnType, parameters, function, 0);
  if (!prototype) return nullptr;
  // Or-ed in, so flags the prototype already carries are kept.
  prototype->SetFlags(prototype->GetFlags() | flags);
  prototype->SetDefiningClass(this);
  if (documentation) prototype->SetDocumentation(AddDocumentText(documentation));
  // Replacing keeps the new prototype (at the old one's place).
  return AddFunctionPrototype(context, name, prototype, true) >= 0 ? prototype : nullptr;
}

// Rows are read until one with a null name, so a table must end with such a row. The result of
// each row is ignored: a failing one reports to the tracer and the rows after it are still added.
void KSClass::AddNativeMethods(KSContext* context, const NativeMethod* table) {
  if (!table) return;
  MSystem::SParserErrorTracer tracer;
  for (const NativeMethod* row = table; row->name; ++row) {
    AddNativeMethod(context, &tracer, row->name, row->returnType, row->parameters, row->function, 0, nullptr);
  }
}

// Works in two stages: the prototype is built first, then the function member that carries it is
// found or created. Bad type or parameter text therefore leaves the object's members untouched. A
// second call with the same name reuses the function object found there and adds its prototype to
// it.
KSFunctionPrototype* KSGenericObject::AddNativeFunction(KSContext* context, MSystem::SParserErrorInterface* errors,
                                                        const char16_t* name, const char16_t* returnType,
                                                        const char16_t* parameters, KSNativeFunction function,
                                                        uintptr_t userWord) {
  KSFunctionPrototype* prototype = MakePrototype(context, errors, returnType, parameters, function, userWord);
  if (!prototype) return nullptr;
  // This object's own member: a class's base may have one of that name.
  KSObject* member = m_members.Find(name);
  if (!member || member->GetKind() != kKindFunction) {
    ReleaseValue(context, member);
    auto* made = new KSFunctionObject(context ? context->GetFunctionClass() : nullptr);
    if (!made) {
      // Until AddPrototype is reached the prototype still belongs to this method, so the failing
      // exits before it delete it.
      delete prototype;
      return nullptr;
    }
    made->SetName(name);
    // A member of that name that is no function stays: CreateMember raises
    // then, which goes to errors like any failed definition.
    const bool pendingBefore = context && context->HasException();
    member = CreateMember(context, name, made);
    if (context && !pendingBefore && context->HasException()) {
      context->ReportException(errors);
      context->ClearException();
    }
    // Also guards the static_cast below, which is valid only for a member of the function kind.
    if (!member || member->GetKind() != kKindFunction) {
      ReleaseValue(context, member);
      delete prototype;
      return nullptr;
    }
  }
  int32_t index = static_cast<KSFunctionObject*>(member)->AddPrototype(prototype, true);
  // Gives back the reference obtained from Find or CreateMember, whether or not the prototype was
  // accepted.
  ReleaseValue(context, member);
  return index >= 0 ? prototype : nullptr;
}

}  // namespace Kavren
