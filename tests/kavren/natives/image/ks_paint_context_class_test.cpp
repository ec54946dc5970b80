// "PaintContext": clearing, view port, flags, transformations, draws that
// equal the same engine calls, paint parameters and mesh bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_paint_context.h"
#include "kavren/natives/image/ks_paint_context_class.h"
#include "kavren/natives/sprite/sprite_test_support.h"


namespace ks_paint_context_class_test {
using MirelGL::MGLImageObject;

// Drives a paint context from scripts and compares the outcome with fixed answers, with direct
// engine calls or with the pixels of the target. KeepTarget makes the image before the context,
// because the context's script attaches it, and DropTarget detaches before it forgets either; in
// between, Pixel reads the image while it is attached. The rows of a table share one context, so
// flags and transformations set in one row still hold in the next. Two tests go below the script
// level: one wraps an engine context whose calls fail, the other converts paint parameters
// directly.
class PaintContextClass : public sprite_test::SpriteMachineTest {
 protected:
  // Machine members: img (8 x 6 ARGB), pc (a paint context drawing into it).
  void KeepTarget() {
    // The fill differs from the clear colours used by the tests, so a clear that did nothing would
    // show.
    ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(8, 6, Image.formatARGB); i.fillImage(0x12345678); "
                             u"return i;"));
    ASSERT_TRUE(Keep(u"pc", u"var p = new PaintContext(); p.attachTargetImage(img, null); return p;"));
  }
  void DropTarget() {
    // Detaching comes first, while both members still exist, so the image is no longer tied to the
    // context when they go.
    Run(u"pc.detachTargetImage();");
    Forget(u"pc");
    Forget(u"img");
  }
  uint32_t Pixel(MGLImageObject* image, int32_t x, int32_t y) {
    // This is what the caller gets if GetPixel fails; the EXPECT marks the test as failed but lets
    // it go on.
    uint32_t v = 0;
    EXPECT_EQ(image->GetPixel(&v, x, y), 0);
    return v;
  }
};

