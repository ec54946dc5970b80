// The skipping readers (SkipStatement, SkipExpression) move over exactly
// the nodes the evaluator reads for the same construct: a loop body, a
// branch not taken or a skipped operand is a window cut by the skipping
// reader and then run by the evaluator, so the two must agree node for
// node. Each construct is compiled with a sentinel name after it; both
// readers must stop on the sentinel.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_number.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"


namespace ks_skip_reader_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::PendingMessage;

// What each reader made of one construct.
struct Reading {
  KSScript* script = nullptr;
  bool expression = false;
  int32_t minimum = 0;
  int32_t runEnd = -1;
  int32_t skipEnd = -1;
  std::u16string raised;  // the message of an exception the run raised
};

bool AtSentinel(KSCodeStream& stream, bool expression) {
  if (expression && !stream.NextOperator(KSCodeOperator::kSemicolon)) return false;
  KSCode* code = stream.PeekCode(0);
  return code && code->GetKind() == KSCode::kSymbol && static_cast<KSCodeSymbol*>(code)->GetName() == u"sentinel";
}

// Runs inside a script's top level (its frame and scope), as a statement
// there would: what the construct declares is cleaned up with that scope.
KSObject* ReadBoth(KSContext* context, uintptr_t data, KSObject*, KSObject**, int32_t) {
  auto* reading = reinterpret_cast<Reading*>(data);
  KSCodeStream run(reading->script, 0, -1);
  if (reading->expression) {
    context->ReleaseObject(context->Execute(run, reading->minimum));
  } else {
    context->RunStatement(run, nullptr);
  }
  reading->runEnd = run.GetPosition();
  if (context->HasPendingException()) {
    reading->raised = PendingMessage(context);
    if (reading->raised.empty()) reading->raised = u"<exception>";
    context->ClearException();
  }
  // A break, continue or return met at this level ends nothing here.
  context->ReleaseObject(context->TakeReturnValue());
  context->SetControlState(kStateNormal);
  KSCodeStream skip(reading->script, 0, -1);
  if (reading->expression) {
    context->SkipExpression(skip, reading->minimum);
  } else {
    context->SkipStatement(skip);
  }
  reading->skipEnd = skip.GetPosition();
  return nullptr;
}

class SkipReaderTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    auto* prototype = new KSFunctionPrototype;
    prototype->SetNative(ReadBoth, reinterpret_cast<uintptr_t>(&m_reading));
    Global(u"readBoth", new KSFunctionObject(prototype, ctx->GetFunctionClass()));
    Global(u"x", ctx->NewInteger(1, kIntegerInt64));
    Global(u"t", ctx->NewBoolean(1));
    Global(u"f", ctx->NewBoolean(0));
    Global(u"h", ctx->EvaluateText(u"{a: 1, b: 2}", nullptr, nullptr));
    Global(u"arr", ctx->EvaluateText(u"[1, 2, 3]", nullptr, nullptr));
    KSScript* base = vm->CompileScript(
        ctx, u"class Base { var v = 1; function m(n) { return n; } static function s() { return 2; } }", u"base");
    ASSERT_NE(base, nullptr);
    ASSERT_FALSE(ctx->HasPendingException()) << Utf8(PendingMessage(ctx));
  }

  void Global(const char16_t* name, KSObject* value) { ctx->ReleaseObject(vm->CreateMember(ctx, name, value)); }

  // Reads the text (one statement, or one expression read above the
  // minimum) both ways; a failure tells where each reader stopped, or why
  // the construct did not run cleanly.
  ::testing::AssertionResult Read(const std::u16string& text, bool expression, int32_t minimum = 0) {
    // An expression stops at the ";" before the sentinel.
    const std::u16string source = text + (expression ? u";sentinel;" : u"\nsentinel;");
    auto* script = new KSScript;
    KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(ctx, parser, &tracer) != 0) {
      script->Release();
      return ::testing::AssertionFailure() << "does not compile";
    }
    m_reading = Reading{};
    m_reading.script = script;
    m_reading.expression = expression;
    m_reading.minimum = minimum;
    const std::u16string result = kavren_test::RunScript(ctx, u"readBoth();");
    // Where each reader stopped: the sentinel is met from both positions.
    KSCodeStream runEnd(script, 0, -1);
    runEnd.SetPosition(m_reading.runEnd);
    KSCodeStream skipEnd(script, 0, -1);
    skipEnd.SetPosition(m_reading.skipEnd);
    const bool runAtSentinel = AtSentinel(runEnd, expression);
    const bool skipAtSentinel = AtSentinel(skipEnd, expression);
    script->Release();
    if (result != u"<none>") return ::testing::AssertionFailure() << "the run gave " << Utf8(result);
    if (!m_reading.raised.empty()) return ::testing::AssertionFailure() << "raised " << Utf8(m_reading.raised);
    // Read above a precedence, an expression may stop before its end.
    const bool whole = !expression || minimum == 0;
    if (m_reading.runEnd != m_reading.skipEnd || (whole && (!runAtSentinel || !skipAtSentinel))) {
      return ::testing::AssertionFailure() << "evaluated to node " << m_reading.runEnd
                                           << (runAtSentinel ? " (the end)" : "") << ", skipped to node "
                                           << m_reading.skipEnd << (skipAtSentinel ? " (the end)" : "");
    }
    return ::testing::AssertionSuccess();
  }

  // The text for a failure message, as UTF-8.
  static std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  }

  Reading m_reading;
};

