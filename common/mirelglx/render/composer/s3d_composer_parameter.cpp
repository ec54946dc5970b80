// S3DSceneComposer::Parameter (s3d_composer_parameter.h).
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_synchronism.h"
#include "system/zsl_stub.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

using Parameter = S3DSceneComposer::Parameter;

// Moves property values between typed holders, text and raw records. The type code picks a row of
// kParameterTypeTable, and the row's form decides which getter or setter is used. Writes, whether
// from text, from SetTypedValue or from a direct WriteProperty call, pass one gate: the record is
// judged first, then the scene lock is taken, and only then does CallSetter run the virtual
// setter. The base getters and setters are neutral, so a derived holder overrides just the kinds
// of value it has. Matrix arrays travel as one raw block with a small head.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::Parameter, "MirelGL::S3DSceneComposer::Parameter")

const S3DParameterTypeInfo kParameterTypeTable[16] = {
    {typeMatrix, S3DValueForm::matrix, 72, 0},    {typePosition, S3DValueForm::vector, 24, 0},
    {typeDirection, S3DValueForm::vector, 24, 0}, {typeZoom, S3DValueForm::vector, 24, 0},
    {typeRotation, S3DValueForm::matrix, 72, 0},  {typeColor, S3DValueForm::vector, 24, 0},
    {typeScalar, S3DValueForm::scalar, 8, 0},     {typeInteger, S3DValueForm::integer, 4, 0},
    {typeBoolean, S3DValueForm::boolean, 1, 0},   {typeSelector, S3DValueForm::text, 0, 0},
    {typeCommand, S3DValueForm::text, 0, 0},      {typePose, S3DValueForm::pose, 32, 0},
    {typeBinary, S3DValueForm::raw, 0, 0},        {typeMatrix4, S3DValueForm::raw, 128, 16},
    {typeVector4, S3DValueForm::raw, 32, 4},      {typeVector2, S3DValueForm::raw, 16, 2},
};

// The code is used directly as the row number, so the rows must stay in the order of the type
// codes. A code outside 0..15 gives null, which callers treat as an unknown type.
const S3DParameterTypeInfo* S3DFindParameterType(int32_t code) {
  return code >= 0 && code < 16 ? &kParameterTypeTable[code] : nullptr;
}

Parameter::~Parameter() = default;

// Neutral answer for a holder without matrix values: the identity, so applying it changes nothing.
S3DMatrix& Parameter::GetMatrix(S3DMatrix& out, uint32_t) { return out.SetIdentity(); }

S3DVector& Parameter::GetVector(S3DVector& out, uint32_t) {
  out = S3DVector();
  return out;
}

double Parameter::GetScalar(uint32_t) { return 0.0; }
int32_t Parameter::GetInteger(uint32_t) { return 0; }
bool Parameter::GetBoolean(uint32_t) { return false; }
// Null means there is no text; FormatValue turns it into an empty string.
const char16_t* Parameter::GetString(uint32_t) { return nullptr; }

S3DPoseBlendValue& Parameter::GetPose(S3DPoseBlendValue& out, uint32_t) {
  out = S3DPoseBlendValue();
  return out;
}

// The result is the number of bytes, and 0 says the holder has no such raw value. GetVector2d and
// GetMatrixArray depend on this.
uint32_t Parameter::GetVectorX(void*, uint32_t, uint32_t) { return 0; }
// The base setters ignore the value, so a write to a property the holder does not handle still
// ends with the verdict written.
void Parameter::SetMatrix(uint32_t, const S3DMatrix&) {}
void Parameter::SetVector(uint32_t, const S3DVector&) {}
void Parameter::SetScalar(uint32_t, double) {}
void Parameter::SetInteger(uint32_t, int32_t) {}
void Parameter::SetBoolean(uint32_t, bool) {}
void Parameter::SetString(uint32_t, const char16_t*) {}
void Parameter::SetPose(uint32_t, const S3DPoseBlendValue&) {}
uint32_t Parameter::SetVectorX(uint32_t, const void*, uint32_t) { return 0; }
bool Parameter::GetChoiceList(uint32_t, MSystem::SObjectArray<MSystem::SString>&) { return false; }
const char16_t* Parameter::GetTypeName() { return u"Quillon4.SceneParameter"; }

