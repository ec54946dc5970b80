/*
 * Wraps one image buffer, which may be a view into a root buffer, and gives callers locked access
 * to its pixels, conversions of its layout and a way to the stores attached to it. LockBuffer pins
 * the root's pixel block, records the pin in m_held and returns an address inside the locked area.
 * UnlockBuffer drops the pins once the last lock ends and passes written areas on to the stores.
 * These two change the lock count, m_held and m_rectLocked together under the global section.
 * Atlas queries lead from a view to its root, for which HolderImageOf keeps one shared image
 * object.
 */
#include "common/mirelgl/mgl_smart_image.h"

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_normalize.h"
#include "common/mirelgl/mgl_image_object_buffer_interface.h"
#include "common/mirelgl/mgl_image_system_memory.h"
#include "platform/atomic.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSmartImage, "MirelGL::MGLSmartImage")

namespace {

using IO = MGLImageObject;

// Buffer flags that a texture normalisation adds and a denormalisation
// takes away: mipmap, cube map, 3D, multisample, device render buffer,
// compression, sampling and layering.
constexpr uint32_t kTextureBits = 0xF8F00;

// The image object kept for a root by its holder store. It only borrows
// the root, and it goes with the store's last reference.
class HolderImage : public MGLSmartImage {
 public:
  // Borrowing leaves m_bOwned false. An owned reference would close a circle, with the root
  // holding the store, the store this image and the image the root, and none of them would ever be
  // freed.
  explicit HolderImage(MGLImageBuffer* root) {
    BorrowBuffer(root);
    HearLastReference();
  }
  void OnReleasedLastReference() override {
    // The root may be on its way out: nothing of it is touched.
    m_pBuffer = nullptr;
    // With m_pBuffer already null, the base destructor neither prunes stores nor releases a
    // buffer; it only gives back blocks that locks still hold.
    delete this;
  }
};

// Byte offset of column x within a line. Below 8 bits the division rounds down to the byte that
// holds the pixel: at 4 bits, column 7 gives 28 / 8 = 3, and the caller has to pick the pixel out
// of that byte.
int64_t ColumnBytes(const MGLImageInfo& info, int64_t x) {
  return info.depth < 8 ? x * info.depth / 8 : x * info.pitchPixel;
}

}  // namespace

MGLSmartImage::MGLSmartImage(MGLImageBuffer* buffer) : m_pBuffer(buffer), m_bOwned(buffer != nullptr) {}

MGLSmartImage::~MGLSmartImage() {
  // Pruning needs m_pBuffer, so it comes before ReleaseBuffer clears it.
  if (m_pBuffer) mglPruneImageBufferInterfacesWithImage(m_pBuffer, this);
  ReleaseBuffer();
  // Locks that were never ended still hold their pins; each block is given back as many times as
  // it was taken.
  for (uint32_t i = 0; i < m_held.GetLength(); ++i)
    for (int32_t k = 0; k < m_held[i].count; ++k) mglReleaseImageMemory(m_held[i].block);
  m_held.FreeStorage();
}

// The members are switched before the old buffer is released, so code run by that release already
// finds the new state. Passing the current buffer again with a further reference is balanced: the
// old reference goes and the new one stays. A null buffer is never marked as owned. The lock count
// and m_held are not touched, so a change of buffer does not end a lock's pin.
void MGLSmartImage::SetBuffer(MGLImageBuffer* buffer, bool owned) {
  MGLImageBuffer* old = m_pBuffer;
  const bool wasOwned = m_bOwned;
  m_pBuffer = buffer;
  m_bOwned = buffer && owned;
  if (old && wasOwned) mglReleaseImageBuffer(old);
}

void MGLSmartImage::AttachBuffer(MGLImageBuffer* buffer) { SetBuffer(buffer, true); }
void MGLSmartImage::BorrowBuffer(MGLImageBuffer* buffer) { SetBuffer(buffer, false); }

int32_t MGLSmartImage::GetLockCount() const { return platform::AtomicLoad(&m_nLockCount); }

int32_t MGLSmartImage::SelectFrame(uint32_t, int32_t iSide) {
  if (!m_pBuffer) return 1;
  SetBuffer(mglCreateSubImageBuffer(m_pBuffer, nullptr, iSide), true);
  return 0;
}

