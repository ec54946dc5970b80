// S3DSceneComposer::Parameter (s3d_composer_parameter.h).
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"

#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/zsl_stub.h"

namespace MirelGL {

using Parameter = S3DSceneComposer::Parameter;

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

const S3DParameterTypeInfo* S3DFindParameterType(int32_t code) {
  return code >= 0 && code < 16 ? &kParameterTypeTable[code] : nullptr;
}

Parameter::~Parameter() = default;

S3DMatrix& Parameter::GetMatrix(S3DMatrix& out, uint32_t) { return out.SetIdentity(); }

S3DVector& Parameter::GetVector(S3DVector& out, uint32_t) {
  out = S3DVector();
  return out;
}

double Parameter::GetScalar(uint32_t) { return 0.0; }
int32_t Parameter::GetInteger(uint32_t) { return 0; }
bool Parameter::GetBoolean(uint32_t) { return false; }
const char16_t* Parameter::GetString(uint32_t) { return nullptr; }

S3DPoseBlendValue& Parameter::GetPose(S3DPoseBlendValue& out, uint32_t) {
  out = S3DPoseBlendValue();
  return out;
}

uint32_t Parameter::GetVectorX(void*, uint32_t, uint32_t) { return 0; }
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

bool Parameter::ParseValue(int32_t type, uint32_t index, const char16_t* text) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(type);
  if (!info) return false;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      if (!ParseMatrixText(m, text)) return false;
      SetMatrix(index, m);
      return true;
    }
    case S3DValueForm::vector: {
      S3DVector v;
      if (!ParseVectorText(v, text)) return false;
      SetVector(index, v);
      return true;
    }
    case S3DValueForm::scalar: {
      double d = 0.0;
      if (!ParseScalarText(d, text)) return false;
      SetScalar(index, d);
      return true;
    }
    case S3DValueForm::integer: {
      int32_t n = 0;
      if (!ParseIntegerText(n, text)) return false;
      SetInteger(index, n);
      return true;
    }
    case S3DValueForm::boolean: {
      bool b = false;
      if (!ParseBooleanText(b, text)) return false;
      SetBoolean(index, b);
      return true;
    }
    case S3DValueForm::raw:
      if (info->reals) {
        double values[16] = {};
        if (!ParseRealsText(values, info->reals, text)) return false;
        SetVectorX(index, values, info->bytes);
        return true;
      }
      break;
    case S3DValueForm::text:
    case S3DValueForm::pose:
      break;
    case S3DValueForm::none:
      return false;
  }
  SetString(index, text);
  return true;
}

bool Parameter::SetTypedValue(uint32_t index, const S3DTypedValueRecord& value) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(value.type);
  if (!info) return false;
  // A fixed byte form needs its whole size: a shorter record would be read
  // past its end.
  bool fixed = info->form != S3DValueForm::text && info->form != S3DValueForm::raw;
  if (fixed && (!value.data || value.length < info->bytes)) return false;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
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
      SetBoolean(index, *static_cast<const uint8_t*>(value.data) != 0);
      return true;
    case S3DValueForm::text: {
      // The text ends at its terminator or at the record's end, whichever
      // comes first: a record without one is never read past its length.
      if (!value.data) {
        SetString(index, nullptr);
        return true;
      }
      const auto* bytes = static_cast<const uint8_t*>(value.data);
      uint32_t units = 0;
      for (char16_t unit = 1; units < value.length / 2; ++units) {
        std::memcpy(&unit, bytes + 2 * units, 2);
        if (!unit) break;
      }
      MSystem::SString text;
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
    case S3DValueForm::raw:
      SetVectorX(index, value.data, value.length);
      return true;
    case S3DValueForm::none:
      break;
  }
  return false;
}

bool Parameter::GetVector2d(double out[2], uint32_t index) { return GetVectorX(out, 16, index) == 16; }

bool Parameter::GetMatrixArray(MSystem::SArray<S3DMatrix>& out, uint32_t index) {
  uint32_t size = GetVectorX(nullptr, 0, index);
  if (size < kMatrixArrayHeadBytes || !SceneLimits::WithinCap(size, SceneLimits::kMaxRawValueBytes)) return false;
  struct Block {
    void* p;
    ~Block() {
      if (p) zsl_stub_free(p);
    }
  } block{zsl_stub_relloc(nullptr, size)};
  if (!block.p) return false;
  uint32_t got = GetVectorX(block.p, size, index);
  if (got < kMatrixArrayHeadBytes || got > size) return false;
  const auto* bytes = static_cast<const uint8_t*>(block.p);
  uint32_t tag, count;
  std::memcpy(&tag, bytes, 4);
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

void Parameter::SetMatrixArray(uint32_t index, const S3DMatrix* matrices, uint32_t count) {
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
  const uint32_t head[5] = {kMatrixArrayTag, 0, static_cast<uint32_t>(total - 16), 0, count};
  std::memcpy(bytes, head, sizeof head);
  if (count) std::memcpy(bytes + kMatrixArrayHeadBytes, matrices, static_cast<size_t>(count) * kMatrixBytes);
  SetVectorX(index, bytes, static_cast<uint32_t>(total));
}

}  // namespace MirelGL
