// KSUsageMatcher (kind 15): a compiled usage pattern and the text it was
// compiled from; and its script class "UsageMatcher".
#pragma once
#include <cstdint>

#include "kavren/ks_class.h"
#include "kavren/ks_object.h"
#include "system/s_usage_matcher.h"

namespace Kavren {

class KSUsageMatcher : public KSObject {
  ZSL_DECLARE_CLASS(KSUsageMatcher, KSObject)
 public:
  explicit KSUsageMatcher(KSClass* cls);
  ~KSUsageMatcher() override;

  // 0 when the usage compiled (then kept as the usage text), else 1 with
  // the errors reported to errors (the text kept stays the older one).
  int32_t SetUsage(const char16_t* usage, MSystem::SParserErrorInterface* errors);
  int32_t Parse(MSystem::SStringParser& parser, MSystem::SUsageMatcher::Captures* captures,
                MSystem::SParserErrorInterface* errors);
  int32_t Find(MSystem::SStringParser& parser, int32_t wildcardType);
  const MSystem::SString& GetUsage() const { return m_usage; }

  const char16_t* GetTypeName() override;
  bool IsString() override;
  bool ToString(MSystem::SString& text) override;
  void AppendText(MSystem::SOutputStream* output, int32_t depth, const MSystem::SString& indent) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;
  KSObject* OpAssign(KSContext* context, KSObject* value) override;

 private:
  MSystem::SUsageMatcher m_matcher;
  MSystem::SString m_usage;
  // True once a usage has compiled cleanly (m_usage is its text).
  bool m_bClean = false;
};

// "UsageMatcher": the wildcard constants, the constructor, setUsage, parse,
// parseNext and find.
class KSUsageMatcherClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSUsageMatcherClass(KSClass* cls, const char16_t* name, uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

}  // namespace Kavren
