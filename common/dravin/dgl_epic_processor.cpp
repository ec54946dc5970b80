// The processors' tag tables.
#include "common/dravin/dgl_epic_processor.h"

namespace DravinGL {

ZSL_IMPLEMENT_NAMED_CLASS(DGLEpicProcessor, "DravinGL::DGLEpicProcessor")
ZSL_IMPLEMENT_NAMED_CLASS(DGLEpicFuncProcessor, "DravinGL::DGLEpicFuncProcessor")

DGLEpicFuncProcessor::DGLEpicFuncProcessor(const EpicFunctionEntry* first, const char16_t* name)
    : m_strName(name ? name : u"") {
  for (const EpicFunctionEntry* record = first; record; record = record->pNext) {
    // A record without a name is not entered: nodes without a tag name
    // (texts, comments) must find no handler.
    if (!record->pwszTagName || !*record->pwszTagName) continue;
    if (m_tagNames.IsIndexDirty()) m_tagNames.RebuildIndex();
    m_tagNames.Add(new MSystem::SString(record->pwszTagName));
    m_records.Add(record);
  }
}

EpicFunction DGLEpicFuncProcessor::FindTagHandler(const char16_t* tagName) {
  const MSystem::SArray<uint32_t>& index = m_tagNames.GetIndex();
  if (m_tagNames.IsIndexDirty()) return nullptr;  // never: the table only grew
  const uint32_t place = m_tagNames.FindPosition(tagName);
  if (place >= index.GetLength()) return nullptr;
  const uint32_t position = index[place];
  if (position >= m_tagNames.GetLength() || position >= m_records.GetLength()) return nullptr;
  const MSystem::SString* name = m_tagNames[position];
  if (!name || MSystem::SSortedStringArray::CompareText(name, tagName) != 0) return nullptr;
  const EpicFunctionEntry* record = m_records[position];
  return record ? record->pfnHandler : nullptr;
}

}  // namespace DravinGL
