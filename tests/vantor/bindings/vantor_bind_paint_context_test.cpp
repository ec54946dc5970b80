// PaintContext from scripts: affines in script order, the transformation
// stack, counted tables and their exceptions, draw methods on an object
// of another class and on a context that is no draw context, the call
// gate every kind of opening waits at, and what fills, polygons and image
// draws paint into a 64 x 64 ARGB image.
#include <thread>

#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "common/mirelgl/mgl_image.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_call_gate.h"

namespace VantorCompilerTest {
namespace vantor_bind_paint_context_test {

constexpr char kNull[] = "NullPointerException: null ポインタを参照しています";

// An engine object (a test's) handed out by plain() as a PaintContext.
MSystem::SObject* g_plain = nullptr;
void PlainNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, u"Quillon4.PaintContext", g_plain); }

std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// FNV-1a over the bytes.
uint64_t Checksum(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xCBF29CE484222325u;
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
  return hash;
}

class PaintScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"plain", PlainNative);
  }
  void Script(const std::u16string& text) {
    StructureScript::Script(u"native Quillon4.PaintContext plain();\n" + std::u16string(kHelpers) + text);
  }
  static constexpr char16_t kHelpers[] =
      u"Quillon4.Image image(int w, int h) { Quillon4.Image i = new Quillon4.Image();\n"
      u"  i.createImage(w, h, 0x4000001, 32, 0, 1, 0); return i; }\n"
      u"void sequence(float* a) { for (int i = 0; i < 6; i++) a[i] = i + 1; }\n"
      // The pixels of i into the capture; the result is the pitch.
      u"long pixels(Quillon4.Image i) { int32 info[10]; uint8* b = i.lockBuffer(info, 1, null);\n"
      u"  capture(b, info[8] < 0 ? -info[8] * info[3] : info[8] * info[3]); i.unlockBuffer(1); return info[8]; }\n";
};