// The currentAffine rows depend on their order. After the row that ends in resetTransformation
// there is nothing to fetch, so null gives false; once a transformation is set again, the same
// null raises an error.
TEST_F(PaintContextClass, ClearViewPortFlagsAndTransformations) {
  KeepTarget();
  // paintNoBlendAlpha is 0x88000000 seen as a signed 32-bit number, -2013265920, and getPaintFlags
  // gives back that signed value, while paintMaskFunction is 0xFF000000 as the positive
  // 4278190080. The view port after attaching is the whole target, 8x6. A position of 3 and 4
  // comes back in a13 and a23. The last row disposes a second context, so pc stays usable.
  const std::u16string cases[][2] = {
      {u"return pc.fillClearTarget();", u"true"},
      {u"return \"\" + PaintContext.paintNoBlendAlpha + \",\" + PaintContext.paintMaskFunction;",
       u"-2013265920,4278190080"},
      {u"pc.setPaintFlags(PaintContext.paintNoBlendAlpha); return pc.getPaintFlags();", u"-2013265920"},
      {u"var r = new Rect(); return \"\" + pc.getViewPort(r) + \",\" + r.w + \"x\" + r.h;", u"true,8x6"},
      {u"pc.getViewPort(null);", u"!PaintContext.getViewPort の引数が null です"},
      {u"var a = new Affine(); a.setPosition(3, 4); var b = new Affine(); "
       u"return \"\" + pc.setTransformation(a, 16) + \",\" + pc.currentAffine(b) + \",\" + b.a13 + \",\" + b.a23 + \",\" + "
       u"pc.currentTransparency() + \",\" + pc.resetTransformation();",
       u"true,true,3.,4.,16,true"},
      {u"pc.appendTransformation(null, 0);", u"!PaintContext.appendTransformation の引数が null です"},
      {u"pc.setTransformation(null, 0);", u"!PaintContext.setTransformation の引数が null です"},
      // Only a successful engine call looks at the argument.
      {u"return pc.currentAffine(null);", u"false"},
      {u"pc.setTransformation(new Affine(), 0); pc.currentAffine(null);",
       u"!PaintContext.currentAffine の引数が null です"},
      {u"return \"\" + pc.getTargetImage().getImageSize().w + \",\" + (pc.getTargetZBuffer() == null);", u"8,true"},
      {u"var d = new PaintContext(); d.dispose(); d.flush();", u"!this が PaintContext ではありません"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0].c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  // The table left paintNoBlendAlpha set, so the flags go back to 0 before the clear whose pixels
  // are checked.
  EXPECT_EQ(Run(u"pc.setPaintFlags(0); return pc.fillClearTarget();"), u"true");
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  // A clear without a colour gives opaque black; two opposite corners are looked at.
  EXPECT_EQ(Pixel(image, 0, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(image, 7, 5), 0xFF000000u);
  DropTarget();
}

// A line and a filled rectangle drawn from script equal the same calls
// made on an engine paint context.
TEST_F(PaintContextClass, ScriptDrawsEqualEngineDraws) {
  KeepTarget();
  // The script leaves out the trailing arguments that the engine calls below pass as 0.0 and 0, so
  // equal pixels also confirm the script's defaults.
  EXPECT_EQ(Run(u"pc.setPaintFlags(0); pc.fillClearTarget(0xFF101010); "
                u"return \"\" + pc.drawThinLine(0, 0, 7, 5, 0xFFFF0000) + pc.fillRectangle(2, 1, 3, 2, 0x8000FF00) + "
                u"pc.flush();"),
            u"truetruetrue");
  MirelGL::MGLImage expected;
  ASSERT_EQ(expected.CreateImage(8, 6, MirelGL::formatARGB, 32, 0), 0);
  {
    // The block ends this context before the pixels are compared.
    MirelGL::MGLPaintContext paint;
    ASSERT_EQ(paint.AttachTargetImage(&expected, nullptr, nullptr), 0);
    paint.SetPaintFlags(0);
    ASSERT_EQ(paint.FillClearTarget(0xFF101010u, 0), 0);
    // DrawThinLine belongs to an interface that is looked up at run time. The cast must name the
    // same interface as the argument, as the compiler cannot check that they agree.
    auto* draw = static_cast<MirelGL::MGLDrawContextInterface*>(
        paint.DynamicCast(&MirelGL::MGLDrawContextInterface::m_RuntimeClass));
    ASSERT_NE(draw, nullptr);
    ASSERT_EQ(draw->DrawThinLine(0, 0, 7, 5, 0xFFFF0000u, 0.0, 0), 0);
    ASSERT_EQ(paint.FillRectangle(2, 1, 3, 2, 0x8000FF00u, 0.0, 0), 0);
    // Flushed while the image is still attached, so that pending drawing has a target to go to.
    paint.Flush();
    paint.DetachTargetImage();
  }
  MGLImageObject* image = EngineOf<MGLImageObject>(u"img");
  int32_t changed = 0;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(Pixel(image, x, y), Pixel(&expected, x, y)) << x << "," << y;
      changed += Pixel(image, x, y) != 0xFF101010u;
    }
  // The rectangle covers 3 x 2 = 6 pixels, so more than 6 changed pixels need the line as well.
  // Without this check two images that both stayed blank would pass as equal.
  EXPECT_GT(changed, 6);
  DropTarget();
}

TEST_F(PaintContextClass, PointArraysAndMeshesNeedTheirBytes) {
  KeepTarget();
  // The array holds three points, which sets the limit for the counts in the rows below.
  Kavren::KSObject* array = ctx->NewObjectByClassName(u"Vector2D", 3);
  ASSERT_NE(array, nullptr);
  // CreateMember takes over the reference to the array; the one it returns is released at once.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"v3", array));
  // The count is held against the points present: 3 passes, while 4, -1 and a null array raise an
  // error. A mesh of w x h cells needs (w + 1) x (h + 1) points. For 4294967295 the sum w + 1 is 0
  // in 32 bits, which would ask for no points at all; that row expects null, as for any mesh with
  // too few points.
  const std::u16string cases[][2] = {
      {u"return pc.fillPolygon(v3, 3, 0xFF00FF00);", u"true"},
      {u"pc.fillPolygon(v3, 4, 0xFF00FF00);", u"!PaintContext.fillPolygon の引数が null です"},
      {u"pc.drawThinLines(v3, -1, 0xFF00FF00);", u"!PaintContext.drawThinLines の引数が null です"},
      {u"pc.drawBezier(null, 1, 0xFF00FF00);", u"!PaintContext.drawBezier の引数が null です"},
      // A 1 x 1 mesh needs four points: three draw nothing, raise nothing.
      {u"var r = pc.drawMesh(v3, null, 1, 1, new PaintContext.PaintParam(), img); return r == null;", u"true"},
      {u"var r = pc.drawMesh(v3, null, 4294967295, 4294967295, new PaintContext.PaintParam(), img); return r == null;",
       u"true"},
      {u"pc.drawMesh(v3, null, 1, 0, null, img);", u"!PaintContext.drawMesh の引数が null です"},
      {u"pc.drawImage(null, img);", u"!PaintContext.drawImage の引数が null です"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c[0].c_str()), c[1]) << std::string(c[0].begin(), c[0].end());
  Forget(u"v3");
  DropTarget();
}

// A context without a view port: its GetViewPort fails.
class NoViewPortContext : public MirelGL::MGLPaintParameterContext {
 public:
  // Engine calls report failure by a non-zero value, so the 1 makes this request and the draws
  // below fail.
  int32_t GetViewPort(MirelGL::MGLImageRect*) override { return 1; }
  int32_t FillClearTarget(uint32_t, uint64_t) override { return 1; }
  int32_t FillRectangle(int32_t, int32_t, int32_t, int32_t, uint32_t, double, uint64_t) override { return 1; }
  int32_t FillPolygon(const MirelGL::S2DFloatVector*, uint32_t, uint32_t, double, uint64_t) override { return 1; }
  int32_t DrawImage(const MirelGL::MGLPaintParam&, MGLImageObject*, const MirelGL::MGLImageRect*) override {
    return 1;
  }
  int32_t Flush() override { return 0; }
  int32_t Finish() override { return 0; }
};

TEST_F(PaintContextClass, AFailedViewPortLooksAtNoArgument) {
  // The engine object lives on the stack and the script object wraps its address, so "np" has to
  // be forgotten before this function ends.
  NoViewPortContext engine;
  ctx->ReleaseObject(vm->CreateMember(ctx, u"np", Kavren::WrapEngineObject(ctx, &engine, u"PaintContext")));
  // The result is false and not the error that null gives on a working context, because the engine
  // call comes first and fails.
  EXPECT_EQ(Run(u"return np.getViewPort(null);"), u"false");
  // No draw interface: the shape methods give no value and raise nothing.
  EXPECT_EQ(Run(u"return np.drawThinLine(0, 0, 1, 1, 0) == null;"), u"true");
  Forget(u"np");
}

// "pVertices" counts only with countVertex × 8 bytes behind it.
TEST_F(PaintContextClass, PaintParamConversion) {
  ASSERT_TRUE(Keep(u"pp", u"var p = new PaintContext.PaintParam(); p.nFlags = 5; p.ptPaint.x = 3; p.ptPaint.y = 4; "
                          u"p.zOrder = 0.5; p.countVertex = 3; return p;"));
  // GetMember hands out a reference that is given back at the end. It is the object the scripts
  // below change, so each conversion sees the new fields without another lookup.
  Kavren::KSObject* pp = vm->GetMember(ctx, u"pp");
  ASSERT_NE(pp, nullptr);
  MirelGL::MGLPaintParam param;
  // One storage serves all three conversions and lives as long as param, whose pointers are read
  // after each call.
  Kavren::KSPaintContextClass::PaintParamStorage storage;
  Kavren::KSPaintContextClass::ConvertPaintParam(ctx, param, storage, pp);
  EXPECT_EQ(param.nFlags, 5u);
  EXPECT_EQ(param.ptPaint.x, 3);
  EXPECT_EQ(param.ptPaint.y, 4);
  EXPECT_EQ(param.zOrder, 0.5f);
  EXPECT_EQ(param.pAffine, nullptr);
  EXPECT_EQ(param.pVertices, nullptr);
  // The script set 3, but without vertices the count becomes 0, so a loop over it does not touch
  // the null pointer.
  EXPECT_EQ(param.countVertex, 0);
  // Five floats are short of three vertices.
  Run(u"pp.pVertices = new Float32Pointer(5); pp.pAffine = new Affine();");
  // Three vertices need 3 x 8 = 24 bytes and five floats are 20, so the vertices are dropped; the
  // affine is converted all the same.
  Kavren::KSPaintContextClass::ConvertPaintParam(ctx, param, storage, pp);
  EXPECT_EQ(param.pVertices, nullptr);
  ASSERT_NE(param.pAffine, nullptr);
  EXPECT_EQ(param.pAffine->a22, 1.0f);
  // Six floats are 24 bytes, just enough. The 9 marks the last one, to show that the pointer
  // reaches the end of the third vertex.
  Run(u"pp.pVertices = new Float32Pointer(6); pp.pVertices[5] = 9;");
  Kavren::KSPaintContextClass::ConvertPaintParam(ctx, param, storage, pp);
  ASSERT_NE(param.pVertices, nullptr);
  EXPECT_EQ(param.countVertex, 3);
  EXPECT_EQ(param.pVertices[5], 9.0f);
  ctx->ReleaseObject(pp);
  Forget(u"pp");
}

}  // namespace

