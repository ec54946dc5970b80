// The image calls that reach an image beside their receiver, or with no
// receiver at all, from another script thread: each waits at the call
// gate of every image it reads or changes, so a second thread releasing
// or re-creating that image never meets it half way. The fixture checks
// that both heaps return to their starting counts.
#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <utility>
#include <string>
#include <thread>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_composition.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_gate_attack_test {

using ImageGateAttackScript = StructureScript;

constexpr char16_t kSource[] =
    u"Quillon4.Image i; Quillon4.Image o; Quillon4.PaintContext pc;\n"
    u"Quillon4.Image image(int w, int h) { Quillon4.Image m = new Quillon4.Image();\n"
    u"  m.createImage(w, h, 0x4000001, 32, 0, 1, 0); return m; }\n"
    u"long make() { i = image(16, 12); o = image(8, 8); pc = new Quillon4.PaintContext(); keep(i); return 0; }\n"
    u"long detach() { pc.detachTargetImage(); return 0; }\n"
    u"long end() { i = null; o = null; pc = null; keep(null); return 0; }\n"
    u"long atlas(Array list) { int32 p[6]; p[4] = 64; p[5] = 64; int32 n[2]; int32 e[8];\n"
    u"  return Quillon4.Image.buildAtlas(list, p, n, e) != null ? 1 : 0; }\n";

// The kept image i as each call's other image: an atlas's source (alone,
// beside another, listed twice) and a paint context's z-buffer. While the
// test holds i's gate the call is seen waiting there.
TEST_F(ImageGateAttackScript, CallsReachingAnImageBesideTheirReceiverWaitAtItsGate) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    int64_t value;  // -1: raised; -3: any answer
  } cases[] = {
      {u"atlasOfOne", u"return atlas([i]);", 1},
      {u"atlasOfTwo", u"return atlas([o, i]);", 1},
      {u"atlasTwice", u"return atlas([i, o, i]);", 1},
      {u"zBuffer", u"return pc.attachTargetImage(o, i, null) ? 1 : 0;", 1},
      {u"zBufferIsTarget", u"return pc.attachTargetImage(i, i, null) ? 1 : 0;", -3},
  };
  std::u16string source = kSource;
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  ASSERT_EQ(Value(u"make"), 0);
  auto* image = KeptEngine<MirelGL::MGLImageObject>();
  ASSERT_NE(image, nullptr);
  const void* key = Vantor::Binding::CallGate::KeyOf(image);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    Value(u"detach");
    int64_t value = -2;
    EXPECT_TRUE(WaitsAtTheGate(key, c.name, value));
    if (c.value != -3) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_NE(value, -1);
    }
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  Value(u"end");
}

// Two script threads taking the gates of one pair of images in opposite
// orders, through the calls that take several gates at once and through a
// receiver with its source: every call ends (the test polls for the
// threads to finish before it joins them) and each answers as alone.
TEST_F(ImageGateAttackScript, CrossedCallsOnOnePairOfImagesAllEnd) {
  const struct {
    const char16_t* name;
    const char16_t* first;   // over a, b and the contexts p, q
    const char16_t* second;
  } cases[] = {
      {u"crossedZBuffers", u"p.attachTargetImage(a, b, null);", u"q.attachTargetImage(b, a, null);"},
      {u"crossedAtlases", u"atlas([a, b]);", u"atlas([b, a]);"},
      {u"atlasAndCopy", u"atlas([a, b]);", u"b.copyImage(a, 0, 0, null);"},
      {u"zBufferAndCopy", u"p.attachTargetImage(a, b, null);", u"b.copyImage(a, 0, 0, null);"},
      {u"zBufferAndAtlas", u"p.attachTargetImage(b, a, null);", u"atlas([a, b]);"},
  };
  constexpr int64_t kRounds = 400;  // the scripts' loop count
  std::u16string source =
      std::u16string(kSource) +
      u"class Pair { public Quillon4.Image a; public Quillon4.Image b; public Quillon4.PaintContext p;\n"
      u"  public Quillon4.PaintContext q; }\n"
      u"long pair() { Pair s = new Pair(); s.a = image(16, 16); s.b = image(16, 16);\n"
      u"  s.p = new Quillon4.PaintContext(); s.q = new Quillon4.PaintContext(); keep(s); return 0; }\n";
  int index = 0;
  for (const auto& c : cases) {
    const std::u16string n(1, char16_t(u'0' + index++));
    for (const auto& [side, body] : {std::pair{u"first", c.first}, std::pair{u"second", c.second}})
      source += std::u16string(u"long ") + side + n +
                u"(Pair s) { Quillon4.Image a = s.a; Quillon4.Image b = s.b; Quillon4.PaintContext p = s.p;\n"
                u"  Quillon4.PaintContext q = s.q; long done = 0;\n  for (int k = 0; k < 400; k++) { " + body +
                u" done++; }\n  p.detachTargetImage(); q.detachTargetImage(); return done; }\n";
  }
  Script(source);
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].name).ToMultiByte());
    ASSERT_EQ(Value(u"pair"), 0);
    const std::u16string n(1, char16_t(u'0' + k));
    LFunctionObj* lives[2] = {Global((u"first" + n).c_str()), Global((u"second" + n).c_str())};
    ASSERT_NE(lives[0], nullptr);
    ASSERT_NE(lives[1], nullptr);
    const LValue argument(LType(Kept()->m_class), Kept());
    std::array<int64_t, 2> done{-2, -2};
    std::atomic<int> finished{0};
    std::thread threads[2];
    for (int t = 0; t < 2; t++)
      threads[t] = std::thread([&, t] {
        LContext context(m_vm);
        LContext::SetCurrent(&context);
        const LContext::CallResult run = context.SyncCallFunction(lives[t], &argument, 1);
        done[size_t(t)] = run.exception ? -1 : int64_t(run.value.m_slot);
        LContext::SetCurrent(nullptr);
        finished++;
      });
    EXPECT_TRUE(test_support::Eventually("both threads to end", [&] { return finished.load() == 2; }));
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(done[0], kRounds);
    EXPECT_EQ(done[1], kRounds);
  }
  Value(u"end");
}

