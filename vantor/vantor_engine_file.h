// The join between the engine's file system and Vantor's, both ways, and
// engine object references that scripts can hold.
//
// LQLN4File serves an engine file as a Vantor file and, at once, as a
// Vantor directory whose paths the engine file resolves (relative to
// itself). SVantorFile serves a Vantor file as an engine file (on the ZSL
// heap), its directory operations going to the served file's directory.
// LReference is a synchronised engine reference that is also a Vantor
// Object: when the engine object dies the reference is cleared and reads
// null. Flags and file states translate by the tables in the .cpp. The
// engine reports success as 0; failures become null or false here and 1
// on the engine side.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "vantor/vantor_file.h"

namespace Vantor {

class LObject;
class LVirtualMachine;

uint32_t ToEngineOpenFlags(uint32_t flags);
uint32_t FromEngineOpenFlags(uint32_t flags);
// fields becomes exactly the translated bits; usec is left as it was.
void FromEngineFileStatus(LFileState& state, const MSystem::FILE_STATUS& status);
// dwFlags becomes exactly the translated bits; the attribute word is
// written only with stateHasAttribute.
void ToEngineFileStatus(MSystem::FILE_STATUS& status, const LFileState& state);

class LQLN4File : public LPureFile, public LDirectory {
 public:
  using LPureFile::operator new;
  using LPureFile::operator delete;
  // Takes ownership of the engine file.
  explicit LQLN4File(MSystem::SFileInterface* file) : m_file(file) {}
  ~LQLN4File() override;
  LQLN4File(const LQLN4File&) = delete;
  LQLN4File& operator=(const LQLN4File&) = delete;

  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;
  void Flush() override {}
  void Seek(int64_t position) override;
  void Skip(int64_t distance) override;
  bool IsSeekable() override;
  int64_t GetPosition() override;
  int64_t GetLength() override;
  void Truncate() override;
  // The name of an engine system file, else empty.
  void GetFilePath(LString& path) override;
  LDirectory* GetDirectory() override { return this; }

  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override;
  void Duplicate(std::shared_ptr<LDirectory>& directory) override;
  bool QueryState(LFileState* state, const char16_t* path) override;
  // Sub-directories first, then files.
  void ListFiles(std::vector<LString>& names, const char16_t* path) override;
  bool DeleteFile(const char16_t* path) override;
  bool RenameFile(const char16_t* pathOld, const char16_t* pathNew) override;
  bool CreateDirectory(const char16_t* path) override;
  bool DeleteDirectory(const char16_t* path) override;

  MSystem::SFileInterface* GetEngineFile() const { return m_file; }

 private:
  MSystem::SFileInterface* m_file;
};

// One allocation; null for a null file.
std::shared_ptr<LQLN4File> MakeQLN4File(MSystem::SFileInterface* file);

class SVantorFile : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(SVantorFile, MSystem::SFileInterface)
 public:
  explicit SVantorFile(std::shared_ptr<LPureFile> file) : m_file(std::move(file)) {}
  SVantorFile(const SVantorFile&) = delete;
  SVantorFile& operator=(const SVantorFile&) = delete;

  // Through the served file's directory (none: null, false, 1 or nothing).
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t* path) override;
  int32_t GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) override;
  // Empty the array first; keep the names whose state says file (or
  // directory).
  void ListFiles(MSystem::SObjectArray<MSystem::SString>& files, const char16_t* path) override;
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>& directories, const char16_t* path) override;

  // Another server of the same file object (the position is shared).
  MSystem::SFileInterface* Duplicate() override;
  bool IsSeekable() override;
  // 0 for a file that cannot tell.
  uint64_t GetLength() override;
  // Origin 0 from the start, 1 from the position, 2 from the end; another
  // origin does not move. The position afterwards.
  uint64_t Seek(int64_t distance, int32_t method) override;
  uint64_t GetPosition() override;
  int32_t SetEndOfFile() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  const std::shared_ptr<LPureFile>& GetServedFile() const { return m_file; }

 private:
  LDirectory* Directory() const { return m_file ? m_file->GetDirectory() : nullptr; }
  void ListKinds(MSystem::SObjectArray<MSystem::SString>& names, const char16_t* path, bool directories);

  std::shared_ptr<LPureFile> m_file;
};

class LReference : public MSystem::SSyncReference, public Object {
 public:
  using Object::operator new;
  using Object::operator delete;
  LReference() = default;
  // Attaches to the object (under the engine's global lock).
  explicit LReference(MSystem::SObject* object) : MSystem::SSyncReference(object) {}

  // Makes a new holder (default ZSL heap) owning object the target; false
  // when the holder cannot be made, object is then deleted (null: false).
  bool AttachOwned(ZSLObject* object);

  // The referenced object as T through its runtime class; null when none
  // is referenced (or it died) or it is no T.
  template <class T>
  T* GetObjectAs() const {
    MSystem::SObject* target = GetTarget();
    if (!target) return nullptr;
    ZSLObject* cast = target->DynamicCast(&T::m_RuntimeClass);
    if (!cast) return nullptr;
    // A file's cast yields its opener part.
    if constexpr (std::is_base_of_v<MSystem::SFileInterface, T>)
      return static_cast<T*>(static_cast<MSystem::SFileOpener*>(cast));
    // A class with ZSLObject as a base twice says which part its cast gives.
    else if constexpr (requires(ZSLObject* part) { T::FromCast(part); })
      return T::FromCast(cast);
    else if constexpr (std::is_base_of_v<ZSLObject, T>)
      return static_cast<T*>(cast);
    else
      return reinterpret_cast<T*>(cast);  // an interface whose record's owner hands out its T part
  }
};

// Reference and control block in one allocation; no target for null.
std::shared_ptr<LReference> MakeReference(MSystem::SObject* object = nullptr);
// Ownership moves into the result only when object is a reference; else
// null with object unchanged.
std::shared_ptr<LReference> ReferenceOf(std::shared_ptr<Object>&& object);
// The reference held by a native script object (or by its named element).
std::shared_ptr<LReference> ReferenceOfNative(LObject* object);
std::shared_ptr<LReference> ReferenceOfNative(LObject* object, const std::u16string& name);

// Opens as the engine's general open does (flags translated) and wraps
// the engine file; without one, as OpenURLFile.
std::shared_ptr<LPureFile> OpenEngineFile(const char16_t* path, uint32_t mode);
// Every Vantor opening then goes through the engine. Runs once per
// process; later calls change nothing.
void InstallEngineFileOpener();
// One sub-directory without parent per non-empty ';'-separated piece,
// appended to the machine's source directories.
void AddIncludeDirectories(LVirtualMachine* vm, const char16_t* text);
// The same with "VANTOR_INCLUDE_PATH" when it is set.
void AddIncludeDirectoriesFromEnvironment(LVirtualMachine* vm);

}  // namespace Vantor
