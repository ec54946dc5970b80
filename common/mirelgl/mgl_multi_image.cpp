/*
 * Keeps a multi-frame image as an array of frame buffers, a sequence table and a total duration,
 * with one frame at a time selected as the current buffer. The array owns one reference per
 * non-null entry and SelectFrame obtains a separate one for the selection, so code that replaces
 * frames must select again, or m_pBuffer goes on holding the old frame. Frames are separate
 * buffers or views into a common root: MakeStack lays them one above the other for cube, 3D and
 * layered textures, and MergeIntoAtlases packs them into atlases. CreateBuffer fills the array,
 * the Normalize methods reshape it, and ReleaseBuffer empties it together with the sequence and
 * the duration.
 */
#include "common/mirelgl/mgl_multi_image.h"

#include <cmath>

#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/mgl_image_normalize.h"
#include "common/mirelgl/mgl_pixel_convert.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMultiImage, "MirelGL::MGLMultiImage")

namespace {

using IO = MGLImageObject;

// The bits DenormalizeForTexture may clear; other bits that come out of the flag conversion are
// masked off.
constexpr uint32_t kTextureBits = 0xF8F00;

// Doubles from 1 until n is reached, so 100 gives 128, 64 stays 64, and zero or a negative n gives
// 1. The bound at 2^40 ends the loop for huge n.
int64_t PowerOf2AtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n && p < (int64_t(1) << 40)) p <<= 1;
  return p;
}

}  // namespace

// Copies another image without copying pixels here: a frame is shared by reference, or replaced by
// a view when a rectangle is given or one side of a side-by-side frame is asked for. A null other
// leaves the new image empty.
MGLMultiImage::MGLMultiImage(MGLMultiImage* other, const MGLImageRect* rect, int32_t side) {
  if (!other) return;
  m_sequence = other->m_sequence;
  m_msecTotal = other->m_msecTotal;
  for (uint32_t i = 0; i < other->m_frames.GetLength(); ++i) {
    MGLImageBuffer* f = other->m_frames[i];
    if (f && (rect || (side != -1 && (f->info.format & formatFlagSideBySide)))) {
      f = mglCreateSubImageBuffer(f, rect, side);
    } else if (f) {
      mglAddRefImageBuffer(f);
    }
    // Null entries are added too, so frame numbers stay the same as in the other image and the
    // copied sequence table still fits.
    m_frames.Add(f);
  }
  SelectFrame(uint32_t(other->m_iSelectedFrame), side);
}

MGLMultiImage::~MGLMultiImage() {
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
    if (!m_frames[i]) continue;
    // Interfaces tied to this image are pruned while the frame reference is still held; after the
    // release the buffer may be gone.
    mglPruneImageBufferInterfacesWithImage(m_frames[i], this);
    mglReleaseImageBuffer(m_frames[i]);
  }
  m_frames.FreeStorage();
  m_sequence.FreeStorage();
}

// The 64-bit index serves both kinds of caller: -1 passed as a signed number fails the lower
// bound, and the same value passed as unsigned, 4294967295, fails the upper one. Both give null,
// as does an empty slot.
MGLImageBuffer* MGLMultiImage::FrameAt(int64_t i) const {
  return i >= 0 && i < int64_t(m_frames.GetLength()) ? m_frames[uint32_t(i)] : nullptr;
}

MGLImageBuffer* MGLMultiImage::GetFrameBuffer(uint32_t iFrame) const { return FrameAt(iFrame); }

// Takes over the caller's reference: none is added here, and the destructor or ReleaseFrames
// releases it.
void MGLMultiImage::AddFrame(MGLImageBuffer* buffer) { m_frames.Add(buffer); }

uint32_t MGLMultiImage::GetFrameCount() { return m_frames.GetLength(); }
uint32_t MGLMultiImage::GetSequenceLength() { return m_sequence.GetLength(); }

// Copies at most count entries and returns how many were written, 0 for a null table.
// GetSequenceLength tells the room needed for all of them.
uint32_t MGLMultiImage::GetSequenceTable(int32_t* table, uint32_t count) {
  if (!table) return 0;
  const uint32_t n = count < m_sequence.GetLength() ? count : m_sequence.GetLength();
  for (uint32_t i = 0; i < n; ++i) table[i] = m_sequence[i];
  return n;
}

