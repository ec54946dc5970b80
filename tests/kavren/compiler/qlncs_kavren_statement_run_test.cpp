// Operators and statements of the Kavren compiler end to end: a corpus of
// Kavren functions run by the Kavren interpreter and compiled, with the
// same results, the same exceptions and the same reference counts.
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_statement_run_test {


// The corpus: every function gives the interpreter's value and exception
// compiled.
TEST_F(StatementRunTest, CompiledFunctionsGiveTheInterpretersResults) {
  for (const Program& p : CompiledCorpus()) {
    Kavren::KSFunctionObject* fn = FunctionOf(p.source);
    ASSERT_NE(fn, nullptr) << Ascii(p.source);
    const Outcome interpreted = Interpret(fn, p.args);
    EXPECT_EQ(interpreted.value, p.value) << Ascii(p.source);
    EXPECT_EQ(interpreted.message, p.message) << Ascii(p.source) << " line " << interpreted.line;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, p.args, &refused);
      if (p.interpreted) {
        EXPECT_EQ(Ascii(refused), "(silent)") << Ascii(p.source);
        break;
      }
      EXPECT_EQ(Ascii(refused), "") << Ascii(p.source);
      if (!refused.empty()) break;
      EXPECT_EQ(compiled.value, p.compiledValue ? p.compiledValue : interpreted.value)
          << way << " " << Ascii(p.source) << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << way << " " << Ascii(p.source);
      EXPECT_EQ(compiled.line, interpreted.line) << way << " " << Ascii(p.source);
      EXPECT_EQ(compiled.counter, p.compiledValue ? p.compiledCounter : interpreted.counter)
          << way << " " << Ascii(p.source);
    }
  }
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// One expression compiled on locals of the given classes: its operand and
// the instructions it wrote.
class OperatorCodeTest : public StatementRunTest {
 protected:
  struct Local {
    const char16_t* name;
    Kavren::KSClass* cls;
    uint32_t attributes = 0;
  };
  // False with the message when the expression was refused; the operand
  // must be made on a fresh builder's compiler (NewBuilder).
  bool CompileOn(const char16_t* text, const std::vector<Local>& locals, KSCompiler::Operand& operand,
                 std::u16string* message) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    m_scripts.push_back(script);
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    for (const Local& l : locals) {
      KSCompiler::LocalVariable* local = compiler->DeclareLocal(l.name, l.cls);
      local->attributes = l.attributes;
      compiler->InitLocalEmpty(local);
    }
    compiler->FlushAndResetCache();
    const uint32_t from = maker->GetCodePosition();
    Kavren::KSCodeStream stream(script, 0, -1);
    const bool compiled = compiler->CompileExpression(stream, 0, operand);
    listing = List(from);
    *message = Ascii16(TakeMessage());
    return compiled;
  }
  static std::u16string Ascii16(const std::u16string& s) { return s; }
  // An instruction that begins with the text.
  bool Lists(const char* text) const { return ("\n" + listing).find(std::string("\n") + text) != std::string::npos; }
  bool Calls(const char16_t* name) const {
    for (uint32_t i = 0; i < maker->m_arrayNakedFunction.GetLength(); ++i)
      if (maker->m_arrayNakedFunction.GetAt(i)->Compare(name) == 0) return true;
    return false;
  }
  Kavren::KSClass* C(Kavren::KSBuiltinClass slot) { return ks->GetBuiltinClass(slot); }
  Kavren::KSFunctionPrototype m_prototype;
};

