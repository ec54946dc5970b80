// class, struct and namespace declarations: the named object found or made
// along its "::" path, generic classes kept as source text and compiled per
// instance, base classes and interfaces, and the body compiled as a
// statement list in a nest whose namespace is the object.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_parser_range.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_type.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Turns a declaration into a namespace object and fills it by parsing its body.
// ParseClassDefinition walks the path to the object and hands it to ParseClassBody, which settles
// bases first, runs the statement list in a pushed nest and completes the class last. A generic
// leaves that path: its parameters and the text range after them are recorded, and
// CompileGenericBody later sends the range through the same ParseClassBody for one instance. The
// methods share the current context, the pending comment and m_errStatement, so compiling an
// instance saves and restores them.
enum : int32_t {
  tokenClass = 5,
  tokenStruct = 6,
  tokenNamespace = 7,
};

LString FullNameOf(LNamespace* scope) {
  LString name;
  if (scope) scope->GetFullName(name);
  return name;
}

// Whether a class's prototype object lets classes derive from it. A class
// declared without body yet has none; deriving from it is refused as
// incomplete by the class itself.
bool HasGenericPrototype(LClass* cls) {
  LPtr<LObject> prototype(cls->GetPrototypeObject());
  if (!prototype) return !cls->IsCompleted();
  return dynamic_cast<LGenericObj*>(prototype.Ptr()) != nullptr;
}

}  // namespace

// tokenCode decides both which kind of object is made and what ParseClassBody accepts. Each name
// is looked up in the object reached so far: for "A::B", B is sought inside A, and a missing A is
// made with the same kind as B.
void LCompiler::ParseClassDefinition(LStringParser& parser, int32_t tokenCode, const NamespaceList* namespaces) {
  if (!CheckDeclarationScope()) {
    parser.PassStatement();
    return;
  }
  LPtr<LNamespace> current = GetCurrentNamespace();
  LPtr<LNamespace> object;
  for (;;) {
    LString name;
    parser.NextToken(name);
    if (name.empty()) {
      OnError(msgSyntaxError, nullptr, nullptr);
      return;
    }
    LPtr<LNamespace> found(current->GetLocalObjectAs(name));
    if (!found) {
      if (!IsValidUserName(name.c_str())) {
        OnError(msgReservedUserName, name.c_str(), nullptr);
        // Recovery depends on what was read as the name: after "{" the block is passed up to its
        // "}", a ";" has already ended the statement, and other text is passed through the next
        // ";".
        if (name == u"{") parser.PassExpression(u"}", nullptr);
        else if (name != u";") parser.PassExpression(u";", nullptr);
        return;
      }
      // An unknown name followed by "<" ends the path. The lookahead separates "Foo<int>;", which
      // asks for an instance, from "Foo<T> {...}", which defines the generic.
      if (parser.CheckNextChars(u"<")) {
        if (IsGenericInstanceDeclaration(parser)) DeclareGenericInstance(parser, current.Ptr(), name, namespaces);
        else DefineGenericClass(parser, current.Ptr(), name, tokenCode, namespaces);
        return;
      }
      if (!m_vm) {
        OnError(msgVariableNotDefinable, name.c_str(), nullptr);
        parser.PassStatement();
        return;
      }
      LNamespace* made;
      if (tokenCode == tokenStruct) made = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name.c_str());
      else if (tokenCode == tokenClass) made = new LGenericObjClass(m_vm, nullptr, m_vm->GetClassClass(), name.c_str());
      else made = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), name.c_str());
      found = made;
      if (!made || !current->AddObjectAs(name, made)) {
        OnError(msgDuplicateClass, name.c_str(), nullptr);
        parser.PassStatement();
        return;
      }
      if (!m_strComment.empty()) {
        made->SetComment(m_strComment.c_str());
        m_strComment.clear();
      }
    }
    object = found;
    if (!parser.HasNextToken(u"::")) break;
    current = object;
  }
  // A bare ";" is a forward declaration: the object stays in its scope without a body, and a later
  // declaration finds it by name and can still complete it.
  if (parser.HasNextChars(u";")) return;
  if (!m_strComment.empty()) {
    object->SetComment(m_strComment.c_str());
    m_strComment.clear();
  }
  ParseClassBody(parser, object.Ptr(), tokenCode, namespaces);
}

