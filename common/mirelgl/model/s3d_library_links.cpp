/*
 * Holds the link lists, walk checks and name table that a library class combines into graph
 * searches. Links and table entries both store an SSyncReference and cast its target when it is
 * read, so callers get the same object whether the target is that object or a holder owning it. A
 * recursive search puts one walk step on the stack for each library it is in and asks MayEnter
 * before it goes into the next. The table is keyed by name and takes a null name as the empty one.
 */
#include "common/mirelgl/model/s3d_library_links.h"

#include "common/mirelgl/mgl_file_open.h"
#include "system/s_xml_document.h"

namespace MirelGL {

using MSystem::SObject;
using MSystem::SSmartObject;
using MSystem::SString;
using MSystem::SSyncReference;

// A null walk has no limits to check and accepts any library but null. Only the libraries on the
// current path are compared, so one library reached along two separate branches is entered twice
// and counted twice.
bool S3DLibraryWalk::MayEnter(const S3DLibraryWalk* walk, const void* library) {
  if (!library) return false;
  if (!walk) return true;
  // The outermost step has depth 1, so the step at depth 256 is the last one and may enter nothing
  // further.
  if (walk->m_nDepth >= kMaxDepth || *walk->m_pEntered >= kMaxEntries) return false;
  for (const S3DLibraryWalk* w = walk; w; w = w->m_pOuter)
    if (w->m_pLibrary == library) return false;
  // All steps of a walk share the outermost step's counter. It rises only after every check has
  // passed, so a refused library uses up none of the entries.
  ++*walk->m_pEntered;
  return true;
}

// For "a#b#c" the library is "a" and rest is "b#c"; for "#x" the library is empty and rest is "x".
// rest points into the caller's text, which must therefore outlive this object.
S3DQualifiedName::S3DQualifiedName(const char16_t* name) : rest(name ? name : u"") {
  for (const char16_t* p = rest; *p; ++p) {
    if (*p == u'#') {
      library.SetString(rest, static_cast<int32_t>(p - rest));
      rest = p + 1;
      return;
    }
  }
}

// --- links ---------------------------------------------------------------

S3DLibraryLinks::~S3DLibraryLinks() {
  m_references.RemoveAll();
  m_parent.ReleaseReference();
}

ZSLObject* S3DLibraryLinks::AsLibrary(SObject* object) const {
  return object ? object->DynamicCast(m_pClass) : nullptr;
}

// Matches the target itself or the library behind it, so a library is found through its holder and
// a holder through its library. Slots without a target are skipped but still count in the index.
int32_t S3DLibraryLinks::IndexOfReference(SObject* object) const {
  if (!object) return -1;
  ZSLObject* library = AsLibrary(object);
  for (uint32_t i = 0; i < m_references.GetLength(); ++i) {
    const SSyncReference* reference = m_references.GetAt(i);
    SObject* target = reference ? reference->GetTarget() : nullptr;
    if (!target) continue;
    if (target == object || (library && AsLibrary(target) == library)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t S3DLibraryLinks::AddReference(SObject* object) {
  if (!object) return -1;
  const int32_t found = IndexOfReference(object);
  if (found >= 0) return found;
  SSyncReference* reference = new SSyncReference(object);
  if (!reference) return -1;
  m_references.Add(reference);
  return static_cast<int32_t>(m_references.GetLength() - 1);
}

ZSLObject* S3DLibraryLinks::GetReferenceAt(uint32_t index) const {
  if (index >= m_references.GetLength()) return nullptr;
  const SSyncReference* reference = m_references.GetAt(index);
  return reference ? AsLibrary(reference->GetTarget()) : nullptr;
}

ZSLObject* S3DLibraryLinks::DetachReferenceAt(uint32_t index) {
  if (index >= m_references.GetLength()) return nullptr;
  SSyncReference* reference = m_references.GetAt(index);
  SObject* target = reference ? reference->GetTarget() : nullptr;
  ZSLObject* result = nullptr;
  // The cast also looks through a holder, so a library that is itself wrapped could answer for the
  // target. Comparing the result with target makes sure that the object emptied here is the
  // referenced holder.
  if (SSmartObject* holder = target ? zsl_cast<SSmartObject>(static_cast<ZSLObject*>(target)) : nullptr;
      holder && holder == target) {
    ZSLObject* held = holder->DetachObject();
    result = held ? held->DynamicCast(m_pClass) : nullptr;
    // The holder has already given the object up, so one that is no library has no owner left and
    // is deleted here.
    if (held && !result) delete held;
  } else {
    result = AsLibrary(target);
  }
  // Deleting the reference lets go of the target; an emptied holder whose
  // last reference this was deletes only itself.
  m_references.RemoveAt(index);
  return result;
}

ZSLObject* S3DLibraryLinks::DetachReferenceOf(SObject* object) {
  const int32_t index = IndexOfReference(object);
  return index < 0 ? nullptr : DetachReferenceAt(static_cast<uint32_t>(index));
}

void S3DLibraryLinks::DetachAllReferences() {
  for (uint32_t i = 0; i < m_references.GetLength(); ++i) {
    SSyncReference* reference = m_references.GetAt(i);
    SObject* target = reference ? reference->GetTarget() : nullptr;
    SSmartObject* holder = target ? zsl_cast<SSmartObject>(static_cast<ZSLObject*>(target)) : nullptr;
    if (holder && holder == target) holder->DetachObject();
  }
  m_references.RemoveAll();
}

void S3DLibraryLinks::CopyReferencesFrom(const S3DLibraryLinks& other) {
  if (&other == this) return;
  for (uint32_t i = 0; i < other.m_references.GetLength(); ++i) {
    const SSyncReference* from = other.m_references.GetAt(i);
    // An empty slot is copied as a reference to nothing, so the copied entries keep the order and
    // spacing of the other list.
    SSyncReference* reference = new SSyncReference(from ? from->GetTarget() : nullptr);
    if (reference) m_references.Add(reference);
  }
}

// --- reference table -----------------------------------------------------

namespace {

ZSLObject* EntryAs(const SSyncReference* reference, const ZSLRuntimeClass* rc) {
  SObject* target = reference ? reference->GetTarget() : nullptr;
  return target ? target->DynamicCast(rc) : nullptr;
}

}  // namespace

ZSLObject* S3DReferenceTable::Find(const char16_t* name) const {
  const int32_t i = m_table.FindIndex(name ? name : u"");
  return i < 0 ? nullptr : EntryAs(m_table.GetValueAt(static_cast<uint32_t>(i)), m_pClass);
}

int32_t S3DReferenceTable::IndexOf(const ZSLObject* object) const {
  if (!object) return -1;
  for (uint32_t i = 0; i < m_table.GetLength(); ++i)
    if (EntryAs(m_table.GetValueAt(i), m_pClass) == object) return static_cast<int32_t>(i);
  return -1;
}

// The text returned is the table's own key and must not be used once the entry is removed or
// renamed.
const char16_t* S3DReferenceTable::GetNameAt(uint32_t index) const {
  if (index >= m_table.GetLength()) return nullptr;
  const SSyncReference* reference = m_table.GetValueAt(index);
  if (!reference || !reference->GetTarget()) return nullptr;
  return m_table.GetTagAt(index).GetString();
}

ZSLObject* S3DReferenceTable::GetAt(uint32_t index) const {
  return index < m_table.GetLength() ? EntryAs(m_table.GetValueAt(index), m_pClass) : nullptr;
}

int32_t S3DReferenceTable::Add(const char16_t* name, SObject* object) {
  if (!object) return 1;
  SSyncReference* reference = new SSyncReference(object);
  if (!reference) return 1;
  m_table.Insert(name ? name : u"", reference);
  return 0;
}

int32_t S3DReferenceTable::AddNew(const char16_t* name, ZSLObject* object) {
  if (!object) return 1;
  SSmartObject* holder = new SSmartObject(object);
  if (!holder) return 1;
  if (Add(name, holder) != 0) {
    // The holder is emptied before it is deleted; otherwise it would take the object with it,
    // although a result of 1 leaves that object to the caller.
    holder->DetachObject();
    delete holder;
    return 1;
  }
  return 0;
}

void S3DReferenceTable::Remove(const char16_t* name) {
  const int32_t i = m_table.FindIndex(name ? name : u"");
  if (i >= 0) m_table.RemoveAt(static_cast<uint32_t>(i));
}

int32_t S3DReferenceTable::Rename(const ZSLObject* object, const char16_t* name) {
  const int32_t i = IndexOf(object);
  if (i < 0) return 1;
  // The entry's reference moves to the new name as it is, so whatever it
  // points at (the object or its holder) stays alive meanwhile.
  SSyncReference* reference = m_table.GetValueAt(static_cast<uint32_t>(i));
  // With the value cleared, RemoveAt drops only the key and not the reference. The removal has to
  // come before Insert, which could shift the entries and make i point at another one.
  m_table.GetData()[i]->m_pValue = nullptr;
  m_table.RemoveAt(static_cast<uint32_t>(i));
  m_table.Insert(name ? name : u"", reference);
  return 0;
}

void S3DReferenceTable::AddFrom(const S3DReferenceTable& other) {
  if (&other == this) return;
  for (uint32_t i = 0; i < other.m_table.GetLength(); ++i) {
    const SSyncReference* from = other.m_table.GetValueAt(i);
    if (from && from->GetTarget()) Add(other.m_table.GetTagAt(i).GetString(), from->GetTarget());
  }
}

// With "wood" and "wood1" as keys, "wood" becomes "wood2". Each candidate starts from the
// unchanged name, so digits do not pile up. If all 65535 candidates are taken, the name comes back
// as it was.
SString& S3DReferenceTable::MakeUniqueName(SString& name) const {
  if (m_table.FindIndex(name.GetString()) < 0) return name;
  for (int64_t n = 1; n <= 65535; ++n) {
    SString candidate = name;
    SString number(n, 0, 10);
    candidate.Append(number.GetString(), number.GetTextLength());
    if (m_table.FindIndex(candidate.GetString()) < 0) {
      name = candidate;
      break;
    }
  }
  return name;
}

// --- saving documents ------------------------------------------------------

int32_t mglSaveXMLDocumentReplacing(const char16_t* path, MSystem::SXMLDocument* document) {
  if (!path || !document) return 1;
  // The lambda captures nothing; the document reaches it through the untyped last argument and is
  // cast back there.
  return mglSaveFileReplacing(
      path,
      [](MSystem::SFileInterface* file, void* doc) {
        return static_cast<MSystem::SXMLDocument*>(doc)->WriteDocument(static_cast<MSystem::SOutputStream*>(file));
      },
      document);
}

}  // namespace MirelGL