int64_t MGLMultiImage::GetTotalTime() { return m_msecTotal; }

// Spreads the total time evenly over the sequence entries, or over the frames when there is no
// sequence. With a total of 1000 and 4 entries, 250 ms gives 250 * 4 / 1000 = entry 1. The product
// is taken in 128 bits so that long times cannot overflow it.
uint32_t MGLMultiImage::FrameFromMilliSec(int64_t msec) {
  const uint64_t total = uint64_t(m_msecTotal);
  if (total == 0) return 0;
  uint64_t ms = uint64_t(msec);
  // Times at or past the end stay on the last entry. A negative time, read as unsigned, is huge
  // and lands there as well.
  if (ms >= total) ms = total - 1;
  const uint32_t length = m_sequence.GetLength();
  if (length) return uint32_t(m_sequence[uint32_t((unsigned __int128)ms * length / total)]);
  return uint32_t((unsigned __int128)ms * m_frames.GetLength() / total);
}

// Makes a frame the current buffer, or for a side-by-side frame with a nonzero iSide, a view of
// that side. A frame number out of range is not an error: it selects a null buffer and returns 0.
int32_t MGLMultiImage::SelectFrame(uint32_t iFrame, int32_t iSide) {
  MGLImageBuffer* f = FrameAt(int32_t(iFrame));
  if (f) {
    if ((f->info.format & formatFlagSideBySide) && iSide != 0) {
      f = mglCreateSubImageBuffer(f, nullptr, iSide);
      // Leaves before SetBuffer, so the earlier selection and its recorded frame and side stay in
      // force.
      if (!f) return 1;
    } else {
      // The selection needs a reference of its own, because the frame array keeps and later
      // releases its own.
      mglAddRefImageBuffer(f);
    }
  }
  SetBuffer(f, true);
  m_iSelectedFrame = int32_t(iFrame);
  m_iSelectedSide = iSide;
  return 0;
}

uint32_t MGLMultiImage::GetSelectedFrame(int32_t* pSide) {
  if (pSide) *pSide = m_iSelectedSide;
  return uint32_t(m_iSelectedFrame);
}

// Wraps the caller's memory in a temporary buffer on the stack, so pixels must have room for the
// layout info describes. The memory stays the caller's.
int32_t MGLMultiImage::ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide) {
  MGLImageBuffer* f = FrameAt(iFrame);
  if (!f) return 1;
  MGLImageBuffer target;
  target.InitFromImageInfo(info);
  target.pixels = static_cast<uint8_t*>(pixels);
  MGLImageBuffer* side = nullptr;
  if (f->info.format & formatFlagSideBySide) {
    side = mglCreateSubImageBuffer(f, nullptr, iSide);
    if (!side) return mglResultInvalid;
  }
  const MGLImageBuffer* source = side ? side : f;
  // The plain copy is tried first; conversion runs only when the copy reports that it did not
  // succeed.
  int32_t r = mglCopyImageBuffer(&target, source, 0, 0, nullptr);
  if (r != mglResultOK) r = mglConvertImageBuffer(&target, source, 0, 0, nullptr);
  mglReleaseImageBuffer(side);
  return r;
}

// An iFrame that is negative as a signed number asks for the whole animation and gives another
// multi-image; otherwise the result holds a view of that one frame. Null means there is no such
// frame or no view could be made.
MGLImageObject* MGLMultiImage::NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) {
  if (int32_t(iFrame) < 0) return new MGLMultiImage(this, rect, iSide);
  MGLImageBuffer* f = FrameAt(iFrame);
  if (!f) return nullptr;
  MGLImageBuffer* view = mglCreateSubImageBuffer(f, rect, iSide);
  if (!view) return nullptr;
  auto* image = new MGLSmartImage(view);
  if (!image) mglReleaseImageBuffer(view);
  return image;
}