// Reads through the virtual getter of the type's form and writes text that ParseValue takes back
// by the same form. An unknown type takes the none branch and leaves out empty.
void Parameter::FormatValue(MSystem::SString& out, int32_t type, uint32_t index) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  switch (info ? info->form : S3DValueForm::none) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      FormatMatrixText(out, GetMatrix(m, index));
      return;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      FormatVectorText(out, GetVector(v, index));
      return;
    }
    case S3DValueForm::scalar:
      FormatScalarText(out, GetScalar(index));
      return;
    case S3DValueForm::integer:
      FormatIntegerText(out, GetInteger(index));
      return;
    case S3DValueForm::boolean:
      FormatBooleanText(out, GetBoolean(index));
      return;
    case S3DValueForm::text:
    case S3DValueForm::pose:
      break;
    case S3DValueForm::raw:
      // Raw types with a count of reals are printed as numbers, for instance 4 for typeVector4.
      // typeBinary has a count of 0 and goes on to the holder's text.
      if (info->reals) {
        // Zero-filled, so a holder that writes fewer bytes gives zeros, not
        // whatever the stack held.
        double values[16] = {};
        GetVectorX(values, info->bytes, index);
        FormatRealsText(out, values, info->reals);
        return;
      }
      break;
    case S3DValueForm::none:
      out.FreeBuffer();
      return;
  }
  // Selector, command, pose and binary values: the holder's text.
  const char16_t* text = GetString(index);
  out.SetString(text ? text : u"");
}

// Null means there is nothing to report, which holds for a successful write.
const char16_t* S3DDescribeWriteVerdict(S3DWriteVerdict verdict) {
  switch (verdict) {
    case S3DWriteVerdict::written:
      return nullptr;
    case S3DWriteVerdict::unknownType:
      return u"値の型が不明です";
    case S3DWriteVerdict::shortRecord:
      return u"値が型の長さに足りません";
    case S3DWriteVerdict::notFinite:
      return u"値が有限の数ではありません";
    case S3DWriteVerdict::pastLimit:
      return u"値がシーンの上限を超えています";
    case S3DWriteVerdict::noMemory:
      return u"値を写せません";
  }
  return nullptr;
}

namespace {

// How many doubles of the record's form are reals to check: the fixed
// forms' and the raw real forms' given at their whole size (a raw value of
// another size is the holder's to judge).
uint32_t RealsOf(const S3DParameterTypeInfo& info, uint32_t length) {
  switch (info.form) {
    case S3DValueForm::matrix:
      return 9;
    case S3DValueForm::vector:
      return 3;
    case S3DValueForm::scalar:
      return 1;
    case S3DValueForm::raw:
      // A typeVector4 record of 32 bytes has 4 reals to check; one of 24 bytes has none and goes
      // to the holder unchecked.
      return length == info.bytes ? info.reals : 0;
    default:
      return 0;
  }
}

// Stops at the first real that fails. A magnitude equal to the limit still passes. Each double is
// copied out because the record's bytes need not be aligned.
S3DWriteVerdict JudgeReals(const void* data, uint32_t count, double limit, size_t offset = 0) {
  const auto* bytes = static_cast<const uint8_t*>(data) + offset;
  for (uint32_t i = 0; i < count; ++i) {
    double d;
    std::memcpy(&d, bytes + 8u * i, 8);
    // Has to come before the limit test: NaN compares false with everything and would pass it.
    if (!SceneLimits::Finite(d)) return S3DWriteVerdict::notFinite;
    if (std::fabs(d) > limit) return S3DWriteVerdict::pastLimit;
  }
  return S3DWriteVerdict::written;
}

}  // namespace

