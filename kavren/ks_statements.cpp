// KSContext: the statement loop, keyword statements and declarations.
#include "kavren/ks_messages.h"
#include "kavren/ks_text_join.h"
#include "kavren/ks_debugger.h"
#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_held.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_script.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_critical_section.h"
#include "system/s_parser_error.h"
#include "system/s_xml_document.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;
using Op = KSCodeOperator;
using Kw = KSCodeControl;

namespace {

// Collects parser errors for ReadPrototype, which raises the kept text as the exception's message.
// The first error is kept because later ones tend to follow from it.
class FirstMessage : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override {
    // A null or empty message leaves the text empty, so a later one can still fill it, and
    // ReadPrototype uses its fallback when none does.
    if (text.IsEmpty() && message) text = message;
  }
  SString text;
};

// A null node answers false, so callers pass the result of PeekCode at the end of a stream without
// a test of their own.
bool IsOperator(KSCode* code, int32_t op) {
  return code && code->GetKind() == KSCode::kOperator && static_cast<KSCodeOperator*>(code)->GetCode() == op;
}

// Whether a statement that starts with a name cannot be a declaration:
// after the name and its path ("a.b", "a::b") comes an operator other than
// "<" (type arguments), or, outside a class body (where "Name(" declares a
// constructor), a call's round group. Such a statement is an expression,
// and reading a type first (a class search and variable and member lookups
// that the expression repeats) is skipped.
bool CannotDeclare(KSCodeStream& stream, KSClass* owner) {
  // Node 0 is the name itself, so the search starts behind it. For "a.b = 1" node 1 is the member
  // operator and node 2 a name, so `at` becomes 3. There "=" is not "<", and the answer is true.
  int32_t at = 1;
  for (;;) {
    KSCode* next = stream.PeekCode(at);
    if (!next) return false;
    if (next->GetKind() == KSCode::kGroup)
      return !owner && static_cast<KSParenthesis*>(next)->GetBracket() == KSParenthesis::kRound;
    // Two names in a row, as in "Foo x", or a keyword after the name leave the question open.
    // False here means "may declare", and RunStatement then reads a type to find out.
    if (next->GetKind() != KSCode::kOperator) return false;
    const int32_t op = static_cast<KSCodeOperator*>(next)->GetCode();
    if (op != Op::kScope && op != Op::kMember) return op != Op::kLt;
    KSCode* part = stream.PeekCode(at + 1);
    if (!part || part->GetKind() != KSCode::kSymbol) return false;
    at += 2;
  }
}

// Answers false for a null node, as IsOperator does, so the end of a stream needs no separate
// test.
bool IsGroup(KSCode* code, int32_t bracket) {
  return code && code->GetKind() == KSCode::kGroup && static_cast<KSParenthesis*>(code)->GetBracket() == bracket;
}

// Hands a value over to a new member of the innermost frame's scope (a
// catch name, a for-in variable); dropped when there is no such scope.
void BindInScope(KSContext* context, KSCodeSymbol* name, KSObject* value) {
  if (KSObject* scope = context->GetTopScope()) {
    context->ReleaseObject(scope->CreateMember(context, NameOf(name), value));
  } else {
    context->ReleaseObject(value);
  }
}

// The nodes up to and including the next ";" (or the end).
void SkipToSemicolon(KSCodeStream& stream) {
  // A group is one node of the stream, so a ";" inside braces or parentheses is passed with its
  // group and does not end the search.
  while (KSCode* code = stream.NextCodeAt(0)) {
    if (IsOperator(code, Op::kSemicolon)) return;
  }
}

}  // namespace

// A frame of its own for a body: variables declared in it live for one
// pass. Its scope object is made by the first declaration.
class KSContext::ScopeFrame {
 public:
  // The count is taken before the push, so it is also the index of the new frame. With 3 frames on
  // entry the block's frame is number 3, and the destructor pops until 3 are left.
  explicit ScopeFrame(KSContext* context) : m_pContext(context), m_nFrames(context->GetFrameCount()) {
    context->PushBlockFrame();
  }
  ~ScopeFrame() {
    const CallFrame* frame = m_pContext->GetFrame(m_nFrames);
    if (KSObject* scope = frame ? frame->localScope : nullptr) {
      // Cycles are broken before the count is read. Otherwise functions stored in the scope itself
      // would look like outside holders, and the scope would be kept for nothing.
      m_pContext->ReleaseScopeCycles(scope);
      // Still captured: a function holding it left the block, and may be
      // dropped before the call ends.
      if (scope->GetRefCount() > 1) m_pContext->KeepLeftScope(scope);
    }
    while (m_pContext->GetFrameCount() > m_nFrames) m_pContext->PopFrame();
  }
  ScopeFrame(const ScopeFrame&) = delete;
  ScopeFrame& operator=(const ScopeFrame&) = delete;

 private:
  KSContext* m_pContext;
  // Frame count before the push. The destructor also pops frames that the body left above its own,
  // since it compares with this count and does not pop just once.
  int32_t m_nFrames;
};

// ---------------------------------------------------------------------------
// The statement loop

void KSContext::RunStatements(KSCodeStream& stream, KSClass* owner) {
  // Runs statements until the stream ends, an exception is pending or a jump is under way. Break,
  // continue and return merely set the control state. Each enclosing statement loop then stops
  // here, until the loop, switch or call that the jump belongs to resets the state.
  PositionKeeper keeper(this);
  for (;;) {
    if (m_pException || GetControlState() != kStateNormal) break;
    // Statement marks are read here only for a listener; PeekCode passes them.
    if (m_pDebugListener) PassStatementMarks(stream, true);
    if (!stream.PeekCode(0)) break;
    const int32_t before = stream.GetPosition();
    RunStatement(stream, owner);
    // A statement that read nothing would be met again without end.
    if (stream.GetPosition() == before && !m_pException && GetControlState() == kStateNormal) stream.NextCodeAt(0);
  }
}

// Runs a brace group through a stream of its own, so the outer stream already stands behind the
// block when a jump or exception cuts the body short. A single statement runs on the outer stream
// directly. No scope is opened here; callers that want one push a ScopeFrame first or use
// RunInNewScope.
void KSContext::RunBlock(KSCodeStream& stream, KSClass* owner) {
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kCurly)) {
    KSCodeStream inner(group, 0, -1);
    RunStatements(inner, owner);
    return;
  }
  RunStatement(stream, owner);
}

void KSContext::RunInNewScope(KSCodeStream& stream, KSClass* owner) {
  ScopeFrame scope(this);
  RunBlock(stream, owner);
}

// Runs one statement. A keyword goes to RunKeywordStatement, a name that may start a declaration
// is tried as a type first, and the rest is an expression. Failures are left in m_pException, and
// the caller has to test it before going on.
void KSContext::RunStatement(KSCodeStream& stream, KSClass* owner) {
  if (m_pDebugListener) PassStatementMarks(stream, false);
  KSCode* code = stream.PeekCode(0);
  if (!code) return;
  // Statements nest through native recursion, so the depth is bounded here. SkipStatement uses the
  // same counter and limit, so skipped code is held to the same nesting as code that runs.
  DepthGuard depth(this, m_nStatementDepth, kMaxStatementNesting, kMessageStatementNesting);
  if (depth.IsRefused()) return;
  SetCodePosition(stream.GetOwner(), code->GetPosition());
  if (!KSCompileBudget::Step()) {
    ThrowException(kMessageCompileTimeBudget);
    return;
  }
  // Kept in a member for the declaration handlers further down, which have no node to ask. The
  // next statement overwrites it, including statements of a nested body.
  m_pDocumentComment = code->GetDocumentComment();
  if (code->GetKind() == KSCode::kControl) {
    // The keyword is passed before the dispatch, so handlers start at the node behind it. Those
    // that need the keyword itself, such as the ones for "this" and the built-in types, step back
    // by one.
    stream.NextCodeAt(0);
    RunKeywordStatement(stream, static_cast<KSCodeControl*>(code)->GetCode(), owner);
    return;
  }
  if (code->GetKind() == KSCode::kSymbol && !CannotDeclare(stream, owner)) {
    // Reading a type moves the stream, so the start is kept for the expression case. In "a < b;"
    // the "<" could open type arguments. The type is tried, no name follows, and the stream
    // returns to "a".
    const int32_t start = stream.GetPosition();
    KSClass* type = ReadType(stream);
    if (m_pException) return;
    // A type followed by a name (or a constructor's group in a class body)
    // declares; anything else is an expression that starts with a name.
    KSCode* next = type ? stream.PeekCode(0) : nullptr;
    if (type && (next && (next->GetKind() == KSCode::kSymbol || (owner == type && IsGroup(next, 0))))) {
      // The 3 sets both flag bits, so the name may turn out to be a variable (1) or a function or
      // constructor (2).
      DeclareVariables(stream, 0, type, 3, owner, m_pDocumentComment);
      return;
    }
    stream.SetPosition(start);
  }
  // A lone ";" is an empty statement.
  if (stream.NextOperator(Op::kSemicolon)) return;
  ReleaseObject(ExecuteForEffect(stream));
  // The ";" is taken when present and not demanded, so the last expression of a block may go
  // without it. After an exception the stream stays where the evaluation stopped.
  if (!m_pException) stream.NextOperator(Op::kSemicolon);
}