// Primitive operators: the instruction of the operand types, the
// conversions they need and the class of the result (an integer operator's
// is long whatever its operands, as the interpreter's Integer row is).
TEST_F(OperatorCodeTest, NumericOperatorsUseTheInstructionsAndClassesOfTheirOperands) {
  using namespace Kavren;
  const std::vector<Local> locals = {{u"i", C(kBuiltinInt)},   {u"j", C(kBuiltinInt)},  {u"d", C(kBuiltinDouble)},
                                     {u"b", C(kBuiltinByte)},  {u"s", C(kBuiltinShort)}, {u"l", C(kBuiltinLong)}};
  struct Case {
    const char16_t* text;
    std::vector<const char*> listed;
    std::vector<const char*> absent;
    KSBuiltinClass result;
  };
  const Case cases[] = {
      {u"i / j", {"div "}, {"cvt.", "fdiv"}, kBuiltinLong},
      {u"i / d", {"cvt.i2f", "fdiv"}, {"div "}, kBuiltinDouble},
      {u"d % i", {"cvt.f2i", "mod "}, {"fdiv"}, kBuiltinLong},
      {u"b + s", {"add "}, {"cvt."}, kBuiltinLong},
      {u"i + l", {"add "}, {}, kBuiltinLong},
      {u"l + b", {"add "}, {}, kBuiltinLong},
      {u"i < j", {"cmp.lt"}, {"fcmp", "cvt."}, kBuiltinPrimitiveBoolean},
      {u"i < d", {"cvt.i2f", "fcmp.lt"}, {"cmp.lt"}, kBuiltinPrimitiveBoolean},
      {u"-d", {"fneg"}, {}, kBuiltinDouble},
      {u"~d", {"cvt.f2i", "not "}, {}, kBuiltinLong},
      {u"!i", {"cmp.eq"}, {}, kBuiltinPrimitiveBoolean},
      {u"i >>> j", {"srl "}, {}, kBuiltinLong},
  };
  for (const Case& c : cases) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    std::u16string message;
    ASSERT_TRUE(CompileOn(c.text, locals, operand, &message)) << Ascii(c.text) << " " << Ascii(message);
    for (const char* text : c.listed) EXPECT_TRUE(Lists(text)) << Ascii(c.text) << " " << text << "\n" << listing;
    for (const char* text : c.absent) EXPECT_FALSE(Lists(text)) << Ascii(c.text) << " " << text << "\n" << listing;
    EXPECT_EQ(operand.klass, C(c.result)) << Ascii(c.text);
    compiler->ReleaseOperand(operand);
  }
}

// An integer-only assignment to a double local ("%=", "|=", ">>=") leaves
// the interpreter's variable holding the integer result, which a double
// local cannot: the expression is refused without a message, and the
// function stays with the interpreter.
TEST_F(OperatorCodeTest, AnIntegerOnlyAssignmentToARealLocalIsLeftToTheInterpreter) {
  for (const char16_t* text : {u"d %= i", u"d |= i", u"d >>= 3"}) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    std::u16string message;
    EXPECT_FALSE(CompileOn(text, {{u"d", C(Kavren::kBuiltinDouble)}, {u"i", C(Kavren::kBuiltinInt)}}, operand,
                           &message))
        << listing;
    EXPECT_EQ(Ascii(message), "");
    compiler->ReleaseOperand(operand);
  }
}

// Typed pointers: a constant moves the offset by its scaled value with no
// arithmetic (also downwards for "-"; the window's check is a call); a
// register is scaled by a shift first.
TEST_F(OperatorCodeTest, PointerArithmeticScalesByTheElementSize) {
  using namespace Kavren;
  const std::vector<Local> locals = {{u"p", C(kBuiltinInt32Pointer)}, {u"i", C(kBuiltinInt)},
                                     {u"q", C(kBuiltinFloat64Pointer)}};
  struct Case {
    const char16_t* text;
    int32_t offset;
    std::vector<const char*> listed;
  };
  const Case cases[] = {
      {u"p + 3", 12, {}},
      {u"p - 3", -12, {}},
      {u"p + 3 - 1", 8, {}},
      {u"q + 2", 16, {}},
      {u"p + i", 0, {"sll r16,r16,2", "add r17,r16"}},
      {u"p - i", 0, {"sll r16,r16,2", "sub r17,r16"}},
      {u"q - i", 0, {"sll r16,r16,3", "sub r17,r16"}},
  };
  for (const Case& c : cases) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    std::u16string message;
    ASSERT_TRUE(CompileOn(c.text, locals, operand, &message)) << Ascii(c.text) << " " << Ascii(message);
    EXPECT_EQ(operand.offset, c.offset) << Ascii(c.text);
    EXPECT_TRUE(operand.isPointer) << Ascii(c.text);
    if (c.listed.empty()) {
      EXPECT_FALSE(Lists("add ") || Lists("sub ") || Lists("sll ")) << Ascii(c.text) << "\n" << listing;
    }
    for (const char* text : c.listed) EXPECT_TRUE(Lists(text)) << Ascii(c.text) << " " << text << "\n" << listing;
    compiler->ReleaseOperand(operand);
  }
}

