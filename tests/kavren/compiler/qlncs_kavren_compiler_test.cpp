// The Kavren compiler core driven from the tests on a module builder; the
// code it writes is read back through the instruction decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_compiler.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_decoder.h"
#include "kavren/ks_class.h"
#include "kavren/ks_compiler_factory.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "zsl/zsl_heap.h"

namespace qlncs_kavren_compiler_test {

using Kavren::KSCompiler;
using Kavren::KSObject;

// One decoded instruction. The byte offset in the code stream is kept beside the text so that a
// caller can go back and read raw operand bytes, as FrameOperand does.
struct Listed {
  std::string mnemonic;
  std::string operands;
  uint32_t at;
};

// Each test gets its own virtual machine, context, module maker and compiler, with the maker
// already inside a function named f. The tests call the compiler's steps directly and inspect the
// bytes it writes; the generated machine code is only decoded, not executed. What does run is the
// script in ScriptPrototype, which the context runs to obtain a function object.
class CompilerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baseline is taken before the first allocation, so that whatever the fixture or a test
    // body leaves behind shows up as a difference in TearDown.
    m_blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    kvm = new Kavren::KSVirtualMachine;
    kvm->Initialize(0);
    ks = new Kavren::KSContext(kvm, nullptr);
    maker = new ZCSMirel2::ExecutableModuleMaker;
    maker->InitializeHeader();
    maker->BeginFunction(u"f");
    compiler = new KSCompiler(ks, maker);
  }
  // Tears down in dependency order: the compiler was built on the context and the maker, so it
  // goes first, and the machine outlives the context made from it. Locals of a test body, such as
  // operands built on the compiler, are already destroyed when this runs.
  void TearDown() override {
    delete compiler;
    delete maker;
    // Several tests end with an error still pending, for example the double definition of x; its
    // exception object has to be given up while the context still exists.
    ks->ClearException();
    delete ks;
    kvm->Reset();
    // The context is gone by now, so the machine is released through the call that needs none.
    KSObject::ReleaseWithoutContext(kvm);
    // Every test is thereby a leak test as well: the heap must hold as many used blocks as before
    // SetUp.
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_blocks);
  }
  // The code written so far, listed from the offset on.
  std::vector<Listed> List(uint32_t from = 0) {
    // The 16 zero bytes behind the code let the decoder look past the last instruction without
    // leaving the buffer.
    std::vector<uint8_t> code(maker->GetCodePosition() + 16, 0);
    maker->m_streamCode.ReadAt(0, code.data(), maker->GetCodePosition());
    std::vector<Listed> out;
    for (uint32_t at = from; at < maker->GetCodePosition();) {
      ZCSMirel2Processor::DECODED_INSTRUCTION d{};
      d.flags = ZCSMirel2Processor::DECODE_WANT_TEXT;
      ZCSMirel2Processor::DecodeInstruction(&d, code.data() + at);
      out.push_back({d.textMnemonic, d.textOperands, at});
      // A zero length would keep the offset where it is and loop forever. The entry is already in
      // the list at this point, so the undecodable place still appears in the failure text.
      if (!d.length) break;
      at += d.length;
    }
    return out;
  }
  std::string Text(const std::vector<Listed>& listing) {
    std::string s;
    for (const Listed& l : listing) s += l.mnemonic + " " + l.operands + "\n";
    return s;
  }
  int32_t FrameOperand() {
    // The prologue's add.sp immediate: push(3) move(3) then add.sp.
    const std::vector<Listed> l = List();
    for (const Listed& i : l)
      if (i.mnemonic == "add.sp") {
        int32_t value = 0;
        // The immediate starts one byte after the start of the instruction and is a signed 32-bit
        // value, negative because the frame grows downwards: a frame of 88 bytes reads as -88.
        maker->m_streamCode.ReadAt(i.at + 1, &value, 4);
        return value;
      }
    return 0;
  }
  // Gives the message of the pending exception, or an empty string when there is none or it is not
  // a KSException. An expected empty string therefore means that nothing was reported, not that
  // nothing was refused; HasError tells that apart.
  std::u16string Pending() {
    auto* e = Kavren::ks_cast<Kavren::KSException>(ks->GetPendingException());
    return e ? std::u16string(e->GetMessage().GetString(), e->GetMessage().GetTextLength()) : u"";
  }
  // A script function's primary prototype (the function is kept in fn).
  Kavren::KSFunctionPrototype* ScriptPrototype(const char16_t* text) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    // Only a script that parsed with a result of 0 is run; otherwise fn keeps its old value, which
    // is null after ReleaseScript, and the tests stop at their null check.
    if (script->CompileParser(ks, parser, &tracer) == 0) {
      Kavren::KSCodeStream stream(script, 0, -1);
      fn = ks->RunCode(stream, nullptr);
    }
    m_script = script;
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    return function ? function->GetPrimaryPrototype() : nullptr;
  }
  // Gives up the function first and then the script it came from. Both pointers are cleared so
  // that a later ScriptPrototype starts from null.
  void ReleaseScript() {
    ks->ReleaseObject(fn);
    fn = nullptr;
    if (m_script) m_script->Release();
    m_script = nullptr;
  }

  Kavren::KSVirtualMachine* kvm = nullptr;
  Kavren::KSContext* ks = nullptr;
  ZCSMirel2::ExecutableModuleMaker* maker = nullptr;
  KSCompiler* compiler = nullptr;
  KSObject* fn = nullptr;
  Kavren::KSScript* m_script = nullptr;
  // Used heap blocks before the fixture allocated anything.
  uint32_t m_blocks = 0;
};

