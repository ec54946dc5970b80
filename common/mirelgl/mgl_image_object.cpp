// The image-object contract: base results, names, sizes, creation helpers,
// the scope lock and the flag translation.
#include "common/mirelgl/mgl_image_object.h"

#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageObject, "MirelGL::MGLImageObject")

namespace {

using IO = MGLImageObject;

// Image-object flag and the buffer flag it stands for, one to one.
struct FlagPair {
  uint64_t image;
  uint32_t buffer;
};
// Both translations walk this table, so a pair added here works in both directions. Flags without
// a one-to-one partner, such as the layout bits and the compression code, are handled in the
// functions instead.
constexpr FlagPair kFlagTable[] = {
    {IO::bufferNoWritable, bufFlagNoWritable},
    {IO::bufferNoReadable, bufFlagNoReadable},
    {IO::bufferForMipmapTexture, bufFlagMipmap},
    {IO::bufferCubeMapTexture, bufFlagCubeMap},
    {IO::bufferDeviceRenderBuffer, bufFlagRenderBuffer},
    {IO::bufferMultisample, bufFlagMultisample},
    {IO::bufferCompressedTexture, bufFlagCompressed},
    {IO::bufferTexture3D, bufFlagTexture3D},
    {IO::bufferLayeredTexture, bufFlagLayered},
    {IO::bufferCarried, bufFlagCarried},
    {IO::bufferSampleNoSmooth, bufFlagSampleNoSmooth},
    {IO::bufferSampleTiling, bufFlagSampleTiling},
};

}  // namespace

uint32_t mglImageFlagsToBufferFlags(uint64_t imageFlags) {
  uint32_t out = 0;
  for (const FlagPair& p : kFlagTable)
    if (imageFlags & p.image) out |= p.buffer;
  // The code is copied without a shift, which needs both masks to cover the same bits, and only
  // along with the compressed flag.
  if (imageFlags & IO::bufferCompressedTexture) out |= uint32_t(imageFlags & IO::bufferCompressionMask);
  return out;
}

uint64_t mglBufferFlagsToImageFlags(uint32_t bufferFlags) {
  uint64_t out = 0;
  for (const FlagPair& p : kFlagTable)
    if (bufferFlags & p.buffer) out |= p.image;
  if (bufferFlags & bufFlagCompressed) out |= bufferFlags & bufFlagCompressionMask;
  if (bufferFlags & bufFlagNoPixels) out |= IO::bufferOnDeviceOnly;
  // Texture and render target layouts both set bufFlagDepth32, so a render target comes back as
  // bufferForTexture with bufferNonPowerOf2; a round trip does not keep bufferForRenderTarget.
  if (bufferFlags & bufFlagDepth32) {
    out |= IO::bufferForTexture;
    if (!(bufferFlags & bufFlagPowerOf2)) out |= IO::bufferNonPowerOf2;
  }
  return out;
}

uint32_t mglImageFlagsToBufferLayout(uint64_t imageFlags) {
  uint32_t out = 0;
  // A render target gets packed lines at its own size whether or not bufferNonPowerOf2 is set;
  // only a plain texture without that flag is laid out in powers of two.
  if (imageFlags & (IO::bufferForTexture | IO::bufferForRenderTarget))
    out = (imageFlags & (IO::bufferNonPowerOf2 | IO::bufferForRenderTarget))
              ? bufFlagDepth32 | bufFlagPacked
              : bufFlagDepth32 | bufFlagPowerOf2;
  if (imageFlags & IO::bufferOnDeviceOnly) out |= bufFlagNoPixels | bufFlagNoReadable | bufFlagNoWritable;
  return out;
}

uint64_t mglMakeBufferFlags(uint64_t imageFlags) {
  const uint32_t low = mglImageFlagsToBufferLayout(imageFlags) | mglImageFlagsToBufferFlags(imageFlags);
  // The low word is sign-extended: with bit 31 set the upper half becomes all ones, so 0x80000000
  // gives 0xFFFFFFFF80000000.
  return uint64_t(int64_t(int32_t(low)));
}

uint64_t mglGetImageBufferFlags(const MGLImageBuffer* buffer) {
  if (!buffer) return 0;
  uint64_t out = mglBufferFlagsToImageFlags(buffer->flags);
  // Missing pixels count as device-only even when the record does not carry bufFlagNoPixels.
  if (!buffer->pixels) out |= IO::bufferOnDeviceOnly;
  return out;
}

// --- Base results ---

MGLImageObject::~MGLImageObject() = default;