// The operators' refusals, each with its message; instanceof with a class
// calls the run time and gives a truth value.
TEST_F(OperatorCodeTest, OperatorsRefuseWhatTheyCannotCompile) {
  using namespace Kavren;
  const std::vector<Local> locals = {{u"c", C(kBuiltinInt), kAttributeConst}, {u"d", C(kBuiltinDouble)},
                                     {u"p", C(kBuiltinInt32Pointer)},          {u"o", ks->GetObjectClass()},
                                     {u"i", C(kBuiltinInt)}};
  struct Case {
    const char16_t* text;
    const char16_t* message;
  };
  const Case cases[] = {
      {u"++c", u"const オブジェクトへのインクリメントです"},
      {u"c--", u"const オブジェクトへのデクリメントです"},
      {u"++d", u"不正な浮動小数点のインクリメントです"},
      {u"--d", u"不正な浮動小数点のデクリメントです"},
      {u"c = 1", u"const オブジェクトへの代入です"},
      {u"++(i + 1)", u"左辺式ではないオブジェクトのインクリメントです"},
      {u"o instanceof 3", u"instanceof の右辺が型指定ではありません"},
      {u"p * 2", u"不正なポインタへの演算です"},
      {u"p + 1.5", u"整数ではないポインタ加算です"},
      {u"~p", u"ポインタエラー：~ は定義されない単項演算子です"},
      {u"(p + 1) += 1", u"左辺式ではないポインタへの代入です"},
      {u"i + o", u"数値演算の不正な右辺式です"},
      {u"(i + 1) += 2", u"左辺式ではない数値の代入です"},
  };
  for (const Case& c : cases) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    std::u16string message;
    EXPECT_FALSE(CompileOn(c.text, locals, operand, &message)) << Ascii(c.text);
    EXPECT_EQ(message, c.message) << Ascii(c.text) << " " << Ascii(message);
    compiler->ReleaseOperand(operand);
  }
  NewBuilder();
  KSCompiler::Operand operand(compiler);
  std::u16string message;
  ASSERT_TRUE(CompileOn(u"o instanceof String", locals, operand, &message)) << Ascii(message);
  EXPECT_TRUE(Calls(u"__nks_operator_instance_of"));
  EXPECT_EQ(operand.klass, C(kBuiltinPrimitiveBoolean));
  compiler->ReleaseOperand(operand);
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

class StatementCodeTest : public StatementRunTest {
 protected:
  // The function's statements compiled one by one on a begun function
  // (no class, no parameters); the listing from the first statement on.
  bool CompileStatementsOf(const char16_t* text, std::u16string* message) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    m_scripts.push_back(script);
    NewBuilder();
    m_logger = std::make_unique<MSystem::SParserErrorLogger>();
    compiler->BeginFunction(nullptr, &m_prototype, m_logger.get());
    const uint32_t from = maker->GetCodePosition();
    Kavren::KSCodeStream stream(script, 0, -1);
    compiler->CompileStatements(stream);
    listing = List(from);
    // Each statement hands what it raised to the logger.
    *message = m_logger->GetErrorCount() ? std::u16string(m_logger->GetErrorAt(0)->message.GetString()) : u"";
    EXPECT_FALSE(ks->HasException());
    return !compiler->HasError();
  }
  Kavren::KSFunctionPrototype m_prototype;
  std::unique_ptr<MSystem::SParserErrorLogger> m_logger;
};

