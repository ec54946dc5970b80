// "RandomAccessFile" and "SmartBufferFile": a file with a free position.
//
// The engine object is the opened file itself (not buffered); the reading
// and writing members are the stream natives. Streams handed out by
// "getInputStream"/"getOutputStream" buffer over the same file without
// owning it and keep the RandomAccessFile object as an attachment; their
// buffer lets go of the file when it is deleted (after "close" of the
// RandomAccessFile), so they never reach a closed file.
#pragma once
#include "kavren/natives/io/ks_streams.h"
#include "system/s_buffered_file.h"
#include "system/s_object.h"

namespace Kavren {

// A buffered file over a file it does not own, watching the file's life.
class KSBorrowedFileBuffer : public MSystem::SBufferedFile {
 public:
  explicit KSBorrowedFileBuffer(MSystem::SFileInterface* file);
  ~KSBorrowedFileBuffer() override;
  void DetachFile() override;
  bool IsFileGone() const { return m_bGone; }

 private:
  struct Watch : MSystem::SSyncReference {
    KSBorrowedFileBuffer* owner = nullptr;
    void OnTargetDeleted() override;
  };
  Watch m_watch;
  bool m_bGone = false;
};

KS_NATIVE_CLASS(KSRandomAccessFileClass, KSFileWrapperClass)

class KSSmartBufferFileClass : public KSDerivedClassOf<KSFileWrapperClass> {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSSmartBufferFileClass(KSClass* cls, const char16_t* name)
      : KSDerivedClassOf<KSFileWrapperClass>(cls, name, u"RandomAccessFile") {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;
};

}  // namespace Kavren