// Two script threads each inside a call on one image (its gate held, as by
// an outer call whose callback runs script) call into the other's image: a
// ring no wait ends. One call raises in place of running, through a
// generated opening and through a hand body taking a source's gate beside
// its receiver's; the other call runs once the refused thread's outer call
// ends, and both end.
TEST_F(ImageGateAttackScript, NestedCallsInOppositeOrdersRefuseOneAndBothEnd) {
  constexpr char kRing[] = "Exception: the object is held by a call that waits for this thread's call";
  const struct {
    const char16_t* name;
    const char16_t* onO;  // the call into o (thread 0 holds i's gate)
    const char16_t* onI;  // the call into i (thread 1 holds o's gate)
  } cases[] = {
      {u"generated", u"return o.getImageWidth();", u"return i.getImageWidth();"},
      {u"withSource", u"return o.copyImage(i, 0, 0, null) ? 1 : 0;", u"return i.copyImage(o, 0, 0, null) ? 1 : 0;"},
  };
  std::u16string source = std::u16string(kSource) + u"long keepO() { keep(o); return 0; }\n";
  for (const auto& c : cases) {
    source += std::u16string(u"long ") + c.name + u"O() { " + c.onO + u" }\n";
    source += std::u16string(u"long ") + c.name + u"I() { " + c.onI + u" }\n";
  }
  Script(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_EQ(Value(u"make"), 0);
    const void* keys[2] = {Vantor::Binding::CallGate::KeyOf(KeptEngine<MirelGL::MGLImageObject>()), nullptr};
    ASSERT_EQ(Value(u"keepO"), 0);
    keys[1] = Vantor::Binding::CallGate::KeyOf(KeptEngine<MirelGL::MGLImageObject>());
    ASSERT_TRUE(keys[0] && keys[1] && keys[0] != keys[1]);
    LFunctionObj* lives[2] = {Global((std::u16string(c.name) + u"O").c_str()),
                              Global((std::u16string(c.name) + u"I").c_str())};
    ASSERT_TRUE(lives[0] && lives[1]);
    std::atomic<int> outers{0};
    std::atomic<int> finished{0};
    std::string raised[2];
    std::thread threads[2];
    for (int t = 0; t < 2; t++)
      threads[t] = std::thread([&, t] {
        Vantor::Binding::CallGate outer(keys[t]);
        outers++;
        while (outers.load() < 2) std::this_thread::yield();
        LContext context(m_vm);
        LContext::SetCurrent(&context);
        raised[t] = ExceptionText(context.SyncCallFunction(lives[t], nullptr, 0));
        LContext::SetCurrent(nullptr);
        finished++;
      });
    if (!test_support::Eventually("both nested calls to end", [&] { return finished.load() == 2; }))
      std::abort();  // a thread stuck at a gate cannot be joined
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ((raised[0] == kRing) + (raised[1] == kRing), 1) << raised[0] << " / " << raised[1];
    EXPECT_TRUE(raised[0] == "" || raised[1] == "") << raised[0] << " / " << raised[1];
    EXPECT_EQ(Vantor::Binding::CallGate::ObjectsInUse(), 0u);
    Value(u"end");
  }
}

