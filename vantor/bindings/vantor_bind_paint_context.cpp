// PaintContext: a paint buffer (the constructor's) or any engine paint
// context, painting into an attached target image.
//
// The generated openings resolve the receiver to an
// MGLPaintContextInterface (else NullPointerException, nothing called) and
// take its call gate. Draw-context methods answer false (freeGradation:
// nothing) for a paint context that is no draw context, before any table
// is read; a receiver of another class raises for them too, as for every
// paint method and as the Kavren natives do.
//
// Script affines are six floats by rows {m11, m12, m13, m21, m22, m23};
// the engine's by columns {m11, m21, m12, m22, m13, m23}: in, script words
// 0, 3, 1, 4, 2, 5 become engine words 0..5; out, engine words 0, 2, 4, 1,
// 3, 5 become script words 0..5.
//
// One call at a time on each engine paint context (its call gate, keyed by
// the engine object, so every script object for it shares it): it keeps
// per-call state (span lists, pixel pipeline, scratch blocks, the
// transformation stack), and two script threads may share one script
// object. Calls on different contexts do not wait for each other. The
// calls with a source image open without the gate and take it in their
// bodies, the image's beside it (CallGate::Also).
//
// Counted tables (vertices, colours, meshes) take their count from its
// later argument, read first and checked by RequireBytes, so a short or
// missing Pointer raises before anything is painted: those methods read
// their own arguments. Colours and flags are 32-bit words passed on
// unsigned (a blend function sits in the top bits).
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mirelgl/mgl_paint_buffer.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_numeric.h"

#include "openings/quillon4_PaintContext.h"

namespace Vantor::Binding {

using MirelGL::MGLAffine;
using MirelGL::MGLDrawContextInterface;
using MirelGL::MGLImageObject;
using MirelGL::MGLPaintBuffer;
using MirelGL::MGLPaintContextInterface;
using MirelGL::MGLPaintParam;
using MirelGL::S2DFloatVector;
using namespace ImageBinding;

namespace {

// The draw half of a paint context; null when it has none.
MGLDrawContextInterface* DrawOf(MGLPaintContextInterface& paint) {
  ZSLObject* part = paint.DynamicCast(&MGLDrawContextInterface::m_RuntimeClass);
  // The class record answers a cast to the draw context with that base.
  return static_cast<MGLDrawContextInterface*>(part);
}

float Word(const uint8_t* block, size_t index) {
  float value;
  std::memcpy(&value, block + 4 * index, 4);
  return value;
}
void PutWord(uint8_t* block, size_t index, float value) { std::memcpy(block + 4 * index, &value, 4); }

MGLAffine ReadAffine(const uint8_t* block) {
  return MGLAffine(Word(block, 0), Word(block, 3), Word(block, 1), Word(block, 4), Word(block, 2), Word(block, 5));
}
void WriteAffine(uint8_t* block, const MGLAffine& affine) {
  const float engine[6] = {affine.a11, affine.a21, affine.a12, affine.a22, affine.a13, affine.a23};
  static constexpr size_t kFromEngine[6] = {0, 2, 4, 1, 3, 5};
  for (size_t i = 0; i < 6; i++) PutWord(block, i, engine[kFromEngine[i]]);
}

// count values copied out of a script table (nothing for none).
template <class T>
std::vector<T> CopyTable(const uint8_t* table, size_t count) {
  std::vector<T> values(count);
  if (count) std::memcpy(values.data(), table, count * sizeof(T));
  return values;
}

// A table whose count is the argument after it: count checked, then the
// table; null (after the exception) when it is missing or short.
const uint8_t* NextCountedTable(LNativeArguments& arguments, int64_t elementBytes, int64_t extraElements,
                                int32_t& count) {
  count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  const int64_t bytes = count < 0 ? -1 : RequireBytes(int64_t(count) + extraElements, elementBytes);
  const uint8_t* table = arguments.NextPointer(bytes);
  if (!table) {
    ThrowNull(*arguments.m_context);
    return nullptr;
  }
  arguments.NextInt32();
  return table;
}

// The colour, z and flags words that end most painting methods.
struct ColourZFlags {
  uint32_t colour;
  double z;
  uint64_t flags;
};
ColourZFlags NextColourZFlags(LNativeArguments& arguments) {
  ColourZFlags tail;
  tail.colour = uint32_t(arguments.NextInt32());
  tail.z = arguments.NextDouble();
  tail.flags = uint32_t(arguments.NextInt32());
  return tail;
}

// Draw methods "Pointer points, int count, colour, z, flags": extra more
// points than count.
template <int32_t (MGLDrawContextInterface::*Operation)(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t),
          int64_t extra = 0>
void DrawTable(LContext& context, MGLPaintContextInterface& paint, LNativeArguments& arguments) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  if (!draw) return ReturnBoolean(context, false);
  int32_t count = 0;
  const uint8_t* table = NextCountedTable(arguments, Structure::kVertexBytes, extra, count);
  if (!table) return;
  const ColourZFlags tail = NextColourZFlags(arguments);
  const std::vector<S2DFloatVector> points = CopyTable<S2DFloatVector>(table, size_t(count) + size_t(extra));
  ReturnBoolean(context, (draw->*Operation)(points.data(), uint32_t(count), tail.colour, tail.z, tail.flags) == 0);
}

// A gradation's colour table (count the argument after it, at least one
// colour's bytes); empty colours after the exception.
bool NextColours(LNativeArguments& arguments, std::vector<uint32_t>& colours) {
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  const int64_t bytes = RequireBytes(count, Structure::kColourBytes);
  const uint8_t* table = arguments.NextPointer(bytes < 0 ? bytes : std::max<int64_t>(bytes, 4));
  if (!table) {
    ThrowNull(*arguments.m_context);
    return false;
  }
  arguments.NextInt32();
  colours = CopyTable<uint32_t>(table, size_t(count));
  return true;
}

// The paint-parameter structure argument read into a cleared record and
// an identity affine; false after the exception for a null structure.
bool NextPaintParam(LNativeArguments& arguments, MGLPaintParam& param, MGLAffine& affine) {
  LPtr<LObject> structure(arguments.NextObject());
  if (!structure) {
    ThrowNull(*arguments.m_context);
    return false;
  }
  ReadPaintParam(*structure, param, affine);
  return true;
}

}  // namespace