// Serves plain declarations and generic instances alike. The parser must stand just after the name
// or the parameter list, where the bases or the "{" begin.
void LCompiler::ParseClassBody(LStringParser& parser, LNamespace* object, int32_t tokenCode,
                               const NamespaceList* namespaces) {
  if (!object || !m_vm) {
    OnError(msgSyntaxError, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  auto* cls = dynamic_cast<LClass*>(object);
  const auto refuse = [&](int32_t code, LNamespace* named) {
    OnError(code, FullNameOf(named).c_str(), nullptr);
    parser.PassStatement();
  };
  int32_t nestType;
  if (tokenCode == tokenClass) {
    if (!cls) return refuse(msgNotClassName, object);
    nestType = CodeNest::nestClass;
  } else if (tokenCode == tokenStruct) {
    if (!dynamic_cast<LStructureClass*>(object)) return refuse(msgNotStructureName, object);
    nestType = CodeNest::nestStruct;
  } else {
    if (cls) return refuse(msgNotNamespace, object);
    nestType = CodeNest::nestNamespace;
  }
  // A class takes one body, while a plain namespace may be opened again. The test stands before
  // the nest is pushed and bases are added, so a second body leaves the finished class untouched.
  if (cls && cls->IsCompleted()) return refuse(msgDuplicateClass, object);
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgSyntaxError, nullptr, nullptr);
    parser.PassStatement();
    return;
  }
  std::shared_ptr<CodeNest> nest = PushNest(nestType);
  NestGuard guard(this, nest);
  LPtr<LNamespace>::AddRef(object);
  nest->m_pNamespace = object;

  if (tokenCode == tokenClass) {
    LClass* base = m_vm->GetObjectClass();
    if (parser.HasNextToken(u"extends")) {
      base = ParseClassName(parser, namespaces);
      if (!base) {
        parser.PassStatement();
        return;
      }
      if (dynamic_cast<LStructureClass*>(base)) return refuse(msgNotClassName, base);
      if (!HasGenericPrototype(base)) return refuse(msgNotDerivable, base);
    }
    if (base) {
      LPtr<LObject> prototype(base->GetPrototypeObject());
      if (prototype) {
        // The derived class starts from a copy of its base's prototype, relabelled with its own
        // class; sharing the object instead would relabel the base's as well.
        LPtr<LObject> clone(prototype->CloneObject());
        if (clone) {
          clone->m_class = cls;
          cls->SetPrototypeObject(clone.Ptr());
        }
      }
      if (!cls->AddSuperClass(base)) {
        parser.PassStatement();
        return;
      }
    }
    if (parser.HasNextToken(u"implements")) {
      do {
        LClass* interfaceClass = ParseClassName(parser, namespaces);
        if (!interfaceClass) {
          parser.PassStatement();
          return;
        }
        if (dynamic_cast<LStructureClass*>(interfaceClass)) return refuse(msgNotClassName, interfaceClass);
        if (!HasGenericPrototype(interfaceClass)) return refuse(msgNotDerivable, interfaceClass);
        if (!cls->AddImplementClass(interfaceClass) || m_errStatement) {
          parser.PassStatement();
          return;
        }
      } while (parser.HasNextChars(u","));
    }
  } else if (tokenCode == tokenStruct) {
    if (parser.HasNextToken(u"extends")) {
      // The first structure named becomes the superclass and the others are added as implemented
      // classes: "extends A, B" gives AddSuperClass(A), then AddImplementClass(B).
      bool first = true;
      do {
        LClass* base = ParseClassName(parser, namespaces);
        if (!base) {
          parser.PassStatement();
          return;
        }
        if (!dynamic_cast<LStructureClass*>(base)) return refuse(msgNotStructureName, base);
        if (!(first ? cls->AddSuperClass(base) : cls->AddImplementClass(base)) || m_errStatement) {
          parser.PassStatement();
          return;
        }
        first = false;
      } while (parser.HasNextChars(u","));
    } else if (!cls->GetSuperClass() && !cls->AddSuperClass(m_vm->GetStructureClass())) {
      parser.PassStatement();
      return;
    }
  }
  if (!parser.HasNextChars(u"{")) {
    OnError(msgMissingToken, u"{", nullptr);
    parser.PassStatement();
    return;
  }
  // The object itself comes first, then the caller's scopes in their order without repeats: object
  // N with caller scopes N, M gives N, M.
  NamespaceList list{object};
  if (namespaces)
    for (LNamespace* scope : *namespaces)
      if (std::find(list.begin(), list.end(), scope) == list.end()) list.push_back(scope);
  ParseStatementList(parser, &list, u"}");
  if (!parser.HasNextChars(u"}")) {
    OnError(msgUnmatchedBrace, nullptr, nullptr);
    parser.PassExpression(u"}", nullptr);
  }
  // The nest is closed before completion, so CompleteClass runs outside the class's own scope. The
  // early returns above never reach it and leave the class incomplete.
  guard.Close();
  if (cls) cls->CompleteClass();
}