// An endless for whose body only breaks: the count of passes set, the
// loop's check at its top, then four jumps, no condition.
TEST_F(StatementCodeTest, AnEmptyForWithABreakIsFourJumps) {
  std::u16string message;
  ASSERT_TRUE(CompileStatementsOf(u"for (;;) { break; }", &message)) << Ascii(message);
  const std::string start = "add r16,#zero,1024\nstore.64 [bp-40],r16\n";
  // Every 1024th pass: the count set again, the run asked whether to end,
  // and the function's exit (this released) when it is.
  const std::string check =
      "load.64 r16,[bp-40]\nadd r16,r16,-1\nstore.64 [bp-40],r16\nmove acc,r16\ncmp.eq acc,#zero\n"
      "cnjump acc,+80\nadd r16,#zero,1024\nstore.64 [bp-40],r16\nsyscall 0\ncnjump acc,+55\n"
      "move acc,#zero\npush acc\nload.64 acc,[bp-8]\nmove r16,acc\ncmp.eq r16,#zero\ncjump r16,+19\n"
      "store.64 [bp-8],#zero\npush acc\nsyscall 1\nadd.sp 8\nload.64 yp,[yp]\npop acc\nmove sp,bp\n"
      "pop bp,2\nret \n";
  // top: the check, jump body; continue point: jump top; body: jump exit
  // (the break); jump continue point; exit.
  EXPECT_EQ(listing, start + check + "jump 5\njump -123\njump 5\njump -15\n");
}

