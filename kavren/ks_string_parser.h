// KSStringParser (kind 15): a script cursor over one text, either its own
// copy or a script String read in place; and its class "StringParser".
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"
#include "kavren/ks_object.h"
#include "system/s_string_parser.h"

namespace Kavren {

class KSString;

class KSStringParser : public KSObject {
  ZSL_DECLARE_CLASS(KSStringParser, KSObject)
 public:
  explicit KSStringParser(KSClass* cls);
  ~KSStringParser() override;

  // The parser with the attached String's current buffer and length taken
  // again (a script may have re-allocated it), index and mark clamped.
  MSystem::SStringParser& GetParser();
  KSString* GetAttachedString() const { return m_pString; }
  // Reads the String in place (one more reference on it), index and mark 0;
  // the String attached before is released.
  void AttachString(KSContext* context, KSString* string);
  // Own copy of the text, index and mark 0; the attached String released.
  void SetOwnText(KSContext* context, const MSystem::SString& text);
  // Empties the parser and releases the attached String.
  void Release(KSContext* context);
  // This parser reads what the other reads from the other's index.
  void CopyFrom(KSContext* context, KSStringParser* other);

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool IsString() override;
  bool IsObject() override;
  bool AsBoolean() override;
  bool ToString(MSystem::SString& text) override;
  bool Equals(KSObject* other) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  MSystem::SStringParser m_parser;
  KSString* m_pString = nullptr;
};

// "StringParser": the token, control and number constants, constructors,
// text setting and loading, and the reading methods.
class KSStringParserClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSStringParserClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

}  // namespace Kavren
