// The file-system interface and the abstract file.
//
// SFileOpener turns a path into a new file object and lists, tests, deletes,
// creates and renames entries; every file is itself an opener so that names
// can be opened relative to it. SFileInterface is a file: the opener part is
// its primary base, the two stream parts follow. Results "0/1" are 0 for
// success and 1 for failure. Slot order (after SObject's slot 5):
//   6 OpenFile 7 IsExistingFile 8 GetFileStatus 9 ListFiles 10 ListDirectories
//   11 RemoveFile 12 CreateDirectory 13 RemoveDirectory 14 RenameFile
//   15 GetRealPath | 16 GetFileInterface 17 Duplicate 18 IsSeekable
//   19 GetLength 20 Seek 21 GetPosition 22 SetEndOfFile
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_stream.h"
#include "system/s_string.h"

namespace MSystem {

// Open flags of OpenFile.
constexpr uint32_t openCreate = 0x01;
constexpr uint32_t openRead = 0x02;
constexpr uint32_t openWrite = 0x04;
constexpr uint32_t openShareRead = 0x10;
constexpr uint32_t openShareWrite = 0x20;
constexpr uint32_t openCreateDirectories = 0x80;
// The layer's own: a file that comes over the network must come over https.
// Forwarding openers pass it on like any flag, so it holds whatever mount
// or scheme the path goes through; the HTTP opener refuses every other
// scheme before sending anything. Other files ignore it.
constexpr uint32_t openHttpsOnly = 0x10000;

// The record GetFileStatus fills. Bytecode programs see it in their own
// memory, so the layout is fixed: 64 bytes, little-endian, no padding.
struct FILE_STATUS {
  uint32_t dwFlags;       // which fields are filled (statusHas...)
  uint32_t dwAttribute;   // attributeDirectory, attributeOwner...
  uint64_t nFileSize;
  SDateTime dateLastAccess;
  SDateTime dateLastWrite;
  SDateTime dateCreation;
};
static_assert(sizeof(FILE_STATUS) == 64, "FILE_STATUS is a fixed 64-byte record");

constexpr uint32_t statusHasAttribute = 0x01;
constexpr uint32_t statusHasSize = 0x02;
constexpr uint32_t statusHasLastAccess = 0x10;
constexpr uint32_t statusHasLastWrite = 0x20;
constexpr uint32_t statusHasCreation = 0x40;

constexpr uint32_t attributeDirectory = 0x80000000u;
// Neither a regular file nor a folder (a device, pipe or socket).
constexpr uint32_t attributeSpecial = 0x40000000u;
constexpr uint32_t attributeOwnerRead = 0x100;
constexpr uint32_t attributeOwnerWrite = 0x80;
constexpr uint32_t attributeOwnerExecute = 0x40;

class SFileInterface;

class SFileOpener : public SObject {
  ZSL_DECLARE_CLASS(SFileOpener, SObject)
 public:
  virtual SFileInterface* OpenFile(const char16_t* path, uint32_t flags) = 0;
  virtual bool IsExistingFile(const char16_t* path) = 0;
  virtual int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) = 0;
  virtual void ListFiles(SObjectArray<SString>& files, const char16_t* path) = 0;
  virtual void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) = 0;
  virtual int32_t RemoveFile(const char16_t* path);
  virtual int32_t CreateDirectory(const char16_t* path, uint32_t flags);
  virtual int32_t RemoveDirectory(const char16_t* path);
  virtual int32_t RenameFile(const char16_t* oldPath, const char16_t* newPath);
  virtual int32_t GetRealPath(SString& realPath, const char16_t* path);
};

// A file carries three ZSLObject parts; the opener part is the object's
// identity, casts to a stream class yield the matching stream part. File
// classes declare themselves with ZSL_DECLARE_CLASS and implement with
// SFILE_IMPLEMENT_NAMED_CLASS.
class SFileInterface : public SFileOpener, public SInputStream, public SOutputStream {
  ZSL_DECLARE_CLASS(SFileInterface, SFileOpener)
 public:
  using SFileOpener::operator new;
  using SFileOpener::operator delete;
  // The casts shared by every file class.
  static bool IsFileKindOf(const ZSLRuntimeClass* own, const ZSLRuntimeClass* rc);
  ZSLObject* FileDynamicCast(const ZSLRuntimeClass* own, const ZSLRuntimeClass* rc);

  SFileInterface() = default;
  // A copy starts with its own, empty reference chain.
  SFileInterface(const SFileInterface&) : SFileOpener(), SInputStream(), SOutputStream() {}
  SFileInterface& operator=(const SFileInterface&) { return *this; }

  // The file-system operations go to the URL opener.
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) override;
  void ListFiles(SObjectArray<SString>& files, const char16_t* path) override;
  void ListDirectories(SObjectArray<SString>& directories, const char16_t* path) override;
  int32_t RemoveFile(const char16_t* path) override;
  int32_t RenameFile(const char16_t* oldPath, const char16_t* newPath) override;

  virtual SFileInterface* GetFileInterface() { return this; }
  virtual SFileInterface* Duplicate() = 0;
  virtual bool IsSeekable() = 0;
  virtual uint64_t GetLength() = 0;
  // method: 0 from the start, 1 from the current position, 2 from the end;
  // any other value counts as 0. Returns the new position.
  virtual uint64_t Seek(int64_t distance, int32_t method) = 0;
  virtual uint64_t GetPosition() = 0;
  virtual int32_t SetEndOfFile() = 0;
};

