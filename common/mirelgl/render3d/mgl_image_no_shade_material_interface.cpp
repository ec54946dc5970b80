/*
 * Keeps one set of unlit materials per image, attached to the image's pixel buffer so that later
 * draws reuse it. The static material getters go through GetNoShadeMaterialInterface, which
 * searches the buffer and, on a miss, has Create build a store and attaches it, under the global
 * lock. NoShadeMaterialIndex turns shading flags into a row number, and that number must match the
 * order of the flag table the constructor reads. The smooth getters skip it and ask for rows 0 to
 * 2 directly.
 */
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageNoShadeMaterialInterface, "MirelGL::MGLImageNoShadeMaterialInterface")

namespace {

// What every material has besides its row.
constexpr uint64_t kCommonFlags = shadingTextureMapping | shadingNoShadowObject | shadingNoReflectObject;

// Five groups of three rows; within a group the second row adds 0x20000 and the third 0x40000.
// NoShadeMaterialIndex computes group start plus offset, so moving a row here means changing the
// numbers there and in the smooth getters.
constexpr uint64_t kMaterialRows[MGLImageNoShadeMaterialInterface::kMaterialCount] = {
    0x400,
    0x400 | 0x20000,
    0x400 | 0x40000,
    0,
    0x20000,
    0x40000,
    0x20000400,
    0x20020400,
    0x20040400,
    0x20000400 | shadingMakeBlendAdd,
    0x20020400 | shadingMakeBlendAdd,
    0x20040400 | shadingMakeBlendAdd,
    0x20000E00,
    0x20020E00,
    0x20040E00,
};

}  // namespace

MGLImageNoShadeMaterialInterface::MGLImageNoShadeMaterialInterface(MGLImageObject* image)
    : MGLImageBufferInterface(mglStoreKeyNoShadeMaterial),
      m_pImage(image),
      m_pShown(image ? image->GetImageObject() : nullptr) {
  MGLImageObject* texture = m_pShown;
  for (int32_t i = 0; i < kMaterialCount; ++i) {
    S3DMaterial* material = new S3DMaterial;
    if (!material) return;  // Create sees the gap and gives up
    m_pMaterials[i] = material;
    S3DSurfaceAttribute attr;
    attr.flagsShading = kMaterialRows[i] | kCommonFlags;
    material->SetSurfaceAttribute(attr);
    // Without an image object the materials are still made, only with no texture.
    if (texture) material->SetTexture(texture, 0, textureMain, 1.0f, 0.0f, nullptr);
  }
}

MGLImageNoShadeMaterialInterface::~MGLImageNoShadeMaterialInterface() {
  // After a constructor that stopped early the remaining entries are still null, and deleting null
  // does nothing.
  for (S3DMaterial*& material : m_pMaterials) {
    delete material;
    material = nullptr;
  }
}

MGLImageNoShadeMaterialInterface* MGLImageNoShadeMaterialInterface::Create(MGLImageObject* image) {
  auto* store = new MGLImageNoShadeMaterialInterface(image);
  if (!store) return nullptr;
  for (S3DMaterial* material : store->m_pMaterials) {
    if (!material) {
      delete store;
      return nullptr;
    }
  }
  return store;
}

MGLImageNoShadeMaterialInterface* MGLImageNoShadeMaterialInterface::GetNoShadeMaterialInterface(
    MGLImageObject* image, MGLImageRect* params) {
  if (!image) return nullptr;
  // Held from the search to the attachment, so two threads asking for the
  // same image make one interface. The only store the search can call
  // (flushing what it found) is one of key 3, whose Flush does nothing, so
  // no store's work runs under the lock.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  MGLImageRect rect(0, 0, 0, 0);
  MGLImageBufferInterface* found = image->FindBufferInterface(mglStoreKeyNoShadeMaterial, &rect, true);
  if (!found) {
    MGLImageNoShadeMaterialInterface* store = Create(image);
    if (!store) return nullptr;
    if (!image->AttachBufferInterface(store, false)) {
      delete store;  // no buffer to own it
      return nullptr;
    }
    // rect was handed to the first search, so it starts from zeros again before the second, whose
    // result is what params gets.
    rect = MGLImageRect(0, 0, 0, 0);
    found = image->FindBufferInterface(mglStoreKeyNoShadeMaterial, &rect, true);
  }
  // Written before the class check, so params can be filled even when the result is null; the
  // earlier null returns leave it alone.
  if (params) *params = rect;
  if (!found || !found->IsKindOf(&m_RuntimeClass)) return nullptr;
  return static_cast<MGLImageNoShadeMaterialInterface*>(found);
}

// The first match wins: 0x800 beats additive blending, which beats vertex alpha, which beats
// smoothing. Flags with shadingVertexAlpha and shadingZBufferNoWrite give 6 + 2 = 8, the row
// 0x20040400; no flags at all give 3, the row 0. With both depth flags set, shadingNoZBuffer
// decides.
int32_t MGLImageNoShadeMaterialInterface::NoShadeMaterialIndex(uint64_t flags) {
  int32_t base = 3;
  if (flags & 0x800)  // texture dithering
    base = 12;
  else if (flags & shadingMakeBlendAdd)
    base = 9;
  else if (flags & shadingVertexAlpha)
    base = 6;
  else if (flags & shadingTextureSmoothing)
    base = 0;
  int32_t offset = 0;
  if (flags & shadingNoZBuffer)
    offset = 1;
  else if (flags & shadingZBufferNoWrite)
    offset = 2;
  return base + offset;
}

S3DMaterial* MGLImageNoShadeMaterialInterface::GetNoShadeMaterial(MGLImageObject* image, MGLImageRect* params,
                                                                 uint64_t flags) {
  MGLImageNoShadeMaterialInterface* store = GetNoShadeMaterialInterface(image, params);
  return store ? store->GetMaterial(NoShadeMaterialIndex(flags)) : nullptr;
}

S3DMaterial* MGLImageNoShadeMaterialInterface::GetSmoothMaterial(MGLImageObject* image, MGLImageRect* params) {
  MGLImageNoShadeMaterialInterface* store = GetNoShadeMaterialInterface(image, params);
  return store ? store->GetMaterial(0) : nullptr;
}

S3DMaterial* MGLImageNoShadeMaterialInterface::GetSmoothNoZBufferMaterial(MGLImageObject* image,
                                                                         MGLImageRect* params) {
  MGLImageNoShadeMaterialInterface* store = GetNoShadeMaterialInterface(image, params);
  return store ? store->GetMaterial(1) : nullptr;
}

S3DMaterial* MGLImageNoShadeMaterialInterface::GetSmoothNoZWriteMaterial(MGLImageObject* image,
                                                                        MGLImageRect* params) {
  MGLImageNoShadeMaterialInterface* store = GetNoShadeMaterialInterface(image, params);
  return store ? store->GetMaterial(2) : nullptr;
}

}  // namespace MirelGL
