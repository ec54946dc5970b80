// String, StringParser and UsageMatcher attacked as a hostile script
// would: usages whose searches branch at every group, and a machine run
// through the classes' error paths that must give back every block.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "kavren/ks_string_parser.h"
#include "kavren/ks_usage_matcher.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_string_attack_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;

// StringParser and UsageMatcher come with group 0x02.
class StringAttackTest : public MachineTest {
 protected:
  int32_t GroupMask() const override { return 0x02; }
};

std::u16string Times(const char16_t* part, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Forty alternatives or empty groups after a wildcard: each search of the
// wildcard's end used to follow every path through them (2^40), so these
// never finished.
TEST_F(StringAttackTest, UsagesThatBranchAtEveryGroupMatchAtOnce) {
  const struct {
    const char16_t* part;
    const char16_t* call;
    const char16_t* result;
  } cases[] = {
      {u"{|}", u"\"\" + m.parse(\"a b c z\", a) + a", u"null[\"a b c \"]"},
      {u"{ | }", u"\"\" + m.parse(\"a b c z\", a) + a", u"null[\"a b c \"]"},
      {u"{[x]*|[y]*}", u"\"\" + m.parse(\"a b c z\", a) + a", u"null[\"a b c \"]"},
      {u"{[]|[]}", u"\"\" + m.parse(\"a b c y\", a) + a", u"適合する書式が見つかりません[]"},
      {u"{|}", u"m.find(new StringParser(\"a b c z\"))", u"0"},
  };
  for (const auto& c : cases) {
    const std::u16string script = u"var m = new UsageMatcher(\"(%s) " + Times(c.part, 40) +
                                  u" z\"); String[] a = new String[](); return " + c.call + u";";
    EXPECT_EQ(RunScript(ctx, script.c_str()), c.result) << &c - cases;
  }
  const std::u16string find = u"var m = new UsageMatcher(\"" + Times(u"{[]|[]}", 40) +
                              u" z\"); var p = new StringParser(\"a b c z\"); return m.find(p) + \":\" + p.getIndex();";
  EXPECT_EQ(RunScript(ctx, find.c_str()), u"6:0");
}

// A usage that fails to compile used to leave its half-built tree in
// force: after new UsageMatcher("((x") or a failed setUsage("((x"), any
// text matched. A matcher that never compiled now matches nothing; one
// that had compiled goes back to that usage, whose text it kept.
TEST_F(StringAttackTest, AUsageThatFailsToCompileLeavesNoHalfBuiltPattern) {
  const kavren_test::ScriptCase cases[] = {
      {u"var m = new UsageMatcher(\"((x\"); return \"[\" + m + \"]\" + m.parse(\"zzz\") + m.find(new StringParser(\"zzz\"));",
       u"[]-1"},
      {u"var m = new UsageMatcher(\"x\"); try { m.setUsage(\"((y\"); } catch (e) {}"
       u" return \"[\" + m + \"]\" + m.parse(\"zzz\") + \":\" + m.parse(\"x\") + m.find(new StringParser(\"a x\"));",
       u"[x]zzz が x と一致しません:null2"},
      {u"var m = new UsageMatcher(\"((\"); try { m.setUsage(\"((\"); } catch (e) {} return m.parse(\"zzz\");", u""},
      // A clean compile afterwards works again.
      {u"var m = new UsageMatcher(\"((\"); m.setUsage(\"(%t)\"); String[] a = new String[](); m.parse(\"q\", a);"
       u" return \"\" + m + a;",
       u"(%t)[\"q\"]"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

using StringAttackHeap = HeapBalancedTest;

// Parsers attached, re-attached, copied and failed; matchers compiled,
// failed and copied; codec errors raised: the machine's heap ends as it
// began.
TEST_F(StringAttackHeap, ErrorPathsGiveBackEveryBlock) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0x02);
  auto* ctx = new KSContext(vm, nullptr);
  const char16_t* scripts[] = {
      u"var s = \"a b\"; var p = new StringParser(); p.attachString(s); p.attachString(s); var q = new "
      u"StringParser(p); s += \"c\"; q.getString(); p.releaseString(); p.releaseString(); return q.getString();",
      u"StringParser p = new StringParser(\"x\"); String s = \"y\"; p.attachString(s); p = p; try { p = 5; } catch (e) {}"
      u" return p;",
      u"UsageMatcher m = new UsageMatcher(\"((\"); try { m.setUsage(\"((\"); } catch (e) {} try { m = \"((\"; } "
      u"catch (e) {} UsageMatcher c = new UsageMatcher(\"(%t)\"); c = m; return m.parse(\"x\");",
      u"var m = new UsageMatcher(\"(%t) {(%t)|(%s)}\"); String[] a = new String[](); var p = new StringParser(\"a b "
      u"c\"); m.parseNext(p, a); try { m.parseNext(p); } catch (e) {} m.parse(\"q\", a); return m.find(p);",
      u"Uint8Pointer b = new Uint8Pointer(4); try { String.decode(1, b, 5); } catch (e) {} try { "
      u"String.encodeHex(b, 9); } catch (e) {} return \"A\".encodeTo(4);",
      u"char[] c = new char[](); c.add(0x61); try { new String(c, 1, 5); } catch (e) {} try { \"a\".charAt(9); } "
      u"catch (e) {} try { String.format(); } catch (e) {} return \"a,b\".encodeCSVString();",
      u"var p = new StringParser(\"1 2 x\"); long[] a = new long[](); p.parseIntegerArray(a, 2000000000); String[] v = "
      u"new String[](); p.parseCommaSeparatedValues(v); try { p.parseIntegerArray(null, 1); } catch (e) {} return a;",
  };
  for (size_t i = 0; i < std::size(scripts); ++i) {
    const std::u16string result = RunScript(ctx, scripts[i]);
    EXPECT_NE(result, u"<compile error>") << i;
    EXPECT_EQ(result.rfind(u"!", 0), std::u16string::npos) << i;
  }
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// "s += x" appends in place when one pointer alone holds the String; every
// other holder (a literal run again, a function's result, a global, a
// closure, an array element, a parameter, an iteration, a parser) must
// see what "s = s + x" leaves. Each script runs in both forms; the texts
// agree, and neither form fails to compile.
TEST_F(StringAttackTest, AppendInPlaceLeavesWhatPlusThenAssignmentLeaves) {
  const char* scripts[] = {
      "var r = \"\"; for (var i = 0; i < 3; i++) { var s = \"a\"; s += \"b\"; r += s; } return r;",
      "function f() { return \"x\"; } var s = f(); s += \"y\"; s += \"z\"; return f() + \",\" + s;",
      "var g = \"k\"; function f() { return g; } var s = f(); s += \"y\"; return g + \",\" + s;",
      "class C { String t = \"m\"; } var c = new C(); var s = c.t; s += \"z\"; var d = new C(); return c.t + d.t + s;",
      "class C { String t = \"m\"; } var c = new C(); c.t += \"z\"; c.t += \"w\"; var d = new C(); return c.t + d.t;",
      "var s = \"a\"; var f = function() { return s; }; s += \"b\"; return f() + s;",
      "var s = \"a\"; var t = s; t += \"b\"; t += \"c\"; return s + t;",
      "function f(p) { p += \"!\"; p += \"?\"; return p; } var s = \"q\"; var t = f(s); return s + t + f(\"w\");",
      "function f(String p) { p += \"!\"; return p; } String s = \"q\"; var t = f(s); return s + t;",
      "var s = \"x\"; s += s += \"y\"; return s;",
      "var a = [\"p\"]; a[0] += \"q\"; var b = a; b[0] += \"r\"; return a[0] + b[0];",
      "var a = [\"p\"]; var s = a[0]; s += \"q\"; a[0] += \"r\"; return a[0] + s;",
      "var s = \"ab\"; var r = \"\"; for (var i = 0; i < s.length(); i++) { if (i < 4) s += \"c\"; r += s.charAt(i); } return r + s;",
      "var s = \"a b\"; var p = new StringParser(); p.attachString(s); s += \" c\"; return p.getString() + \"|\" + s;",
      "var s = \"\\ud83d\"; s += \"\\ude00\"; s += \"\\ud83d\\ude00\"; return s + s.length();",
      "var s = \"a\"; try { s += nothing(); } catch (e) { s += \"!\"; } return s;",
      "var s = \"a\"; s += 1; s += 2.5; s += null; s += true; s += [1, 2]; return s;",
      "String s = null; try { s += \"a\"; } catch (e) { return \"caught\"; } return s;",
      "var s = \"a\"; var t = s += \"b\"; t += \"c\"; s += \"d\"; return s + \",\" + t;",
      "var s = \"\"; for (var i = 0; i < 200; i++) s += \"ab\"; var t = s; s += \"!\"; return t.length() + \",\" + s.length();",
  };
  const std::regex append(R"((\w+(?:\[\w+\]|\.\w+)?) \+= ([^;]+);)");
  for (size_t i = 0; i < std::size(scripts); ++i) {
    const std::string plus = std::regex_replace(scripts[i], append, "$1 = $1 + ($2);");
    ASSERT_NE(plus, scripts[i]) << i;
    const std::u16string inPlace = RunScript(ctx, std::u16string(scripts[i], scripts[i] + std::strlen(scripts[i])).c_str());
    const std::u16string rebuilt = RunScript(ctx, std::u16string(plus.begin(), plus.end()).c_str());
    EXPECT_NE(inPlace, u"<compile error>") << i;
    EXPECT_EQ(inPlace, rebuilt) << i << ": " << scripts[i] << "\n" << plus;
  }
}

}  // namespace