// Allocates one tall buffer and fills frames with views into it. Six 64 x 32 frames make a 64 x
// 192 root, with view 2 starting at y = 64. The caller must already have released whatever frames
// held, since the array is emptied without releasing anything.
bool MGLMultiImage::MakeStack(const MGLImageInfo& frameInfo, uint64_t flags, uint32_t count, bool cube,
                              MSystem::SArray<MGLImageBuffer*>& frames) {
  const int64_t w = frameInfo.width > 0 ? frameInfo.width : 1;
  const int64_t h = frameInfo.height > 0 ? frameInfo.height : 1;
  const bool device = (flags & bufFlagNoPixels) != 0;
  // Without pixels the stack stays one frame high and its views all cover the same rectangle; the
  // frame count is then recorded only in the root.
  const int64_t total = device ? h : h * count;
  // A device-only stack is one frame high: its frame count needs its own bound.
  if (count == 0 || count > mglImageMaxFrames || total > mglImageMaxSide) return false;
  MGLImageInfo info = frameInfo;
  info.width = int32_t(w);
  info.height = int32_t(total);
  MGLImageBuffer* made = mglAllocateImageBuffer(info, flags | (cube ? bufFlagCubeMap : 0));
  if (!made) return false;
  // The allocator may hand back a view, so the frame count and frame size go on its parent when it
  // has one.
  MGLImageBuffer* root = made->parent ? made->parent : made;
  root->frames = int32_t(count);
  root->frameSize = MGLSize(int32_t(w), int32_t(h));
  frames.SetLength(0);
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    const MGLImageRect rect(0, device ? 0 : int32_t(i * h), int32_t(w), int32_t(h));
    MGLImageBuffer* view = mglCreateSubImageBuffer(made, &rect, 0);
    if (!view) {
      ok = false;
      break;
    }
    // Cube views carry their face number in flags, for the first six frames only; views of other
    // stacks carry their slice number in flagsHigh.
    if (cube && i < 6) view->flags = (view->flags & ~bufFlagFaceMask) | (i << bufFlagFaceShift);
    if (!cube) view->flagsHigh = (view->flagsHigh & ~bufFlagHighSliceMask) | (i & bufFlagHighSliceMask);
    frames.Add(view);
  }
  // Drops only this function's reference. The views made above keep the storage alive; without any
  // views it goes away here.
  mglReleaseImageBuffer(made);
  if (ok) return true;
  for (uint32_t i = 0; i < frames.GetLength(); ++i) mglReleaseImageBuffer(frames[i]);
  frames.SetLength(0);
  return false;
}

// Rebuilds the frames as one stack with the size and format of the selected buffer. The new stack
// is built in a local array, so a failure leaves m_frames untouched. On success m_pBuffer still
// holds the old buffer until the caller selects again.
bool MGLMultiImage::Restructure(uint32_t flags, uint32_t count, bool cube) {
  MGLImageBuffer* selected = m_pBuffer;
  if (!selected) return false;
  MGLImageInfo info = selected->info;
  uint64_t bufferFlags = flags;
  // A selected buffer without pixels gives a stack without pixels, so the copy loop below has
  // nothing to write.
  if (!selected->pixels) bufferFlags |= bufFlagNoPixels | bufFlagNoReadable | bufFlagNoWritable;
  MSystem::SArray<MGLImageBuffer*> stack;
  if (!MakeStack(info, bufferFlags, count, cube, stack)) return false;
  if (selected->name || selected->parent) {
    const MSystem::SString name = GetImageName();
    if (!name.IsEmpty() && stack.GetLength()) mglSetImageBufferName(mglGetRootImageBuffer(stack[0]), name.GetString());
  }
  for (uint32_t i = 0; i < count; ++i) {
    // The count can exceed the old number of frames, as when 2 frames become a cube of 6; FrameAt
    // gives null for the extra slots and nothing is copied into them.
    MGLImageBuffer* old = FrameAt(i);
    if (old && old->pixels && stack[i]->pixels) mglConvertImageBuffer(stack[i], old, 0, 0, nullptr);
  }
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) mglReleaseImageBuffer(m_frames[i]);
  m_frames = static_cast<MSystem::SArray<MGLImageBuffer*>&&>(stack);
  return true;
}