// These defaults describe an image that holds nothing: counts are 0, lookups give null, and
// operations that would need a buffer answer 1, so a derived class overrides just what it
// supports.
uint32_t MGLImageObject::GetFrameCount() { return 0; }
uint32_t MGLImageObject::GetSequenceLength() { return 0; }
uint32_t MGLImageObject::GetSequenceTable(int32_t*, uint32_t) { return 0; }
int64_t MGLImageObject::GetTotalTime() { return 0; }
uint32_t MGLImageObject::FrameFromMilliSec(int64_t) { return 0; }
int32_t MGLImageObject::SelectFrame(uint32_t, int32_t) { return 1; }
uint32_t MGLImageObject::GetSelectedFrame(int32_t* pSide) {
  if (pSide) *pSide = 0;
  return 0;
}
int32_t MGLImageObject::GetImageInfo(MGLImageInfo*) { return 1; }
uint32_t MGLImageObject::GetPaletteTable(uint32_t*, uint32_t) { return 0; }
// A null result keeps MGLImageBufferLock unlocked, so it makes no matching UnlockBuffer call.
void* MGLImageObject::LockBuffer(MGLImageInfo*, int32_t, const MGLImageRect*) { return nullptr; }
int32_t MGLImageObject::FlushBuffer(int32_t) { return 0; }
int32_t MGLImageObject::UnlockBuffer(int32_t) { return 1; }
int32_t MGLImageObject::ReadFrameBuffer(const MGLImageInfo&, void*, uint32_t, int32_t) { return 1; }
int32_t MGLImageObject::NormalizeToTexture(uint64_t) { return 1; }
int32_t MGLImageObject::NormalizeToMipmapTexture(uint64_t) { return 1; }
int32_t MGLImageObject::NormalizeToRenderTarget(uint64_t) { return 1; }
int32_t MGLImageObject::DenormalizeForTexture(uint64_t) { return 1; }
void MGLImageObject::ReleaseBuffer() {}
uint32_t MGLImageObject::SetPaletteTable(const uint32_t*, uint32_t) { return 0; }
void MGLImageObject::SetSequenceTable(const int32_t*, uint32_t) {}
int32_t MGLImageObject::NormalizeFormat(uint32_t, uint32_t, uint32_t, int32_t, int32_t) { return 1; }
MGLImageObject* MGLImageObject::NewAnimationReference(MGLImageRect*, uint32_t) { return nullptr; }
// Only the size of rect is cleared, which makes it empty; its x and y keep the caller's values.
MGLImageObject* MGLImageObject::GetAtlasImageObject(MGLImageRect* rect, uint32_t) {
  if (rect) {
    rect->w = 0;
    rect->h = 0;
  }
  return nullptr;
}
int32_t MGLImageObject::ReferenceImage(uint32_t, MGLImageObject*, const MGLImageRect*) { return 1; }
MGLImageBufferInterface* MGLImageObject::FindBufferInterface(uint32_t, MGLImageRect*, bool) { return nullptr; }
bool MGLImageObject::AttachBufferInterface(MGLImageBufferInterface*, bool) { return false; }
bool MGLImageObject::DetachBufferInterface(MGLImageBufferInterface*) { return false; }
int32_t MGLImageObject::InvalidateBufferInterfaces(const MGLImageRect*) { return 1; }
void MGLImageObject::FlushBufferInterfaces() {}
int32_t MGLImageObject::ReloadFromBufferInterface(uint32_t) { return 1; }
int32_t MGLImageObject::RemoveBufferInterface(uint32_t) { return 1; }
int32_t MGLImageObject::RemoveAllBufferInterfaces() { return 1; }
int32_t MGLImageObject::NotifyBufferInterfaces(uintptr_t) { return 1; }
MGLImageObject* MGLImageObject::GetImageObject() { return this; }
// With no buffer here, GetImageName gives an empty string and SetImageName does nothing.
MGLImageBuffer* MGLImageObject::GetBuffer() { return nullptr; }

// --- Names ---

// A copy made under the lock: a rename on another thread frees the block
// the name was read from.
MSystem::SString MGLImageObject::GetImageName() {
  MSystem::SString name;
  MGLImageBuffer* buffer = GetBuffer();
  if (!buffer) return name;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  // The nearest name wins: a view without its own takes that of the closest named ancestor.
  for (MGLImageBuffer* b = buffer; b; b = b->parent)
    if (b->name) {
      name = b->name;
      break;
    }
  return name;
}

void MGLImageObject::SetImageName(const char16_t* name) {
  MGLImageBuffer* buffer = GetBuffer();
  if (!buffer) return;
  mglSetImageBufferName(buffer, name);
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  if (!buffer->name) return;
  // The walk goes on past named ancestors: for a view inside an unnamed parent inside a named
  // root, the parent takes the new name and the root keeps its own.
  for (MGLImageBuffer* b = buffer->parent; b; b = b->parent)
    if (!b->name) {
      // Both records now point at one block, so each needs a reference; otherwise renaming one
      // would free the name under the other.
      mglAddRefImageMemory(buffer->name);
      b->name = buffer->name;
    }
}

