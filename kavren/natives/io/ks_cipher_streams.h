// The four cipher stream classes over the Kolmo cipher streams.
//
// The engine object of each is a KSCipherFile: a file adapter over its
// engine stream (reads or writes forwarded, seek refused, length unknown),
// so the inherited stream members work on it and a cipher stream can be
// the inner stream of another. The engine stream's inner stream is the
// adapter's bridge, which holds the inner stream's wrapper (counted) and
// pins the wrapper's file for each read or write (as the stream natives
// do, without the stream lock: a cipher call holds its own stream's lock,
// and nested locks could wait for each other): once the inner file is gone
// (its stream closed or released) the cipher stream reads and writes
// nothing, and a close on another thread frees the file only after the
// bridge's call. The cipher wrapper also keeps the inner wrapper as an
// attachment.
#pragma once
#include "kavren/natives/io/ks_streams.h"
#include "system/s_object.h"
#include "system/s_stream.h"

namespace Kavren {

class KSCipherFile : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(KSCipherFile, MSystem::SFileInterface)
 public:
  // innerWrapper: the inner stream's wrapper (null: passes nothing).
  explicit KSCipherFile(KSObject* innerWrapper);
  ~KSCipherFile() override;
  // Takes the engine stream (made over InnerInput / InnerOutput).
  void SetReader(MSystem::SInputStream* reader) { m_pReader = reader; }
  void SetWriter(MSystem::SOutputStream* writer) { m_pWriter = writer; }

  MSystem::SInputStream* GetReader() const { return m_pReader; }
  MSystem::SOutputStream* GetWriter() const { return m_pWriter; }
  // The stream the engine stream reads from or writes to.
  MSystem::SInputStream* InnerInput() { return &m_bridge; }
  MSystem::SOutputStream* InnerOutput() { return &m_bridge; }
  // The inner stream's wrapper (borrowed; fixed for the file's life), or null.
  KSObject* GetInnerWrapper() const { return m_bridge.inner; }

  SFileInterface* Duplicate() override { return nullptr; }
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return ~uint64_t{0}; }
  uint64_t Seek(int64_t, int32_t) override { return ~uint64_t{0}; }
  uint64_t GetPosition() override { return ~uint64_t{0}; }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

 private:
  struct Bridge : MSystem::SInputStream, MSystem::SOutputStream {
    KSObject* inner = nullptr;  // counted
    bool HasFile() const;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* data, uint32_t bytes) override;
  };
  MSystem::SInputStream* m_pReader = nullptr;
  MSystem::SOutputStream* m_pWriter = nullptr;
  Bridge m_bridge;
};

// A cipher class derives from its stream class by name when initialised.
class KSCipherStreamClass : public KSFileWrapperClass {
 public:
  KSCipherStreamClass(KSClass* cls, const char16_t* name, uint32_t attributes, const char16_t* basePath)
      : KSFileWrapperClass(cls, name, attributes), m_pBasePath(basePath) {}
  void Initialize(KSContext* context) override;

 private:
  const char16_t* m_pBasePath;
};

#define KS_CIPHER_CLASS(Name)                                          \
  class Name : public KSCipherStreamClass {                            \
    KS_DECLARE_OWNER_CLASS()                                           \
   public:                                                             \
    Name(KSClass* cls, const char16_t* name, uint32_t attributes = 0); \
    void DefineMembers(KSContext* context) override;                   \
  };
KS_CIPHER_CLASS(KSEncrypt32OutputStreamClass)
KS_CIPHER_CLASS(KSDecrypt32InputStreamClass)
KS_CIPHER_CLASS(KSEncryptRSA96OutputStreamClass)
KS_CIPHER_CLASS(KSDecryptRSA96InputStreamClass)
#undef KS_CIPHER_CLASS

}  // namespace Kavren
