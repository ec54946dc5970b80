// "CRC32Context", "MD5DigestContext" and "Randomizer": own native objects
// around the system layer's CRC-32 register, MD5 context and generator.
// A duplicate of a CRC32Context carries its register; a duplicate of the
// other two starts afresh (a new digest, a new clock seed).
// Each object has its own lock, taken by every native for the whole use of
// its register, context or generator: one object may be shared by script
// threads (an MD5 block half filled by two threads would be written past
// its end).
#pragma once
#include "kavren/natives/ks_native_frame.h"
#include "system/s_critical_section.h"
#include "system/mcl_checksum.h"
#include "system/mcl_md5.h"
#include "system/mcl_randomizer.h"

namespace Kavren {

class KSCRC32Context : public KSObject {
  ZSL_DECLARE_CLASS(KSCRC32Context, KSObject)
 public:
  explicit KSCRC32Context(KSClass* cls) : KSObject(cls, kKindOther, 0) {}
  MirelCL::CRC32Context& GetContext() { return m_context; }
  KSObject* Duplicate(KSContext* context) override;

  MSystem::SCriticalSection& GetLock() { return m_lock; }

 private:
  MSystem::SCriticalSection m_lock;
  MirelCL::CRC32Context m_context;
};

class KSMD5DigestContext : public KSObject {
  ZSL_DECLARE_CLASS(KSMD5DigestContext, KSObject)
 public:
  explicit KSMD5DigestContext(KSClass* cls) : KSObject(cls, kKindOther, 0) {}
  MirelCL::MD5Context& GetContext() { return m_context; }
  KSObject* Duplicate(KSContext* context) override;

  MSystem::SCriticalSection& GetLock() { return m_lock; }

 private:
  MSystem::SCriticalSection m_lock;
  MirelCL::MD5Context m_context;
};

// The spelling of the old native type is kept.
class KSRondomizer : public KSObject {
  ZSL_DECLARE_CLASS(KSRondomizer, KSObject)
 public:
  explicit KSRondomizer(KSClass* cls) : KSObject(cls, kKindOther, 0) { m_generator.Randomize(); }
  MirelCL::MCLRandomizer& GetGenerator() { return m_generator; }
  KSObject* Duplicate(KSContext* context) override;

  MSystem::SCriticalSection& GetLock() { return m_lock; }

 private:
  MSystem::SCriticalSection m_lock;
  MirelCL::MCLRandomizer m_generator;
};

KS_NATIVE_CLASS(KSCRC32ContextClass, KSClass)
KS_NATIVE_CLASS(KSMD5DigestContextClass, KSClass)
KS_NATIVE_CLASS(KSRandomizerClass, KSClass)

}  // namespace Kavren
