/*
 * Keeps one list of name and object pairs, so that a stream can store a name where it would
 * otherwise need the object itself. SetMapping fills the list; WriteReference looks up an object's
 * name and ReadReference goes from a name back to the object, which works only when the reading
 * side has set up the same names. Both lookups scan from the front, so the earliest match wins.
 * Attach puts a mapper in the calling thread's local storage, where GetCurrent finds it.
 */
#include "common/mirelgl/mgl_object_saving_mapper.h"

#include "common/mirelgl/mgl_object.h"
#include "system/s_file_interface.h"
#include "system/s_thread.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLObjectSavingMapper, "MirelGL::MGLObjectSavingMapper")

namespace {

const char16_t kCurrentKey[] = u"MGLObjectSavingMapper";

bool SameText(const MSystem::SString& text, const char16_t* name) {
  uint32_t length = MSystem::SString::GetTextLength(name);
  if (length != text.GetTextLength()) return false;
  const char16_t* units = text.GetString();
  for (uint32_t i = 0; i < length; ++i)
    if (units[i] != name[i]) return false;
  return true;
}

}  // namespace

MGLObjectSavingMapper::~MGLObjectSavingMapper() {
  // Without this the thread's table would keep a pointer to a destroyed mapper. Only the calling
  // thread's slot is checked, so a mapper attached on another thread has to be detached there.
  if (GetCurrent() == this) Detach();
}

const char16_t* MGLObjectSavingMapper::GetObjectName(const ZSLObject* object) {
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    const Entry* entry = m_entries[i];
    if (entry->pObject == object) return entry->strName.GetString();
  }
  return nullptr;
}

ZSLObject* MGLObjectSavingMapper::FindObject(const char16_t* name) {
  if (!name) name = u"";
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    const Entry* entry = m_entries[i];
    if (SameText(entry->strName, name)) return entry->pObject;
  }
  return nullptr;
}

ZSLResult MGLObjectSavingMapper::SetMapping(const char16_t* name, ZSLObject* object) {
  if (!name) name = u"";
  for (uint32_t i = 0; i < m_entries.GetLength(); ++i) {
    Entry* entry = m_entries[i];
    // Position decides, as both tests run on an entry before the next is looked at. With {A, x},
    // {B, y}, setting B for x renames the first entry; B then stands twice, and FindObject gives
    // x.
    if (entry->pObject == object) {
      entry->strName = name;
      return ZSL_SUCCESS;
    }
    if (SameText(entry->strName, name)) {
      entry->pObject = object;
      return ZSL_SUCCESS;
    }
  }
  auto* entry = new Entry;
  entry->strName = name;
  entry->pObject = object;
  m_entries.Add(entry);
  return ZSL_SUCCESS;
}

ZSLResult MGLObjectSavingMapper::WriteReference(MSystem::SFileInterface* file, const ZSLObject* object) {
  const char16_t* name = object ? GetObjectName(object) : nullptr;
  MSystem::SString text(name ? name : u"");
  file->WriteString(text);
  // An entry with an empty name is written like a null object, so it also counts as a failure.
  return object && text.IsEmpty() ? ZSL_FAILURE : ZSL_SUCCESS;
}

MGLObject* MGLObjectSavingMapper::ReadReference(MSystem::SFileInterface* file) {
  MSystem::SString name;
  if (file->ReadString(name) != 0 || name.IsEmpty()) return nullptr;
  return zsl_cast<MGLObject>(FindObject(name.GetString()));
}

void MGLObjectSavingMapper::Attach() { MSystem::SThread::SetLocalStorageAs(kCurrentKey, this); }

void MGLObjectSavingMapper::Detach() { MSystem::SThread::SetLocalStorageAs(kCurrentKey, nullptr); }

MGLObjectSavingMapper* MGLObjectSavingMapper::GetCurrent() {
  return zsl_cast<MGLObjectSavingMapper>(MSystem::SThread::GetLocalStorageAs(kCurrentKey));
}

}  // namespace MirelGL