// Passes one statement without evaluating any of it. It has to take the same nodes that running
// the statement would take, because StatementIf, StatementTry and TakeBody rely on the position it
// leaves behind. A keyword statement added to RunKeywordStatement with a body of its own needs a
// case here too.
void KSContext::SkipStatement(KSCodeStream& stream) {
  KSCode* code = stream.PeekCode(0);
  if (!code) return;
  DepthGuard depth(this, m_nStatementDepth, kMaxStatementNesting, kMessageStatementNesting);
  if (depth.IsRefused()) {
    // The rest of the statement is passed flat; the exception ends the run.
    SkipToSemicolon(stream);
    return;
  }
  // The whole block is a single node, so its contents are not looked at, however deep they nest.
  if (IsGroup(code, KSParenthesis::kCurly)) {
    stream.NextCodeAt(0);
    return;
  }
  if (code->GetKind() != KSCode::kControl) {
    SkipToSemicolon(stream);
    return;
  }
  stream.NextCodeAt(0);
  switch (static_cast<KSCodeControl*>(code)->GetCode()) {
    case Kw::kIf:
      stream.NextParenthesis(KSParenthesis::kRound);
      SkipStatement(stream);
      // The nested call takes an else that directly follows its own if. In "if (a) if (b) x; else
      // y;" the inner if gets the else, and the outer one finds none.
      if (stream.NextControl(Kw::kElse)) SkipStatement(stream);
      return;
    case Kw::kWhile:
    case Kw::kFor:
    case Kw::kWith:
      stream.NextParenthesis(KSParenthesis::kRound);
      SkipStatement(stream);
      return;
    case Kw::kSynchronized:
      // Without a round group the word is a modifier in front of a declaration and not a statement
      // with a body.
      if (!stream.NextParenthesis(KSParenthesis::kRound)) {
        SkipToSemicolon(stream);
        return;
      }
      SkipStatement(stream);
      return;
    case Kw::kSwitch:
      stream.NextParenthesis(KSParenthesis::kRound);
      stream.NextParenthesis(KSParenthesis::kCurly);
      return;
    case Kw::kDo:
      SkipStatement(stream);
      if (stream.NextControl(Kw::kWhile)) {
        stream.NextParenthesis(KSParenthesis::kRound);
        stream.NextOperator(Op::kSemicolon);
      }
      return;
    case Kw::kTry:
      SkipStatement(stream);
      // Clauses are passed in a loop, as a try may have several of them or none, and then at most
      // one finally part.
      while (stream.NextControl(Kw::kCatch)) {
        stream.NextParenthesis(KSParenthesis::kRound);
        SkipStatement(stream);
      }
      if (stream.NextControl(Kw::kFinally)) SkipStatement(stream);
      return;
    case Kw::kClass:
    case Kw::kStruct:
    case Kw::kFunction:
      // Up to the body group, and a ";" after it.
      while (KSCode* next = stream.NextCodeAt(0)) {
        // A ";" met before a body ends a forward declaration such as "class A;".
        if (IsOperator(next, Op::kSemicolon)) return;
        if (IsGroup(next, KSParenthesis::kCurly)) {
          stream.NextOperator(Op::kSemicolon);
          return;
        }
      }
      return;
    case Kw::kElse:
    default:
      SkipToSemicolon(stream);
      return;
  }
}

void KSCodeStream::SkipStatement(KSContext* context) {
  // Without a context nothing is skipped and the position stays as it was.
  if (context) context->SkipStatement(*this);
}

namespace {

// Lets a documentation comment be parsed quietly: its text is free prose, and malformed markup in
// it must not disturb the script that asks for it.
class DroppedErrors : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t*) override {}
};

}  // namespace

KSDocumentComment::~KSDocumentComment() { delete m_pDocument; }

// Parses the comment's text on the first request and answers the same document afterwards. The
// comment owns the document and deletes it in its destructor, so callers must neither delete it
// nor use it after the comment is gone.
MSystem::SXMLDocument* KSDocumentComment::GetXMLDocument() {
  // Comments are shared by every thread that runs the script.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!m_pDocument) {
    auto* document = new MSystem::SXMLDocument;
    if (!document) return nullptr;
    DroppedErrors dropped;
    document->ParseText(m_text.GetString() ? m_text.GetString() : u"", &dropped);
    // Stored after the parse and still under the lock, so a second thread waits and then gets the
    // finished document instead of parsing its own.
    m_pDocument = document;
  }
  return m_pDocument;
}

