// Block scopes made by their first declaration, scopes recycled call after
// call with the names of another function, argument arrays of every size
// reused, and names that shadow or come late: each gives what a scope made
// afresh gave.
#include <gtest/gtest.h>

#include <string>

#include "kavren/ks_code.h"
#include "kavren_test_support.h"
#include "zsl/zsl_heap.h"

namespace ks_block_scope_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;
using kavren_test::ScriptCase;

class BlockScopes : public MachineTest {};

TEST_F(BlockScopes, ABlockThatDeclaresLateStillGivesItsVariablesToItsClosures) {
  const ScriptCase cases[] = {
      // The closure is made before the block has declared anything: it
      // still sees what the block declares afterwards.
      {u"var g; for (var i = 0; i < 1; i++) { g = function() { return y; }; var y = 7; } return g();", u"7"},
      {u"var g; if (true) { g = function() { return y * 2; }; var y = 4; } return g();", u"8"},
      {u"var g; while (g == null) { g = function() { return w; }; var w = 3; } return g();", u"3"},
      // Each pass has a scope of its own: the body's x is the outer one
      // until the body declares its own.
      {u"var x = 1; var s = 0; for (var i = 0; i < 3; i++) { s += x; var x = 10; s += x; } return s * 100 + x;",
       u"3301"},
      // A variable of a block is gone after it; an empty block binds nothing.
      {u"if (true) { var q = 1; } return q;", u"!未定義シンボル 'q'"},
      {u"var n = 0; for (var i = 0; i < 5; i++) { } for (var i = 0; i < 4; i++) { n++; } return n;", u"4"},
      // Closures made in each pass keep their own pass's variable.
      {u"var a = []; for (var i = 0; i < 3; i++) { var v = i * 5; a[i] = function() { return v; }; } "
       u"return a[0]() + a[1]() * 10 + a[2]() * 100;",
       u"1050"},
      // A catch name and a for-in variable go into a block scope too.
      {u"var t = \"\"; for (k in {a: 1, b: 2}) { t += k; } try { throw \"e\"; } catch (e) { t += e; } return t;",
       u"abe"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, sizeof cases / sizeof *cases);
}

TEST_F(BlockScopes, NamesThatShadowOrComeLateAreFoundAsBefore) {
  const ScriptCase cases[] = {
      // A local hides a global of the same name, in the function only.
      {u"var v = 1; function f() { var v = 2; return v; } return f() * 10 + v;", u"21"},
      {u"var fib = 5; function g(fib) { return fib + 1; } return g(10) * 10 + fib;", u"115"},
      // A global defined after the function that reads it.
      {u"function f() { return late; } var late = 5; return f();", u"5"},
      {u"function f() { return late; } var late = 5; var a = f(); late = 6; return a * 10 + f();", u"56"},
      // A member changed after a call read it: the next call reads the new
      // value; a member of another instance stays its own.
      {u"class K { var n = 1; function get() { return n; } } var k = new K(); var a = k.get(); k.n = 4; "
       u"var other = new K(); return a * 100 + k.get() * 10 + other.get();",
       u"141"},
      // A method and a global of the same name: inside the class the
      // method wins.
      {u"function size() { return 1; } class C { function size() { return 2; } function run() { return size(); } } "
       u"return new C().run() * 10 + size();",
       u"21"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, sizeof cases / sizeof *cases);
}

TEST_F(BlockScopes, RecycledScopesAndArgumentArraysBindEachCallsOwnValues) {
  const ScriptCase cases[] = {
      // Deep recursion: each call's scope and arguments come from the
      // recycle caches of the calls before it.
      {u"function f(a, b) { return a <= 0 ? b : f(a - 1, b + a); } return f(300, 0);", u"45150"},
      // Two functions of different parameter names called in turn: a
      // recycled scope's kept record takes the other name.
      {u"function p(x) { return x + 1; } function q(longerName) { return longerName * 2; } "
       u"var s = 0; for (var i = 0; i < 50; i++) s += p(i) + q(i); return s;",
       u"3725"},
      {u"function p(x) { return x; } function q(y) { return x; } p(1); return q(2);", u"!未定義シンボル 'x'"},
      // More locals than a recycled scope keeps, then fewer.
      {u"function w(a) { var b = a + 1; var c = b + 1; var d = c + 1; var e = d + 1; var f = e + 1; "
       u"var g = f + 1; var h = g + 1; var i = h + 1; var j = i + 1; return j; } "
       u"function one(z) { return z; } var s = 0; for (var k = 0; k < 20; k++) s += w(k) + one(k); return s;",
       u"560"},
      // Nine arguments (more than a recycled array keeps), then one, then
      // none.
      {u"function m(a, b, c, d, e, f, g, h, i) { return a + b + c + d + e + f + g + h + i; } "
       u"function one(a) { return a; } function none() { return 100; } "
       u"var s = 0; for (var k = 0; k < 20; k++) s += m(1, 2, 3, 4, 5, 6, 7, 8, 9) + one(k) + none(); return s;",
       u"3090"},
      // A default value binds in a recycled scope too.
      {u"function two(a, b = 3) { return a + b; } two(1, 2); return two(5);", u"8"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, sizeof cases / sizeof *cases);
}

TEST_F(BlockScopes, WarmCallsAndLoopsHoldNoMoreHeapBlocksRunAfterRun) {
  const char16_t* const kScripts[] = {
      u"function f(a, b) { return a <= 0 ? b : f(a - 1, b + a); } return f(200, 0);",
      u"function p(x) { var y = x; return y; } function q(u, v) { return u + v; } var s = 0; "
      u"for (var i = 0; i < 200; i++) { s += p(i) + q(i, 1); } return s;",
      u"var g; var s = 0; for (var i = 0; i < 200; i++) { if (i % 2) { var t = i; s += t; } "
      u"g = function() { return s; }; } return g();",
  };
  for (const char16_t* script : kScripts) {
    // Two rounds fill the recycle caches; the runs after them hold the
    // same blocks each time.
    uint32_t blocks[3] = {};
    std::u16string first;
    for (int round = 0; round < 5; ++round) {
      const std::u16string result = RunScript(ctx, script);
      if (round == 0) first = result;
      EXPECT_EQ(result, first);
      if (round >= 2) blocks[round - 2] = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    }
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first[0], u'!');
    const std::string name(script, script + std::char_traits<char16_t>::length(script));
    EXPECT_EQ(blocks[1], blocks[0]) << name;
    EXPECT_EQ(blocks[2], blocks[0]) << name;
  }
}

TEST(BlockScopeStream, ReadingAheadStopsAtANullNodeAndOutsideTheWindow) {
  KSParenthesis root(nullptr, KSParenthesis::kRoot, 0);
  root.AddCode(new KSCodeSymbol(u"a", 0));
  root.AddCode(new KSCodeSymbol(u"b", 1));
  root.AddCode(nullptr);
  root.AddCode(new KSCodeSymbol(u"d", 3));
  struct Case {
    int32_t start, end, position, ahead;
    int32_t expected;  // index of the node in root, or -1 for none
  };
  const Case cases[] = {
      {0, -1, 0, 1, 1}, {0, -1, 0, 2, -1}, {0, -1, 0, 3, -1},  // the null node ends the stream
      {0, -1, 3, 0, 3}, {0, -1, 2, 1, -1}, {3, -1, 0, 0, 3},   // past it, and a window after it
      {0, 2, 0, 1, 1},  {0, 2, 0, 2, -1},  {0, 2, 1, 1, -1},   // the window's end
      {1, 4, 0, 0, 1},  {1, 4, -1, 1, -1}, {1, 4, 0, -1, -1},  // a negative position or count
      {0, 40, 3, 0, 3}, {0, 40, 3, 1, -1}, {0, 40, 1000000, 1, -1},
  };
  for (const Case& c : cases) {
    KSCodeStream stream(&root, c.start, c.end);
    stream.SetPosition(c.position);
    KSCode* expected = c.expected < 0 ? nullptr : root.GetCodeAt(static_cast<uint32_t>(c.expected));
    KSCode* seen = c.ahead == 0 ? stream.PeekCode(0) : stream.PeekCode(c.ahead);
    EXPECT_EQ(seen, expected) << c.start << " " << c.end << " " << c.position << " " << c.ahead;
  }
}

}  // namespace ks_block_scope_test
