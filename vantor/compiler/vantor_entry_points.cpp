// The compiler's drivers: a whole source into the global namespace (its
// top-level code run once), an included file, and a text compiled into a
// function object as one expression or as statements.
#include <algorithm>
#include <memory>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_output.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The sources the thread is compiling now, innermost last.
thread_local std::vector<const LStringParser*> t_compilingSources;

class CompilingSourceScope {
 public:
  explicit CompilingSourceScope(const LStringParser* source) { t_compilingSources.push_back(source); }
  ~CompilingSourceScope() { t_compilingSources.pop_back(); }
  CompilingSourceScope(const CompilingSourceScope&) = delete;
  CompilingSourceScope& operator=(const CompilingSourceScope&) = delete;
};

bool IsBeingCompiled(const LStringParser* source) {
  return std::find(t_compilingSources.begin(), t_compilingSources.end(), source) != t_compilingSources.end();
}

// Puts the compiler's context pointer back on every way out.
class SavedCompileContext {
 public:
  explicit SavedCompileContext(LCompiler& compiler) : m_compiler(compiler), m_saved(compiler.m_pCtx) {}
  ~SavedCompileContext() { m_compiler.m_pCtx = m_saved; }
  SavedCompileContext(const SavedCompileContext&) = delete;
  SavedCompileContext& operator=(const SavedCompileContext&) = delete;

 private:
  LCompiler& m_compiler;
  std::shared_ptr<LCompiler::Context> m_saved;
};

}  // namespace

// A context given up without EndFunction: its code points let go of their
// nests and snapshots, which hold them in turn.
void AbandonContext(LCompiler& compiler, const std::shared_ptr<LCompiler::Context>& ctx) {
  if (!ctx) return;
  compiler.m_pCtx = ctx->m_pOuter;
  for (const auto& point : ctx->m_arrayCodePoints) {
    point->m_pNest.reset();
    point->m_arrayLocalVars.clear();
  }
  ctx->m_pNest.reset();
  ctx->m_arrayValueStack.clear();
}

namespace {

LCompilerToReceiveOutput::Receiver AppendTo(LString* messages) {
  if (!messages) return {};
  return [messages](const LString& line) {
    messages->append(line);
    messages->OnModified();
  };
}

LPtr<LFunctionObj> MakeFunctionObject(LVirtualMachine& vm, const std::shared_ptr<LPrototype>& prototype,
                                      const std::shared_ptr<LCodeBuffer>& code) {
  LClass* cls = vm.GetFunctionClassAs(nullptr, prototype);
  LPtr<LFunctionObj> function(new LFunctionObj(cls ? cls : vm.GetFunctionClass(), prototype));
  if (function) function->SetCode(0, code);
  return function;
}

}  // namespace

void LCompiler::CompileSource(LStringParser* parser) {
  if (!parser) return;
  LCurrentCompilerScope currentCompiler(this);
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgSyntaxError, nullptr, nullptr);
    return;
  }
  LContext context(m_vm, 256);
  LContext* savedContext = LContext::GetCurrent();
  context.SetCurrent();
  LStringParser* savedParser = m_pParser;
  const uint32_t savedPosition = m_iStatementPos;
  m_pParser = parser;
  m_iStatementPos = 0;
  // The copy of an unknown source's text lives for this compile only: a
  // later parser may stand at the same address with another text.
  const LStringParser* const savedCopied = m_pCopiedSource;
  std::shared_ptr<LSourceFile> savedCopy = std::move(m_spSourceCopy);
  m_pCopiedSource = parser;
  m_spSourceCopy.reset();
  {
    CompilingSourceScope compiling(parser);
    SavedCompileContext savedCtx(*this);
    std::shared_ptr<Context> ctx =
        BeginSourceContext(m_vm ? m_vm->m_globalNamespace.Ptr() : nullptr, CodeNest::nestNamespace);
    ParseStatementList(*parser, nullptr, nullptr);
    EndSourceContext(ctx);
  }
  m_pCopiedSource = savedCopied;
  m_spSourceCopy = std::move(savedCopy);
  m_pParser = savedParser;
  m_iStatementPos = savedPosition;
  LContext::SetCurrent(savedContext);
}

std::shared_ptr<LSourceFile> LCompiler::SourceFileOf(const LStringParser* parser) {
  if (!parser || !m_vm) return nullptr;
  if (parser == m_pCopiedSource && m_spSourceCopy) return m_spSourceCopy;
  std::shared_ptr<LSourceFile> file = m_vm->GetSourceProducer().GetSourceFileOf(parser);
  if (parser == m_pCopiedSource && file.get() != parser) m_spSourceCopy = file;
  return file;
}