// Normalizes the root frames in place and notes which texture kinds the frames already have. They
// are rebuilt as a stack only when the kind asked for is not among those. The result is 0 even
// when no stack could be made, and the frames then stay separate.
int32_t MGLMultiImage::NormalizeToTexture(uint64_t flags) {
  const uint32_t f = mglImageFlagsToBufferFlags(flags) | ((flags & bufferNonPowerOf2) ? 0x5 : 0x3);
  uint32_t kinds = 0;
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
    MGLImageBuffer* frame = m_frames[i];
    if (!frame) continue;
    // A view shares its root with other frames, so only frames that own their storage are laid out
    // again.
    if (!frame->parent) mglNormalizeImageBuffer(frame, f);
    kinds |= frame->flags & (bufFlagCubeMap | bufFlagTexture3D | bufFlagLayered);
  }
  const uint32_t n = m_frames.GetLength();
  bool restructured = false;
  if (!(kinds & bufFlagCubeMap) && (flags & bufferCubeMapTexture)) {
    // A cube needs six faces, so fewer frames are padded to 6 while a larger number is kept.
    restructured = Restructure(f, n > 6 ? n : 6, true);
  } else {
    const uint32_t asked = f & (bufFlagTexture3D | bufFlagLayered);
    if (asked && !(kinds & asked) && n) restructured = Restructure(f, n, false);
  }
  if (!restructured) return 0;
  // Restructure released the old frames, so the selection has to move to the new stack.
  SelectFrame(uint32_t(m_iSelectedFrame), 0);
  return 0;
}

int32_t MGLMultiImage::NormalizeToMipmapTexture(uint64_t flags) {
  const uint32_t f = mglImageFlagsToBufferFlags(flags) | ((flags & bufferNonPowerOf2) ? 0x105 : 0x103);
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
    MGLImageBuffer* frame = m_frames[i];
    if (!frame || frame->parent) continue;
    mglNormalizeImageBuffer(frame, f);
    // Stores made from the earlier layout no longer match the buffer once it has been normalized.
    mglInvalidateImageBufferStores(frame);
  }
  return 0;
}

// Frames that are views share a root with others: re-laying that root out
// in place would leave views of a view, so only root frames are re-laid.
int32_t MGLMultiImage::NormalizeToRenderTarget(uint64_t) {
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i)
    if (m_frames[i] && !m_frames[i]->parent) mglNormalizeImageBuffer(m_frames[i], 0x3);
  return 0;
}

int32_t MGLMultiImage::DenormalizeForTexture(uint64_t flags) {
  const uint32_t c = mglImageFlagsToBufferFlags(flags) & kTextureBits;
  if (!c) return 0;
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i)
    if (m_frames[i] && (m_frames[i]->flags & c)) ClearTextureBits(m_frames[i], c);
  return 0;
}

// Replaces all content, and the old frames are gone even if this fails. It also clears the
// sequence table, so SetSequenceTable has to come afterwards. A countFrame of 0 counts as 1.
int32_t MGLMultiImage::CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) {
  ReleaseBuffer();
  const uint64_t bufferFlags = mglMakeBufferFlags(flags);
  const uint32_t n = countFrame ? countFrame : 1;
  // Every kind of buffer keeps to one frame bound, checked before anything is made.
  bool ok = true;
  if (n > mglImageMaxFrames) {
    ok = false;
  } else if (flags & bufferCubeMapTexture) {
    ok = MakeStack(info, bufferFlags, n > 6 ? n : 6, true, m_frames);
  } else if (flags & (bufferTexture3D | bufferLayeredTexture)) {
    ok = MakeStack(info, bufferFlags, n, false, m_frames);
  } else if (flags & bufferMultisample) {
    // A multisample image has a single buffer; n is stored in its root and does not become the
    // length of m_frames.
    MGLImageBuffer* b = mglAllocateImageBuffer(info, bufferFlags);
    ok = b != nullptr;
    if (b) {
      mglGetRootImageBuffer(b)->frames = int32_t(n);
      m_frames.Add(b);
    }
  } else if (n > 1 && (n > mglImageMaxFrames || BufferBytes(info, flags, n) > mglImageMaxBlockBytes)) {
    ok = false;
  } else {
    for (uint32_t i = 0; i < n && ok; ++i) {
      MGLImageBuffer* b = mglAllocateImageBuffer(info, bufferFlags);
      ok = b != nullptr;
      if (b) m_frames.Add(b);
    }
  }
  // Decoders go on to write pixels: a failed allocation must stop them.
  if (!ok) {
    // Also releases the frames made before the failing one, so a failure leaves an empty image,
    // never a partial one.
    ReleaseBuffer();
    return 1;
  }
  m_msecTotal = msecLong;
  return SelectFrame(0, 0);
}

