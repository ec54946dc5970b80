/*
 * Turns images and materials into the plain records the polygon renderer draws from, and keeps
 * track of which image records still exist. GetTexture finds or attaches a store on the image, and
 * the store's Flush builds the record once. Convert copies one side of a material and resolves its
 * textures through GetTexture, while Of and Refresh keep the result attached to the material.
 * Surfaces hold bare pointers to records owned by the stores, so whoever keeps a copy must watch
 * CountReleasedRecords and ask IsLiveRecord before using it later.
 */
#include "common/mirelgl/window/mgl_render_polygon_e3d.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "common/mirelgl/mgl_image_object.h"
#include "simd/zgl_image_buffer.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageE3DTexture, "MirelGL::MGLImageE3DTexture")
ZSL_IMPLEMENT_NAMED_CLASS(S3DMaterialE3DSurfaceAttribute, "MirelGL::S3DMaterialE3DSurfaceAttribute")

namespace {

// The records of live stores, for surfaces copied before an image went.
struct LiveRecords {
  // Guards the set; the counter is atomic so that it can be polled without the lock.
  std::mutex lock;
  std::unordered_set<const ZGL_IMAGE_INFO*> records;
  std::atomic<uint64_t> released{0};
};
LiveRecords& Live() {
  // Never deleted, so a store destroyed while the process shuts down can still take the lock and
  // remove its record.
  static LiveRecords* live = new LiveRecords;  // lives to the end of the process
  return *live;
}

}  // namespace

// The record leaves the set before it is deleted. In the other order, IsLiveRecord could still
// confirm a pointer to freed memory.
MGLImageE3DTexture::~MGLImageE3DTexture() {
  if (!m_pRecord) return;
  {
    LiveRecords& live = Live();
    std::lock_guard<std::mutex> hold(live.lock);
    live.records.erase(m_pRecord);
    live.released.fetch_add(1, std::memory_order_release);
  }
  zglDeleteImageBuffer(m_pRecord);
}

uint64_t MGLImageE3DTexture::CountReleasedRecords() { return Live().released.load(std::memory_order_acquire); }

// Looks up the address only and never reads through it, so a pointer to a deleted record may be
// passed.
bool MGLImageE3DTexture::IsLiveRecord(const ZGL_IMAGE_INFO* record) {
  LiveRecords& live = Live();
  std::lock_guard<std::mutex> hold(live.lock);
  return live.records.count(record) != 0;
}

// A record is built at most once for a store; later calls only clear the mark. The result is 0
// even when no record came about, so callers must test GetRecord.
int32_t MGLImageE3DTexture::Flush(MGLImageBuffer* buffer) {
  if (!m_pRecord && buffer) {
    const MGLImageInfo& info = buffer->info;
    if (buffer->pixels) {
      // A buffer record over the buffer's own pixels: the kernels read
      // textures through a record's row table.
      ZGL_IMAGE_INFO plain{};
      plain.size = ZGL_IMAGE_INFO_PLAIN;
      plain.formatFlags = info.format;
      plain.pixels = buffer->pixels;
      plain.width = info.width;
      plain.height = info.height;
      plain.bitsPerPixel = info.depth;
      plain.pitch = info.pitchLine;
      plain.imageBytes = static_cast<int32_t>(int64_t(info.pitchLine) * info.height);
      if (info.depth <= 8 && buffer->palette) {
        plain.palette = buffer->palette;
        // One palette entry for each pixel value: a depth of 8 gives 256 entries, a depth of 4
        // gives 16.
        plain.paletteCount = 1u << info.depth;
      }
      m_pRecord = zglCreateImageBufferView(&plain, nullptr, ZGL_IMAGE_CREATE_NO_CONVERT);
    } else if (info.width > 0 && info.height > 0) {
      m_pRecord = zglCreateImageBuffer(info.format, info.width, info.height, info.depth, 0);
    }
    if (m_pRecord) {
      LiveRecords& live = Live();
      std::lock_guard<std::mutex> hold(live.lock);
      live.records.insert(m_pRecord);
    }
  }
  m_bDirty = false;
  return 0;
}

const ZGL_IMAGE_INFO* MGLImageE3DTexture::GetTexture(MGLImageObject* image) {
  if (!image) return nullptr;
  // Held from the search to the attachment, so threads asking together
  // make one store.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  MGLImageRect rect(0, 0, 0, 0);
  MGLImageBufferInterface* found = image->FindBufferInterface(mglStoreKeyE3DTexture, &rect, true);
  if (!found) {
    auto* store = new MGLImageE3DTexture;
    if (!store) return nullptr;
    // If the image refuses the store, it still belongs to this function and is deleted here.
    if (!image->AttachBufferInterface(store, false)) {
      delete store;
      return nullptr;
    }
    found = image->FindBufferInterface(mglStoreKeyE3DTexture, &rect, true);
  }
  // Another class may sit under the same key; the check keeps the cast below from misreading it.
  if (!found || !found->IsKindOf(&m_RuntimeClass)) return nullptr;
  return static_cast<MGLImageE3DTexture*>(found)->GetRecord();
}