void Quillon4_PaintContext_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  // Owned through its paint-context base (it has two ZSLObject bases).
  if (self) self->AttachOwned(static_cast<MirelGL::MGLPaintParameterContext*>(new MGLPaintBuffer));
}

namespace PaintContextBody {

void getTargetImage(LContext& context, Self& paint) { ReturnEngineObject(context, kImagePath, paint.GetTargetImage()); }

void getTargetZBuffer(LContext& context, Self& paint) {
  ReturnEngineObject(context, kImagePath, paint.GetTargetZBuffer());
}

bool getViewPort(LContext&, Self& paint, uint8_t* rectangle) {
  MGLImageRect view;
  std::memcpy(&view, rectangle, kRectBytes);
  const int32_t result = paint.GetViewPort(&view);
  std::memcpy(rectangle, &view, kRectBytes);
  return result == 0;
}

// Hand, without the opening's gate (and drawImage, drawMesh): the body
// holds the context's gate, the target's and the z-buffer's (the engine
// normalises and locks both images), and the view may be null.
void attachTargetImage(LContext& context, Self& paint, LNativeArguments& arguments) {
  Resolved<MGLImageObject> target = ResolveArg<MGLImageObject>(arguments);
  if (!target) return ThrowNull(context);
  // Anything but an image as the z-buffer means none.
  Resolved<MGLImageObject> zbuffer = ResolveArg<MGLImageObject>(arguments);
  const OptionalRect view = NextOptionalRect(arguments);
  if (!view.ok) return ThrowNull(context);
  const CallGates gates({CallGate::KeyOf(&paint), KeyOfArgument(target), KeyOfArgument(zbuffer)});
  if (gates.Refused()) return ThrowWaitRing(context);
  // An engine object that died while its gate was awaited: the context or
  // the target raises, a z-buffer is none.
  if (!target.reference->GetTarget() || !ReceiverOwner(arguments)) return ThrowNull(context);
  MGLImageObject* depth = zbuffer && zbuffer.reference->GetTarget() ? zbuffer.object : nullptr;
  ReturnBoolean(context, paint.AttachTargetImage(target.object, depth, view.rect) == 0);
}

bool detachTargetImage(LContext&, Self& paint) { return paint.DetachTargetImage() == 0; }

bool appendTransformation(LContext&, Self& paint, uint8_t* affine, int32_t transparency) {
  return paint.AppendTransformation(ReadAffine(affine), transparency) == 0;
}

bool setTransformation(LContext&, Self& paint, uint8_t* affine, int32_t transparency) {
  return paint.SetTransformation(ReadAffine(affine), transparency) == 0;
}

bool currentAffine(LContext&, Self& paint, uint8_t* affine) {
  // Written whatever the answer: an empty stack gives the identity.
  MGLAffine value;
  const int32_t result = paint.CurrentAffine(&value);
  WriteAffine(affine, value);
  return result == 0;
}

int64_t currentTransparency(LContext&, Self& paint) { return paint.CurrentTransparency(); }

bool pushTransformation(LContext&, Self& paint) { return paint.PushTransformation() == 0; }

bool popTransformation(LContext&, Self& paint) { return paint.PopTransformation() == 0; }

bool resetTransformation(LContext&, Self& paint) { return paint.ResetTransformation() == 0; }

void setPaintFlags(LContext&, Self& paint, int64_t flags) { paint.SetPaintFlags(uint64_t(flags)); }

int64_t getPaintFlags(LContext&, Self& paint) { return int64_t(paint.GetPaintFlags()); }

bool fillClearTarget(LContext&, Self& paint, int32_t colour, int64_t flags) {
  return paint.FillClearTarget(uint32_t(colour), uint64_t(flags)) == 0;
}

bool fillRectangle(LContext&, Self& paint, int32_t x, int32_t y, int32_t width, int32_t height, int32_t colour,
                   double z, int32_t flags) {
  return paint.FillRectangle(x, y, width, height, uint32_t(colour), z, uint32_t(flags)) == 0;
}

// Hand (and every method over a counted table): the count is read before
// its table.
void fillPolygon(LContext& context, Self& paint, LNativeArguments& arguments) {
  int32_t count = 0;
  const uint8_t* table = NextCountedTable(arguments, Structure::kVertexBytes, 0, count);
  if (!table) return;
  const ColourZFlags tail = NextColourZFlags(arguments);
  const std::vector<S2DFloatVector> points = CopyTable<S2DFloatVector>(table, size_t(count));
  ReturnBoolean(context, paint.FillPolygon(points.data(), uint32_t(count), tail.colour, tail.z, tail.flags) == 0);
}

void drawImage(LContext& context, Self& paint, LNativeArguments& arguments) {
  CallGate gate = GateOf(paint);
  MGLPaintParam param;
  MGLAffine affine;
  if (!NextPaintParam(arguments, param, affine)) return;
  Resolved<MGLImageObject> source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  const OptionalRect clip = NextOptionalRect(arguments);
  if (!clip.ok) return ThrowNull(context);
  ReturnBoolean(context, paint.DrawImage(param, source.object, clip.rect) == 0);
}

void drawMesh(LContext& context, Self& paint, LNativeArguments& arguments) {
  CallGate gate = GateOf(paint);
  if (gate.Refused()) return ThrowWaitRing(context);
  // (width + 1) x (height + 1) points in each mesh; a side outside
  // 0..2^31 - 2 sizes nothing.
  const int64_t width = arguments.PeekInt64(arguments.m_next + 2);
  const int64_t height = arguments.PeekInt64(arguments.m_next + 3);
  const bool sides = width >= 0 && height >= 0 && width < INT32_MAX && height < INT32_MAX;
  const int64_t bytes = sides ? RequireBytes((width + 1) * (height + 1), Structure::kVertexBytes) : -1;
  const uint8_t* destination = arguments.NextPointer(bytes);
  const uint8_t* source = destination ? arguments.NextPointer(bytes) : nullptr;
  if (!source) return ThrowNull(context);
  arguments.NextInt64();
  arguments.NextInt64();
  MGLPaintParam param;
  MGLAffine affine;
  if (!NextPaintParam(arguments, param, affine)) return;
  Resolved<MGLImageObject> image = NextSourceImage(context, arguments, &gate);
  if (!image) return;
  const OptionalRect clip = NextOptionalRect(arguments);
  if (!clip.ok) return ThrowNull(context);
  const size_t points = size_t(bytes) / sizeof(S2DFloatVector);
  std::vector<S2DFloatVector> meshes(2 * points);
  std::memcpy(meshes.data(), destination, size_t(bytes));
  std::memcpy(meshes.data() + points, source, size_t(bytes));
  ReturnBoolean(context, paint.DrawMesh(meshes.data(), meshes.data() + points, int32_t(width), int32_t(height), param,
                                        image.object, clip.rect) == 0);
}

bool flush(LContext&, Self& paint) { return paint.Flush() == 0; }

bool finish(LContext&, Self& paint) { return paint.Finish() == 0; }

void drawPoints(LContext& context, Self& paint, LNativeArguments& arguments) {
  DrawTable<&MGLDrawContextInterface::DrawPoints>(context, paint, arguments);
}

bool drawThinLine(LContext&, Self& paint, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t colour, double z,
                  int32_t flags) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  return draw && draw->DrawThinLine(x0, y0, x1, y1, uint32_t(colour), z, uint32_t(flags)) == 0;
}

