// S3DSceneComposer::TypedValue (s3d_composer_typed_value.h).
#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"

#include <cstddef>
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "system/s_text_encoding.h"
#include "system/zsl_stub.h"

namespace MirelGL {

using TypedValue = S3DSceneComposer::TypedValue;

// Keeps a property value as raw bytes plus a type code, and converts it to and from typed views
// and text. Assignment, text and parsed values all go through Assign, which gets its room from
// Reserve and then copies the bytes in; Reserve alone chooses between the inline buffer and a heap
// block. The typed views copy the bytes out again and check only the length, not the type code, so
// the caller must pick the view that suits the code. ToText and FromText look the code up in the
// parameter type table and switch on its form.
TypedValue::TypedValue(const S3DQuaternion& q, int32_t type) {
  S3DMatrix m;
  q.GetMatrix(m);
  Assign(&m, sizeof m, type);
}

TypedValue TypedValue::FromColor(uint32_t color, int32_t type) {
  S3DVector v;
  S3DVectorFromColor(v, color);
  return TypedValue(v, type);
}

TypedValue& TypedValue::operator=(const TypedValue& other) {
  if (this != &other) Assign(other.m_pData, other.m_nLength, other.m_nType);
  return *this;
}

void* TypedValue::Reserve(uint32_t length, int32_t type) {
  // The old block must be noted before m_pData is changed, since HeapBlock finds it through that
  // pointer.
  void* heap = HeapBlock();
  if (length <= kInlineBytes) {
    if (heap) zsl_stub_free(heap);
    // A length of 128 still goes inline and 129 goes to the heap. A length of 0 gives a null
    // pointer without any failure, so callers must look at the length before they take null for
    // lack of memory.
    m_pData = length ? m_inline : nullptr;
  } else {
    void* block = zsl_stub_relloc(heap, length);
    if (!block) {
      // m_pData still names the former block here, so Clear can free it; the holder ends up empty
      // with the invalid type.
      Clear();
      return nullptr;
    }
    m_pData = block;
  }
  m_nLength = length;
  m_nType = type;
  return m_pData;
}

bool TypedValue::Assign(const void* bytes, uint32_t length, int32_t type) {
  // A null source is stored as an empty value of the given type and counts as success.
  if (length && !bytes) length = 0;
  // The source may be this holder's own bytes: keep a copy while the
  // storage changes.
  if (length && bytes == m_pData) {
    // Reserve may free or resize the block that bytes points into. The copy starts with no
    // storage, so the source can match neither its pointer nor, on the second call, this holder's,
    // and the recursion stops there.
    TypedValue copy;
    if (!copy.Assign(bytes, length, type) && length) return false;
    return Assign(copy.m_pData, copy.m_nLength, type);
  }
  void* data = Reserve(length, type);
  if (length && !data) return false;
  if (length) std::memcpy(data, bytes, length);
  return true;
}

bool TypedValue::AssignText(const char16_t* text, int32_t type) {
  static const char16_t kEmpty[1] = {0};
  if (!text) text = kEmpty;
  // Counted in 64 bits so that the doubling cannot wrap before the limit is tested. The terminator
  // is included: three characters take 4 units, or 8 bytes.
  uint64_t units = MSystem::SString::GetTextLength(text) + 1ull;
  if (units * 2 > UINT32_MAX) return false;
  return Assign(text, static_cast<uint32_t>(units * 2), type);
}

void TypedValue::Clear() {
  if (void* heap = HeapBlock()) zsl_stub_free(heap);
  m_pData = nullptr;
  m_nLength = 0;
  m_nType = typeInvalid;
}

S3DMatrix TypedValue::AsMatrix() const {
  S3DMatrix m;
  // A longer value is accepted and only its first bytes are read; a shorter one leaves the
  // default-constructed matrix.
  if (m_pData && m_nLength >= sizeof m) std::memcpy(&m, m_pData, sizeof m);
  return m;
}

S3DVector TypedValue::AsVector() const {
  S3DVector v;
  if (m_pData && m_nLength >= sizeof v) std::memcpy(&v, m_pData, sizeof v);
  return v;
}

double TypedValue::AsDouble() const {
  double d = 0.0;
  if (m_pData && m_nLength >= 8) std::memcpy(&d, m_pData, 8);
  return d;
}

int32_t TypedValue::AsInteger() const {
  int32_t n = 0;
  if (m_pData && m_nLength >= 4) std::memcpy(&n, m_pData, 4);
  return n;
}

bool TypedValue::AsBoolean() const { return m_pData && m_nLength >= 1 && *static_cast<const uint8_t*>(m_pData) != 0; }

const char16_t* TypedValue::AsText() const {
  // The length counts bytes, so 8 bytes are 4 units and the unit at index 3 must be zero. An odd
  // length cannot be whole units.
  if (!m_pData || m_nLength < 2 || m_nLength % 2) return nullptr;
  const auto* text = static_cast<const char16_t*>(m_pData);
  return text[m_nLength / 2 - 1] == 0 ? text : nullptr;
}

S3DPoseBlendValue TypedValue::AsPose() const {
  S3DPoseBlendValue pose;
  if (m_pData && m_nLength >= sizeof pose) std::memcpy(&pose, m_pData, sizeof pose);
  return pose;
}

void TypedValue::ToText(MSystem::SString& out) const {
  const S3DParameterTypeInfo* info = S3DFindParameterType(m_nType);
  // Emptied before the lookup, so an unknown type code or a form without text gives an empty
  // string, not the caller's old one.
  out.SetString(u"");
  if (!info) return;
  switch (info->form) {
    case S3DValueForm::matrix:
      FormatMatrixText(out, AsMatrix());
      return;
    case S3DValueForm::vector:
      FormatVectorText(out, AsVector());
      return;
    case S3DValueForm::scalar:
      FormatScalarText(out, AsDouble());
      return;
    case S3DValueForm::integer:
      FormatIntegerText(out, AsInteger());
      return;
    case S3DValueForm::boolean:
      FormatBooleanText(out, AsBoolean());
      return;
    case S3DValueForm::text:
      if (const char16_t* text = AsText()) out.SetString(text);
      return;
    case S3DValueForm::raw:
      if (info->reals) {
        // A short value is filled up with zeros, and a longer one is cut at the type's size. A
        // type with reals must therefore have at most 16 of them and at most 128 bytes.
        double values[16] = {};
        uint32_t n = m_nLength < info->bytes ? m_nLength : info->bytes;
        if (m_pData && n) std::memcpy(values, m_pData, n);
        FormatRealsText(out, values, info->reals);
      } else {
        MSystem::EncodeBase64(out, m_pData, m_pData ? m_nLength : 0);
      }
      return;
    case S3DValueForm::pose:
    case S3DValueForm::none:
      return;
  }
}

bool TypedValue::FromText(const char16_t* text) {
  const S3DParameterTypeInfo* info = S3DFindParameterType(m_nType);
  if (!info || !text) return false;
  const int32_t type = m_nType;
  switch (info->form) {
    case S3DValueForm::matrix: {
      S3DMatrix m;
      // Parsed into a local first, here and in the other cases, so text that fails to parse never
      // touches the stored bytes.
      return ParseMatrixText(m, text) && Assign(&m, sizeof m, type);
    }
    case S3DValueForm::vector: {
      S3DVector v;
      return ParseVectorText(v, text) && Assign(&v, sizeof v, type);
    }
    case S3DValueForm::scalar: {
      double d = 0;
      return ParseScalarText(d, text) && Assign(&d, 8, type);
    }
    case S3DValueForm::integer: {
      int32_t n = 0;
      return ParseIntegerText(n, text) && Assign(&n, 4, type);
    }
    case S3DValueForm::boolean: {
      bool b = false;
      if (!ParseBooleanText(b, text)) return false;
      // Stored as exactly one byte of 0 or 1, the form AsBoolean reads, whatever size bool has.
      uint8_t byte = b ? 1 : 0;
      return Assign(&byte, 1, type);
    }
    case S3DValueForm::text:
      return AssignText(text, type);
    case S3DValueForm::raw: {
      if (info->reals) {
        double values[16] = {};
        return ParseRealsText(values, info->reals, text) && Assign(values, info->bytes, type);
      }
      MSystem::SArray<unsigned char> bytes;
      if (MSystem::DecodeBase64(bytes, text) != 0) return false;
      return Assign(bytes.GetData(), bytes.GetLength(), type);
    }
    case S3DValueForm::pose:
    case S3DValueForm::none:
      return false;
  }
  return false;
}

}  // namespace MirelGL