void LCompiler::IncludeSource(const LString& name, LDirectory* directory) {
  if (!m_vm) return;
  LSourceProducer& sources = m_vm->GetSourceProducer();
  // A source already known under the name, against either directory, was
  // compiled when it was loaded (or is being compiled now).
  if (sources.FindSourceFile(name.c_str(), nullptr)) return;
  if (directory && sources.FindSourceFile(name.c_str(), directory)) return;
  std::shared_ptr<LSourceFile> source = sources.LoadSourceFile(name.c_str(), directory);
  if (!source) {
    OnError(msgSourceNotFound, name.c_str(), nullptr);
    return;
  }
  if (IsBeingCompiled(source.get())) return;
  std::unique_ptr<LPackage::Current> currentPackage;
  LPackage* package = LPackage::GetCurrent();
  if (!package || (package->GetKind() != LPackage::kindModule && package->GetKind() != LPackage::kindInclude)) {
    auto made = std::make_shared<LPackage>(LPackage::kindInclude, name.c_str());
    m_vm->AddPackage(made);
    currentPackage = std::make_unique<LPackage::Current>(made.get());
  }
  CompileSource(source.get());
}

LPtr<LFunctionObj> LCompiler::CompileExpressionAsFunc(LVirtualMachine& vm, const LString& source, LClass* thisClass,
                                                      LString* messages, const LType* resultType) {
  auto file = std::make_shared<LSourceFile>(static_cast<const LStringParser&>(LStringParser(source)));
  auto prototype = std::make_shared<LPrototype>();
  auto code = std::make_shared<LCodeBuffer>();
  code->SetSourceFile(file);
  prototype->m_modifiers &= ~uint32_t(modifierConst);
  prototype->m_ownerClass = thisClass;
  LCompilerToReceiveOutput compiler(&vm, file.get(), AppendTo(messages));
  LCurrentCompilerScope current(&compiler);

  std::shared_ptr<Context> ctx = compiler.BeginFunction(nullptr, CodeNest::nestFunction, prototype, code);
  XValue value;
  compiler.ParseExpression(value, *file, nullptr, nullptr, prioritySemicolon);
  if (value && !compiler.m_nErrors) {
    if (resultType) {
      value = compiler.CastValueTo(value, *resultType);
      prototype->m_returnType = *resultType;
    } else {
      prototype->m_returnType = value->m_value.m_type;
    }
  }
  if (value && !compiler.m_nErrors) value = compiler.GetValueOnStack(value);
  if (!value || compiler.m_nErrors) {
    AbandonContext(compiler, ctx);
    return nullptr;
  }
  const int32_t index = compiler.GetStackIndex(value);
  const int32_t typeCode = value->m_value.m_type.m_code;
  // The move into the return register takes that register's own reference.
  value.reset();
  const int32_t freed = compiler.CountFreeStackTop();
  compiler.PopExprValues(freed);
  compiler.AddCode(codeMoveRval, uint32_t(std::max(index, 0)), 0, uint32_t(typeCode), freed);
  compiler.AddCode(codeFuncLeave);
  compiler.AddCode(codeReturn);
  if (ctx->m_pNest) ctx->m_pNest->m_flagReturned = 1;
  compiler.EndFunction(ctx);
  if (compiler.m_nErrors) {
    AbandonContext(compiler, ctx);
    return nullptr;
  }
  return MakeFunctionObject(vm, prototype, code);
}

LPtr<LFunctionObj> LCompiler::CompileStatementsAsFunc(LVirtualMachine& vm, const LString& source,
                                                      const LType& returnType, LClass* thisClass, LString* messages) {
  auto file = std::make_shared<LSourceFile>(static_cast<const LStringParser&>(LStringParser(source)));
  auto prototype = std::make_shared<LPrototype>();
  auto code = std::make_shared<LCodeBuffer>();
  code->SetSourceFile(file);
  prototype->m_returnType = returnType;
  prototype->m_modifiers &= ~uint32_t(modifierConst);
  prototype->m_ownerClass = thisClass;
  LCompilerToReceiveOutput compiler(&vm, file.get(), AppendTo(messages));
  LCurrentCompilerScope current(&compiler);

  std::shared_ptr<Context> ctx = compiler.BeginFunction(nullptr, CodeNest::nestFunction, prototype, code);
  compiler.ParseStatementList(*file, nullptr, nullptr);
  compiler.EndFunction(ctx);
  if (compiler.m_nErrors) {
    AbandonContext(compiler, ctx);
    return nullptr;
  }
  return MakeFunctionObject(vm, prototype, code);
}

LFunctionObj* LVirtualMachine::CompileExpression(const char16_t* text, LString* messages, const LType& resultType) {
  return LCompiler::CompileExpressionAsFunc(*this, LString(text ? text : u""), nullptr, messages, &resultType).Detach();
}

}  // namespace Vantor
