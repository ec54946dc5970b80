// S3DMaterialLibrary: a named collection of materials with the texture
// library's lookup chain (own table, parent, referenced libraries,
// "library#material"), a texture library to resolve the materials' texture
// names against, and the material library document (root "materials", one
// "material" element with an "id" per material).
//
// Rules that always hold:
//  - index operations (FindMaterial, the count, the at-index getters) see
//    the own table only; GetMaterialAs and GetMaterialIdentityOf walk the
//    chain by the library-graph rules of s3d_library_links.h;
//  - materials read from a document are owned by the library (through a
//    holder); ones added with AddMaterialAs are shared;
//  - the library takes no lock of its own.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_library_links.h"

namespace MSystem {
class SXMLDocument;
}

namespace MirelGL {

class MGLImageObject;
class S3DMaterial;
class S3DTextureLibrary;
class S3DTextureLibraryReferencer;

class S3DMaterialLibrary : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DMaterialLibrary, MSystem::SObject)
 public:
  // GetTextureUsage's bits per texture kind.
  static constexpr uint32_t usageMain = 0x1000;
  static constexpr uint32_t usageNormal = 0x8000;
  static constexpr uint32_t usageLuminous = 0x400000;
  static constexpr uint32_t usageEnvironment = 0x2000;
  static constexpr uint32_t usageAlpha = 0x800000;

  S3DMaterialLibrary();
  // New references to the source's parent and entries only.
  S3DMaterialLibrary(const S3DMaterialLibrary& other);
  // Adds the source's entries and takes its parent; nothing else.
  S3DMaterialLibrary& operator=(const S3DMaterialLibrary& other);
  ~S3DMaterialLibrary() override;

  // --- own table; 0 unless said otherwise
  int32_t AddMaterialAs(const char16_t* name, S3DMaterial* material);
  // The library owns the material from now on (1: not added, still the
  // caller's).
  int32_t AddNewMaterialAs(const char16_t* name, S3DMaterial* material);
  int32_t RemoveMaterialAs(const char16_t* name);
  int32_t RemoveAllMaterials();
  int32_t AddMaterialsFrom(const S3DMaterialLibrary* library);
  // 1 when the material is not in the own table.
  int32_t RenameMaterial(S3DMaterial* material, const char16_t* name);
  MSystem::SString& MakeUniqueName(MSystem::SString& name) const { return m_table.MakeUniqueName(name); }
  int32_t FindMaterial(S3DMaterial* material) const;
  int32_t GetMaterialCount() const { return static_cast<int32_t>(m_table.GetCount()); }
  const char16_t* GetMaterialIdentityAt(int32_t index) const;
  S3DMaterial* GetMaterialAt(int32_t index) const;
  // The own name of the material, else the parent's, then each referenced
  // library's; null when none knows it.
  const char16_t* GetMaterialIdentityOf(S3DMaterial* material);
  // Empties the table, drops the parent and every reference; the texture
  // library stays.
  void ReleaseAll();

  // --- chain and links
  S3DMaterial* GetMaterialAs(const char16_t* name, bool localOnly);
  void SetParentLibrary(MSystem::SObject* library) { m_links.SetParent(library); }
  S3DMaterialLibrary* GetParentLibrary() const;
  int32_t AddReferenceLibrary(MSystem::SObject* library) { return m_links.AddReference(library); }
  int32_t GetReferenceLibraryCount() const { return static_cast<int32_t>(m_links.GetReferenceCount()); }
  S3DMaterialLibrary* GetReferenceLibraryAt(int32_t index) const;
  S3DMaterialLibrary* DetachReferenceLibraryAt(int32_t index);
  S3DMaterialLibrary* DetachReferenceLibraryOf(MSystem::SObject* library);
  void DetachAllReferenceLibraries() { m_links.DetachAllReferences(); }
  const MSystem::SString& GetLibraryName() const { return m_links.GetName(); }
  void SetLibraryName(const char16_t* name) { m_links.SetName(name); }
  void SetTextureLibrary(S3DTextureLibrary* library);
  S3DTextureLibrary* GetTextureLibrary() const;

  // --- documents
  // Every "material" child with a non-empty "id" becomes a new owned
  // material, stored before it reads the child with the context; 0.
  int32_t LoadLibraryXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* context);
  // 1 when the file cannot be read or has no "materials" element.
  int32_t LoadLibraryXMLFile(const char16_t* path, S3DTextureLibraryReferencer* context);
  // One "material" element per named material entry; 0.
  int32_t WriteLibraryXML(MSystem::SXMLDocument* element, S3DTextureLibraryReferencer* context);
  // Through a temporary file that replaces path only when complete; 0 or 1.
  int32_t SaveLibraryXMLFile(const char16_t* path, S3DTextureLibraryReferencer* context);

  // --- texture use
  // Without an own texture library, the own materials' named slots take the
  // library's images; every referenced library resolves in any case.
  void ResolveTextures(S3DTextureLibrary* library);
  bool IsTextureUsed(MGLImageObject* image) const;
  uint32_t GetTextureUsage(MGLImageObject* image) const;

 private:
  using Walk = S3DLibraryWalk;
  S3DMaterialLibrary* LibraryAt(uint32_t index) const;
  S3DMaterial* Lookup(const char16_t* name, bool localOnly, const Walk* walk);
  const char16_t* IdentityOf(S3DMaterial* material, const Walk* walk);
  void Resolve(S3DTextureLibrary* library, const Walk* walk);

  S3DReferenceTable m_table;
  MSystem::SSyncReference m_textureLibrary;
  S3DLibraryLinks m_links;
};

}  // namespace MirelGL
