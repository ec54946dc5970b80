// S3DSceneComposer::ImportEntry: one import of a composition document, the
// resolved path paired with the composer loaded from it.
//
// Rules that hold throughout:
// - A set composer is one use of the manager's cache entry: the entry
//   gives it back (ReleaseImportedComposer) when it lets go, exactly once.
// - An entry without a composer keeps its path, so the import is written
//   back and retried on the next reload.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DCompositionManager;

class S3DSceneComposer::ImportEntry : public ZSLObject {
  ZSL_DECLARE_CLASS(ImportEntry, ZSLObject)
 public:
  ImportEntry(S3DCompositionManager* manager, S3DSceneComposer* composer)
      : m_pManager(manager), m_pComposer(composer) {}
  ImportEntry(const ImportEntry&) = delete;
  ImportEntry& operator=(const ImportEntry&) = delete;
  ~ImportEntry() override;

  const MSystem::SString& GetPath() const { return m_strPath; }
  void SetPath(const char16_t* path) { m_strPath = path ? path : u""; }
  S3DCompositionManager* GetManager() const { return m_pManager; }
  S3DSceneComposer* GetComposer() const { return m_pComposer; }

  // Gives the composer's use back and forgets it; harmless without one.
  void ReleaseComposer();
  // Releases the composer, then loads the path again through the opener's
  // asset files and the manager's cache: 0 when a composer came back, 1
  // when the file did not open or did not load (no composer then).
  int32_t LoadComposer(S3DSceneComposer* opener);

 private:
  MSystem::SString m_strPath;
  S3DCompositionManager* m_pManager;
  S3DSceneComposer* m_pComposer;
};

}  // namespace MirelGL
