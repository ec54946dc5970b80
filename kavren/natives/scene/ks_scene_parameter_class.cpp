// "SceneParameter": the typed values of a composition object, addressed by
// an index the engine takes as it stands (a property index, or a key index
// of a sequencer), and the two colour helpers.
#include <cstring>

#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DMatrix;
using MirelGL::S3DWriteVerdict;
using MirelGL::S3DVector;
using Parameter = MirelGL::S3DSceneComposer::Parameter;
using Args = KSContext::SArgList;
using namespace scene_natives;

KS_IMPLEMENT_OWNER_CLASS(KSSceneParameterClass, RGenericNativeObjectClass, "Kavren::KSSceneParameterClass")

namespace {

// The pointer is good only while the scene lock is held: both callers take an S3DSceneCallHold
// first and finish with the pointer before that scope ends. A null result makes them return at
// once, before any argument is read.
Parameter* ParameterThis(KSContext* context, KSObject* self) {
  return SceneThis<Parameter>(context, self, u"SceneParameter");
}

// A new structure of the class holding the doubles narrowed, then extra
// floats after them (w of a Vector3D4).
KSObject* NewFloats(KSContext* context, const char16_t* className, const double* values, uint32_t count,
                    const float* extra = nullptr, uint32_t extraCount = 0) {
  // NewStructure points record at the bytes of the new object. The size counts 4-byte floats, so a
  // Vector3D4 built from 3 values and 1 extra takes 16 bytes.
  uint8_t* record = nullptr;
  KSObject* value = NewStructure(context, className, 4 * (count + extraCount), record);
  if (!value) return nullptr;
  // The engine side works in doubles and script structures in floats, so a value such as 0.1 comes
  // back as the nearest float and not as the exact double.
  NarrowInto(record, values, count);
  // The extras start right behind the narrowed values, at byte 12 for a Vector3D4. The test also
  // keeps the default null extra away from memcpy.
  if (extraCount) std::memcpy(record + 4 * count, extra, 4 * extraCount);
  return value;
}

// ---- getters ----

// Runs read on the receiver under the lock; false when it is none.
template <class Read>
bool ReadParameter(KSContext* context, KSObject* self, Read read) {
  // The lambdas passed in only fill locals of the getter. Script objects are built after this
  // returns, so a false result means that nothing has been created yet and the getter can simply
  // return null.
  return WithSceneThis<Parameter>(context, self, u"SceneParameter", read);
}

KSObject* GetMatrix4D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The answer is not looked at: nothing written leaves the identity.
  if (!ReadParameter(context, self, [&](Parameter& p) { p.GetVectorX(m, sizeof m, IndexOf(arguments, count)); }))
    return nullptr;
  // Sixteen doubles become a record of 64 bytes, the same size that SetMatrix4D asks for, so a
  // matrix read here can be handed straight back to the setter.
  return NewFloats(context, u"Matrix4D", m, 16);
}

KSObject* GetMatrix(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  S3DMatrix m;
  if (!ReadParameter(context, self, [&](Parameter& p) { p.GetMatrix(m, IndexOf(arguments, count)); })) return nullptr;
  // The matrix is passed as one run of nine doubles from its first element, row after row, and
  // becomes 36 bytes of floats. This relies on the rows lying next to each other in memory.
  return NewFloats(context, u"Matrix3D", &m.m[0][0], 9);
}

KSObject* GetVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  S3DVector v;
  if (!ReadParameter(context, self, [&](Parameter& p) { p.GetVector(v, IndexOf(arguments, count)); })) return nullptr;
  // NewFloats takes a contiguous run of doubles, so the three fields are copied into an array
  // instead of relying on the layout of S3DVector.
  const double xyz[3] = {v.x, v.y, v.z};
  return NewFloats(context, u"Vector3D", xyz, 3);
}

