/*
 * Keeps poses in a name-sorted table the library owns and finds them by walking a graph of linked
 * libraries. A search or a bulk action handles this library's own table first, then the parent,
 * then the references in index order. The public calls start a walk with a null step; each level
 * puts a Walk on its own stack that points back to its caller's, and MayEnter uses that chain to
 * decide whether the next library may be entered. New poses pass through InsertPose, while copying
 * appends elements directly because the source is already sorted.
 */
#include "common/mirelgl/model/s3d_model_pose_library.h"

#include "common/mirelgl/model/s3d_model_pose.h"

namespace MirelGL {

using MSystem::SObjectArray;
using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(S3DModelPoseLibrary, "MirelGL::S3DModelPoseLibrary")

S3DModelPoseLibrary::S3DModelPoseLibrary() : m_links(&S3DModelPoseLibrary::m_RuntimeClass) {}

S3DModelPoseLibrary::S3DModelPoseLibrary(const S3DModelPoseLibrary& other)
    : MSystem::SObject(other), m_links(&S3DModelPoseLibrary::m_RuntimeClass) {
  CopyPosesFrom(other);
  m_links.CopyReferencesFrom(other.m_links);
}

S3DModelPoseLibrary& S3DModelPoseLibrary::operator=(const S3DModelPoseLibrary& other) {
  // CopyPosesFrom empties this table before it reads the source, so assigning a library to itself
  // would delete every pose before one could be copied.
  if (&other == this) return *this;
  CopyPosesFrom(other);
  m_links.CopyParentFrom(other.m_links);
  m_links.RemoveAllReferences();
  m_links.CopyReferencesFrom(other.m_links);
  return *this;
}

S3DModelPoseLibrary::~S3DModelPoseLibrary() {
  m_links.SetName(nullptr);
  m_links.RemoveAllReferences();
  m_links.ReleaseParent();
  m_poses.RemoveAll();
}

void S3DModelPoseLibrary::CopyPosesFrom(const S3DModelPoseLibrary& other) {
  m_poses.RemoveAll();
  // The source is in order already: its elements are appended as they
  // stand, so equal names keep their order.
  for (uint32_t i = 0; i < other.m_poses.GetLength(); ++i) {
    const S3DModelPose* pose = other.m_poses.GetValueAt(i);
    if (!pose) continue;
    S3DModelPose* copy = new S3DModelPose(*pose);
    if (!copy) continue;
    MSystem::SStrSortElement* element = new MSystem::SStrSortElement{other.m_poses.GetTagAt(i), copy};
    if (!element) {
      // No element has taken the copy yet, so it must be deleted by hand here; once the element is
      // in the table, the table owns both.
      delete copy;
      continue;
    }
    m_poses.Add(element);
  }
}

// --- pose table ------------------------------------------------------------

S3DModelPose* S3DModelPoseLibrary::GetPoseAt(uint32_t index) const {
  return index < m_poses.GetLength() ? m_poses.GetValueAt(index) : nullptr;
}

const char16_t* S3DModelPoseLibrary::GetPoseIdentityAt(uint32_t index) const {
  return index < m_poses.GetLength() ? m_poses.GetTagAt(index).GetString() : nullptr;
}

// Compares addresses one by one, since the table is sorted by name and not by pointer. The cost
// grows with the number of poses, and callers that walk many libraries pay it once in each.
int32_t S3DModelPoseLibrary::FindPose(const S3DModelPose* pose) const {
  if (!pose) return -1;
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i)
    if (m_poses.GetValueAt(i) == pose) return static_cast<int32_t>(i);
  return -1;
}

int32_t S3DModelPoseLibrary::AddPoseAs(const char16_t* name, S3DModelPose* pose) {
  if (!pose) return -1;
  const int32_t held = FindPose(pose);
  if (held >= 0) return held;
  return InsertPose(name, pose);
}

int32_t S3DModelPoseLibrary::InsertPose(const char16_t* name, S3DModelPose* pose) {
  if (!pose) return -1;
  const uint32_t before = m_poses.GetLength();
  const uint32_t index = m_poses.Insert(name ? name : u"", pose);
  // An unchanged length is the sign that the pose was not stored; the returned index alone would
  // not tell. The pose is deleted at that point, so a caller that gets -1 must not touch its
  // pointer again.
  if (m_poses.GetLength() == before) {
    delete pose;
    return -1;
  }
  return static_cast<int32_t>(index);
}