// A count of 0 is accepted without touching reals, which may then be null.
S3DWriteVerdict S3DJudgeReals(const void* reals, uint32_t count, double limit) {
  return count ? JudgeReals(reals, count, limit) : S3DWriteVerdict::written;
}

// Checks the type, then the size, then the numbers, since each step relies on the one before. It
// changes nothing and calls no setter.
S3DWriteVerdict S3DJudgeRecord(const S3DTypedValueRecord& value, double limit) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(value.type);
  if (!info) return S3DWriteVerdict::unknownType;
  // A fixed byte form needs its whole size: a shorter record would be read
  // past its end.
  const bool fixed = info->form != S3DValueForm::text && info->form != S3DValueForm::raw;
  // An integer record of 2 bytes is refused, as its form needs 4. A longer record passes and its
  // extra bytes are not read.
  if (fixed && (!value.data || value.length < info->bytes)) return S3DWriteVerdict::shortRecord;
  // In a pose, only the three doubles from weight1 on are checked as reals.
  if (info->form == S3DValueForm::pose)
    return JudgeReals(value.data, 3, limit, offsetof(S3DPoseBlendValue, weight1));
  // Null data gets this far only for text and raw forms, which may be empty. For text RealsOf
  // gives 0, so nothing is read.
  if (value.data) return JudgeReals(value.data, RealsOf(*info, value.length), limit);
  return S3DWriteVerdict::written;
}

// No setter runs unless the record is accepted. consumed, when given, is cleared first and filled
// only by raw values, so it stays 0 after a refusal and for the other forms.
S3DWriteVerdict Parameter::WriteProperty(uint32_t index, const S3DTypedValueRecord& value, uint32_t* consumed,
                                         double limit) {
  if (consumed) *consumed = 0;
  const S3DWriteVerdict verdict = S3DJudgeRecord(value, limit);
  if (verdict != S3DWriteVerdict::written) return verdict;
  const S3DSceneCallHold hold;  // the scene lock, before an item's own
  // The type has already been judged, so a failure here comes from the buffer for a text copy.
  return CallSetter(index, value, consumed) ? S3DWriteVerdict::written : S3DWriteVerdict::noMemory;
}

// Turns the text into a typed record and sends it through WriteProperty, so text meets the same
// limits as binary values. Text that cannot be parsed returns false without a message; only a
// refusal by the gate is reported to errors.
bool Parameter::ParseValue(int32_t type, uint32_t index, const char16_t* text, S3DSceneComposer* errors) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info) return false;
  // The record holds just a pointer to one of these locals, so they are declared outside the
  // switch and live until WriteProperty has returned.
  S3DMatrix m;
  S3DVector v;
  double reals[16] = {};
  int32_t n = 0;
  uint8_t b = 0;
  S3DTypedValueRecord record{type, nullptr, 0};
  switch (info->form) {
    case S3DValueForm::matrix:
      if (!ParseMatrixText(m, text)) return false;
      record = {type, &m, sizeof m};
      break;
    case S3DValueForm::vector:
      if (!ParseVectorText(v, text)) return false;
      record = {type, &v, sizeof v};
      break;
    case S3DValueForm::scalar:
      if (!ParseScalarText(reals[0], text)) return false;
      record = {type, reals, 8};
      break;
    case S3DValueForm::integer:
      if (!ParseIntegerText(n, text)) return false;
      record = {type, &n, sizeof n};
      break;
    case S3DValueForm::boolean: {
      bool parsed = false;
      if (!ParseBooleanText(parsed, text)) return false;
      // The record's boolean form is one byte, so the result is written as exactly 0 or 1.
      b = parsed ? 1 : 0;
      record = {type, &b, 1};
      break;
    }
    case S3DValueForm::raw:
      // For typeVector2 this parses 2 reals and makes a record of 16 bytes, the full size at which
      // the gate checks them.
      if (info->reals) {
        if (!ParseRealsText(reals, info->reals, text)) return false;
        record = {type, reals, info->bytes};
        break;
      }
      [[fallthrough]];
    case S3DValueForm::text:
    case S3DValueForm::pose: {
      // Selector, command, pose and binary values: the holder's text, given
      // to the gate as a text record (SetString whatever the code).
      size_t units = 0;
      if (text)
        while (text[units]) ++units;
      // Keeps the byte length within 32 bits: the longest text let through has 2147483646 units,
      // which gives 4294967294 bytes with the terminator.
      if (units >= UINT32_MAX / 2) return false;
      // The length includes the terminator, so two characters make 6 bytes. Null text stays null
      // data and reaches SetString as null.
      record = {typeSelector, text, static_cast<uint32_t>(2 * (units + 1))};
      break;
    }
    case S3DValueForm::none:
      return false;
  }
  const S3DWriteVerdict verdict = WriteProperty(index, record, nullptr, SceneLimits::kMaxStoredMagnitude);
  if (verdict == S3DWriteVerdict::written) return true;
  if (errors) errors->OutputError(S3DDescribeWriteVerdict(verdict), nullptr, 0, text);
  return false;
}

