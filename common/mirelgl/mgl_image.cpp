/*
 * Stands between callers and one inner multi-frame image, passing calls through and handing
 * results back unchanged. Each change of the inner image goes through SetInner, which keeps the
 * pointer and its ownership flag in step. Copying and Assign share frames through ReferenceOf,
 * while CreateBuffer, LoadImage and ReadImage call Inner first so that an empty object can be
 * filled. The forwarding calls otherwise leave an empty object empty.
 */
#include "common/mirelgl/mgl_image.h"

#include "common/mirelgl/mgl_image_encoder.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImage, "MirelGL::MGLImage")

namespace {

// The inner image of a reference made over all frames of an image.
MGLMultiImage* ReferenceOf(MGLImageObject* image) {
  // Null in gives null out, so copying an MGLImage without an inner image gives another one
  // without.
  if (!image) return nullptr;
  MGLImageObject* ref = image->NewReference(nullptr, uint32_t(-1), 0);
  if (auto* multi = zsl_cast<MGLMultiImage>(ref)) return multi;
  // A single-buffer image: its buffer becomes the one frame.
  delete ref;
  // Without a buffer the result is a multi-frame image with no frames, not null.
  MGLImageBuffer* buffer = image->GetBuffer();
  auto* multi = new MGLMultiImage;
  if (!multi || !buffer) return multi;
  // The count goes up before the buffer is shared, because the source image goes on using the same
  // buffer.
  mglAddRefImageBuffer(buffer);
  multi->AddFrame(buffer);
  // Selecting the frame here lets the new image answer calls on its current frame at once.
  multi->SelectFrame(0, 0);
  return multi;
}

}  // namespace

// Pixels are shared by reference rather than duplicated, and the copy owns its reference even when
// other only borrows its inner image.
MGLImage::MGLImage(const MGLImage& other) : MGLImageObject() {
  SetInner(ReferenceOf(other.m_pImage), true);
}

// An owned inner image is deleted here; a borrowed one is left to its owner.
MGLImage::~MGLImage() { SetInner(nullptr, false); }

// The ownership flag is true only together with a non-null image, so an empty object has nothing
// to delete. The new pointer and flag are stored before the old image is deleted, so this object
// never points at a deleted image meanwhile.
void MGLImage::SetInner(MGLMultiImage* image, bool owned) {
  MGLMultiImage* old = m_pImage;
  const bool wasOwned = m_bOwned;
  m_pImage = image;
  m_bOwned = image && owned;
  if (old && wasOwned && old != image) delete old;
}

// The caller must keep the borrowed image alive until it is replaced here or this object is gone.
void MGLImage::Attach(MGLMultiImage* image) { SetInner(image, false); }

// Null simply empties the object. The result is 0 in either case, so a caller who needs to know
// whether frames arrived must look at the inner image.
int32_t MGLImage::Assign(MGLImageObject* image) {
  SetInner(nullptr, false);
  if (image) SetInner(ReferenceOf(image), true);
  return 0;
}

// An image made here is owned, while one already attached is used as it is, so creating or loading
// pixels then changes the borrowed image.
MGLMultiImage* MGLImage::Inner() {
  if (!m_pImage) SetInner(new MGLMultiImage, true);
  return m_pImage;
}

// The macro holds the whole return statement. Both arms of the conditional must agree in type,
// hence empty values such as 0u and int64_t(0) below.
#define FORWARD(call, empty) return m_pImage ? m_pImage->call : (empty)
// This expands to an if without else, so it has to be the only statement of a method body.
#define FORWARD_VOID(call) \
  if (m_pImage) m_pImage->call