int32_t MGLSmartImage::GetImageInfo(MGLImageInfo* info) {
  if (!m_pBuffer) return 1;
  if (info) *info = m_pBuffer->info;
  return 0;
}

uint32_t MGLSmartImage::GetPaletteTable(uint32_t* table, uint32_t count) {
  if (!m_pBuffer || !table) return 0;
  // The table is taken to have 256 entries at most, so a larger count is cut and the return value
  // tells how many were written.
  const uint32_t n = count < 256 ? count : 256;
  if ((m_pBuffer->info.format & formatFlagPalette) && m_pBuffer->palette) {
    std::memcpy(table, m_pBuffer->palette, n * sizeof(uint32_t));
    return n;
  }
  if ((m_pBuffer->info.format & formatTypeMask) == formatGray) {
    // Gray buffers have no stored palette, so a ramp is made with the level repeated in all four
    // bytes: entry 0x80 becomes 0x80808080. The top byte follows the level too, so entry 0 is all
    // zero and entry 255 all ones.
    for (uint32_t i = 0; i < n; ++i) table[i] = i * 0x01010101u;
    return n;
  }
  return 0;
}

void* MGLSmartImage::LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) {
  MGLImageBuffer* buffer = m_pBuffer;
  if (!buffer) return nullptr;
  // The record's layout, its pixels and a reference of the root's block
  // are taken in one step, so a re-layout cannot free the block between.
  MGLImageInfo bi;
  uint8_t* pixels;
  void* block;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    bi = buffer->info;
    pixels = buffer->pixels;
    // A view has no block of its own; its pixels lie in the root's, so that is the block to pin.
    MGLImageBuffer* root = buffer->parent ? buffer->parent : buffer;
    block = root->pixels;
    mglAddRefImageMemory(block);
  }
  // Bounds include their last column and line, hence the - 1. In a buffer 100 wide, a rectangle
  // asking for columns 90 to 119 is cut to 90 to 99 and reported as 10 wide. A rectangle wholly
  // outside locks nothing, and the pin just taken is given back.
  MGLImageBounds area(0, 0, bi.width - 1, bi.height - 1);
  const MGLImageRect locked = rect ? *rect : MGLImageRect(0, 0, bi.width, bi.height);
  if (rect && !area.Intersect(MGLImageBounds::FromRect(*rect))) {
    mglReleaseImageMemory(block);
    return nullptr;
  }
  MGLImageInfo mem;
  uint8_t* base = pixels;
  if (base) {
    mem = bi;
  } else {
    base = static_cast<uint8_t*>(mglGetImageBufferMemory(buffer, &mem));
    // Only a write lock may create memory for a buffer that has none. A read lock on such a buffer
    // fails, since there are no pixels to show.
    if (!base && (mode & lockWrite)) base = static_cast<uint8_t*>(mglPrepareImageBufferMemory(buffer, &mem));
    if (!base) {
      mglReleaseImageMemory(block);
      return nullptr;
    }
  }
  // The size is that of the clipped area, while the pitches come from the memory really locked,
  // which may be a store's with another line length. Callers must step by these pitches and not
  // work them out from width and depth.
  if (info) {
    info->format = bi.format;
    info->depth = bi.depth;
    info->width = area.Width();
    info->height = area.Height();
    info->ptOrigin = bi.ptOrigin;
    info->colorClip = bi.colorClip;
    info->pitchPixel = mem.pitchPixel;
    info->pitchLine = mem.pitchLine;
  }
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    const uint32_t n = m_held.GetLength();
    // Only the newest entry is compared. Two locks on block A give {A, 2}; if the root then moves
    // to block B, the next lock adds {B, 1} and A keeps its own count.
    if (n && m_held[n - 1].block == block)
      ++m_held[n - 1].count;
    else
      m_held.Add(HeldBlock{block, 1});
    m_rectLocked = locked;
    platform::InterlockedIncrement(&m_nLockCount);
  }
  return base + ColumnBytes(mem, area.left) + int64_t(area.top) * mem.pitchLine;
}

