// "PaintContext": constants, "PaintContext.PaintParam", the target, view
// and transformation methods, fills, shapes, image and mesh draws.
#include "kavren/natives/image/ks_paint_context_class.h"

#include <cstring>

#include "common/mirelgl/mgl_paint_context.h"
#include "kavren/natives/image/ks_affine_class.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_members.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLAffine;
using MirelGL::MGLDrawContextInterface;
using MirelGL::MGLImageRect;
using MirelGL::MGLPaintContextInterface;
using MirelGL::MGLPaintParam;
using MirelGL::S2DFloatVector;

// Binds script calls on a paint context to the engine's paint and draw interfaces. DefineMembers
// sets up the prototype, the nested parameter class, the constants and the signature tables; each
// table row then leads to a small native body that recovers the engine object from the script
// receiver, reads arguments by position, calls the engine and turns its status code into a script
// boolean. Basic operations go through PaintThis, while lines, ellipses, arcs and curves go
// through DrawThis, which needs the wider draw interface. Image and mesh draws first run
// ConvertPaintParam, whose result points into storage held by the caller, so that storage has to
// live until the engine call returns.
KS_IMPLEMENT_OWNER_CLASS(KSPaintContextClass, RGenericNativeObjectClass, "Kavren::KSPaintContextClass")
KS_IMPLEMENT_OWNER_CLASS(KSPaintContextClass::PaintParamClass, KSClass, "Kavren::KSPaintContextClass::PaintParamClass")

namespace {

using Args = KSContext::SArgList;

// Serves as a template argument of PaintThis, so it has to be a named object with static storage;
// a temporary would not compile there.
const KSWrapperReceiver kPaintReceiver = {u"PaintContext", nullptr, nullptr};
// One point is two 4-byte floats, x and y. PointsArgument reinterprets script bytes as
// S2DFloatVector and ConvertPaintParam copies them into a float vector, so this value has to agree
// with both layouts.
constexpr uint64_t kVertexBytes = 8;

using PaintThis = KSWrapperThis<MGLPaintContextInterface, kPaintReceiver>;
// The draw interface of the context, or null without raising for a context
// without one.
MGLDrawContextInterface* DrawOf(KSContext* context, KSObject* self) {
  // Two steps can give null here: the receiver check, and the lookup of the draw interface by
  // runtime class. The static_cast below keeps a null null, and it is valid only because
  // DynamicCast was asked for exactly this class.
  MGLPaintContextInterface* paint = PaintThis::Check(context, self);
  ZSLObject* drawPart = paint ? paint->DynamicCast(&MGLDrawContextInterface::m_RuntimeClass) : nullptr;
  return static_cast<MGLDrawContextInterface*>(drawPart);
}
using DrawThis = KSThisBy<MGLDrawContextInterface, DrawOf>;

// Engine calls report success as 0, so the sense is inverted: 0 becomes true and any other code,
// such as -1 or 1, becomes false. Pass a status code here, not a value that is already a truth
// value.
KSObject* Boolean(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// The script value is read in 64 bits and narrowed, so only its low 32 bits count: 0x100000005
// gives 5. The fallback passed for the read is 0.
int32_t IntegerMember(KSContext* context, KSObject* object, const char16_t* name) {
  return static_cast<int32_t>(context->GetIntegerMember(object, name, 0, nullptr));
}

// count points of a Vector2D argument: null when it offers fewer than
// count × 8 bytes (a negative count offers none).
const S2DFloatVector* PointsArgument(const Args& args, uint32_t index, int64_t count) {
  // GetBufferPointer takes a 32-bit size, so the byte count has to fit: 536870912 points would
  // need 4294967296 bytes, one more than UINT32_MAX, and give null.
  if (count < 0 || static_cast<uint64_t>(count) * kVertexBytes > UINT32_MAX) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(count * static_cast<int64_t>(kVertexBytes));
  // Three points ask for 24 bytes. A count of 0 asks for one byte instead of none, so even an
  // empty list needs an argument with data behind it.
  return reinterpret_cast<const S2DFloatVector*>(args.GetBufferPointer(index, bytes ? bytes : 1));
}

// The engine context is created only once the receiver has passed the constructor check. The raw
// pointer goes straight to the wrapper and is kept nowhere else here. A constructor has no result,
// hence the null return.
KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"PaintContext"))
    wrapper->SetNativeObject(new MirelGL::MGLPaintContext);
  return nullptr;
}