// Every statement form, alone and nested, with directives around and
// inside: the statement loop and the skipping reader end on the same node.
TEST_F(SkipReaderTest, EveryStatementIsSkippedToWhereItsRunEnds) {
  const char16_t* statements[] = {
      // expressions and declarations
      u";",
      u"x = x + 1;",
      u"x++;",
      u"readBoth;",
      u"var a = 1, b = a + 2;",
      u"var c;",
      u"int i = 3;",
      u"double d = 1.5, e = d * 2;",
      u"const int k = 4;",
      u"int[] ia = new int[3];",
      u"HashMap<int> typed = null;",
      u"Base base = new Base();",
      u"new Base().m(1);",
      // branches (a brace group opening a statement in a list is a hash
      // literal there, and a block where a body stands: the readers meet it
      // only as a body, or while a switch block is scanned for its labels)
      u"if (t) x = 1;",
      u"if (f) x = 1;",
      u"if (t) x = 1; else x = 2;",
      u"if (f) x = 1; else x = 2;",
      u"if (f) { } else if (t) { x = 1; } else { x = 2; }",
      u"if (t) if (f) x = 1; else x = 2;",
      u"if (f) if (t) x = 1; else x = 2; else x = 3;",
      // loops
      u"while (f) x = 1;",
      u"while (x < 3) x++;",
      u"while (f) { x = 1; }",
      u"do x++; while (f);",
      u"do { x++; } while (x < 5);",
      u"for (var n = 0; n < 2; n++) x = n;",
      u"for (int n = 0; n < 2; n++) { x = n; }",
      u"for (;;) break;",
      u"for (x = 0; x < 2;) x++;",
      u"for (key in h) x = 1;",
      u"for (key in h) { if (t) continue; x = 2; }",
      u"while (t) { if (t) break; }",
      u"while (t) if (t) break; else x = 1;",
      u"break;",
      u"continue;",
      u"if (t) break; else x = 1;",
      u"if (f) x = 1; else continue;",
      u"if (t) { break; } else x = 1;",
      u"do if (t) break; while (t);",
      // switch, try, throw, return
      u"switch (x) { case 1: x = 2; break; case 2: x = 3; default: x = 4; }",
      u"switch (x) { default: break; }",
      u"switch (9) { case 1: x = 2; }",
      u"try { x = 1; } catch (e) { x = 2; }",
      u"try { throw 1; } catch (e) { x = 2; }",
      u"try { throw 1; } catch (e) x = 2;",
      u"try { throw new Exception(\"m\"); } catch (Exception e) { } catch (e) { }",
      u"try { } finally { x = 3; }",
      u"try { throw 1; } catch (e) { } finally { }",
      u"try x = 1; catch (e) x = 2; finally x = 3;",
      u"try try { throw 1; } catch (e) { x = 2; } catch (e2) { } finally { }",
      u"return;",
      u"return 1;",
      u"return x + 1;",
      // scoped statements
      u"with (h) a = 3;",
      u"with (h) { a = 4; }",
      u"synchronized (h) x = 1;",
      u"synchronized (h) { x = 2; }",
      // functions, classes and structures
      u"function g(a) { return a; }",
      u"function g2(a) { return a; };",
      u"function int g3(int a) { return a; }",
      u"function void g4() { }",
      u"class C { }",
      u"class C2 { var v; int w = 2; function m() { return v; } }",
      u"class C3 extends Base { C3() { } static int s; public var p; private function q() { } };",
      u"class C4;",
      u"class C5 { class Inner { } }",
      u"struct S { int a; double b; }",
      u"struct S2 { int a; };",
      u"public int pv = 2;",
      // directives
      u"#if 1\nx = 1;\n#endif",
      u"#if 0\nx = 1;\n#else\nx = 2;\n#endif",
      u"if (t)\n#if 1\nx = 1;\n#else\nx = 2;\n#endif",
      u"while (f)\n#if 0\n{ }\n#endif\nx = 1;",
      // nested forms
      u"if (t) while (f) for (;;) do { } while (f);",
      u"while (f) with (h) synchronized (h) if (t) { } else x = 1;",
      u"for (var m = 0; m < 2; m++) switch (m) { case 0: continue; default: try { } catch (e) { } }",
      u"if (f) { function inner() { } class K { } } else try { } finally { }",
      u"do do x++; while (f); while (f);",
      u"if (t) try x = 1; catch (e) { } else x = 2;",
  };
  for (const char16_t* statement : statements) EXPECT_TRUE(Read(statement, false)) << Utf8(statement);
}