// Taking the array by reference keeps its length in the type, so sizeof values is the full byte
// size: 32 for four doubles, 16 for two. With a plain pointer it would be the size of the pointer.
// Elements the engine does not write keep the caller's zeros.
template <uint32_t N>
bool GetReals(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, double (&values)[N]) {
  return ReadParameter(context, self,
                       [&](Parameter& p) { p.GetVectorX(values, sizeof values, IndexOf(arguments, count)); });
}

KSObject* GetVector4D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  double v[4] = {};
  if (!GetReals(context, self, arguments, count, v)) return nullptr;
  // The fourth value is always 1.
  const float w = 1.0f;
  // Four doubles are read but only the first three are used; w is appended as the extra float. If
  // the engine writes nothing, the script therefore gets 0, 0, 0, 1.
  return NewFloats(context, u"Vector3D4", v, 3, &w, 1);
}

KSObject* GetVector2D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  double v[2] = {};
  if (!GetReals(context, self, arguments, count, v)) return nullptr;
  return NewFloats(context, u"Vector2D", v, 2);
}

KSObject* GetScalar(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  double value = 0.0;
  if (!ReadParameter(context, self, [&](Parameter& p) { value = p.GetScalar(IndexOf(arguments, count)); }))
    return nullptr;
  return context->NewNumber(value);
}

KSObject* GetInteger(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  int32_t value = 0;
  if (!ReadParameter(context, self, [&](Parameter& p) { value = p.GetInteger(IndexOf(arguments, count)); }))
    return nullptr;
  return NewSigned32(context, value);
}

KSObject* GetBoolean(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  bool value = false;
  if (!ReadParameter(context, self, [&](Parameter& p) { value = p.GetBoolean(IndexOf(arguments, count)); }))
    return nullptr;
  return context->NewBoolean(value);
}

KSObject* GetCommand(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  // A string of our own, filled inside the read and still valid when the script string is made
  // from it after the lock is gone.
  MSystem::SString text;
  // Copied under the lock: the engine's text may change once it is left.
  if (!ReadParameter(context, self, [&](Parameter& p) { text.SetString(p.GetString(IndexOf(arguments, count))); }))
    return nullptr;
  return context->NewString(text.GetString());
}

// The byte count argument at index when at least index + 1 were given;
// -1 (refused) when it is negative or past the 32-bit range.
int64_t ByteCount(const Args& args, uint32_t index) {
  // A missing count is 0 and not a refusal, so the callers still go on to ask for the buffer, with
  // a size of 0.
  if (args.GetCount() <= index) return 0;
  // Read as 64 bits so that the range test sees the whole number. Cut to 32 bits first, 4294967297
  // would pass as 1.
  const int64_t n = args.GetInteger64(index, 0);
  // 2147483647 is the largest count let through; 2147483648 and -1 both give -1. The callers'
  // later cast to uint32_t therefore loses nothing.
  return n < 0 || n > INT32_MAX ? -1 : n;
}

// The engine writes straight into the script's buffer, with no copy in between. The script gets
// the byte count reported by the engine, or 0 when the count or the buffer is refused; null is
// returned only for a wrong receiver.
KSObject* GetBinary(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  uint32_t written = 0;
  const bool found = ReadParameter(context, self, [&](Parameter& p) {
    const int64_t bytes = ByteCount(args, 1);
    // A pointer that does not offer the whole count gets nothing written.
    uint8_t* buffer = bytes >= 0 ? args.GetBufferPointer(0, uint32_t(bytes)) : nullptr;
    // The index comes last here, while setBinaryParameter takes it first. Left out, it is 0.
    const uint32_t index = args.GetCount() >= 3 ? uint32_t(IndexArgument(args, 2)) : 0;
    if (buffer) written = p.GetVectorX(buffer, uint32_t(bytes), index);
  });
  if (!found) return nullptr;
  return NewUnsigned32(context, written);
}

// ---- setters ----

