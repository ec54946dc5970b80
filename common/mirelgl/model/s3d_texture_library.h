// S3DTextureLibrary: a named collection of texture images with a lookup
// chain (own table, parent, referenced libraries; "library#texture" reaches
// into the referenced library of that name).
//
// Rules that always hold:
//  - the table keeps every image alive through a reference: one added with
//    AddTextureAs is shared, one added with AddNewTextureAs is owned through
//    a holder and dies with its last reference;
//  - a chained index counts the own entries first, then the parent's chained
//    entries, then each referenced library's in order; every walk follows the
//    library-graph rules of s3d_library_links.h (a cycle gives "not found");
//  - the library takes no lock of its own: one thread at a time changes it.
// Virtual slots: the resource producer's GetResource (GetTextureAs(name,
// false)), the referencer's five, then GetTextureIdentityOf.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_library_links.h"
#include "common/mirelgl/render3d/s3d_texture_library_referencer.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"

namespace MirelGL {

class MGLImageObject;
class S3DRenderDevice;

class S3DTextureLibrary : public MGLResourceProducer, public S3DTextureLibraryReferencer {
  ZSL_DECLARE_CLASS(S3DTextureLibrary, MGLResourceProducer)
 public:
  // The flag SetTextureFlags needs, the image format bit it carries over,
  // the format bit of compressed images and the buffer flag of images whose
  // format may be normalised.
  static constexpr uint32_t textureFlagsValid = 0x1000;
  static constexpr uint32_t formatCarriedBit = 0x4000000;
  static constexpr uint32_t formatCompressed = 0x1000;
  static constexpr uint64_t bufferNormalizable = 0x800;

  S3DTextureLibrary();
  // New references to the source's parent, referenced libraries and
  // entries; the name stays empty.
  S3DTextureLibrary(const S3DTextureLibrary& other);
  // Adds the source's entries, takes its parent and a copy of its reference
  // list; the name stays.
  S3DTextureLibrary& operator=(const S3DTextureLibrary& other);
  ~S3DTextureLibrary() override;

  MSystem::SObject* GetResource(const char16_t* name) override;
  MGLImageObject* GetTextureAs(const char16_t* name, bool localOnly) override;
  int32_t FindTexture(MGLImageObject* image) override;
  int32_t GetTextureCount() override;
  const char16_t* GetTextureIdentityAt(int32_t index) override;
  MGLImageObject* GetTextureAt(int32_t index) override;
  virtual const char16_t* GetTextureIdentityOf(MGLImageObject* image);

  // --- own table; 0 unless said otherwise
  int32_t AddTextureAs(const char16_t* name, MGLImageObject* image);
  // The library owns the image from now on (1: not added, still the
  // caller's).
  int32_t AddNewTextureAs(const char16_t* name, MGLImageObject* image);
  int32_t RemoveTextureAs(const char16_t* name);
  int32_t RemoveAllTextures();
  // 1 when the image is not in the own table.
  int32_t RenameTexture(MGLImageObject* image, const char16_t* name);
  int32_t AddTexturesFrom(const S3DTextureLibrary* library);
  MSystem::SString& MakeUniqueName(MSystem::SString& name) const { return m_table.MakeUniqueName(name); }
  // Empties the table and drops the parent and every reference.
  void ReleaseAll();
  uint32_t GetOwnTextureCount() const { return m_table.GetCount(); }

  // --- library links
  void SetParentLibrary(MSystem::SObject* library) { m_links.SetParent(library); }
  S3DTextureLibrary* GetParentLibrary() const;
  int32_t AddReferenceLibrary(MSystem::SObject* library) { return m_links.AddReference(library); }
  int32_t GetReferenceLibraryCount() const { return static_cast<int32_t>(m_links.GetReferenceCount()); }
  S3DTextureLibrary* GetReferenceLibraryAt(int32_t index) const;
  S3DTextureLibrary* DetachReferenceLibraryAt(int32_t index);
  S3DTextureLibrary* DetachReferenceLibraryOf(MSystem::SObject* library);
  void DetachAllReferenceLibraries() { m_links.DetachAllReferences(); }
  const MSystem::SString& GetLibraryName() const { return m_links.GetName(); }
  void SetLibraryName(const char16_t* name) { m_links.SetName(name); }

  // --- device
  // Every chained image to the device's CommitImage with the time-out.
  int32_t CommitToDevice(S3DRenderDevice* device, int64_t timeoutMs);
  // Every chained image gives back its device textures.
  int32_t ReleaseAllDeviceResources();
  // 3 without textureFlagsValid. Else every chained uncompressed image whose
  // buffer is normalisable is normalised with the flags (and its format's
  // carried bit).
  int32_t SetTextureFlags(uint32_t flags);

 private:
  using Walk = S3DLibraryWalk;
  S3DTextureLibrary* LibraryAt(uint32_t index) const;
  MGLImageObject* Lookup(const char16_t* name, bool localOnly, const Walk* walk);
  int32_t Find(MGLImageObject* image, const Walk* walk);
  int32_t Count(const Walk* walk);
  // The entry at a chained index: its name and image (null past the end).
  bool Locate(int32_t index, const Walk* walk, const char16_t** name, MGLImageObject** image);
  // Every chained image, in chained order.
  void ForEachImage(void (*visit)(MGLImageObject* image, void* context), void* context, const Walk* walk);

  S3DReferenceTable m_table;
  S3DLibraryLinks m_links;
};

// Gives back the device textures of an image (its texture store).
void mglReleaseImageDeviceResources(MGLImageObject* image);

}  // namespace MirelGL
