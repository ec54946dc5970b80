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
// - Every method runs under the scene call lock (the generated opening's),
//   which a scene's update holds while it steps: a getter never sees a
//   value half written.
// - Every setter writes through the engine's gate (Parameter::WriteProperty,
//   under the same lock again): a value that is not finite or past the
//   limit raises IllegalArgumentException with nothing changed.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_array_obj.h"

#include "openings/quillon4_SceneParameter.h"

namespace Vantor::Binding::SceneParameterBody {

using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

static_assert(sizeof(S3DVector) == 24, "a vector crosses as three doubles");
static_assert(sizeof(S3DMatrix) == 72, "a matrix crosses as nine doubles, row by row");

namespace {

// The fixed-size raw reads: the buffer pre-filled with the default, which
// is what a property that provides nothing for that size yields.
template <size_t Reals>
void ReadFixed(LContext& context, Self& parameter, int32_t index, const double (&defaults)[Reals]) {
  double buffer[Reals];
  std::memcpy(buffer, defaults, sizeof buffer);
  parameter.GetVectorX(buffer, uint32_t(sizeof buffer), uint32_t(index));
  ReturnCopy(context, buffer, int64_t(sizeof buffer));
}

// One value through the gate; a refusal raises.
void Write(LContext& context, Self& parameter, int32_t index, const MirelGL::S3DTypedValueRecord& value) {
  AcceptVerdict(context, parameter.WriteProperty(uint32_t(index), value));
}

}  // namespace

void getMatrixParameter(LContext& context, Self& parameter, int32_t index) {
  S3DMatrix matrix;
  parameter.GetMatrix(matrix, uint32_t(index));
  ReturnCopy(context, &matrix, int64_t(sizeof matrix));
}

void getVectorParameter(LContext& context, Self& parameter, int32_t index) {
  S3DVector vector;
  parameter.GetVector(vector, uint32_t(index));
  ReturnCopy(context, &vector, int64_t(sizeof vector));
}

double getScalarParameter(LContext&, Self& parameter, int32_t index) { return parameter.GetScalar(uint32_t(index)); }

int64_t getIntegerParameter(LContext&, Self& parameter, int32_t index) { return parameter.GetInteger(uint32_t(index)); }

bool getBooleanParameter(LContext&, Self& parameter, int32_t index) { return parameter.GetBoolean(uint32_t(index)); }

void getCommandParameter(LContext& context, Self& parameter, int32_t index) {
  ReturnText(context, parameter.GetString(uint32_t(index)));
}

void getVector2dParameter(LContext& context, Self& parameter, int32_t index) {
  static const double kZeros[2] = {0.0, 0.0};
  ReadFixed(context, parameter, index, kZeros);
}

void getVector4dParameter(LContext& context, Self& parameter, int32_t index) {
  static const double kOrigin[4] = {0.0, 0.0, 0.0, 1.0};
  ReadFixed(context, parameter, index, kOrigin);
}

// Zeros, not the identity: the engine writes only what the property has.
void getMatrix4dParameter(LContext& context, Self& parameter, int32_t index) {
  static const double kZeros[16] = {};
  ReadFixed(context, parameter, index, kZeros);
}

// (destination, bytes, index): the count is read first and sizes the
// destination; a missing or short one raises and answers nothing.
void getBinaryParameter(LContext& context, Self& parameter, LNativeArguments& arguments) {
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  uint8_t* destination = arguments.NextPointer(RequireBytes(count, 1));
  if (!destination) return ThrowNull(context);
  arguments.NextInt32();
  const uint32_t index = uint32_t(arguments.NextInt32());
  ReturnInteger(context, parameter.GetVectorX(destination, uint32_t(count), index));
}

void setMatrixParameter(LContext& context, Self& parameter, int32_t index, uint8_t* data) {
  Write(context, parameter, index, {MirelGL::typeMatrix, data, uint32_t(sizeof(S3DMatrix))});
}

void setVectorParameter(LContext& context, Self& parameter, int32_t index, uint8_t* data) {
  Write(context, parameter, index, {MirelGL::typePosition, data, uint32_t(sizeof(S3DVector))});
}

void setScalarParameter(LContext& context, Self& parameter, int32_t index, double value) {
  Write(context, parameter, index, {MirelGL::typeScalar, &value, sizeof value});
}

void setIntegerParameter(LContext& context, Self& parameter, int32_t index, int32_t value) {
  Write(context, parameter, index, {MirelGL::typeInteger, &value, sizeof value});
}

void setBooleanParameter(LContext& context, Self& parameter, int32_t index, bool value) {
  const uint8_t byte = value ? 1 : 0;
  Write(context, parameter, index, {MirelGL::typeBoolean, &byte, 1});
}

void setCommandParameter(LContext& context, Self& parameter, int32_t index, const LString& text) {
  Write(context, parameter, index, {MirelGL::typeCommand, text.c_str(), uint32_t(2 * (text.size() + 1))});
}

// The fixed-size raw writes: the engine's count is dropped.
void setVector2dParameter(LContext& context, Self& parameter, int32_t index, uint8_t* data) {
  Write(context, parameter, index, {MirelGL::typeVector2, data, 16});
}
void setVector4dParameter(LContext& context, Self& parameter, int32_t index, uint8_t* data) {
  Write(context, parameter, index, {MirelGL::typeVector4, data, 32});
}
void setMatrix4dParameter(LContext& context, Self& parameter, int32_t index, uint8_t* data) {
  Write(context, parameter, index, {MirelGL::typeMatrix4, data, 128});
}

// (index, source, bytes): the count is read before the source it sizes;
// answers the bytes the engine took.
void setBinaryParameter(LContext& context, Self& parameter, LNativeArguments& arguments) {
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 2));
  const uint32_t index = uint32_t(arguments.NextInt32());
  const uint8_t* source = arguments.NextPointer(RequireBytes(count, 1));
  if (!source) return ThrowNull(context);
  uint32_t consumed = 0;
  parameter.WriteProperty(index, {MirelGL::typeBinary, source, uint32_t(count)}, &consumed);
  ReturnInteger(context, consumed);
}

// (index, strings): the array is emptied whatever the engine answers, then
// filled with the choices in order.
void enumerateStringSet(LContext& context, Self& parameter, LNativeArguments& arguments) {
  const uint32_t index = uint32_t(arguments.NextInt32());
  LPtr<LArrayObj> array = arguments.NextArray();
  if (!array) return ThrowNull(context);
  MSystem::SObjectArray<MSystem::SString> choices;
  const bool found = parameter.GetChoiceList(index, choices);
  array->RemoveAll();
  for (uint32_t k = 0; k < choices.GetLength(); ++k) {
    const MSystem::SString* choice = choices.GetData()[k];
    LObject* text = context.NewString(choice ? choice->GetString() : u"");
    LPtr<LObject>::Release(array->SetElementAt(int64_t(k), text));
  }
  ReturnBoolean(context, found);
}

}  // namespace Vantor::Binding::SceneParameterBody

namespace Vantor::Binding {

using MirelGL::S3DVector;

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

}  // namespace Vantor::Binding