// Works out the bytes CreateBuffer would need, following the same choice of stack, multisample or
// separate frames, and must change along with it. UINT64_MAX stands for a size that is out of
// bounds or overflows.
uint64_t MGLMultiImage::BufferBytes(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame,
                                   MGLImageInfo* frameInfo) {
  const uint64_t bufferFlags = mglMakeBufferFlags(flags);
  const uint32_t n = countFrame ? countFrame : 1;
  const bool cube = (flags & bufferCubeMapTexture) != 0;
  if (cube || (flags & (bufferTexture3D | bufferLayeredTexture))) {
    // One root holding the frames one above the other (MakeStack).
    const uint32_t count = cube && n < 6 ? 6 : n;
    if (count > mglImageMaxFrames) return UINT64_MAX;
    const int64_t h = info.height > 0 ? info.height : 1;
    const bool device = (bufferFlags & bufFlagNoPixels) != 0;
    const int64_t total = device ? h : h * count;
    if (total > mglImageMaxSide) return UINT64_MAX;
    MGLImageInfo stack = info;
    stack.width = info.width > 0 ? info.width : 1;
    stack.height = int32_t(total);
    const uint64_t bytes = mglImageBufferBytes(stack, bufferFlags | (cube ? bufFlagCubeMap : 0), frameInfo);
    // The measurement was made on the whole stack, so the height reported is put back to that of
    // one frame.
    if (frameInfo) frameInfo->height = int32_t(h);
    return bytes;
  }
  const uint64_t one = mglImageBufferBytes(info, bufferFlags, frameInfo);
  if (one == UINT64_MAX || (flags & bufferMultisample)) return one;
  // Dividing first detects a product that would wrap around; n is at least 1 here.
  return one > UINT64_MAX / n ? UINT64_MAX : one * n;
}

void MGLMultiImage::ReleaseFrames() {
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) mglReleaseImageBuffer(m_frames[i]);
  m_frames.SetLength(0);
}

void MGLMultiImage::ReleaseBuffer() {
  SetBuffer(nullptr, false);
  ReleaseFrames();
  m_sequence.SetLength(0);
  m_msecTotal = 0;
}

// A null table or a count of 0 removes the sequence, and FrameFromMilliSec then spreads time over
// the frames. Entries are stored without a range check.
void MGLMultiImage::SetSequenceTable(const int32_t* table, uint32_t count) {
  if (!table) count = 0;
  m_sequence.SetLength(count);
  // The length is compared again so that nothing is written if the array could not grow.
  if (m_sequence.GetLength() != count) return;
  for (uint32_t i = 0; i < count; ++i) m_sequence[i] = table[i];
}

void MGLMultiImage::SetAnimationDuration(int64_t msec) { m_msecTotal = msec; }

// Estimates an atlas of about square shape with power-of-two sides, counting 2 extra pixels per
// frame each way. Four 30 x 30 frames need 4 * 32 * 32 = 4096 pixels, a side of 64, so 2 per row
// in 2 rows and a 64 x 64 atlas.
MGLSize MGLMultiImage::EstimateMergeSize(int32_t w, int32_t h, uint32_t count) {
  const double cells = double(int64_t(w) + 2) * double(int64_t(h) + 2) * double(count);
  // Adding 0.3 before rounding leans towards the larger side: a logarithm of 6.2 or more already
  // gives 2^7.
  int64_t j = std::llround(std::log2(std::sqrt(cells)) + 0.3);
  if (j < 0) j = 0;
  if (j > 30) j = 30;
  int64_t k = (int64_t(1) << j) / (int64_t(w) + 2);
  if (k < 1) k = 1;
  int64_t c = PowerOf2AtLeast((int64_t(w) + 2) * k);
  int64_t d = PowerOf2AtLeast((int64_t(count) + k - 1) / k * (int64_t(h) + 2));
  // Capped at 2^30 so that both sides fit the 32-bit size.
  if (c > (int64_t(1) << 30)) c = int64_t(1) << 30;
  if (d > (int64_t(1) << 30)) d = int64_t(1) << 30;
  return MGLSize(int32_t(c), int32_t(d));
}

namespace {

// A frame waiting to be written: where its own pixels go, inside the margin, and its slot in
// m_frames.
struct MergeEntry {
  int32_t x, y, w, h;
  uint32_t index;
};

}  // namespace