// Returns null on failure. After a failed parse or a type without a class the parser is back at
// the start of the name, so callers can pass the statement from there.
LClass* LCompiler::ParseClassName(LStringParser& parser, const NamespaceList* namespaces) {
  const uint32_t start = parser.GetIndex();
  LType type;
  if (!parser.NextTypeExpr(type, true, m_vm, namespaces, true, true)) {
    parser.SeekIndex(start);
    LString token;
    parser.NextToken(token);
    parser.SeekIndex(start);
    if (!m_errStatement) {
      if (token.empty() || !IsValidUserName(token.c_str())) OnError(msgSyntaxError, nullptr, nullptr);
      else OnError(msgNotClassName, token.c_str(), nullptr);
    }
    return nullptr;
  }
  if (type.m_code == typeObject && !type.m_class) return m_vm ? m_vm->GetObjectClass() : nullptr;
  LClass* cls = type.m_code > typeDouble ? type.GetClass() : nullptr;
  if (!cls) {
    LString text;
    type.GetTypeName(text);
    parser.SeekIndex(start);
    OnError(msgNotClassName, text.c_str(), nullptr);
  }
  return cls;
}

bool LCompiler::IsGenericInstanceDeclaration(LStringParser& parser) {
  const uint32_t start = parser.GetIndex();
  bool instance = false;
  // The "<" must close with ">" before a "}" or ";", and a ";" must follow at once: "Foo<int>;"
  // passes, while "Foo<T> extends Base {" fails on the second condition.
  if (parser.HasNextChars(u"<") && parser.PassExpression(u">", u"};") == u'>') instance = parser.CheckNextChars(u";") != 0;
  parser.SeekIndex(start);
  return instance;
}

void LCompiler::DeclareGenericInstance(LStringParser& parser, LNamespace* scope, const LString& name,
                                       const NamespaceList* namespaces) {
  NamespaceList list{scope};
  if (namespaces)
    for (LNamespace* each : *namespaces)
      if (std::find(list.begin(), list.end(), each) == list.end()) list.push_back(each);
  LType type;
  // Parsing the name as a type is what brings the instance about; the type itself is not used
  // further. The general message is given when nothing more exact was reported.
  if (!parser.ParseTypeName(type, true, name, m_vm, &list, 0, true) && !m_errStatement)
    OnError(msgNotGeneric, name.c_str(), nullptr);
  if (!parser.HasNextChars(u";")) {
    if (!m_errStatement) OnError(msgMissingSemicolon, nullptr, nullptr);
    parser.PassExpression(u";", u"{}");
  }
}

