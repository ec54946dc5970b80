/*
 * Reads an XML log into memory, adds file paths to it without duplicates and writes it back to the
 * path given to Load, so Load comes before Save.
 */
#include "common/mirelgl/mgl_setup_file_manager.h"

namespace MirelGL {

int32_t MGLSetupFileManager::Load(const char16_t* path) {
  m_strPath = MSystem::SString(path);
  m_docSetup.Clear();
  // The path and the cleared document are set before this test, so a null path does not keep the
  // previous log's entries.
  if (!path) return 1;
  return m_docSetup.ReadDocument(path, nullptr);
}

void MGLSetupFileManager::AddFile(const char16_t* path) {
  if (!path || !*path) return;
  MSystem::SXMLDocument* setup = m_docSetup.GetOrAddElement(u"setup");
  for (uint32_t i = 0; i < setup->GetChildCount(); ++i) {
    MSystem::SXMLDocument* file = setup->GetChildAt(i);
    if (file->GetTagType() != MSystem::SXMLDocument::tagElement ||
        MSystem::SString::CompareText(file->GetTagName().GetString(), u"file") != 0)
      continue;
    // An element without the attribute matches nothing and is passed over.
    MSystem::SString* known = file->GetAttribute(u"path");
    if (known && MSystem::SString::CompareTextNoCase(known->GetString(), path) == 0) return;
  }
  MSystem::SXMLDocument* file = setup->AddChild(setup->CreateElement());
  file->SetTag(u"file");
  file->SetAttrString(u"path", path);
}

int32_t MGLSetupFileManager::Save() {
  if (m_strPath.GetTextLength() == 0) return 1;
  return m_docSetup.SaveToFile(m_strPath.GetString());
}

}  // namespace MirelGL