namespace ks_paint_context_class_test {

class PaintContextAttack : public sprite_test::SpriteMachineTest {};

// Non-finite and extreme coordinates and transformations: answers, no
// crash, no write outside the target.
TEST_F(PaintContextAttack, NonFiniteAndExtremeDrawsAnswer) {
  ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(8, 6, Image.formatARGB); return i;"));
  ASSERT_TRUE(Keep(u"pc", u"var p = new PaintContext(); p.attachTargetImage(img, null); return p;"));
  // n is not a number and f is infinity. The second script uses places and sizes whose sum does
  // not fit 32 bits, such as 0x7FFFFFFF + 0x7FFFFFFF. A factor of 1e30 is finite but takes
  // coordinates far beyond the integer range. Scripts that set a transformation reset it, since
  // the next one draws with the same context. The returned 1 shows that the script reached its
  // end; the answers of the draws are not looked at.
  const char16_t* draws[] = {
      u"var n = 0.0 / 0.0; var f = 1.0 / 0.0; pc.drawEllipse(n, n, f, f, 0xFFFFFFFF); pc.fillEllipse(4, 3, f, n, -1); "
      u"pc.drawArc(4, 3, 2, 2, n, f, -1); pc.fillArc(4, 3, f, f, -f, f, -1); return 1;",
      u"pc.drawThinLine(-0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF, -1); "
      u"pc.fillRectangle(-0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF, -1); "
      u"pc.fillRectangle(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, -1); return 1;",
      u"var n = 0.0 / 0.0; var a = new Affine(); a.a11 = n; a.a13 = 1.0 / 0.0; pc.setTransformation(a, 0); "
      u"pc.fillRectangle(0, 0, 8, 6, -1); pc.drawEllipse(4, 3, 2, 2, -1); pc.resetTransformation(); return 1;",
      u"var a = new Affine(); a.a11 = 1e30; a.a22 = 1e30; pc.setTransformation(a, 0); "
      u"pc.fillRectangle(0, 0, 8, 6, -1); pc.fillEllipse(1, 1, 1, 1, -1); pc.resetTransformation(); return 1;",
  };
  // The length of the script text labels the failing entry in the message.
  for (const char16_t* draw : draws) EXPECT_EQ(Run(draw), u"1") << std::u16string(draw).size();
  Run(u"pc.detachTargetImage();");
  Forget(u"pc");
  Forget(u"img");
}

// The target disposed while attached: the context draws nothing into it
// and answers no target (its lock went with it).
TEST_F(PaintContextAttack, ATargetDisposedWhileAttachedIsNotDrawnInto) {
  ASSERT_TRUE(Keep(u"img", u"var i = new Image(); i.createImage(8, 6, Image.formatARGB); return i;"));
  ASSERT_TRUE(Keep(u"pc", u"var p = new PaintContext(); p.attachTargetImage(img, null); return p;"));
  // After the dispose the clear still answers true but the rectangle false, so the clear's answer
  // does not tell that the target is gone; getTargetImage does.
  EXPECT_EQ(Run(u"img.dispose(); var r = \"\" + pc.fillClearTarget(0xFF00FF00) + pc.fillRectangle(0, 0, 8, 6, -1); "
                u"pc.flush(); return r + (pc.getTargetImage() == null);"),
            u"truefalsetrue");
  // A z-buffer disposed meanwhile: the target stays, the z-buffer goes.
  EXPECT_EQ(Run(u"var t = new Image(); t.createImage(8, 6, Image.formatARGB); var z = new Image(); "
                u"z.createImage(8, 6, Image.formatARGB); var ok = pc.attachTargetImage(t, z); z.dispose(); "
                u"var r = \"\" + ok + pc.fillRectangle(0, 0, 8, 6, -1) + (pc.getTargetZBuffer() == null) + "
                u"pc.detachTargetImage(); return r;"),
            u"truetruetruetrue");
  // The script above has detached already, so the answer of this call is not checked.
  Run(u"pc.detachTargetImage();");
  Forget(u"pc");
  Forget(u"img");
}

}  // namespace