// The messages and silent refusals of the statements.
TEST_F(StatementCodeTest, StatementsRefuseWhatTheyCannotCompile) {
  struct Case {
    const char16_t* text;
    const char16_t* message;  // "" for a silent refusal
  };
  const Case cases[] = {
      {u"while (true) { switch (1) { case 1: continue; } }", u"switch 文ブロックで continue 文は無効です"},
      {u"switch (1) { case 0: int i = 0; case 1: break; }", u"case 文で初期化されない変数があります"},
      {u"switch (1) { case 0: int i = 0; default: break; }", u"default 文で初期化されない変数があります"},
      {u"break;", u"break 文に対応する反復文がありません"},
      {u"if (true) continue;", u"continue 文に対応する反復文がありません"},
      {u"for 1;", u"for 文の構文エラーです"},
      {u"while 1;", u"while 文の構文エラーです"},
      {u"do { } 1;", u"do ～ while 文の構文エラーです"},
      {u"do { } while;", u"do ～ while 文の反復条件がありません"},
      {u"do { } while (false)", u"do ～ while 文末のセミコロンがありません"},
      {u"if 1;", u"if 文の条件式がありません"},
      {u"switch 1;", u"switch 文評価式がありません"},
      {u"switch (1) 2;", u"switch 文ブロックがありません"},
      {u"public 1;", u"アクセス修飾子が無効です"},
      {u"catch;", u"予約語が無効です"},
      {u"const static int x = 1;", u"static は不正な修飾です"},
      {u"try { } catch (e) { }", u""},
      {u"throw 1;", u""},
      {u"function g() { }", u""},
      {u"var g = function() { };", u""},
      {u"synchronized (this) { }", u""},
      {u"for (x in y) { }", u""},
  };
  for (const Case& c : cases) {
    std::u16string message;
    EXPECT_FALSE(CompileStatementsOf(c.text, &message)) << Ascii(c.text);
    EXPECT_EQ(message, c.message) << Ascii(c.text) << " " << Ascii(message);
  }
  // The modifiers' attribute word, kept on the local.
  std::u16string message;
  EXPECT_FALSE(CompileStatementsOf(u"const static int x = 1;", &message));
  KSCompiler::LocalVariable* x = compiler->FindLocal(u"x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->attributes, 0x500u);
  for (const char16_t* text : {u"switch (1) { case 0: if (true) { int i = 0; } case 1: break; }",
                               u"private protected int y = 2;", u"static public abstract", u"this; this == null;",
                               u"const var v = 1, w; int[] a; double d = 1, e;", u"case 1: default: ;"}) {
    EXPECT_TRUE(CompileStatementsOf(text, &message)) << Ascii(text) << " " << Ascii(message);
  }
  EXPECT_TRUE(CompileStatementsOf(u"protected private int y = 2;", &message));
  EXPECT_EQ(compiler->FindLocal(u"y")->attributes, 2u);
}

// A break or continue two blocks deep gives back the references of both
// blocks' and the loop body's locals before it jumps; so does a return
// from there.
TEST_F(StatementCodeTest, LeavingNestedBlocksReleasesTheirLocals) {
  for (const char16_t* source :
       {u"return function(Object o) { while (true) { Object a = o; if (true) { Object b = o; if (o != null) { "
        u"Object c = o; break; } } } return o; };",
        u"return function(Object o) { for (int i = 0; i < 3; i++) { Object a = o; if (true) { Object b = o; "
        u"if (i > 0) { Object c = o; continue; } } } return o; };",
        u"return function(Object o) { do { Object a = o; if (true) { Object b = o; if (o != null) { "
        u"Object c = o; return a; } } } while (true); };"}) {
    Kavren::KSFunctionObject* fn = FunctionOf(source);
    ASSERT_NE(fn, nullptr);
    for (Execution way : {kBytecode, kSse2}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, {S(u"x")}, &refused);
      ASSERT_EQ(Ascii(refused), "") << Ascii(source);
      // The argument's reference count is back where it was (RunCompiled).
      EXPECT_EQ(compiled.value, "sx") << Ascii(source);
    }
  }
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// Constant operands fold at compile time with the interpreter's own
// operators; a fold that raises leaves the function to the interpreter
// (which raises the same when it runs) and the logger has the message.
TEST_F(StatementRunTest, ConstantsFoldAndAFoldThatRaisesKeepsTheFunctionInterpreted) {
  Kavren::KSFunctionObject* folded = FunctionOf(u"return function() { return (2 + 3) * 4 - -1; };");
  ASSERT_NE(folded, nullptr);
  std::u16string refused;
  EXPECT_EQ(RunCompiled(folded, {}, &refused).value, "i21");
  EXPECT_EQ(Ascii(refused), "");
  EXPECT_EQ(listing.find("mul"), std::string::npos) << listing;
  for (const char16_t* source : {u"return function() {\n  int x = 1;\n  return x + 1 / 0;\n};",
                                 u"return function() {\n  int x = 1;\n  return x + 5 % 0;\n};"}) {
    Kavren::KSFunctionObject* fn = FunctionOf(source);
    ASSERT_NE(fn, nullptr);
    const Outcome interpreted = Interpret(fn, {});
    ASSERT_NE(interpreted.message, "") << Ascii(source);
    RunCompiled(fn, {}, &refused);
    EXPECT_EQ(Ascii(refused), interpreted.message) << Ascii(source);
  }
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// Classes and a structure made by a script and registered with the
// machine (the compiler names only the machine's classes): fields, member
// and virtual calls, new and object arrays, run all four ways.
TEST_F(StatementRunTest, ClassesStructuresAndArraysCompileAsInterpreted) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(
      u"struct Pt { int x; short y; } class A { var k = 1; function who() { return 1; } "
      u"function twice(int v) { return v * 2 + k; } } class B extends A { function who() { return 2; } } "
      u"return [Pt, A, B, new B()];");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
  m_scripts.push_back(script);
  Kavren::KSCodeStream code(script, 0, -1);
  KSObject* made = ks->RunCode(code, nullptr);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(Ascii(TakeMessage()), "");
  for (int64_t i = 0; i < 3; ++i) {
    KSObject* cls = made->GetElementAt(ks, i);
    ASSERT_NE(Kavren::ks_cast<Kavren::KSClass>(cls), nullptr);
    kvm->RegisterClass(Kavren::ks_cast<Kavren::KSClass>(cls), 1);  // takes the reference
  }
  KSObject* b = made->GetElementAt(ks, 3);
  ASSERT_NE(b, nullptr);
  const Arg object{Arg::kObject, 0, 0, nullptr, b};
  const Program programs[] = {
      {u"return function(int n) { Pt p = new Pt(); p.x = n; p.y = p.x * 2; p.y++; p.x += p.y; "
       u"return p.x * 100 + p.y; };",
       {I(3)}, "i1007", ""},
      {u"return function(A a) { return a.who() * 10 + a.twice(4); };", {object}, "i29", ""},
      {u"return function(A a, int n) { int s = 0; for (int i = 0; i < n; i++) { int t = a.twice(i); s += t; } "
       u"return s; };",
       {object, I(4)}, "i16", ""},
      {u"return function(String s) { Object[] a = new Object[3]; a[1] = s + \"!\"; a[2] = a[1] + \"?\"; "
       u"return a[2]; };",
       {S(u"x")}, "sx!?", ""},
  };
  for (const Program& p : programs) {
    Kavren::KSFunctionObject* fn = FunctionOf(p.source);
    ASSERT_NE(fn, nullptr) << Ascii(p.source);
    const Outcome interpreted = Interpret(fn, p.args);
    EXPECT_EQ(interpreted.value, p.value) << Ascii(p.source);
    EXPECT_EQ(interpreted.message, p.message) << Ascii(p.source);
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, p.args, &refused);
      if (p.interpreted) {
        EXPECT_EQ(Ascii(refused), "(silent)") << Ascii(p.source);
        break;
      }
      EXPECT_EQ(Ascii(refused), "") << Ascii(p.source);
      if (!refused.empty()) break;
      EXPECT_EQ(compiled.value, interpreted.value) << way << " " << Ascii(p.source) << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << way << " " << Ascii(p.source);
    }
  }
  ks->ReleaseObject(b);
  ks->ReleaseObject(made);
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// The builder's source map names each statement's own position: the code
// of every statement finds the position of its first node, which lies on
// the statement's line.
TEST_F(StatementRunTest, TheSourceMapNamesEachStatementsPosition) {
  const std::u16string source =
      u"return function(int n) {\n  int a = n;\n  while (a < 10)\n    a += 3;\n  if (a > 11) a = 0;\n  return a;\n};";
  Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
  ASSERT_NE(fn, nullptr);
  std::u16string refused;
  RunCompiled(fn, {I(1)}, &refused);
  ASSERT_EQ(Ascii(refused), "");
  auto lineOf = [&](uint32_t position) {
    int line = 1;
    for (uint32_t i = 0; i < position && i < source.size(); ++i) line += source[i] == u'\n';
    return line;
  };
  std::vector<int> lines;
  for (uint32_t i = 0; i < maker->m_arraySourcePosition.GetLength(); ++i) {
    const auto& entry = maker->m_arraySourcePosition.GetAt(i);
    const auto* found = maker->FindSourcePosition(entry.offsetCode);
    ASSERT_NE(found, nullptr);
    lines.push_back(lineOf(found->position));
  }
  // int a (2), while (3), its body (4), if (5), its branch (5), return (6).
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 5, 6}));
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// A seeded random differential of compiled against interpreted Kavren:
// functions over int, long, double and truth operands, every arithmetic,
// bit, shift, comparison and logical operator, the casts and the compound
// assignments, with small, edge and real literals. For each, the compiled
// function gives the interpreter's value (kind included) and exception, or
// the compiler leaves it to the interpreter. Fixed seeds; the native back
// ends run one function in eight, to bound the time.
class KavrenDifferential {
 public:
  explicit KavrenDifferential(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::u16string Function() {
    std::string body;
    const int statements = 1 + static_cast<int>(Next(3));
    for (int i = 0; i < statements; ++i) {
      if (Next(2)) {
        static const char* const kAssign[] = {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", ">>>="};
        static const char* const kLocals[] = {"x", "y", "z", "w"};
        body += std::string(kLocals[Next(4)]) + " " + kAssign[Next(11)] + " " + Expression(2) + "; ";
      } else if (Next(2)) {
        body += std::string(Next(2) ? "x" : "y") + " = " + Expression(2) + "; ";
      } else {
        // A real variable given a real (an integer would leave the
        // function to the interpreter).
        body += std::string(Next(2) ? "z" : "w") + " = d + " + Expression(2) + "; ";
      }
    }
    const std::string text = "return function(int a, int b, double d, long l) { int x = a; long y = l; double z = d; "
                             "double w = d * " + Leaf() + "; " + body + "return " + (Next(4) ? Expression(3) : "w") +
                             "; };";
    return std::u16string(text.begin(), text.end());
  }

 private:
  uint64_t Next(uint64_t n) {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state % n;
  }
  std::string Leaf() {
    static const char* const kLeaves[] = {"a", "b", "d", "l", "x", "y", "z", "0", "1", "2", "-1", "7", "2.5", "0.5",
                                          "1e-300", "-3.75", "true", "false", "2147483647", "(a < b)", "(d >= b)",
                                          "(l == a)", "(z != 0)"};
    return kLeaves[Next(sizeof kLeaves / sizeof *kLeaves)];
  }
  std::string Expression(int depth) {
    if (depth == 0 || Next(4) == 0) return Leaf();
    static const char* const kBinary[] = {"+", "-", "*", "/", "%", "&", "|", "^", "<<", ">>", ">>>",
                                          "<", "<=", ">", ">=", "==", "!=", "&&", "||"};
    static const char* const kUnary[] = {"-", "~", "!", "(int) ", "(long) ", "(double) ", "(byte) ", "(short) "};
    switch (Next(3)) {
      case 0: return std::string("(") + kUnary[Next(8)] + "(" + Expression(depth - 1) + "))";
      default:
        return "(" + Expression(depth - 1) + " " + kBinary[Next(19)] + " " + Expression(depth - 1) + ")";
    }
  }
  uint64_t m_state;
};

TEST_F(StatementRunTest, RandomFunctionsGiveTheInterpretersResultsCompiled) {
  const std::vector<Arg> argumentSets[] = {{I(5), I(2), D(2.5), I(-7)}, {I(-3), I(0), D(-0.75), I(1)},
                                           {I(2147483647), I(-1), D(1e10), I(0)}};
  int compared = 0;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    KavrenDifferential generator(seed);
    for (int n = 0; n < 120; ++n) {
      const std::u16string source = generator.Function();
      Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
      ASSERT_NE(fn, nullptr) << Ascii(source);
      const std::vector<Arg>& args = argumentSets[n % 3];
      const Outcome interpreted = Interpret(fn, args);
      for (Execution way : {kBytecode, kGeneric, kSse2}) {
        if (way != kBytecode && n % 8 != 0) continue;
        jit = way;
        std::u16string refused;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        if (!refused.empty()) break;  // left to the interpreter
        ++compared;
        EXPECT_EQ(compiled.value, interpreted.value) << "seed " << seed << " #" << n << " way " << way << "\n"
                                                     << Ascii(source);
        EXPECT_EQ(compiled.message, interpreted.message) << "seed " << seed << " #" << n << " way " << way << "\n"
                                                         << Ascii(source);
      }
    }
  }
  // Enough functions compile for the differential to compare something.
  EXPECT_GT(compared, 100);
}

}  // namespace

