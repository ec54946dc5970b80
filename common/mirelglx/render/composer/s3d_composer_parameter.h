// S3DSceneComposer::Parameter: the root of every composition object that
// holds typed values, addressed by an index through one virtual getter and
// setter per value kind.
//
// Rules that hold throughout:
// - Type codes are 32-bit signed (-1 .. 15, kTypeCodes below); each code has
//   one byte form and one text form, listed once in kTypeTable.
// - Index 0xFFFFFFFF (-1) addresses a sequencer's default value.
// - The base getters answer the neutral value (identity, zero, null, false)
//   and the setters do nothing: a holder overrides what it holds.
// - Real numbers become text without the process locale: "%f" values with
//   six decimals and scalars in SetNumber's automatic form.
// - Values enter a scene through WriteProperty only (ParseValue and
//   SetTypedValue go through it): under the scene lock, refused when a
//   real is not finite or past the limit (SceneLimits::kMaxValueMagnitude
//   for scripts; documents keep every finite value).
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_scoped_locks.h"
#include "system/s_string.h"

namespace MirelGL {

// Value kinds by type code.
enum S3DParameterType : int32_t {
  typeInvalid = -1,
  typeMatrix = 0,
  typePosition = 1,
  typeDirection = 2,
  typeZoom = 3,
  typeRotation = 4,
  typeColor = 5,
  typeScalar = 6,
  typeInteger = 7,
  typeBoolean = 8,
  typeSelector = 9,
  typeCommand = 10,
  typePose = 11,
  typeBinary = 12,
  typeMatrix4 = 13,
  typeVector4 = 14,
  typeVector2 = 15,
};

// How a value of one type code crosses the protocol.
enum class S3DValueForm : uint8_t {
  none,     // typeInvalid
  matrix,   // S3DMatrix, 72 bytes
  vector,   // S3DVector, 24 bytes
  scalar,   // double
  integer,  // int32_t
  boolean,  // one byte, 0 or 1
  text,     // wide text, zero-terminated
  pose,     // S3DPoseBlendValue, 32 bytes
  raw,      // caller-sized bytes (GetVectorX / SetVectorX)
};

struct S3DParameterTypeInfo {
  int32_t code;
  S3DValueForm form;
  uint32_t bytes;     // byte form size; 0 for text and caller-sized forms
  uint32_t reals;     // doubles of a raw real form (codes 13-15), else 0
};

// One row per code from 0 to 15, in code order.
extern const S3DParameterTypeInfo kParameterTypeTable[16];
// The row of a code, or null outside 0..15.
const S3DParameterTypeInfo* S3DFindParameterType(int32_t code);

// The pose blend value (32 bytes): two weak pose ids (0 none), two weights
// and a third factor; the pose sequencer gives the numbers their meaning.
struct S3DPoseBlendValue {
  uint32_t pose1 = 0;
  uint32_t pose2 = 0;
  double weight1 = 0.0;
  double weight2 = 0.0;
  double factor = 0.0;
};
static_assert(sizeof(S3DPoseBlendValue) == 32, "the pose blend value is a 32-byte record");

// The argument of SetTypedValue: a value in its byte form.
struct S3DTypedValueRecord {
  int32_t type;
  const void* data;
  uint32_t length;
};

// What WriteProperty did with a value.
enum class S3DWriteVerdict : uint8_t {
  written,      // the setter was called
  unknownType,  // no type code of that number
  shortRecord,  // a fixed byte form given fewer bytes than it holds
  notFinite,    // a real that is NaN or infinite
  pastLimit,    // a real past the limit the writer gave
  noMemory,     // the text could not be copied
};
// The refusal as one line of text; null for written.
const char16_t* S3DDescribeWriteVerdict(S3DWriteVerdict verdict);
// The gate's rule for reals, for a writer whose values enter a scene
// through a setter of their own (an item's transform, a key's speeds):
// count doubles, read as bytes (the buffer need not be aligned);
// notFinite or pastLimit for the first real that is, else written.
S3DWriteVerdict S3DJudgeReals(const void* reals, uint32_t count,
                              double limit = SceneLimits::kMaxValueMagnitude);

// WriteProperty's judgement of a record alone (its type, its size, its
// reals), for a holder that reads a raw record's bytes as a typed value
// of its own: written when the record may enter the scene.
S3DWriteVerdict S3DJudgeRecord(const S3DTypedValueRecord& value, double limit = SceneLimits::kMaxValueMagnitude);

// The gate for reals that enter a scene through an object's own setter
// (an item's position, a light's angle: no property index): the reals
// judged as WriteProperty judges a record's, then set() called under the
// scene lock; on a refusal set is not called and nothing changes.
template <class Set>
S3DWriteVerdict S3DWriteReals(const void* reals, uint32_t count, Set&& set,
                              double limit = SceneLimits::kMaxValueMagnitude) {
  const S3DWriteVerdict verdict = S3DJudgeReals(reals, count, limit);
  if (verdict != S3DWriteVerdict::written) return verdict;
  const S3DSceneCallHold hold;  // the scene lock, before an item's own
  set();
  return S3DWriteVerdict::written;
}

// Matrix-array raw form: a 16-byte head {0x100, 0, bytes after the head, 0},
// the count, then count matrices of 72 bytes.
constexpr uint32_t kMatrixArrayTag = 0x100;
constexpr uint32_t kMatrixArrayHeadBytes = 20;
constexpr uint32_t kMatrixBytes = 72;
class S3DSceneComposer::Parameter : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Parameter, MSystem::SObject)
 public:
  Parameter() = default;
  ~Parameter() override;

  static constexpr uint32_t kDefaultIndex = 0xFFFFFFFFu;

  // --- getters (neutral values here)
  virtual S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index);
  virtual S3DVector& GetVector(S3DVector& out, uint32_t index);
  virtual double GetScalar(uint32_t index);
  virtual int32_t GetInteger(uint32_t index);
  virtual bool GetBoolean(uint32_t index);
  virtual const char16_t* GetString(uint32_t index);
  virtual S3DPoseBlendValue& GetPose(S3DPoseBlendValue& out, uint32_t index);
  // Bytes written; with a null buffer and size 0, the size of the value.
  virtual uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index);
  // --- setters (no effect here)
  virtual void SetMatrix(uint32_t index, const S3DMatrix& value);
  virtual void SetVector(uint32_t index, const S3DVector& value);
  virtual void SetScalar(uint32_t index, double value);
  virtual void SetInteger(uint32_t index, int32_t value);
  virtual void SetBoolean(uint32_t index, bool value);
  virtual void SetString(uint32_t index, const char16_t* text);
  virtual void SetPose(uint32_t index, const S3DPoseBlendValue& value);
  // Bytes consumed; 0 when the size does not match the value held.
  virtual uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size);
  virtual bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out);
  virtual const char16_t* GetTypeName();

  // The value at the index as text by its type's form; any other code
  // empties the string.
  void FormatValue(MSystem::SString& out, int32_t type, uint32_t index);
  // Sets the value from text; false (value unchanged) when the text does
  // not hold a value of the type.
  // A value the gate refuses (not finite: documents keep every finite
  // value) is reported as one error line of errors when given, and leaves
  // the value unchanged as well.
  bool ParseValue(int32_t type, uint32_t index, const char16_t* text, S3DSceneComposer* errors = nullptr);
  // The gate with the documents' limit.
  bool SetTypedValue(uint32_t index, const S3DTypedValueRecord& value);
  // The gate for every value entering a scene: takes the scene lock (the
  // process-wide mutex, which the same thread may hold already; never
  // after an item's own lock, which the setter may take), refuses a record
  // whose reals are not finite or of a magnitude past limit, else calls
  // the setter of the record's form. consumed gets the raw setter's answer
  // (0 for the other forms). The state is unchanged on a refusal.
  S3DWriteVerdict WriteProperty(uint32_t index, const S3DTypedValueRecord& value, uint32_t* consumed = nullptr,
                                double limit = SceneLimits::kMaxValueMagnitude);
  bool GetVector2d(double out[2], uint32_t index);
  // Appends the matrices of the raw form; false when there is none or its
  // size does not agree with the count it states.
  bool GetMatrixArray(MSystem::SArray<S3DMatrix>& out, uint32_t index);
  void SetMatrixArray(uint32_t index, const S3DMatrix* matrices, uint32_t count);

 private:
  // The setter of the record's form, with no check and no lock.
  bool CallSetter(uint32_t index, const S3DTypedValueRecord& value, uint32_t* consumed);
};

}  // namespace MirelGL
