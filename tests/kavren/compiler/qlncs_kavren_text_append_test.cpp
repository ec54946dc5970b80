// Text appended with "+=" to untyped and object locals: a number local
// made text, a loop of appends left by an exception, and appends of
// booleans, null and numbers. Every row runs interpreted and compiled
// (bytecode, generic and SSE2 native code, a loaded module) with the same
// value, message and exception line; after a warming run each compiled run
// gives back every heap block it took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_runtime.h"
#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_text_append_test {

class TextAppendTest : public StatementRunTest {
 protected:
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Interpreted, then every compiled way after one uncounted warming run.
  void Compare(const std::string& body) {
    for (const char* parameters : {"int a", "", "Object a, double d"}) Compare(body, parameters);
  }
  void Compare(const std::string& body, const std::string& parameters) {
    const std::u16string source = Wide("return function(" + parameters + ") {\n" + body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << body;
    std::vector<Arg> args;
    if (parameters == "int a") args = {I(3)};
    if (!parameters.empty() && parameters != "int a") args = {S(u"t"), D(0.5)};
    const Outcome interpreted = Interpret(fn, args);
    for (uint32_t options : {0u, Kavren::KSCompiler::kOptionObjectVarLocals}) {
      extraOptions = options;
      // The warming run, on the bytecode interpreter alone.
      jit = kBytecode;
      std::u16string refused;
      countBlocks = false;
      RunCompiled(fn, args, &refused);
      countBlocks = true;
      for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
        jit = way;
        const Outcome compiled = RunCompiled(fn, args, &refused);
        if (!refused.empty()) continue;  // left to the interpreter
        ++compiledRuns;
        EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << " options " << options << "\n"
                                                     << body << "\n" << listing;
        EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << " options " << options << "\n" << body;
        EXPECT_EQ(compiled.line, interpreted.line) << "way " << way << " options " << options << "\n" << body;
      }
    }
    extraOptions = 0;
  }
  int compiledRuns = 0;
  // The blocks one function keeps once it and its script are given back,
  // after an interpreted run and a compiled run of every way.
  // The heap's blocks in use less the objects the context keeps in its
  // recycle caches for reuse (a text appended in place leaves the caches
  // otherwise filled than a new text each time, which is no leak).
  int64_t HeldBlocks() {
    int64_t cached = 0;
    for (int32_t kind = 0; kind < Kavren::kPooledKindCount; ++kind) cached += ks->GetCachedCount(kind);
    return static_cast<int64_t>(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks) - cached;
  }
  int64_t KeptBlocks(const std::string& body) {
    const int64_t before = HeldBlocks();
    const std::u16string source = Wide("return function(int a) {\n" + body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    EXPECT_NE(fn, nullptr) << body;
    if (!fn) return 0;
    const std::vector<Arg> args = {I(3)};
    Interpret(fn, args);
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      countBlocks = false;
      RunCompiled(fn, args, &refused);
      countBlocks = true;
    }
    delete compiler;
    compiler = nullptr;
    delete maker;
    maker = nullptr;
    image.Clear();
    ks->ReleaseObject(m_functions.back());
    m_functions.pop_back();
    m_scripts.back()->Release();
    m_scripts.pop_back();
    NewBuilder();
    return HeldBlocks() - before;
  }
};

TEST_F(TextAppendTest, AFunctionGivenBackKeepsNoBlock) {
  const char* const rows[] = {
      "return a;",
      "var s = 1; s += \"a\"; s += \"b\"; return s;",
      "Object s = \"x\"; s += true; return s;",
      "Object s = \"x\"; s += null; return s;",
      "Object s = \"x\"; s += 1; return s;",
      "var s = \"x\"; s += true; return s;",
      "String s = \"x\"; s += null; return s;",
      "Object s = \"x\"; return s && a;",
  };
  // The first function of a row may fill lasting tables (texts the
  // machine keeps, its kinds); the second and third keep nothing more.
  for (const char* row : rows) {
    KeptBlocks(row);
    EXPECT_EQ(KeptBlocks(row), 0) << row;
    EXPECT_EQ(KeptBlocks(row), 0) << row;
  }
}

