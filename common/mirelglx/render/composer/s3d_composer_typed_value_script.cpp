// TypedValue::FromScript and ToScript: values of Kavren scripts.
//
// Structures are known by their class's name only (their classes come from
// scripts or from the engine's script classes); each name has one row
// below: its bytes, the codes it is read as and written from. Records are
// copied out of and into the script's bytes, which need not be aligned,
// and only when the structure has all the bytes the row needs.
#include <cmath>
#include <cstring>

#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelglx/render/composer/s3d_composer_typed_value.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/ks_class.h"
#include "kavren/ks_number.h"
#include "kavren/ks_object.h"
#include "kavren/ks_structure.h"

namespace MirelGL {

using TypedValue = S3DSceneComposer::TypedValue;
using Kavren::KSContext;
using Kavren::KSObject;

namespace {

// Moves values between script elements and the typed holder in both directions. Element fetches
// and holds the script value, AsStructure tells a structure from a plain value and finds its row
// by class name, and the row's shape then selects the conversion. Script records hold 32-bit
// floats or a packed colour, while the holder keeps doubles, so ReadFloats and WriteFloats widen
// and narrow on the way. Reading lets the wanted code choose among the types a shape may become;
// writing goes by the holder's own code and refuses a shape that does not fit it.
enum class Shape : uint8_t { vector3, quaternion, matrix3, color, vector2, matrix4 };

struct StructureRow {
  const char16_t* name;
  Shape shape;
  uint32_t bytes;  // of the script record
};

// The byte count is what GetAddress is asked for and, divided by four, the number of floats read.
// FromScript reads into 16 doubles, so 64 bytes is the most a row of floats may have.
const StructureRow kStructures[] = {
    {u"Vector3D", Shape::vector3, 12},  {u"Vector3D4", Shape::vector3, 12}, {u"Quaternion", Shape::quaternion, 16},
    {u"Matrix3D", Shape::matrix3, 36},  {u"RGBColor", Shape::color, 4},     {u"Vector2D", Shape::vector2, 8},
    {u"Matrix4D", Shape::matrix4, 64},
};

const StructureRow* FindStructure(const MSystem::SString& name) {
  for (const StructureRow& row : kStructures)
    if (name == row.name) return &row;
  return nullptr;
}

bool CodeIn(int32_t code, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (c == code) return true;
  return false;
}

void ReadFloats(double* out, const uint8_t* at, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    float f;
    std::memcpy(&f, at + 4 * i, 4);
    out[i] = f;
  }
}

void WriteFloats(uint8_t* at, const double* values, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    // Narrowing to float loses precision, so a double written to a script and read back may differ
    // slightly.
    const float f = static_cast<float>(values[i]);
    std::memcpy(at + 4 * i, &f, 4);
  }
}

// The element at the index with a reference for this holder, and what it
// refers to (borrowed; null when there is no element).
class Element {
 public:
  Element(KSObject* object, int64_t index, KSContext* context) : m_pContext(context) {
    // A null object or an index outside the element count leaves both pointers null, which the
    // callers treat as having no element.
    if (!object || index < 0 || index >= object->GetElementCount()) return;
    m_pHeld = object->GetElementAt(context, index);
    // Only m_pHeld is released by the destructor. The value is borrowed through it and must not be
    // used after the Element has gone.
    m_pValue = m_pHeld ? m_pHeld->GetObject() : nullptr;
  }
  ~Element() { KSObject::ReleaseValue(m_pContext, m_pHeld); }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  KSObject* Value() const { return m_pValue; }

 private:
  KSContext* m_pContext;
  KSObject* m_pHeld = nullptr;
  KSObject* m_pValue = nullptr;
};

// The structure value and its row, or null for a plain value.
Kavren::KSStructuredPointer* AsStructure(KSObject* value, const StructureRow*& row) {
  // There are three outcomes: null for a plain value, a pointer with a row for a known structure,
  // and a pointer with a null row for a structure whose name is not in the table. Callers must
  // test the row before using it.
  auto* pointer = Kavren::ks_cast<Kavren::KSStructuredPointer>(value);
  row = nullptr;
  if (!pointer) return nullptr;
  Kavren::KSStructuredPointerClass* cls = pointer->GetStructureClass();
  if (cls) row = FindStructure(cls->GetName());
  return pointer;
}

}  // namespace

