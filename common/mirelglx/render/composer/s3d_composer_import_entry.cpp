// Import entries: one use of an imported composer, given back once.
#include "common/mirelglx/render/composer/s3d_composer_import_entry.h"

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::ImportEntry, "MirelGL::S3DSceneComposer::ImportEntry")

S3DSceneComposer::ImportEntry::~ImportEntry() { ReleaseComposer(); }

void S3DSceneComposer::ImportEntry::ReleaseComposer() {
  S3DSceneComposer* composer = m_pComposer;
  m_pComposer = nullptr;
  if (composer && m_pManager) m_pManager->ReleaseImportedComposer(composer);
}

int32_t S3DSceneComposer::ImportEntry::LoadComposer(S3DSceneComposer* opener) {
  ReleaseComposer();
  if (!opener || !m_pManager) return 1;
  MSystem::SFileInterface* file = opener->OpenAssetFile(m_strPath.GetString());
  if (!file) return 1;
  m_pComposer = m_pManager->LoadImportedComposer(m_strPath.GetString(), file);
  delete file;
  return m_pComposer ? 0 : 1;
}

}  // namespace MirelGL
