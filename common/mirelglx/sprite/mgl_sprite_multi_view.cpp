/*
 * The code gives one sprite several buffers: its own, and one for each secondary view producer,
 * kept in m_map sorted by producer address. SelectSecondaryView makes one of them current;
 * FlushImage selects the producer now rendering, and OnAfterPaint goes back to the sprite's own
 * buffer. Creating, releasing and the per-view settings act on the current buffer, so a view must
 * be selected first. Each buffer has its own pending update area, swapped in and out on selection
 * and widened by PostUpdate. The sprite lock covers the map, the current pointers and this
 * swapping.
 */
#include "common/mirelglx/sprite/mgl_sprite_multi_view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_input_limits.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMultiView, "MirelGL::MGLSpriteMultiView")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMultiView::SecondaryBuffer, "MirelGL::MGLSpriteMultiView::SecondaryBuffer")

namespace {

using MSystem::SFileInterface;

// Stores the value lowest byte first, independent of the machine; GetU32 reads the same order.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t CreateImage(MGLImage& image, MGLSize size, uint32_t format, uint32_t depth, uint64_t flags) {
  MGLImageInfo info;
  info.format = format;
  info.depth = depth;
  info.width = size.w;
  info.height = size.h;
  return image.CreateBuffer(info, flags, 1, 0);
}

// Limits each side and also the area. The product is taken in 64 bits, since 65536 x 65536 would
// not fit in 32. Sizes of zero or less pass this test and are left to the image creation.
bool SideAllowed(MGLSize s) {
  return s.w <= kMaxBufferSide && s.h <= kMaxBufferSide &&
         !(s.w > 0 && s.h > 0 && int64_t(s.w) * s.h > kMaxBufferPixels);
}

// Gives a default MGLSize when the image has no information, so comparing with MGLSize() tells
// whether an image exists.
MGLSize SizeOf(MGLImage& image) {
  MGLImageInfo info;
  return image.GetImageInfo(&info) == 0 ? MGLSize(info.width, info.height) : MGLSize();
}

}  // namespace

// ---- Secondary buffer ----

MGLSpriteMultiView::SecondaryBuffer::SecondaryBuffer(int32_t deviceKind) : Buffer(deviceKind) {}

MGLSpriteMultiView::SecondaryBuffer::~SecondaryBuffer() { delete m_pData; }

// The buffer takes ownership of data and deletes what it held before. Passing the object it
// already holds changes nothing; without that test the object would be deleted and then kept.
void MGLSpriteMultiView::SecondaryBuffer::SetAttachedData(MGLObject* data) {
  if (data == m_pData) return;
  delete m_pData;
  m_pData = data;
}

int32_t MGLSpriteMultiView::SecondaryBuffer::SetMatrix(uint32_t index, const MGLAffine& matrix) {
  if (index > 1) return 1;
  m_matrices[index] = matrix;
  return 0;
}

int32_t MGLSpriteMultiView::SecondaryBuffer::CreateImages(int32_t width, int32_t height, uint32_t format,
                                                          uint32_t depth, uint64_t flags, bool zbuffer, bool stereo) {
  m_bValid = Buffer::CreateBuffer(width, height, format, depth, flags, zbuffer, stereo) == 0;
  // Follows m_bStereo as it stands after the base call, not the stereo argument.
  m_sizeLeft = m_bStereo ? MGLSize(width, height) : MGLSize();
  return m_bValid ? 0 : 1;
}