TEST_F(CompilerTest, AnEmptyBodyIsPrologueConversionsCheckAndExit) {
  Kavren::KSFunctionPrototype prototype;
  prototype.AddParameter(ks->GetBuiltinClass(Kavren::kBuiltinInt), u"i");
  prototype.AddParameter(ks->GetObjectClass(), u"o");
  prototype.AddParameter(ks->GetBuiltinClass(Kavren::kBuiltinDouble), u"d");
  MSystem::SParserErrorLogger logger;
  compiler->BeginFunction(ks->GetObjectClass(), &prototype, &logger);
  compiler->EndFunction();
  // this 32 + int 8 + object 32 + double 8 + the loops' count of passes 8.
  EXPECT_EQ(FrameOperand(), -88);
  const std::vector<Listed> l = List();
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0].mnemonic + " " + l[0].operands, "push bp,2");
  EXPECT_EQ(l[1].mnemonic + " " + l[1].operands, "move bp,sp");
  EXPECT_EQ(l[2].mnemonic, "add.sp");
  EXPECT_EQ(l.back().mnemonic, "ret");
  const std::string text = Text(l);
  // The object parameter is stored as it is, the primitives converted.
  EXPECT_NE(text.find("move acc,#zero"), std::string::npos) << text;
  int syscalls = 0;
  for (const Listed& i : l) syscalls += i.mnemonic == "syscall";
  // Two conversions and the check; each of the two exits (the check's and
  // the end's) releases the reference words of this and o.
  EXPECT_EQ(syscalls, 7) << text;
  for (const char16_t* name : {u"__nks_realize_integer", u"__nks_realize_real_number", u"__nks_is_exception",
                               u"__nks_release_ref"})
    EXPECT_GE(maker->m_arrayNakedFunction.Find(name), 0);
  EXPECT_LT(maker->m_arrayNakedFunction.Find(u"__nks_set_exception_position"), 0);  // no code object
  EXPECT_FALSE(compiler->HasError());
}

