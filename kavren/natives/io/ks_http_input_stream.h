// "HttpInputStream": an InputStream over one HTTP exchange (MSystem::SHttpFile).
//
// Request bodies are handed over as an address and a length that never
// reach past the script buffer; the HTTP file copies them at the call, so
// the buffer may change afterwards.
#pragma once
#include "kavren/natives/io/ks_streams.h"

namespace Kavren {

class KSHttpInputStreamClass : public KSDerivedClassOf<KSFileWrapperClass> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSHttpInputStreamClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSFileWrapperClass>(cls, name, u"InputStream") {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
};

}  // namespace Kavren