#define SFILE_IMPLEMENT_NAMED_CLASS(Class, Name)                                          \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, nullptr}; \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }          \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }          \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const {                                    \
    return ::MSystem::SFileInterface::IsFileKindOf(&m_RuntimeClass, rc);                    \
  }                                                                                          \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) { return FileDynamicCast(&m_RuntimeClass, rc); }

// zsl_cast for file classes: the object's ZSLObject is its opener part, so
// the cast goes down from there (a direct static_cast would be ambiguous).
template <class T>
inline T* zsl_file_cast(ZSLObject* object) {
  return object && object->IsKindOf(&T::m_RuntimeClass) ? static_cast<T*>(zsl_cast<SFileOpener>(object))
                                                        : nullptr;
}

// The process-wide opener consulted by the helpers below; null until start-up.
extern SFileOpener* g_pURLOpener;

// The process-wide settings object's interface. Only the abstract slots are
// declared here; the standard implementation lives with the environment.
class SEnvironmentInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(SEnvironmentInterface, ZSLObject)
 public:
  static SEnvironmentInterface* m_pDefault;
  static SEnvironmentInterface* GetDefault() { return m_pDefault; }
  static void SetDefault(SEnvironmentInterface* environment) { m_pDefault = environment; }

  // Static forms: the slot of m_pDefault; without one nothing is done and
  // the result is false or 0 (the string's output is left alone).
  static bool DefaultGetEnvironmentString(SString& value, const char16_t* keyPath);
  static void DefaultGetApplicationName(SString& name);
  static void DefaultSetApplicationName(const char16_t* name);
  static bool DefaultIsEnabledMirel2JITCompiler();
  static void DefaultEnableMirel2JITCompiler(bool enable);
  static bool DefaultIsEnabledMirel2JITBoundary();
  static void DefaultEnableMirel2JITBoundary(bool enable);
  static bool DefaultCanOpenAllFileForWriting();
  static void DefaultAcceptAllFileForWriting(bool accept);

  virtual bool GetEnvironmentString(SString& value, const char16_t* keyPath) = 0;
  virtual void GetApplicationName(SString& name) = 0;
  virtual void SetApplicationName(const char16_t* name) = 0;
  virtual bool IsEnabledMirel2JITCompiler() = 0;
  virtual void EnableMirel2JITCompiler(bool enable) = 0;
  virtual bool IsEnabledMirel2JITBoundary() = 0;
  virtual void EnableMirel2JITBoundary(bool enable) = 0;
  virtual uint64_t GetJITProcessorFeatures() = 0;
  virtual uint32_t GetMaxHeapBlock() = 0;
  virtual void SetMaxHeapBlock(uint32_t bytes) = 0;
  virtual uint32_t GetHeapSize() = 0;
  virtual void SetHeapSize(uint32_t bytes) = 0;
  virtual uint32_t GetInitialStackSize() = 0;
  virtual void SetInitialStackSize(uint32_t bytes) = 0;
  virtual SFileInterface* OpenFile(const char16_t* path, uint32_t flags) = 0;
  virtual bool IsExistingFile(const char16_t* path) = 0;
  virtual int32_t GetFileStatus(const char16_t* path, FILE_STATUS& status) = 0;
  // The file names of every mount (disabled ones too) that match the
  // pattern's name part, in the pattern's directory; names found in several
  // mounts appear several times. Always 0.
  virtual int32_t ListFiles(SObjectArray<SString>& files, const char16_t* pattern);
  virtual int32_t GetMountCount() = 0;
  virtual int32_t FindMount(const char16_t* id) = 0;
  virtual SFileOpener* GetMountOpener(int32_t index) = 0;
  virtual bool GetMountID(SString& id, int32_t index) = 0;
  virtual void AddMount(SFileOpener* opener, const char16_t* id, const char16_t* defaultDirectory) = 0;
  virtual int32_t RemoveMount(const char16_t* id) = 0;
  virtual void EnableMount(const char16_t* id, bool enable) = 0;
  virtual bool CanOpenAllFileForWriting() = 0;
  virtual void AcceptAllFileForWriting(bool accept) = 0;
  virtual SFileOpener* GetDefaultOpener() = 0;
  virtual void SetDefaultOpener(SFileOpener* opener) = 0;
  virtual const SString& GetBaseDirectory() = 0;
  virtual void SetBaseDirectory(const char16_t* directory) = 0;
  virtual SString& MakeFullPath(SString& fullPath, const char16_t* path) = 0;
};

SFileInterface* OpenFile(const char16_t* path, uint32_t flags);
SFileOpener* FindURLOpener(const char16_t* path, bool defaultOnly);
bool IsExistingFile(const char16_t* path);
int32_t RemoveFile(const char16_t* path);
int32_t GetRealPath(SString& realPath, const char16_t* path);
bool MatchFileName(const char16_t* pattern, const char16_t* name);
bool IsSameCharNoCase(char16_t a, char16_t b);

// True when the path begins with a scheme registered in the URL opener's
// table ("name://"). Provided by the URL opener.
bool BeginsWithRegisteredScheme(const char16_t* path);

}  // namespace MSystem
