// S3DSceneComposer::ExportList: the files an archive export carries, each
// entry an archive-relative path with the resource it comes from, kept in
// path order.
//
// Rules that hold throughout:
// - One entry per path: a path listed again keeps its first resource (two
//   resources of one source file are copied once).
// - Two different source files never share a path (ASCII case ignored, as
//   the archive compares names): the later one is numbered ("name.ext",
//   "name1.ext", ...) in its folder; one source file keeps the one path it
//   got. Sources outside the base folder's tree go to the archive root.
// - No name is both a file and a folder, and one folder has one spelling
//   (ASCII case ignored): a file named like a listed folder is numbered, a
//   folder named like a listed file is numbered ("img1\\a.bin"), a folder
//   spelt otherwise takes the listed spelling.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSceneComposer::ExportList {
 public:
  ExportList() = default;
  ExportList(const ExportList&) = delete;
  ExportList& operator=(const ExportList&) = delete;

  // Lists (path, container) unless path is listed already.
  void Add(const char16_t* path, ResourceContainer* container, const char16_t* sourcePath);
  uint32_t GetCount() const { return m_entries.GetLength(); }
  const MSystem::SString& GetPathAt(uint32_t index) const { return m_entries.GetTagAt(index); }
  ResourceContainer* GetContainerAt(uint32_t index) const;
  const MSystem::SString& GetSourceAt(uint32_t index) const;
  // The path for sourcePath wanted at path: the one it has in the list
  // already, else path, numbered when another source has it.
  MSystem::SString PathFor(const char16_t* path, const char16_t* sourcePath) const;

 private:
  struct Entry {
    ResourceContainer* container;  // not owned
    MSystem::SString source;
  };
  // The source listed at path (ASCII case ignored), or null.
  const MSystem::SString* SourceAtNoCase(const MSystem::SString& path) const;
  // The spelling in the archive of a folder of a listed path (ASCII case
  // ignored), or null.
  const MSystem::SString* FolderSpellingNoCase(const MSystem::SString& folder) const;

  MSystem::SStrSortObjectArray<Entry> m_entries;
  // Look-ups by ASCII lower-cased key, so that a list of many files is
  // made in linear time: path -> source, source -> path, and every folder
  // of a listed path -> its spelling.
  std::unordered_map<std::u16string, MSystem::SString> m_sourceOfPath;
  std::unordered_map<std::u16string, MSystem::SString> m_pathOfSource;
  std::unordered_map<std::u16string, MSystem::SString> m_folderSpelling;
};

}  // namespace MirelGL