TEST_F(CompilerTest, ANameTwiceInAScopeIsReportedAndANestedScopeShadows) {
  compiler->PushScope();
  // Redeclaring x one scope further in is legal, even with another type, and lookup goes from the
  // innermost scope outwards.
  KSCompiler::LocalVariable* outer = compiler->DeclareLocal(u"x", ks->GetObjectClass());
  compiler->PushScope();
  KSCompiler::LocalVariable* inner = compiler->DeclareLocal(u"x", ks->GetBuiltinClass(Kavren::kBuiltinInt));
  EXPECT_FALSE(compiler->HasError());
  EXPECT_EQ(compiler->FindLocal(u"x"), inner);
  // PopScope hands the scope to the caller, who must delete it. The inner variable is not used
  // after this.
  delete compiler->PopScope();
  EXPECT_EQ(compiler->FindLocal(u"x"), outer);
  // The scope of the outer x is the current one again, so this second x collides with it and is
  // reported.
  compiler->DeclareLocal(u"x", ks->GetObjectClass());
  EXPECT_TRUE(compiler->HasError());
  EXPECT_EQ(Pending(), u"x は二重定義です");
}

TEST_F(CompilerTest, SiblingScopesShareTheirFrameBytes) {
  // No function is begun on the compiler here, so there is no this or parameter in the frame and
  // the first local starts right below bp.
  compiler->PushScope();
  compiler->DeclareLocal(u"a", ks->GetObjectClass());  // 32
  compiler->PushScope();
  KSCompiler::LocalVariable* first = compiler->DeclareLocal(u"b", ks->GetObjectClass());
  // The offsets are copied out because the scope is deleted before they are compared.
  const int32_t firstOffset = first->offset, firstReference = first->referenceOffset;
  compiler->DeclareLocal(u"c", ks->GetBuiltinClass(Kavren::kBuiltinInt));
  delete compiler->PopScope();
  compiler->PushScope();
  const int32_t secondOffset =
      compiler->DeclareLocal(u"d", ks->GetBuiltinClass(Kavren::kBuiltinLong))->offset;
  delete compiler->PopScope();
  // a takes bytes 1 to 32 below bp and b the next 32, hence -64, with its reference word 24 bytes
  // further up at -40. Popping the scope takes the used size back to 32, so the 8 bytes of d end
  // at 40 and land at -40, inside the bytes b had.
  EXPECT_EQ(firstOffset, -64);
  EXPECT_EQ(firstReference, -40);
  EXPECT_EQ(secondOffset, -40);
  // The frame size is the high-water mark, not the current use: a, b and c need 32 + 32 + 8 = 72,
  // while a and d need only 40.
  EXPECT_EQ(compiler->GetFrameSize(), 72);
}

TEST_F(CompilerTest, TheHundredThirteenthTemporaryIsTooComplex) {
  // Temporaries are handed out in ascending order from r16 to r127, which makes 112.
  for (int i = 0; i < 112; ++i) ASSERT_EQ(compiler->AllocateTemporary(), 16 + i);
  EXPECT_FALSE(compiler->HasError());
  // A failed allocation returns -1, which is no register number, and also records the error;
  // callers must not use the result as a register.
  EXPECT_EQ(compiler->AllocateTemporary(), -1);
  EXPECT_TRUE(compiler->HasError());
  EXPECT_EQ(Pending(), u"数式が複雑すぎます");
  // Freeing below the top keeps the stack; freeing the top shrinks it past holes.
  compiler->FreeTemporary(20);
  EXPECT_EQ(compiler->GetTemporaryCount(), 112);
  // Register 20 is already free and is left out of the loop. When 21 goes, the top drops past the
  // hole at 20 as well, leaving 16 to 19, which are 4.
  for (int r = 127; r > 20; --r) compiler->FreeTemporary(r);
  EXPECT_EQ(compiler->GetTemporaryCount(), 4);
}