// Makes a buffer whose two eyes may differ in size. Only a refused size, a missing render context
// or a failed colour image makes it return 1; a left or depth image that cannot be made just
// leaves its flag off.
int32_t MGLSpriteMultiView::SecondaryBuffer::CreateImages(MGLSize color, MGLSize left, uint32_t format,
                                                          uint32_t depth, uint64_t flags, bool zbuffer) {
  for (MGLImage* image : {&m_image, &m_imageLeft, &m_imageDepth, &m_imageResolve, &m_imageResolveLeft,
                          &m_imageResolveDepth})
    image->ReleaseBuffer();
  // Everything is cleared before the checks, so an early return leaves an empty, invalid buffer
  // rather than a mix of old and new images.
  m_bStereo = m_bDepth = m_bResolve = false;
  m_bValid = false;
  m_sizeLeft = MGLSize();
  if (!SideAllowed(color) || !SideAllowed(left) || !m_context.GetRenderContext()) return 1;
  // The multisample bits are taken out of the flags for the single images but kept in
  // m_flagsBuffer, and they decide whether resolve targets are made.
  const uint64_t multisample = flags & kMultisampleFlags;
  const uint64_t imageFlags = (flags & ~kMultisampleFlags) | MGLImageObject::bufferNonPowerOf2;
  m_flagsBuffer = flags | MGLImageObject::bufferNonPowerOf2;
  if (CreateImage(m_image, color, format, depth, imageFlags) != 0) return 1;
  if (CreateImage(m_imageLeft, left, format, depth, imageFlags) == 0) {
    m_bStereo = true;
    m_sizeLeft = left;
  }
  // One depth image serves both eyes, so it covers the larger side in each direction: 800 x 600
  // and 640 x 720 need 800 x 720.
  const MGLSize both(std::max(color.w, left.w), std::max(color.h, left.h));
  if (zbuffer && CreateImage(m_imageDepth, both, formatDepth, 32, imageFlags) == 0) m_bDepth = true;
  if (multisample) {
    m_bResolve = true;
    CreateResolveTargets();
  }
  m_bValid = true;
  return 0;
}

MGLObject* MGLSpriteMultiView::SecondaryBuffer::Duplicate() {
  auto* copy = new SecondaryBuffer(1);
  if (!copy) return nullptr;
  // The attached data is not taken along: each buffer deletes its own m_pData, so a shared pointer
  // would be deleted twice.
  copy->m_bFillBack = m_bFillBack;
  copy->m_rgbFillBack = m_rgbFillBack;
  copy->m_flagsBuffer = m_flagsBuffer;
  copy->m_bDepth = m_bDepth;
  copy->m_bStereo = m_bStereo;
  copy->m_bVisible = m_bVisible;
  copy->m_bValid = m_bValid;
  copy->m_nTransparency = m_nTransparency;
  copy->m_matrices[0] = m_matrices[0];
  copy->m_matrices[1] = m_matrices[1];
  MGLImageInfo info;
  if (m_bValid && m_image.GetImageInfo(&info) == 0)
    copy->CreateImages(info.width, info.height, info.format, info.depth, m_flagsBuffer, m_bDepth, m_bStereo);
  return copy;
}

// Appends to the base record the state flags at offset 0, the left eye's size at 4 and 8, and
// twelve floats from 12. The second matrix starts at 12 + 6 * 4 = 36, and the last float starts at
// 12 + 11 * 4 = 56.
ZSLResult MGLSpriteMultiView::SecondaryBuffer::WriteData(SFileInterface* file) {
  if (const ZSLResult r = Buffer::WriteData(file)) return r;
  uint8_t b[kExtraStreamBytes];
  PutU32(b, (m_bVisible ? kStateVisible : 0) | (m_bValid ? kStateValid : 0));
  const MGLSize left = m_bStereo ? SizeOf(m_imageLeft) : MGLSize();
  PutU32(b + 4, static_cast<uint32_t>(left.w));
  PutU32(b + 8, static_cast<uint32_t>(left.h));
  for (int m = 0; m < 2; ++m) {
    // Column by column, which is also the order of the MGLAffine constructor that ReadData passes
    // the values to. Changing one side alone would mix up the matrices.
    const float values[6] = {m_matrices[m].a11, m_matrices[m].a21, m_matrices[m].a12,
                             m_matrices[m].a22, m_matrices[m].a13, m_matrices[m].a23};
    for (int i = 0; i < 6; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &values[i], 4);
      PutU32(b + 12 + (m * 6 + i) * 4, bits);
    }
  }
  return file->Write(b, kExtraStreamBytes) == kExtraStreamBytes ? 0 : 1;
}