bool TypedValue::FromScript(KSObject* object, int64_t index, int32_t wanted, KSContext* context) {
  Element element(object, index, context);
  KSObject* value = element.Value();
  if (!value) {
    Clear();
    return true;
  }
  const StructureRow* row = nullptr;
  if (Kavren::KSStructuredPointer* pointer = AsStructure(value, row)) {
    // A structure of an unknown name is a failure, not a plain value, so it does not fall through
    // to the conversions below.
    if (!row) {
      Clear();
      return false;
    }
    // Missing bytes read as the identity or zero.
    const uint8_t* at = pointer->GetAddress(row->bytes);
    double f[16] = {};
    // A colour is one packed word, not floats, so its case reads the bytes itself.
    if (at && row->shape != Shape::color) ReadFloats(f, at, row->bytes / 4);
    switch (row->shape) {
      case Shape::vector3:
        // Three doubles make the 24 bytes. The wanted code is kept only if it is another vector
        // type: typeZoom stays typeZoom, while typeScalar becomes typePosition.
        return Assign(f, 24, CodeIn(wanted, {typeDirection, typeZoom, typeColor}) ? wanted : typePosition);
      case Shape::quaternion: {
        S3DMatrix m;
        if (at) S3DQuaternion(f[0], f[1], f[2], f[3]).GetMatrix(m);
        // The wanted code is not consulted here: a quaternion is stored as a rotation even when
        // typeMatrix was asked for.
        return Assign(&m, sizeof m, typeRotation);
      }
      case Shape::matrix3: {
        S3DMatrix m;
        if (at) std::memcpy(&m, f, sizeof m);
        return Assign(&m, sizeof m, wanted == typeRotation ? typeRotation : typeMatrix);
      }
      case Shape::color: {
        uint32_t word = 0;
        if (at) std::memcpy(&word, at, 4);
        S3DVector v;
        // The mask drops the top byte, so 0xFF102030 is converted as 0x102030 and gives the byte
        // values 16, 32 and 48, not fractions of one.
        S3DVectorFromColor(v, word & 0xFFFFFFu);
        return Assign(&v, sizeof v, CodeIn(wanted, {typePosition, typeDirection, typeZoom}) ? wanted : typeColor);
      }
      case Shape::vector2:
        return Assign(f, 16, typeVector2);
      case Shape::matrix4: {
        S4DMatrix m;
        if (at)
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m.m[r][c] = f[4 * r + c];
        return Assign(&m, sizeof m, typeMatrix4);
      }
    }
    Clear();
    return false;
  }
  // Plain values: by the wanted code, else by what they are.
  double d = 0.0;
  int64_t n = 0;
  // A break out of this switch means that the value could not be converted; it leads to the Clear
  // and the false at the end.
  switch (wanted) {
    case typeScalar:
      if (!value->AsDouble(d)) break;
      return Assign(&d, 8, typeScalar);
    case typeInteger: {
      if (!value->AsInteger(n)) break;
      // Values beyond 32 bits are clamped rather than wrapped: 3000000000 is stored as 2147483647.
      const int32_t i = n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
      return Assign(&i, 4, typeInteger);
    }
    case typeBoolean: {
      const uint8_t b = value->AsBoolean() ? 1 : 0;
      return Assign(&b, 1, typeBoolean);
    }
    // Reached for any other wanted code, vector and text codes included, so the stored type
    // follows the value. An integer read with typeSelector wanted comes back as typeInteger, and
    // callers who care must check GetType.
    default:
      if (value->IsInteger()) {
        auto* integer = Kavren::ks_cast<Kavren::KSInteger>(value);
        // The bit type also passes the integer test, so it has to be picked out first or it would
        // be stored as typeInteger.
        if (integer && integer->GetTypeIndex() == Kavren::kIntegerBit) {
          const uint8_t b = value->AsBoolean() ? 1 : 0;
          return Assign(&b, 1, typeBoolean);
        }
        if (!value->AsInteger(n)) break;
        const int32_t i = n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
        return Assign(&i, 4, typeInteger);
      }
      if (value->IsNumber()) {
        if (!value->AsDouble(d)) break;
        return Assign(&d, 8, typeScalar);
      }
      if (value->IsString()) {
        MSystem::SString text;
        if (!value->ToString(text)) break;
        // Text is the one plain kind here for which the wanted code matters: typeSelector is kept,
        // and anything else becomes typeCommand.
        return AssignText(text.GetString(), wanted == typeSelector ? typeSelector : typeCommand);
      }
      break;
  }
  Clear();
  return false;
}