// Looks for the first documentation comment on the nodes from `start` up to the stream's current
// position, that position excluded. It reads through a copy, so the caller's stream does not move.
KSDocumentComment* KSContext::FindDocumentComment(KSCodeStream& stream, int32_t start) {
  const int32_t end = stream.GetPosition();
  KSCodeStream scan(stream);
  scan.SetPosition(start);
  while (scan.GetPosition() < end) {
    KSCode* code = scan.NextCodeAt(0);
    if (!code) break;
    if (KSDocumentComment* comment = code->GetDocumentComment()) return comment;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Declarations

void KSContext::DeclareVariables(KSCodeStream& stream, uint32_t attributes, KSClass* type, int32_t flags,
                                 KSClass* owner, const void* comment) {
  // Bit 1 of `flags` permits variables and bit 2 functions and constructors; a for header passes 1
  // alone. A null type means void, which is good for a function's result and refused for a
  // variable.
  KSCodeSymbol* symbol = stream.NextSymbol();
  if (!symbol) {
    KSParenthesis* parameters = nullptr;
    // In class A the text "A(int x) {...}" has its A read as the type already, so the next node is
    // the parameter group and there is no name. The type has to be the class itself for this to be
    // a constructor.
    if (owner && type == owner && (flags & 2) && (parameters = stream.NextParenthesis(KSParenthesis::kRound))) {
      DeclareConstructor(stream, parameters, attributes, owner, comment);
      return;
    }
    ThrowException(kMessageNoName);
    return;
  }
  const char16_t* name = NameOf(symbol);
  // A round group behind the name makes it a function. This ends the statement, so functions
  // cannot stand in a comma list.
  if ((flags & 2) && IsGroup(stream.PeekCode(0), KSParenthesis::kRound)) {
    KSParenthesis* parameters = stream.NextParenthesis(KSParenthesis::kRound);
    DeclareFunction(stream, name, parameters, attributes, type, owner, comment);
    return;
  }
  if (!type || !(flags & 1)) {
    ThrowException(kMessageVoidVariable);
    return;
  }
  // Instance fields of a structure class are declared by a routine of their own. Its static fields
  // are ordinary class members and go on into the loop below.
  if (KSStructuredPointerClass* structure = AsStructureClass(owner); structure && !(attributes & kAttributeStatic)) {
    DeclareStructureFields(stream, name, attributes, type, structure, comment);
    return;
  }
  for (;;) {
    {
      // Each name gets a value of its own: "int a, b" passes here twice with the same type,
      // attributes and comment.
      Held value(this, type->NewNullValue(this));
      if (!value) return;
      value->SetAttributes(attributes);
      value->SetDocumentation(comment);
      // The value's own reference goes to its place (member or variable);
      // this one is for the initial assignment, dropped before the next
      // name is read.
      Held variable(this, KSObject::AddRef(value.Get()));
      if (owner && (attributes & kAttributeStatic)) {
        // Every script thread of the machine reaches a class's statics:
        // their holder is re-pointed under the lock, as a map member's is.
        if (auto* holder = ks_cast<KSPointer>(value.Get())) holder->MarkShared();
        ReleaseObject(owner->CreateMember(this, name, value.Take()));
      } else if (owner) {
        // An instance member is stored on the class's prototype object. Its initial value is
        // therefore evaluated once, while the class body runs, and not for each instance.
        KSObject* prototype = owner->GetPrototypeObject();
        if (!prototype) {
          owner->SetPrototypeObject(this, new KSGenericObject(owner, kKindGenericObject, 0));
          prototype = owner->GetPrototypeObject();
        }
        // Without a prototype the value has no place and goes with the
        // variable's reference.
        if (prototype) ReleaseObject(prototype->CreateMember(this, name, value.Take()));
      } else if (attributes & kAttributeStatic) {
        // Back in its cache before the exception is made.
        variable.Reset();
        value.Reset();
        ThrowException(kMessageStaticLocal);
        return;
      } else {
        CreateVariable(name, value.Take());
      }
      // The member or variable exists before its initial expression is evaluated, so that
      // expression can already name it. Without "=" it keeps the null value of its type.
      if (!m_pException && stream.NextOperator(Op::kAssign)) {
        Held initial(this, Execute(stream, 1));
        if (initial && !m_pException) ReleaseObject(variable->OpAssign(this, initial.Get()));
      }
    }
    // Tested outside the inner block, so the references to this name's value have been dropped by
    // the time the method returns.
    if (m_pException) return;
    if (stream.NextOperator(Op::kComma)) {
      symbol = stream.NextSymbol();
      if (!symbol) {
        ThrowException(kMessageNoNameAfterComma);
        return;
      }
      name = NameOf(symbol);
      continue;
    }
    // The end of the stream closes a declaration as ";" does, so the last one in a group may omit
    // it. Other nodes raise an exception.
    if (stream.NextOperator(Op::kSemicolon) || !stream.PeekCode(0)) return;
    ThrowException(kMessageNoSeparator);
    return;
  }
}

// Reads the parameter list into a new prototype; null after raising.
KSFunctionPrototype* KSContext::ReadPrototype(KSParenthesis* parameters, const char16_t* fallback) {
  // The caller owns the result and has to delete it on each way out that does not hand it to a
  // function object or class.
  auto* prototype = new KSFunctionPrototype;
  if (!prototype) return nullptr;
  FirstMessage first;
  KSCodeStream list(parameters, 0, -1);
  if (prototype->ReadParameters(this, list, &first) != 0 || m_pException) {
    delete prototype;
    // The parser's first message says most about the fault; the fallback serves when reading
    // failed without one.
    ThrowException(first.text.IsEmpty() ? fallback : first.text.GetString());
    return nullptr;
  }
  return prototype;
}

// Adds one overload to the class's constructor. Overloads share a single function object stored
// under "<init>", and each is a prototype with its own parameters and body. A body is required
// here whatever the modifiers say.
void KSContext::DeclareConstructor(KSCodeStream& stream, KSParenthesis* parameters, uint32_t attributes,
                                   KSClass* owner, const void* comment) {
  KSFunctionPrototype* prototype = ReadPrototype(parameters, u"構築関数の引数の書式が不正です");
  if (!prototype) return;
  int32_t protoFlags = 0;
  // Synchronized and const belong to one overload and not to the shared function object, so they
  // are moved into the prototype's flags and taken out of the object's attributes below.
  if (attributes & kAttributeSynchronized) protoFlags |= KSFunctionPrototype::kSynchronized;
  if (attributes & kAttributeConst) protoFlags |= KSFunctionPrototype::kConstMethod;
  prototype->SetFlags(prototype->GetFlags() | protoFlags);
  prototype->SetCapturedScope(CaptureScope());
  prototype->SetDefiningClass(owner);
  prototype->SetDocumentation(comment);
  KSParenthesis* body = stream.NextParenthesis(KSParenthesis::kCurly);
  if (!body) {
    delete prototype;
    ThrowException(kMessageNoFunctionBody);
    return;
  }
  prototype->SetBody(body);
  stream.NextOperator(Op::kSemicolon);
  KSFunctionObject* constructor = owner->GetConstructor();
  if (!constructor) {
    auto* made = new KSFunctionObject(GetFunctionClass());
    if (!made) {
      delete prototype;
      return;
    }
    made->SetAttributes(attributes & ~(kAttributeSynchronized | kAttributeConst));
    owner->AddMethod(this, u"<init>", made);
    // The new object's reference went to the class with AddMethod, so the constructor is asked for
    // again and the local pointer is not used further. A null answer means the class has none, and
    // the prototype is then deleted.
    constructor = owner->GetConstructor();
  }
  if (constructor) {
    constructor->AddPrototype(prototype, true);
  } else {
    delete prototype;
  }
}

// Builds a prototype and stores it in one of three places: in a function object that is a class
// member for a static method, with the class for an instance method, or in a new function object
// held by a variable when there is no owner. The prototype must be deleted on each earlier return.
void KSContext::DeclareFunction(KSCodeStream& stream, const char16_t* name, KSParenthesis* parameters,
                                uint32_t attributes, KSClass* type, KSClass* owner, const void* comment) {
  KSFunctionPrototype* prototype = ReadPrototype(parameters, kMessageBadParameters);
  if (!prototype) return;
  int32_t protoFlags = 0;
  if (attributes & kAttributeSynchronized) protoFlags |= KSFunctionPrototype::kSynchronized;
  if (attributes & kAttributeConst) protoFlags |= KSFunctionPrototype::kConstMethod;
  prototype->SetFlags(prototype->GetFlags() | protoFlags);
  prototype->SetReturnType(type);
  prototype->SetCapturedScope(CaptureScope());
  prototype->SetDefiningClass(owner);
  prototype->SetDocumentation(comment);
  // Abstract and native functions are declared without a body, so only the optional ";" is read
  // for them.
  if (!(attributes & (kAttributeAbstract | kAttributeNative))) {
    KSParenthesis* body = stream.NextParenthesis(KSParenthesis::kCurly);
    if (!body) {
      delete prototype;
      ThrowException(kMessageNoFunctionBody);
      return;
    }
    prototype->SetBody(body);
  }
  stream.NextOperator(Op::kSemicolon);
  if (attributes & kAttributeNative) {
    SString full;
    if (owner) {
      // A native method is looked up by its class's full name, a dot and the method name, and a
      // free function by its bare name. These strings must match the names registered with the
      // machine. When the lookup gives no callback, the prototype is stored without one and
      // nothing is raised here.
      owner->GetFullName(full);
      full += u".";
    }
    full += name;
    KSVirtualMachine::NativeCallback callback = nullptr;
    uintptr_t data = 0;
    if (m_pMachine && m_pMachine->FindNativeFunction(&callback, &data, nullptr, full.GetString()) == 0 && callback)
      prototype->SetNative(callback, data);
  }
  // The function object is marked const whatever the modifiers were. The script's own const
  // modifier was already recorded as kConstMethod on the prototype, so no information is lost.
  const uint32_t word = (attributes | kAttributeConst) & ~kAttributeSynchronized;
  if (owner && (attributes & kAttributeStatic)) {
    Held member(this, owner->FindClassMember(name));
    // A second static function of the same name joins the first as an overload. A member of that
    // name which is not a function makes the declaration fail.
    KSObject* existing = member ? member->GetObject() : nullptr;
    if (member && (!existing || existing->GetKind() != kKindFunction)) {
      member.Reset();
      delete prototype;
      ThrowException(u"関数名が重複しています");
      return;
    }
    if (!member) {
      auto* made = new KSFunctionObject(GetFunctionClass());
      if (!made) {
        delete prototype;
        return;
      }
      made->SetName(name);
      made->SetAttributes(word);
      // The class gets a reference of its own, while the first one goes to `member`. This keeps
      // `existing` valid until the prototype has been added.
      ReleaseObject(owner->CreateMember(this, name, KSObject::AddRef(made)));
      member.Reset(made);
      existing = made;
    }
    static_cast<KSFunctionObject*>(existing)->AddPrototype(prototype, true);
    return;
  }
  if (owner) {
    owner->AddFunctionPrototype(this, name, prototype, true);
    return;
  }
  auto* function = new KSFunctionObject(prototype, GetFunctionClass());
  if (!function) {
    delete prototype;
    return;
  }
  function->SetName(name);
  function->SetAttributes(word);
  CreateVariable(name, function);
}

// ---------------------------------------------------------------------------
// Keyword statements

void KSContext::RunKeywordStatement(KSCodeStream& stream, int32_t control, KSClass* owner) {
  // Routes a keyword that the caller has already passed. `owner` is the class whose body is
  // running, or null, and is handed on wherever declarations may follow.
  switch (control) {
    case Kw::kFunction: StatementFunction(stream, owner); return;
    case Kw::kClass: StatementClass(stream, owner); return;
    case Kw::kStruct: StatementStruct(stream, owner); return;
    case Kw::kImport: StatementImport(stream); return;
    case Kw::kFor: StatementFor(stream, owner); return;
    case Kw::kWhile: StatementWhile(stream, owner); return;
    case Kw::kDo: StatementDo(stream, owner); return;
    case Kw::kIf: StatementIf(stream, owner); return;
    case Kw::kSwitch: StatementSwitch(stream, owner); return;
    case Kw::kCase:
      // A label met while running is one that execution falls into, so its value is passed
      // unevaluated. In "case 1: a; case 2: b;" entered at 1, a runs, the second label is stepped
      // over and b runs.
      if (!stream.SkipCaseValue()) SkipToSemicolon(stream);
      return;
    case Kw::kDefault: stream.NextOperator(Op::kColon); return;
    // A jump passes its ";" as the skipping reader does: a finally part
    // may undo the jump, and the statements after it then read on.
    case Kw::kBreak:
      // Nothing is unwound here. The state makes the enclosing RunStatements calls stop, and
      // RunLoopBody or StatementSwitch turns it back to normal.
      SetControlState(kStateBreak);
      stream.NextOperator(Op::kSemicolon);
      return;
    case Kw::kContinue:
      SetControlState(kStateContinue);
      stream.NextOperator(Op::kSemicolon);
      return;
    case Kw::kTry: StatementTry(stream, owner); return;
    case Kw::kThrow: StatementThrow(stream); return;
    case Kw::kReturn: StatementReturn(stream); return;
    case Kw::kWith: StatementWith(stream, owner); return;
    case Kw::kSynchronized:
      if (IsGroup(stream.PeekCode(0), KSParenthesis::kRound)) {
        StatementSynchronized(stream, owner);
        return;
      }
      StatementModifiers(stream, control, owner);
      return;
    case Kw::kStatic:
    case Kw::kAbstract:
    case Kw::kNative:
    case Kw::kConst:
    case Kw::kPublic:
    case Kw::kProtected:
    case Kw::kPrivate:
    case Kw::kExtern:
      StatementModifiers(stream, control, owner);
      return;
    case Kw::kVar:
    case Kw::kVoid:
    case Kw::kBoolean:
    case Kw::kByte:
    case Kw::kShort:
    case Kw::kChar:
    case Kw::kInt:
    case Kw::kLong:
    case Kw::kFloat:
    case Kw::kDouble:
      StatementTypedDeclaration(stream, control, 0, owner);
      return;
    case Kw::kThis:
    case Kw::kSuper: {
      // Steps back onto the keyword, since it is the first operand of the expression, as in
      // "this.x = 1;".
      stream.SetPosition(stream.GetPosition() - 1);
      ReleaseObject(Execute(stream, 0));
      if (!m_pException) stream.NextOperator(Op::kSemicolon);
      return;
    }
    case Kw::kStatementMark:
      StatementMark(stream);
      return;
    case Kw::kExtends:
    case Kw::kImplements:
    case Kw::kElse:
    case Kw::kCatch:
    case Kw::kFinally:
      // These words are taken by the statement they belong to: StatementIf reads else,
      // StatementTry reads catch and finally, and StatementClass reads extends and implements.
      // Reaching this case means the word stands without it.
      ThrowException(kMessageReservedWord);
      return;
    default:
      ThrowException(Joined(Kw::GetControlName(control), u" 文はこの実行環境では使えません").GetString());
      return;
  }
}

// The condition group evaluated as one expression; null with an exception
// pending or when it gives nothing.
KSObject* KSContext::EvaluateGroup(KSParenthesis* group) {
  // A fresh stream for each call lets a loop evaluate the same condition group again on every
  // turn. The caller owns the reference it gets.
  KSCodeStream inner(group, 0, -1);
  return Execute(inner, 0);
}

// The body after a loop header: a brace group, or the window of the one
// statement that follows.
void KSContext::TakeBody(KSCodeStream& stream, KSCodeStream& body) {
  // Finds the body without running it and leaves the outer stream behind it. The loop can then
  // make no turn or many, and execution goes on at the right place.
  if (KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kCurly)) {
    body.InitForGroup(group, 0, -1);
    return;
  }
  const int32_t start = stream.GetPosition();
  SkipStatement(stream);
  // The window covers just the nodes passed by SkipStatement, so running the body cannot read on
  // into the code behind the loop.
  body.InitSubStream(stream, start, stream.GetPosition());
}

// Runs a loop body in a scope of its own; false when the loop ends.
bool KSContext::RunLoopBody(const KSCodeStream& body, KSClass* owner) {
  // A turn is a step even when its body holds no statement.
  if (!KSCompileBudget::Step()) {
    ThrowException(kMessageCompileTimeBudget);
    return false;
  }
  if (!WithinDeadline()) return false;
  {
    // The scope closes at the end of this block, before the state is examined. Each turn thus has
    // its own variables, and a function made in one turn keeps that turn's values.
    ScopeFrame scope(this);
    // The turn reads through a copy, so `body` stays untouched for the next one.
    KSCodeStream pass(body);
    pass.SetPosition(0);
    RunStatements(pass, owner);
  }
  if (m_pException) return false;
  // Continue and break end here and are reset to normal. A return or a stop also ends the loop,
  // but its state is left for the callers further out.
  const int32_t state = GetControlState();
  if (state == kStateContinue) {
    SetControlState(kStateNormal);
    return true;
  }
  if (state == kStateBreak) {
    SetControlState(kStateNormal);
    return false;
  }
  return state == kStateNormal;
}

// False stands for a false value, a missing one and a raised exception alike. A caller that acts
// on false, as StatementIf does with its else part, has to test m_pException first.
bool KSContext::TestCondition(KSParenthesis* group) {
  Held value(this, EvaluateGroup(group));
  return value && !m_pException && value->AsBoolean();
}

void KSContext::StatementIf(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* condition = stream.NextParenthesis(KSParenthesis::kRound);
  if (!condition) {
    ThrowException(kMessageIfNoCondition);
    return;
  }
  // The truth is kept in a local because the branch that runs may change what the condition reads,
  // and the else part is decided from it afterwards.
  const bool truth = TestCondition(condition);
  if (m_pException) return;
  if (truth) {
    RunInNewScope(stream, owner);
  } else {
    SkipStatement(stream);
  }
  if (!stream.NextControl(Kw::kElse)) return;
  if (truth) {
    // The else part is passed even if the taken branch ended in a jump or an exception, so the
    // stream stands behind the whole statement when a finally part later undoes the jump.
    SkipStatement(stream);
  } else if (!m_pException && GetControlState() == kStateNormal) {
    RunInNewScope(stream, owner);
  }
}

void KSContext::StatementWhile(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* condition = stream.NextParenthesis(KSParenthesis::kRound);
  if (!condition) {
    ThrowException(kMessageWhileSyntax);
    return;
  }
  // A header with nothing after it (a cut text) has no body to repeat.
  KSCodeStream body;
  if (!stream.PeekCode(0)) {
    ThrowException(kMessageWhileSyntax);
    return;
  }
  TakeBody(stream, body);
  // An exception in the condition gives false and ends the loop; it stays pending for the caller.
  while (TestCondition(condition)) {
    if (!RunLoopBody(body, owner)) break;
  }
}

// Runs the body before its first test. The tail up to the ";" is read beforehand, so a malformed
// one raises an exception before the body has had an effect, and the stream is in place however
// the loop ends.
void KSContext::StatementDo(KSCodeStream& stream, KSClass* owner) {
  KSCodeStream body;
  TakeBody(stream, body);
  if (!stream.NextControl(Kw::kWhile)) {
    ThrowException(kMessageDoSyntax);
    return;
  }
  KSParenthesis* condition = stream.NextParenthesis(KSParenthesis::kRound);
  if (!condition) {
    ThrowException(kMessageDoNoCondition);
    return;
  }
  if (!stream.NextOperator(Op::kSemicolon)) {
    ThrowException(kMessageDoNoSemicolon);
    return;
  }
  do {
    // After a continue RunLoopBody answers true, so the condition is still tested before the next
    // turn.
    if (!RunLoopBody(body, owner)) break;
  } while (TestCondition(condition));
}

void KSContext::StatementFor(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* header = stream.NextParenthesis(KSParenthesis::kRound);
  if (!header) {
    ThrowException(kMessageForSyntax);
    return;
  }
  KSCodeStream body;
  if (!stream.PeekCode(0)) {
    ThrowException(kMessageForSyntax);
    return;
  }
  TakeBody(stream, body);
  KSCodeStream head(header, 0, -1);
  KSCode* second = head.PeekCode(1);
  // "in" is an ordinary name for the code reader, so the form is recognised by its text in second
  // place: "x in list" has x at 0 and "in" at 1.
  if (second && second->GetKind() == KSCode::kSymbol && static_cast<KSCodeSymbol*>(second)->GetName() == u"in") {
    KSCodeSymbol* name = head.NextSymbol();
    if (!name) {
      ThrowException(u"for in 文の反復変数名が不正です");
      return;
    }
    head.NextSymbol();
    // The collection is evaluated once, before the loop's scope exists, so its expression cannot
    // see the loop variable.
    Held evaluated(this, Execute(head, 0));
    if (!evaluated || m_pException) return;
    ScopeFrame scope(this);
    // The variable, then the collection, go before the loop's scope does.
    Held collection(this, evaluated.Take());
    // One variable serves the whole loop and is assigned anew on each turn, so functions made in
    // the body that capture it share it. Variables declared inside the body are separate for each
    // turn.
    Held variable(this, NewPointer(nullptr, nullptr));
    if (variable) BindInScope(this, name, KSObject::AddRef(variable.Get()));
    // The count is asked for on every turn, so a body that adds or removes elements changes how
    // many turns follow.
    for (int64_t i = 0; !m_pException && variable && i < collection->GetElementCount(); ++i) {
      {
        // The variable receives the element's name and not its value. A collection with the names
        // "a" and "b" gives the strings "a" and then "b", and an element without a name gives an
        // empty string.
        const char16_t* key = collection->GetElementName(i);
        Held text(this, NewString(key ? key : u""));
        if (text) ReleaseObject(variable->OpAssign(this, text.Get()));
      }
      if (m_pException || !RunLoopBody(body, owner)) break;
    }
    return;
  }
  // Variables of the header live in this scope for the whole loop, outside the scope that
  // RunLoopBody makes for each turn.
  ScopeFrame scope(this);
  if (KSClass* type = (head.PeekCode(0) && !IsOperator(head.PeekCode(0), Op::kSemicolon)) ? ReadType(head) : nullptr;
      type && head.PeekCode(0) && head.PeekCode(0)->GetKind() == KSCode::kSymbol) {
    // Flag 1 alone refuses a function in the header, and the null owner makes the names variables
    // even when the loop stands in a class body. DeclareVariables passes the ";" itself.
    DeclareVariables(head, 0, type, 1, nullptr, nullptr);
  } else if (!head.NextOperator(Op::kSemicolon)) {
    if (KSCode* first = head.PeekCode(0); first && first->GetKind() == KSCode::kControl) {
      // var and the built-in type keywords.
      const int32_t control = static_cast<KSCodeControl*>(first)->GetCode();
      head.NextCodeAt(0);
      StatementTypedDeclaration(head, control, 0, nullptr, 1);
    } else {
      ReleaseObject(Execute(head, 0));
      head.NextOperator(Op::kSemicolon);
    }
  }
  if (m_pException) return;
  // The header's parts are located once, by passing the condition without evaluating it. In "i =
  // 0; i < 3; ++i" the condition starts at "i < 3" and the step at "++i", and the loop below moves
  // between these two positions.
  const int32_t conditionStart = head.GetPosition();
  SkipExpression(head, 0);
  head.NextOperator(Op::kSemicolon);
  const int32_t stepStart = head.GetPosition();
  for (;;) {
    head.SetPosition(conditionStart);
    // An empty condition counts as true, so such a loop runs until a jump or an exception ends it.
    if (!IsOperator(head.PeekCode(0), Op::kSemicolon)) {
      Held value(this, Execute(head, 0));
      if (!value || m_pException || !value->AsBoolean()) break;
    }
    if (!RunLoopBody(body, owner)) break;
    // Also reached after a continue, since RunLoopBody answers true for it, so the step is not
    // left out.
    head.SetPosition(stepStart);
    if (head.PeekCode(0)) {
      ReleaseObject(ExecuteForEffect(head));
      if (m_pException) break;
    }
  }
}

// Works in two passes over one stream: the first finds where to start, the second runs from there
// to the end of the block, through later labels. No scope is pushed for the block.
void KSContext::StatementSwitch(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* condition = stream.NextParenthesis(KSParenthesis::kRound);
  if (!condition) {
    ThrowException(kMessageSwitchNoExpression);
    return;
  }
  KSCodeStream scan;
  int32_t start = -1;
  int32_t defaultStart = -1;
  {
    // The value is dropped once the matching label is found, before the
    // statements run.
    Held value(this, EvaluateGroup(condition));
    if (m_pException) return;
    KSParenthesis* block = stream.NextParenthesis(KSParenthesis::kCurly);
    if (!block) {
      value.Reset();
      ThrowException(kMessageSwitchNoBlock);
      return;
    }
    scan.InitForGroup(block, 0, -1);
    // Labels are evaluated in order up to the first match, and those behind it are not evaluated
    // at all.
    while (start < 0 && !m_pException && scan.PeekCode(0)) {
      if (scan.NextControl(Kw::kCase)) {
        const int32_t valueStart = scan.GetPosition();
        if (!scan.SeekColon()) {
          ThrowException(kMessageBadCaseValue);
          break;
        }
        KSCodeStream caseValue;
        // The position is behind the colon after the search, so one less ends the value's window
        // in front of it. With the value at 4 and the colon at 5, the search ends at 6 and the
        // window runs from 4 to 5.
        caseValue.InitSubStream(scan, valueStart, scan.GetPosition() - 1);
        Held label(this, Execute(caseValue, 0));
        if (!label) {
          ThrowException(kMessageBadCaseValue);
          break;
        }
        // A switch expression that gave nothing equals no label, which leaves the default part as
        // the only possible start.
        Held equal(this, value ? value->OpEqual(this, label.Get()) : nullptr);
        if (equal && equal->AsBoolean()) start = scan.GetPosition();
      } else if (scan.NextControl(Kw::kDefault)) {
        scan.NextOperator(Op::kColon);
        // Only remembered, so default may stand anywhere. In "default: a; case 2: b;" with the
        // value 2 the scan goes on and starts at b; with 3 it starts at a and falls through to b.
        defaultStart = scan.GetPosition();
      } else {
        // Statements between labels are passed whole, so labels of a nested switch are not taken
        // for this one's.
        SkipStatement(scan);
      }
    }
  }
  if (m_pException) return;
  if (start < 0) start = defaultStart;
  if (start < 0) return;
  scan.SetPosition(start);
  RunStatements(scan, owner);
  // The switch uses up a break. A continue or return stays set for the enclosing loop or call.
  if (GetControlState() == kStateBreak) SetControlState(kStateNormal);
}

void KSContext::StatementReturn(KSCodeStream& stream) {
  if (stream.NextOperator(Op::kSemicolon) || !stream.PeekCode(0)) {
    SetReturnValue(nullptr);
    return;
  }
  Held value(this, Execute(stream, 0));
  // An expression that raised an exception sets no return value, and the exception alone ends the
  // function.
  if (m_pException) return;
  // The ";" is passed before the return takes effect, for the same reason as behind a break: a
  // finally part may undo the jump and reading goes on here.
  stream.NextOperator(Op::kSemicolon);
  SetReturnValue(value.Take());
}

void KSContext::StatementThrow(KSCodeStream& stream) {
  KSObject* object = nullptr;
  {
    // Dropped before a null's pointer is made from the same cache.
    Held value(this, Execute(stream, 0));
    if (m_pException) return;
    stream.NextOperator(Op::kSemicolon);
    // The object itself is raised and not the variable that named it, so assigning to that
    // variable later does not change the pending exception.
    object = KSObject::TakeReferredObject(value.Get());
  }
  // A null m_pException means that nothing is pending, so throwing null has to raise a pointer
  // object that refers to nothing.
  if (!object) object = NewPointer(nullptr, nullptr);
  SetException(object);
}

// Hands the pending exception to the caller, who has to release it. The context gets a second
// reference in its place, so ClearException can drop that one together with what else it resets: a
// count of 1 goes to 2 and back to 1.
KSObject* KSContext::TakePendingException() {
  KSObject* exception = m_pException;
  m_pException = nullptr;
  KSObject* keep = KSObject::AddRef(exception);
  m_pException = keep;
  ClearException();
  return exception;
}

// Runs the body, offers its exception to the catch clauses in order and then runs the finally
// part. The exception stays outside the context meanwhile, because RunStatements does nothing
// while one is pending. Clauses that are not used are still passed, so the stream ends behind the
// statement.
void KSContext::StatementTry(KSCodeStream& stream, KSClass* owner) {
  RunBlock(stream, owner);
  // The exception leaves the context with its position, which it gets
  // back when no clause handles it.
  Held pending(this, m_pException);
  const void* code = m_pExceptionCode;
  const int32_t offset = m_nExceptionOffset;
  const bool group = m_bExceptionCodeIsGroup;
  // This local takes over the context's reference to the script. It is released by the clause that
  // handles the exception or by the finally part, or goes back through restorePending, and is set
  // to null each time so that it is not released twice.
  KSScript* script = m_pExceptionScript;
  m_pException = nullptr;
  m_pExceptionScript = nullptr;
  m_pExceptionCode = nullptr;
  m_nExceptionOffset = 0;
  m_bExceptionCodeIsGroup = false;

  // True while an exception still waits for a clause. Once one has taken it, later clauses are
  // skipped, so an exception raised inside a catch body is not offered to its neighbours.
  bool searching = static_cast<bool>(pending);
  while (stream.NextControl(Kw::kCatch)) {
    KSParenthesis* clause = stream.NextParenthesis(KSParenthesis::kRound);
    if (!searching || !clause) {
      if (searching && !clause) {
        // This exception gives way to the original one: `pending` still holds that, and
        // restorePending puts it back in place of the one raised here.
        if (!m_pException) ThrowException(kMessageBadCatch);
        searching = false;
      }
      SkipStatement(stream);
      continue;
    }
    KSCodeStream head(clause, 0, -1);
    KSCode* first = head.PeekCode(0);
    KSCode* second = head.PeekCode(1);
    KSClass* type = nullptr;
    // A single name, as in "catch (e)", takes whatever was thrown. A type is read only when there
    // is more than that, as in "catch (Error e)".
    if (first && !(first->GetKind() == KSCode::kSymbol && !second)) type = ReadType(head);
    if (type) {
      // A cast that gives nothing means the exception is of another type; it stays in `pending`
      // for the next clause.
      Held cast(this, type->CastValue(this, pending.Get(), 0));
      if (!cast) {
        SkipStatement(stream);
        continue;
      }
      searching = false;
      // The cast result carries its own reference, so the original can go before the clause runs.
      // An empty `pending` also marks the exception as handled for the code below.
      pending.Reset();
      if (script) script->Release();
      script = nullptr;
      if (KSCodeSymbol* name = head.NextSymbol()) {
        ScopeFrame scope(this);
        BindInScope(this, name, cast.Take());
        RunBlock(stream, owner);
      } else {
        // Unnamed: dropped before the clause runs.
        cast.Reset();
        RunBlock(stream, owner);
      }
      continue;
    }
    if (first && first->GetKind() == KSCode::kSymbol && !second) {
      searching = false;
      // Taking the reference empties `pending`, so restorePending has nothing to put back after
      // the clause.
      KSObject* exception = pending.Take();
      if (script) script->Release();
      script = nullptr;
      ScopeFrame scope(this);
      BindInScope(this, static_cast<KSCodeSymbol*>(first), exception);
      RunBlock(stream, owner);
      continue;
    }
    SkipStatement(stream);
    if (!m_pException) ThrowException(kMessageBadCatch);
    searching = false;
  }

  auto restorePending = [&]() {
    // Nothing to do when the body raised nothing or a clause took the exception. An exception
    // raised in a catch body then stays pending in the context.
    if (!pending) return;
    // Dropped last, after the script that came with it.
    Held malformed(this, m_pException);
    KSScript* held = m_pExceptionScript;
    m_pException = pending.Take();
    m_pExceptionCode = code;
    m_nExceptionOffset = offset;
    m_bExceptionCodeIsGroup = group;
    m_pExceptionScript = script;
    script = nullptr;
    if (held) held->Release();
  };

  if (stream.NextControl(Kw::kFinally)) {
    // An exception from a catch body is set aside too, since the finally part would not run a
    // statement while one is pending.
    Held raisedInCatch(this, m_pException);
    const void* catchCode = m_pExceptionCode;
    const int32_t catchOffset = m_nExceptionOffset;
    const bool catchGroup = m_bExceptionCodeIsGroup;
    KSScript* catchScript = m_pExceptionScript;
    m_pException = nullptr;
    m_pExceptionScript = nullptr;
    {
      // Sets aside a jump and return value left by the try or catch part, so the finally part
      // starts in the normal state. In "try { return 1; } finally { f(); }" f runs first and the
      // return goes on afterwards.
      ReturnStateGuard guard(this);
      SetControlState(kStateNormal);
      RunBlock(stream, owner);
      // Each exception goes before the script that came with it.
      if (m_pException) {
        // An exception raised in the finally part replaces both earlier ones. Without one, the
        // unhandled exception of the body comes next, and after that the one raised in a catch
        // clause.
        pending.Reset();
        if (script) script->Release();
        script = nullptr;
        raisedInCatch.Reset();
        if (catchScript) catchScript->Release();
      } else if (pending) {
        raisedInCatch.Reset();
        if (catchScript) catchScript->Release();
        restorePending();
      } else if (raisedInCatch) {
        m_pException = raisedInCatch.Take();
        m_pExceptionCode = catchCode;
        m_nExceptionOffset = catchOffset;
        m_bExceptionCodeIsGroup = catchGroup;
        m_pExceptionScript = catchScript;
      }
      // A break, continue or return written in the finally part is undone.
      if (GetControlState() != kStateAbort) SetControlState(kStateNormal);
      // A value returned from the finally part is dropped here, while the guard still exists, so
      // it does not take the place of the earlier return value.
      Held old(this, m_pReturnValue);
      m_pReturnValue = nullptr;
    }
    return;
  }
  restorePending();
}

void KSContext::StatementWith(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  if (!group) {
    ThrowException(u"with 文が不正です");
    return;
  }
  Held value(this, EvaluateGroup(group));
  if (m_pException) return;
  // Counted before the push, so the loop at the end removes the value's frame and whatever was
  // left above it.
  const int32_t frames = GetFrameCount();
  PushFrame(nullptr, value.Take(), 0, false, nullptr);
  {
    // The body's variables live in a block scope, whose cycles with the
    // functions it holds are broken when it is left, as for any block.
    ScopeFrame body(this);
    RunBlock(stream, owner);
  }
  while (GetFrameCount() > frames) PopFrame();
}

void KSContext::StatementSynchronized(KSCodeStream& stream, KSClass* owner) {
  KSParenthesis* group = stream.NextParenthesis(KSParenthesis::kRound);
  // The temporary value is released at the end of the block below, before the lock is waited for;
  // only the object it refers to is held on.
  KSObject* referred = nullptr;
  {
    Held value(this, EvaluateGroup(group));
    if (!m_pException) referred = KSObject::TakeReferredObject(value.Get());
  }
  if (m_pException) {
    // The body is passed although an exception is pending. An unbraced try body shares its stream
    // with the catch clauses, which have to be next when StatementTry looks for them.
    SkipStatement(stream);
    return;
  }
  // The object is held for the whole statement: the body (or another
  // thread) may reassign the variable that named it.
  Held object(this, referred);
  if (!object) {
    ThrowException(u"synchronized 文に null が指定されています");
    return;
  }
  // Lives on the native stack until the method returns, so it exists for as long as the lock it is
  // used for.
  KSObject::LockOwnerRecord record;
  if (object->Lock(&record, this) != 0) {
    // Not entered (the context was stopped while it waited): the body does
    // not run.
    SkipStatement(stream);
    return;
  }
  RunBlock(stream, owner);
  // Jumps and script exceptions come back as state in the context and not as native exceptions, so
  // this line is reached after the body in those cases too.
  object->Unlock(this);
}

void KSContext::StatementFunction(KSCodeStream& stream, KSClass* owner) {
  KSClass* type = GetVarClass();
  // In "function f(x)" the group is node 1, so no type was written and the result is var. In
  // "function int f(x)" node 1 is the name, and the type is read first; "void" gives a null type.
  if (!IsGroup(stream.PeekCode(1), KSParenthesis::kRound)) {
    if (stream.NextControl(Kw::kVoid)) {
      type = nullptr;
    } else {
      type = ReadType(stream);
      if (!type) {
        ThrowException(u"関数の評価型が不正です");
        return;
      }
    }
  }
  KSCodeSymbol* name = stream.NextSymbol();
  KSParenthesis* parameters = name ? stream.NextParenthesis(KSParenthesis::kRound) : nullptr;
  // Covers a missing name as well as a name without a parameter group.
  if (!parameters) {
    ThrowException(u"関数名がありません");
    return;
  }
  KSFunctionPrototype* prototype = ReadPrototype(parameters, kMessageBadParameters);
  if (!prototype) return;
  prototype->SetReturnType(type);
  prototype->SetCapturedScope(CaptureScope());
  KSParenthesis* body = stream.NextParenthesis(KSParenthesis::kCurly);
  if (body) {
    prototype->SetBody(body);
  } else {
    ThrowException(kMessageNoFunctionBody);
  }
  stream.NextOperator(Op::kSemicolon);
  if (owner) {
    prototype->SetDefiningClass(owner);
    // Only whether the method is there: the probe's reference goes at once.
    const bool known = static_cast<bool>(Held(this, owner->GetMethod(NameOf(name))));
    // The first declaration of a method in the class makes its function object together with a
    // fresh "prototype" member. Later ones of the same name just add an overload and leave that
    // member as it is.
    if (!known) {
      auto* function = new KSFunctionObject(GetFunctionClass());
      if (!function) {
        delete prototype;
        return;
      }
      KSObject* shared = new KSDynamicObject(GetHashMapClass(), kKindDynamicObject);
      if (shared) ReleaseObject(function->SetMember(this, u"prototype", shared));
      owner->AddMethod(this, NameOf(name), function);
    }
    owner->AddFunctionPrototype(this, NameOf(name), prototype, true);
    return;
  }
  auto* function = new KSFunctionObject(prototype, GetFunctionClass());
  if (!function) {
    delete prototype;
    return;
  }
  function->SetName(NameOf(name));
  // The variable takes the new reference; this one keeps the function for
  // its prototype member, even when the variable was refused.
  Held kept(this, KSObject::AddRef(function));
  CreateVariable(NameOf(name), function);
  // A refused variable leaves an exception pending, and the member is then not made.
  if (!m_pException) {
    KSObject* shared = new KSDynamicObject(GetHashMapClass(), kKindDynamicObject);
    if (shared) ReleaseObject(function->SetMember(this, u"prototype", shared));
  }
}

void KSContext::StatementImport(KSCodeStream& stream) {
  Held value(this, Execute(stream, 0));
  if (!m_pException) stream.NextOperator(Op::kSemicolon);
  SString name;
  // The operand is an ordinary expression turned into a string, so a script may compute the name
  // it imports.
  if (value && !m_pException && value->ToString(name) && m_pMachine) {
    // Once per machine: a loaded name does nothing.
    if (!m_pMachine->FindScript(name.GetString()) && !m_pMachine->LoadScript(this, name.GetString()))
      ThrowException(Joined(name.GetString(), u" を読み込めませんでした").GetString());
  }
}

// Answers false for a null class and while no built-in structure class exists. StatementClass uses
// it to keep structures out of its bases and interfaces.
bool KSContext::IsStructure(KSClass* cls) const {
  KSClass* structure = GetBuiltinClass(kBuiltinStructure);
  return cls && structure && cls->IsDerivedFrom(structure);
}

// Finds or makes the class, reads its bases and runs its body as statements with the class as
// owner. Two shorter forms end early: "class A;" declares the name alone, and "class A.B;"
// declares a nested class. Either may come before the full definition.
void KSContext::StatementClass(KSCodeStream& stream, KSClass* owner) {
  // Copied at once, because the member is overwritten by the next statement that runs.
  const void* comment = m_pDocumentComment;
  const bool native = stream.NextControl(Kw::kNative) != nullptr;
  KSCodeSymbol* symbol = stream.NextSymbol();
  if (!symbol) {
    ThrowException(u"クラス名が指定されていません");
    return;
  }
  const char16_t* name = NameOf(symbol);
  // The class is held by its variable, the machine, the registry or its
  // outer class as well: dropping this reference on a way out never frees
  // it, so the holder may do it after an exception is raised.
  Held<KSClass> cls(this);
  {
    Held found(this, FindVariable(name));
    ReplaceMethodOwner(nullptr);
    if (m_pException) return;
    // A map's answer for a name it lacks (inside with, or as this) names
    // no class: the class is new.
    if (KSReferenceMember::IsUnbound(found.Get())) found.Reset();
    if (found) {
      KSObject* target = found->GetObject();
      if (!target || target->GetKind() != kKindClass) {
        found.Reset();
        ThrowException(Joined(name, u" はクラスではありません").GetString());
        return;
      }
      cls.Reset(static_cast<KSClass*>(KSObject::AddRef(target)));
    } else if (KSClass* known = GetClassByPath(name)) {
      cls.Reset(static_cast<KSClass*>(KSObject::AddRef(known)));
    }
  }
  if (cls) {
    // A path names a nested class to declare: every part must be a class.
    bool path = false;
    for (;;) {
      // A defined class may be named again by a plain "class A;", which does nothing. Another body
      // for it is refused.
      if (cls->IsDefined()) {
        if (stream.NextOperator(Op::kSemicolon)) return;
        ThrowException(Joined(cls->GetName().GetString(), u" クラスが二重定義されています").GetString());
        return;
      }
      if (!stream.NextOperator(Op::kMember) && !stream.NextOperator(Op::kScope)) break;
      // For "class A.B.C;" the loop moves `cls` from A to B to C and makes the parts that are
      // missing. A path can only declare, so a ";" has to follow it.
      path = true;
      KSCodeSymbol* part = stream.NextSymbol();
      if (!part) {
        ThrowException(kMessageClassNoSemicolon);
        return;
      }
      Held member(this, cls->GetMember(this, NameOf(part)));
      KSObject* target = member ? member->GetObject() : nullptr;
      if (member && (!target || target->GetKind() != kKindClass)) {
        member.Reset();
        ThrowException(Joined(NameOf(part), u" はクラス名ではありません").GetString());
        return;
      }
      if (!member) {
        auto* made = new KSClass(GetClassClass(), NameOf(part), 0);
        if (!made) return;
        // One reference goes to the outer class and the first one to `member`, so `made` stays
        // valid for the code below.
        ReleaseObject(cls->CreateMember(this, NameOf(part), KSObject::AddRef(made)));
        member.Reset(made);
        target = made;
      }
      // The part's reference before the member's goes, then the outer
      // class is dropped for it.
      KSObject::AddRef(target);
      member.Reset();
      cls.Reset(static_cast<KSClass*>(target));
    }
    if (path) {
      if (!stream.NextOperator(Op::kSemicolon)) ThrowException(kMessageClassNoSemicolon);
      return;
    }
  } else {
    cls.Reset(new KSClass(GetClassClass(), name, 0));
    if (!cls) return;
    // The variable is made before the header and body are read, so that both can already refer to
    // the class by name.
    CreateVariable(name, KSObject::AddRef(cls.Get()));
    if (m_pException) return;
    if (owner) cls->SetOuterClass(owner);
    if (native) cls->SetDeclarationFlag(1);
    // The machine keeps every script class until its reset: instances
    // point at their class without counting it.
    if (m_pMachine) m_pMachine->KeepClass(static_cast<KSClass*>(KSObject::AddRef(cls.Get())));
  }
  // A forward declaration only fills in a missing comment. Past the ";" test this is the
  // definition, and its comment replaces an earlier one.
  if (comment && !cls->GetDocumentation()) cls->SetDocumentation(comment);
  if (stream.NextOperator(Op::kSemicolon)) return;
  if (comment) cls->SetDocumentation(comment);
  KSClass* base = GetObjectClass();
  if (stream.NextControl(Kw::kExtends)) {
    base = ReadType(stream);
    if (!base) {
      ThrowException(u"派生元クラスの指定が不正です");
      return;
    }
    if (IsStructure(base)) {
      ThrowException(kMessageClassFromStructure);
      return;
    }
  }
  // "class A extends A" names the class being declared: the shortest
  // cycle, refused as the longer ones are.
  if (base == cls.Get()) {
    ThrowException(kMessageBaseClassCycle);
    return;
  }
  // May raise an exception, for example for a longer cycle of base classes, so the pending
  // exception is tested before the interfaces are read.
  if (base) cls->SetBaseClass(this, base);
  if (m_pException) return;
  if (stream.NextControl(Kw::kImplements)) {
    do {
      KSClass* interfaceClass = ReadType(stream);
      if (!interfaceClass || IsStructure(interfaceClass)) {
        ThrowException(interfaceClass ? kMessageClassFromStructure : u"実装インターフェースの指定が不正です");
        return;
      }
      cls->AddInterface(this, interfaceClass);
      if (m_pException) return;
    } while (stream.NextOperator(Op::kComma));
  }
  cls->Initialize(this);
  // Made before the body runs, since instance members declared there are stored on this object.
  if (!cls->GetPrototypeObject()) cls->SetPrototypeObject(this, new KSGenericObject(cls.Get(), kKindGenericObject, 0));
  KSParenthesis* body = stream.NextParenthesis(KSParenthesis::kCurly);
  if (!body) {
    ThrowException(u"クラス実装がありません");
    return;
  }
  const int32_t frames = GetFrameCount();
  // Puts the class on the frame stack, so names in the body are looked up in it with private
  // access. The frame takes over the added reference.
  PushFrame(nullptr, KSObject::AddRef(cls.Get()), kAccessPrivate, false, nullptr);
  KSCodeStream inner(body, 0, -1);
  // The body is run and not just read: declarations become members through `owner`, while other
  // statements in it take effect at this moment.
  RunStatements(inner, cls.Get());
  while (GetFrameCount() > frames) PopFrame();
  cls->FinishDefinition(this);
  stream.NextOperator(Op::kSemicolon);
}

// Gathers modifiers into an attribute word until something else comes, then passes the word on to
// the declaration.
void KSContext::StatementModifiers(KSCodeStream& stream, int32_t control, KSClass* owner) {
  uint32_t word = 0;
  auto apply = [&word](int32_t code) {
    switch (code) {
      case Kw::kPublic: word &= ~uint32_t{kAccessMask}; return true;
      case Kw::kProtected: word = (word & ~uint32_t{kAccessMask}) | 1; return true;
      // Access is a field and not a flag, so it is cleared first and the last access word counts,
      // while the other modifiers add up. "protected static private" ends with the static bit and
      // access 2.
      case Kw::kPrivate: word = (word & ~uint32_t{kAccessMask}) | 2; return true;
      case Kw::kStatic: word |= kAttributeStatic; return true;
      case Kw::kAbstract: word |= kAttributeAbstract; return true;
      case Kw::kConst: word |= kAttributeConst; return true;
      case Kw::kNative: word |= kAttributeNative; return true;
      case Kw::kSynchronized: word |= kAttributeSynchronized; return true;
      case Kw::kExtern: word |= 0x2000; return true;
      default: return false;
    }
  };
  apply(control);
  for (;;) {
    KSCode* next = stream.PeekCode(0);
    if (!next || next->GetKind() != KSCode::kControl) break;
    const int32_t code = static_cast<KSCodeControl*>(next)->GetCode();
    // Passed before it is known to be a modifier, because both handlers below expect to start
    // behind their keyword.
    stream.NextCodeAt(0);
    if (apply(code)) continue;
    // Relies on the codes from kVar to kDouble being one unbroken run of built-in types. A keyword
    // inserted between them would be taken for a type.
    if (code >= Kw::kVar && code <= Kw::kDouble) {
      StatementTypedDeclaration(stream, code, word, owner);
      return;
    }
    // Another keyword, such as class or function, starts its own statement, and the gathered word
    // is not handed to it.
    RunKeywordStatement(stream, code, owner);
    return;
  }
  KSClass* type = ReadType(stream);
  if (!type) {
    ThrowException(kMessageBadModifier);
    return;
  }
  DeclareVariables(stream, word, type, 3, owner, m_pDocumentComment);
}

void KSContext::StatementTypedDeclaration(KSCodeStream& stream, int32_t control, uint32_t word, KSClass* owner,
                                          int32_t flags) {
  KSClass* type = nullptr;
  if (control == Kw::kVar) {
    type = GetVarClass();
  } else if (control != Kw::kVoid) {
    // ReadType has to see the keyword itself, so the stream goes back by one. Var and void skip
    // this, as their types, the var class and null, are known already.
    stream.SetPosition(stream.GetPosition() - 1);
    type = ReadType(stream);
    if (!type) {
      // Passes the keyword again after the failed read, so the statement loop does not meet it a
      // second time.
      stream.NextCodeAt(0);
      ThrowException(Joined(Kw::GetControlName(control), kMessageUndefinedPrimitiveType).GetString());
      return;
    }
  }
  DeclareVariables(stream, word, type, flags, owner, m_pDocumentComment);
}

}  // namespace Kavren