// The base part is read first and decides m_bStereo, m_flagsBuffer and the images; the extra bytes
// then correct validity and the left eye.
ZSLResult MGLSpriteMultiView::SecondaryBuffer::ReadData(SFileInterface* file) {
  if (const ZSLResult r = Buffer::ReadData(file)) return r;
  uint8_t b[kExtraStreamBytes];
  if (file->Read(b, kExtraStreamBytes) != kExtraStreamBytes) return 1;
  const uint32_t state = GetU32(b);
  const MGLSize left(static_cast<int32_t>(GetU32(b + 4)), static_cast<int32_t>(GetU32(b + 8)));
  m_bVisible = (state & kStateVisible) != 0;
  // Valid only when the colour image was made again as well.
  m_bValid = (state & kStateValid) != 0 && SizeOf(m_image) != MGLSize();
  for (int m = 0; m < 2; ++m) {
    float values[6];
    for (int i = 0; i < 6; ++i) {
      const uint32_t bits = GetU32(b + 12 + (m * 6 + i) * 4);
      std::memcpy(&values[i], &bits, 4);
    }
    m_matrices[m] = MGLAffine(values[0], values[1], values[2], values[3], values[4], values[5]);
  }
  m_sizeLeft = m_bStereo ? SizeOf(m_imageLeft) : MGLSize();
  // The left image is made again only if its stored size differs from the colour image, for
  // instance 640 x 480 beside 800 x 600.
  if (m_bValid && m_bStereo && left != SizeOf(m_image)) {
    MGLImageInfo info;
    m_image.GetImageInfo(&info);
    const uint64_t imageFlags = (m_flagsBuffer & ~kMultisampleFlags) | MGLImageObject::bufferNonPowerOf2;
    m_imageLeft.ReleaseBuffer();
    // The record's images together stay within the limit a buffer record
    // has; the left eye counts at its stored size in place of the colour's.
    const uint64_t others =
        BufferBytes(info.width, info.height, info.format, info.depth, m_flagsBuffer, m_bDepth, false);
    const uint64_t leftBytes =
        left.w > 0 && left.h > 0 ? BufferBytes(left.w, left.h, info.format, info.depth, imageFlags, false, false) : 0;
    // A left size without area counts 0 bytes and is refused, as is one that would take the record
    // over the limit.
    if (leftBytes != 0 && others + leftBytes <= kMaxBufferRecordBytes &&
        CreateImage(m_imageLeft, left, info.format, info.depth, imageFlags) == 0) {
      m_sizeLeft = left;
    } else {
      // Without a usable left image the buffer goes on as mono, and reading still succeeds.
      m_bStereo = false;
      m_sizeLeft = MGLSize();
    }
  }
  return 0;
}

// ---- Multi-view sprite ----

MGLSpriteMultiView::~MGLSpriteMultiView() {
  DetachSyncTimeout(kDestructorLockTimeout);
  SyncLock lock(this);
  // The current pointer only borrows a buffer that the map or the sprite owns, so it is cleared
  // and not deleted. The sprite's own buffer is not in the map and is not touched by this loop.
  m_pCurrentBuffer = nullptr;
  m_pCurrentProducer = nullptr;
  for (uint32_t i = 0; i < m_map.GetLength(); ++i) delete m_map[i].buffer;
  m_map.SetLength(0);
}

// Binary search by address. When the producer is missing, the result is the place where it must be
// inserted to keep the order: with entries at 0x10 and 0x30, a search for 0x20 gives index 1.
// Addresses are compared as integers, because ordering unrelated pointers directly is not defined.
uint32_t MGLSpriteMultiView::Search(MGLSecondaryViewProducer* producer, bool* found) const {
  const uintptr_t key = reinterpret_cast<uintptr_t>(producer);
  uint32_t lo = 0, hi = m_map.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_map[mid].producer);
    if (at == key) {
      *found = true;
      return mid;
    }
    if (at < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = false;
  return lo;
}

// A null producer stands for the sprite's own buffer. If that is a plain Buffer the result is
// null, and PrepareSecondaryBuffer puts a SecondaryBuffer in its place.
MGLSpriteMultiView::SecondaryBuffer* MGLSpriteMultiView::FindSecondaryBuffer(MGLSecondaryViewProducer* producer) {
  if (!producer) {
    Buffer* own = m_bHasBuffer ? m_pBuffer : nullptr;
    return own ? static_cast<SecondaryBuffer*>(own->DynamicCast(&SecondaryBuffer::m_RuntimeClass)) : nullptr;
  }
  bool found;
  const uint32_t i = Search(producer, &found);
  return found ? m_map[i].buffer : nullptr;
}

void MGLSpriteMultiView::ShowImagesOf(Buffer* buffer) {
  m_refImage = buffer->GetImage();
  // Released first, so that a mono buffer does not go on showing the left image of the view before
  // it.
  m_refLeftImage.ReleaseReference();
  if (buffer->IsStereo()) m_refLeftImage = buffer->GetLeftImage();
}