void drawThinLines(LContext& context, Self& paint, LNativeArguments& arguments) {
  // count segments join count + 1 points.
  DrawTable<&MGLDrawContextInterface::DrawThinLines, 1>(context, paint, arguments);
}

// The ellipses' and arcs' centres, radii and angles are narrowed to floats
// as the engine takes them.
bool drawEllipse(LContext&, Self& paint, double cx, double cy, double rx, double ry, int32_t colour, double z,
                 int32_t flags) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  return draw && draw->DrawEllipse(DoubleToFloat(cx), DoubleToFloat(cy), DoubleToFloat(rx), DoubleToFloat(ry),
                                   uint32_t(colour), z, uint32_t(flags)) == 0;
}

bool drawArc(LContext&, Self& paint, double cx, double cy, double rx, double ry, double first, double end,
             int32_t colour, double z, int32_t flags) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  return draw && draw->DrawArc(DoubleToFloat(cx), DoubleToFloat(cy), DoubleToFloat(rx), DoubleToFloat(ry),
                               DoubleToFloat(first), DoubleToFloat(end), uint32_t(colour), z, uint32_t(flags)) == 0;
}

void drawBezier(LContext& context, Self& paint, LNativeArguments& arguments) {
  DrawTable<&MGLDrawContextInterface::DrawBezier>(context, paint, arguments);
}