// Same gate and limit as ParseValue; the reason for a refusal is reduced to false.
bool Parameter::SetTypedValue(uint32_t index, const S3DTypedValueRecord& value) {
  return WriteProperty(index, value, nullptr, SceneLimits::kMaxStoredMagnitude) == S3DWriteVerdict::written;
}

// Expects a record that S3DJudgeRecord has accepted: the fixed forms are copied at full size with
// no further length test. Callers should go through WriteProperty, which also holds the scene
// lock.
bool Parameter::CallSetter(uint32_t index, const S3DTypedValueRecord& value, uint32_t* consumed) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(value.type);
  if (!info) return false;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      // Copied into a local because the record's data may not be aligned for the type; the other
      // fixed forms do the same.
      std::memcpy(&m, value.data, sizeof m);
      SetMatrix(index, m);
      return true;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      std::memcpy(&v, value.data, sizeof v);
      SetVector(index, v);
      return true;
    }
    case S3DValueForm::scalar: {
      double d;
      std::memcpy(&d, value.data, sizeof d);
      SetScalar(index, d);
      return true;
    }
    case S3DValueForm::integer: {
      int32_t n;
      std::memcpy(&n, value.data, sizeof n);
      SetInteger(index, n);
      return true;
    }
    case S3DValueForm::boolean:
      // Any non-zero byte counts as true.
      SetBoolean(index, *static_cast<const uint8_t*>(value.data) != 0);
      return true;
    case S3DValueForm::text: {
      // The text ends at its terminator or at the record's end, whichever
      // comes first: a record without one is never read past its length.
      if (!value.data) {
        // Null data is passed on as null and not as an empty string, so a holder can tell the two
        // apart.
        SetString(index, nullptr);
        return true;
      }
      const auto* bytes = static_cast<const uint8_t*>(value.data);
      uint32_t units = 0;
      // Counts whole units only. A 6-byte record of two letters and a terminator gives 2; a 7-byte
      // record without a terminator gives 3 and its odd byte is left out.
      for (char16_t unit = 1; units < value.length / 2; ++units) {
        std::memcpy(&unit, bytes + 2 * units, 2);
        if (!unit) break;
      }
      MSystem::SString text;
      // Empty text needs no buffer, so it cannot fail for lack of memory.
      if (units) {
        char16_t* to = text.GetBuffer(units);
        if (!to) return false;
        std::memcpy(to, bytes, units * 2u);
        text.ReleaseBuffer(static_cast<int32_t>(units));
      }
      SetString(index, text.GetString());
      return true;
    }
    case S3DValueForm::pose: {
      S3DPoseBlendValue pose;
      std::memcpy(&pose, value.data, sizeof pose);
      SetPose(index, pose);
      return true;
    }
    case S3DValueForm::raw: {
      // The holder gets the whole record and judges its length itself; what it reports as used
      // goes back through consumed.
      const uint32_t used = SetVectorX(index, value.data, value.length);
      if (consumed) *consumed = used;
      return true;
    }
    case S3DValueForm::none:
      break;
  }
  return false;
}