// The cache has seven entries for r1 to r7, entry n belonging to register n + 1. With eight
// locals, one more than there are entries, the last request has to push another local out.
TEST_F(CompilerTest, TheCacheEvictsTheLeastRecentlyUsedCleanThenDirtyEntry) {
  compiler->PushScope();
  KSCompiler::LocalVariable* locals[8];
  for (int i = 0; i < 8; ++i)
    locals[i] = compiler->DeclareLocal(std::u16string(1, char16_t(u'a' + i)).c_str(),
                                       ks->GetBuiltinClass(Kavren::kBuiltinInt));
  // The last empty entry found wins: r7 first.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(compiler->CacheLocalForRead(locals[i]), 7 - i);
  compiler->CacheLocalForRead(locals[0]);  // a is now the newest
  // Reading a again made it newer than b, so b in r6 is the victim. It is clean, so its register
  // can be reused without a store.
  EXPECT_EQ(compiler->CacheLocalForRead(locals[7]), 6);  // b was the oldest clean one
  // Entry 5 is r6.
  EXPECT_EQ(compiler->GetCacheEntry(5).local, locals[7]);
  // All dirty: the oldest dirty entry is written back before it is taken.
  compiler->ResetCache();
  // Writing marks the entries dirty: their registers hold values that the frame does not have yet.
  for (int i = 0; i < 7; ++i) compiler->CacheLocalForWrite(locals[i], 16);
  const uint32_t before = maker->GetCodePosition();
  EXPECT_EQ(compiler->CacheLocalForRead(locals[7]), 7);  // a, in r7, was the oldest
  const std::vector<Listed> l = List(before);
  ASSERT_EQ(l.size(), 2u);
  // The store must come before the load, or the value of a would be lost when r7 is overwritten.
  // Each int takes 8 bytes of frame, so a, the first, is at -8 and h, the eighth, at -64.
  EXPECT_EQ(l[0].mnemonic + " " + l[0].operands, "store.int32 [bp-8],r7");
  EXPECT_EQ(l[1].mnemonic + " " + l[1].operands, "load.int32 r7,[bp-64]");
  // All locked: the requester loads the local itself.
  for (int i = 0; i < 7; ++i) compiler->LockCacheRegister(i + 1);
  // The answer -1 means not cached, which is not an error. Reading a from the frame is right here
  // because its value was written back by the eviction above.
  EXPECT_EQ(compiler->CacheLocalForRead(locals[0]), -1);
  const uint32_t at = maker->GetCodePosition();
  compiler->LoadLocal(locals[0], 20);
  const std::vector<Listed> direct = List(at);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].mnemonic, "load.int32");
  EXPECT_NE(direct[0].operands.find("r20"), std::string::npos);
}

TEST_F(CompilerTest, AlignmentChecksRaiseTheirTextOnlyWhenAsked) {
  uint32_t before = maker->GetCodePosition();
  // An access of one byte is aligned at every address, so no code is written at all.
  compiler->EmitAlignmentCheck(20, 1);
  EXPECT_EQ(maker->GetCodePosition(), before);
  compiler->EmitAlignmentCheck(20, 4);
  const std::string text = Text(List(before));
  // The generated code masks the address in r20 and jumps on the result. An address is a multiple
  // of 4 when its two low bits are clear: 12 passes, while 14 leaves 2.
  EXPECT_NE(text.find("and acc,r20"), std::string::npos) << text;
  EXPECT_NE(text.find("cnjump acc"), std::string::npos) << text;
  EXPECT_GE(maker->m_arrayNakedFunction.Find(u"__nks_throw_exception"), 0);
  // The exception belongs to the run time of the generated code; compiling the check is not an
  // error in itself.
  EXPECT_FALSE(compiler->HasError());
}