bool fillEllipse(LContext&, Self& paint, double cx, double cy, double rx, double ry, int32_t colour, double z,
                 int32_t flags) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  return draw && draw->FillEllipse(DoubleToFloat(cx), DoubleToFloat(cy), DoubleToFloat(rx), DoubleToFloat(ry),
                                   uint32_t(colour), z, uint32_t(flags)) == 0;
}

bool fillArc(LContext&, Self& paint, double cx, double cy, double rx, double ry, double first, double end,
             int32_t colour, double z, int32_t flags) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  return draw && draw->FillArc(DoubleToFloat(cx), DoubleToFloat(cy), DoubleToFloat(rx), DoubleToFloat(ry),
                               DoubleToFloat(first), DoubleToFloat(end), uint32_t(colour), z, uint32_t(flags)) == 0;
}

void freeGradation(LContext&, Self& paint) {
  if (MGLDrawContextInterface* draw = DrawOf(paint)) draw->FreeGradation();
}

void setLinearGradation(LContext& context, Self& paint, LNativeArguments& arguments) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  if (!draw) return ReturnBoolean(context, false);
  S2DFloatVector start, end;
  start.x = arguments.NextFloat();
  start.y = arguments.NextFloat();
  end.x = arguments.NextFloat();
  end.y = arguments.NextFloat();
  std::vector<uint32_t> colours;
  if (!NextColours(arguments, colours)) return;
  ReturnBoolean(context, draw->SetLinearGradation(start, end, colours.data(), uint32_t(colours.size())) == 0);
}

void setRingedGradation(LContext& context, Self& paint, LNativeArguments& arguments) {
  MGLDrawContextInterface* draw = DrawOf(paint);
  if (!draw) return ReturnBoolean(context, false);
  S2DFloatVector centre;
  centre.x = arguments.NextFloat();
  centre.y = arguments.NextFloat();
  const float angle = arguments.NextFloat();
  std::vector<uint32_t> colours;
  if (!NextColours(arguments, colours)) return;
  ReturnBoolean(context, draw->SetRingedGradation(centre, angle, colours.data(), uint32_t(colours.size())) == 0);
}

}  // namespace PaintContextBody

}  // namespace Vantor::Binding
