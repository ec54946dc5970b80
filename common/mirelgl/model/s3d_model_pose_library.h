// S3DModelPoseLibrary: a named collection of model poses with a parent and
// referenced libraries ("library#pose" picks a pose out of the referenced
// library of that name), the mesh-keyed maintenance of all its poses, and
// its binary and XML files.
//
// Rules that always hold:
//  - the table is sorted by name and owns its poses; an equal name may occur
//    more than once (a new element goes before an equal one); every element
//    holds a pose;
//  - the library is not deleted when its last reference goes;
//  - walks through the parent and the references follow the library-graph
//    rules of s3d_library_links.h (a cycle gives "not found");
//  - the library takes no lock of its own; each pose locks itself.
// Binary file: a chunk file of format 0x03001400 holding a "strings "
// record (the pose names, each followed by a zero unit) and one "pose    "
// record per pose in name order, its body the pose's own records. XML: a
// "library" element with one "pose" element (attribute "id") per pose.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_library_links.h"

namespace MSystem {
class SChunkFile;
class SFileInterface;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

class S3DModelPose;

class S3DModelPoseLibrary : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DModelPoseLibrary, MSystem::SObject)
 public:
  static constexpr uint32_t kFileFormat = 0x03001400;
  static constexpr const char* kFileDescription = "Quillon4 pose library file";

  S3DModelPoseLibrary();
  // Deep copies of the poses and new references to the same libraries;
  // parent and name stay empty.
  S3DModelPoseLibrary(const S3DModelPoseLibrary& other);
  // Deep copies of the poses, the source's parent and a copy of its
  // references; the name stays.
  S3DModelPoseLibrary& operator=(const S3DModelPoseLibrary& other);
  ~S3DModelPoseLibrary() override;

  // --- pose table (an index out of range gives null or does nothing)
  uint32_t GetPoseCount() const { return m_poses.GetLength(); }
  S3DModelPose* GetPoseAt(uint32_t index) const;
  const char16_t* GetPoseIdentityAt(uint32_t index) const;
  int32_t FindPose(const S3DModelPose* pose) const;
  // Owns the pose from now on; its index. -1 (the pose deleted) when it
  // cannot be stored. A pose the table holds already stays where it is
  // (its index is answered), so no pose is ever owned twice.
  int32_t AddPoseAs(const char16_t* name, S3DModelPose* pose);
  // 1 when no element holds the pose.
  int32_t RenamePose(S3DModelPose* pose, const char16_t* name);
  void RemovePoseAs(const char16_t* name);
  void RemovePoseAt(uint32_t index);
  // Out of line: the poses' destructor is not known where this header is.
  void RemoveAllPoses();
  // Deletes every pose whose use count is 0.
  void RemoveUnusedPoses();

  // --- lookups
  S3DModelPose* GetPoseAs(const char16_t* name, bool localOnly);
  // The bare element name under which the pose is stored, here or down the
  // chain; null when none.
  const char16_t* GetPoseIdentityOf(const S3DModelPose* pose, bool localOnly);
  // Appends "name#pose" (or "pose" for an unnamed library) for every pose
  // reachable from library.
  static void EnumPoseNames(MSystem::SObjectArray<MSystem::SString>& names, S3DModelPoseLibrary* library);

  // --- library graph
  const MSystem::SString& GetLibraryName() const { return m_links.GetName(); }
  void SetLibraryName(const char16_t* name) { m_links.SetName(name); }
  void SetParentLibrary(MSystem::SObject* object) { m_links.SetParent(object); }
  S3DModelPoseLibrary* GetParentLibrary() const;
  int32_t AddReferenceLibrary(MSystem::SObject* object) { return m_links.AddReference(object); }
  uint32_t GetReferenceLibraryCount() const { return m_links.GetReferenceCount(); }
  S3DModelPoseLibrary* GetReferenceLibraryAt(uint32_t index) const;
  S3DModelPoseLibrary* DetachReferenceLibraryAt(uint32_t index);
  S3DModelPoseLibrary* DetachReferenceLibraryOf(MSystem::SObject* library);
  void DetachAllReferenceLibraries() { m_links.DetachAllReferences(); }
  // Deletes every pose, drops the parent and removes every reference as it
  // is (a holder losing its last reference deletes its library).
  void ClearLibrary();

  // --- mesh-keyed maintenance of every pose
  void RenameMesh(const char16_t* oldName, const char16_t* newName);
  void MergeMeshes(const char16_t* target, const char16_t* const* sources, uint32_t count);
  void ResetPoseTarget(bool withLinked);

  // --- files; 0 or 1
  int32_t LoadLibrary(const char16_t* path);
  int32_t ReadLibrary(MSystem::SFileInterface* file);
  // Reads the records of the chunk file's current level; 1 without a
  // "strings " record (the library unchanged).
  int32_t ReadLibraryChunks(MSystem::SChunkFile* file);
  // Through a temporary file that replaces path only when complete.
  int32_t SaveLibrary(const char16_t* path);
  int32_t WriteLibrary(MSystem::SFileInterface* file);
  int32_t WriteLibraryChunks(MSystem::SChunkFile* file);
  int32_t LoadLibraryXMLFile(const char16_t* path);
  int32_t LoadLibraryXML(MSystem::SXMLDocument* element);
  int32_t SaveLibraryXMLFile(const char16_t* path);
  int32_t SaveLibraryXML(MSystem::SXMLDocument* element);

 private:
  using Walk = S3DLibraryWalk;
  S3DModelPoseLibrary* LibraryAt(uint32_t index) const;
  S3DModelPose* Lookup(const char16_t* name, bool localOnly, const Walk* walk);
  const char16_t* IdentityOf(const S3DModelPose* pose, bool localOnly, const Walk* walk);
  void Enumerate(MSystem::SObjectArray<MSystem::SString>& names, const Walk* walk);
  void Reset(bool withLinked, const Walk* walk);
  void CopyPosesFrom(const S3DModelPoseLibrary& other);
  // AddPoseAs for a pose known to be new (the readers' fresh poses).
  int32_t InsertPose(const char16_t* name, S3DModelPose* pose);

  MSystem::SStrSortObjectArray<S3DModelPose> m_poses;
  S3DLibraryLinks m_links;
};

}  // namespace MirelGL