TEST_F(CompilerTest, ReturnFromNestedScopesReleasesEveryLocalInnermostFirst) {
  compiler->PushScope();
  compiler->DeclareLocal(u"a", ks->GetObjectClass());
  compiler->PushScope();
  compiler->DeclareLocal(u"b", ks->GetObjectClass());
  compiler->PushScope();
  compiler->DeclareLocal(u"c", ks->GetObjectClass());
  const uint32_t before = maker->GetCodePosition();
  // The return has to release the locals of all three open scopes, not just those of the
  // innermost.
  compiler->EmitReturn(0);
  const std::vector<Listed> l = List(before);
  std::vector<std::string> loads;
  int pops = 0;
  for (const Listed& i : l) {
    // A load into acc fetches the reference word of a local and a load into yp is counted once for
    // each release. Comparing rfind at position 0 with 0 asks whether the operands start with that
    // text.
    if (i.mnemonic == "load.64" && i.operands.rfind("acc,", 0) == 0) loads.push_back(i.operands);
    if (i.mnemonic == "load.64" && i.operands.rfind("yp,", 0) == 0) ++pops;
  }
  // c at -96, b at -64, a at -32: reference words at +24.
  ASSERT_EQ(loads.size(), 3u) << Text(l);
  // -96 + 24 = -72, -64 + 24 = -40 and -32 + 24 = -8. The order of the three loads proves that c
  // goes first and a last.
  EXPECT_NE(loads[0].find("-72"), std::string::npos) << loads[0];
  EXPECT_NE(loads[1].find("-40"), std::string::npos) << loads[1];
  EXPECT_NE(loads[2].find("-8"), std::string::npos) << loads[2];
  EXPECT_EQ(pops, 3);
  EXPECT_EQ(l.back().mnemonic, "ret");
  // EmitReturn writes the release code but pops no scope, because statements after the return
  // still compile in the same scopes.
  EXPECT_EQ(compiler->GetScopeCount(), 3);  // the compilation goes on
}

// Declarations typed by a class name compile; a class name not followed by
// a name starts an expression, not a declaration. A statement the compiler
// refuses leaves the function with the interpreter and the logger has the
// statement's one message (none for a silent refusal).
TEST_F(CompilerTest, DeclarationsCompileAndRefusedStatementsStayInterpreted) {
  const char16_t* const kSilent = u"";  // not compiled, nothing reported
  struct Case {
    const char16_t* text;
    const char16_t* message;  // null: compiled
    int32_t line = 1;         // of the statement the message names
  };
  // All cases share one compiler and one maker, with compiled and refused functions mixed, so each
  // case also shows that a refusal before it left nothing behind that disturbs the next.
  for (const Case& c : {
           Case{u"return function(a) { Object b; Integer c, d; ; ; };", nullptr},
           Case{u"return function() { Object b; { } };", kSilent},
           Case{u"return function() { Object b = null; };", nullptr},
           Case{u"return function() { Integer.x(1); };", u"x メンバが見つかりません"},
           Case{u"return function() { Object; };", nullptr},
           Case{u"return function() { a(); };", u"自明でないシンボル 'a'"},
           Case{u"return function() { if (true) {} };", nullptr},
           Case{u"return function() { int i; };", nullptr},
           Case{u"return function() { try { } catch (e) { } };", kSilent},
           Case{u"return function() {\n  Object b;\n  else;\n };", u"予約語が無効です", 3},
           Case{u"return function() { Object b; Object b; };", u"b は二重定義です"},
           Case{u"return function() {\n  Object b;\n  ;\n  b = 1; };", nullptr},
           Case{u"return function() {\n  Object b;\n  ;\n  break; };", u"break 文に対応する反復文がありません", 4},
           Case{u"return function() { Object b, ; };", u"変数定義で、',' の後に変数名がありません"},
           Case{u"return function() { Object b c; };", u"変数の初期値と次の変数が ',' で区切られていません"},
       }) {
    Kavren::KSFunctionPrototype* prototype = ScriptPrototype(c.text);
    ASSERT_NE(prototype, nullptr);
    MSystem::SParserErrorLogger logger;
    // Each attempt gets a fresh function in the maker, so code from a refused one does not run
    // into the next.
    maker->BeginFunction(u"g");
    std::string label;
    for (const char16_t* t = c.text; *t; ++t) label += *t < 0x80 ? static_cast<char>(*t) : '?';
    // True is expected only for a null message. The empty string of kSilent is not null, so a
    // silent refusal must return false.
    EXPECT_EQ(compiler->CompileFunction(nullptr, prototype, &logger), c.message == nullptr) << label;
    // Only a refusal with a text must log, and then exactly one error: the first failing statement
    // ends the compilation, without follow-up messages.
    if (c.message && *c.message) {
      ASSERT_EQ(logger.GetErrorCount(), 1u) << label;
      EXPECT_EQ(std::u16string(logger.GetErrorAt(0)->message.GetString()), c.message) << label;
      EXPECT_EQ(logger.GetErrorAt(0)->line, c.line) << label;
    } else {
      EXPECT_EQ(logger.GetErrorCount(), 0u) << label;
    }
    // Errors go to the logger; none may stay pending in the context, where later script code would
    // meet it.
    EXPECT_FALSE(ks->HasException()) << label;
    ReleaseScript();
  }
}