// Puts the sprite's pending update area back into the buffer it belongs to.
void MGLSpriteMultiView::SaveUpdateState() {
  if (!m_pCurrentBuffer) return;
  m_pCurrentBuffer->m_nUpdateState = m_nUpdateState;
  m_pCurrentBuffer->m_rectUpdate = m_rectUpdate;
}

int32_t MGLSpriteMultiView::SelectSecondaryView(MGLSecondaryViewProducer* producer) {
  SyncLock lock(this);
  // Must come before the current pointer changes, or the outgoing view's pending area would be
  // lost or end up in another buffer.
  SaveUpdateState();
  m_pCurrentProducer = producer;
  m_pCurrentBuffer = FindSecondaryBuffer(producer);
  if (m_pCurrentBuffer) {
    m_nUpdateState = m_pCurrentBuffer->m_nUpdateState;
    m_rectUpdate = m_pCurrentBuffer->m_rectUpdate;
    ShowImagesOf(m_pCurrentBuffer);
  } else if (Buffer* own = m_bHasBuffer ? m_pBuffer : nullptr) {
    // A producer without a buffer of its own shows the images of the sprite's own buffer.
    ShowImagesOf(own);
  } else {
    m_refImage.ReleaseReference();
    m_refLeftImage.ReleaseReference();
  }
  return 0;
}

// The view is chosen before the base class flushes, so the flush works with the images and update
// area of the producer now rendering.
void MGLSpriteMultiView::FlushImage(int32_t eye) {
  SelectSecondaryView(MGLSecondaryViewProducer::GetCurrent());
  MGLSprite::FlushImage(eye);
}

void MGLSpriteMultiView::OnAfterPaint(int32_t eye) {
  // The base call still runs with the view selected; only then does the selection return to the
  // sprite's own buffer.
  MGLSprite::OnAfterPaint(eye);
  SelectSecondaryView(nullptr);
}

MGLSprite::Buffer* MGLSpriteMultiView::GetBuffer() {
  // With a producer selected, a missing or invalid buffer gives null and not the sprite's own
  // buffer, so nobody draws into the wrong view. The base class answers only when neither a buffer
  // nor a producer is current.
  if (m_pCurrentBuffer || m_pCurrentProducer)
    return m_pCurrentBuffer && m_pCurrentBuffer->m_bValid ? m_pCurrentBuffer : nullptr;
  return MGLSprite::GetBuffer();
}

// Marks the changed area in the current view through the base class and in the other buffers of
// the map by hand. An update state of 0 means nothing is pending, 1 means m_rectUpdate is, and 2
// means the whole image; a null rect asks for the whole image.
void MGLSpriteMultiView::PostUpdate(const MGLImageRect* rect) {
  SyncLock lock(this);
  const int32_t stateBefore = m_nUpdateState;
  const MGLImageRect rectBefore = m_rectUpdate;
  MGLSprite::PostUpdate(rect);
  const bool changed = m_nUpdateState != stateBefore || m_rectUpdate != rectBefore;
  // The base call changed the sprite's fields, so the current buffer gets its copy here and the
  // loop passes over it.
  SaveUpdateState();
  bool touched = false;
  for (uint32_t i = 0; i < m_map.GetLength(); ++i) {
    SecondaryBuffer* b = m_map[i].buffer;
    if (b == m_pCurrentBuffer || b->m_nUpdateState == 2) continue;
    touched = true;
    if (!rect) {
      b->m_nUpdateState = 2;
      continue;
    }
    MGLImageRect& u = b->m_rectUpdate;
    if (b->m_nUpdateState == 0) {
      u = *rect;
    } else {
      // The rectangles hold right and bottom edges in w and h, so the union is minima and maxima:
      // (10, 10, 19, 19) with (5, 12, 30, 15) gives (5, 10, 30, 19).
      u.x = std::min(u.x, rect->x);
      u.y = std::min(u.y, rect->y);
      u.w = std::max(u.w, rect->w);
      u.h = std::max(u.h, rect->h);
    }
    b->m_nUpdateState = 1;
    const MGLSize size = SizeOf(b->m_image);
    // An area that reaches all the edges becomes a whole update: for a 100 x 50 image, w of at
    // least 99 and h of at least 49 with x and y below 1. The sum is done in 64 bits so that the
    // largest edge value does not overflow.
    if (b->m_bValid && u.x < 1 && u.y < 1 && int64_t(u.w) + 1 >= size.w && int64_t(u.h) + 1 >= size.h)
      b->m_nUpdateState = 2;
  }
  // If the current view's pending area did not grow but another buffer's did, the parent is told
  // here, so that the other view is painted again too. If the rectangle is unknown, the whole
  // parent is updated.
  if (!changed && touched) {
    if (MGLSprite* parent = GetParent()) {
      MGLImageRect r;
      parent->PostUpdate(GetRectangle(&r) ? &r : nullptr);
    }
  }
}

