// KSString (kind 3): a mutable UTF-16 text value. Here its fields,
// construction, reset, copies, conversions and text; the operators join
// with the string values.
#pragma once
#include <cstdint>

#include "kavren/ks_object.h"
#include "system/s_string.h"

namespace Kavren {

class KSString : public KSObject {
  ZSL_DECLARE_CLASS(KSString, KSObject)
 public:
  KSString(KSClass* cls, const char16_t* text);

  // A caller may change the text through this: the zero-free count below
  // is dropped.
  MSystem::SString& GetText() {
    m_plainUnits = 0;
    return m_text;
  }

  // this += operand in place, as OpAdd followed by assignment of its result
  // would leave the text (own text up to its first zero unit, then the
  // operand's whole text), without copying the own text. The buffer grows
  // geometrically so that a run of appends copies each unit O(1) times.
  // False, the text unchanged, where OpAdd would give no object.
  bool AppendInPlace(KSObject* operand);
  // The same with the operand's text given.
  bool AppendTextInPlace(const MSystem::SString& right);
  // A new text of this one's followed by right, as OpAdd gives it for an
  // operand whose text is right; null where OpAdd gives none.
  KSObject* JoinText(KSContext* context, const MSystem::SString& right);

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsString() override;
  bool IsObject() override;
  bool AsInteger(int64_t& value) override;
  bool AsDouble(double& value) override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  int32_t SetInteger(int64_t value) override;
  int32_t SetDouble(double value) override;
  int32_t SetString(const char16_t* text) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpUnaryPlus(KSContext* context) override;
  KSObject* OpNegate(KSContext* context) override;
  KSObject* OpMultiply(KSContext* context, KSObject* operand) override;
  KSObject* OpAdd(KSContext* context, KSObject* operand) override;
  KSObject* OpEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpNotEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreaterEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpGreater(KSContext* context, KSObject* operand) override;
  KSObject* OpLessEqual(KSContext* context, KSObject* operand) override;
  KSObject* OpLess(KSContext* context, KSObject* operand) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;
  KSObject* OpAddAssign(KSContext* context, KSObject* operand) override;
  KSObject* CloneForSerialization(KSContext* context) override;
  int32_t SerializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t SerializeToXML(KSContext* context, MSystem::SXMLDocument* element) override;
  int32_t CopyMembersFrom(KSContext* context, KSObject* source) override;
  int32_t DeserializeObject(KSContext* context, MSystem::SFileInterface* file) override;
  int32_t DeserializeFromXML(KSContext* context, MSystem::SXMLDocument* element) override;

 private:
  // The own text's length up to its first zero unit (the whole length
  // without one), scanning only what the zero-free count does not cover.
  uint32_t PlainLength();
  // Records that the first `plain` units hold no zero and extends the
  // count over the rest of the text up to its first zero.
  void NotePlainFrom(uint32_t plain);

  MSystem::SString m_text;
  // The first m_plainUnits units of the buffer at m_pPlainData hold no zero
  // unit (so an append need not scan them again); valid only while the
  // buffer and length are unchanged and no writer took the text.
  uint32_t m_plainUnits = 0;
  const char16_t* m_pPlainData = nullptr;
};

}  // namespace Kavren