TEST_F(PaintScript, AffinesTravelInScriptOrderAndTheStackCombinesTransparencies) {
  Script(
      u"long fresh() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6];\n"
      u"  for (int i = 0; i < 6; i++) a[i] = 9; boolean ok = pc.currentAffine(a); capture(a, 24); return ok ? 1 : 0; }\n"
      u"long appended() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6]; sequence(a);\n"
      u"  pc.appendTransformation(a, 64); keep(pc); float b[6]; pc.currentAffine(b); capture(b, 24); return 0; }\n"
      u"long twice() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6]; sequence(a);\n"
      u"  pc.appendTransformation(a, 64); a[0] = 1; a[1] = 0; a[2] = 0; a[3] = 0; a[4] = 1; a[5] = 0;\n"
      u"  pc.appendTransformation(a, 64); return pc.currentTransparency(); }\n"
      u"long stack() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6]; sequence(a);\n"
      u"  pc.setTransformation(a, 300); long t = pc.currentTransparency(); pc.pushTransformation();\n"
      u"  boolean popped = pc.popTransformation() && pc.popTransformation(); boolean empty = pc.popTransformation();\n"
      u"  return t * 100 + (popped ? 10 : 0) + (empty ? 1 : 0); }\n"
      u"long flags() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); pc.setPaintFlags(0x123456789);\n"
      u"  return pc.getPaintFlags(); }\n"
      u"long noAffine() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); uint8 a[23];\n"
      u"  pc.appendTransformation(a, 0); return 0; }\n"
      u"long noAffineOut() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); pc.currentAffine(null); return 0; }\n");
  // The identity in script order, and false on an empty stack.
  EXPECT_EQ(Value(u"fresh"), 0);
  EXPECT_EQ(Floats(Captured()), (std::vector<float>{1, 0, 0, 0, 1, 0}));
  // {a..f} reaches the engine as {a, d, b, e, c, f} and comes back as given.
  Value(u"appended");
  EXPECT_EQ(Floats(Captured()), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  auto* engine = KeptEngine<MirelGL::MGLPaintParameterContext>();
  ASSERT_NE(engine, nullptr);
  MirelGL::MGLAffine top;
  ASSERT_TRUE(engine->TopTransformation(&top));
  EXPECT_EQ((std::vector<float>{top.a11, top.a21, top.a12, top.a22, top.a13, top.a23}),
            (std::vector<float>{1, 4, 2, 5, 3, 6}));
  Kept().Reset();
  // 256 - ((256 - 64) x (256 - 64) >> 8).
  EXPECT_EQ(Value(u"twice"), 112);
  // Clamped to 256; two entries pop, the empty stack refuses.
  EXPECT_EQ(Value(u"stack"), 25610);
  EXPECT_EQ(Value(u"flags"), 0x123456789);
  EXPECT_EQ(Raised(u"noAffine"), kNull);
  EXPECT_EQ(Raised(u"noAffineOut"), kNull);
}

// Transparencies enter the stack clamped to 0..256, set or appended, so
// that combining two never overflows: 256 - ((256 - t) x (256 - top) >> 8).
TEST_F(PaintScript, TransparenciesEnterTheStackClampedToTheirRange) {
  const struct {
    const char16_t* name;
    const char16_t* value;
    int64_t set;       // set on an empty stack
    int64_t appended;  // appended twice to an empty stack
  } cases[] = {
      {u"lowest", u"(-2147483647 - 1)", 0, 0},
      {u"minusTwoBillion", u"-2000000000", 0, 0},
      {u"minusOne", u"-1", 0, 0},
      {u"zero", u"0", 0, 0},
      {u"half", u"128", 128, 192},
      {u"opaqueLimit", u"256", 256, 256},
      {u"pastTheLimit", u"257", 256, 256},
      {u"highest", u"0x7FFFFFFF", 256, 256},
  };
  std::u16string source;
  for (const auto& c : cases) {
    const std::u16string name(c.name);
    source += u"long set_" + name + u"() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6];\n"
              u"  sequence(a); pc.setTransformation(a, " + c.value + u"); return pc.currentTransparency(); }\n";
    source += u"long appended_" + name + u"() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); float a[6];\n"
              u"  sequence(a); pc.appendTransformation(a, " + c.value + u"); pc.appendTransformation(a, " + c.value +
              u"); return pc.currentTransparency(); }\n";
  }
  Script(source);
  for (const auto& c : cases) {
    EXPECT_EQ(Value((u"set_" + std::u16string(c.name)).c_str()), c.set) << LString(c.name).ToMultiByte();
    EXPECT_EQ(Value((u"appended_" + std::u16string(c.name)).c_str()), c.appended) << LString(c.name).ToMultiByte();
  }
}

TEST_F(PaintScript, CountedTablesMustHoldTheirCountsOrRaise) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    const char* raised;
  } cases[] = {
      // count 3 joins 4 vertices: 32 bytes.
      {u"linesWhole", u"uint8 v[32]; pc.drawThinLines(v, 3, 0xFFFFFFFF, 0.0, 0);", ""},
      {u"linesShort", u"uint8 v[31]; pc.drawThinLines(v, 3, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"linesNegative", u"uint8 v[32]; pc.drawThinLines(v, -1, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"pointsWhole", u"uint8 v[24]; pc.drawPoints(v, 3, 0xFFFFFFFF, 0.0, 0);", ""},
      {u"pointsShort", u"uint8 v[23]; pc.drawPoints(v, 3, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"bezierNull", u"pc.drawBezier(null, 4, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"polygonShort", u"uint8 v[24]; pc.fillPolygon(v, 4, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"polygonHuge", u"uint8 v[24]; pc.fillPolygon(v, 0x7FFFFFFF, 0xFFFFFFFF, 0.0, 0);", kNull},
      {u"gradationWhole", u"int32 c[3]; pc.setLinearGradation(0, 0, 10, 10, c, 3);", ""},
      {u"gradationShort", u"int32 c[1]; pc.setLinearGradation(0, 0, 10, 10, c, 3);", kNull},
      // At least one colour's bytes.
      {u"gradationEmpty", u"uint8 c[3]; pc.setRingedGradation(5, 5, 0.5, c, 0);", kNull},
      {u"ringedWhole", u"int32 c[2]; pc.setRingedGradation(5, 5, 0.5, c, 2); pc.freeGradation();", ""},
      // (1 + 1) x (1 + 1) points of 8 bytes in each mesh.
      {u"meshShort", u"uint8 d[32]; uint8 s[31]; pc.drawMesh(d, s, 1, 1, new Quillon4.PaintContext.PaintParam(),"
                     u" image(4, 4), null);", kNull},
      {u"meshNegative", u"uint8 d[32]; pc.drawMesh(d, d, -1, 1, new Quillon4.PaintContext.PaintParam(),"
                        u" image(4, 4), null);", kNull},
      {u"meshWithoutParameters", u"uint8 d[32]; pc.drawMesh(d, d, 1, 1, null, image(4, 4), null);", kNull},
      {u"meshWithoutImage", u"uint8 d[32]; pc.drawMesh(d, d, 1, 1, new Quillon4.PaintContext.PaintParam(), null,"
                            u" null);", kNull},
      {u"imageWithoutParameters", u"pc.drawImage(null, image(4, 4), null);", kNull},
      {u"imageWithoutSource", u"pc.drawImage(new Quillon4.PaintContext.PaintParam(), null, null);", kNull},
      {u"imageShortClip", u"uint8 r[15]; pc.drawImage(new Quillon4.PaintContext.PaintParam(), image(4, 4), r);",
       kNull},
      {u"attachWithoutTarget", u"pc.attachTargetImage(null, null, null);", kNull},
      {u"viewPortWithoutRecord", u"pc.getViewPort(null);", kNull},
  };
  std::u16string source;
  for (const auto& c : cases)
    source += std::u16string(u"long ") + c.name +
              u"() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); pc.attachTargetImage(image(16, 16), "
              u"null, null);\n  " +
              c.body + u" return 0; }\n";
  Script(source);
  for (const auto& c : cases) EXPECT_EQ(Raised(c.name), c.raised) << LString(c.name).ToMultiByte();
}

// The draw methods on two receivers that cannot draw: an engine object of
// another class raises, as every paint method does (it is no paint
// context); a paint context that is no draw context answers false (and
// freeGradation nothing) before any table is read, so a missing table
// raises nothing either.
TEST_F(PaintScript, DrawMethodsRaiseForAnotherClassAndAnswerFalseWithoutDrawing) {
  MirelGL::MGLImage image;
  MirelGL::MGLPaintContext noDraw(nullptr, false);
  const struct {
    const char16_t* name;
    const char16_t* body;  // over plain()
    int64_t value;         // -1: raises NullPointerException
  } calls[] = {
      {u"ellipse", u"return plain().drawEllipse(1, 2, 3, 4, 0, 0.0, 0) ? 1 : 2;", 2},
      {u"arc", u"return plain().fillArc(1, 2, 3, 4, 0, 1, 0, 0.0, 0) ? 1 : 2;", 2},
      {u"lines", u"return plain().drawThinLines(null, 3, 0, 0.0, 0) ? 1 : 2;", 2},
      {u"line", u"return plain().drawThinLine(0, 0, 5, 5, 0, 0.0, 0) ? 1 : 2;", 2},
      {u"gradation", u"return plain().setLinearGradation(0, 0, 1, 1, null, 3) ? 1 : 2;", 2},
      {u"freed", u"plain().freeGradation(); return 3;", 3},
  };
  const struct {
    const char* what;
    MSystem::SObject* object;
    bool raises;
  } receivers[] = {{"an image", &image, true}, {"a paint context without drawing", &noDraw, false}};
  std::u16string source =
      u"long affine() { float a[6]; return plain().currentAffine(a) ? 1 : 2; }\n"
      u"long nullReceiver() { Quillon4.PaintContext pc = null; pc.drawEllipse(1, 2, 3, 4, 0, 0.0, 0); return 0; }\n";
  for (const auto& c : calls) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  for (const auto& r : receivers) {
    SCOPED_TRACE(r.what);
    g_plain = r.object;
    for (const auto& c : calls) {
      if (r.raises)
        EXPECT_EQ(Raised(c.name), kNull) << LString(c.name).ToMultiByte();
      else
        EXPECT_EQ(Value(c.name), c.value) << LString(c.name).ToMultiByte();
    }
    // The paint half: another class raises; the inner-less context refuses.
    if (r.raises)
      EXPECT_EQ(Raised(u"affine"), kNull);
    else
      EXPECT_EQ(Value(u"affine"), 2);
  }
  EXPECT_EQ(Raised(u"nullReceiver"), kNull);
  g_plain = nullptr;
}

// Every PaintContext call waits at the context's call gate, whichever way
// it opens: generated (paint and draw methods), with a body that reads a
// counted table, and with a body that takes the gate beside an image's;
// a drawn image's gate is waited for as well.
TEST_F(PaintScript, EveryKindOfOpeningWaitsAtTheContextsCallGate) {
  const struct {
    const char16_t* name;
    const char16_t* body;  // over the kept context pc, drawing into t, and the image s
    int64_t value;
  } cases[] = {
      {u"paintFlags", u"pc.setPaintFlags(0x100000002); return pc.getPaintFlags();", 0x100000002},
      {u"draw", u"return pc.drawThinLine(0, 0, 5, 5, 0xFF00FF00, 0.0, 0) ? 1 : 0;", 1},
      {u"counted", u"float p[2]; p[0] = 1; p[1] = 1; return pc.drawPoints(p, 1, 0xFF0000FF, 0.0, 0) ? 1 : 0;", 1},
      {u"attach", u"return pc.attachTargetImage(t, null, null) ? 1 : 0;", 1},
      {u"drawnImage", u"return pc.drawImage(new Quillon4.PaintContext.PaintParam(), s, null) ? 1 : 2;", 0},
  };
  std::u16string source =
      u"Quillon4.PaintContext pc; Quillon4.Image t; Quillon4.Image s;\n"
      u"long make() { pc = new Quillon4.PaintContext(); t = image(16, 16); s = image(4, 4); keep(pc);\n"
      u"  return pc.attachTargetImage(t, null, null) ? 0 : -1; }\n"
      u"long end() { pc = null; t = null; s = null; keep(null); return 0; }\n"
      u"long keepSource() { keep(s); return 0; }\n";
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() { " + c.body + u" }\n";
  Script(source);
  ASSERT_EQ(Value(u"make"), 0);
  auto* paint = KeptEngine<MirelGL::MGLPaintContextInterface>();
  ASSERT_NE(paint, nullptr);
  const void* key = Vantor::Binding::CallGate::KeyOf(paint);
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.name).ToMultiByte());
    int64_t value = 0;
    EXPECT_TRUE(WaitsAtTheGate(key, c.name, value));
    if (c.value) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(Vantor::Binding::CallGate::CallsOn(key), 0);
  }
  // The drawn image's own gate.
  Value(u"keepSource");
  auto* drawn = KeptEngine<MirelGL::MGLImageObject>();
  ASSERT_NE(drawn, nullptr);
  int64_t value = 0;
  EXPECT_TRUE(WaitsAtTheGate(Vantor::Binding::CallGate::KeyOf(drawn), u"drawnImage", value));
  Value(u"end");
}