bool MGLSpriteMultiView::GetTransformation(MGLPaintParam* param, MGLAffine* matrix, const Virtual3DParam* parent3D,
                                           int32_t eye) {
  if (!MGLSprite::GetTransformation(param, matrix, parent3D, eye)) return false;
  // Uses the producer now rendering, not the selected one, so the result does not depend on an
  // earlier SelectSecondaryView.
  MGLSecondaryViewProducer* producer = MGLSecondaryViewProducer::GetCurrent();
  if (!producer) return true;
  SyncLock lock(this);
  SecondaryBuffer* b = FindSecondaryBuffer(producer);
  if (!b) return true;
  // False tells the caller to leave the sprite out of this view.
  if (!b->m_bVisible) return false;
  if (!param) return true;
  if (const int64_t t = b->m_nTransparency) {
    const int64_t base = param->nTransparency;
    // The two opacities multiply on a scale of 256: 128 with 64 gives 256 - 128 * 192 / 256 = 160.
    // A base of 0 simply gives the view's own value.
    param->nTransparency = static_cast<int32_t>(256 - (256 - base) * (256 - t) / 256);
  }
  const MGLAffine& placement = b->GetMatrix(eye);
  if (param->pAffine) {
    // Built in a local first, because param->pAffine may already point at the matrix being
    // written.
    MGLAffine composed;
    composed.Product(*param->pAffine, placement);
    *matrix = composed;
  } else {
    *matrix = placement;
  }
  // The param now refers to the caller's matrix, so it can be used only as long as that matrix
  // exists.
  param->pAffine = matrix;
  return true;
}

// Returns the current buffer, or makes one for the selected producer and makes it current. The
// setters use it too, so settings can be made before CreateBuffer. deviceKind matters only when a
// new buffer is needed.
MGLSpriteMultiView::SecondaryBuffer* MGLSpriteMultiView::PrepareSecondaryBuffer(int32_t deviceKind) {
  SyncLock lock(this);
  if (m_pCurrentBuffer) return m_pCurrentBuffer;
  auto* fresh = new SecondaryBuffer(deviceKind);
  if (!fresh) return nullptr;
  if (!m_pCurrentProducer) {
    // The size, format and flags are read from the old buffer before it is deleted.
    if (Buffer* old = m_pBuffer) {
      MGLImageInfo info;
      if (old->GetImage()->GetImageInfo(&info) == 0)
        fresh->CreateImages(info.width, info.height, info.format, info.depth, old->GetBufferFlags(),
                            old->HasDepth(), old->IsStereo());
      delete old;
    }
    m_pBuffer = fresh;
    m_bHasBuffer = true;
    // The new images are blank: the sprite shows them and draws them anew.
    ShowImagesOf(fresh);
    m_pCurrentBuffer = fresh;
    MGLSprite::PostUpdate(nullptr);
  } else {
    bool found;
    const uint32_t i = Search(m_pCurrentProducer, &found);
    // An entry for this producer keeps its index and only its buffer is exchanged, so the order by
    // address stays intact.
    if (found) {
      delete m_map[i].buffer;
      m_map[i].buffer = fresh;
    } else {
      m_map.Insert(i, Entry{m_pCurrentProducer, fresh});
      // Insert's result is not looked at; instead the entry is checked. If it is not there,
      // nothing owns the fresh buffer, so it is deleted here.
      if (m_map.GetLength() <= i || m_map[i].buffer != fresh) {
        delete fresh;
        return nullptr;
      }
    }
  }
  m_pCurrentBuffer = fresh;
  return fresh;
}

