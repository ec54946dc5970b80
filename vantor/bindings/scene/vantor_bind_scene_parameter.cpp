// SceneParameter: typed access by property index to the values of any
// composition parameter (constants, sequencers, item and controller
// property holders), and the two packed-colour conversions.
//
// Invariants:
// - The index passes to the engine unchanged; what an unknown index or a
//   value of another type gives is the engine's.
// - Vectors (24 bytes), matrices (72) and the caller-sized raw forms
//   travel as Pointers over plain bytes, copied with memcpy (a Pointer's
//   bytes need not be aligned).
// - A Pointer too short or missing raises NullPointerException before the
//   engine is called: nothing is read or written.
// - A script count that sizes a Pointer is read first and checked by
//   RequireBytes: a negative count is the missing pointer's exception.
// - Every setter writes through the engine's gate (Parameter::WriteProperty):
//   under the scene lock, which a scene's update holds while it steps, and
//   a value that is not finite or past the limit raises
//   IllegalArgumentException with nothing changed.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Parameter = MirelGL::S3DSceneComposer::Parameter;
using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");
static_assert(sizeof(S3DMatrix) == 72, "a matrix crosses as nine doubles, row by row");

namespace {

// The receiver and the index, the first two reads of every getter.
struct Indexed {
  Resolved<Parameter> parameter;
  uint32_t index = 0;
};
Indexed ReceiverAndIndex(LNativeArguments& arguments) {
  Indexed indexed;
  indexed.parameter = ResolveThis<Parameter>(arguments);
  if (indexed.parameter) indexed.index = uint32_t(arguments.NextInt32());
  return indexed;
}

// The fixed-size raw reads: the buffer pre-filled with the default, which
// is what a property that provides nothing for that size yields.
template <size_t Reals>
void ReadFixed(LContext& context, const double (&defaults)[Reals]) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  double buffer[Reals];
  std::memcpy(buffer, defaults, sizeof buffer);
  at.parameter->GetVectorX(buffer, uint32_t(sizeof buffer), at.index);
  ReturnCopy(context, buffer, int64_t(sizeof buffer));
}

constexpr char16_t kRefusedText[] = u"値が不正です";

// One value through the gate; a refusal raises.
void Write(LContext& context, const Indexed& at, const MirelGL::S3DTypedValueRecord& value) {
  if (at.parameter->WriteProperty(at.index, value) != MirelGL::S3DWriteVerdict::written)
    context.ThrowException(kRefusedText, u"IllegalArgumentException");
}

// The fixed-size raw writes: index, then a Pointer of Bytes bytes of the
// type's reals; the engine's count is dropped.
template <int32_t Type, uint32_t Bytes>
void WriteFixed(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const uint8_t* data = arguments.NextPointer(Bytes);
  if (!data) {
    ThrowNull(context);
    return;
  }
  Write(context, at, {Type, data, Bytes});
}

}  // namespace

void Quillon4_SceneParameter_colorFromVector(LContext& context) {
  LNativeArguments arguments(context);
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  S3DVector vector;
  std::memcpy(&vector, data, sizeof vector);
  uint32_t color = 0;
  MirelGL::S3DColorFromVector(color, vector);
  ReturnInteger(context, color);
}

void Quillon4_SceneParameter_vectorFromColor(LContext& context) {
  LNativeArguments arguments(context);
  S3DVector vector;
  MirelGL::S3DVectorFromColor(vector, uint32_t(arguments.NextInt32()) & 0x00FFFFFFu);
  ReturnCopy(context, &vector, int64_t(sizeof vector));
}

void Quillon4_SceneParameter_getMatrixParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  S3DMatrix matrix;
  at.parameter->GetMatrix(matrix, at.index);
  ReturnCopy(context, &matrix, int64_t(sizeof matrix));
}

void Quillon4_SceneParameter_getVectorParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  S3DVector vector;
  at.parameter->GetVector(vector, at.index);
  ReturnCopy(context, &vector, int64_t(sizeof vector));
}

void Quillon4_SceneParameter_getScalarParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (at.parameter) ReturnDouble(context, at.parameter->GetScalar(at.index));
}

void Quillon4_SceneParameter_getIntegerParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (at.parameter) ReturnInteger(context, at.parameter->GetInteger(at.index));
}

void Quillon4_SceneParameter_getBooleanParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (at.parameter) ReturnBoolean(context, at.parameter->GetBoolean(at.index));
}