// Every value goes through the engine's gate (Parameter::WriteProperty),
// under the scene lock taken here for the receiver check; a value the gate
// refuses changes nothing and raises IllegalArgumentException naming the
// method.
KSObject* Refused(KSContext* context, const char16_t* method, S3DWriteVerdict verdict) {
  // Null is also the normal result of a setter, so success and the untouched starting verdict of
  // the callers both end here without an exception.
  if (verdict == S3DWriteVerdict::written) return nullptr;
  // For setScalarParameter the text starts with "SceneParameter.setScalarParameter", followed by
  // the fixed ending. The method names passed in must match the names in kMethods for the message
  // to point at the right call.
  MSystem::SString message(u"SceneParameter.");
  message += method;
  message += u" の引数が不正です";
  return RaiseOnce(context, message.GetString(), u"IllegalArgumentException");
}

// The receiver under the lock and the record of argument 1 when it offers
// bytes; a missing record changes nothing.
template <class Apply>
KSObject* SetFromRecord(KSContext* context, KSObject* self, KSObject** arguments, int32_t count, uint32_t bytes,
                        const char16_t* method, Apply apply) {
  // bytes is the size of the script's float record, not of the doubles handed to the engine: 64
  // for a Matrix4D whose widened form takes 128.
  const Args args(arguments, uint32_t(count));
  // Starting as written makes a missing record end quietly: apply is not run and Refused has
  // nothing to raise.
  S3DWriteVerdict verdict = S3DWriteVerdict::written;
  {
    // The inner block ends the lock before Refused builds its message and raises the exception.
    // Receiver check, record lookup and write all stay inside it.
    MirelGL::S3DSceneCallHold lock;
    Parameter* parameter = ParameterThis(context, self);
    if (!parameter) return nullptr;
    const uint8_t* record = args.GetBufferPointer(1, bytes);
    // apply runs while the lock is held and must return the verdict of the gate, since that alone
    // decides whether an exception follows.
    if (record) verdict = apply(*parameter, uint32_t(IndexArgument(args, 0)), record);
  }
  return Refused(context, method, verdict);
}

// One value of the type through the gate, the receiver checked under the
// lock.
KSObject* SetValue(KSContext* context, KSObject* self, const Args& args, const char16_t* method,
                   const MirelGL::S3DTypedValueRecord& value) {
  // value only points at data in the calling setter, such as a local double or string. That is
  // sound because the setter is still on the stack until the write has finished.
  S3DWriteVerdict verdict = S3DWriteVerdict::written;
  {
    MirelGL::S3DSceneCallHold lock;
    Parameter* parameter = ParameterThis(context, self);
    if (!parameter) return nullptr;
    verdict = parameter->WriteProperty(uint32_t(IndexArgument(args, 0)), value);
  }
  return Refused(context, method, verdict);
}

KSObject* SetMatrix4D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromRecord(context, self, arguments, count, 64, u"setMatrix4DParameter",
                       [](Parameter& p, uint32_t i, const uint8_t* r) {
                         // Left without initial values because WidenFrom fills all sixteen
                         // elements before the gate sees them.
                         double m[16];
                         WidenFrom(r, m, 16);
                         return p.WriteProperty(i, {MirelGL::typeMatrix4, m, sizeof m});
                       });
}

KSObject* SetMatrix(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromRecord(context, self, arguments, count, 36, u"setMatrixParameter",
                       [](Parameter& p, uint32_t i, const uint8_t* r) {
                         S3DMatrix m;
                         WidenFrom(r, &m.m[0][0], 9);
                         return p.WriteProperty(i, {MirelGL::typeMatrix, &m, sizeof m});
                       });
}

KSObject* SetVector(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromRecord(context, self, arguments, count, 12, u"setVectorParameter",
                       [](Parameter& p, uint32_t i, const uint8_t* r) {
                         double xyz[3];
                         WidenFrom(r, xyz, 3);
                         // The gate is given a whole S3DVector for typePosition, so the widened
                         // numbers are placed by field and not by a cast of the array.
                         const S3DVector v{xyz[0], xyz[1], xyz[2]};
                         return p.WriteProperty(i, {MirelGL::typePosition, &v, sizeof v});
                       });
}

