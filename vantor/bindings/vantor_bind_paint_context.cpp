// PaintContext: a paint buffer (the constructor's) or any engine paint
// context, painting into an attached target image.
//
// Paint-context methods resolve the receiver to an MGLPaintContextInterface
// (else NullPointerException, nothing called). Draw-context methods raise
// only for a receiver that is no native object: one whose engine object is
// missing or no draw context answers false (freeGradation: nothing).
//
// Script affines are six floats by rows {m11, m12, m13, m21, m22, m23};
// the engine's by columns {m11, m21, m12, m22, m13, m23}: in, script words
// 0, 3, 1, 4, 2, 5 become engine words 0..5; out, engine words 0, 2, 4, 1,
// 3, 5 become script words 0..5.
//
// One call at a time on each engine paint context: it keeps per-call
// state (span lists, pixel pipeline, scratch blocks, the transformation
// stack), and two script threads may share one script object. Calls on
// different contexts do not wait for each other.
//
// Counted tables (vertices, colours, meshes) take their count from its
// later argument, read first and checked by RequireBytes, so a short or
// missing Pointer raises before anything is painted. Colours and flags are
// 32-bit words passed on unsigned (a blend function sits in the top bits).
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


// The receiver as a paint context, its call lock held while this lives.
struct Paint : Resolved<MGLPaintContextInterface> {
  std::unique_ptr<CallGate> gate;
};
Paint ResolvePaint(LNativeArguments& arguments) {
  Paint paint;
  static_cast<Resolved<MGLPaintContextInterface>&>(paint) = ResolveThis<MGLPaintContextInterface>(arguments);
  if (paint) paint.gate = std::make_unique<CallGate>(CallGate::KeyOf(paint.reference->GetTarget()));
  return paint;
}

// The receiver as a draw context: the reference kept for the call, and the
// call lock.
struct Draw {
  std::shared_ptr<LReference> keep;
  MGLDrawContextInterface* draw = nullptr;
  std::unique_ptr<CallGate> gate;
  MGLDrawContextInterface* operator->() const { return draw; }
};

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

// The receiver's draw interface, true to go on; otherwise the result is
// set: the receiver's exception when it is no native object, else false
// (answer) for an engine object that is missing or no draw context.
bool BeginDraw(LNativeArguments& arguments, Draw& target, bool answer = true) {
  auto* holder = dynamic_cast<LNativeObj*>(arguments.PeekObject(arguments.m_next++));
  if (!holder) {
    ThrowNull(*arguments.m_context);
    return false;
  }
  target.keep = ReferenceFrom(holder->GetNativeObject());
  MSystem::SObject* object = target.keep ? target.keep->GetTarget() : nullptr;
  ZSLObject* part = object ? object->DynamicCast(&MGLDrawContextInterface::m_RuntimeClass) : nullptr;
  // The class record answers a cast to the draw context with that base.
  target.draw = static_cast<MGLDrawContextInterface*>(part);
  if (!target.draw) {
    if (answer) ReturnBoolean(*arguments.m_context, false);
    return false;
  }
  target.gate = std::make_unique<CallGate>(CallGate::KeyOf(object));
  return true;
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

// Methods "nothing -> boolean code 0" of the paint interface.
template <int32_t (MGLPaintContextInterface::*Operation)()>
void PaintOperation(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) ReturnBoolean(context, (paint.object->*Operation)() == 0);
}

// Methods "Pointer affine, int transparency -> boolean code 0".
template <int32_t (MGLPaintContextInterface::*Operation)(const MGLAffine&, int32_t)>
void AffineOperation(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  const uint8_t* block = arguments.NextPointer(Structure::kAffineBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  const MGLAffine affine = ReadAffine(block);
  const int32_t transparency = arguments.NextInt32();
  ReturnBoolean(context, (paint.object->*Operation)(affine, transparency) == 0);
}

// Draw methods "Pointer points, int count, colour, z, flags": extra more
// points than count.
template <int32_t (MGLDrawContextInterface::*Operation)(const S2DFloatVector*, uint32_t, uint32_t, double, uint64_t),
          int64_t extra = 0>
void DrawTable(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  int32_t count = 0;
  const uint8_t* table = NextCountedTable(arguments, Structure::kVertexBytes, extra, count);
  if (!table) return;
  const ColourZFlags tail = NextColourZFlags(arguments);
  const std::vector<S2DFloatVector> points = CopyTable<S2DFloatVector>(table, size_t(count) + size_t(extra));
  ReturnBoolean(context, (draw.draw->*Operation)(points.data(), uint32_t(count), tail.colour, tail.z, tail.flags) == 0);
}

// Draw methods over four floats (centre and radii) and, for arcs, two
// angles.
template <int32_t (MGLDrawContextInterface::*Operation)(float, float, float, float, uint32_t, double, uint64_t)>
void DrawEllipseShape(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  const float cx = arguments.NextFloat(), cy = arguments.NextFloat();
  const float rx = arguments.NextFloat(), ry = arguments.NextFloat();
  const ColourZFlags tail = NextColourZFlags(arguments);
  ReturnBoolean(context, (draw.draw->*Operation)(cx, cy, rx, ry, tail.colour, tail.z, tail.flags) == 0);
}

template <int32_t (MGLDrawContextInterface::*Operation)(float, float, float, float, double, double, uint32_t, double,
                                                         uint64_t)>
void DrawArcShape(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  const float cx = arguments.NextFloat(), cy = arguments.NextFloat();
  const float rx = arguments.NextFloat(), ry = arguments.NextFloat();
  const float first = arguments.NextFloat(), end = arguments.NextFloat();
  const ColourZFlags tail = NextColourZFlags(arguments);
  ReturnBoolean(context, (draw.draw->*Operation)(cx, cy, rx, ry, first, end, tail.colour, tail.z, tail.flags) == 0);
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

void Quillon4_PaintContext_getTargetImage(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) ReturnEngineObject(context, kImagePath, paint->GetTargetImage());
}

void Quillon4_PaintContext_getTargetZBuffer(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) ReturnEngineObject(context, kImagePath, paint->GetTargetZBuffer());
}