// Marks the locked area as changed while the lock stays out. Unlike UnlockBuffer it does not flush
// the stores.
int32_t MGLSmartImage::FlushBuffer(int32_t mode) {
  if (!m_pBuffer) return 1;
  if (mode & lockWrite) return mglInvalidateImageBufferRect(m_pBuffer, &m_rectLocked);
  return 0;
}

int32_t MGLSmartImage::UnlockBuffer(int32_t mode) {
  MGLImageBuffer* buffer = m_pBuffer;
  if (!buffer) return 1;
  // An unlock cannot tell which of several overlapping locks it ends, so
  // the blocks they hold are let go together when the last lock ends:
  // a block replaced by a re-layout stays alive while any lock is out.
  std::vector<HeldBlock> released;
  MGLImageRect locked;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    // An unlock without a lock stops here, before the decrement, so the count cannot fall below
    // zero.
    if (platform::AtomicLoad(&m_nLockCount) <= 0) return 1;
    if (platform::InterlockedDecrement(&m_nLockCount) == 0) {
      released.reserve(m_held.GetLength());
      // The list is copied out so that the blocks are released after the section is left. With two
      // locks out, the first unlock takes the count from 2 to 1 and releases nothing; the second
      // takes it to 0 and empties the list.
      for (uint32_t i = 0; i < m_held.GetLength(); ++i) released.push_back(m_held[i]);
      m_held.Clear();
    }
    locked = m_rectLocked;
  }
  for (const HeldBlock& held : released)
    for (int32_t k = 0; k < held.count; ++k) mglReleaseImageMemory(held.block);
  // A read lock changed no pixels, so the stores are left alone. After a write the area is marked
  // first, so that the flush that follows takes it in.
  if (!(mode & lockWrite)) return 0;
  mglInvalidateImageBufferRect(buffer, &locked);
  return mglFlushImageBufferInterfaces(buffer);
}

int32_t MGLSmartImage::ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t, int32_t iSide) {
  if (!m_pBuffer) return 1;
  // The caller's memory is dressed as a buffer on the stack so that the ordinary copy can fill it;
  // info must therefore describe that memory exactly, pitches included.
  MGLImageBuffer target;
  target.InitFromImageInfo(info);
  target.pixels = static_cast<uint8_t*>(pixels);
  if (m_pBuffer->info.format & formatFlagSideBySide) {
    // A side-by-side picture is read through a temporary view of the wanted side, which is
    // released whether or not the copy succeeds.
    MGLImageBuffer* side = mglCreateSubImageBuffer(m_pBuffer, nullptr, iSide);
    if (!side) return mglResultInvalid;
    const int32_t r = mglCopyImageBuffer(&target, side, 0, 0, nullptr);
    mglReleaseImageBuffer(side);
    return r;
  }
  return mglCopyImageBuffer(&target, m_pBuffer, 0, 0, nullptr);
}

MGLImageObject* MGLSmartImage::NewReference(const MGLImageRect* rect, uint32_t, int32_t iSide) {
  if (!m_pBuffer) return nullptr;
  MGLImageBuffer* view = mglCreateSubImageBuffer(m_pBuffer, rect, iSide);
  if (!view) return nullptr;
  // The new image takes over the view's only reference here, so the view must not be released
  // again.
  auto* image = new MGLSmartImage(view);
  if (!image) mglReleaseImageBuffer(view);
  return image;
}

int32_t MGLSmartImage::NormalizeToTexture(uint64_t flags) {
  if (!m_pBuffer) return 1;
  return mglNormalizeImageBuffer(m_pBuffer,
                                 mglImageFlagsToBufferFlags(flags) | ((flags & bufferNonPowerOf2) ? 0x5 : 0x3));
}

// Differs from NormalizeToTexture only by the added 0x100. That bit lies within kTextureBits, so
// DenormalizeForTexture can clear it again; the low bits 0x3 and 0x5 lie outside and stay.
int32_t MGLSmartImage::NormalizeToMipmapTexture(uint64_t flags) {
  if (!m_pBuffer) return 1;
  return mglNormalizeImageBuffer(m_pBuffer,
                                 mglImageFlagsToBufferFlags(flags) | ((flags & bufferNonPowerOf2) ? 0x105 : 0x103));
}

