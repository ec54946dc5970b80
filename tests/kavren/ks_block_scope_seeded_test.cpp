// Seeded programs of blocks, closures, exceptions and calls of every
// parameter count: a block whose scope is made by its first declaration
// gives what a block made with its scope gives (the same program with a
// declaration of an unused name opening every block), a run on a machine
// whose recycle caches hold the records of other programs gives what a
// fresh machine gives, two script threads on one machine give what one
// gives, and a machine let go gives back every heap block. Reading ahead
// in a code stream follows its window and null rule for every window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "zsl/zsl_heap.h"

namespace ks_block_scope_seeded_test {
using kavren_test::RunCompiledScript;
using kavren_test::RunScript;

// Names the programs bind and read: short ones, ones outside the BMP, and
// the names of one function's parameters reused by another.
const char16_t* const kNames[] = {u"a",  u"b",  u"c",  u"x",  u"y",  u"v", u"w", u"\U0001D4B6", u"\U0001D4B7",
                                  u"p0", u"p1", u"p2", u"q"};
constexpr int kNameCount = sizeof kNames / sizeof *kNames;

class ProgramMaker {
 public:
  // eager: every block opens with a declaration of a name no one reads,
  // so its scope exists from its first statement on.
  ProgramMaker(uint32_t seed, bool eager) : m_random(seed), m_bEager(eager) {}