int32_t S3DModelPoseLibrary::RenamePose(S3DModelPose* pose, const char16_t* name) {
  const int32_t i = FindPose(pose);
  if (i < 0) return 1;
  // The element gives up its pointer first, because removing an element deletes the pose it still
  // holds. The same pose object then goes back in under the new name, at the position the sort
  // order gives it, so indices read before a rename may no longer fit.
  m_poses.GetData()[i]->m_pValue = nullptr;
  m_poses.RemoveAt(static_cast<uint32_t>(i));
  InsertPose(name, pose);
  return 0;
}

// Takes out at most one element per call. Where several poses share the name, the others stay in
// the table.
void S3DModelPoseLibrary::RemovePoseAs(const char16_t* name) {
  const int32_t i = m_poses.FindIndex(name ? name : u"");
  if (i >= 0) m_poses.RemoveAt(static_cast<uint32_t>(i));
}

void S3DModelPoseLibrary::RemovePoseAt(uint32_t index) {
  if (index < m_poses.GetLength()) m_poses.RemoveAt(index);
}

void S3DModelPoseLibrary::RemoveAllPoses() { m_poses.RemoveAll(); }

// The index moves on only past a pose that is kept, because a removal shifts the next element into
// the same slot. With poses 1 and 2 of three unused, slot 1 is emptied twice and the loop ends at
// length 1.
void S3DModelPoseLibrary::RemoveUnusedPoses() {
  for (uint32_t i = 0; i < m_poses.GetLength();) {
    const S3DModelPose* pose = m_poses.GetValueAt(i);
    if (!pose || pose->GetUseCount() == 0) {
      m_poses.RemoveAt(i);
    } else {
      ++i;
    }
  }
}

// --- lookups -----------------------------------------------------------------

S3DModelPoseLibrary* S3DModelPoseLibrary::LibraryAt(uint32_t index) const {
  // The cast is unchecked. It relies on m_links holding pose libraries alone, which is why the
  // constructors hand it this class's runtime class.
  return static_cast<S3DModelPoseLibrary*>(m_links.GetReferenceAt(index));
}

S3DModelPoseLibrary* S3DModelPoseLibrary::GetParentLibrary() const {
  return static_cast<S3DModelPoseLibrary*>(m_links.GetParent());
}

S3DModelPoseLibrary* S3DModelPoseLibrary::GetReferenceLibraryAt(uint32_t index) const { return LibraryAt(index); }

S3DModelPoseLibrary* S3DModelPoseLibrary::DetachReferenceLibraryAt(uint32_t index) {
  return static_cast<S3DModelPoseLibrary*>(m_links.DetachReferenceAt(index));
}

S3DModelPoseLibrary* S3DModelPoseLibrary::DetachReferenceLibraryOf(MSystem::SObject* library) {
  return static_cast<S3DModelPoseLibrary*>(m_links.DetachReferenceOf(library));
}

S3DModelPose* S3DModelPoseLibrary::GetPoseAs(const char16_t* name, bool localOnly) {
  return Lookup(name, localOnly, nullptr);
}

// For "face#smile" the own table and then the parent are asked for the whole string; only the
// references get it split, so one named "face" is asked for "smile". The search inside a reference
// is a full one again, so the pose may come from that library's own parent or references.
S3DModelPose* S3DModelPoseLibrary::Lookup(const char16_t* name, bool localOnly, const Walk* walk) {
  if (S3DModelPose* own = m_poses.Find(name)) return own;
  if (localOnly) return nullptr;
  const Walk step(this, walk);
  S3DModelPoseLibrary* parent = GetParentLibrary();
  // The parent is used right after this test without a null check of its own, so MayEnter has to
  // refuse a null library as well as one already on the chain.
  if (Walk::MayEnter(&step, parent))
    if (S3DModelPose* found = parent->Lookup(name, false, &step)) return found;
  if (!name) return nullptr;
  const S3DQualifiedName qualified(name);
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DModelPoseLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    // A name without a library part is tried in every reference. A reference that matches the
    // library part but lacks the pose does not end the search; the next one is tried.
    if (!qualified.library.IsEmpty() && !library->m_links.IsNamed(qualified.library)) continue;
    if (S3DModelPose* found = library->Lookup(qualified.rest, false, &step)) return found;
  }
  return nullptr;
}