KSObject* SetVector4D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromRecord(context, self, arguments, count, 16, u"setVector4DParameter",
                       [](Parameter& p, uint32_t i, const uint8_t* r) {
                         // The script's w is not used: the engine's fourth value is 1.
                         double v[4] = {0.0, 0.0, 0.0, 1.0};
                         // Only three floats are widened, which leaves the 1.0 in v[3] alone: a
                         // script vector 1, 2, 3, 9 reaches the engine as 1, 2, 3, 1. The script's
                         // record must still offer all 16 bytes.
                         WidenFrom(r, v, 3);
                         return p.WriteProperty(i, {MirelGL::typeVector4, v, sizeof v});
                       });
}

KSObject* SetVector2D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return SetFromRecord(context, self, arguments, count, 8, u"setVector2DParameter",
                       [](Parameter& p, uint32_t i, const uint8_t* r) {
                         double v[2];
                         WidenFrom(r, v, 2);
                         return p.WriteProperty(i, {MirelGL::typeVector2, v, sizeof v});
                       });
}

KSObject* SetScalar(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // A missing number is written as 0.0. This differs from the vector and matrix setters, where a
  // missing record leaves the parameter as it was.
  const double value = args.GetCount() >= 2 ? args.GetNumber(1, 0.0) : 0.0;
  return SetValue(context, self, args, u"setScalarParameter", {MirelGL::typeScalar, &value, sizeof value});
}

KSObject* SetInteger(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // The value is converted by the same helper as the index, and a missing one is written as 0.
  const int32_t value = args.GetCount() >= 2 ? IndexArgument(args, 1) : 0;
  return SetValue(context, self, args, u"setIntegerParameter", {MirelGL::typeInteger, &value, sizeof value});
}

KSObject* SetBoolean(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // A missing argument and a null object both count as false. The result is exactly 0 or 1 in a
  // single byte, which is the size given to the gate.
  const uint8_t value = args.GetCount() >= 2 && args.GetObject(1) && args.GetObject(1)->AsBoolean() ? 1 : 0;
  return SetValue(context, self, args, u"setBooleanParameter", {MirelGL::typeBoolean, &value, 1});
}

KSObject* SetCommand(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  MSystem::SString text;
  // A missing string becomes the empty one and is still written, so the call is not ignored.
  args.GetString(text, 1, u"");
  // The size is in bytes of 16-bit units and includes the terminator: "ab" gives 6 and an empty
  // text gives 2.
  const uint32_t bytes = 2 * (text.GetTextLength() + 1);
  return SetValue(context, self, args, u"setCommandParameter", {MirelGL::typeCommand, text.GetString(), bytes});
}

// Unlike the other setters, the size comes from the script and a number goes back to it, so this
// uses ReadParameter for the lock and receiver check instead of SetFromRecord.
KSObject* SetBinary(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const Args args(arguments, uint32_t(count));
  // Stays 0 when the count is refused or the buffer does not offer that many bytes, as the gate is
  // then not called.
  uint32_t consumed = 0;
  const bool found = ReadParameter(context, self, [&](Parameter& p) {
    // The byte count is argument 2 here but argument 1 in GetBinary, following the order in the
    // kMethods declarations.
    const int64_t bytes = ByteCount(args, 2);
    const uint8_t* buffer = bytes >= 0 ? args.GetBufferPointer(1, uint32_t(bytes)) : nullptr;
    if (buffer)
      p.WriteProperty(uint32_t(IndexArgument(args, 0)), {MirelGL::typeBinary, buffer, uint32_t(bytes)}, &consumed);
  });
  if (!found) return nullptr;
  // Handed back although the declaration names no result.
  return NewUnsigned32(context, consumed);
}

// ---- static helpers ----

KSObject* ColorFromVector(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  // A static helper: it touches no scene object, so it needs neither receiver nor lock. A vector
  // that does not offer its 12 bytes gives colour 0 and no exception.
  const uint8_t* record = Args(arguments, uint32_t(count)).GetBufferPointer(0, 12);
  if (!record) return NewUnsigned32(context, 0);
  double xyz[3];
  WidenFrom(record, xyz, 3);
  uint32_t color = 0;
  MirelGL::S3DColorFromVector(color, S3DVector{xyz[0], xyz[1], xyz[2]});
  return NewUnsigned32(context, color);
}