// Every expression form, read whole and above each precedence the
// evaluator skips an operand with (casts, ?:, && and ||), ends on the
// same node evaluated or skipped.
TEST_F(SkipReaderTest, EveryExpressionIsSkippedToWhereItsEvaluationEnds) {
  const char16_t* expressions[] = {
      // terms
      u"1",
      u"\"text\"",
      u"x",
      u"null",
      u"(x)",
      u"((x + 1) * 2)",
      u"[1, 2, x]",
      u"{a: 1, b: x}",
      u"function(a) { return a; }",
      u"function(int a): int { return a; }",
      u"function(a): Function<int,Object> -> Object { a; }",
      u"new Base()",
      u"new Base",
      u"new int[3]",
      u"new int[2][]",
      u"new HashMap<int>()",
      u"new Function<void,Object,int>()",
      u"HashMap<int>",
      u"Base",
      // operators
      u"-x",
      u"!t",
      u"~x",
      u"++x",
      u"--x",
      u"x++",
      u"x--",
      u"(int) x",
      u"(int) -x",
      u"(int) ++x",
      u"(HashMap) {a: 1}",
      u"(Integer[]) [1, 2]",
      u"(int) (int) -x",
      u"(Integer) (int) ++x * 2",
      u"1 + 2 * 3 - 4 / 2 % 3",
      u"1 << 2 >> 1 >>> 0",
      u"1 & 3 | 4 ^ 5",
      u"1 < 2 == 2 >= 1",
      u"1 <= 2 != 3 > 2",
      u"x === x !== f",
      u"t && f || t",
      u"f || t && !f",
      u"t ? 1 : 2",
      u"f ? 1 : t ? 2 : 3",
      u"t ? f ? 1 : 2 : 3",
      u"x = 2",
      u"x = x = 3",
      u"x += 1",
      u"x -= 1",
      u"x *= 2",
      u"x <<= 1",
      u"x |= 4",
      u"1 instanceof Integer",
      u"h.a",
      u"h.a + h.b",
      u"arr[1]",
      u"arr[1] = 5",
      u"arr[0] + arr[1] * arr[2]",
      u"new Base().m(3)",
      u"new Base().v",
      u"[1, 2][0]",
      u"{a: 1}.a",
      u"(function(a) { return a; })(4)",
      u"t ? 1 : new Base().m(2)",
      u"f && new Base().m(x = 9)",
      u"t || (x = 9)",
      u"x = t ? 1 : 2",
      u"x = f || t",
  };
  // The precedences a skipped operand is read above (a cast's operand is
  // skipped above 15 too, inside one of these: what a cast met there leaves
  // the caller passes).
  const int32_t minimums[] = {0, 2, 4, 5, 6};
  for (const char16_t* expression : expressions) {
    for (int32_t minimum : minimums) {
      EXPECT_TRUE(Read(expression, true, minimum)) << Utf8(expression) << " above " << minimum;
    }
  }
}

// A break or continue passes its ";": the statement loop it stops may go
// on when a finally part undoes the jump, and an "else" after the jump's
// branch must still be found (the stray "else" raised "予約語が無効です").
TEST_F(SkipReaderTest, AJumpUndoneByFinallyLeavesNoStrayElse) {
  const kavren_test::ScriptCase cases[] = {
      {u"var r = 0; while (true) { try { } finally if (true) break; else r = 2; r = 3; break; } return r;", u"3"},
      {u"var r = 0; for (var i = 0; i < 2; i++) { try { } finally if (true) continue; else r = 9; r = r + 5; } "
       u"return r;",
       u"10"},
      {u"var r = 0; do { try { r++; } finally break; r = r + 7; break; } while (true); return r;", u"8"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

}  // namespace
