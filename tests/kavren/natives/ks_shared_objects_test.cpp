// Script objects shared by two script threads: calls on one native object
// are serialised, the receiver lives for the whole call (a dispose on the
// other thread frees it after the call, and later calls raise), and plain
// script objects hand their members over whole. Each case runs a fixed
// number of rounds on each thread; the answer is the rounds both threads
// finished, so a crash, a hang or a lost round shows.
#include <gtest/gtest.h>

#include <string>

#include "natives_test_support.h"

namespace {

constexpr int kRounds = 3000;

std::u16string Number(int value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

class SharedObjects : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }

  struct Case {
    const char16_t* name;
    const char16_t* setup;   // makes "box.o" (and whatever the threads need)
    const char16_t* first;   // one round of the first thread; "o" is box.o
    const char16_t* second;  // one round of the second thread
  };

  // Both threads' rounds, each in a try block (a refused call is a script
  // exception, not a lost round): "rounds,rounds".
  std::u16string RunShared(const Case& c, int rounds = kRounds) {
    const std::u16string n = Number(rounds);
    const std::u16string text =
        u"class First implements Runnable { var box; var n = 0; function run() { for (var i = 0; i < " + n +
        u"; i++) { try { var o = box.o; " + c.first +
        u" } catch (e) { } n++; } } } "
        u"class Second implements Runnable { var box; var n = 0; function run() { for (var i = 0; i < " + n +
        u"; i++) { try { var o = box.o; " + c.second +
        u" } catch (e) { } n++; } } } "
        u"var box = new Object(); box.o = null; " + c.setup +
        u" var a = new First(); a.box = box; var b = new Second(); b.box = box; "
        u"var ta = new Thread(a); var tb = new Thread(b); ta.start(); tb.start(); ta.join(); tb.join(); "
        u"box.o = null; return \"\" + a.n + \",\" + b.n;";
    return Run(text.c_str());
  }
  std::u16string Expected(int rounds = kRounds) { return Number(rounds) + u"," + Number(rounds); }
};

// A plain script value replaced on one thread while the other reads it.
TEST_F(SharedObjects, MembersReplacedWhileAnotherThreadReadsThem) {
  const Case cases[] = {
      {u"object", u"", u"box.o = new Object();", u"if (o != null) o.toString();"},
      {u"literal", u"", u"box.o = { a: 1, b: \"x\" };", u"if (o != null) o.toString();"},
      {u"instance", u"class P { var x = 1; function f() { return x; } }", u"box.o = new P();",
       u"if (o != null) o.f();"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunShared(c), Expected()) << std::string(c.name, c.name + 4);
}

}  // namespace