namespace qlncs_kavren_statement_run_test {

// Loops that make no call end at a passed deadline in every compiled way:
// their checks read it, and the function leaves with null and no
// exception after a few dozen checks, not its two thousand million
// passes; an inner loop of one pass does not keep its outer loop from
// them. Without the deadline the same functions answer as interpreted.
TEST_F(StatementRunTest, LoopsWithoutCallsEndAtAPassedDeadlineEveryWay) {
  struct Case {
    const char16_t* source;
    const char* small;  // the answer for 10
  };
  const Case cases[] = {
      {u"return function(int n) { int x = 0; for (int i = 0; i < n; i++) x = x + i; return x; };", "i45"},
      {u"return function(int n) { int x = 0; while (x < n) { x++; if (x > 0) continue; } return x; };", "i10"},
      {u"return function(int n) { int x = 0; do { x++; } while (x < n); return x; };", "i10"},
      {u"return function(int n) { int x = 0; for (int i = 0; i < n; i++) { for (int j = 0; j < 1; j++) x++; } "
       u"return x; };",
       "i10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Ascii(c.source));
    Kavren::KSFunctionObject* fn = FunctionOf(c.source);
    ASSERT_NE(fn, nullptr);
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      SCOPED_TRACE(way);
      jit = way;
      std::u16string refused;
      EXPECT_EQ(RunCompiled(fn, {I(10)}, &refused).value, c.small);
      ASSERT_EQ(Ascii(refused), "");
      // A deadline long past: the first check that reads the clock ends it.
      ks->SetRunDeadline(1);
      const Outcome stopped = RunCompiled(fn, {I(2000000000)}, &refused);
      EXPECT_TRUE(ks->IsTimedOut());
      ks->SetRunDeadline(0);
      ks->ClearAbort();
      EXPECT_EQ(stopped.value, "null");
      EXPECT_EQ(stopped.message, "");
      if (way != kModule) {
        EXPECT_LE(runtimeCalls[u"__nks_is_exception"], 66);
      }
    }
  }
}

}  // namespace qlncs_kavren_statement_run_test
