// What the texture, material and pose libraries share: the links of a
// library graph (a parent, a list of referenced libraries, the library's
// name), the library#name split, and the name table of references that the
// texture and material libraries keep.
//
// Rules that always hold:
//  - the parent reference never owns its object; the reference list owns its
//    SSyncReference objects, never what they point at, except through an
//    MSystem::SSmartObject holder, which deletes its library when its last
//    reference goes unless it was emptied first (the detach operations);
//  - every object read through a link or a table entry is cast with the
//    engine's dynamic cast, which looks through a holder at what it owns;
//  - a walk through the graph (lookups, counts, enumerations, resets) enters
//    no library that is already on the walk, goes at most
//    S3DLibraryWalk::kMaxDepth libraries deep and enters at most
//    S3DLibraryWalk::kMaxEntries libraries in all, so links that form a
//    cycle give "not found" instead of recursing without end.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MSystem {
class SFileInterface;
class SXMLDocument;
}  // namespace MSystem

namespace MirelGL {

// The libraries one walk is inside of, innermost first; lives on the stack
// of the walking calls. The outermost step also counts the libraries the
// whole walk entered, so a graph that reaches one library along very many
// paths cannot make a walk run for ever.
class S3DLibraryWalk {
 public:
  static constexpr uint32_t kMaxDepth = 256;
  static constexpr uint32_t kMaxEntries = 1u << 16;

  S3DLibraryWalk(const void* library, const S3DLibraryWalk* outer)
      : m_pLibrary(library),
        m_pOuter(outer),
        m_nDepth(outer ? outer->m_nDepth + 1 : 1),
        m_pEntered(outer ? outer->m_pEntered : &m_nEntered) {}
  S3DLibraryWalk(const S3DLibraryWalk&) = delete;
  S3DLibraryWalk& operator=(const S3DLibraryWalk&) = delete;
  // Whether a walk that is here may go into library; counts the entry.
  static bool MayEnter(const S3DLibraryWalk* walk, const void* library);

 private:
  const void* m_pLibrary;
  const S3DLibraryWalk* m_pOuter;
  uint32_t m_nDepth;
  uint32_t m_nEntered = 0;
  uint32_t* m_pEntered;
};

// A name split at its first '#': the library part before it and the rest
// after it; without '#' the library part is empty and the rest is the name.
struct S3DQualifiedName {
  explicit S3DQualifiedName(const char16_t* name);
  MSystem::SString library;
  const char16_t* rest;
};

class S3DLibraryLinks {
 public:
  // libraryClass: the class every linked object is cast to.
  explicit S3DLibraryLinks(const ZSLRuntimeClass* libraryClass) : m_pClass(libraryClass) {}
  S3DLibraryLinks(const S3DLibraryLinks&) = delete;
  S3DLibraryLinks& operator=(const S3DLibraryLinks&) = delete;
  ~S3DLibraryLinks();

  // The object cast to the library class (through a holder); null otherwise.
  ZSLObject* AsLibrary(MSystem::SObject* object) const;

  void SetParent(MSystem::SObject* object) { m_parent.SetReference(object); }
  ZSLObject* GetParent() const { return AsLibrary(m_parent.GetTarget()); }
  void ReleaseParent() { m_parent.ReleaseReference(); }
  void CopyParentFrom(const S3DLibraryLinks& other) { m_parent.SetReference(other.m_parent.GetTarget()); }

  // The index of a reference to the object (or to the library it holds);
  // else a new reference is appended and its index returned. -1 for null.
  int32_t AddReference(MSystem::SObject* object);
  int32_t IndexOfReference(MSystem::SObject* object) const;
  uint32_t GetReferenceCount() const { return m_references.GetLength(); }
  // The referenced object as a library; null out of range or of no library.
  ZSLObject* GetReferenceAt(uint32_t index) const;
  // Removes the reference and answers the library it pointed at. A holder
  // first gives up what it owns: a library goes to the caller, anything
  // else is deleted (null). Null out of range or for an empty slot.
  ZSLObject* DetachReferenceAt(uint32_t index);
  ZSLObject* DetachReferenceOf(MSystem::SObject* object);
  // Empties every holder (its library is not deleted), then removes all
  // references.
  void DetachAllReferences();
  // Removes all references as they are (a holder losing its last reference
  // deletes its library).
  void RemoveAllReferences() { m_references.RemoveAll(); }
  // New references to the other's referenced objects, after the own ones.
  void CopyReferencesFrom(const S3DLibraryLinks& other);

  const MSystem::SString& GetName() const { return m_strName; }
  void SetName(const char16_t* name) { m_strName = name ? name : u""; }
  // The library's name equals text exactly (units and length).
  bool IsNamed(const MSystem::SString& text) const { return m_strName == text; }

 private:
  const ZSLRuntimeClass* m_pClass;
  MSystem::SSyncReference m_parent;
  MSystem::SObjectArray<MSystem::SSyncReference> m_references;
  MSystem::SString m_strName;
};

// The name table of the texture and material libraries: name -> reference
// to an object of the entry class, or to a holder owning one. Equal names
// may occur more than once (a new one goes before the old).
class S3DReferenceTable {
 public:
  explicit S3DReferenceTable(const ZSLRuntimeClass* entryClass) : m_pClass(entryClass) {}
  S3DReferenceTable(const S3DReferenceTable&) = delete;
  S3DReferenceTable& operator=(const S3DReferenceTable&) = delete;

  uint32_t GetCount() const { return m_table.GetLength(); }
  // The entry of the name (bisection) as the entry class; null when none.
  ZSLObject* Find(const char16_t* name) const;
  // The first index whose entry is the object; -1 when none.
  int32_t IndexOf(const ZSLObject* object) const;
  // Null out of range or for an entry that holds nothing.
  const char16_t* GetNameAt(uint32_t index) const;
  ZSLObject* GetAt(uint32_t index) const;
  // Shares the object; 0, or 1 (nothing added) for no object or no memory.
  int32_t Add(const char16_t* name, MSystem::SObject* object);
  // Wraps the object in a new holder that owns it; 0, or 1 (the object
  // stays the caller's) for no object or no memory.
  int32_t AddNew(const char16_t* name, ZSLObject* object);
  void Remove(const char16_t* name);
  void RemoveAll() { m_table.RemoveAll(); }
  // 1 when the object has no entry; else it is stored again under the name.
  int32_t Rename(const ZSLObject* object, const char16_t* name);
  // New references to every other entry that holds something.
  void AddFrom(const S3DReferenceTable& other);
  // A name that is a key becomes name + the least of 1..65535 that is none.
  MSystem::SString& MakeUniqueName(MSystem::SString& name) const;

 private:
  const ZSLRuntimeClass* m_pClass;
  MSystem::SStrSortObjectArray<MSystem::SSyncReference> m_table;
};

// Saves an XML document through a temporary file beside path that replaces
// path only once the whole document is written. 0 or 1.
int32_t mglSaveXMLDocumentReplacing(const char16_t* path, MSystem::SXMLDocument* document);

}  // namespace MirelGL
