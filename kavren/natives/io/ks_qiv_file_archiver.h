// "QivFileArchiver" and its record class "QivFileArchiver.FileInfo".
//
// The engine object is a Kolmo::MGLArchiveFile; the RandomAccessFile whose
// file holds the archive is an attachment of the archiver from
// openArchive/createArchive until close, so the file outlives the archive's
// use of it. Passwords reach the archive only as call parameters.
#pragma once
#include "kavren/natives/io/ks_random_access_file.h"

namespace Kavren {

class KSQivFileArchiverClass : public KSDerivedClassOf<KSFileWrapperClass> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSQivFileArchiverClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSFileWrapperClass>(cls, name, u"RandomAccessFile") {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;

  class KSFileInfoClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    KSFileInfoClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

}  // namespace Kavren