// Packs frames from left to right into rows and starts a new atlas when one is full. Frame 0 must
// exist and have a positive size, since zero arguments take their format, depth or size estimate
// from it; NormalizeFormat checks this.
void MGLMultiImage::MergeIntoAtlases(uint32_t format, uint32_t depth, int32_t width, int32_t height) {
  MGLImageBuffer* first = m_frames[0];
  const uint32_t rootFlags = first->flags & ~bufFlagNoPixels;
  int64_t c = width, d = height;
  if (!width || !height) {
    const MGLSize est = EstimateMergeSize(first->info.width, first->info.height, m_frames.GetLength());
    if (!width) c = est.w;
    if (!height) d = est.h;
  }
  if (!format) format = first->info.format;
  if (!depth) depth = first->info.depth;

  MSystem::SArray<MergeEntry> entries;
  // Writes the waiting entries into one new root and turns their frames into views of it. If no
  // root can be had, the entries are dropped and their frames stay as they were.
  auto write = [&] {
    const uint32_t n = entries.GetLength();
    if (!n) return;
    int64_t right = 0, bottom = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const MergeEntry& e = entries[i];
      if (e.x + e.w + 1 > right) right = e.x + e.w + 1;
      if (e.y + e.h + 1 > bottom) bottom = e.y + e.h + 1;
    }
    MGLImageInfo info;
    info.format = format;
    info.depth = depth;
    // Sized by the area in use, so the last atlas can come out smaller than the c by d limit.
    info.width = int32_t(PowerOf2AtLeast(right));
    info.height = int32_t(PowerOf2AtLeast(bottom));
    // The layout bits are held back for the allocation, because packing needs a plain root with
    // its own pixels; they are set once that is confirmed.
    MGLImageBuffer* root = right <= mglImageMaxSide && bottom <= mglImageMaxSide
                               ? mglAllocateImageBuffer(info, rootFlags & ~bufFlagLayoutMask)
                               : nullptr;
    if (root && (root->parent || !root->pixels)) {
      mglReleaseImageBuffer(root);
      root = nullptr;
    }
    if (root) {
      root->flags = rootFlags;
      for (uint32_t i = 0; i < n; ++i) {
        const MergeEntry& e = entries[i];
        MGLImageBuffer* frame = m_frames[e.index];
        const MGLImageRect rect(e.x, e.y, e.w, e.h);
        mglConvertImageBuffer(root, frame, e.x, e.y, nullptr);
        if (!root->name && frame->name) mglSetImageBufferName(root, frame->name);
        // Frames without alpha get their edges repeated around them; the one-pixel margin left by
        // the packing gives room for that.
        if (!(frame->info.format & formatFlagAlpha)) mglRepeatImageBufferEdges(root, rect);
        MGLImageBuffer* view = mglCreateSubImageBuffer(root, &rect, -1);
        // The frame still holds its old buffer at this point, so it stays usable when no view can
        // be made.
        if (!view) continue;
        mglReleaseImageBuffer(frame);
        m_frames[e.index] = view;
      }
      mglReleaseImageBuffer(root);
    }
    entries.SetLength(0);
  };

  int64_t x = 0, y = 0, rowHeight = 0;
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
    MGLImageBuffer* frame = m_frames[i];
    if (!frame) continue;
    const int64_t w = frame->info.width, h = frame->info.height;
    // Frames within 8 pixels of the limit, or above it, are converted on their own: with c = 64, a
    // width of 56 or more. Every packed frame therefore fits an empty atlas with its margin.
    if (w >= c - 8 || h >= d - 8) {
      MGLImageBuffer* b = mglNormalizeImageBufferFormat(frame, format, depth, 0, 0, 0);
      if (b && b != frame) {
        mglReleaseImageBuffer(frame);
        m_frames[i] = b;
      }
      continue;
    }
    // Rows advance by their tallest frame, so frames of unequal heights
    // never overlap.
    if (x + w + 2 > c) {
      y += rowHeight + 2;
      x = 0;
      rowHeight = 0;
    }
    // The waiting entries go into their own atlas, and this frame opens the next one at the top
    // left.
    if (y + h + 2 > d) {
      write();
      x = y = rowHeight = 0;
    }
    // The offset of 1 leaves the left and top margin, and the step of w + 2 leaves the right one.
    // With 30-pixel frames and c = 64, x runs 1, 33, and then a new row begins.
    entries.Add(MergeEntry{int32_t(x + 1), int32_t(y + 1), int32_t(w), int32_t(h), i});
    x += w + 2;
    if (h > rowHeight) rowHeight = h;
  }
  // The last atlas is rarely full, so nothing in the loop has written it yet.
  write();
}