// Every keyword code reaches its own handler: on a statement that ends
// right after the keyword each gives its own answer; codes outside the
// table are refused silently.
TEST_F(CompilerTest, EveryKeywordCodeIsDispatched) {
  // The root holds no code, so a stream on it is at its end at once, just as if the statement
  // stopped after the keyword.
  Kavren::KSParenthesis root(nullptr, Kavren::KSParenthesis::kRoot, 0);
  const char16_t* const kSilent = u"";
  const char16_t* const kReserved = u"予約語が無効です";
  const char16_t* const kNoName = u"定義名が記述されていません";
  // The error flag and the message are separate: an error with an empty message is a silent
  // refusal, and no error means that the keyword alone was accepted.
  struct Case {
    int32_t keyword;
    bool error;
    const char16_t* message;
  };
  std::vector<Case> cases = {
      {-1, true, kSilent},
      {4, true, kReserved},
      {5, true, kReserved},
      {6, true, u"for 文の構文エラーです"},
      {7, true, u"while 文の構文エラーです"},
      {8, true, u"do ～ while 文の構文エラーです"},
      {9, true, u"if 文の条件式がありません"},
      {10, true, kReserved},
      {11, true, u"switch 文評価式がありません"},
      {12, false, kSilent},
      {13, false, kSilent},
      {14, true, u"break 文に対応する反復文がありません"},
      {15, true, u"continue 文に対応する反復文がありません"},
      {17, true, kReserved},
      {18, true, kReserved},
      {20, false, kSilent},
      {40, true, u"数式の解釈中に文末に到達しました"},
      {41, true, u"数式の解釈中に文末に到達しました"},
      {KSCompiler::kKeywordCount, true, kSilent},
  };
  // With these three loops the table covers every code from 0 to 42, besides -1 below it and
  // kKeywordCount.
  for (int32_t silent : {0, 1, 2, 3, 16, 19, 21, 22, 42}) cases.push_back({silent, true, kSilent});
  for (int32_t modifier = 23; modifier <= 29; ++modifier) cases.push_back({modifier, false, kSilent});
  for (int32_t type = 30; type <= 39; ++type) cases.push_back({type, true, kNoName});
  for (const Case& c : cases) {
    Kavren::KSCodeStream stream(&root, 0, -1);
    Kavren::KSFunctionPrototype prototype;
    // Starting a function clears the error of the case before, which is why 12 can expect none
    // right after 11 failed. No logger is passed, so the message stays pending in the context,
    // where Pending reads it.
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    compiler->CompileKeywordStatement(stream, c.keyword);
    EXPECT_EQ(compiler->HasError(), c.error) << c.keyword;
    EXPECT_EQ(Pending(), c.message) << c.keyword;
    // Without this the message of one case would be read again by the next silent one.
    ks->ClearException();
  }
}