void Quillon4_PaintContext_getViewPort(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  uint8_t* block = arguments.NextPointer(kRectBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  MGLImageRect view;
  std::memcpy(&view, block, kRectBytes);
  const int32_t result = paint->GetViewPort(&view);
  std::memcpy(block, &view, kRectBytes);
  ReturnBoolean(context, result == 0);
}

void Quillon4_PaintContext_attachTargetImage(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  Resolved<MGLImageObject> target = NextSourceImage(context, arguments, paint.gate.get());
  if (!target) return;
  // Anything but an image as the z-buffer means none.
  Resolved<MGLImageObject> zbuffer = ResolveArg<MGLImageObject>(arguments);
  const OptionalRect view = NextOptionalRect(arguments);
  if (!view.ok) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, paint->AttachTargetImage(target.object, zbuffer.object, view.rect) == 0);
}

void Quillon4_PaintContext_detachTargetImage(LContext& context) {
  PaintOperation<&MGLPaintContextInterface::DetachTargetImage>(context);
}

void Quillon4_PaintContext_appendTransformation(LContext& context) {
  AffineOperation<&MGLPaintContextInterface::AppendTransformation>(context);
}

void Quillon4_PaintContext_setTransformation(LContext& context) {
  AffineOperation<&MGLPaintContextInterface::SetTransformation>(context);
}

void Quillon4_PaintContext_currentAffine(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  uint8_t* block = arguments.NextPointer(Structure::kAffineBytes);
  if (!block) {
    ThrowNull(context);
    return;
  }
  // Written whatever the answer: an empty stack gives the identity.
  MGLAffine affine;
  const int32_t result = paint->CurrentAffine(&affine);
  WriteAffine(block, affine);
  ReturnBoolean(context, result == 0);
}

void Quillon4_PaintContext_currentTransparency(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) ReturnInteger(context, paint->CurrentTransparency());
}

void Quillon4_PaintContext_pushTransformation(LContext& context) {
  PaintOperation<&MGLPaintContextInterface::PushTransformation>(context);
}

void Quillon4_PaintContext_popTransformation(LContext& context) {
  PaintOperation<&MGLPaintContextInterface::PopTransformation>(context);
}

void Quillon4_PaintContext_resetTransformation(LContext& context) {
  PaintOperation<&MGLPaintContextInterface::ResetTransformation>(context);
}

void Quillon4_PaintContext_setPaintFlags(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) paint->SetPaintFlags(uint64_t(arguments.NextInt64()));
}

void Quillon4_PaintContext_getPaintFlags(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (paint) ReturnInteger(context, paint->GetPaintFlags());
}

void Quillon4_PaintContext_fillClearTarget(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  const uint32_t colour = uint32_t(arguments.NextInt32());
  const uint64_t flags = uint64_t(arguments.NextInt64());
  ReturnBoolean(context, paint->FillClearTarget(colour, flags) == 0);
}

void Quillon4_PaintContext_fillRectangle(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  const int32_t x = arguments.NextInt32(), y = arguments.NextInt32();
  const int32_t width = arguments.NextInt32(), height = arguments.NextInt32();
  const ColourZFlags tail = NextColourZFlags(arguments);
  ReturnBoolean(context, paint->FillRectangle(x, y, width, height, tail.colour, tail.z, tail.flags) == 0);
}

void Quillon4_PaintContext_fillPolygon(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  int32_t count = 0;
  const uint8_t* table = NextCountedTable(arguments, Structure::kVertexBytes, 0, count);
  if (!table) return;
  const ColourZFlags tail = NextColourZFlags(arguments);
  const std::vector<S2DFloatVector> points = CopyTable<S2DFloatVector>(table, size_t(count));
  ReturnBoolean(context, paint->FillPolygon(points.data(), uint32_t(count), tail.colour, tail.z, tail.flags) == 0);
}

