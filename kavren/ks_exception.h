// KSException (kind 14): a script exception with its message and the
// position where it was made (code object borrowed, source offset).
#pragma once
#include <cstdint>

#include "kavren/ks_generic_object.h"
#include "system/s_string.h"

namespace Kavren {

class KSException : public KSGenericObject {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSException(KSClass* cls, const char16_t* message);

  const char16_t* GetTypeName() override;
  KSObject* CastToTypeName(const char16_t* name) override;
  bool ToString(MSystem::SString& text) override;

  const MSystem::SString& GetMessage() const { return m_message; }
  void SetMessage(const char16_t* message) { m_message = message ? message : u""; }
  const void* GetCodeObject() const { return m_pCode; }
  int32_t GetOffset() const { return m_nOffset; }
  void SetPosition(const void* code, int32_t offset) {
    m_pCode = code;
    m_nOffset = offset;
  }

 private:
  MSystem::SString m_message;
  const void* m_pCode = nullptr;
  int32_t m_nOffset = 0;
};

}  // namespace Kavren