// A handed-out image (a paint context's target, not owned by its script
// object) whose engine image dies while a call on it waits at its gate:
// once let through, the call raises NullPointerException (a z-buffer is
// none) and never reaches the dead image, whichever way its opening takes
// the gate.
TEST_F(ImageGateAttackScript, AReceiverThatDiesWhileItsCallWaitsAtTheGateRaises) {
  constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";
  const struct {
    const char16_t* name;
    const char16_t* body;  // over the handed-out h and another image o
    const char* raised;
  } cases[] = {
      {u"generated", u"return h.getImageWidth();", kNull},
      {u"generatedHand", u"return h.fillImage(0xFF00FF00, null) ? 1 : 0;", kNull},
      {u"withSource", u"return h.copyImage(o, 0, 0, null) ? 1 : 0;", kNull},
      {u"asSource", u"return o.copyImage(h, 0, 0, null) ? 1 : 0;", kNull},
      {u"lockView", u"int32 info[10]; return h.lockBuffer(info, 3, null) != null ? 1 : 0;", kNull},
      {u"asTarget", u"return pc.attachTargetImage(h, o, null) ? 1 : 0;", kNull},
      {u"zBuffer", u"return pc.attachTargetImage(o, h, null) ? 1 : 0;", ""},
  };
  std::u16string source =
      std::u16string(kSource) +
      u"Quillon4.Image h; Quillon4.PaintContext holder;\n"
      u"long handOut() { make(); holder = new Quillon4.PaintContext(); holder.attachTargetImage(i, null, null);\n"
      u"  h = holder.getTargetImage(); return h != null ? 0 : -1; }\n"
      u"long drop() { holder.detachTargetImage(); holder = null; i = null; keep(null); return 0; }\n"
      u"long clear() { h = null; return end(); }\n";
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_EQ(Value(u"handOut"), 0);
    auto* image = KeptEngine<MirelGL::MGLImageObject>();
    ASSERT_NE(image, nullptr);
    const void* key = Vantor::Binding::CallGate::KeyOf(image);
    LFunctionObj* life = Global(c.name);
    ASSERT_NE(life, nullptr);
    EXPECT_EQ(RaisedWhileTheGateIsHeld(key, life, "the call to wait at the gate", [&] { Value(u"drop"); }), c.raised);
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
    Value(u"clear");
  }
}

// A layer moving between a script object and a composition (append,
// insert, remove) waits at the layer's own gate beside the composition's:
// two threads moving one script-made layer into two compositions take it
// in turn, so only one of them takes it from its script object.
TEST_F(ImageGateAttackScript, ALayerMovingIntoOrOutOfACompositionWaitsAtItsGate) {
  const struct {
    const char16_t* name;
    const char16_t* body;  // over the kept layer l (script-made) and the compositions a, b
    int64_t value;
  } cases[] = {
      {u"append", u"b.appendLayer(l, null); return b.getLayerCount();", 1},
      {u"insert", u"b.insertLayerAt(0, l, null); return b.getLayerCount();", 1},
      {u"remove", u"a.appendLayer(l, null); keep(l); return 0;", 0},
  };
  std::u16string source =
      u"Quillon4.ImageComposition a; Quillon4.ImageComposition b; Quillon4.ImageComposition.Layer l;\n"
      u"long layer() { a = new Quillon4.ImageComposition(); b = new Quillon4.ImageComposition();\n"
      u"  l = new Quillon4.ImageComposition.Layer(); keep(l); return 0; }\n"
      u"long removeIt() { return a.removeLayer(l) ? 1 : 0; }\n"
      u"long end() { a = null; b = null; l = null; keep(null); return 0; }\n";
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    ASSERT_EQ(Value(u"layer"), 0);
    const bool removing = std::u16string(c.name) == u"remove";
    if (removing) Value(c.name);
    auto* layer = KeptEngine<MirelGL::MGLImageComposition::Layer>();
    ASSERT_NE(layer, nullptr);
    const void* key = Vantor::Binding::CallGate::KeyOf(layer);
    int64_t value = -2;
    EXPECT_TRUE(WaitsAtTheGate(key, removing ? u"removeIt" : c.name, value));
    EXPECT_EQ(value, removing ? 1 : c.value);
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
    Value(u"end");
  }
}

}  // namespace vantor_bind_image_gate_attack_test
}  // namespace VantorCompilerTest