void Quillon4_PaintContext_drawImage(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  MGLPaintParam param;
  MGLAffine affine;
  if (!NextPaintParam(arguments, param, affine)) return;
  Resolved<MGLImageObject> source = NextSourceImage(context, arguments, paint.gate.get());
  if (!source) return;
  const OptionalRect clip = NextOptionalRect(arguments);
  if (!clip.ok) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, paint->DrawImage(param, source.object, clip.rect) == 0);
}

void Quillon4_PaintContext_drawMesh(LContext& context) {
  LNativeArguments arguments(context);
  Paint paint = ResolvePaint(arguments);
  if (!paint) return;
  // (width + 1) x (height + 1) points in each mesh; a side outside
  // 0..2^31 - 2 sizes nothing.
  const int64_t width = arguments.PeekInt64(arguments.m_next + 2);
  const int64_t height = arguments.PeekInt64(arguments.m_next + 3);
  const bool sides = width >= 0 && height >= 0 && width < INT32_MAX && height < INT32_MAX;
  const int64_t bytes = sides ? RequireBytes((width + 1) * (height + 1), Structure::kVertexBytes) : -1;
  const uint8_t* destination = arguments.NextPointer(bytes);
  const uint8_t* source = destination ? arguments.NextPointer(bytes) : nullptr;
  if (!source) {
    ThrowNull(context);
    return;
  }
  arguments.NextInt64();
  arguments.NextInt64();
  MGLPaintParam param;
  MGLAffine affine;
  if (!NextPaintParam(arguments, param, affine)) return;
  Resolved<MGLImageObject> image = NextSourceImage(context, arguments, paint.gate.get());
  if (!image) return;
  const OptionalRect clip = NextOptionalRect(arguments);
  if (!clip.ok) {
    ThrowNull(context);
    return;
  }
  const size_t points = size_t(bytes) / sizeof(S2DFloatVector);
  std::vector<S2DFloatVector> meshes(2 * points);
  std::memcpy(meshes.data(), destination, size_t(bytes));
  std::memcpy(meshes.data() + points, source, size_t(bytes));
  ReturnBoolean(context, paint->DrawMesh(meshes.data(), meshes.data() + points, int32_t(width), int32_t(height),
                                         param, image.object, clip.rect) == 0);
}

void Quillon4_PaintContext_flush(LContext& context) { PaintOperation<&MGLPaintContextInterface::Flush>(context); }

void Quillon4_PaintContext_finish(LContext& context) { PaintOperation<&MGLPaintContextInterface::Finish>(context); }

void Quillon4_PaintContext_drawPoints(LContext& context) { DrawTable<&MGLDrawContextInterface::DrawPoints>(context); }

void Quillon4_PaintContext_drawThinLine(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  const int32_t x0 = arguments.NextInt32(), y0 = arguments.NextInt32();
  const int32_t x1 = arguments.NextInt32(), y1 = arguments.NextInt32();
  const ColourZFlags tail = NextColourZFlags(arguments);
  ReturnBoolean(context, draw->DrawThinLine(x0, y0, x1, y1, tail.colour, tail.z, tail.flags) == 0);
}

void Quillon4_PaintContext_drawThinLines(LContext& context) {
  // count segments join count + 1 points.
  DrawTable<&MGLDrawContextInterface::DrawThinLines, 1>(context);
}

void Quillon4_PaintContext_drawEllipse(LContext& context) {
  DrawEllipseShape<&MGLDrawContextInterface::DrawEllipse>(context);
}

void Quillon4_PaintContext_drawArc(LContext& context) { DrawArcShape<&MGLDrawContextInterface::DrawArc>(context); }

void Quillon4_PaintContext_drawBezier(LContext& context) { DrawTable<&MGLDrawContextInterface::DrawBezier>(context); }

void Quillon4_PaintContext_fillEllipse(LContext& context) {
  DrawEllipseShape<&MGLDrawContextInterface::FillEllipse>(context);
}

void Quillon4_PaintContext_fillArc(LContext& context) { DrawArcShape<&MGLDrawContextInterface::FillArc>(context); }

void Quillon4_PaintContext_freeGradation(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (BeginDraw(arguments, draw, false)) draw->FreeGradation();
}

void Quillon4_PaintContext_setLinearGradation(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  S2DFloatVector start, end;
  start.x = arguments.NextFloat();
  start.y = arguments.NextFloat();
  end.x = arguments.NextFloat();
  end.y = arguments.NextFloat();
  std::vector<uint32_t> colours;
  if (!NextColours(arguments, colours)) return;
  ReturnBoolean(context, draw->SetLinearGradation(start, end, colours.data(), uint32_t(colours.size())) == 0);
}

void Quillon4_PaintContext_setRingedGradation(LContext& context) {
  LNativeArguments arguments(context);
  Draw draw;
  if (!BeginDraw(arguments, draw)) return;
  S2DFloatVector centre;
  centre.x = arguments.NextFloat();
  centre.y = arguments.NextFloat();
  const float angle = arguments.NextFloat();
  std::vector<uint32_t> colours;
  if (!NextColours(arguments, colours)) return;
  ReturnBoolean(context, draw->SetRingedGradation(centre, angle, colours.data(), uint32_t(colours.size())) == 0);
}

}  // namespace Vantor::Binding