int32_t MGLSpriteMultiView::CreateBuffer(int32_t width, int32_t height, uint32_t format, uint32_t depth,
                                         uint64_t flags, bool zbuffer, bool stereo, int32_t deviceKind) {
  SyncLock lock(this);
  SecondaryBuffer* b = PrepareSecondaryBuffer(deviceKind);
  if (!b || b->CreateImages(width, height, format, depth, flags, zbuffer, stereo) != 0) return 1;
  // The images were made again, so the references the sprite shows must be taken anew.
  ShowImagesOf(b);
  OnSecondaryBufferCreated(b, MGLSize(width, height), MGLSize(width, height), format, depth, flags, zbuffer,
                           stereo);
  return 0;
}

int32_t MGLSpriteMultiView::CreateSecondaryBuffer(MGLSize color, MGLSize left, uint32_t format, uint32_t depth,
                                                  uint64_t flags, bool zbuffer, int32_t deviceKind) {
  SyncLock lock(this);
  SecondaryBuffer* b = PrepareSecondaryBuffer(deviceKind);
  if (!b || b->CreateImages(color, left, format, depth, flags, zbuffer) != 0) return 1;
  ShowImagesOf(b);
  // Runs after the images exist and still under the sprite lock, with the two sizes passed
  // separately.
  OnSecondaryBufferCreated(b, color, left, format, depth, flags, zbuffer, true);
  return 0;
}

// Does nothing here. It is called with the sprite lock held, after images are made and after
// ReadData has found the sprite's own buffer to be a SecondaryBuffer.
void MGLSpriteMultiView::OnSecondaryBufferCreated(SecondaryBuffer*, MGLSize, MGLSize, uint32_t, uint32_t, uint64_t,
                                                  bool, bool) {}

// Does nothing here. ReleaseBuffer calls it while the data is still alive; the buffer deletes the
// data afterwards.
void MGLSpriteMultiView::OnReleaseSecondaryData(MGLObject*) {}

void MGLSpriteMultiView::ReleaseBuffer() {
  SyncLock lock(this);
  if (m_pCurrentBuffer && m_pCurrentBuffer->m_pData) OnReleaseSecondaryData(m_pCurrentBuffer->m_pData);
  if (m_pCurrentProducer) {
    bool found;
    const uint32_t i = Search(m_pCurrentProducer, &found);
    if (found) {
      SecondaryBuffer* b = m_map[i].buffer;
      // Taken out of the map before the deletion, so no entry points at a deleted buffer.
      m_map.RemoveAt(i);
      delete b;
    }
  } else {
    MGLSprite::ReleaseBuffer();
  }
  // The producer stays selected, so the next PrepareSecondaryBuffer makes a new buffer for the
  // same view.
  m_pCurrentBuffer = nullptr;
}

// Gives the device to the sprite's own buffer and to the buffers in the map, whichever view is
// selected. The result is 0 if at least one buffer received it, and 1 if there was none.
int32_t MGLSpriteMultiView::SetRenderDevice(S3DRenderContextInterface* device) {
  SyncLock lock(this);
  int32_t result = m_bHasBuffer && m_pBuffer ? 0 : 1;
  if (result == 0) m_pBuffer->AttachRenderDevice(device, false);
  for (uint32_t i = 0; i < m_map.GetLength(); ++i) {
    m_map[i].buffer->AttachRenderDevice(device, false);
    result = 0;
  }
  return result;
}

// ---- Per-view settings ----

int32_t MGLSpriteMultiView::SetSecondaryVisible(bool visible) {
  SyncLock lock(this);
  SecondaryBuffer* b = PrepareSecondaryBuffer(1);
  if (!b) return 1;
  b->m_bVisible = visible;
  return 0;
}

// The getters read the current buffer under the sprite lock: a render
// thread may select, release or remake buffers meanwhile.
MGLObject* MGLSpriteMultiView::GetSecondaryData() const {
  SyncLock lock(const_cast<MGLSpriteMultiView*>(this));
  // The object still belongs to the buffer and is deleted with it; the lock covers only the
  // reading of the pointer.
  return m_pCurrentBuffer ? m_pCurrentBuffer->m_pData : nullptr;
}

bool MGLSpriteMultiView::IsSecondaryVisible() const {
  SyncLock lock(const_cast<MGLSpriteMultiView*>(this));
  // Without a current buffer a view counts as visible, in line with GetTransformation, which hides
  // a sprite only through a buffer.
  return !m_pCurrentBuffer || m_pCurrentBuffer->m_bVisible;
}