// Converts frames one by one, or packs them into atlases when merging is asked for and frame 0 has
// a size. Width and height are atlas limits in the merging case, and 0 there means an estimate.
int32_t MGLMultiImage::NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width,
                                       int32_t height) {
  MGLImageBuffer* first = FrameAt(0);
  if (!(flags & normalizeFormatMergeAnimation) || !first || first->info.width <= 0 || first->info.height <= 0) {
    bool changed = false;
    for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
      MGLImageBuffer* frame = m_frames[i];
      if (!frame) continue;
      MGLImageBuffer* b = mglNormalizeImageBufferFormat(frame, format, depth, flags, width, height);
      // A null result or the same buffer leaves the slot alone; only a new buffer replaces the
      // frame, whose reference is then released.
      if (b && b != frame) {
        mglReleaseImageBuffer(frame);
        m_frames[i] = b;
        changed = true;
      }
    }
    // The selected buffer still holds the frame it was made from.
    if (changed) SelectFrame(uint32_t(m_iSelectedFrame), m_iSelectedSide);
    return 0;
  }
  MergeIntoAtlases(format, depth, width, height);
  // Merging swaps frames for atlas views, so the selection is made again to point into the atlas.
  SelectFrame(uint32_t(m_iSelectedFrame), m_iSelectedSide);
  return 0;
}

// Gives one image over the root shared by the first count frames and writes where each frame lies
// in it. Null when a frame is missing or the roots differ, and rects is then left untouched, as it
// is filled only after all the checks.
MGLImageObject* MGLMultiImage::NewAnimationReference(MGLImageRect* rects, uint32_t count) {
  if (count > m_frames.GetLength() || (count && !rects)) return nullptr;
  MGLImageBuffer* root = nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    MGLImageBuffer* f = m_frames[i];
    if (!f) return nullptr;
    MGLImageBuffer* r = mglGetRootImageBuffer(f);
    if (i && r != root) return nullptr;
    root = r;
  }
  for (uint32_t i = 0; i < count; ++i) rects[i] = mglGetImageBufferRectInRoot(m_frames[i]);
  if (root) mglAddRefImageBuffer(root);
  auto* image = new MGLSmartImage(root);
  if (!image && root) mglReleaseImageBuffer(root);
  return image;
}

// A negative iFrame means the selected buffer, which may be a view of one side and so have another
// rectangle than its frame.
int32_t MGLMultiImage::GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) {
  MGLImageBuffer* b = int32_t(iFrame) < 0 ? m_pBuffer : FrameAt(iFrame);
  if (!b) return 1;
  if (rect) *rect = mglGetImageBufferRectInRoot(b);
  return 0;
}

MGLImageObject* MGLMultiImage::GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame) {
  MGLImageBuffer* b = int32_t(iFrame) < 0 ? m_pBuffer : FrameAt(iFrame);
  if (!b) return MGLImageObject::GetAtlasImageObject(rect, iFrame);
  if (rect) *rect = mglGetImageBufferRectInRoot(b);
  MGLImageBuffer* root = mglGetRootImageBuffer(b);
  // When the selected buffer is itself the root, this image already stands for the atlas and is
  // returned as is, with no reference added here.
  if (root == b && b == m_pBuffer) return this;
  return HolderImageOf(root);
}

// Rebinds the frame's own buffer to the other image's, so the pointer in m_frames stays the same.
// A frame cannot be bound to itself; that and a missing frame or buffer return 1.
int32_t MGLMultiImage::ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect) {
  if (!image) return mglResultInvalid;
  MGLImageBuffer* f = FrameAt(iFrame);
  if (!f) return 1;
  MGLImageBuffer* other = image->GetBuffer();
  if (!other || other == f) return 1;
  return mglRebindImageBuffer(f, other, rect);
}

}  // namespace MirelGL