// The pending object of a member access: released by code at the end of the
// statement, replaced (the old one released) by a new one, and freed without
// code between functions.
TEST_F(CompilerTest, ThePendingObjectIsReleasedAtTheEndOfTheStatement) {
  Kavren::KSFunctionPrototype prototype;
  compiler->BeginFunction(nullptr, &prototype, nullptr);
  Kavren::KSParenthesis root(nullptr, Kavren::KSParenthesis::kRoot, 0);
  root.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kSemicolon, 0));
  {
    // The inner block ends the life of both operands before the next function is begun.
    KSCompiler::Operand first(compiler), second(compiler);
    for (KSCompiler::Operand* operand : {&first, &second}) {
      operand->inRegister = true;
      // The two operands get r16 and r17, and releaseRegister marks each as the one responsible
      // for releasing the object.
      operand->reg = operand->releaseRegister = compiler->AllocateTemporary();
    }
    // Responsibility moves to the pending slot: releaseRegister of the source becomes -1, so the
    // same object is not released twice.
    compiler->SetPendingObject(first);
    EXPECT_EQ(first.releaseRegister, -1);  // taken over
    KSCompiler::Operand* pending = compiler->GetPendingObject();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->releaseRegister, 16);
    uint32_t before = maker->GetCodePosition();
    // There is one slot only, so the object in r16 is released by code before the one in r17 takes
    // its place.
    compiler->SetPendingObject(second);
    std::string text = Text(List(before));
    EXPECT_NE(text.find("push r16"), std::string::npos) << text;
    EXPECT_GE(maker->m_arrayNakedFunction.Find(u"__nks_release_ref"), 0);
    EXPECT_EQ(compiler->GetPendingObject()->releaseRegister, 17);
    before = maker->GetCodePosition();
    Kavren::KSCodeStream stream(&root, 0, -1);
    // The stream holds a lone semicolon. An empty statement still ends a statement, and that is
    // what triggers the release.
    compiler->CompileStatement(stream);
    text = Text(List(before));
    EXPECT_NE(text.find("push r17"), std::string::npos) << text;
    EXPECT_NE(text.find("syscall"), std::string::npos) << text;
    EXPECT_EQ(compiler->GetPendingObject(), nullptr);
    // Both registers are back as well, so a long function does not use up its temporaries through
    // member accesses.
    EXPECT_EQ(compiler->GetTemporaryCount(), 0);
    EXPECT_TRUE(stream.IsEndOfStream());
  }
  // Left pending when the function ends: freed, no code.
  KSCompiler::Operand third(compiler);
  // This operand has no register, so there is nothing to release at run time, yet the pending copy
  // itself still has to be freed.
  compiler->SetPendingObject(third);
  compiler->EndFunction();
  Kavren::KSFunctionPrototype next;
  compiler->BeginFunction(nullptr, &next, nullptr);
  EXPECT_EQ(compiler->GetPendingObject(), nullptr);
  EXPECT_FALSE(compiler->HasError());
}

}  // namespace

namespace qlncs_kavren_compiler_test {

TEST_F(CompilerTest, TheCoreFindsTheRegisteredFactory) {
  const Kavren::KSCompilerFactory* factory = Kavren::GetCompilerFactory();
  ASSERT_NE(factory, nullptr);
  // Without a maker there is nowhere to write code, and the factory answers null instead of a
  // compiler.
  EXPECT_EQ(factory->create(ks, nullptr, 0), nullptr);
  void* made = factory->create(ks, maker, 2);
  ASSERT_NE(made, nullptr);
  // The options passed as 2 read back as 3, so the factory sets the lowest bit on its own.
  EXPECT_EQ(static_cast<KSCompiler*>(made)->GetOptions(), 3u);
  Kavren::KSFunctionPrototype* prototype = ScriptPrototype(u"return function() { Object b; };");
  ASSERT_NE(prototype, nullptr);
  MSystem::SParserErrorLogger logger;
  EXPECT_TRUE(factory->compile(made, nullptr, prototype, &logger));
  // The factory made this compiler, so it also destroys it. The one from the fixture is separate
  // and goes in TearDown.
  factory->destroy(made);
  ReleaseScript();
}

}  // namespace