int32_t MGLSpriteMultiView::SetSecondaryTransparency(int32_t transparency) {
  SyncLock lock(this);
  SecondaryBuffer* b = PrepareSecondaryBuffer(1);
  if (!b) return 1;
  b->m_nTransparency = transparency;
  return 0;
}

int32_t MGLSpriteMultiView::GetSecondaryTransparency() const {
  SyncLock lock(const_cast<MGLSpriteMultiView*>(this));
  return m_pCurrentBuffer ? m_pCurrentBuffer->m_nTransparency : 0;
}

int32_t MGLSpriteMultiView::SetSecondaryMatrices(const MGLAffine matrices[2]) {
  if (!matrices) return 1;
  SyncLock lock(this);
  SecondaryBuffer* b = PrepareSecondaryBuffer(1);
  if (!b) return 1;
  b->m_matrices[0] = matrices[0];
  b->m_matrices[1] = matrices[1];
  return 0;
}

// Copies at most two matrices and returns how many were written, which is 0 without a current
// buffer.
uint32_t MGLSpriteMultiView::GetSecondaryMatrices(MGLAffine* matrices, uint32_t count) const {
  SyncLock lock(const_cast<MGLSpriteMultiView*>(this));
  if (!m_pCurrentBuffer || !matrices) return 0;
  const uint32_t n = std::min(count, 2u);
  for (uint32_t i = 0; i < n; ++i) matrices[i] = m_pCurrentBuffer->m_matrices[i];
  return n;
}

// Finds for each eye the matrix that puts the image's anchor pixel where the 3D position projects,
// at the given scale. Both eyes are worked out before anything is stored, so a failure on the
// second leaves the old matrices as they were.
int32_t MGLSpriteMultiView::SetSecondaryMatricesFromView(const MGLSecondaryEyeView views[2], const float position[3],
                                                         const float anchor[2], const float scale[2]) {
  if (!views || !position || !anchor || !scale) return 1;
  const Virtual3DParam* projection = nullptr;
  if (GetSpriteFlags() & 1)
    if (MGLSprite* parent = GetParent()) projection = parent->GetVirtual3DParam();
  MGLAffine result[2];
  for (int e = 0; e < 2; ++e) {
    const MGLSecondaryEyeView& v = views[e];
    MGLAffine s;
    // The sprite's usual transformation for this eye. Its effect is taken out again below, since
    // the placement is combined with it when painting.
    if (!MGLSprite::GetTransformation(nullptr, &s, projection, e)) return 1;
    // R^-1 by its adjugate; an infinite reciprocal of the determinant is 0.
    const float(*r)[3] = v.rotation;
    const double adj[3][3] = {
        {double(r[1][1]) * r[2][2] - double(r[1][2]) * r[2][1], double(r[0][2]) * r[2][1] - double(r[0][1]) * r[2][2],
         double(r[0][1]) * r[1][2] - double(r[0][2]) * r[1][1]},
        {double(r[1][2]) * r[2][0] - double(r[1][0]) * r[2][2], double(r[0][0]) * r[2][2] - double(r[0][2]) * r[2][0],
         double(r[0][2]) * r[1][0] - double(r[0][0]) * r[1][2]},
        {double(r[1][0]) * r[2][1] - double(r[1][1]) * r[2][0], double(r[0][1]) * r[2][0] - double(r[0][0]) * r[2][1],
         double(r[0][0]) * r[1][1] - double(r[0][1]) * r[1][0]}};
    const double det = double(r[0][0]) * adj[0][0] + double(r[0][1]) * adj[1][0] + double(r[0][2]) * adj[2][0];
    double inv = 1.0 / det;
    // With a determinant of 0 all of d becomes 0, so the depth test below fails and the call
    // returns 1 instead of working with infinities.
    if (std::isinf(inv)) inv = 0.0;
    // The position relative to the view's translation; multiplied by the inverse rotation it gives
    // d, the point in the eye's own axes with d[2] as depth.
    const double p[3] = {double(position[0]) - v.translation[0], double(position[1]) - v.translation[1],
                         double(position[2]) - v.translation[2]};
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = (adj[i][0] * p[0] + adj[i][1] * p[1] + adj[i][2] * p[2]) * inv;
    // Behind (or on the plane of) the eye there is no projection.
    if (!(d[2] > 0.0)) return 1;
    // Perspective projection less the scaled anchor. With focal 500, depth 2 and d[0] = 0.1, k is
    // 250 and the point lies 25 from cx; for cx = 320, scale 0.5 and anchor 100, x is 345 - 50 =
    // 295. Image column 100 then lands on 295 + 50 = 345.
    const double k = v.focal / d[2];
    const double x = d[0] * k + v.cx - double(scale[0]) * anchor[0];
    const double y = d[1] * k + v.cy - double(scale[1]) * anchor[1];
    const double sdet = double(s.a11) * s.a22 - double(s.a21) * s.a12;
    const double f = std::fabs(sdet) > MGLAffine::kSingular ? 1.0 / sdet : sdet;
    const double n00 = s.a22 * f, n01 = -double(s.a21) * f, n10 = -double(s.a12) * f, n11 = s.a11 * f;
    const double dx = x - s.a13, dy = y - s.a23;
    // This is the inverse of s applied to "scale, then move to (x, y)". Followed by s, only the
    // scale and the move remain.
    result[e] = MGLAffine(float(n00 * scale[0]), float(n01 * scale[0]), float(n10 * scale[1]), float(n11 * scale[1]),
                          float(dx * n00 + dy * n10), float(dx * n01 + dy * n11));
    // A placement at infinity, or from arguments that are not numbers,
    // places nothing.
    const MGLAffine& m = result[e];
    for (const float v : {m.a11, m.a12, m.a13, m.a21, m.a22, m.a23})
      if (!std::isfinite(v)) return 1;
  }
  return SetSecondaryMatrices(result);
}