int32_t MGLSmartImage::NormalizeToRenderTarget(uint64_t) {
  if (!m_pBuffer) return 1;
  return mglNormalizeImageBuffer(m_pBuffer, 0x3);
}

void MGLSmartImage::ClearTextureBits(MGLImageBuffer* buffer, uint32_t c) {
  MGLImageBuffer* root = mglGetRootImageBuffer(buffer);
  {
    // A view and its root both carry the flags, so both are cleared in one step. The stores are
    // destroyed afterwards, outside the section, and a buffer that is its own root is handled
    // once.
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    buffer->flags &= ~c;
    root->flags &= ~c;
  }
  mglDeleteAllImageBufferInterfaces(buffer);
  if (root != buffer) mglDeleteAllImageBufferInterfaces(root);
}

int32_t MGLSmartImage::DenormalizeForTexture(uint64_t flags) {
  if (!m_pBuffer) return 1;
  // Only bits the buffer really has count. If none remain, the return comes before
  // ClearTextureBits, which would otherwise destroy every store for nothing.
  const uint64_t m = flags & GetBufferFlags();
  if (!m) return 0;
  const uint32_t c = mglImageFlagsToBufferFlags(m) & kTextureBits;
  if (!c) return 0;
  ClearTextureBits(m_pBuffer, c);
  return 0;
}

int32_t MGLSmartImage::CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t, int64_t) {
  // The old buffer goes first, so this image's reference to it does not add to the memory needed
  // for the new one.
  ReleaseBuffer();
  MGLImageBuffer* buffer = mglAllocateImageBuffer(info, mglMakeBufferFlags(flags));
  SetBuffer(buffer, true);
  // Decoders go on to write pixels: a failed allocation must stop them.
  return buffer ? 0 : 1;
}

void MGLSmartImage::ReleaseBuffer() { SetBuffer(nullptr, false); }

uint64_t MGLSmartImage::GetBufferFlags() { return mglGetImageBufferFlags(m_pBuffer); }

uint32_t MGLSmartImage::SetPaletteTable(const uint32_t* table, uint32_t count) {
  if (!m_pBuffer || !table || !(m_pBuffer->info.format & formatFlagPalette) || !m_pBuffer->palette) return 0;
  const uint32_t n = count < 256 ? count : 256;
  std::memcpy(m_pBuffer->palette, table, n * sizeof(uint32_t));
  return n;
}

void MGLSmartImage::SetImageOrigin(int32_t x, int32_t y) {
  if (m_pBuffer) m_pBuffer->info.ptOrigin = MGLPoint(x, y);
}

void MGLSmartImage::SetAnimationDuration(int64_t) {}

int32_t MGLSmartImage::NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width,
                                       int32_t height) {
  if (!m_pBuffer) return 1;
  MGLImageBuffer* b = mglNormalizeImageBufferFormat(m_pBuffer, format, depth, flags, width, height);
  // The normalisation may hand back the same buffer. Setting it again would release the reference
  // this image still relies on.
  if (b && b != m_pBuffer) SetBuffer(b, true);
  return 0;
}

MGLImageObject* MGLSmartImage::NewAnimationReference(MGLImageRect* rects, uint32_t count) {
  if (count != 1 || !rects || !m_pBuffer) return nullptr;
  rects[0] = mglGetImageBufferRectInRoot(m_pBuffer);
  MGLImageBuffer* root = mglGetRootImageBuffer(m_pBuffer);
  // The constructor takes over a reference, so one is added for the new image; without it both
  // images would release the same one.
  mglAddRefImageBuffer(root);
  auto* image = new MGLSmartImage(root);
  if (!image) mglReleaseImageBuffer(root);
  return image;
}

int32_t MGLSmartImage::GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t) {
  if (!m_pBuffer) return 1;
  if (rect) *rect = mglGetImageBufferRectInRoot(m_pBuffer);
  return 0;
}

