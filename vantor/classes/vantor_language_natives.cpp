// The natives of the language class Vantor (beside "<init>" and "release",
// in vantor_object_natives.cpp): including scripts into a machine,
// compiling texts into function objects, the calling machine, expression
// texts, constant expressions and the trace of the caller's locals.
//
// Every compile runs on a LVantorClass::Compiler made current for that
// compile only (the previous current compiler comes back on every way out).
// A compiled function belongs to the calling machine's Function<...> class
// while its code was compiled against the receiver's namespaces.
#include <cstdio>
#include <memory>
#include <vector>

#include "vantor/classes/vantor_language_compiler.h"
#include "vantor/classes/vantor_string_natives.h"
#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_debugger.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_native_arguments.h"
#include "vantor/vantor_stack_buffer.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"
#include "zsl/zsl_scoped_locks.h"

namespace Vantor {

LVantorClass::Compiler::Compiler(LVirtualMachine* machine, LStringBufObj* output)
    : LCompiler(machine, nullptr), messageOutput(output ? &output->m_text : nullptr), m_outputObject(output) {}

void LVantorClass::Compiler::OutputMessage(const LString& line) {
  LCompiler::OutputMessage(line);
  if (!messageOutput) return;
  const ZSLLockHold<LStringBufObj> hold(m_outputObject);
  if (uint64_t(messageOutput->size()) + line.size() <= kMaxTextUnits) {
    messageOutput->append(line);
    messageOutput->OnModified();
  }
}

LFunctionObj* LVantorClass::CompileAsFunction(LVirtualMachine* caller, LVirtualMachine* target, const LString& text,
                                              LStringBufObj* output, const LType& returnType) {
  if (!caller || !target) return nullptr;
  const bool statements = returnType.IsPlainObject();
  LString source;
  if (statements) {
    source = text;
  } else {
    source = LString(u"return ");
    source += text;
    source += u" ;";
  }
  auto file = std::make_shared<LSourceFile>(static_cast<const LStringParser&>(LStringParser(source)));
  auto prototype = std::make_shared<LPrototype>();
  auto code = std::make_shared<LCodeBuffer>();
  code->SetSourceFile(file);
  prototype->m_returnType = returnType;
  prototype->m_modifiers &= ~uint32_t(modifierConst);
  Compiler compiler(target, output);
  compiler.m_pParser = file.get();
  LCurrentCompilerScope current(&compiler);
  std::shared_ptr<LCompiler::Context> ctx =
      compiler.BeginFunction(nullptr, LCompiler::CodeNest::nestFunction, prototype, code);
  compiler.ParseStatementList(*file, nullptr, nullptr);
  compiler.EndFunction(ctx);
  if (compiler.m_nErrors) {
    AbandonContext(compiler, ctx);
    return nullptr;
  }
  // The code calls functions and classes of the target machine by address:
  // it keeps them, so releasing that machine empties them but cannot free
  // them under a function the caller still holds.
  for (const LCodeBuffer::Word& word : code->m_code) {
    if (word.code != codeCall && word.code != codeCallVirtual) continue;
    auto* called = static_cast<LObject*>(word.imop.pointer);
    if (!called) continue;
    LPtr<LObject>::AddRef(called);
    code->AddObject(LPtr<LObject>(called));
  }
  LClass* cls = caller->GetFunctionClassAs(nullptr, prototype);
  auto* function = new LFunctionObj(cls ? cls : caller->GetFunctionClass(), prototype);
  if (function) function->SetCode(0, code);
  return function;
}

namespace {

// The receiver as a machine (held by the reader), or null after raising
// NullPointerException.
LVirtualMachine* ReceiverMachine(LNativeArguments& arguments) {
  LPtr<LVirtualMachine> machine = arguments.NextReceiver<LVirtualMachine>();
  return machine.Ptr();  // the reader keeps its own reference
}

void CompileAs(LContext& context, int32_t kind) {
  LNativeArguments arguments(context);
  LVirtualMachine* target = ReceiverMachine(arguments);
  if (!target) return;
  const LString text = arguments.NextString();
  LPtr<LStringBufObj> output = arguments.NextStringBufObj();
  LVirtualMachine* caller = context.m_pVM;
  if (!caller) return;
  LType type;  // the void marker
  if (kind == typeInt64 || kind == typeDouble) type = LType(kind);
  if (kind == typeObject) type = LType(caller->GetObjectClass());
  context.rval = LValue(LVantorClass::CompileAsFunction(caller, target, text, output.Ptr(), type));
}

// The text as UTF-8 on the process's standard output.
void WriteOut(const LString& text) {
  std::vector<uint8_t> bytes;
  text.ToUTF8(bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

void LVantorClass::method_includeScript(LContext& context) {
  LNativeArguments arguments(context);
  LVirtualMachine* machine = ReceiverMachine(arguments);
  if (!machine) return;
  const LString file = arguments.NextString();
  LPtr<LStringBufObj> output = arguments.NextStringBufObj();
  Compiler compiler(machine, output.Ptr());
  {
    LCurrentCompilerScope current(&compiler);
    compiler.IncludeSource(file, nullptr);
  }
  context.rval = LValue(typeInt64, uint64_t(int64_t(compiler.m_nErrors)));
}

void LVantorClass::method_compileAsInteger(LContext& context) { CompileAs(context, typeInt64); }
void LVantorClass::method_compileAsNumber(LContext& context) { CompileAs(context, typeDouble); }
void LVantorClass::method_compileAsObject(LContext& context) { CompileAs(context, typeObject); }
void LVantorClass::method_compileAsVoid(LContext& context) { CompileAs(context, -1); }

void LVantorClass::method_getCurrent(LContext& context) {
  LVirtualMachine* machine = context.m_pVM;
  LPtr<LObject>::AddRef(machine);
  context.rval = LValue(machine);
}

void LVantorClass::method_express(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> object(arguments.NextObject());
  // The expression forms know flags in the low 32 bits only.
  const uint64_t flags = uint64_t(arguments.NextInt64());
  LString text;
  LObject::ToExpression(text, object.Ptr(), 0, int32_t(uint32_t(flags)));
  context.rval = LValue(context.NewString(text));
}

void LVantorClass::method_evalConstExpr(LContext& context) {
  LNativeArguments arguments(context);
  const LString text = arguments.NextString();
  LValue value;
  if (!LCompiler::EvalConstExpr(value, text.c_str(), text.size())) value = LValue();
  const int32_t code = value.m_type.m_code;
  if (code > typeDouble) {
    LPtr<LObject> object = value.GetObject();
    context.rval = LValue(object.Detach());
  } else if (code == typeFloat || code == typeDouble) {
    context.rval = LValue(context.NewDouble(value.AsDouble()));
  } else {
    context.rval = LValue(context.NewInteger(value.AsInteger()));
  }
}

void LVantorClass::method_traceLocalVars(LContext& context) {
  LCodeBuffer* code = context.m_pCode;
  if (!code) return;
  // A native runs with the position past its calling instruction.
  const uint32_t at = context.m_ip > 0 ? uint32_t(context.m_ip - 1) : 0;
  const std::shared_ptr<LSourceFile> source = code->GetSourceFile();
  if (const LCodeBuffer::SourceRange* range = code->FindSourceRangeOfCode(at); range && source) {
    const LString name = source->GetFileName();
    const LStringParser::LineInfo line = source->FindLineContainingIndexAt(range->sourceBegin);
    if (!name.empty() && line.line > 0) {
      LString text(u"'");
      text += name;
      text += u"' at line ";
      LString number;
      number.IntegerOf(line.line, 0, 10);
      text += number;
      text += u"\n";
      WriteOut(text);
    }
  }
  std::vector<LCodeBuffer::LocalScope> scopes;
  code->GetLocalVarArraysAt(at, scopes);
  for (const LCodeBuffer::LocalScope& scope : scopes) {
    if (!scope.variables) continue;
    for (const auto& [name, offset] : scope.variables->m_names) {
      LLocalVarArray::SharedVar variable = scope.variables->GetLocalVarAt(offset);
      if (!variable) continue;
      // Read only inside the words in use of the running frame: a slot
      // outside the live stack is skipped.
      LDebugger::EvalValue value = LDebugger::GetLocalVarValue(context, variable, offset, false);
      if (value.m_value.m_type.IsPlainObject() && !value.m_value.m_object) continue;
      LString type;
      variable->m_value.m_type.GetTypeName(type);
      LString text(name);
      text += u": ";
      text += type;
      text += u": ";
      text += LDebugger::FormatValue(value.m_value);
      text += u"\n";
      WriteOut(text);
    }
  }
  std::fflush(stdout);
}

}  // namespace Vantor