bool TypedValue::ToScript(KSObject* object, int64_t index, KSContext* context) {
  Element element(object, index, context);
  KSObject* value = element.Value();
  // With nowhere to write, only an empty holder counts as written; a holder with a value reports
  // failure.
  if (!value) return IsEmpty();
  const int32_t code = m_nType;
  const bool isText = code == typeSelector || code == typeCommand;
  const StructureRow* row = nullptr;
  if (Kavren::KSStructuredPointer* pointer = AsStructure(value, row)) {
    // Null for an unknown name as well as for a structure without enough bytes. Either way nothing
    // fits, and the row is not used further down.
    uint8_t* at = row ? pointer->GetAddress(row->bytes) : nullptr;
    const bool vector = CodeIn(code, {typePosition, typeDirection, typeZoom, typeColor});
    const bool matrix = code == typeMatrix || code == typeRotation;
    bool fits = false;
    if (at) {
      switch (row->shape) {
        case Shape::vector3:
          fits = vector;
          break;
        case Shape::quaternion:
        // Both shapes take either matrix code, because the holder keeps rotations as matrices too.
        case Shape::matrix3:
          fits = matrix;
          break;
        case Shape::color:
          fits = vector;
          break;
        case Shape::vector2:
          fits = code == typeVector2;
          break;
        case Shape::matrix4:
          fits = code == typeMatrix4;
          break;
      }
    }
    // A selector or command may still be given to a structure as a string; any other mismatch
    // fails without writing to it.
    if (!fits) return isText && value->SetString(AsText() ? AsText() : u"") == 0;
    switch (row->shape) {
      case Shape::vector3: {
        const S3DVector v = AsVector();
        const double f[3] = {v.x, v.y, v.z};
        WriteFloats(at, f, 3);
        return true;
      }
      case Shape::quaternion: {
        // The holder has no quaternion form, so one is worked out from the stored matrix.
        const S3DQuaternion q(AsMatrix());
        const double f[4] = {q.q0, q.q1, q.q2, q.q3};
        WriteFloats(at, f, 4);
        return true;
      }
      case Shape::matrix3: {
        const S3DMatrix m = AsMatrix();
        WriteFloats(at, &m.m[0][0], 9);
        return true;
      }
      case Shape::color: {
        // All four bytes of the element are replaced, so nothing of its former word is kept.
        uint32_t word = 0;
        S3DColorFromVector(word, AsVector());
        std::memcpy(at, &word, 4);
        return true;
      }
      case Shape::vector2: {
        double f[2] = {};
        // A value shorter than two doubles is written as zeros and still reported as a success.
        if (m_nLength >= sizeof f) std::memcpy(f, m_pData, sizeof f);
        WriteFloats(at, f, 2);
        return true;
      }
      case Shape::matrix4: {
        S4DMatrix m;
        if (m_nLength >= sizeof m) std::memcpy(&m, m_pData, sizeof m);
        WriteFloats(at, &m.m[0][0], 16);
        return true;
      }
    }
    return false;
  }
  // For a plain element the code must be a plain one as well; a vector or matrix code ends in the
  // default and fails. The setters return 0 on success, hence the comparisons.
  switch (code) {
    case typeScalar:
      return value->SetDouble(AsDouble()) == 0;
    case typeInteger:
      return value->SetInteger(AsInteger()) == 0;
    case typeBoolean:
      // Written as the integer 1 or 0. Read back with no wanted code, it is a boolean again only
      // if the element is of the bit type.
      return value->SetInteger(AsBoolean() ? 1 : 0) == 0;
    case typeSelector:
    case typeCommand:
      return value->SetString(AsText() ? AsText() : u"") == 0;
    default:
      return false;
  }
}

}  // namespace MirelGL