KSObject* VectorFromColor(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  // The cast to unsigned comes before the shifts, so a negative script int is split by its bits:
  // -1 gives 255, 255, 255.
  const uint32_t rgb = uint32_t(IndexArgument(Args(arguments, uint32_t(count)), 0));
  // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; higher bits are
  // dropped. 0xFF8040 gives 255, 128, 64. The components stay in 0 to 255 and are not scaled to 0
  // to 1, and floats hold them exactly.
  const double xyz[3] = {double((rgb >> 16) & 255), double((rgb >> 8) & 255), double(rgb & 255)};
  return NewFloats(context, u"Vector3D", xyz, 3);
}

// Each row ties a script declaration to its native function. The functions read arguments by
// position, so a change to a parameter list here needs the same change in the function. A null
// result type marks a setter declared without a result.
const KSNativeMember kMethods[] = {
    {u"getMatrix4DParameter", u"Matrix4D", u"int i", GetMatrix4D, kMemberConst},
    {u"getMatrixParameter", u"Matrix3D", u"int i", GetMatrix, kMemberConst},
    {u"getVectorParameter", u"Vector3D", u"int i", GetVector, kMemberConst},
    {u"getVector4DParameter", u"Vector3D4", u"int i", GetVector4D, kMemberConst},
    {u"getVector2DParameter", u"Vector2D", u"int i", GetVector2D, kMemberConst},
    {u"getScalarParameter", u"double", u"int i", GetScalar, kMemberConst},
    {u"getIntegerParameter", u"int", u"int i", GetInteger, kMemberConst},
    {u"getBooleanParameter", u"boolean", u"int i", GetBoolean, kMemberConst},
    {u"getCommandParameter", u"String", u"int i", GetCommand, kMemberConst},
    {u"getBinaryParameter", u"int", u"Uint8Pointer pDst, int nBufBytes, int i", GetBinary, kMemberConst},
    {u"setMatrix4DParameter", nullptr, u"int i, Matrix4D mat", SetMatrix4D, 0},
    {u"setMatrixParameter", nullptr, u"int i, Matrix3D mat", SetMatrix, 0},
    {u"setVectorParameter", nullptr, u"int i, Vector3D vec", SetVector, 0},
    {u"setVector4DParameter", nullptr, u"int i, Vector3D4 vec", SetVector4D, 0},
    {u"setVector2DParameter", nullptr, u"int i, Vector2D vec", SetVector2D, 0},
    {u"setScalarParameter", nullptr, u"int i, double s", SetScalar, 0},
    {u"setIntegerParameter", nullptr, u"int i, int n", SetInteger, 0},
    {u"setBooleanParameter", nullptr, u"int i, boolean b", SetBoolean, 0},
    {u"setCommandParameter", nullptr, u"int i, String str", SetCommand, 0},
    {u"setBinaryParameter", nullptr, u"int i, Uint8Pointer pSrc, int nBufBytes", SetBinary, 0},
};
// These are kept apart from kMethods because they are declared on the class itself and their
// functions ignore the receiver.
const KSNativeMember kStatics[] = {
    {u"colorFromVector", u"int", u"Vector3D vec", ColorFromVector, 0},
    {u"vectorFromColor", u"Vector3D", u"int rgb", VectorFromColor, 0},
};

}  // namespace

// Tests for the same engine type that the receiver checks above look for, so the two must change
// together.
bool KSSceneParameterClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<Parameter>(object);
}

// Without a context nothing is declared. One tracer serves both tables, and RowCount takes the
// length from the arrays, so a new row needs no change here.
void KSSceneParameterClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareStaticFunctions(this, context, &tracer, kStatics, RowCount(kStatics));
}

}  // namespace Kavren