  std::u16string Make() {
    m_nFunctions = Pick(1, 4);
    for (int i = 0; i < m_nFunctions; ++i) {
      const int counts[] = {0, 1, 2, 3, 5, 8, 9, 11};
      std::vector<int> order(kNameCount);
      for (int n = 0; n < kNameCount; ++n) order[static_cast<size_t>(n)] = n;
      std::shuffle(order.begin(), order.end(), m_random);
      order.resize(static_cast<size_t>(counts[Pick(0, 7)]));
      m_params[i] = order;
      m_defaults[i] = Pick(0, order.size() < 2 ? static_cast<int>(order.size()) : 2);
    }
    std::u16string text = u"var out = \"\"; var H = []; var hn = 0; var depth = 0; var calls = 0; ";
    for (int n = 0; n < kNameCount; ++n) {
      if (Pick(0, 9) < 7) text += u"var " + std::u16string(kNames[n]) + u" = " + Number(n + 1) + u"; ";
    }
    for (int i = 0; i < m_nFunctions; ++i) {
      const std::vector<int>& params = m_params[i];
      text += u"function F" + Number(i) + u"(";
      for (size_t p = 0; p < params.size(); ++p) {
        if (p) text += u", ";
        text += kNames[params[p]];
        if (static_cast<int>(p) >= static_cast<int>(params.size()) - m_defaults[i]) text += u" = " + Number(Pick(0, 9));
      }
      // A budget of calls keeps the recursion of loops small.
      text += u") { depth = depth + 1; calls = calls + 1; if (depth > 8 || calls > 120) { depth = depth - 1; "
              u"return \"D\"; } ";
      for (int s = Pick(1, 6); s > 0; --s) text += Statement(1, true) + u" ";
      text += u"depth = depth - 1; return \"r" + Number(i) + u"\"; } ";
    }
    for (int s = Pick(2, 8); s > 0; --s) {
      text += u"try { " + Statement(1, false) + u" } catch (e) { out += \"T\" + e; } ";
    }
    // The closures run after every call has returned and its scopes were
    // recycled.
    text += u"for (var z = 0; z < hn; z++) { try { out += \"[\" + H[z]() + \"]\"; } catch (e) { out += \"[!\" + e + "
            u"\"]\"; } } return out;";
    return text;
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
  static std::u16string Number(int n) {
    std::u16string digits;
    do {
      digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
      n /= 10;
    } while (n);
    return digits;
  }
  std::u16string Name() { return kNames[Pick(0, kNameCount - 1)]; }
  std::u16string Expression(int depth = 0) {
    const int r = Pick(0, 99);
    if (depth > 2 || r < 30) return Pick(0, 9) < 4 ? Number(Pick(0, 9)) : Name();
    if (r < 60) return u"(" + Expression(depth + 1) + u" + " + Expression(depth + 1) + u")";
    if (r < 75) return u"(" + Expression(depth + 1) + u" * 3)";
    if (r < 85 && m_nLoops) return u"i" + Number(Pick(0, m_nLoops - 1));
    return Expression(depth + 1);
  }
  std::u16string Condition() {
    switch (Pick(0, 3)) {
      case 0: return u"true";
      case 1: return u"false";
      case 2: return Expression() + u" > " + Number(Pick(0, 9));
      default: return u"hn % 2 == " + Number(Pick(0, 1));
    }
  }
  std::u16string Block(int depth, bool inFunction) {
    std::u16string text = u"{ ";
    if (m_bEager) text += u"var eager" + Number(m_nBlocks) + u" = 0; ";
    ++m_nBlocks;
    for (int s = Pick(0, 4); s > 0; --s) text += Statement(depth + 1, inFunction) + u" ";
    return text + u"}";
  }
  std::u16string Tag() { return Number(++m_nTags); }
  std::u16string Statement(int depth, bool inFunction) {
    int r = Pick(0, 99);
    if (depth > 3) r /= 2;
    if (r < 18) return u"var " + Name() + u" = " + Expression() + u";";
    if (r < 25) return u"try { " + Name() + u" = " + Expression() + u"; } catch (e) { out += \"=!\"; }";
    if (r < 40) {
      const std::u16string tag = Tag();
      return u"try { out += \"<" + tag + u":\" + " + Expression() + u" + \">\"; } catch (e) { out += \"<" + tag +
             u"!\" + e + \">\"; }";
    }
    // A closure made here, before or after the block's declarations.
    if (r < 50) return u"H[hn] = function() { return \"" + Tag() + u":\" + " + Expression() + u"; }; hn++;";
    if (r < 55 && inFunction) return u"if (" + Condition() + u") { return " + Expression() + u"; }";
    if (r < 60) return u"if (" + Condition() + u") throw \"t" + Tag() + u"\";";
    if (r < 66) {
      const int f = Pick(0, m_nFunctions - 1);
      const int count = static_cast<int>(m_params[f].size()) - Pick(0, m_defaults[f]);
      std::u16string args;
      for (int a = 0; a < count; ++a) args += (a ? u", " : u"") + Expression(2);
      return u"try { out += F" + Number(f) + u"(" + args + u"); } catch (e) { out += \"!\" + e; }";
    }
    if (r < 74) {
      const std::u16string condition = Condition();
      const std::u16string then = Block(depth, inFunction);
      return u"if (" + condition + u") " + then + u" else " + Block(depth, inFunction);
    }
    if (r < 86) {
      const std::u16string i = u"i" + Number(m_nLoops++);
      const std::u16string bound = Number(Pick(1, 3));
      std::u16string text = r < 82 ? u"for (var " + i + u" = 0; " + i + u" < " + bound + u"; " + i + u"++) " +
                                         Block(depth, inFunction)
                                   : u"var " + i + u" = 0; while (" + i + u" < " + bound + u") { " + i + u" = " + i +
                                         u" + 1; if (true) " + Block(depth, inFunction) + u" }";
      --m_nLoops;
      return text;
    }
    if (r < 94) {
      const std::u16string e = u"e" + Number(m_nCatches++);
      const std::u16string body = Block(depth, inFunction);
      std::u16string handler = Block(depth, inFunction);
      handler.insert(handler.size() - 1, u"H[hn] = function() { return \"c\" + " + e + u"; }; hn++; ");
      std::u16string text = u"try " + body + u" catch (" + e + u") " + handler + u" finally " +
                            Block(depth, inFunction);
      --m_nCatches;
      return text;
    }
    std::u16string body = Block(depth, inFunction);
    body.insert(body.size() - 1, u"H[hn] = function() { return k; }; hn++; ");
    return u"for (k in {m: 1, n: 2}) " + body;
  }

  std::mt19937 m_random;
  bool m_bEager;
  int m_nFunctions = 0;
  std::vector<int> m_params[4];
  int m_defaults[4] = {};
  int m_nLoops = 0;
  int m_nCatches = 0;
  int m_nTags = 0;
  int m_nBlocks = 0;
};

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The result of a program on a machine of its own, and whether letting the
// machine go gave back every block the run took.
std::u16string RunAlone(const std::u16string& program, bool* balanced) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  const std::u16string result = RunScript(ctx, program.c_str());
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  *balanced = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks == before;
  return result;
}

constexpr uint32_t kSeeds = 400;

TEST(SeededBlockScopes, ABlockThatDeclaresLateGivesWhatABlockWithItsScopeGives) {
  int outcomes[2] = {};  // programs that end normally, that end in an exception
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    const std::u16string late = ProgramMaker(seed, false).Make();
    const std::u16string eager = ProgramMaker(seed, true).Make();
    bool balancedLate = false;
    bool balancedEager = false;
    const std::u16string result = RunAlone(late, &balancedLate);
    EXPECT_EQ(Narrow(result), Narrow(RunAlone(eager, &balancedEager))) << "seed " << seed << ": " << Narrow(late);
    EXPECT_TRUE(balancedLate) << "seed " << seed << ": " << Narrow(late);
    EXPECT_TRUE(balancedEager) << "seed " << seed << ": " << Narrow(eager);
    ++outcomes[!result.empty() && result[0] == u'!' ? 1 : 0];
  }
  // The programs reach their closures, not only their first fault.
  EXPECT_GT(outcomes[0], static_cast<int>(kSeeds / 2));
}

