// Statements as a hostile script writer gives them: scripts cut at every
// character, frames of tens of thousands of locals or as large as the
// stack, labels, declarations and initialisers that lie, returns out of
// nested with/synchronized blocks, compilations started from running code
// and from code an include runs, several threads compiling on one
// machine, names outside the BMP. Each compiles or gives its message,
// without a crash, a hang or an engine object left behind.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vantor_statements_test.h"
#include "vantor/vantor_text_file.h"

namespace VantorCompilerTest {
namespace vantor_statements_hostile_test {

// Compiles texts chosen to strain the compiler, runs the functions that result, and compares
// values, message codes and the current compiler afterwards. Two tests also give a structure class
// a native "+" operator, so that a script expression calls back into C++ and starts a compile or
// an include while the outer code is still running. Those callbacks find the machine and the file
// list in globals, which the test fills before the script runs. Refused statement texts show up as
// a null function with text in m_messages, whole sources as codes in Errors().
std::u16string Number(int64_t n) { return std::u16string(LString().IntegerOf(n)); }

// Adds to the statement fixture a way to call C++ from script: a test hands MakeHook a native
// function, and an expression such as r + 1 then runs it in the middle of a statement.
class VantorStatementsHostile : public StatementFixture {
 protected:
  // A structure class name {int x} whose "+" with an int runs entry.
  void MakeHook(const char16_t* name, LNativeOperatorDesc operatorDesc) {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, s);
    // Gives up the reference from new. The lines below go on using s, so they rely on the one the
    // namespace holds, and AddClassAs has to come first.
    LPtr<LClass>::Release(s);
    ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
    static const LNativeVariableDesc variables[] = {
        {u"x", u"public", u"int", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The row of nulls ends the table, as it does in the variables above.
    const LNativeOperatorDesc operators[] = {operatorDesc, {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr}};
    const LNativeClassDesc description{nullptr, nullptr, variables, operators, nullptr};
    s->ImplementNativeClass(description);
    // Done after the native members are in, so that the instance size has room for x, and before
    // the class is completed.
    s->UpdateInstanceDataSize();
    s->CompleteClass();
  }
};

TEST_F(VantorStatementsHostile, ScriptsCutAtEveryCharacterEndInMessagesOrRun) {
  const std::u16string script =
      u"long a = 1, b = a + 2; /* note */ int m[2][2] = [[1, 2], [3, 4]];\n"
      u"String s = \"te\\\"xt\"; auto t = s; const int k = 3; TVec v = {1, 2, 3};\n"
      u"label: { long c = b * k; with (s) { synchronized (t) { a = c; } } }\n"
      u"// line\n synchronized (s) { with (t) { return a + (v + k); } }\n";
  // The uncut script must work first: b is 1 + 2 = 3, c is 3 * 3 = 9 and a becomes 9; v + k adds
  // the parts of v to k, 6 + 3 = 9, so the result is 18.
  ASSERT_EQ(Result(Statements(script)), 18u);
  // Each prefix, from the empty text to all but the last character, is compiled as a function
  // returning long, as a void one, as an expression and as a whole source. What compiles is also
  // run, since a cut can leave a valid shorter script.
  for (size_t cut = 0; cut < script.size(); cut++) {
    const std::u16string text = script.substr(0, cut);
    SCOPED_TRACE(LString(text).ToMultiByte());
    if (LFunctionObj* function = Statements(text)) Run(function);
    if (LFunctionObj* function = Statements(text, LType())) Run(function);
    Expression(text);
    Restart();
    LSourceFile source(LString(text).c_str());
    LCurrentCompilerScope current(&C());
    C().CompileSource(&source);
    // CompileSource may make other compilers current on its way, but C() must be back when it
    // returns, whether or not the cut text had errors.
    EXPECT_EQ(LCompiler::GetCurrent(), &C());
  }
}

TEST_F(VantorStatementsHostile, TensOfThousandsOfLocalsCompileAndKeepTheirSlots) {
  // Each use of a local finds its slot directly: a frame this size once
  // took a minute to compile.
  const int n = 70000;
  std::u16string text;
  for (int i = 0; i < n; i++) text += u"long v" + Number(i) + u" = " + Number(i) + u";";
  text += u"return v0 + v" + Number(n / 2) + u" * 2 + v" + Number(n - 1) + u";";
  // The first, middle and last locals are read, so a slot mixed up along the frame changes the
  // sum: 0 + 35000 * 2 + 69999 = 139999.
  EXPECT_EQ(Result(Statements(text)), uint64_t(n / 2 * 2 + n - 1));
}

TEST_F(VantorStatementsHostile, LyingStatementsGiveTheirMessage) {
  // The row "auto v = 1 / 0" expects 97, the code of a reported exception, along with a null
  // function: the division fails during the compile, not in a later run.
  const struct {
    const char16_t* text;
    int32_t message;
  } cases[] = {
      {u"long a = 1; x: x: return a;", 29},
      {u"x: { x: { } } return 1;", 29},
      {u"long a = 1; long a = 2; return a;", 27},
      {u"auto v; return 1;", 43},
      {u"auto 1v = 2; return 1;", 57},
      {u"auto v = nothing; return v;", 56},
      {u"auto v = 1 / 0; return v;", 97},
      {u"int a[2] = [1, 2, 3]; return 1;", 40},
      {u"int a[2][2] = [[1, 2, 3]]; return 1;", 40},
      {u"TVec a[2] = [{1, 2, 3}, {4, 5, 6, 7}]; return 1;", 40},
      {u"int a[0x80000000]; return 1;", 22},
      {u"int a[-0x80000000]; return 1;", 22},
      {u"byte a[65536][65536]; return 1;", 22},
      {u"int a[nothing]; return 1;", 22},
      {u"synchronized (1) { return 1; }", 147},
      {u"synchronized (nothing) { return 1; }", 56},
      {u"with (nothing) return 1;", 56},
      {u"else return 1;", 31},
      // A frame that holds the object but not its monitor's locker.
      {u"byte a[134217688]; String s = \"x\"; synchronized (s) { return 1; }", 19},
      {u"byte a[134217696]; String s = \"x\"; synchronized (s) { return 1; }", 19},
      {u"byte a[134217680]; String s = \"x\"; with (s) { synchronized (s) { return 1; } }", 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Statements(c.text), nullptr);
    EXPECT_TRUE(HasMessage(c.message)) << LString(m_messages).ToMultiByte();
    // As a void function the text must fail too, but the code is not compared, because returning a
    // value is then an error of its own.
    EXPECT_EQ(Statements(c.text, LType()), nullptr);
  }
}

TEST_F(VantorStatementsHostile, ReturnsOutOfNestedBlocksLetEverythingGo) {
  // A null String can be locked: the third row returns 7 without an exception. In the fourth, v +
  // 1 is 1 + 2 + 3 + 1 = 7.
  const struct {
    const char16_t* text;
    uint64_t value;
    bool exception;
  } cases[] = {
      {u"String s = \"a\"; synchronized (s) { synchronized (s) { with (s) { return 2; } } }", 2, false},
      {u"String s = \"a\"; with (s) { synchronized (s) { String t = s; { long z = 0; return 5 / z; } } }", 0, true},
      {u"String s = null; synchronized (s) { with (s) { return 7; } }", 7, false},
      {u"TVec v = {1, 2, 3}; String s = \"b\"; synchronized (s) { with (v) { return v + 1; } }", 7, false},
      {u"String s = \"c\"; synchronized (s) { return 3; } return 4;", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    // Repeated so that a reference kept by one run adds up and shows in the fixture's count of
    // live objects.
    for (int run = 0; run < 3; run++) {
      const auto result = Run(function);
      EXPECT_EQ(bool(result.exception), c.exception);
      // The value in a row that throws is only a filler and is not compared.
      if (!c.exception) { EXPECT_EQ(result.value.m_slot, c.value); }
    }
  }
}

TEST_F(VantorStatementsHostile, NamesOutsideTheBmpAndLoneSurrogatesAreNames) {
  // In the third row the two names differ only in a lone surrogate. If both were turned into one
  // replacement character they would clash as a double declaration, or the second would overwrite
  // the 9.
  const struct {
    const char16_t* text;
    uint64_t value;
  } cases[] = {
      {u"long \U0001F600 = 7; return \U0001F600;", 7},
      {u"long \xD800 = 8; return \xD800;", 8},
      {u"long x\xDC00y = 9; long x\xDC01y = 1; return x\xDC00y;", 9},
      {u"long a = 1; \xDFFF: return a;", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Result(Statements(c.text)), c.value);
  }
  // Here the surrogate name is undeclared and the string is never closed, so the text has to be
  // refused with a message.
  EXPECT_EQ(Statements(u"return \xD801 + \"\xDC02;"), nullptr);
  EXPECT_FALSE(m_messages.empty());
}

// The native operator functions receive only numbers, so the machine reaches CompileInside through
// this global. It must be set before a script uses the hook.
LVirtualMachine* g_machine = nullptr;

// Compiles a failing text, a working one (run on the current context) and a
// failing expression; right plus the working one's result.
uint64_t CompileInside(uint64_t, uint64_t right, int64_t) {
  LString messages;
  const LPtr<LFunctionObj> bad = LCompiler::CompileStatementsAsFunc(
      *g_machine, LString(u"long a = nothing; return a;"), LType(typeInt64), nullptr, &messages);
  const LPtr<LFunctionObj> good = LCompiler::CompileStatementsAsFunc(
      *g_machine, LString(u"String s = \"x\"; TVec w = {1, 2, 3}; synchronized (s) { return w + 4; }"),
      LType(typeInt64), nullptr, &messages);
  const LPtr<LFunctionObj> expression =
      LCompiler::CompileExpressionAsFunc(*g_machine, LString(u"1 +"), nullptr, &messages, nullptr);
  if (bad || expression || !good || !LContext::GetCurrent()) return 0;
  // The call runs nested on the context that is already executing the outer script, so that
  // context must still be usable when this returns.
  return LContext::GetCurrent()->SyncCallFunction(good.Ptr()).value.m_slot + right;
}

TEST_F(VantorStatementsHostile, CompilationsStartedByRunningCodeStandAlone) {
  g_machine = m_vm;
  MakeHook(u"TRe", {u"+", CompileInside, 0, u"long", u"int", nullptr, nullptr});
  LFunctionObj* outer =
      Statements(u"String s = \"y\"; TRe r = {1}; synchronized (s) { with (s) { long v = r + 1; return v + (r + 2); } }");
  // v is 10 + 1 = 11 and r + 2 is 12, together 23.
  for (int run = 0; run < 3; run++) EXPECT_EQ(Result(outer), 23u);
  Restart();
  LSourceFile source(u"{ TRe r = {1}; long q = r + 5; q = q / 0; }");
  LCurrentCompilerScope current(&C());
  C().CompileSource(&source);
  // The compiles inside the hook fail as well, but they report to their own string. Only the
  // division by zero of the outer source may reach C().
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  EXPECT_EQ(LCompiler::GetCurrent(), &C());
}

// Full paths of the files, indexed by the number the script adds to its TInc value. Filled before
// the first include, as the hook reads it while scripts run.
std::vector<std::u16string> g_files;

// Includes file number right with the thread's current compiler.
uint64_t IncludeFile(uint64_t, uint64_t right, int64_t) {
  LCompiler* compiler = LCompiler::GetCurrent();
  // The index is unsigned, so one comparison covers the range. With no current compiler or an
  // index past the end nothing is included, and the script goes on.
  if (compiler && right < g_files.size()) compiler->IncludeSource(LString(g_files[right]), nullptr);
  return right;
}

TEST_F(VantorStatementsHostile, IncludesFromTheCodeIncludedFilesRun) {
  MakeHook(u"TInc", {u"+", IncludeFile, 0, u"long", u"int", nullptr, nullptr});
  const TempDir temp;
  const std::filesystem::path folder = temp.Path();
  // Each file's top-level code includes the others and itself; the third
  // has errors (its code never runs), the fourth throws.
  const char* texts[] = {
      "{ TInc r = {1}; long q = r + 1; q = r + 0; q = r + 2; }",
      "{ TInc r = {1}; long q = r + 0; q = r + 1; q = r + 2; q = r + 3; }",
      "{ TInc r = {1}; long q = r + 2; long w = nothing; } {",
      "{ long z = 0; z = 1 / z; }",
  };
  g_files.clear();
  for (int i = 0; i < 4; i++) {
    const auto path = folder / ("f" + std::to_string(i) + ".vt");
    std::ofstream(path, std::ios::binary) << texts[i];
    const std::string name = path.string();
    g_files.emplace_back(name.begin(), name.end());
  }
  Restart();
  {
    LCurrentCompilerScope current(&C());
    C().IncludeSource(LString(g_files[0]), nullptr);
    EXPECT_EQ(LCompiler::GetCurrent(), &C());
  }
  // File 0 includes file 1, whose includes of 0 and of itself do nothing; it then includes file 2,
  // which gives 56 and 62, and file 3, which gives 97. Back in file 0 the other includes are
  // repeats. This needs a file to count as included before its code runs, or 0 and 1 would include
  // each other without end.
  EXPECT_EQ(Errors(), (std::vector<int32_t>{56, 62, 97}));
  // Top-level code ran several levels deep, and the test's own context must be current again after
  // it.
  EXPECT_EQ(LContext::GetCurrent(), m_context);
  g_files.clear();
}

TEST_F(VantorStatementsHostile, ThreadsCompileOnOneMachine) {
  LVirtualMachine* vm = m_vm;
  std::atomic<int> compiled{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([vm, t, &compiled, &refused] {
      vm->SetCurrent();
      // Over the four threads i * 4 + t takes each value from 0 to 159 once, so the first
      // dimension runs from 2 to 38 and each size comes up at least four times, now and then on
      // several threads at once.
      for (int i = 0; i < 40; i++) {
        LString messages;
        // Data array classes of new shapes are made while others compile.
        const std::u16string text = u"int a[" + Number(2 + (i * 4 + t) % 37) +
                                    u"][3] = [[1, 2, 3]]; String s = \"x\"; auto u = s; synchronized (s) { with (u) { return 1; } }";
        compiled += bool(LCompiler::CompileStatementsAsFunc(*vm, LString(text), LType(typeInt64), nullptr, &messages));
        refused += !LCompiler::CompileStatementsAsFunc(*vm, LString(u"long b = nothing;"), LType(), nullptr, &messages);
        compiled += bool(LCompiler::CompileExpressionAsFunc(*vm, LString(u"7 * 6"), nullptr, &messages, nullptr));
      }
    });
  // The threads use the counters by reference, so they must have ended before the totals are read
  // and before the counters go out of scope.
  for (auto& thread : threads) thread.join();
  // 4 threads * 40 rounds * 2 texts that compile make 320; the one refused text per round makes
  // 160.
  EXPECT_EQ(compiled.load(), 320);
  EXPECT_EQ(refused.load(), 160);
}

TEST_F(VantorStatementsHostile, LongRunsOfOneWordOrSignEndCleanly) {
  // Runs that open a new level each time, such as "(" or "with (s)", must end at a bound with a
  // message. Runs that stay on one level, such as "; " or " + a", must compile at their full
  // length of 20000 pieces.
  const struct {
    const char16_t* head;
    const char16_t* piece;
    const char16_t* tail;
    bool compiles;
  } cases[] = {
      {u"", u"const ", u"long a = 1; return a;", false},
      {u"", u"static ", u"long a = 1; return a;", true},
      {u"", u"synchronized ", u"long a = 1; return a;", true},
      {u"with ", u"(", u"1", false},
      {u"return ", u"-", u"1;", false},
      {u"auto a = ", u"(", u"1", false},
      {u"int a[", u"(", u"1", false},
      {u"TVec v = ", u"{", u"1", false},
      {u"int[", u"2][", u"2] a;", false},
      {u"long", u"*", u" a;", false},
      {u"long a = 1; return a", u" + a", u";", true},
      {u"", u"; ", u"return 1;", true},
      {u"String s = \"a\"; ", u"with (s) synchronized (s) ", u"return 1;", false},
  };
  for (const auto& c : cases) {
    std::u16string text = c.head;
    for (int i = 0; i < 20000; i++) text += c.piece;
    text += c.tail;
    SCOPED_TRACE(LString(c.piece).ToMultiByte());
    EXPECT_EQ(Statements(text) != nullptr, c.compiles) << LString(m_messages.substr(0, 200)).ToMultiByte();
    // Messages are not ruled out for the rows that compile, since a local marked static is
    // reported without being refused.
    if (!c.compiles) { EXPECT_FALSE(m_messages.empty()); }
  }
}

TEST_F(VantorStatementsHostile, EveryErrorOfALongTextIsReportedWhereItIs) {
  // One message per statement, each placed by counting lines on from the
  // one before: 20000 of them once took a quarter of a minute.
  const int n = 20000;
  std::u16string lines, row;
  for (int i = 0; i < n; i++) lines += u"  nothing;\n";
  for (int i = 0; i < n; i++) row += u"x: ";
  // Columns count from 1 and point at the last character of "nothing", 2 + 7 = 9, or at the colon
  // of the label. Label number n starts at column 3n - 2, so its colon is at 3n - 1, which is
  // 59999 here.
  for (const auto& [text, last] : {std::pair{lines, u"(" + Number(n) + u":9):"}, std::pair{row, u"(1:" + Number(3 * n - 1) + u"):"}}) {
    EXPECT_EQ(Statements(text, LType()), nullptr);
    // The first x is a new label and no clash, so the row of labels gives one message fewer than
    // it has labels.
    EXPECT_EQ(LineCount(), text == lines ? n : n - 1);
    // Starting two characters before the end skips the final line end, so this finds the one
    // before the last message.
    const size_t lastLine = m_messages.rfind(u'\n', m_messages.size() - 2);
    EXPECT_EQ(m_messages.substr(lastLine + 1, last.size()), last) << LString(m_messages.substr(lastLine)).ToMultiByte();
    EXPECT_EQ(m_messages.substr(0, 7), text == lines ? u"(1:9):e" : u"(1:5):e");
  }
}

}  // namespace
}  // namespace VantorCompilerTest