TEST_F(TextAppendTest, AppendsToANumberLocalGiveTheInterpretersText) {
  const char* const rows[] = {
      "var s = 1; s += \"a\"; s += \"b\"; return s;",
      "var s = 1; s += \"a\"; return s;",
      "var s = 1.5; s += \"a\"; s += \"b\"; return s;",
      "var s = 1; s = s + \"a\"; s += \"b\"; return s;",
            "var s = 1; s += \"a\"; s++; return s;",
      "var s = 1; s += \"a\"; s -= 1; return s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

TEST_F(TextAppendTest, ALoopOfAppendsLeftByAnExceptionGivesTheInterpretersOutcome) {
  const char* const rows[] = {
      "var s = 1; var i = 0;\nwhile (i < 4) { s += \"b\"; i++; }\nreturn s;",
      "var s = 1; var i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
      "var s = 1; var i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) { s += Counter.check(1); break; } }\nreturn s;",
      "Object s = 1; int i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
      "String s = \"\"; int i = 0;\nfor (;;) { s += \"b\"; if (++i == 3) s += Counter.check(3); }\nreturn s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

TEST_F(TextAppendTest, AppendsOfOtherKindsToAnObjectLocalKeepNoBlock) {
  const char* const rows[] = {
      "Object s = \"x\"; s += true; return s;",
      "Object s = \"x\"; s += null; return s;",
      "Object s = \"x\"; s += 1; return s;",
      "Object s = \"x\"; s += 2.5; return s;",
      "Object s = \"x\"; s += \"y\"; return s;",
      "Object s = \"x\"; s += a; s += false; return s;",
      "Object s = true; s += \"x\"; return s;",
      "Object s = null; s += \"x\"; return s;",
      "var s = \"x\"; s += true; return s;",
      "var s = \"x\"; s += null; return s;",
      "String s = \"x\"; s += true; return s;",
      "String s = \"x\"; s += null; return s;",
      "String s = \"x\"; s += 7; return s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

// A statement's "+=" to an untyped or text local grows the text in place
// while the local alone holds it; a text another holder shares (a map, an
// enclosing operand), a kind change mid-loop and null keep the
// interpreter's value, message and line.
TEST_F(TextAppendTest, StatementAppendsGiveTheInterpretersTextWhoeverHoldsIt) {
  const char* const rows[] = {
      "var s = \"\"; for (var i = 0; i < 30; i++) s += \"ab\"; return s;",
      "var s = \"\"; for (var i = 0; i < 12; i++) { s += i; s += \",\"; } return s;",
      "var s = 0; for (var i = 0; i < 6; i++) { if (i == 2) s = \"x\"; s += i; } return s;",
      "var s = 1.5; for (var i = 0; i < 4; i++) { s += \"r\"; s += 0.25; } return s;",
      "var s = \"a\"; Object t = s; s += \"b\"; return t + \"|\" + s;",
      "var s = \"\"; s += \"q\"; Object t = s; for (var i = 0; i < 3; i++) s += \"q\"; return t + \"|\" + s;",
      "var s = \"a\"; var t = \"x\" + (s += \"b\"); s += \"c\"; return t + \"|\" + s;",
      "var s = \"a\"; s += (s += \"b\"); return s;",
      "var s = \"a\"; var t = s + (s += \"b\"); return t + \"|\" + s;",
      "var s = \"a\"; var t = (s += \"b\") + s; s += \"c\"; return t + \"|\" + s;",
      "var s = \"a\"; s += s; s += s; return s;",
      "String s = \"\"; for (int i = 0; i < 30; i++) s += \"xy\"; return s;",
      "var s = \"\"; for (var i = 0; i < 3; s += \"z\") i++; return s;",
      "var s = \"ab\";\nfor (var i = 0; i < 5; i++) {\n s += 1.5;\n if (i == 3) s = null;\n}\nreturn s;",
      "var s = \"ab\";\nfor (var i = 0; i < 5; i++) {\n s += \"c\";\n if (i == 2) s += Counter.check(1);\n}\nreturn s;",
  };
  for (const char* row : rows) {
    compiledRuns = 0;
    Compare(row);
    EXPECT_GT(compiledRuns, 0) << "never compiled: " << row;
  }
}

// The work of a loop of appends: each pass grows the local's own text once
// (no new text, no copy of what it holds), in every compiled way; a pass
// whose text another local shares makes a new one, as before.
TEST_F(TextAppendTest, ALoopOfAppendsGrowsOneTextInPlaceEachPassEveryWay) {
  struct Row {
    const char* body;
    uint64_t inPlace;  // appends grown in place in one run
  };
  const Row rows[] = {
      {"var s = \"\"; for (var i = 0; i < 40; i++) s += \"ab\"; return s;", 40},
      {"String s = \"x\"; for (int i = 0; i < 20; i++) { s += i; s += \";\"; } return s;", 40},
      {"var s = \"\"; s += \"q\"; Object t = s; for (var i = 0; i < 3; i++) s += \"q\"; return t + \"|\" + s;", 3},
      {"var s = \"a\"; var t = \"x\" + (s += \"b\"); return t + s;", 0},
  };
  for (const Row& row : rows) {
    const std::u16string source = Wide(std::string("return function(int a) {\n") + row.body + "\n};");
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << row.body;
    const std::vector<Arg> args = {I(3)};
    const uint64_t interpretedBefore = KavrenAppendsInPlaceForTests();
    const Outcome interpreted = Interpret(fn, args);
    EXPECT_EQ(KavrenAppendsInPlaceForTests(), interpretedBefore) << row.body;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const uint64_t before = KavrenAppendsInPlaceForTests();
      const Outcome compiled = RunCompiled(fn, args, &refused);
      ASSERT_TRUE(refused.empty()) << "way " << way << ": " << row.body;
      EXPECT_EQ(KavrenAppendsInPlaceForTests() - before, row.inPlace) << "way " << way << ": " << row.body;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << ": " << row.body;
    }
  }
}

}  // namespace qlncs_kavren_text_append_test