TEST(SeededBlockScopes, AMachineWhoseCachesHoldOtherProgramsRecordsGivesWhatAFreshOneGives) {
  std::vector<std::u16string> programs;
  std::vector<std::u16string> fresh;
  for (uint32_t seed = 0; seed < kSeeds; seed += 2) {
    programs.push_back(ProgramMaker(seed + 1000, false).Make());
    bool balanced = false;
    fresh.push_back(RunAlone(programs.back(), &balanced));
  }
  // One machine runs them all, twice over: each run binds its names in
  // scopes, records and argument arrays the runs before it left.
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new Kavren::KSContext(vm, nullptr);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < programs.size(); ++i) {
      EXPECT_EQ(Narrow(RunScript(ctx, programs[i].c_str())), Narrow(fresh[i])) << round << " " << i;
    }
  }
  delete ctx;
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
}

TEST(SeededBlockScopes, TwoScriptThreadsOnOneMachineGiveWhatOneThreadGives) {
  // Each thread's context has recycle caches of its own; the machine, its
  // classes and its lock are shared.
  constexpr int kThreads = 2;
  constexpr uint32_t kPerThread = 60;
  std::vector<std::u16string> programs[kThreads];
  std::vector<std::u16string> expected[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      programs[t].push_back(ProgramMaker(5000 + static_cast<uint32_t>(t) * kPerThread + i, false).Make());
      bool balanced = false;
      expected[t].push_back(RunAlone(programs[t].back(), &balanced));
    }
  }
  std::vector<std::u16string> seen[kThreads];
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([vm, t, &programs, &seen] {
        Kavren::KSContext context(vm, nullptr);
        for (int round = 0; round < 2; ++round) {
          for (const std::u16string& program : programs[t]) seen[t].push_back(RunScript(&context, program.c_str()));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), 2 * kPerThread);
    for (uint32_t i = 0; i < seen[t].size(); ++i) {
      EXPECT_EQ(Narrow(seen[t][i]), Narrow(expected[t][i % kPerThread])) << t << " " << i;
    }
  }
}

// One compiled program run again and again keeps on its name nodes where
// each name was found and that a leading name was no class: the runs
// after the first, and two threads running the one program at once, meet
// the names in other frames and records and give what a fresh compile on
// a fresh machine gives.

