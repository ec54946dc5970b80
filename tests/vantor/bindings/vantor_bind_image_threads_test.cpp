// Image from two script threads at once: a lock view read on one while the
// other releases and re-creates the buffer, and two images each drawn into
// the other on two threads. The fixture checks that both heaps return to
// their starting counts; freed engine memory is poisoned, so a read of it
// is reported.
#include <string>
#include <thread>

#include "tests/vantor/bindings/image_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_threads_test {

constexpr char kOutOfBounds[] = "PointerOutOfBoundsException";

// Runs first(argument) once and second() rounds times, each on its own
// script thread; answers first's value and the number of second's runs
// that ended without an exception (-1 for an exception in first), and
// counts the other exceptions of second by text.
struct Runs {
  int64_t first = 0;
  int64_t clean = 0;
  int64_t outOfBounds = 0;
  int64_t other = 0;
};

class ImageThreadsScript : public ImageScript {
 protected:
  Runs RunPair(const char16_t* first, const char16_t* second, int rounds) {
    LFunctionObj* lives[2] = {Global(first), Global(second)};
    Runs runs;
    if (!lives[0] || !lives[1]) {
      ADD_FAILURE() << "missing function";
      return runs;
    }
    std::thread threads[2];
    for (int t = 0; t < 2; t++)
      threads[t] = std::thread([&, t] {
        LContext context(m_vm);
        LContext::SetCurrent(&context);
        for (int n = 0; n < (t ? rounds : 1); n++) {
          const LContext::CallResult run = context.SyncCallFunction(lives[t], nullptr, 0);
          if (t == 0) {
            runs.first = run.exception ? -1 : int64_t(run.value.m_slot);
          } else if (!run.exception) {
            runs.clean++;
          } else if (ExceptionText(run).rfind(kOutOfBounds, 0) == 0) {
            runs.outOfBounds++;
          } else {
            runs.other++;
          }
        }
        LContext::SetCurrent(nullptr);
      });
    for (std::thread& thread : threads) thread.join();
    return runs;
  }
};

// A view read or written on one thread while the other releases and
// re-creates the image's buffer: a run either finishes on live memory or
// raises PointerOutOfBoundsException at its first access after the
// revocation; none touches the freed buffer.
TEST_F(ImageThreadsScript, AViewReadOnOneThreadWhileAnotherReleasesTheBuffer) {
  const struct {
    const char16_t* name;
    const char16_t* use;  // through the view v of the shared image's 64 x 64 pixels
  } cases[] = {
      {u"loads", u"long s = 0; for (int k = 0; k < 16384; k += 4) s += v[k];"},
      {u"stores", u"for (int k = 0; k < 16384; k += 4) v[k] = 7;"},
  };
  std::u16string source =
      u"Quillon4.Image shared;\n"
      u"long make() { shared = new Quillon4.Image(); return shared.createImage(64, 64, 0x4000001, 32, 0, 1, 0) ? 0 : -1; }\n"
      u"long releaser() { long ok = 0; for (int i = 0; i < 2000; i++) {\n"
      u"  shared.releaseBuffer(); if (shared.createImage(64, 64, 0x4000001, 32, 0, 1, 0)) ok++; } return ok; }\n"
      u"long end() { shared = null; return 0; }\n";
  int index = 0;
  for (const auto& c : cases)
    source += u"long reader" + std::u16string(1, char16_t(u'0' + index++)) +
              u"() { int32 info[10]; uint8* v = shared.lockBuffer(info, 3, null); if (v == null) return 0;\n  " + c.use +
              u" shared.unlockBuffer(3); return 1; }\n";
  Script(source);
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].name).ToMultiByte());
    ASSERT_EQ(Value(u"make"), 0);
    const std::u16string reader = u"reader" + std::u16string(1, char16_t(u'0' + k));
    const Runs runs = RunPair(u"releaser", reader.c_str(), 1500);
    EXPECT_EQ(runs.first, 2000);
    EXPECT_EQ(runs.clean + runs.outOfBounds, 1500);
    EXPECT_EQ(runs.other, 0);
  }
  Value(u"end");
}

// Two images each drawn into the other on two threads (A takes B's lock
// beside its own while B takes A's): the pair is taken without deadlock,
// and every call runs.
TEST_F(ImageThreadsScript, TwoImagesDrawnIntoEachOtherOnTwoThreadsNeverWaitForEver) {
  const struct {
    const char16_t* name;
    const char16_t* call;  // into x from y
  } cases[] = {
      {u"copyImage", u"x.copyImage(y, 1, 1, null)"},
      {u"blendAddImage", u"x.blendAddImage(y, 0, 0, null)"},
      {u"enlargeHalfImage", u"x.enlargeHalfImage(y)"},
  };
  std::u16string source =
      u"Quillon4.Image a; Quillon4.Image b;\n"
      u"long make() { a = new Quillon4.Image(); b = new Quillon4.Image();\n"
      u"  a.createImage(32, 32, 0x4000001, 32, 0, 1, 0); b.createImage(32, 32, 0x4000001, 32, 0, 1, 0); return 0; }\n"
      u"long end() { a = null; b = null; return 0; }\n";
  int index = 0;
  for (const auto& c : cases) {
    const std::u16string n(1, char16_t(u'0' + index++));
    for (const char16_t* way : {u"ab", u"ba"}) {
      source += u"long draw" + std::u16string(way) + n + u"() { Quillon4.Image x = " + way[0] + u"; Quillon4.Image y = " +
                way[1] + u"; long done = 0;\n  for (int i = 0; i < 3000; i++) { " + c.call +
                u"; done++; } return done; }\n";
    }
  }
  Script(source);
  Value(u"make");
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].name).ToMultiByte());
    const std::u16string n(1, char16_t(u'0' + k));
    const std::u16string ab = u"drawab" + n, ba = u"drawba" + n;
    const Runs runs = RunPair(ab.c_str(), ba.c_str(), 1);
    EXPECT_EQ(runs.first, 3000);
    EXPECT_EQ(runs.clean, 1);
  }
  Value(u"end");
}

}  // namespace vantor_bind_image_threads_test
}  // namespace VantorCompilerTest