// Looks for the store on the root's own level and reuses its image, so repeated calls for views of
// one root lead to the same object.
MGLImageObject* MGLSmartImage::HolderImageOf(MGLImageBuffer* root) {
  MGLImageRect unused;
  auto* holder = zsl_cast<MGLImageObjectBufferInterface>(
      mglFindImageBufferInterface(root, mglStoreKeyImageObject, &unused, true));
  if (holder) {
    if (MGLImageObject* image = holder->GetImageObject()) return image;
  }
  auto* image = new HolderImage(root);
  if (!image) return nullptr;
  auto* store = new MGLImageObjectBufferInterface(image);
  if (!store) {
    delete image;
    return nullptr;
  }
  mglAttachImageBufferInterface(root, store);
  return image;
}

MGLImageObject* MGLSmartImage::GetAtlasImageObject(MGLImageRect* rect, uint32_t) {
  if (!m_pBuffer) return MGLImageObject::GetAtlasImageObject(rect, 0);
  const MGLImageRect r = mglGetImageBufferRectInRoot(m_pBuffer);
  if (rect) *rect = r;
  MGLImageBuffer* root = mglGetRootImageBuffer(m_pBuffer);
  // A buffer that is its own root needs no holder: this image already stands for the whole atlas.
  if (root == m_pBuffer) return this;
  return HolderImageOf(root);
}

int32_t MGLSmartImage::ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) {
  if (iFrame != 0 || !image) return mglResultInvalid;
  MGLImageBuffer* other = image->GetBuffer();
  // A buffer cannot be bound to itself, so an image sharing this one's buffer is turned down.
  if (!m_pBuffer || !other || other == m_pBuffer) return 1;
  return mglRebindImageBuffer(m_pBuffer, other, rect);
}

MGLImageBufferInterface* MGLSmartImage::FindBufferInterface(uint32_t key, MGLImageRect* rect, bool ownLevelOnly) {
  if (!m_pBuffer) return nullptr;
  return mglFindImageBufferInterface(m_pBuffer, key, rect, ownLevelOnly, true);
}

bool MGLSmartImage::AttachBufferInterface(MGLImageBufferInterface* store, bool toRoot) {
  if (!m_pBuffer || !store) return false;
  mglAttachImageBufferInterface(m_pBuffer, store, toRoot);
  return true;
}

bool MGLSmartImage::DetachBufferInterface(MGLImageBufferInterface* store) {
  if (!m_pBuffer) return false;
  return mglDetachImageBufferInterface(m_pBuffer, store);
}

int32_t MGLSmartImage::InvalidateBufferInterfaces(const MGLImageRect* rect) {
  if (!m_pBuffer) return 1;
  return mglInvalidateImageBufferRect(m_pBuffer, rect);
}

void MGLSmartImage::FlushBufferInterfaces() {
  if (m_pBuffer) mglFlushImageBufferInterfaces(m_pBuffer);
}

int32_t MGLSmartImage::ReloadFromBufferInterface(uint32_t key) {
  if (!m_pBuffer) return 1;
  MGLImageRect rect;
  MGLImageBufferInterface* store = mglFindImageBufferInterface(m_pBuffer, key, &rect, true);
  MGLImageBuffer* owner = m_pBuffer;
  // A view without a store of its own falls back to the root's. owner moves along with it, because
  // Reload must be given the buffer the store was found on. Nothing is invalidated until a store
  // is known to exist.
  if (!store) {
    owner = mglGetRootImageBuffer(m_pBuffer);
    store = owner != m_pBuffer ? mglFindImageBufferInterface(owner, key, &rect, true) : nullptr;
  }
  if (!store) return 1;
  mglInvalidateImageBufferRect(m_pBuffer, nullptr);
  store->Reload(owner, nullptr);
  return 0;
}

int32_t MGLSmartImage::RemoveBufferInterface(uint32_t key) {
  if (!m_pBuffer) return 1;
  mglRemoveImageBufferInterface(m_pBuffer, key);
  return 0;
}

int32_t MGLSmartImage::RemoveAllBufferInterfaces() {
  if (!m_pBuffer) return 1;
  mglDeleteAllImageBufferInterfaces(m_pBuffer);
  return 0;
}

int32_t MGLSmartImage::NotifyBufferInterfaces(uintptr_t value) {
  if (!m_pBuffer) return 1;
  return mglInvalidateAllImageBuffer(m_pBuffer, value);
}

MGLImageBuffer* MGLSmartImage::GetBuffer() { return m_pBuffer; }

}  // namespace MirelGL
