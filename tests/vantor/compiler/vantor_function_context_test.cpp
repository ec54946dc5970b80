// Function contexts and local declarations on a compiler of the test's
// own: the prologue of methods (this, arguments, the monitor of a
// synchronized method), frame words of locals by type, hidden variables
// over stack values, user names, modifiers and default access.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vantor_statements_test.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {
namespace vantor_function_context_test {

// Each test builds a prototype by hand, compiles a body for it on the fixture's recording
// compiler, then reads the instruction words, the listing or the error codes, and in some cases
// runs the result. Body keeps its latest buffer in m_body, where BodyFind and the tests look for
// it. Tests that need the compile context while it is still open call BeginFunction and
// EndFunction themselves and store their buffer in the same field.
class VantorFunctionContext : public StatementFixture {
 protected:
  // A method of owner (null: a plain function) with the arguments.
  std::shared_ptr<LPrototype> Prototype(LClass* owner, uint32_t modifiers, std::vector<LValue> arguments,
                                        std::vector<LString> names, LType returnType = LType()) {
    auto prototype = std::make_shared<LPrototype>(owner, modifiers);
    // Arguments and names pair by index, and this is in neither list: it follows from owner.
    prototype->m_arguments = std::move(arguments);
    prototype->m_argNames = std::move(names);
    prototype->m_returnType = returnType;
    return prototype;
  }
  // text compiled as the body of prototype by the fixture's recording
  // compiler; the lines of the listing.
  std::vector<std::u16string> Body(const std::shared_ptr<LPrototype>& prototype, const std::u16string& text,
                                   int32_t warningLevel = 3) {
    Restart();
    // A new buffer for each call, so that the listing and BodyFind see the words of this body
    // only.
    m_body = std::make_shared<LCodeBuffer>();
    LStringParser parser{LString(text)};
    LCurrentCompilerScope current(&C());
    C().m_nWarningLevel = warningLevel;
    auto ctx = C().BeginFunction(u"f", CodeNest::nestFunction, prototype, m_body);
    // The text is the inside of the body, without braces. An empty text leaves just what the
    // compiler emits for entry and exit.
    C().ParseStatementList(parser, nullptr, nullptr);
    // Must come before the listing is taken: ending the function still changes emitted words, such
    // as the extents of fetched addresses.
    C().EndFunction(ctx);
    std::vector<std::u16string> lines;
    for (size_t i = 0; i < m_body->m_code.size(); i++)
      lines.push_back(m_body->FormatInstruction(m_body->m_code[i], static_cast<int32_t>(i)));
    return lines;
  }
  // Gives the first word with this code, or null. The pointer goes into m_body's vector, so it
  // does not outlive the next Body call.
  const Word* BodyFind(int32_t code) const {
    for (const Word& word : m_body->m_code)
      if (word.code == code) return &word;
    return nullptr;
  }
  std::shared_ptr<LCodeBuffer> m_body;
};

TEST_F(VantorFunctionContext, MethodPrologueCopiesThisAndArguments) {
  LClass* stringClass = m_vm->GetStringClass();
  const auto lines = Body(Prototype(m_cmp, accessPublic, {Param(typeInt32), ObjectParam(LType(stringClass))},
                                    {u"a", u"s"}),
                          u"");
  // The five frame words are two for this (object and chain), one for the int and two for the
  // String. ap[0] is this, so argument i comes from ap[i + 1]. An object is given its reference on
  // the stack before the move into the frame, and its chain word follows directly.
  const std::vector<std::u16string> expected = {
      u"fnc.enter       sp+=5",
      u"push            ap[0]",
      u"addref          st(0)",
      u"move            fp[0].obj, st(0), pop(1)          ; this: Cmp",
      u"make.chain      fp[1]",
      u"push            ap[1]",
      u"move            fp[2].int, st(0), pop(1)          ; a: int",
      u"push            ap[2]",
      u"addref          st(0)",
      u"move            fp[3].obj, st(0), pop(1)          ; s: String",
      u"make.chain      fp[4]",
  };
  // Only the prologue is compared; the words that end the function may follow it. The assertion
  // keeps the loop from reading past a short listing.
  ASSERT_GE(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(LString(lines[i]).ToMultiByte(), LString(expected[i]).ToMultiByte());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorFunctionContext, StructureMethodsSeeThisAsAPointer) {
  Restart();
  m_body = std::make_shared<LCodeBuffer>();
  LCurrentCompilerScope current(&C());
  // The function is opened directly rather than through Body, because the local variables have to
  // be looked at before EndFunction.
  auto ctx = C().BeginFunction(u"m", CodeNest::nestFunction, Prototype(m_tvec, accessPublic | modifierConst, {}, {}),
                               m_body);
  std::shared_ptr<LLocalVarArray> array = ctx->m_pNest->GetLocalVarArray();
  std::shared_ptr<LLocalVar> self = array->GetLocalVarAs(u"this");
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->m_storage, LLocalVar::storagePointer);
  EXPECT_TRUE(self->m_value.m_type.IsPointer());
  // A const method's this points at a const structure.
  auto* pointerClass = dynamic_cast<LPointerClass*>(self->m_value.m_type.m_class);
  ASSERT_NE(pointerClass, nullptr);
  EXPECT_TRUE(pointerClass->GetElementTypeRef().m_modifiers & modifierConst);
  EXPECT_TRUE(self->m_flagInitialized);
  // A Pointer takes three frame words, and its last one must count as initialized too.
  ASSERT_NE(array->GetLocalVarAt(self->m_offset + 2), nullptr);
  EXPECT_TRUE(array->GetLocalVarAt(self->m_offset + 2)->m_flagInitialized);
  EXPECT_EQ(m_body->m_code[0].code, codeFuncEnter);
  // Three words for this as a Pointer, and none for arguments.
  EXPECT_EQ(m_body->m_code[0].imm, 3);
  C().EndFunction(ctx);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorFunctionContext, SynchronizedMethodsHoldTheMonitorOfThisOnly) {
  const auto method = Body(Prototype(m_cmp, accessPublic | modifierSynchronized, {}, {}), u"");
  ASSERT_GE(method.size(), 6u);
  // Words 0 to 4 are the entry, the push, the addref, the move and the chain of this, so the
  // monitor is taken at word 5, once fp[0] holds the object. A find result of 0 means that the
  // line starts with the instruction.
  EXPECT_EQ(method[5].find(u"obj.sync"), 0u);
  EXPECT_NE(method[5].find(u"fp[0]"), std::u16string::npos);
  // Without an owner there is no this to lock, so the synchronized modifier must emit nothing.
  const auto plain = Body(Prototype(nullptr, accessPublic | modifierSynchronized | modifierStatic, {}, {}), u"");
  for (const auto& line : plain) EXPECT_EQ(line.find(u"obj.sync"), std::u16string::npos);
}

TEST_F(VantorFunctionContext, ReturnWithArgumentsPopsNoCallerWords) {
  const auto lines = Body(Prototype(nullptr, accessPublic, {Param(typeInt64), Param(typeInt64)}, {u"x", u"y"},
                                    LType(typeInt64)),
                          u"return x;");
  int32_t returns = 0;
  for (const Word& word : m_body->m_code) {
    if (word.code != codeReturn) continue;
    returns++;
    // The immediate stays 0 although the function has two arguments; the run below shows that the
    // caller's frame stays usable.
    EXPECT_EQ(word.imm, 0);
  }
  // One return comes from the statement, the other closes the body.
  EXPECT_EQ(returns, 2);
  EXPECT_TRUE(Errors().empty());
  // Run with two arguments: the caller's frame survives the early return.
  auto* function = new LFunctionObj(m_vm->GetFunctionClass(), Prototype(nullptr, accessPublic,
                                                                         {Param(typeInt64), Param(typeInt64)},
                                                                         {u"x", u"y"}, LType(typeInt64)));
  function->SetCode(0, m_body);
  m_functions.emplace_back(function);
  const LValue arguments[2] = {LValue(typeInt64, 41), LValue(typeInt64, 7)};
  const auto run = Run(function, arguments, 2);
  EXPECT_FALSE(run.exception);
  EXPECT_EQ(run.value.m_slot, 41u);
}

TEST_F(VantorFunctionContext, LocalsTakeTheirFrameWordsByType) {
  struct Case {
    const char16_t* text;
    int32_t warningLevel;
    int32_t alloc;        // push.alloc's count
    bool chained;         // a make.chain follows
    int32_t warning;      // 0: none
  };
  // Words are 8 bytes: int[5] needs 20 bytes and so takes 3 words. Object and Pointer carry a
  // chain word, structures and arrays here do not. The TVec line is there twice because warning
  // 172 is silent at level 3 and shown at level 4.
  const Case cases[] = {
      {u"Object o;", 3, 2, true, 0},
      {u"Pointer p;", 3, 3, true, 0},
      {u"TVec v;", 3, 2, false, 0},
      {u"TVec v;", 4, 2, false, 172},
      {u"int[5] a;", 4, 3, false, 172},
      {u"long n;", 3, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Body(Prototype(nullptr, accessPublic, {}, {}), c.text, c.warningLevel);
    const Word* alloc = BodyFind(codePushAlloc);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(alloc->imm, c.alloc);
    EXPECT_EQ(BodyFind(codeMakeChain) != nullptr, c.chained);
    if (c.chained) {
      // The variable starts at frame word 0, so its chain is word 1 for Object and Pointer alike.
      EXPECT_EQ(BodyFind(codeMakeChain)->imop.integer, 1);
    }
    // Shown only at a level it passes.
    EXPECT_EQ(Said(LCompiler::GetMessageText(172)), c.warning == 172);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(VantorFunctionContext, NamesHiddenInInnerBlocksAreNewVariables) {
  Body(Prototype(nullptr, accessPublic, {}, {}, LType(typeInt64)), u"long x = 1; { long x = 2; } return x;");
  // Hiding an outer name is a warning, not an error, so the body still runs. The inner x has a
  // word of its own, and the outer one keeps its 1.
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{170});
  auto* function = new LFunctionObj(m_vm->GetFunctionClass(), Prototype(nullptr, accessPublic, {}, {}, LType(typeInt64)));
  function->SetCode(0, m_body);
  m_functions.emplace_back(function);
  EXPECT_EQ(Run(function).value.m_slot, 1u);
}

TEST_F(VantorFunctionContext, StackValuesBecomeHiddenVariablesInPlace) {
  Restart();
  std::shared_ptr<LLocalVarArray> array = m_ctx->m_pNest->GetLocalVarArray();
  array->AddLocalVar(u"first", LType(typeInt64));
  // The first frame word after the declared variable, which is where the lowest of the three stack
  // values lies.
  const int64_t base = array->GetBase() + array->m_count;
  StackInt();
  StackInt();
  XValue third = StackInt();
  const auto before = Code().size();
  std::shared_ptr<LLocalVar> variable = C().DeclareLocalVarWithInit(third);
  ASSERT_NE(variable, nullptr);
  // Naming the top value claims the two below it as well: they become words base and base + 1, the
  // named one base + 2. The count therefore grows by three and the stack model ends empty, while
  // no code is emitted because the values already lie in place.
  EXPECT_EQ(variable->m_offset, base + 2);
  EXPECT_EQ(array->m_count, 1 + 3);
  EXPECT_EQ(Stack().GetCount(), 0);
  EXPECT_EQ(Code().size(), before);
}

TEST_F(VantorFunctionContext, UserNamesModifiersAndDefaultAccess) {
  const struct {
    const char16_t* name;
    bool valid;
  } names[] = {{u"@for", true}, {u"_x", true}, {u"?q", true}, {u"名前", true}, {u"for", false}, {u"+=", false},
               {u"1x", false},  {u"(a", false}, {u"", false},  {u" a", false}, {u"this", false}};
  // The @ prefix makes a keyword usable as a name, while a bare keyword, a leading blank or a
  // leading digit is refused.
  for (const auto& n : names) EXPECT_EQ(C().IsValidUserName(n.name), n.valid) << LString(n.name).ToMultiByte();
  EXPECT_FALSE(C().IsValidUserName(nullptr));

  LStringParser modifiers{LString(u"static public const int x")};
  // The bits add up: 0x100 for static, 0x400 for const and 1 for public. Index 20 is the start of
  // "int", the first word that is no modifier.
  EXPECT_EQ(C().ParseModifiers(modifiers, 0, 0), 0x501u);
  EXPECT_EQ(modifiers.GetIndex(), 20u);
  LStringParser noConst{LString(u"static const int x")};
  // The last argument masks out const, so parsing stops in front of it and leaves it unread for
  // the caller.
  EXPECT_EQ(C().ParseModifiers(noConst, 0, 0x400), 0x100u);
  EXPECT_EQ(noConst.GetIndex(), 7u);  // at "const"
  EXPECT_EQ(LCompiler::ModifierBitsOf(41), 3u);
  EXPECT_EQ(LCompiler::ModifierBitsOf(51), 0u);

  // Asks for the default access inside a given scope. The nest is popped before the result is
  // returned, so the scopes do not pile up between the checks.
  const auto accessIn = [&](LNamespace* scope, uint32_t bits) {
    auto nest = PushNest(CodeNest::nestNamespace);
    LPtr<LNamespace>::AddRef(scope);
    nest->m_pNamespace = scope;
    const uint32_t result = C().GetDefaultAccess(bits);
    PopNest();
    return result;
  };
  EXPECT_EQ(accessIn(m_vm->m_globalNamespace.Ptr(), 0), 0x101u);
  EXPECT_EQ(accessIn(m_tvec, 0), 1u);
  EXPECT_EQ(accessIn(m_cmp, 0), 3u);
  // Bits that already hold an access value come back unchanged; the default of 3 is not merged
  // into them.
  EXPECT_EQ(accessIn(m_cmp, 2), 2u);
  EXPECT_EQ(C().GetDefaultAccess(0x400), 0x400u);
}

TEST_F(VantorFunctionContext, EndFunctionSettlesGotosAndFetchedAddressExtents) {
  Restart();
  m_body = std::make_shared<LCodeBuffer>();
  LCurrentCompilerScope current(&C());
  auto ctx = C().BeginFunction(u"f", CodeNest::nestFunction, Prototype(nullptr, accessPublic, {}, {}), m_body);
  C().m_iStatementPos = 7;
  // This jump names a label that is never defined, while the next one finds its label further on.
  // Only the first may end as an error.
  ctx->m_arrayForwardJumps.emplace_back(C().EmitJump(nullptr), u"missing");
  C().m_iStatementPos = 9;
  ctx->m_arrayForwardJumps.emplace_back(C().EmitJump(nullptr), u"here");
  C().m_iStatementPos = 11;
  C().DefineLabel(LString(u"here"));
  // A fetched address whose extent does not fit the signed immediate.
  auto point = C().GetCurrentCodePoint(false);
  C().AddCode(codePushFrameFieldAddr);
  auto variable = std::make_shared<LLocalVar>(LType(typeInt64), LLocalVar::storageValue, 0);
  // The limit of a signed 32-bit immediate is 2147483647, so this extent cannot be stored as it
  // is.
  variable->m_nFetchAddrRange = 3000000000u;
  ctx->m_arrayFetchAddr.push_back({point, variable});
  C().EndFunction(ctx);
  // One error for the goto without a label and one for the extent; the jump to "here" adds none.
  EXPECT_EQ(Errors(), (std::vector<int32_t>{126, 118}));
  // The code point was taken before the push was added, so it marks that word. The extent is still
  // written, wrapped to -1294967296.
  EXPECT_EQ(m_body->m_code[size_t(point->m_iCode)].imm, int32_t(3000000000u));
  // Ending the function makes the fixture's own context current again.
  EXPECT_EQ(C().m_pCtx, m_ctx);
}

TEST_F(VantorFunctionContext, TheMachineCompilesExpressionsThroughTheCompiler) {
  LString messages;
  LPtr<LFunctionObj> function(m_vm->CompileExpression(u"1.5 * 4 + 2", &messages, LType(typeInt64)));
  ASSERT_TRUE(function) << messages.ToMultiByte();
  // 1.5 * 4 + 2 is computed in floating point; the slot must hold the integer 8, not the bits of a
  // double.
  EXPECT_EQ(Run(function.Ptr()).value.m_slot, 8u);
  EXPECT_FALSE(m_vm->CompileExpression(nullptr, &messages, LType(typeInt64)));
  EXPECT_TRUE(HasMessageIn(messages, 67));
}

TEST_F(VantorFunctionContext, ThreadsCompileSideBySide) {
  std::vector<std::thread> threads;
  std::atomic<int32_t> good{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      // The current machine and context are set in each thread, which also runs its functions on a
      // context of its own.
      m_vm->SetCurrent();
      LContext context(m_vm, 256);
      context.SetCurrent();
      for (int i = 0; i < 50; i++) {
        const std::u16string text = u"long a = " + std::u16string(LString().IntegerOf(int64_t(t * 100 + i))) +
                                    u"; { long b = a * 2; a = b; } return a;";
        LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(*m_vm, LString(text), LType(typeInt64),
                                                                         nullptr, nullptr);
        // Every pass has a number of its own, so a mix-up between threads shows: thread 2 at pass
        // 7 compiles 207 and expects 414.
        if (function && context.SyncCallFunction(function.Ptr()).value.m_slot == uint64_t((t * 100 + i) * 2)) good++;
        // A finished compile must leave no current compiler on the thread. If one remains, the
        // thread gives up its other passes and the total falls short.
        if (LCompiler::GetCurrent()) return;
      }
      // The context is a local of this thread function, so it is unset before it is destroyed.
      LContext::SetCurrent(nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 50 passes each.
  EXPECT_EQ(good.load(), 200);
}

}  // namespace
}  // namespace VantorCompilerTest
