// Image from two script threads at once: a lock view read on one while the
// other releases and re-creates the buffer, two images each drawn into
// the other on two threads, and every kind of opening waiting at the
// image's call gate. The fixture checks that both heaps return to
// their starting counts; freed engine memory is poisoned, so a read of it
// is reported.
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_composition.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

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


using ImageGateScript = StructureScript;

// Every Image call waits at the image's call gate, whichever way it opens:
// generated (reads by type), with a body that reads its own arguments,
// with a body that takes the gate beside a source's, and as the source of
// another image's call. While the test holds the gate, a call from another
// script thread is seen waiting there and ends once it is let go.
TEST_F(ImageGateScript, EveryKindOfOpeningWaitsAtTheImagesCallGate) {
  const struct {
    const char16_t* name;
    const char16_t* body;  // over the kept image i (16 x 12) and another image o
    int64_t value;
  } cases[] = {
      {u"generated", u"return i.getImageWidth();", 16},
      {u"generatedPointer", u"int32 info[10]; return i.getImageInfo(info) ? 1 : 0;", 1},
      {u"counted", u"int32 t[4]; return i.getSequenceTable(t, 4) + 1;", 1},
      {u"optional", u"return i.fillImage(0xFF00FF00, null) ? 1 : 0;", 1},
      {u"lockView", u"int32 info[10]; long r = i.lockBuffer(info, 3, null) != null ? 1 : 0; i.unlockBuffer(3); return r;",
       1},
      {u"withSource", u"return i.copyImage(o, 0, 0, null) ? 1 : 0;", 1},
      {u"asSource", u"return o.blendAddImage(i, 0, 0, null) ? 1 : 0;", 1},
  };
  std::u16string source =
      u"Quillon4.Image i; Quillon4.Image o;\n"
      u"long make() { i = new Quillon4.Image(); o = new Quillon4.Image(); keep(i);\n"
      u"  return i.createImage(16, 12, 0x4000001, 32, 0, 1, 0) && o.createImage(8, 8, 0x4000001, 32, 0, 1, 0) ? 0 : -1; }\n"
      u"long end() { i = null; o = null; keep(null); return 0; }\n";
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  ASSERT_EQ(Value(u"make"), 0);
  auto* image = KeptEngine<MirelGL::MGLImageObject>();
  ASSERT_NE(image, nullptr);
  const void* key = Vantor::Binding::CallGate::KeyOf(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    int64_t value = 0;
    EXPECT_TRUE(WaitsAtTheGate(key, c.name, value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  Value(u"end");
}

// An engine object of another class handed out as an Image.
MirelGL::MGLImageComposition*& NotAnImage() {
  static MirelGL::MGLImageComposition* composition = nullptr;
  return composition;
}
void NotAnImageNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Image", NotAnImage());
}

// A receiver that is null or of another class raises through each kind of
// opening, and so does a source of another class; no gate stays behind.
TEST_F(ImageGateScript, WrongReceiversAndSourcesRaise) {
  NotAnImage() = new MirelGL::MGLImageComposition;
  m_vm->AddNativeFunction(u"notAnImage", NotAnImageNative);
  const struct {
    const char16_t* name;
    const char16_t* body;
  } cases[] = {
      {u"other", u"notAnImage().getImageWidth();"},
      {u"otherPointer", u"int32 info[10]; notAnImage().getImageInfo(info);"},
      {u"otherHand", u"notAnImage().fillImage(0, null);"},
      {u"otherWithSource", u"notAnImage().copyImage(new Quillon4.Image(), 0, 0, null);"},
      {u"none", u"Quillon4.Image n = null; n.getFrameCount();"},
      {u"noneWithSource", u"Quillon4.Image n = null; n.enlargeHalfImage(new Quillon4.Image());"},
      {u"otherSource", u"new Quillon4.Image().copyImage(notAnImage(), 0, 0, null);"},
      {u"shortInfo", u"int32 info[9]; new Quillon4.Image().getImageInfo(info);"},
      {u"shortColour", u"uint8 c[3]; new Quillon4.Image().getPixelARGB(c, 0, 0);"},
  };
  std::u16string source = u"native Quillon4.Image notAnImage();\n";
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" return 0; }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Raised(c.name), "NullPointerException: null ポインタを参照しています")
      << LString(c.name).ToMultiByte();
  delete NotAnImage();
  NotAnImage() = nullptr;
}

}  // namespace vantor_bind_image_threads_test
}  // namespace VantorCompilerTest