void Quillon4_SceneParameter_getCommandParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (at.parameter) ReturnText(context, at.parameter->GetString(at.index));
}

void Quillon4_SceneParameter_getVector2dParameter(LContext& context) {
  static const double kZeros[2] = {0.0, 0.0};
  ReadFixed(context, kZeros);
}

void Quillon4_SceneParameter_getVector4dParameter(LContext& context) {
  static const double kOrigin[4] = {0.0, 0.0, 0.0, 1.0};
  ReadFixed(context, kOrigin);
}

// Zeros, not the identity: the engine writes only what the property has.
void Quillon4_SceneParameter_getMatrix4dParameter(LContext& context) {
  static const double kZeros[16] = {};
  ReadFixed(context, kZeros);
}

// (destination, bytes, index): the count is read first and sizes the
// destination.
void Quillon4_SceneParameter_getBinaryParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Parameter> parameter = ResolveThis<Parameter>(arguments);
  if (!parameter) return;
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  uint8_t* destination = arguments.NextPointer(RequireBytes(count, 1));
  if (!destination) {
    ThrowNull(context);
    return;
  }
  arguments.NextInt32();
  const uint32_t index = uint32_t(arguments.NextInt32());
  ReturnInteger(context, parameter->GetVectorX(destination, uint32_t(count), index));
}

void Quillon4_SceneParameter_setMatrixParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DMatrix)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  Write(context, at, {MirelGL::typeMatrix, data, uint32_t(sizeof(S3DMatrix))});
}

void Quillon4_SceneParameter_setVectorParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  Write(context, at, {MirelGL::typePosition, data, uint32_t(sizeof(S3DVector))});
}

void Quillon4_SceneParameter_setScalarParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const double value = arguments.NextDouble();
  Write(context, at, {MirelGL::typeScalar, &value, sizeof value});
}

void Quillon4_SceneParameter_setIntegerParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const int32_t value = arguments.NextInt32();
  Write(context, at, {MirelGL::typeInteger, &value, sizeof value});
}

void Quillon4_SceneParameter_setBooleanParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const uint8_t value = arguments.NextInt32() != 0 ? 1 : 0;
  Write(context, at, {MirelGL::typeBoolean, &value, 1});
}

void Quillon4_SceneParameter_setCommandParameter(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  const LString text = arguments.NextString();
  Write(context, at, {MirelGL::typeCommand, text.c_str(), uint32_t(2 * (text.size() + 1))});
}

void Quillon4_SceneParameter_setVector2dParameter(LContext& context) { WriteFixed<MirelGL::typeVector2, 16>(context); }
void Quillon4_SceneParameter_setVector4dParameter(LContext& context) { WriteFixed<MirelGL::typeVector4, 32>(context); }
void Quillon4_SceneParameter_setMatrix4dParameter(LContext& context) { WriteFixed<MirelGL::typeMatrix4, 128>(context); }

// (index, source, bytes): the count is read before the source it sizes.
void Quillon4_SceneParameter_setBinaryParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Parameter> parameter = ResolveThis<Parameter>(arguments);
  if (!parameter) return;
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 2));
  const uint32_t index = uint32_t(arguments.NextInt32());
  const uint8_t* source = arguments.NextPointer(RequireBytes(count, 1));
  if (!source) {
    ThrowNull(context);
    return;
  }
  uint32_t consumed = 0;
  parameter->WriteProperty(index, {MirelGL::typeBinary, source, uint32_t(count)}, &consumed);
  ReturnInteger(context, consumed);
}

// The array is emptied whatever the engine answers, then filled with the
// choices in order.
void Quillon4_SceneParameter_enumerateStringSet(LContext& context) {
  LNativeArguments arguments(context);
  Indexed at = ReceiverAndIndex(arguments);
  if (!at.parameter) return;
  LPtr<LArrayObj> array = arguments.NextArray();
  if (!array) {
    ThrowNull(context);
    return;
  }
  MSystem::SObjectArray<MSystem::SString> choices;
  const bool found = at.parameter->GetChoiceList(at.index, choices);
  array->RemoveAll();
  for (uint32_t k = 0; k < choices.GetLength(); ++k) {
    const MSystem::SString* choice = choices.GetData()[k];
    LObject* text = context.NewString(choice ? choice->GetString() : u"");
    LPtr<LObject>::Release(array->SetElementAt(int64_t(k), text));
  }
  ReturnBoolean(context, found);
}

}  // namespace Vantor::Binding