// Both doubles must be there, 16 bytes in all. On false, out may already hold part of a value.
bool Parameter::GetVector2d(double out[2], uint32_t index) { return GetVectorX(out, 16, index) == 16; }

// Asks for the size with a null buffer, then reads the block and checks it before taking any
// matrix. The matrices are appended to out, and a false result leaves out as it was.
bool Parameter::GetMatrixArray(MSystem::SArray<S3DMatrix>& out, uint32_t index) {
  uint32_t size = GetVectorX(nullptr, 0, index);
  // The cap is tested before the allocation, as the size is whatever the holder reports.
  if (size < kMatrixArrayHeadBytes || !SceneLimits::WithinCap(size, SceneLimits::kMaxRawValueBytes)) return false;
  struct Block {
    void* p;
    // Frees the block on every way out, including the early returns below.
    ~Block() {
      if (p) zsl_stub_free(p);
    }
  } block{zsl_stub_relloc(nullptr, size)};
  if (!block.p) return false;
  uint32_t got = GetVectorX(block.p, size, index);
  // The second call may report another size than the first. More than size would lie outside the
  // block, so from here on only got counts.
  if (got < kMatrixArrayHeadBytes || got > size) return false;
  const auto* bytes = static_cast<const uint8_t*>(block.p);
  uint32_t tag, count;
  std::memcpy(&tag, bytes, 4);
  // The count sits at byte 16, the fifth 32-bit word of the head that SetMatrixArray writes.
  std::memcpy(&count, bytes + 16, 4);
  if (tag != kMatrixArrayTag) return false;
  // The count comes from the provider: its matrices must lie within the
  // bytes it reported.
  if (static_cast<uint64_t>(count) * kMatrixBytes + kMatrixArrayHeadBytes != got) return false;
  for (uint32_t i = 0; i < count; ++i) {
    S3DMatrix m;
    std::memcpy(&m, bytes + kMatrixArrayHeadBytes + static_cast<size_t>(i) * kMatrixBytes, kMatrixBytes);
    out.Add(m);
  }
  return true;
}

// Builds the block that GetMatrixArray reads and hands it over in one SetVectorX call. A count of
// 0 is valid and sends the head alone; a null array with a non-zero count is ignored.
void Parameter::SetMatrixArray(uint32_t index, const S3DMatrix* matrices, uint32_t count) {
  // Summed in 64 bits, so a large count is refused by the test below and does not wrap to a small
  // block.
  uint64_t total = kMatrixArrayHeadBytes + static_cast<uint64_t>(count) * kMatrixBytes;
  if (total > UINT32_MAX || (count && !matrices)) return;
  struct Block {
    void* p;
    ~Block() {
      if (p) zsl_stub_free(p);
    }
  } block{zsl_stub_relloc(nullptr, static_cast<size_t>(total))};
  if (!block.p) return;
  auto* bytes = static_cast<uint8_t*>(block.p);
  // Word 0 is the tag, word 2 the number of bytes after the first 16, and word 4 the matrix count;
  // the other two are zero.
  const uint32_t head[5] = {kMatrixArrayTag, 0, static_cast<uint32_t>(total - 16), 0, count};
  std::memcpy(bytes, head, sizeof head);
  if (count) std::memcpy(bytes + kMatrixArrayHeadBytes, matrices, static_cast<size_t>(count) * kMatrixBytes);
  // The holder copies or reads the bytes during this call, because the block is freed on return.
  // Its result is not passed on to the caller.
  SetVectorX(index, bytes, static_cast<uint32_t>(total));
}

}  // namespace MirelGL