void LCompiler::DefineGenericClass(LStringParser& parser, LNamespace* scope, const LString& name, int32_t kind,
                                   const NamespaceList*) {
  if (scope->GetLocalGenericAs(name)) {
    OnError(msgDuplicateClass, name.c_str(), nullptr);
    parser.PassStatement();
    return;
  }
  LGenericDecl generic;
  LPtr<LNamespace>::AddRef(scope);
  generic.scope = scope;
  generic.name = name;
  generic.kind = kind;
  if (m_vm) generic.source = m_vm->GetSourceProducer().GetSourceFileOf(&parser);
  if (!parser.HasNextChars(u"<")) {
    OnError(msgMissingToken, u"<", nullptr);
    parser.PassStatement();
    return;
  }
  for (;;) {
    LString parameter;
    parser.NextToken(parameter);
    if (!IsValidUserName(parameter.c_str())) {
      OnError(msgReservedUserName, parameter.c_str(), nullptr);
      parser.PassStatement();
      return;
    }
    generic.parameterNames.push_back(parameter);
    // The matched character steers the loop: for "<K, V>" the comma after K brings another round
    // and the ">" after V ends it.
    const char16_t next = parser.HasNextChars(u",>");
    if (next == u'>') break;
    if (next != u',') {
      OnError(msgArgumentsNotSeparated, nullptr, nullptr);
      parser.PassStatement();
      return;
    }
  }
  // The range begins right after ">", so it still holds the bases: "Box<T> extends Base {...}"
  // keeps " extends Base {...}", which is where ParseClassBody expects to start.
  generic.bodyStart = int32_t(parser.GetIndex());
  parser.PassStatement();
  generic.bodyEnd = int32_t(parser.GetIndex());
  // Instances are compiled from the source's text later, so a generic without one is refused. The
  // check waits until the statement has been passed, which leaves the parser behind the body.
  if (!generic.source) {
    OnError(msgVariableNotDefinable, name.c_str(), nullptr);
    return;
  }
  scope->DefineGenericAs(name, generic);
}

// Returns true once the body has been run through the parser, even if that reported errors; false
// means it was not started. The caller's state is put back, so an instance can be compiled in the
// middle of another statement.
bool LCompiler::CompileGenericBody(const LGenericDecl& generic, LNamespace* instance,
                                   const std::vector<LNamespace*>& searchList) {
  if (!generic.source || !instance || generic.bodyStart < 0 || generic.bodyEnd < generic.bodyStart) return false;
  NestingLevel level;
  if (level.Exceeded()) {
    OnError(msgSyntaxError, nullptr, nullptr);
    return false;
  }
  // The body is read through a parser of this compiler's own over a copy
  // of the declaration's text; the code compiled from it names the shared
  // source (its positions are the same).
  std::shared_ptr<LSourceFile> reader;
  // One reader is kept per source, so further instances from the same source need no new copy of
  // its text.
  for (const auto& [shared, own] : m_genericReaders)
    if (shared == generic.source) reader = own;
  if (!reader) {
    reader = std::make_shared<LSourceFile>();
    static_cast<LString&>(*reader) = static_cast<const LString&>(*generic.source);
    reader->OnModified();
    m_genericReaders.emplace_back(generic.source, reader);
  }
  LStringParser& parser = *reader;
  LStringParser* const savedParser = m_pParser;
  const uint32_t savedStatement = m_iStatementPos;
  const int32_t savedError = m_errStatement;
  const LString savedComment = m_strComment;
  const std::shared_ptr<Context> savedContext = m_pCtx;
  const LStringParser* const savedCopied = m_pCopiedSource;
  std::shared_ptr<LSourceFile> savedCopy = m_spSourceCopy;
  m_pCopiedSource = reader.get();
  m_spSourceCopy = generic.source;
  {
    ParserRangeScope range(parser, uint32_t(generic.bodyStart), uint32_t(generic.bodyEnd));
    m_pParser = &parser;
    m_iStatementPos = parser.GetIndex();
    // An error left from the outer statement would make ParseClassBody stop at its first
    // interface, and a pending comment could land on something in the body.
    m_errStatement = 0;
    m_strComment.clear();
    // The context starts at the scope where the generic was declared, not at the place of use, so
    // an instance does not pick up the user's local nest.
    std::shared_ptr<Context> ctx = BeginSourceContext(generic.scope.Ptr(), CodeNest::nestNamespace);
    ParseClassBody(parser, instance, generic.kind, &searchList);
    EndSourceContext(ctx);
  }
  m_pCtx = savedContext;
  m_pParser = savedParser;
  m_iStatementPos = savedStatement;
  m_errStatement = savedError;
  m_strComment = savedComment;
  m_pCopiedSource = savedCopied;
  m_spSourceCopy = std::move(savedCopy);
  return true;
}

}  // namespace Vantor