TEST_F(PaintScript, FillsPolygonsAndImageDrawsPaintTheTarget) {
  Script(
      u"long painted() { Quillon4.Image i = image(64, 64); Quillon4.PaintContext pc = new Quillon4.PaintContext();\n"
      u"  if (pc.getTargetImage() != null) return -1;\n"
      u"  if (!pc.attachTargetImage(i, null, null)) return -2;\n"
      u"  if (pc.getTargetImage().getImageWidth() != 64 || pc.getTargetZBuffer() != null) return -3;\n"
      u"  pc.fillClearTarget(0xFF000000, 1);\n"
      u"  pc.fillRectangle(8, 4, 20, 10, 0xFFFF0000, 0.0, 0);\n"
      u"  float v[6]; v[0] = 32; v[1] = 20; v[2] = 60; v[3] = 60; v[4] = 10; v[5] = 50;\n"
      u"  pc.fillPolygon(v, 3, 0xFF00FF00, 0.0, 0);\n"
      u"  Quillon4.Image s = image(4, 4); s.fillImage(0xFF0000FF, null);\n"
      u"  Quillon4.PaintContext.PaintParam p = new Quillon4.PaintContext.PaintParam();\n"
      u"  p.xPaint = 50; p.yPaint = 2;\n"
      u"  if (!pc.drawImage(p, s, null)) return -4;\n"
      u"  pc.detachTargetImage(); return pixels(i); }\n");
  const int64_t pitch = Value(u"painted");
  ASSERT_TRUE(pitch == 256 || pitch == -256) << pitch;
  ASSERT_EQ(Captured().size(), 64u * 64u * 4u);
  auto pixel = [&](int x, int y) {
    const size_t line = size_t(pitch > 0 ? y : 63 - y);
    return WordAt(Captured().data() + line * 256, size_t(x));
  };
  // The rectangle exactly, the image at its place, black around both.
  for (int y = 0; y < 18; y++)
    for (int x = 0; x < 64; x++) {
      const bool rectangle = x >= 8 && x < 28 && y >= 4 && y < 14;
      const bool drawn = x >= 50 && x < 54 && y >= 2 && y < 6;
      EXPECT_EQ(pixel(x, y), rectangle ? 0xFFFF0000u : drawn ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
    }
  // Inside the triangle green, outside it black.
  EXPECT_EQ(pixel(34, 45), 0xFF00FF00u);
  EXPECT_EQ(pixel(5, 60), 0xFF000000u);
  EXPECT_EQ(pixel(62, 30), 0xFF000000u);
  // The whole picture, edges included, as this painter makes it.
  EXPECT_EQ(Checksum(Captured()), 0xA93BB215E658DF75u) << std::hex << Checksum(Captured());
}

// A target released while attached: every paint and draw answers false
// and the context forgets it (the engine image went with its script
// object); a clear paints nothing and answers as the engine does.
TEST_F(PaintScript, ATargetReleasedWhileAttachedIsForgotten) {
  Script(
      u"long released() { Quillon4.PaintContext pc = new Quillon4.PaintContext(); Quillon4.Image i = image(16, 16);\n"
      u"  if (!pc.attachTargetImage(i, null, null)) return -1; i = null; float v[8]; int32 c[2]; float a[6];\n"
      u"  for (int k = 0; k < 8; k++) v[k] = k * 2; sequence(a); long answers = 0;\n"
      u"  if (pc.fillRectangle(0, 0, 16, 16, 0xFFFFFFFF, 0.0, 0)) answers += 1;\n"
      u"  if (pc.fillPolygon(v, 4, 0xFFFFFFFF, 0.0, 0)) answers += 2;\n"
      u"  if (pc.drawThinLines(v, 3, 0xFFFFFFFF, 0.0, 0)) answers += 4;\n"
      u"  if (pc.drawPoints(v, 4, 0xFFFFFFFF, 0.0, 0)) answers += 8;\n"
      u"  if (pc.fillEllipse(8, 8, 4, 4, 0xFFFFFFFF, 0.0, 0)) answers += 16;\n"
      u"  pc.fillClearTarget(0, 1);\n"
      u"  if (pc.drawImage(new Quillon4.PaintContext.PaintParam(), image(4, 4), null)) answers += 32;\n"
      u"  pc.appendTransformation(a, 0); pc.setLinearGradation(0, 0, 1, 1, c, 2);\n"
      u"  if (pc.getTargetImage() != null) answers += 100;\n"
      u"  return answers; }\n");
  // Bits of the calls that answered true (100: the target still there).
  EXPECT_EQ(Value(u"released"), 0);
}

// One context shared by two script threads: their calls take turns, so
// the engine object's per-call state (spans, pipeline, scratch blocks,
// transformation stack) is never used by both at once. The target stays
// below the size painted in parallel: stock threads are the process's.
TEST_F(PaintScript, AContextSharedByTwoScriptThreadsTakesTheirCallsInTurn) {
  Script(
      u"class Shared { public Quillon4.PaintContext pc; public Quillon4.Image target; }\n"
      u"long shared() { Shared s = new Shared(); s.pc = new Quillon4.PaintContext(); s.target = image(64, 64);\n"
      u"  s.pc.attachTargetImage(s.target, null, null); keep(s); return 0; }\n"
      u"long paint(Shared s, long seed) { Quillon4.PaintContext pc = s.pc; float v[200]; int32 c[3];\n"
      u"  c[0] = 0xFF0000FF; c[1] = 0xFFFFFFFF; c[2] = 0xFF000000; long painted = 0; float a[6];\n"
      u"  for (int i = 0; i < 120; i++) {\n"
      u"    int n = 3 + (i * 37 + seed) % 97;\n"
      u"    for (int k = 0; k < n; k++) { v[2 * k] = (k * 53 + i) % 64; v[2 * k + 1] = (k * 97 + seed) % 64; }\n"
      u"    a[0] = 1; a[1] = 0; a[2] = i % 7; a[3] = 0; a[4] = 1; a[5] = seed;\n"
      u"    pc.pushTransformation(); pc.appendTransformation(a, 30);\n"
      u"    if (pc.fillPolygon(v, n, 0xFF00FF00, 0.0, 0)) painted++;\n"
      u"    pc.drawThinLines(v, n - 1, 0xFFFF0000, 0.0, 0);\n"
      u"    pc.setLinearGradation(0, 0, 100, 100, c, 1 + i % 3);\n"
      u"    pc.fillRectangle(0, 0, 64, 64, 0x80FFFFFF, 0.0, 0); pc.freeGradation(); pc.popTransformation(); }\n"
      u"  return painted; }\n");
  Value(u"shared");
  ASSERT_TRUE(Kept());
  LFunctionObj* paint = Global(u"paint");
  ASSERT_NE(paint, nullptr);
  int64_t painted[2] = {};
  std::thread threads[2];
  for (int t = 0; t < 2; t++)
    threads[t] = std::thread([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      const LValue arguments[2] = {LValue(LType(Kept()->m_class), Kept()), LValue(typeInt64, uint64_t(t + 1))};
      const LContext::CallResult run = context.SyncCallFunction(paint, arguments, 2);
      painted[t] = run.exception ? -1 : int64_t(run.value.m_slot);
      LContext::SetCurrent(nullptr);
    });
  for (std::thread& thread : threads) thread.join();
  // Every polygon painted (each has at least three points inside).
  EXPECT_EQ(painted[0], 120);
  EXPECT_EQ(painted[1], 120);
}

// The image a context paints into is the context's to keep, not the
// call's: a second script thread creating and releasing that image's (and
// the z-buffer's) buffer meets the context's fills and draws. Every create
// succeeds, every paint runs, and none writes into a buffer that is gone.
TEST_F(PaintScript, PaintsIntoATargetTakeTurnsWithItsOtherUsers) {
  const struct {
    const char16_t* name;
    const char16_t* paint;  // one paint through the context
  } cases[] = {
      {u"fillRectangle", u"pc.fillRectangle(0, 0, 64, 64, 0x80FFFFFF, 0.0, 0);"},
      {u"fillClearTarget", u"pc.fillClearTarget(0xFF102030, 1);"},
      {u"drawImage", u"pc.drawImage(param, source, null);"},
      {u"z-buffer", u"pz.fillRectangle(0, 0, 64, 64, 0x80FFFFFF, 0.5, 0);"},
  };
  std::u16string source =
      u"class Shared { public Quillon4.PaintContext pc; public Quillon4.PaintContext pz; public Quillon4.Image target;\n"
      u"  public Quillon4.Image z; public Quillon4.Image source; public Quillon4.PaintContext.PaintParam param; }\n"
      u"long shared() { Shared s = new Shared(); s.pc = new Quillon4.PaintContext(); s.target = image(64, 64);\n"
      u"  s.pc.attachTargetImage(s.target, null, null); s.pz = new Quillon4.PaintContext(); s.z = image(64, 64);\n"
      u"  s.pz.attachTargetImage(image(64, 64), s.z, null); s.source = image(64, 64);\n"
      u"  s.param = new Quillon4.PaintContext.PaintParam(); keep(s); return 0; }\n"
      u"long owner(Shared s) { long ok = 0; for (int i = 0; i < 2000; i++) {\n"
      u"  if (s.target.createImage(64, 64, 0x4000001, 32, 0, 1, 0)) ok++; s.target.releaseBuffer();\n"
      u"  s.z.createImage(64, 64, 0x4000001, 32, 0, 1, 0); s.z.releaseBuffer(); } return ok; }\n";
  int index = 0;
  for (const auto& c : cases)
    source += u"long painter" + std::u16string(1, char16_t(u'0' + index++)) +
              u"(Shared s) { Quillon4.PaintContext pc = s.pc; Quillon4.PaintContext pz = s.pz;\n"
              u"  Quillon4.Image source = s.source; Quillon4.PaintContext.PaintParam param = s.param;\n"
              u"  for (int i = 0; i < 4000; i++) { " +
              c.paint + u" } return 4000; }\n";
  Script(source);
  Value(u"shared");
  ASSERT_TRUE(Kept());
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(LString(cases[k].name).ToMultiByte());
    const std::u16string painter = u"painter" + std::u16string(1, char16_t(u'0' + k));
    LFunctionObj* lives[2] = {Global(u"owner"), Global(painter.c_str())};
    ASSERT_NE(lives[0], nullptr);
    ASSERT_NE(lives[1], nullptr);
    const LValue argument(LType(Kept()->m_class), Kept());
    const std::array<int64_t, 2> results = CallSideBySide(lives[0], lives[1], &argument, 1);
    EXPECT_EQ(results[0], 2000);
    EXPECT_EQ(results[1], 4000);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
