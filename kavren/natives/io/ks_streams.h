// "InputStream" and "OutputStream": wrappers of a buffered file.
//
// A stream made by its constructor owns an MSystem::SBufferedFile that owns
// the opened file; "close" drops the wrapper's reference, after which every
// member fails its receiver check. The reading and writing natives are
// shared with the classes that derive from the streams or reuse their
// members (RandomAccessFile): each takes the receiver's engine object as an
// MSystem::SFileInterface, whatever wrapper class carries it, and holds it
// (pinned and locked, KSStreamUse) for the call.
#pragma once
#include "kavren/natives/ks_native_frame.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"

namespace MSystem {
class SBufferedFile;
}

namespace Kavren {

// The engine object as a file when it is one (the file parts sit beside
// the stream bases, each a ZSLObject, so zsl_cast cannot name the path).
MSystem::SFileInterface* AsFileInterface(MSystem::SObject* object);
MSystem::SBufferedFile* AsBufferedFile(MSystem::SFileInterface* file);
inline MSystem::SObject* AsEngineObject(MSystem::SFileInterface* file) {
  return static_cast<MSystem::SFileOpener*>(file);
}

// Wrapper classes whose engine object is any file.
class KSFileWrapperClass : public RGenericNativeObjectClass {
 public:
  using RGenericNativeObjectClass::RGenericNativeObjectClass;
  bool AcceptsNativeObject(MSystem::SObject* object) override { return AsFileInterface(object) != nullptr; }
};

KS_NATIVE_CLASS(KSInputStreamClass, KSFileWrapperClass)
KS_NATIVE_CLASS(KSOutputStreamClass, KSFileWrapperClass)

// The member rows of the two classes without their constructors, for
// classes that register the same natives.
const KSNativeMember* InputStreamMembers(size_t& count);
const KSNativeMember* OutputStreamMembers(size_t& count);

// One native's use of a stream's file: the wrapper's engine object pinned,
// so that a "close" or the last release on another script thread frees it
// only after this use, and the stream's lock held (one of a fixed set,
// chosen by the engine object's address; recursive), so that two threads'
// reads and writes do not interleave inside one buffer. A cipher stream
// takes the lock of the innermost stream of its chain (its inner stream's,
// or that one's inner's ...): every stream of a chain shares one lock, so
// a thread writing through a cipher stream and one writing straight into
// its inner stream never use the inner buffer at once, and no two locks
// of a chain are ever taken in two orders. File() is null when the wrapper
// has no file (any more); the caller raises.
class KSStreamUse {
 public:
  // lock false: the pin alone (a cipher stream's bridge to its inner
  // stream, whose caller holds the cipher stream's lock already).
  explicit KSStreamUse(KSObject* self, bool lock = true);
  ~KSStreamUse();
  KSStreamUse(const KSStreamUse&) = delete;
  KSStreamUse& operator=(const KSStreamUse&) = delete;
  MSystem::SFileInterface* File() const { return m_pFile; }

 private:
  MSystem::SSyncReference m_pin;  // released after the lock
  MSystem::SCriticalSection* m_pLock = nullptr;
  MSystem::SFileInterface* m_pFile = nullptr;
};

// Reads until bytes have come or the file gives nothing more. The buffered
// file ends a read at a byte 0x1A (the end-of-text mark of text files);
// binary reads go on past it.
uint32_t ReadFully(MSystem::SFileInterface* file, void* buffer, uint32_t bytes);

// A text encoding code from a script name: 1 (UTF-8) when absent or unknown.
int32_t StreamEncodingOf(const MSystem::SString& name, bool given);

// The longest text "readUTF" reads, in bytes.
constexpr uint32_t kMaxUTFBytes = uint32_t{64} << 20;

}  // namespace Kavren