TEST(SeededBlockScopes, OneCompiledProgramRunAgainAndOnTwoThreadsGivesWhatAFreshOneGives) {
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  auto* vm = new Kavren::KSVirtualMachine;
  vm->Initialize(0);
  {
    Kavren::KSContext main(vm, nullptr);
    for (uint32_t seed = 0; seed < kSeeds / 4; ++seed) {
      const std::u16string program = ProgramMaker(seed + 7000, false).Make();
      bool balanced = false;
      const std::u16string fresh = RunAlone(program, &balanced);
      auto* script = new Kavren::KSScript;
      Kavren::KSSourceParser parser(program.c_str());
      MSystem::SParserErrorTracer tracer;
      if (script->CompileParser(&main, parser, &tracer) != 0) {
        script->Release();
        EXPECT_EQ(fresh.substr(0, 1), u"!") << "seed " << seed;
        continue;
      }
      for (int run = 0; run < 3; ++run)
        EXPECT_EQ(Narrow(RunCompiledScript(&main, script)), Narrow(fresh)) << "seed " << seed << " run " << run;
      std::u16string seen[2];
      std::vector<std::thread> threads;
      for (int t = 0; t < 2; ++t) {
        threads.emplace_back([vm, script, t, &seen] {
          Kavren::KSContext context(vm, nullptr);
          for (int run = 0; run < 3; ++run) {
            const std::u16string out = RunCompiledScript(&context, script);
            if (run == 0 || out != seen[t]) seen[t] += out;
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (int t = 0; t < 2; ++t) EXPECT_EQ(Narrow(seen[t]), Narrow(fresh)) << "seed " << seed << " thread " << t;
      script->Release();
    }
    // The later runs took most names where the earlier ones found them.
    EXPECT_GT(main.GetPlaceHintHits(), 1000u);
  }
  vm->Reset();
  Kavren::KSObject::ReleaseWithoutContext(vm);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}

TEST(ClosuresKeptByARun, ThousandsOfClosuresThatHoldTheRunsScopeAreGivenBackWithTheMachine) {
  // Each closure's scope chain reaches the run's scope, which holds the
  // array of closures: a cycle far larger than a block's walk follows.
  const kavren_test::ScriptCase cases[] = {
      {u"var H = []; for (var i = 0; i < 3000; i++) { var v = i * 1; H[i] = function() { return v; }; } "
       u"return H[0]() + H[2999]();",
       u"2999"},
      // Recursion up to the call-depth guard, a closure kept at each level.
      {u"var H = []; var n = 0; function f(d) { if (true) { H[n] = function() { return d; }; n++; "
       u"for (var i = 0; i < 1; i++) { var k = d; f(d + 1); } } } try { f(0); } catch (e) { } var s = 0; "
       u"for (var j = 0; j < n; j++) s += H[j](); return n + \",\" + s;",
       u"1000,499500"},
      {u"var H = []; var n = 0; function f(d) { try { if (true) { H[n] = function() { return d + q; }; n++; "
       u"var q = 1; f(d + 1); } } catch (e) { H[n] = function() { return e; }; n++; throw e; } } "
       u"try { f(0); } catch (e) { } return n + \",\" + H[0]();",
       u"2000,1"},
  };
  for (const kavren_test::ScriptCase& c : cases) {
    bool balanced = false;
    EXPECT_EQ(Narrow(RunAlone(c.text, &balanced)), Narrow(c.result)) << Narrow(c.text);
    EXPECT_TRUE(balanced) << Narrow(c.text);
  }
}

class DefaultValues : public kavren_test::MachineTest {};

TEST_F(DefaultValues, ACallChangesOnlyItsOwnCopyOfANumberOrTextDefault) {
  const kavren_test::ScriptCase cases[] = {
      // ++ and -- change a number in place: the default of the next call
      // is still the one written.
      {u"function f(a = 3) { a++; return a; } f(); return f();", u"4"},
      {u"function f(a = 3) { ++a; return a; } f(); f(); return f();", u"4"},
      {u"function f(a = 3) { a--; return a; } f(); f(); return f();", u"2"},
      // What a call gave back of its default is the caller's to change.
      {u"function f(a = 3) { return a; } var x = f(); x++; x++; return f() * 10 + x;", u"35"},
      {u"function f(s = \"a\") { s += \"b\"; return s; } f(); return f();", u"ab"},
      // Given arguments are bound as before: the callee's ++ reaches the
      // caller's variable.
      {u"var x = 3; function f(a = 0) { a++; return a; } f(x); return x;", u"4"},
      // A typed parameter copied its default already; an array default
      // stays one array shared by the calls.
      {u"function f(int a = 3) { a++; return a; } f(); return f();", u"4"},
      {u"function f(a = [1]) { a[0]++; return a[0]; } f(); return f();", u"3"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, sizeof cases / sizeof *cases);
}

// Reading n nodes ahead, against the stream's rule: the window is
// [start, end) clamped to the array, a null node ends the stream, a
// negative position or count reads nothing. Arrays of 0, 1 and 4 nodes,
// with nulls at the front, the middle and the end, every window, position
// and count up to past the end.
TEST(BlockScopeStreamRule, ReadingAheadFollowsTheWindowAndTheNullNodeEverywhere) {
  const char* const kShapes[] = {"", "s", "0", "ssss", "s0ss", "sss0", "0sss", "s00s"};
  for (const char* shape : kShapes) {
    const int length = static_cast<int>(std::char_traits<char>::length(shape));
    Kavren::KSParenthesis root(nullptr, Kavren::KSParenthesis::kRoot, 0);
    for (int i = 0; i < length; ++i) {
      root.AddCode(shape[i] == 's' ? new Kavren::KSCodeSymbol(u"n", i) : nullptr);
    }
    for (int start = -1; start <= length + 1; ++start) {
      for (int end = -1; end <= length + 2; ++end) {
        for (int position = -2; position <= length + 2; ++position) {
          for (int ahead = -1; ahead <= length + 2; ++ahead) {
            Kavren::KSCodeStream stream(&root, start, end);
            stream.SetPosition(position);
            const int first = (start < 0 ? 0 : start) + position;
            const int limit = end < 0 || end > length ? length : end;
            Kavren::KSCode* expected = nullptr;
            if (ahead >= 0 && position >= 0) {
              bool ended = false;
              for (int at = first; at < first + ahead && !ended; ++at) ended = at >= limit || shape[at] != 's';
              const int last = first + ahead;
              if (!ended && last < limit) expected = root.GetCodeAt(static_cast<uint32_t>(last));
            }
            Kavren::KSCode* seen = ahead == 0 ? stream.PeekCode(0) : stream.PeekCode(ahead);
            EXPECT_EQ(seen, expected) << shape << " " << start << " " << end << " " << position << " " << ahead;
          }
        }
      }
    }
  }
  // A stream over nothing, and a window cut from another.
  Kavren::KSCodeStream empty;
  EXPECT_EQ(empty.PeekCode(0), nullptr);
  EXPECT_EQ(empty.PeekCode(3), nullptr);
  Kavren::KSParenthesis root(nullptr, Kavren::KSParenthesis::kRoot, 0);
  for (int i = 0; i < 6; ++i) root.AddCode(new Kavren::KSCodeSymbol(u"n", i));
  Kavren::KSCodeStream outer(&root, 1, 5);
  Kavren::KSCodeStream inner;
  inner.InitSubStream(outer, 1, 3);  // nodes 2 and 3
  EXPECT_EQ(inner.PeekCode(1), root.GetCodeAt(3));
  EXPECT_EQ(inner.PeekCode(2), nullptr);
  inner.InitSubStream(outer, 2, 40);  // clamped to the outer window: 3 and 4
  EXPECT_EQ(inner.PeekCode(1), root.GetCodeAt(4));
  EXPECT_EQ(inner.PeekCode(2), nullptr);
}

}  // namespace ks_block_scope_seeded_test