// Supplies position, anchor and scale in the form SetSecondaryMatricesFromView takes: the image's
// middle, straight ahead at the given distance. On a wrong argument or an empty image the outputs
// stay untouched.
int32_t MGLSpriteMultiView::GetCenteredPlacement(const MGLSecondaryEyeView views[2], float size, float distance,
                                                 float position[3], float anchor[2], float scale[2]) {
  if (!views || !position || !anchor || !scale) return 1;
  const MGLSize image = GetImageSize();
  if (image.w <= 0 || image.h <= 0) return 1;
  position[0] = position[1] = 0.0f;
  position[2] = distance;
  anchor[0] = float(image.w) / 2.0f;
  anchor[1] = float(image.h) / 2.0f;
  // The drawn width is focal * size whatever the distance: focal 500, size 0.5 and an image 1000
  // wide give a scale of 0.25 and 250 pixels. Both directions share the scale, which keeps the
  // proportions.
  scale[0] = scale[1] = views[0].focal * size / float(image.w);
  return 0;
}

// ---- Copying and stream form ----

MGLObject* MGLSpriteMultiView::Duplicate() {
  auto* t = new MGLSpriteMultiView;
  if (!t) return nullptr;
  // Held during the copying so that a render thread cannot change the current view or its buffers
  // meanwhile.
  SyncLock lock(this);
  CopySpriteTo(t);
  return t;
}

// Nothing from m_map is written here; its keys are addresses, which mean nothing to a later
// reader.
ZSLResult MGLSpriteMultiView::WriteData(SFileInterface* file) { return MGLSprite::WriteData(file); }

ZSLResult MGLSpriteMultiView::ReadData(SFileInterface* file) {
  SyncLock lock(this);
  // The own buffer is replaced by what is read: the current one may be it.
  if (m_pCurrentBuffer && !m_pCurrentProducer) m_pCurrentBuffer = nullptr;
  const ZSLResult r = MGLSprite::ReadData(file);
  // Looked up again before the error check, so that even after a failed read the pointer does not
  // refer to a buffer that was replaced.
  m_pCurrentBuffer = FindSecondaryBuffer(m_pCurrentProducer);
  if (r != 0) return r;
  if (SecondaryBuffer* own = FindSecondaryBuffer(nullptr)) {
    MGLImageInfo info;
    // If the image has no information, default values are reported instead of whatever the failed
    // call left behind.
    if (own->GetImage()->GetImageInfo(&info) != 0) info = MGLImageInfo();
    OnSecondaryBufferCreated(own, MGLSize(info.width, info.height), own->GetLeftEyeSize(), info.format, info.depth,
                             own->GetBufferFlags(), own->HasDepth(), own->IsStereo());
  }
  return 0;
}

}  // namespace MirelGL
