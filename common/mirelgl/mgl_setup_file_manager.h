// MirelGL::MGLSetupFileManager: the installation log, an XML document whose
// `setup` element holds one `file` element (attribute `path`) per file the
// installation wrote, so that an uninstaller can remove them.
#pragma once
#include <cstdint>

#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class MGLSetupFileManager {
 public:
  // 0 when the log at the path was read; the path is kept either way.
  int32_t Load(const char16_t* path);
  // Records the path once (ASCII case ignored).
  void AddFile(const char16_t* path);
  // Writes the log back to the path it was loaded from; 0 on success.
  int32_t Save();

  MSystem::SXMLDocument& GetDocument() { return m_docSetup; }
  const MSystem::SString& GetPath() const { return m_strPath; }

 private:
  MSystem::SXMLDocument m_docSetup;
  MSystem::SString m_strPath;
};

}  // namespace MirelGL