// --- Sizes ---

MGLSize MGLImageObject::GetImageSize() {
  MGLImageInfo info;
  // A failed query gives 0 x 0, so callers cannot tell it from an image that really has no size.
  if (GetImageInfo(&info) != 0) return MGLSize();
  return MGLSize(info.width, info.height);
}

int32_t MGLImageObject::GetWidth() {
  MGLImageInfo info;
  return GetImageInfo(&info) == 0 ? info.width : 0;
}

int32_t MGLImageObject::GetHeight() {
  MGLImageInfo info;
  return GetImageInfo(&info) == 0 ? info.height : 0;
}

uint32_t MGLImageObject::GetImageFormat() {
  MGLImageInfo info;
  return GetImageInfo(&info) == 0 ? info.format : 0;
}

// --- Creation ---

int32_t MGLImageObject::CreateImage(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                                    uint32_t countFrame, int64_t msecLong) {
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = width;
  info.height = height;
  return CreateBuffer(info, flags, countFrame, msecLong);
}

int32_t MGLImageObject::CreateImageFrom(const MGLImageBuffer* buffer, uint64_t flags) {
  if (!buffer) return mglResultInvalid;
  if (int32_t r = CreateBuffer(buffer->info, flags, 1, 0)) return r;
  if ((buffer->info.format & formatFlagPalette) && buffer->palette) SetPaletteTable(buffer->palette, 256);
  MGLImageBuffer locked;
  int32_t result;
  {
    MGLImageBufferLock lock(this, locked, lockWrite);
    // A buffer that could not be made, or pixels that would not copy, is
    // a failure, not an empty success.
    if (!lock.IsLocked()) return mglResultNothing;
    result = mglCopyImageBuffer(&locked, buffer, 0, 0, nullptr);
  }
  // Runs once the inner scope has ended the write lock. A failed copy still gets its origin set,
  // and the copy's code is what the caller receives.
  SetImageOrigin(buffer->info.ptOrigin.x, buffer->info.ptOrigin.y);
  return result;
}

int32_t MGLImageObject::CreateCloneBuffer(MGLImageObject* source, uint64_t flags) {
  if (!source) return mglResultInvalid;
  MGLImageInfo info;
  if (source->GetImageInfo(&info) != 0) return mglResultNothing;
  // A single-buffer image reports no frames but holds one.
  uint32_t count = source->GetFrameCount();
  if (count == 0) count = 1;
  if (int32_t r = CreateBuffer(info, flags, count, source->GetTotalTime())) return r;
  const bool sideBySide = (info.format & formatFlagSideBySide) != 0;
  int32_t result = 0;
  // A side-by-side image of 3 frames makes 6 passes, left and right for each frame. A failure does
  // not stop the loop: the remaining frames are still copied and the last failing code is
  // returned.
  for (uint32_t i = 0; i < count; ++i) {
    for (int32_t side = 0; side < (sideBySide ? 2 : 1); ++side) {
      // LockBuffer takes no frame number, so the selection has to come before the lock; the lock
      // lives inside the loop body and ends before the next selection.
      SelectFrame(i, side);
      MGLImageBuffer locked;
      MGLImageBufferLock lock(this, locked, lockReadWrite);
      if (!lock.IsLocked()) {
        result = mglResultNothing;
        continue;
      }
      if (int32_t r = source->ReadFrameBuffer(locked.info, locked.pixels, i, side)) result = r;
    }
  }
  SelectFrame(0, 0);
  return result;
}

// --- Scope lock ---

MGLImageBufferLock::MGLImageBufferLock(MGLImageObject* image, MGLImageBuffer& record, int32_t mode,
                                       const MGLImageRect* rect)
    : m_pImage(nullptr), m_nMode(mode) {
  // Cleared before the image is checked, so a null image also leaves the record with null pixels.
  record.pixels = nullptr;
  if (!image) return;
  record.pixels = static_cast<uint8_t*>(image->LockBuffer(&record.info, mode, rect));
  // The image is remembered only after a successful lock, and this pointer is what Unlock tests.
  if (record.pixels) m_pImage = image;
}

int32_t MGLImageBufferLock::Unlock() {
  if (!m_pImage) return 1;
  MGLImageObject* image = m_pImage;
  // Cleared before the call, so a second Unlock answers 1 and the image is not unlocked twice.
  m_pImage = nullptr;
  return image->UnlockBuffer(m_nMode);
}

}  // namespace MirelGL