const char16_t* S3DModelPoseLibrary::GetPoseIdentityOf(const S3DModelPose* pose, bool localOnly) {
  return IdentityOf(pose, localOnly, nullptr);
}

const char16_t* S3DModelPoseLibrary::IdentityOf(const S3DModelPose* pose, bool localOnly, const Walk* walk) {
  if (!pose) return nullptr;
  const int32_t own = FindPose(pose);
  // The string comes from the element's own tag, so it should not be held across a rename or
  // removal of that pose.
  if (own >= 0) return m_poses.GetTagAt(static_cast<uint32_t>(own)).GetString();
  if (localOnly) return nullptr;
  const Walk step(this, walk);
  S3DModelPoseLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent))
    if (const char16_t* name = parent->IdentityOf(pose, false, &step)) return name;
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DModelPoseLibrary* library = LibraryAt(i);
    if (!Walk::MayEnter(&step, library)) continue;
    if (const char16_t* name = library->IdentityOf(pose, false, &step)) return name;
  }
  return nullptr;
}

void S3DModelPoseLibrary::EnumPoseNames(SObjectArray<SString>& names, S3DModelPoseLibrary* library) {
  if (library) library->Enumerate(names, nullptr);
}

void S3DModelPoseLibrary::Enumerate(SObjectArray<SString>& names, const Walk* walk) {
  const SString& own = m_links.GetName();
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i) {
    const SString& tag = m_poses.GetTagAt(i);
    if (tag.IsEmpty()) continue;
    SString* name = new SString;
    if (!name) continue;
    // The prefix is the name of the library that holds the pose, not the path to it: "smile" in
    // "face" is listed as "face#smile" however many libraries lie between.
    if (!own.IsEmpty()) {
      name->Append(own.GetString(), own.GetTextLength());
      name->AppendChar(u'#');
    }
    name->Append(tag.GetString(), tag.GetTextLength());
    names.Add(name);
  }
  const Walk step(this, walk);
  S3DModelPoseLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent)) parent->Enumerate(names, &step);
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DModelPoseLibrary* library = LibraryAt(i);
    if (Walk::MayEnter(&step, library)) library->Enumerate(names, &step);
  }
}

void S3DModelPoseLibrary::ClearLibrary() {
  m_poses.RemoveAll();
  m_links.ReleaseParent();
  m_links.RemoveAllReferences();
}

// --- mesh-keyed maintenance ----------------------------------------------------

void S3DModelPoseLibrary::RenameMesh(const char16_t* oldName, const char16_t* newName) {
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i)
    if (S3DModelPose* pose = m_poses.GetValueAt(i)) pose->RenameMeshEntries(oldName, newName);
}

void S3DModelPoseLibrary::MergeMeshes(const char16_t* target, const char16_t* const* sources, uint32_t count) {
  if (count == 0) return;
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i)
    if (S3DModelPose* pose = m_poses.GetValueAt(i)) pose->MergeMeshEntries(target, sources, count);
}

void S3DModelPoseLibrary::ResetPoseTarget(bool withLinked) { Reset(withLinked, nullptr); }

void S3DModelPoseLibrary::Reset(bool withLinked, const Walk* walk) {
  for (uint32_t i = 0; i < m_poses.GetLength(); ++i)
    if (S3DModelPose* pose = m_poses.GetValueAt(i)) pose->ResetPoseTarget();
  // Without withLinked the work ends at the own table; the recursive calls pass true so that the
  // whole reachable graph is reset.
  if (!withLinked) return;
  const Walk step(this, walk);
  S3DModelPoseLibrary* parent = GetParentLibrary();
  if (Walk::MayEnter(&step, parent)) parent->Reset(true, &step);
  for (uint32_t i = 0; i < m_links.GetReferenceCount(); ++i) {
    S3DModelPoseLibrary* library = LibraryAt(i);
    if (Walk::MayEnter(&step, library)) library->Reset(true, &step);
  }
}

}  // namespace MirelGL