namespace {

const ZGL_IMAGE_INFO* TextureOf(MGLImageObject* image) { return MGLImageE3DTexture::GetTexture(image); }

}  // namespace

void S3DMaterialE3DSurfaceAttribute::Convert(E3D_SURFACE_ATTRIBUTE& out, const S3DMaterial& material, bool back) {
  const S3DSurfaceAttribute& a = back ? material.BackSurfaceAttribute() : material.SurfaceAttribute();
  auto image = [&](int32_t i) { return back ? material.GetBackTexture(i) : material.GetTexture(i); };
  // Starts from a zeroed record, so textures not set below are null and Refresh can compare them.
  out = E3D_SURFACE_ATTRIBUTE{};
  out.flags = static_cast<uint32_t>(a.flagsShading);
  out.word1 = 0;
  out.color = a.colorBase.rgbMul;
  out.color2 = a.colorBase.rgbAdd;
  out.ambientLevel = a.nAmbient;
  out.diffuse = a.nDiffusion;
  out.specular = a.nSpecular;
  out.sharpness = a.nSpecularSize;
  out.transparency = a.nTransparency;
  out.viewAngleFactor = a.nDeepness;
  out.baseColorA = a.colorShade.rgbMul;
  out.baseColorB = a.colorShade.rgbAdd;
  out.parameter = a.nReflection;
  out.carried[1] = 0;
  // This flag is tested first: a surface with both flags takes image 0 for its first two textures
  // and gets no sub or luminous texture.
  if (out.flags & E3D_SURF_ENV_OWN) {
    out.texture1 = out.texture2 = TextureOf(image(0));
    out.farDepth = 0.0f;
  } else if (out.flags & E3D_SURF_TEXTURED) {
    // The third texture starts as the base image and is replaced only if a sub texture is found.
    out.texture1 = out.texture3 = TextureOf(image(0));
    // The sub texture: its index is the level-of-detail shift, its depth
    // doubles with each step.
    for (int32_t i = 1; i <= 3; ++i) {
      MGLImageObject* sub = image(i);
      if (!sub) continue;
      // Only the front checks the texture type; the back takes the first image present at index 1
      // to 3.
      if (!back && material.GetTextureType(i) != textureSub) continue;
      out.texture3 = TextureOf(sub);
      out.farScale = static_cast<float>(i);
      // With a sub texture depth of 100, index 1 gives 100, index 2 gives 200 and index 3 gives
      // 400.
      out.farDepth = static_cast<float>(std::ldexp(1.0, i - 1) * material.GetSubTextureZ());
      break;
    }
    if (!back) {
      const int32_t j = material.FindTextureTypeOf(textureLuminous);
      if (j >= 0) {
        out.texture2 = out.texture4 = TextureOf(material.GetTexture(j));
        // The strength is stored in steps of 1/256: 0.5 becomes 128 and 1.0 becomes 256.
        out.carried[1] = static_cast<uint32_t>(
            static_cast<int32_t>(std::nearbyint(double(material.GetTextureApplication(j)) * 256.0)));
      }
    }
  }
}

void S3DMaterialE3DSurfaceAttribute::Refresh(S3DMaterial* material) {
  if (!material) return;
  if (!IsModified()) {
    // The texture records belong to the images' stores, which go when an
    // image is laid out anew; a stale record is looked up again.
    E3D_SURFACE_ATTRIBUTE front, back{};
    Convert(front, *material, false);
    // For a one-sided material back stays zeroed, as m_back does, so the comparison below holds
    // for it too.
    if (m_bTwoSided) Convert(back, *material, true);
    auto same = [](const E3D_SURFACE_ATTRIBUTE& a, const E3D_SURFACE_ATTRIBUTE& b) {
      return a.texture1 == b.texture1 && a.texture2 == b.texture2 && a.texture3 == b.texture3 &&
             a.texture4 == b.texture4;
    };
    if (same(front, m_front) && same(back, m_back)) return;
  }
  m_bTwoSided = material->IsEnabledBackSurfaceAttribute();
  Convert(m_front, *material, false);
  if (m_bTwoSided)
    Convert(m_back, *material, true);
  else
    m_back = E3D_SURFACE_ATTRIBUTE{};
  SetModified(false);
}

// Returns the attached converter or makes one. A new one is refreshed here before it is returned,
// so its surfaces are filled in at first use.
S3DMaterialE3DSurfaceAttribute* S3DMaterialE3DSurfaceAttribute::Of(S3DMaterial* material) {
  if (!material) return nullptr;
  S3DMaterialBuffer* found = material->GetMaterialBuffer(nullptr);
  if (found && found->IsKindOf(&m_RuntimeClass)) return static_cast<S3DMaterialE3DSurfaceAttribute*>(found);
  if (found) return nullptr;  // another converter holds the kind
  auto* made = new S3DMaterialE3DSurfaceAttribute;
  if (!made) return nullptr;
  material->AttachMaterialBuffer(made);
  made->Refresh(material);
  return made;
}

}  // namespace MirelGL