uint32_t MGLImage::GetFrameCount() { FORWARD(GetFrameCount(), 0u); }
uint32_t MGLImage::GetSequenceLength() { FORWARD(GetSequenceLength(), 0u); }
uint32_t MGLImage::GetSequenceTable(int32_t* table, uint32_t count) { FORWARD(GetSequenceTable(table, count), 0u); }
int64_t MGLImage::GetTotalTime() { FORWARD(GetTotalTime(), int64_t(0)); }
uint32_t MGLImage::FrameFromMilliSec(int64_t msec) { FORWARD(FrameFromMilliSec(msec), 0u); }
int32_t MGLImage::SelectFrame(uint32_t iFrame, int32_t iSide) { FORWARD(SelectFrame(iFrame, iSide), 1); }
// Two results must be filled in the empty case, the return value and *pSide, so the macro does not
// fit.
uint32_t MGLImage::GetSelectedFrame(int32_t* pSide) {
  if (m_pImage) return m_pImage->GetSelectedFrame(pSide);
  if (pSide) *pSide = -1;
  return uint32_t(-1);
}
int32_t MGLImage::GetImageInfo(MGLImageInfo* info) { FORWARD(GetImageInfo(info), 1); }
uint32_t MGLImage::GetPaletteTable(uint32_t* table, uint32_t count) { FORWARD(GetPaletteTable(table, count), 0u); }
void* MGLImage::LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect) {
  FORWARD(LockBuffer(info, mode, rect), nullptr);
}
int32_t MGLImage::FlushBuffer(int32_t mode) { FORWARD(FlushBuffer(mode), 1); }
int32_t MGLImage::UnlockBuffer(int32_t mode) { FORWARD(UnlockBuffer(mode), 1); }
int32_t MGLImage::ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide) {
  FORWARD(ReadFrameBuffer(info, pixels, iFrame, iSide), 1);
}
MGLImageObject* MGLImage::NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) {
  FORWARD(NewReference(rect, iFrame, iSide), nullptr);
}
int32_t MGLImage::NormalizeToTexture(uint64_t flags) { FORWARD(NormalizeToTexture(flags), 1); }
int32_t MGLImage::NormalizeToMipmapTexture(uint64_t flags) { FORWARD(NormalizeToMipmapTexture(flags), 1); }
int32_t MGLImage::NormalizeToRenderTarget(uint64_t flags) { FORWARD(NormalizeToRenderTarget(flags), 1); }
int32_t MGLImage::DenormalizeForTexture(uint64_t flags) { FORWARD(DenormalizeForTexture(flags), 1); }
// Unlike the forwarding calls around it, this one makes the inner image when missing, and gives 1
// only when that fails or the inner call does.
int32_t MGLImage::CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) {
  MGLMultiImage* inner = Inner();
  return inner ? inner->CreateBuffer(info, flags, countFrame, msecLong) : 1;
}
// Only the inner image's buffers are concerned; the inner image object itself stays in place for
// the next CreateBuffer.
void MGLImage::ReleaseBuffer() { FORWARD_VOID(ReleaseBuffer()); }
uint64_t MGLImage::GetBufferFlags() { FORWARD(GetBufferFlags(), uint64_t(0)); }
uint32_t MGLImage::SetPaletteTable(const uint32_t* table, uint32_t count) {
  FORWARD(SetPaletteTable(table, count), 0u);
}
void MGLImage::SetSequenceTable(const int32_t* table, uint32_t count) { FORWARD_VOID(SetSequenceTable(table, count)); }
void MGLImage::SetImageOrigin(int32_t x, int32_t y) { FORWARD_VOID(SetImageOrigin(x, y)); }
void MGLImage::SetAnimationDuration(int64_t msec) { FORWARD_VOID(SetAnimationDuration(msec)); }
int32_t MGLImage::NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width, int32_t height) {
  FORWARD(NormalizeFormat(format, depth, flags, width, height), 1);
}
MGLImageObject* MGLImage::NewAnimationReference(MGLImageRect* rects, uint32_t count) {
  FORWARD(NewAnimationReference(rects, count), nullptr);
}
int32_t MGLImage::GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) {
  FORWARD(GetReferenceRectOfAtlas(rect, iFrame), 1);
}
// Without an inner image the base class answers for this object, instead of a fixed empty value.
MGLImageObject* MGLImage::GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) {
  if (m_pImage) return m_pImage->GetAtlasImageObject(rect, iFrame);
  return MGLImageObject::GetAtlasImageObject(rect, iFrame);
}
int32_t MGLImage::ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) {
  FORWARD(ReferenceImage(iFrame, image, rect), 1);
}
MGLImageBufferInterface* MGLImage::FindBufferInterface(uint32_t key, MGLImageRect* rect, bool ownLevelOnly) {
  FORWARD(FindBufferInterface(key, rect, ownLevelOnly), nullptr);
}
bool MGLImage::AttachBufferInterface(MGLImageBufferInterface* store, bool toRoot) {
  FORWARD(AttachBufferInterface(store, toRoot), false);
}
bool MGLImage::DetachBufferInterface(MGLImageBufferInterface* store) { FORWARD(DetachBufferInterface(store), false); }
int32_t MGLImage::InvalidateBufferInterfaces(const MGLImageRect* rect) { FORWARD(InvalidateBufferInterfaces(rect), 1); }
void MGLImage::FlushBufferInterfaces() { FORWARD_VOID(FlushBufferInterfaces()); }
int32_t MGLImage::ReloadFromBufferInterface(uint32_t key) { FORWARD(ReloadFromBufferInterface(key), 1); }
int32_t MGLImage::RemoveBufferInterface(uint32_t key) { FORWARD(RemoveBufferInterface(key), 1); }
int32_t MGLImage::RemoveAllBufferInterfaces() { FORWARD(RemoveAllBufferInterfaces(), 1); }
int32_t MGLImage::NotifyBufferInterfaces(uintptr_t value) { FORWARD(NotifyBufferInterfaces(value), 1); }
// The pointer is lent, not handed over: an owned inner image is deleted by the next Assign, Attach
// or destruction.
MGLImageObject* MGLImage::GetImageObject() { return m_pImage; }
MGLImageBuffer* MGLImage::GetBuffer() { FORWARD(GetBuffer(), nullptr); }

#undef FORWARD
#undef FORWARD_VOID

// The file operations run on the inner image, made first for loading.
int32_t MGLImage::LoadImage(const char16_t* path) {
  // A null path returns 1 before any inner image is made. The qualified call picks the image
  // object's three-argument form on the inner image. When loading fails, an inner image made here
  // stays, empty or not.
  MGLMultiImage* inner = path ? Inner() : nullptr;
  return inner ? inner->MGLImageObject::LoadImage(path, nullptr, 0) : 1;
}

int32_t MGLImage::ReadImage(MSystem::SFileInterface* file, const char16_t* mimeType) {
  MGLMultiImage* inner = file ? Inner() : nullptr;
  return inner ? inner->MGLImageObject::ReadImage(file, mimeType, 0) : 1;
}

int32_t MGLImage::WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType,
                             const MGLImageEncodeParam* param) {
  // Writing never makes an inner image, since there would be no pixels to encode; an empty object
  // gives 1.
  if (!file || !m_pImage) return 1;
  return MGLImageEncoderManager::WriteImage(file, m_pImage, mimeType, param);
}

}  // namespace MirelGL