// ---- Target, view, transformations -------------------------------------------

KS_METHOD_BODY(GetTargetImage, PaintThis, paint) {
  return WrapEngineObject(context, paint->GetTargetImage(), u"Image");
}
KS_METHOD_BODY(GetTargetZBuffer, PaintThis, paint) {
  return WrapEngineObject(context, paint->GetTargetZBuffer(), u"Image");
}
// Fills the caller's rectangle in place and returns whether it did. The engine is asked first, so
// when it reports a failure the result is false, the argument stays untouched and a null argument
// raises nothing. The null check matters only once there is a view to write.
KS_METHOD_BODY(GetViewPort, PaintThis, paint) {
  MGLImageRect view;
  if (paint->GetViewPort(&view) != 0) return context->NewBoolean(0);
  KSObject* rect = ObjectArgument(args, 0);
  if (!rect) return RaiseOnce(context, u"PaintContext.getViewPort の引数が null です", u"NullPointerException");
  context->SetIntegerMember(rect, u"x", view.x);
  context->SetIntegerMember(rect, u"y", view.y);
  context->SetIntegerMember(rect, u"w", view.w);
  context->SetIntegerMember(rect, u"h", view.h);
  return context->NewBoolean(1);
}
KS_METHOD_BODY(AttachTargetImage, PaintThis, paint) {
  MGLImageRect view;
  // Stays null when no view rectangle is given, which is how the engine is told that there is
  // none. The rectangle itself is declared outside the if block because this pointer is still used
  // in the call after it.
  const MGLImageRect* pView = nullptr;
  if (KSObject* r = ObjectArgument(args, 2)) {
    view = SafeScriptRect(MGLImageRect(IntegerMember(context, r, u"x"), IntegerMember(context, r, u"y"),
                                       IntegerMember(context, r, u"w"), IntegerMember(context, r, u"h")));
    // An exception left by reading the members is dropped, so the attach still goes ahead with
    // whatever values were read instead of returning to the script with an error pending.
    if (context->HasException()) context->ClearException();
    pView = &view;
  }
  return Boolean(context,
                 paint->AttachTargetImage(ImageOfValue(args.GetObject(0)), ImageOfValue(args.GetObject(1)), pView));
}
KS_METHOD_BODY(DetachTargetImage, PaintThis, paint) {
  return Boolean(context, paint->DetachTargetImage());
}
// A null affine raises before the engine is called, so the transformation in force is left as it
// was. The script matrix is copied into a local one, and the engine sees only that copy.
KS_METHOD_BODY(AppendTransformation, PaintThis, paint) {
  KSObject* value = ObjectArgument(args, 0);
  if (!value)
    return RaiseOnce(context, u"PaintContext.appendTransformation の引数が null です", u"NullPointerException");
  MGLAffine affine;
  KSAffineClass::ReadAffine(context, affine, value);
  return Boolean(context, paint->AppendTransformation(affine, args.GetInteger(1, 0)));
}
KS_METHOD_BODY(SetTransformation, PaintThis, paint) {
  KSObject* value = ObjectArgument(args, 0);
  if (!value) return RaiseOnce(context, u"PaintContext.setTransformation の引数が null です", u"NullPointerException");
  MGLAffine affine;
  KSAffineClass::ReadAffine(context, affine, value);
  return Boolean(context, paint->SetTransformation(affine, args.GetInteger(1, 0)));
}
// Follows the same order as GetViewPort: an engine failure gives false before the argument is
// looked at, and only a successful read can raise for a null argument or overwrite its members.
KS_METHOD_BODY(CurrentAffine, PaintThis, paint) {
  MGLAffine affine;
  if (paint->CurrentAffine(&affine) != 0) return context->NewBoolean(0);
  KSObject* value = ObjectArgument(args, 0);
  if (!value) return RaiseOnce(context, u"PaintContext.currentAffine の引数が null です", u"NullPointerException");
  KSAffineClass::WriteAffine(context, value, affine);
  return context->NewBoolean(1);
}
KS_METHOD_BODY(CurrentTransparency, PaintThis, paint) {
  return NewUnsigned32(context, static_cast<uint32_t>(paint->CurrentTransparency()));
}
KS_METHOD_BODY(PushTransformation, PaintThis, paint) {
  return Boolean(context, paint->PushTransformation());
}
KS_METHOD_BODY(PopTransformation, PaintThis, paint) {
  return Boolean(context, paint->PopTransformation());
}
KS_METHOD_BODY(ResetTransformation, PaintThis, paint) {
  return Boolean(context, paint->ResetTransformation());
}
// Takes all 64 bits, unlike the flags of the single draw calls, which are cut to 32 by Flags. The
// high bits of paintNoBlendAlpha therefore reach the engine through this call, and GetPaintFlags
// hands the 64 bits back as a signed integer.
KS_METHOD_BODY(SetPaintFlags, PaintThis, paint) {
  paint->SetPaintFlags(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(GetPaintFlags, PaintThis, paint) {
  return context->NewInteger(static_cast<int64_t>(paint->GetPaintFlags()), 7);
}
KS_METHOD_BODY(FillClearTarget, PaintThis, paint) {
  // The fallback colour depends on the number of arguments. A call with none fills with
  // 0xFF000000, written as a signed value and cast back to the same bits, while a call with at
  // least one argument falls back to 0. The flags are read in 64 bits, matching the long in the
  // signature.
  const auto argb = static_cast<uint32_t>(args.GetInteger(0, args.GetCount() > 0 ? 0 : static_cast<int32_t>(0xFF000000u)));
  return Boolean(context, paint->FillClearTarget(argb, static_cast<uint64_t>(args.GetInteger64(1, 0))));
}

// ---- Shapes and fills -----------------------------------------------------------

uint32_t Colour(const Args& args, uint32_t index) { return static_cast<uint32_t>(args.GetInteger(index, 0)); }
// The step through uint32_t prevents sign extension. paintFunctionAdd, 0x80000000, arrives in a
// script int as -2147483648; widened directly it would become 0xFFFFFFFF80000000 and set 32
// unrelated bits, while this way it stays 0x80000000.
uint64_t Flags(const Args& args, uint32_t index) { return static_cast<uint64_t>(static_cast<uint32_t>(args.GetInteger(index, 0))); }
// Script numbers are doubles and are rounded to float precision here, since the shape members take
// their centre and radii as floats.
float Float(const Args& args, uint32_t index) { return static_cast<float>(args.GetNumber(index, 0.0)); }

KS_METHOD_BODY(DrawThinLine, DrawThis, draw) {
  return Boolean(context, draw->DrawThinLine(args.GetInteger(0, 0), args.GetInteger(1, 0), args.GetInteger(2, 0),
                                             args.GetInteger(3, 0), Colour(args, 4), args.GetNumber(5, 0.0),
                                             Flags(args, 6)));
}
// The outlines and fills of the draw interface that read the same
// arguments: a point list (null when short, raising with the method's
// text), or an ellipse or arc's floats; then colour, z and flags.
using PointsShape = int32_t (MGLDrawContextInterface::*)(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t);
using EllipseShape = int32_t (MGLDrawContextInterface::*)(float, float, float, float, uint32_t, double, uint64_t);
using ArcShape = int32_t (MGLDrawContextInterface::*)(float, float, float, float, double, double, uint32_t, double,
                                                      uint64_t);
// The engine member is a template parameter, so each instance is a separate function that can
// stand in the method table. The count is read before the points because it decides how many bytes
// the point argument must offer; the engine is called only after that check has passed.
template <PointsShape Shape, const char16_t* NullText>
KS_METHOD_BODY(DrawPointList, DrawThis, draw) {
  const int64_t n = args.GetInteger64(1, 0);
  const S2DFloatVector* points = PointsArgument(args, 0, n);
  if (!points) return RaiseOnce(context, NullText, u"NullPointerException");
  return Boolean(context, (draw->*Shape)(points, static_cast<uint32_t>(n), Colour(args, 2), args.GetNumber(3, 0.0),
                                         Flags(args, 4)));
}
// Serves both the outline and the filled ellipse, whose argument positions are the same: four
// floats at 0 to 3, then colour, z and flags at 4 to 6.
template <EllipseShape Shape>
KS_METHOD_BODY(DrawEllipseShape, DrawThis, draw) {
  return Boolean(context, (draw->*Shape)(Float(args, 0), Float(args, 1), Float(args, 2), Float(args, 3),
                                         Colour(args, 4), args.GetNumber(5, 0.0), Flags(args, 6)));
}
// The two angles at 4 and 5 push the common tail back by two compared with the ellipse, so colour,
// z and flags are at 6, 7 and 8.
template <ArcShape Shape>
KS_METHOD_BODY(DrawArcShape, DrawThis, draw) {
  return Boolean(context, (draw->*Shape)(Float(args, 0), Float(args, 1), Float(args, 2), Float(args, 3), Float(args, 4),
                                         Float(args, 5), Colour(args, 6), args.GetNumber(7, 0.0), Flags(args, 8)));
}

// The texts are named arrays because a string literal can't be a template argument. Each one names
// its own script method, so a new DrawPointList instance needs a text of its own.
constexpr char16_t kThinLinesNull[] = u"PaintContext.drawThinLines の引数が null です";
constexpr char16_t kBezierNull[] = u"PaintContext.drawBezier の引数が null です";

KS_METHOD_BODY(FillRectangle, PaintThis, paint) {
  return Boolean(context, paint->FillRectangle(args.GetInteger(0, 0), args.GetInteger(1, 0), args.GetInteger(2, 0),
                                               args.GetInteger(3, 0), Colour(args, 4), args.GetNumber(5, 0.0),
                                               Flags(args, 6)));
}
// Reads its arguments just as DrawPointList does but is written out separately, because
// FillPolygon is called on the paint interface and that template calls members of the draw
// interface. It therefore works for a context without the draw interface too.
KS_METHOD_BODY(FillPolygon, PaintThis, paint) {
  const int64_t n = args.GetInteger64(1, 0);
  const S2DFloatVector* points = PointsArgument(args, 0, n);
  if (!points) return RaiseOnce(context, u"PaintContext.fillPolygon の引数が null です", u"NullPointerException");
  return Boolean(context, paint->FillPolygon(points, static_cast<uint32_t>(n), Colour(args, 2), args.GetNumber(3, 0.0),
                                             Flags(args, 4)));
}

// ---- Image and mesh draws -------------------------------------------------------

const MGLImageRect* ClipArgument(const Args& args, uint32_t index, MGLImageRect& rect) {
  // The caller supplies the rectangle and gets back either its address or null for no clip. The
  // result must not outlive that variable, which is why both draw methods declare it next to the
  // engine call. The copied values pass through SafeScriptRect before the engine sees them.
  if (!CopyRecordArgument(args, index, rect)) return nullptr;
  rect = SafeScriptRect(rect);
  return &rect;
}

KS_METHOD_BODY(DrawImage, PaintThis, paint) {
  KSObject* paramValue = ObjectArgument(args, 0);
  if (!paramValue) return RaiseOnce(context, u"PaintContext.drawImage の引数が null です", u"NullPointerException");
  MGLPaintParam param;
  // After the conversion param can point into this object, both for the matrix and for the
  // vertices. It has to stay in scope, unmoved and unchanged, until DrawImage has returned.
  KSPaintContextClass::PaintParamStorage storage;
  KSPaintContextClass::ConvertPaintParam(context, param, storage, paramValue);
  MGLImageRect rect;
  const MGLImageRect* clip = ClipArgument(args, 2, rect);
  return Boolean(context, paint->DrawImage(param, ImageOfValue(args.GetObject(1)), clip));
}
// The meshes are copied: the paint parameter's members are read by name
// between reading the arguments and the engine call.
KS_METHOD_BODY(DrawMesh, PaintThis, paint) {
  const int64_t w = args.GetInteger(2, 0);
  const int64_t h = args.GetInteger(3, 0);
  // A negative size ends the call with no value and no exception, and so does a destination mesh
  // that is too short. Only a null paint parameter raises, and it is checked after the meshes, so
  // a bad mesh hides it.
  if (w < 0 || h < 0) return nullptr;
  // The size counts cells while the arrays hold their corners, one more in each direction. A mesh
  // of 2 by 3 needs 3 × 4 = 12 points, or 96 bytes, in each array. Even 0 by 0 needs one point.
  const int64_t points = (w + 1) * (h + 1);
  const S2DFloatVector* dst = PointsArgument(args, 0, points);
  if (!dst) return nullptr;
  std::vector<S2DFloatVector> dstMesh(dst, dst + points);
  std::vector<S2DFloatVector> srcMesh;
  // The source mesh is optional. When it is absent or too short the vector stays empty and the
  // engine gets null for it. Since a mesh has at least one point, an empty vector can't mean
  // anything else.
  if (const S2DFloatVector* src = PointsArgument(args, 1, points)) srcMesh.assign(src, src + points);
  KSObject* paramValue = ObjectArgument(args, 4);
  if (!paramValue) return RaiseOnce(context, u"PaintContext.drawMesh の引数が null です", u"NullPointerException");
  MGLPaintParam param;
  KSPaintContextClass::PaintParamStorage storage;
  // Fills param with addresses inside storage, so both have to stay alive until DrawMesh returns.
  KSPaintContextClass::ConvertPaintParam(context, param, storage, paramValue);
  MGLImageRect rect;
  const MGLImageRect* clip = ClipArgument(args, 6, rect);
  return Boolean(context, paint->DrawMesh(dstMesh.data(), srcMesh.empty() ? nullptr : srcMesh.data(),
                                          static_cast<int32_t>(w), static_cast<int32_t>(h), param,
                                          ImageOfValue(args.GetObject(5)), clip));
}
KS_METHOD_BODY(Flush, PaintThis, paint) {
  return Boolean(context, paint->Flush());
}
KS_METHOD_BODY(Finish, PaintThis, paint) {
  return Boolean(context, paint->Finish());
}

// The paint values share one word. Bits 24 to 31 hold a function code and bits 16 to 23 an apply
// code, each with its mask and shift: 0x82000000 >> 24 is 0x82, and 0x880000 >> 16 is 0x88. These
// codes are alternatives within their field, whereas the small values from 2 to 512 are single
// bits that can be combined. The two clearTarget values are a separate set, as 2 also occurs among
// the paint bits. The LL suffix keeps the function codes positive 64-bit numbers.
const KSNativeConstant kConstants[] = {
    {u"paintApplyColorAdd", 0x800000},
    {u"paintApplyColorMul", 0x820000},
    {u"paintApplyAlphaMul", 0x880000},
    {u"paintApplyColorMask", 0x890000},
    {u"paintMaskApply", 0xFF0000},
    {u"paintApplyShifter", 16},
    {u"paintFunctionAdd", 0x80000000LL},
    {u"paintFunctionSub", 0x81000000LL},
    {u"paintFunctionMul", 0x82000000LL},
    {u"paintFunctionDiv", 0x83000000LL},
    {u"paintFunctionMax", 0x84000000LL},
    {u"paintFunctionMin", 0x85000000LL},
    {u"paintFunctionMove", 0x88000000LL},
    {u"paintMultipleByAlpha", 0x89000000LL},
    {u"paintDstAlphaMask", 0x8A000000LL},
    {u"paintMaskFunction", 0xFF000000LL},
    {u"paintFunctionShifter", 24},
    // The low word of paintFunctionMove with every high bit set.
    {u"paintNoBlendAlpha", -2013265920LL},
    {u"paintNoProductOfAlpha", 0x880000},
    {u"paintWithZOrder", 2},
    {u"paintWithZOrderNoWrite", 4},
    {u"paintSmoothStretch", 16},
    {u"paintUnsmoothStretch", 32},
    {u"paintFixedPosition", 64},
    {u"paintPolygonShaped", 128},
    {u"paintDelayable", 256},
    {u"paintOrderNoCare", 512},
    {u"clearTargetColor", 1},
    {u"clearTargetZBuffer", 2},
};

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// Each row joins a script signature to its native body. The bodies read arguments by index, so the
// order of parameters in the text has to match those indexes, and the defaults written here repeat
// the fallbacks in the code. The first template argument selects the receiver: rows whose body
// calls a member of the draw interface have to use DrawThis.
const KSNativeMember kMethods[] = {
    {u"getTargetImage", u"Image", u"", KSMethod<PaintThis, KSNoLock, GetTargetImage>, kMemberConst},
    {u"getTargetZBuffer", u"Image", u"", KSMethod<PaintThis, KSNoLock, GetTargetZBuffer>, kMemberConst},
    {u"getViewPort", u"boolean", u"Rect rctView", KSMethod<PaintThis, KSNoLock, GetViewPort>, kMemberConst},
    {u"attachTargetImage", u"boolean", u"Image pImage, Image pZBuffer, Rect pView = null",
     KSMethod<PaintThis, KSNoLock, AttachTargetImage>, 0},
    {u"detachTargetImage", u"boolean", u"", KSMethod<PaintThis, KSNoLock, DetachTargetImage>, 0},
    {u"appendTransformation", u"boolean", u"Affine af, int nTransparency",
     KSMethod<PaintThis, KSNoLock, AppendTransformation>, 0},
    {u"setTransformation", u"boolean", u"Affine af, int nTransparency",
     KSMethod<PaintThis, KSNoLock, SetTransformation>, 0},
    {u"currentAffine", u"boolean", u"Affine af", KSMethod<PaintThis, KSNoLock, CurrentAffine>, kMemberConst},
    {u"currentTransparency", u"int", u"", KSMethod<PaintThis, KSNoLock, CurrentTransparency>, kMemberConst},
    {u"pushTransformation", u"boolean", u"", KSMethod<PaintThis, KSNoLock, PushTransformation>, 0},
    {u"popTransformation", u"boolean", u"", KSMethod<PaintThis, KSNoLock, PopTransformation>, 0},
    {u"resetTransformation", u"boolean", u"", KSMethod<PaintThis, KSNoLock, ResetTransformation>, 0},
    {u"setPaintFlags", nullptr, u"long nFlags", KSMethod<PaintThis, KSNoLock, SetPaintFlags>, 0},
    {u"getPaintFlags", u"long", u"", KSMethod<PaintThis, KSNoLock, GetPaintFlags>, 0},
    {u"fillClearTarget", u"boolean", u"int argb = 0xFF000000, long flags = 0",
     KSMethod<PaintThis, KSNoLock, FillClearTarget>, 0},
    {u"drawThinLine", u"boolean", u"int x0, int y0, int x1, int y1, int argb, double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawThinLine>, 0},
    {u"drawThinLines", u"boolean", u"Vector2D pLines, int nLines, int argb, double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawPointList<&MGLDrawContextInterface::DrawThinLines, kThinLinesNull>>, 0},
    {u"drawEllipse", u"boolean",
     u"double xCenter, double yCenter, double rWidth, double rHeight, int argb, double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawEllipseShape<&MGLDrawContextInterface::DrawEllipse>>, 0},
    {u"drawArc", u"boolean",
     u"double xCenter, double yCenter, double rWidth, double rHeight, double radFirst, double radEnd, int argb, "
     u"double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawArcShape<&MGLDrawContextInterface::DrawArc>>, 0},
    {u"drawBezier", u"boolean", u"Vector2D pPoints, int nPoints, int argb, double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawPointList<&MGLDrawContextInterface::DrawBezier, kBezierNull>>, 0},
    {u"fillRectangle", u"boolean", u"int x, int y, int width, int height, int argb, double z = 0.0, int flags = 0",
     KSMethod<PaintThis, KSNoLock, FillRectangle>, 0},
    {u"fillPolygon", u"boolean", u"Vector2D vertices, int count, int argb, double z = 0.0, int flags = 0",
     KSMethod<PaintThis, KSNoLock, FillPolygon>,
     0},
    {u"fillEllipse", u"boolean",
     u"double xCenter, double yCenter, double rWidth, double rHeight, int argb, double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawEllipseShape<&MGLDrawContextInterface::FillEllipse>>, 0},
    {u"fillArc", u"boolean",
     u"double xCenter, double yCenter, double rWidth, double rHeight, double radFirst, double radEnd, int argb, "
     u"double z = 0.0, int flags = 0",
     KSMethod<DrawThis, KSNoLock, DrawArcShape<&MGLDrawContextInterface::FillArc>>, 0},
    {u"drawImage", u"boolean", u"PaintContext.PaintParam ppPaint, Image pSrcImage, Rect pSrcClip = null",
     KSMethod<PaintThis, KSNoLock, DrawImage>,
     0},
    {u"drawMesh", u"boolean",
     u"Vector2D pDstMesh, Vector2D pSrcMesh, int widthMesh, int heightMesh, PaintContext.PaintParam ppPaint, "
     u"Image pSrcImage, Rect pSrcClip = null",
     KSMethod<PaintThis, KSNoLock, DrawMesh>, 0},
    {u"flush", u"boolean", u"", KSMethod<PaintThis, KSNoLock, Flush>, 0},
    {u"finish", u"boolean", u"", KSMethod<PaintThis, KSNoLock, Finish>, 0},
};

}  // namespace

void KSPaintContextClass::ConvertPaintParam(KSContext* context, MGLPaintParam& param, PaintParamStorage& storage,
                                            KSObject* value) {
  // Starting from a fresh record matters because the pointers and the vertex count are set only
  // when their data is valid. A null value returns this default record.
  param = MGLPaintParam();
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return;
  // Only the low 32 bits are kept, so paintNoBlendAlpha, -2013265920, becomes 0x88000000 here.
  param.nFlags = static_cast<uint32_t>(context->GetIntegerMember(object, u"nFlags", 0, nullptr));
  KSObject* point = object->GetMember(context, u"ptPaint");
  if (KSObject* p = point ? point->GetObject() : nullptr) {
    param.ptPaint.x = IntegerMember(context, p, u"x");
    param.ptPaint.y = IntegerMember(context, p, u"y");
  }
  // The member reference is released only after its coordinates have been read, because p was
  // obtained through it. The affine and vertex members below follow the same order.
  context->ReleaseObject(point);
  param.nTransparency = IntegerMember(context, object, u"nTransparency");
  param.zOrder = static_cast<float>(context->GetNumberMember(object, u"zOrder", 0.0, nullptr));
  param.rgbColorParam = static_cast<uint32_t>(context->GetIntegerMember(object, u"rgbColorParam", 0, nullptr));
  KSObject* affine = object->GetMember(context, u"pAffine");
  if (KSObject* a = affine ? affine->GetObject() : nullptr) {
    KSAffineClass::ReadAffine(context, storage.affine, a);
    // Points at the caller's copy, not at the script object, so releasing the member below does
    // not affect it. Without a matrix the pointer keeps its default.
    param.pAffine = &storage.affine;
  }
  context->ReleaseObject(affine);
  const int64_t countVertex = context->GetIntegerMember(object, u"countVertex", 0, nullptr);
  KSObject* vertices = object->GetMember(context, u"pVertices");
  KSObject* v = vertices ? vertices->GetObject() : nullptr;
  // Gives null when the member isn't a typed array pointer, in which case the record goes on
  // without vertices.
  auto* pointer = ks_cast<KSTypedArrayPointer>(v);
  // Four vertices give 32 bytes, copied below into 8 floats. A count of zero or less gives 0
  // bytes, which skips the copy.
  const uint64_t bytes = countVertex > 0 ? static_cast<uint64_t>(countVertex) * kVertexBytes : 0;
  if (pointer && bytes && bytes <= UINT32_MAX) {
    if (const uint8_t* data = pointer->GetAddress(static_cast<uint32_t>(bytes))) {
      // The vector is sized before its address is taken, since resizing can move its data. Pointer
      // and count are then set together, so the engine doesn't see a count without vertices behind
      // it.
      storage.vertices.resize(static_cast<size_t>(countVertex) * 2);
      std::memcpy(storage.vertices.data(), data, static_cast<size_t>(bytes));
      param.pVertices = storage.vertices.data();
      param.countVertex = static_cast<int32_t>(countVertex);
    }
  }
  context->ReleaseObject(vertices);
  // Reading a record is lenient: an exception pending at this point is dropped, and the draw goes
  // on with the values gathered so far.
  if (context->HasException()) context->ClearException();
}

// Builds the prototype that gives new records their members. ConvertPaintParam looks these up by
// the same literal names, so a name changed here has to be changed there as well.
void KSPaintContextClass::PaintParamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  // Skips a member object that could not be made, and releases the reference that CreateMember
  // returns, since nothing here uses it.
  auto add = [&](const char16_t* name, KSObject* member) {
    if (member) context->ReleaseObject(prototype->CreateMember(context, name, member));
  };
  context->CreateIntegerMember(prototype, u"nFlags", 0, 0);
  add(u"ptPaint", context->NewPointerByClassName(u"Point"));
  // Clears a failure from creating the Point member so that the remaining members are still
  // defined without an exception pending.
  if (context->HasException()) context->ClearException();
  context->CreateIntegerMember(prototype, u"nTransparency", 0, 0);
  context->CreateNumberMember(prototype, u"zOrder", 0.0, 0);
  context->CreateIntegerMember(prototype, u"rgbColorParam", 0, 0);
  add(u"pAffine", context->NewPointer(nullptr, context->GetClassByPath(u"Affine")));
  add(u"pVertices", context->NewTypedArrayPointer(nullptr, 7, 0, -1));
  context->CreateIntegerMember(prototype, u"countVertex", 0, 0);
  if (context->HasException()) context->ClearException();
}

// The nested class comes before the methods, two of which name PaintContext.PaintParam in their
// signatures. One tracer is shared by the constructor and method tables and lives until both are
// declared. RowCount takes the length from each array, so a new row needs no other change here.
void KSPaintContextClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareNestedClass(this, context, new PaintParamClass(GetClass(), u"PaintParam"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
