/*
 * Paints shapes and images on the CPU into a locked target image, with an optional z-buffer.
 * AttachTargetImage locks the images and prepares scratch memory, draws work until
 * DetachTargetImage, and Flush hands over finished pixels in between. A draw lets
 * SetupPixelPipeline choose its converters, apply stages and blend, then describes its area as a
 * rectangle or as a list of spans, and RunPainter sends the rows through PaintRow on one thread or
 * several. Pipeline, span list and colour source are members that these rows share, so one draw
 * must finish before the next starts on the same buffer.
 */
#include "mgl_paint_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mgl_image_object.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

// The chain names one parent only. The second base, MGLDrawContextInterface, is not in it, which
// is why DynamicCast and IsKindOf ask that class separately.
ZSLRuntimeClass MGLPaintBuffer::m_RuntimeClass = {"MirelGL::MGLPaintBuffer", &MGLPaintParameterContext::m_RuntimeClass,
                                                  nullptr};

namespace {

constexpr uint32_t kFormatCompressed = 0x1000;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Fixed-point positions and steps stay within this magnitude, so a row of
// 32768 steps never overflows 64 bits; a colour index past 2^30 is beyond
// any table anyway.
constexpr int64_t kPositionLimit = int64_t(1) << 46;

int64_t Clamp64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// v to the nearest integer, halves to the even neighbour; NaN counts as 0
// and the result is clamped to +-limit.
int64_t Nearest(double v, int64_t limit) {
  if (!(v == v)) return 0;
  // The limits are tested before the cast because converting a double outside the integer's range
  // is undefined.
  if (v > double(limit)) return limit;
  if (v < -double(limit)) return -limit;
  // nearbyint follows the thread's rounding mode; halves go to the even neighbour only under the
  // default one.
  return int64_t(std::nearbyint(v));
}

// A 16.16 coefficient of the inverse affine: the 32-bit range, truncated.
int32_t Fixed16(double v) {
  v *= 65536.0;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// A 16.16 offset of the inverse affine, truncated, within +-kPositionLimit
// (far beyond any image, and no row of steps overflows from there).
int64_t FixedOffset16(double v) {
  v *= 65536.0;
  if (!(v == v)) return 0;
  if (v >= double(kPositionLimit)) return kPositionLimit;
  if (v <= -double(kPositionLimit)) return -kPositionLimit;
  return int64_t(v);
}

// (s >> 16) when inside 0..size - 1, else the nearer end.
inline int32_t ClampCoordinate(int64_t s, int32_t size) {
  // Positions outside the image repeat its edge pixel. With size 4, 0x3FFFF gives 3, 0x40000 gives
  // 4 and is pulled back to 3, and anything negative gives 0. size must be at least 1.
  if (s < 0) return 0;
  const int64_t v = s >> 16;
  return v >= size ? size - 1 : int32_t(v);
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// An R5 G6 B5 code widened by bit replication, alpha 255.
inline uint32_t Widen565(uint32_t code) {
  // Repeating the top bits at the bottom makes the full range come out exact: 31 becomes 248 | 7 =
  // 255, and 0 stays 0.
  const uint32_t r = (code >> 11) & 31, g = (code >> 5) & 63, b = code & 31;
  return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

// Per channel min(255, a + b).
inline uint32_t AddSaturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int s = 0; s < 32; s += 8) {
    const uint32_t v = ((a >> s) & 0xFF) + ((b >> s) & 0xFF);
    out |= (v > 255 ? 255 : v) << s;
  }
  return out;
}

// Colour of a gradation table at index i with weight w toward i + 1.
inline uint32_t GradationColour(const uint32_t* c, uint32_t i, uint32_t next, uint32_t w) {
  return AddSaturated(mglScaleColor(c[i], 256 - w), mglScaleColor(c[next], w));
}

// Inclusive bounds of a caller's rectangle; sizes that run past the 32-bit
// range end at its last value. A width or height below 1 is empty: its
// last column would wrap past the bottom of the range.
MGLImageBounds BoundsOf(const MGLImageRect& r) {
  if (r.w < 1 || r.h < 1) return MGLImageBounds();
  auto last = [](int32_t from, int32_t size) {
    const int64_t v = int64_t(from) + size - 1;
    return int32_t(v > INT32_MAX ? INT32_MAX : v);
  };
  return MGLImageBounds(r.x, r.y, last(r.x, r.w), last(r.y, r.h));
}

// (int)(v * 128) & 127 != 0: a fraction of 1/128 or more. Floats this
// large (or NaN) hold no fraction.
bool HasFraction128(float v) {
  // 3.5 gives 448, and 448 & 127 = 64, so there is a fraction. 3.005 gives 384.64, cut to 384 = 3
  // * 128, which counts as whole.
  const double s = double(v) * 128.0;
  if (!(std::fabs(s) < 1e15)) return false;
  return (int64_t(s) & 127) != 0;
}

}  // namespace

// ---- Heap blocks ----

bool MGLPaintBuffer::GrowableBlock::Reserve(size_t bytes) {
  if (bytes <= size) return true;
  // The new block is obtained before the old one is freed, so a failure leaves the old data
  // usable. Contents are not carried over: callers fill the block after Reserve and must not keep
  // earlier pointers into it.
  void* p = zslHeapAllocate(zslGetGlobalHeap(), bytes, 0);
  if (!p) return false;
  Free();
  data = p;
  size = bytes;
  return true;
}

void MGLPaintBuffer::GrowableBlock::Free() {
  if (data) zslHeapFree(zslGetGlobalHeap(), data, 0);
  data = nullptr;
  size = 0;
}

MGLPaintBuffer::~MGLPaintBuffer() {
  // Goes first, so that the images are unlocked while the members describing the locks are still
  // valid.
  DetachTargetImage();
  m_points.Free();
  m_spanBuffer.Free();
  m_gradationColors.Free();
  m_sourceCopy.Free();
  FreeJobs();
}

void MGLPaintBuffer::FreeJobs() {
  for (PaintJob& job : m_jobs) {
    // The four scratch rows of a job lie in this one block, so a single free releases them; the
    // reset then clears the pointers into it.
    if (job.block) zslHeapFree(zslGetGlobalHeap(), job.block, 0);
    job = PaintJob();
  }
}

namespace {

// The bytes from the first of rows rows of rowBytes bytes, pitch apart, to
// the end of the last: [lo, hi).
struct ByteRange {
  uintptr_t lo = 0, hi = 0;
  ByteRange(const uint8_t* first, intptr_t pitch, int32_t rows, size_t rowBytes) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(first);
    // The pitch may be negative, which puts the last row lowest in memory. First row at 1000,
    // pitch -64 and 3 rows give 872, so the range runs from 872 to the end of the row at 1000.
    // rows must be at least 1.
    const uintptr_t b = a + uintptr_t(pitch * intptr_t(rows - 1));
    lo = a < b ? a : b;
    hi = (a < b ? b : a) + rowBytes;
  }
  bool Overlaps(const ByteRange& o) const { return lo < o.hi && o.lo < hi; }
};

}  // namespace

bool MGLPaintBuffer::SeparateSource(size_t rowBytes, int32_t rows) {
  // Looks for memory shared between the source rows and the view of the target or z-buffer, and if
  // there is any, copies the source first. Otherwise painting one row could change source pixels
  // that another row has yet to read. Whole address ranges are compared, so two areas side by side
  // in one image count as shared too. Needs m_pSourcePixels and m_sourceInfo already set to the
  // part being drawn.
  const ByteRange source(m_pSourcePixels, m_sourceInfo.pitchLine, rows, rowBytes);
  const MGLImageRect& v = m_rectView;
  bool shared = source.Overlaps(ByteRange(TargetAt(v.x, v.y), m_targetInfo.pitchLine, v.h,
                                          size_t(v.w) * size_t(m_targetInfo.pitchPixel)));
  if (m_pZPixels)
    shared = shared || source.Overlaps(ByteRange(ZAt(v.x, v.y), m_zInfo.pitchLine, v.h, size_t(v.w) * 4));
  if (!shared) return true;
  if (!m_sourceCopy.Reserve(rowBytes * size_t(rows))) return false;
  uint8_t* copy = static_cast<uint8_t*>(m_sourceCopy.data);
  for (int32_t y = 0; y < rows; ++y)
    std::memcpy(copy + size_t(y) * rowBytes, m_pSourcePixels + intptr_t(y) * m_sourceInfo.pitchLine, rowBytes);
  m_pSourcePixels = copy;
  // The copy has its rows end to end, so only the line pitch changes; pixels were copied with
  // their stored size, and pitchPixel stays valid.
  m_sourceInfo.pitchLine = int32_t(rowBytes);
  return true;
}

ZSLObject* MGLPaintBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  // ZSLObject is reached through a named base because the two bases lead to different addresses. A
  // class that belongs to both chains gives the MGLPaintParameterContext side.
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLPaintParameterContext*>(this));
  return MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc)
             ? static_cast<ZSLObject*>(static_cast<MGLDrawContextInterface*>(this))
             : nullptr;
}

bool MGLPaintBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLDrawContextInterface::m_RuntimeClass.IsDerivedFrom(rc);
}

void MGLPaintBuffer::SetJobCountForTest(uint32_t count) {
  m_nFixedJobCount = count > kMaxJobs ? kMaxJobs : count;
  // Takes effect at once, even while a target is attached. A count of 0 returns to the processor
  // count, but only at the next AttachTargetImage.
  if (m_nFixedJobCount) m_nJobCount = m_nFixedJobCount;
}

// ---- Targets ----

int32_t MGLPaintBuffer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) {
  // Whatever was attached goes first, so a failed call leaves no target instead of the old one.
  // Returns 0 when attached, 3 without a target image, and 1 when the view is empty or a lock, a
  // format check or an allocation fails.
  ForgetGoneTargets();
  DetachTargetImage();
  if (target) target->NormalizeToTexture(8);
  if (zbuffer) zbuffer->NormalizeToTexture(8);
  if (!target) return 3;
  const MGLSize size = target->GetImageSize();
  MGLImageBounds b(0, 0, size.w - 1, size.h - 1);
  if (view && !b.Intersect(BoundsOf(*view))) return 1;
  if (b.IsEmpty()) return 1;
  const MGLImageRect rect(b.left, b.top, b.Width(), b.Height());

  auto fail = [this]() {
    DetachTargetImage();
    return 1;
  };
  m_pTargetImage = target;
  m_pTargetPixels = static_cast<uint8_t*>(target->LockBuffer(&m_targetInfo, MGLImageObject::lockReadWrite, &rect));
  if (!m_pTargetPixels) {
    m_pTargetImage = nullptr;
    return fail();
  }
  // Has to come before the first fail() that follows the lock: DetachTargetImage begins with
  // ForgetGoneTargets, which takes locked pixels with an empty reference for a deleted image and
  // would drop them without unlocking.
  m_refTargetImage.SetReference(target);
  if (m_targetInfo.format & kFormatCompressed) return fail();
  // Rows of targets that are not 4 bytes a pixel are unpacked and packed.
  if (m_targetInfo.pitchPixel != 4 && (!mglSelectPixelReader(m_targetInfo.format, m_targetInfo.depth) ||
                                       !mglSelectPixelWriter(m_targetInfo.format, m_targetInfo.depth) ||
                                       m_targetInfo.pitchPixel != int32_t(m_targetInfo.depth / 8)))
    return fail();
  if (zbuffer) {
    // Z values are floats: a z-buffer of another pixel size, or one that
    // does not cover the view, cannot take them.
    const MGLSize zs = zbuffer->GetImageSize();
    // right and bottom are inclusive, so a view that ends at column 639 needs a z-buffer at least
    // 640 wide.
    if (zs.w <= b.right || zs.h <= b.bottom) return fail();
    m_pZImage = zbuffer;
    m_pZPixels = static_cast<uint8_t*>(zbuffer->LockBuffer(&m_zInfo, MGLImageObject::lockReadWrite, &rect));
    if (!m_pZPixels) {
      m_pZImage = nullptr;
      return fail();
    }
    m_refZImage.SetReference(zbuffer);
    if (m_zInfo.pitchPixel != 4) return fail();
    // The lock gives the address of the view's corner, while later code passes whole-image
    // coordinates, so the base is moved back to pixel (0, 0). For a view at (10, 5) with a pitch
    // of 256 that is 5 * 256 + 10 * 4 = 1320 bytes. Only addresses inside the view may be used.
    m_pZPixels -= intptr_t(rect.y) * m_zInfo.pitchLine + intptr_t(rect.x) * m_zInfo.pitchPixel;
    m_zInfo.width = zs.w;
    m_zInfo.height = zs.h;
  }
  m_pTargetPixels -= intptr_t(rect.y) * m_targetInfo.pitchLine + intptr_t(rect.x) * m_targetInfo.pitchPixel;
  m_targetInfo.width = size.w;
  m_targetInfo.height = size.h;
  m_pTarget = target;
  m_pZBuffer = zbuffer;
  m_rectView = rect;
  m_bTargetWritten = m_bZWritten = false;

  if (!m_spanBuffer.Reserve(24 * size_t(rect.h) + 40)) return fail();
  const uint32_t cpus = MSystem::g_cpuLogicalCount;
  m_nJobCount = m_nFixedJobCount ? m_nFixedJobCount : cpus < 1 ? 1 : cpus > kMaxJobs ? kMaxJobs : cpus;
  // Four scratch rows a job, 4 bytes a pixel each, in one block.
  const size_t row = 4 * size_t(rect.w);
  // Every job gets its rows, not just the first m_nJobCount, because SetJobCountForTest can raise
  // the count while a target is attached.
  for (PaintJob& job : m_jobs) {
    if (job.capacity < row) {
      void* p = zslHeapAllocate(zslGetGlobalHeap(), 4 * row, 0);
      if (!p) return fail();
      if (job.block) zslHeapFree(zslGetGlobalHeap(), job.block, 0);
      job.block = p;
      job.capacity = row;
    }
    // The rows are split by capacity, not by the current width, so a block kept from a wider view
    // is divided as it was before: a capacity of 2560 puts the rows at 0, 2560, 5120 and 7680.
    uint8_t* base = static_cast<uint8_t*>(job.block);
    job.bytes = base;
    job.source = reinterpret_cast<uint32_t*>(base + job.capacity);
    job.target = reinterpret_cast<uint32_t*>(base + 2 * job.capacity);
    job.z = reinterpret_cast<uint32_t*>(base + 3 * job.capacity);
  }
  return 0;
}

int32_t MGLPaintBuffer::DetachTargetImage() {
  // Deleted images must be dropped before the unlocks below, which would otherwise call into freed
  // objects. With nothing attached the pointers are null and both unlocks are passed over.
  ForgetGoneTargets();
  if (m_pTargetImage && m_pTargetPixels) m_pTargetImage->UnlockBuffer(m_bTargetWritten ? 2 : 0);
  if (m_pZImage && m_pZPixels) m_pZImage->UnlockBuffer(m_bZWritten ? 2 : 0);
  m_bTargetWritten = m_bZWritten = false;
  m_pTargetPixels = m_pZPixels = nullptr;
  m_pTargetImage = m_pZImage = nullptr;
  m_refTargetImage.ReleaseReference();
  m_refZImage.ReleaseReference();
  m_pSourcePixels = nullptr;
  return MGLPaintParameterContext::DetachTargetImage();
}

// A locked image whose reference went empty was deleted: its pixels and
// its lock went with it.
void MGLPaintBuffer::ForgetGoneTargets() {
  const bool colorGone = m_pTargetPixels && !m_refTargetImage.GetTarget();
  const bool depthGone = m_pZPixels && !m_refZImage.GetTarget();
  if (colorGone || depthGone) ForgetDeletedTargets(colorGone, depthGone);
}

MGLImageObject* MGLPaintBuffer::GetTargetImage() {
  ForgetGoneTargets();
  return MGLPaintParameterContext::GetTargetImage();
}

MGLImageObject* MGLPaintBuffer::GetTargetZBuffer() {
  ForgetGoneTargets();
  return MGLPaintParameterContext::GetTargetZBuffer();
}

void MGLPaintBuffer::ForgetDeletedTargets(bool colorGone, bool depthGone) {
  // Losing the z-buffer alone leaves the colour target attached, and later draws simply run
  // without a depth test.
  if (depthGone) {
    m_pZImage = nullptr;
    m_pZPixels = nullptr;
    m_pZBuffer = nullptr;
  }
  if (!colorGone) return;
  // Both pointers are cleared before DetachTargetImage, which calls ForgetGoneTargets again; with
  // them null it finds nothing gone, and the recursion ends there. A z-buffer that still exists is
  // unlocked on that path.
  m_pTargetImage = nullptr;
  m_pTargetPixels = nullptr;
  DetachTargetImage();
}

int32_t MGLPaintBuffer::Flush() {
  ForgetGoneTargets();
  if (m_pTargetImage && m_pTargetPixels) m_pTargetImage->FlushBuffer(m_bTargetWritten ? 2 : 0);
  if (m_pZImage && m_pZPixels) m_pZImage->FlushBuffer(m_bZWritten ? 2 : 0);
  // The locks stay, and only the marks are reset, so the next Flush or detach passes 2 only for an
  // image painted in the meantime.
  m_bTargetWritten = m_bZWritten = false;
  return 0;
}

int32_t MGLPaintBuffer::Finish() { return Flush(); }

int32_t MGLPaintBuffer::FillClearTarget(uint32_t argb, uint64_t flags) {
  ForgetGoneTargets();
  // flags of 0 clears both colour and z. An image that is not attached is passed over, and the
  // result is still 0.
  if (m_pTargetPixels && (flags == 0 || (flags & clearTargetColor))) {
    // The colour is ARGB: stored as the pipeline would store it, so that a
    // clear and a shape of one colour agree on targets of other types and
    // depths.
    uint32_t value = argb;
    if ((m_targetInfo.format & formatTypeMask) != (formatARGB & formatTypeMask)) {
      MGLPixelLineProc second = nullptr;
      if (MGLPixelLineProc convert = mglSelectPixelConverter(m_targetInfo.format, formatARGB, &second)) {
        convert(&value, &value, 1);
        if (second) second(&value, &value, 1);
      }
    }
    if (m_targetInfo.pitchPixel != 4)
      if (MGLPixelLineProc pack = mglSelectPixelWriter(m_targetInfo.format, m_targetInfo.depth)) {
        // Starts at 0 because a narrower pixel fills only part of the four bytes.
        uint32_t packed = 0;
        pack(&packed, &value, 1);
        value = packed;
      }
    MGLImageBuffer view;
    view.InitFromImageInfo(m_targetInfo);
    view.info.width = m_rectView.w;
    view.info.height = m_rectView.h;
    view.pixels = TargetAt(m_rectView.x, m_rectView.y);
    mglFillImageBuffer(&view, &value, nullptr);
    m_bTargetWritten = true;
  }
  if (m_pZPixels && (flags == 0 || (flags & clearTargetZBuffer))) {
    for (int32_t y = 0; y < m_rectView.h; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(ZAt(m_rectView.x, m_rectView.y + y));
      for (int32_t x = 0; x < m_rectView.w; ++x) row[x] = kZFar;
    }
    m_bZWritten = true;
  }
  return 0;
}

// ---- Pipeline ----

bool MGLPaintBuffer::SetupPixelPipeline(uint64_t flags64, const MGLImageInfo& source, MGLImageObject* image,
                                        int32_t transparency, float z, uint32_t colour) {
  // Rebuilds the pipeline for one draw. All stages are reset first, since one left from the last
  // draw would run again. The result is true when rows have to pass through scratch buffers or a
  // depth test, and false when the blend stage can take the source and target rows directly. At
  // most four apply stages can be added: palette, premultiply, apply function and transparency.
  const uint32_t flags = uint32_t(flags64);
  m_typeConverter = m_typeConverter2 = m_sourceUnpacker = m_targetUnpacker = m_depthCopier = m_targetPacker = nullptr;
  m_blendStage1 = m_blendStage2 = nullptr;
  m_nApplyCount = 0;
  m_bZOrder = false;
  m_state.function = nullptr;
  m_state.zWrite = true;

  int32_t t = transparency < 0 ? 0 : transparency > 256 ? 256 : transparency;
  if (m_pTopEntry) {
    const int32_t top = m_pTopEntry->transparency < 0 ? 0 : m_pTopEntry->transparency > 256 ? 256
                                                                                             : m_pTopEntry->transparency;
    // The opacities are multiplied, not the transparencies added: 128 inside 128 gives 256 - (128
    // * 128 >> 8) = 192, and a top entry of 0 leaves t as it is. The result stays within 0 to 256.
    t = 256 - (((256 - top) * (256 - t)) >> 8);
  }
  m_state.t = t;
  m_state.zValue = z;
  m_state.applyColor = colour;

  // Block-compressed sources reach the pipeline as 32-bit type 1 pixels.
  uint32_t format = source.format, depth = source.depth;
  if (format & kFormatCompressed) {
    format = formatRGB | (format & formatFlagAlpha);
    depth = 32;
  }
  const uint32_t type = format & formatTypeMask;
  // Gray sources and sources of the target's type that carry alpha need no conversion. A source of
  // the same type without alpha still asks for a converter, which may be one that only sets alpha.
  if (type != formatGray && !(type == (m_targetInfo.format & formatTypeMask) && (format & formatFlagAlpha)))
    m_typeConverter = mglSelectPixelConverter(m_targetInfo.format, format, &m_typeConverter2);
  m_sourceUnpacker = mglSelectPixelReader(format, depth);
  // Targets with 4-byte pixels are blended in place; the others go through the job's target row,
  // which needs both a reader and a writer.
  if (m_targetInfo.pitchPixel != 4) {
    m_targetUnpacker = mglSelectPixelReader(m_targetInfo.format, m_targetInfo.depth);
    m_targetPacker = mglSelectPixelWriter(m_targetInfo.format, m_targetInfo.depth);
  }

  // Apply stages in order: palette lookup, premultiply, apply function,
  // transparency.
  const uint32_t applyByte = (flags >> 16) & 0xFF;
  if (format & formatFlagPalette) {
    // Entries that the image does not supply stay 0, so the lookup does not pick up colours of an
    // earlier palette.
    std::memset(m_state.palette, 0, sizeof m_state.palette);
    if (image) image->GetPaletteTable(m_state.palette, 256);
    // Indices carry no colour: the palette is converted once instead.
    if (m_typeConverter) {
      m_typeConverter(m_state.palette, m_state.palette, 256);
      if (m_typeConverter2) m_typeConverter2(m_state.palette, m_state.palette, 256);
    }
    // PaintRow runs the converters before the apply stages; left set, they would be applied to the
    // indices ahead of the lookup.
    m_typeConverter = m_typeConverter2 = nullptr;
    m_applyStages[m_nApplyCount++] = mglPaintPaletteRow;
  }
  // The premultiply stage is left out when the requested apply function is the alpha
  // multiplication itself, or the colours would be multiplied twice.
  if ((format & formatFlagNoProductOfAlpha) && applyByte != (paintApplyAlphaMul >> paintApplyShifter))
    m_applyStages[m_nApplyCount++] = mglPaintPremultiplyRow;
  if (applyByte)
    if (MGLPaintApplyRow apply = mglPaintApplyRow(applyByte & 15)) m_applyStages[m_nApplyCount++] = apply;

  MGLPaintBlendRow function = flags >= 0x1000000u ? mglPaintFunctionRow((flags >> 24) & 15) : nullptr;
  // Depth order without an attached z-buffer is ignored, and the draw becomes an ordinary one.
  const bool zOrder = (flags & paintWithZOrder) && m_pZPixels;
  bool tables = false;
  if (function || zOrder) {
    if (t != 0) {
      tables = true;
      // Move has a faded row of its own that mixes both sides. The other functions, and the
      // default blend under depth order, get a source weakened beforehand by an apply stage.
      if (function == mglPaintFunctionRow(paintFunctionMove >> 24 & 15))
        function = mglPaintMoveFadedRow;
      else
        m_applyStages[m_nApplyCount++] = mglPaintTransparencyRow;
    }
    if (zOrder) {
      m_bZOrder = true;
      m_state.function = function;
      m_blendStage1 = function ? mglPaintZFunctionRow : mglPaintZOverRow;
      // zWrite stays true here. The blend row works on a scratch copy of the z row, so its stores
      // go there and the z-buffer itself is not changed.
      if (flags & paintWithZOrderNoWrite)
        m_depthCopier = mglCopyPixelLine;
      else
        m_bZWritten = true;
    } else {
      m_blendStage1 = function;
    }
  } else if (!(format & formatFlagAlpha)) {
    m_blendStage1 = t == 0 ? mglPaintCopyRow : mglPaintLerpRow;
    tables = t != 0;
  } else {
    // The faded over row scales by m_state.t directly, so unlike the lerp row it needs no tables.
    m_blendStage1 = t == 0 ? mglPaintOverRow : mglPaintFadedOverRow;
  }
  // The opaque copy sets alpha itself: a converter that only sets alpha
  // would repeat it.
  if (m_blendStage1 == mglPaintCopyRow && m_typeConverter == mglConvertLineSetAlpha && !m_typeConverter2 &&
      m_nApplyCount == 0)
    m_typeConverter = nullptr;
  if (tables) m_state.MakeTables();
  m_bTargetWritten = true;
  return m_typeConverter || m_sourceUnpacker || m_targetUnpacker || m_targetPacker || m_nApplyCount || m_bZOrder;
}

// ---- Painters ----

class MGLPaintBuffer::RowProcedure : public MSystem::SParallelProcedure {
 public:
  RowProcedure(const MGLPaintBuffer* buffer, Painter painter, int32_t first, int32_t last, uint32_t* handed)
      : m_pBuffer(buffer), m_painter(painter), m_nNext(first), m_nLast(last), m_pHanded(handed) {}
  bool PrepareProcedure(void* context) override {
    PaintJob& job = *static_cast<PaintJob*>(context);
    // PrepareProcedure hands out rows and RunProcedure paints them. The row number and the counter
    // are advanced without a lock, so this relies on being called for one job at a time, while
    // RunProcedure writes only through its own job and may overlap with others.
    while (m_nNext <= m_nLast) {
      const int32_t row = m_nNext++;
      if (m_painter == Painter::kTransformed) {
        // Rows with an empty span are passed over inside the loop, so that false means no rows are
        // left and nothing else.
        if (!m_pBuffer->SpanRow(job, row)) continue;
      } else {
        m_pBuffer->RectRow(job, row);
      }
      ++*m_pHanded;
      return true;
    }
    return false;
  }
  void RunProcedure(void* context) override { m_pBuffer->PaintRow(*static_cast<PaintJob*>(context), m_painter); }

 private:
  const MGLPaintBuffer* m_pBuffer;
  Painter m_painter;
  int32_t m_nNext;
  int32_t m_nLast;
  uint32_t* m_pHanded;
};

void MGLPaintBuffer::RectRow(PaintJob& job, int32_t row) const {
  // Only the width matters here, because the row pointers already start at the clipped corner; row
  // counts from 0 at the top of the rectangle.
  job.x0 = 0;
  job.x1 = m_sourceInfo.width - 1;
  job.y = row;
  job.targetRow = m_pTargetRow + intptr_t(row) * m_targetInfo.pitchLine;
  job.zRow = m_pZRow ? m_pZRow + intptr_t(row) * m_zInfo.pitchLine : nullptr;
  job.sourceRow = m_pSourcePixels + intptr_t(row) * m_sourceInfo.pitchLine;
}

bool MGLPaintBuffer::SpanRow(PaintJob& job, int32_t y) const {
  const MGLScanSpanList* list = SpanList();
  const MGLScanSpan& s = list->Spans()[y - list->firstRow];
  // Both edges are rounded up and the end is exclusive. A span from 2.25 to 5.0 gives first pixel
  // 3 and last pixel 5 - 1 = 4, so two shapes that share an edge do not both paint a pixel on it.
  // The sums are made in 64 bits to avoid overflow near the end of the range.
  int64_t x0 = (int64_t(s.xStart) + 0xFFFF) >> 16, x1 = ((int64_t(s.xEnd) + 0xFFFF) >> 16) - 1;
  // The builders clip to the view; the painter never trusts more.
  const int64_t left = m_rectView.x, right = int64_t(m_rectView.x) + m_rectView.w - 1;
  x0 = x0 < left ? left : x0;
  x1 = x1 > right ? right : x1;
  if (x1 < x0 || y < m_rectView.y || y >= m_rectView.y + m_rectView.h) return false;
  job.x0 = int32_t(x0);
  job.x1 = int32_t(x1);
  job.y = y;
  job.targetRow = TargetAt(job.x0, y);
  job.zRow = ZAt(job.x0, y);
  job.sourceRow = nullptr;
  return true;
}

void MGLPaintBuffer::PaintRow(PaintJob& job, Painter painter) const {
  const uint32_t n = uint32_t(job.x1 - job.x0 + 1);
  // The shortcut reads the image's own memory, so it is taken only when no stage would write to
  // the source row.
  if (painter == Painter::kRectSimple) {
    m_blendStage1(m_state, reinterpret_cast<uint32_t*>(job.targetRow), nullptr,
                  reinterpret_cast<const uint32_t*>(job.sourceRow), n);
    return;
  }
  uint32_t* src = job.source;
  bool converted = false;
  if (painter == Painter::kTransformed) {
    (this->*m_colorSource)(src, job.x0, job.y, n, job.bytes);
  } else {
    const uint8_t* row = job.sourceRow;
    // Closes the gaps between stored pixels: with 3 bytes used out of 4, pixel 5 moves from offset
    // 20 to offset 15.
    if (m_nGatherBytes) {
      const size_t stored = size_t(m_sourceInfo.pitchPixel), bytes = size_t(m_nGatherBytes);
      for (uint32_t i = 0; i < n; ++i) std::memcpy(job.bytes + i * bytes, row + i * stored, bytes);
      row = job.bytes;
    }
    if (m_sourceUnpacker == mglCopyPixelLine && m_typeConverter) {
      // Copy and conversion in one pass: the converter reads the source row.
      m_typeConverter(src, row, n);
      converted = true;
    } else if (m_sourceUnpacker) {
      m_sourceUnpacker(src, row, n);
    } else {
      std::memcpy(src, row, size_t(n) * 4);
    }
  }
  // From here the order is fixed: source conversion, apply stages, blend, packing. The apply
  // stages expect pixels already in the target's colour type, and they write into src, which
  // therefore has to be the job's scratch row.
  if (m_typeConverter) {
    if (!converted) m_typeConverter(src, src, n);
    if (m_typeConverter2) m_typeConverter2(src, src, n);
  }
  uint32_t* dst = reinterpret_cast<uint32_t*>(job.targetRow);
  if (m_targetUnpacker) {
    // The target is read even for an opaque draw, because the blend row may skip pixels and the
    // whole span is written back at the end.
    m_targetUnpacker(job.target, job.targetRow, n);
    dst = job.target;
  }
  float* z = nullptr;
  if (m_bZOrder) {
    if (m_depthCopier) {
      m_depthCopier(job.z, job.zRow, n);
      z = reinterpret_cast<float*>(job.z);
    } else {
      z = reinterpret_cast<float*>(job.zRow);
    }
  }
  for (uint32_t i = 0; i < m_nApplyCount; ++i) m_applyStages[i](m_state, src, n);
  m_blendStage1(m_state, dst, z, src, n);
  if (m_blendStage2) m_blendStage2(m_state, dst, z, src, n);
  if (m_targetPacker) m_targetPacker(job.targetRow, job.target, n);
}

void MGLPaintBuffer::RunPainter(Painter painter, int64_t pixels) {
  int32_t first = 0, last = m_sourceInfo.height - 1;
  if (painter == Painter::kTransformed) {
    first = SpanList()->firstRow;
    last = SpanList()->lastRow;
  }
  // Small draws stay on the calling thread and use the scratch rows of job 0; pixels is only a
  // measure of the work and does not limit what is painted.
  if (pixels < kParallelPixels || m_nJobCount < 2) {
    ++m_counters.serialPaints;
    PaintJob& job = m_jobs[0];
    for (int32_t row = first; row <= last; ++row) {
      if (painter == Painter::kTransformed) {
        if (!SpanRow(job, row)) continue;
      } else {
        RectRow(job, row);
      }
      PaintRow(job, painter);
    }
    return;
  }
  ++m_counters.parallelPaints;
  // The procedure and its contexts live on this stack, so Execute has to be done with all rows
  // when it returns.
  RowProcedure procedure(this, painter, first, last, &m_counters.parallelRows);
  // The jobs are listed by hand, so a change of kMaxJobs needs a matching change here.
  void* contexts[kMaxJobs] = {&m_jobs[0], &m_jobs[1], &m_jobs[2], &m_jobs[3]};
  procedure.Execute(contexts, m_nJobCount);
}

void MGLPaintBuffer::PaintRectSimple() {
  RunPainter(Painter::kRectSimple, int64_t(m_sourceInfo.width) * m_sourceInfo.height);
}

void MGLPaintBuffer::PaintRectGeneric() {
  RunPainter(Painter::kRectGeneric, int64_t(m_sourceInfo.width) * m_sourceInfo.height);
}

void MGLPaintBuffer::PaintTransformedGeneric() {
  const MGLScanSpanList* list = SpanList();
  // A last row above the first one marks an empty list.
  if (list->lastRow < list->firstRow) return;
  RunPainter(Painter::kTransformed, list->pixelCount);
}

// ---- Colour sources ----

void MGLPaintBuffer::SolidSource(uint32_t* out, int32_t, int32_t, uint32_t n, uint8_t*) const {
  for (uint32_t i = 0; i < n; ++i) out[i] = m_nFillColor;
}

void MGLPaintBuffer::LinearSource(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  const uint32_t* c = static_cast<const uint32_t*>(m_gradationColors.data);
  // SetupShape picks this source only with at least one colour, so the subtraction cannot wrap.
  // With exactly one, every position gives that colour.
  const uint32_t last = m_nGradationCount - 1;
  const double gx = m_gradationStep.x, gy = m_gradationStep.y;
  const double base = (double(y) - m_gradationOrigin.y) * gy;
  for (uint32_t k = 0; k < n; ++k) {
    // Each pixel's position afresh: a rounded 16.16 step would drift, and
    // the end point must land on the last colour exactly.
    const int64_t p = Nearest(65536.0 * ((double(x) + k - m_gradationOrigin.x) * gx + base), kPositionLimit);
    if (p < 0) {
      out[k] = c[0];
      continue;
    }
    // Past the end the last colour itself, as before the start the first.
    const uint64_t index = uint64_t(p) >> 16;
    if (index >= last) {
      out[k] = c[last];
      continue;
    }
    // The upper eight bits of the fraction are the weight: position 1.5 is 98304, which gives
    // index 1 and weight 128.
    out[k] = GradationColour(c, uint32_t(index), uint32_t(index) + 1, uint32_t(p >> 8) & 255);
  }
}

void MGLPaintBuffer::RingedSource(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  const uint32_t* c = static_cast<const uint32_t*>(m_gradationColors.data);
  // SetupShape asks for at least two colours, so spans is 1 or more and the modulo below never
  // divides by zero.
  const uint32_t spans = m_nGradationCount - 1;
  // One full turn covers count - 2 table intervals, with 8 fraction bits for the weight. With two
  // colours the scale is 0, and the whole ring takes the first.
  const double scale = 256.0 * double(m_nGradationCount - 2) / kTwoPi;
  // Rows count downward, so y is negated to make angles grow counterclockwise on the screen.
  const double dy = -(double(y) - m_gradationOrigin.y);
  for (uint32_t k = 0; k < n; ++k) {
    const double theta = std::atan2(dy, double(x) + k - m_gradationOrigin.x);
    // m_fRingAngleOffset lies above one full turn and theta is never below minus half a turn, so
    // the sum stays positive.
    const int64_t h = Nearest(scale * (theta + m_fRingAngleOffset), kPositionLimit);
    // The modulo keeps i at count - 2 or less, so that i + 1 is still an entry of the table.
    const uint32_t i = uint32_t(uint64_t(h < 0 ? 0 : h) >> 8) % spans;
    out[k] = GradationColour(c, i, i + 1, uint32_t(h) & 255);
  }
}

// Image samplers: target pixel (x, y) maps to 16.16 source coordinates
// through the inverse affine, stepped by (a, b) a pixel in 64 bits.
#define MGL_SAMPLE_SETUP                                                                                   \
  const int64_t* m = m_inverseAffine;                                                                      \
  int64_t sx = int64_t(m[0]) * x + int64_t(m[2]) * y + m[4], sy = int64_t(m[1]) * x + int64_t(m[3]) * y + m[5]; \
  const int32_t w = m_sourceInfo.width, h = m_sourceInfo.height;                                          \
  const intptr_t pitch = m_sourceInfo.pitchLine, stored = m_sourceInfo.pitchPixel

void MGLPaintBuffer::Sample8(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const {
  // The source position is computed once for the row start, and each pixel to the right then adds
  // (m[0], m[1]). At double size m[0] is 0x8000, so the source column advances at every second
  // target pixel.
  MGL_SAMPLE_SETUP;
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1])
    bytes[i] = m_pSourcePixels[ClampCoordinate(sy, h) * pitch + ClampCoordinate(sx, w) * stored];
  // The raw codes are gathered first because the unpacker works on a packed row, not on single
  // pixels.
  m_sourceUnpacker(out, bytes, n);
}

void MGLPaintBuffer::Sample16(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t* bytes) const {
  MGL_SAMPLE_SETUP;
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1])
    std::memcpy(bytes + 2 * i, m_pSourcePixels + ClampCoordinate(sy, h) * pitch + ClampCoordinate(sx, w) * stored, 2);
  m_sourceUnpacker(out, bytes, n);
}

void MGLPaintBuffer::Sample24(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  MGL_SAMPLE_SETUP;
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1]) {
    const uint8_t* p = m_pSourcePixels + ClampCoordinate(sy, h) * pitch + ClampCoordinate(sx, w) * stored;
    // Reads the three bytes lowest channel first and sets alpha to 255 itself, so this sampler
    // does not use the unpacker.
    out[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
}

void MGLPaintBuffer::Sample32(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  MGL_SAMPLE_SETUP;
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1])
    out[i] = Load32(m_pSourcePixels + ClampCoordinate(sy, h) * pitch + ClampCoordinate(sx, w) * stored);
}

void MGLPaintBuffer::SampleBilinear(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  MGL_SAMPLE_SETUP;
  (void)w, (void)h, (void)pitch, (void)stored;
  // The sampler is given positions with 8 fraction bits, so 1.5 goes from 0x18000 to 0x180. The
  // clamp keeps far positions from wrapping when cut to 32 bits.
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1])
    out[i] = m_bilinear.Sample(int32_t(Clamp64(sx >> 8, INT32_MIN, INT32_MAX)),
                               int32_t(Clamp64(sy >> 8, INT32_MIN, INT32_MAX)));
}

void MGLPaintBuffer::SampleBC1(uint32_t* out, int32_t x, int32_t y, uint32_t n, uint8_t*) const {
  MGL_SAMPLE_SETUP;
  (void)stored;
  for (uint32_t i = 0; i < n; ++i, sx += m[0], sy += m[1]) {
    const int32_t px = ClampCoordinate(sx, w) + m_nBC1OriginX, py = ClampCoordinate(sy, h) + m_nBC1OriginY;
    // Blocks hold 4 by 4 pixels in 8 bytes, and a row of blocks takes four line pitches. Pixel (5,
    // 9) lies in block column 1 and block row 2, at 8 * pitch + 8.
    const uint8_t* block = m_pSourcePixels + 4 * pitch * (py >> 2) + 8 * intptr_t(px >> 2);
    const uint32_t code0 = block[0] | uint32_t(block[1]) << 8, code1 = block[2] | uint32_t(block[3]) << 8;
    // One byte holds the indices of a block row, two bits a pixel with the leftmost lowest: for
    // pixel (5, 9) that is byte 5 shifted right by 2.
    const uint32_t index = (block[4 + (py & 3)] >> (2 * (px & 3))) & 3;
    const uint32_t c0 = Widen565(code0), c1 = Widen565(code1);
    // The order of the two codes selects the palette. With code0 > code1, indices 2 and 3 are
    // mixes weighted 170 and 85, about two thirds and one third. Otherwise index 2 is the average
    // and index 3 a fully transparent 0. Halving both sides first leaves the average with alpha
    // 254, which mglPaintOverRow still treats as opaque.
    uint32_t v;
    if (index == 0)
      v = c0;
    else if (index == 1)
      v = c1;
    else if (code0 > code1)
      v = index == 2 ? AddSaturated(mglScaleColor(c0, 170u), mglScaleColor(c1, 85u))
                     : AddSaturated(mglScaleColor(c0, 85u), mglScaleColor(c1, 170u));
    else
      v = index == 2 ? ((c0 >> 1) & 0x7F7F7F7Fu) + ((c1 >> 1) & 0x7F7F7F7Fu) : 0;
    out[i] = v;
  }
}

#undef MGL_SAMPLE_SETUP

// ---- Shapes ----

void MGLPaintBuffer::SetupShape(uint64_t flags, uint32_t argb) {
  m_nFillColor = argb;
  // A gradation without enough colours paints the solid colour.
  if (m_nGradationMode == 1 && m_nGradationCount >= 1)
    m_colorSource = &MGLPaintBuffer::LinearSource;
  else if (m_nGradationMode == 2 && m_nGradationCount >= 2)
    m_colorSource = &MGLPaintBuffer::RingedSource;
  else
    m_colorSource = &MGLPaintBuffer::SolidSource;
  // Shapes use the same pipeline as images by posing as a 32-bit formatARGB source, with no
  // transparency of their own and a z of 0.
  MGLImageInfo pseudo;
  pseudo.format = formatARGB;
  pseudo.depth = 32;
  pseudo.pitchPixel = 4;
  SetupPixelPipeline(GetPaintFlags() | flags, pseudo, nullptr, 0, 0.0f, 0);
}

int32_t MGLPaintBuffer::DrawPoints(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                   uint64_t flags) {
  // A colour of 0 is refused only when no gradation is set, because a gradation brings its own
  // colours.
  if (!AttachedAlive() || (count && !points) || (m_nGradationMode == 0 && argb == 0)) return 3;
  SetupShape(flags, argb);
  MGLAffine top;
  const bool transformed = TopTransformation(&top);
  MGLScanSpanList* list = SpanList();
  for (uint32_t i = 0; i < count; ++i) {
    const S2DFloatVector p = transformed ? top.Transform(points[i]) : points[i];
    if (!(p.x == p.x) || !(p.y == p.y)) continue;  // no place for NaN
    const int64_t x = Nearest(p.x, kPositionLimit), y = Nearest(p.y, kPositionLimit);
    if (x < m_rectView.x || x >= int64_t(m_rectView.x) + m_rectView.w || y < m_rectView.y ||
        y >= int64_t(m_rectView.y) + m_rectView.h)
      continue;
    // Each point becomes a list of one row and one pixel in the shared span buffer, and is painted
    // before the next point overwrites it.
    list->firstRow = list->lastRow = int32_t(y);
    list->pixelCount = 1;
    list->Spans()[0].xStart = int32_t(uint32_t(x) << 16);
    // The end reaches just short of the next pixel so that SpanRow's rounding gives the column
    // back: x = 7 is stored as 0x70000 to 0x7FFFF, which reads as 7 to 8 - 1 = 7.
    list->Spans()[0].xEnd = int32_t((uint32_t(x) << 16) + 0xFFFFu);
    PaintTransformedGeneric();
  }
  return 0;
}

// The line builder's rows cover the columns xStart >> 16 .. xEnd >> 16;
// the painter reads whole-pixel edges.
void MGLPaintBuffer::NormaliseLineSpans() {
  MGLScanSpanList* list = SpanList();
  for (int32_t y = list->firstRow; y <= list->lastRow; ++y) {
    MGLScanSpan& s = list->Spans()[y - list->firstRow];
    // Columns 3 to 5 become 0x30000 and 0x5FFFF, which SpanRow reads as pixels 3, 4 and 5. Left as
    // they were, a start with a fraction would round up and lose its first pixel.
    const uint32_t first = uint32_t(s.xStart) >> 16, last = uint32_t(s.xEnd) >> 16;
    s.xStart = int32_t(first << 16);
    s.xEnd = int32_t((last << 16) + 0xFFFFu);
  }
}

int32_t MGLPaintBuffer::DrawThinLines(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                      uint64_t flags) {
  if (!AttachedAlive() || (count && !points) || (m_nGradationMode == 0 && argb == 0)) return 3;
  SetupShape(flags, argb);
  MGLAffine top;
  const bool transformed = TopTransformation(&top);
  const MGLImageBounds view = ViewBounds();
  // count is the number of lines, not of points: line i runs from points[i] to points[i + 1], so
  // the array must hold count + 1 points.
  for (uint32_t i = 0; i < count; ++i) {
    const S2DFloatVector& a = points[i];
    const S2DFloatVector& b = points[i + 1];
    // Each line after the first leaves out its starting pixel, which the line before has painted;
    // a translucent colour would otherwise be blended twice at the joints.
    uint32_t f = i > 0 ? kMGLScanLineSkipFirst : 0;
    // A line that comes back to the first point leaves out its last pixel for the same reason, so
    // a closed outline has no doubled corner.
    if (b.x == points[0].x && b.y == points[0].y) f |= kMGLScanLineSkipSecond;
    const S2DFloatVector ta = transformed ? top.Transform(a) : a, tb = transformed ? top.Transform(b) : b;
    if (!mglScanLine(SpanList(), view, ta, tb, f)) continue;
    NormaliseLineSpans();
    PaintTransformedGeneric();
  }
  return 0;
}

int32_t MGLPaintBuffer::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double,
                                    uint64_t flags) {
  if (!AttachedAlive()) return 3;
  if (count < 3 || !points || count > uint32_t(INT32_MAX) || (m_nGradationMode == 0 && argb == 0)) return 3;
  if (!m_spanBuffer.data) return 1;
  const S2DFloatVector* pts = points;
  MGLAffine top;
  if (TopTransformation(&top)) {
    // The mapped points go into the buffer's own block, so the caller's array is left as it was.
    if (!m_points.Reserve(size_t(count) * sizeof(S2DFloatVector))) return 1;
    S2DFloatVector* mapped = static_cast<S2DFloatVector*>(m_points.data);
    top.TransformPoints(mapped, points, count);
    pts = mapped;
  }
  // A polygon with nothing inside the view is a success, not an error, and returns before any
  // pipeline is set up.
  if (!mglScanPolygon(SpanList(), ViewBounds(), pts, int32_t(count), nullptr)) return 0;
  SetupShape(flags, argb);
  PaintTransformedGeneric();
  return 0;
}

int32_t MGLPaintBuffer::FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                                      uint64_t flags) {
  // The far edges are added in 64 bits, so a large x + w cannot overflow. Going through
  // FillPolygon means that the current transformation turns or scales the rectangle too.
  const float l = float(x), t = float(y), r = float(int64_t(x) + w), b = float(int64_t(y) + h);
  const S2DFloatVector corners[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
  return FillPolygon(corners, 4, argb, z, flags);
}

int32_t MGLPaintBuffer::FreeGradation() {
  // Only the mode is reset; the colour block stays allocated for the next gradation.
  m_nGradationMode = 0;
  return 0;
}

int32_t MGLPaintBuffer::SetLinearGradation(const S2DFloatVector& start, const S2DFloatVector& end,
                                           const uint32_t* colors, uint32_t count) {
  if (count && !colors) return 3;
  // If this fails the gradation set before remains whole, because the count, the mode and the old
  // block are still untouched.
  if (!m_gradationColors.Reserve(size_t(count) * 4)) return 1;
  if (count) std::memcpy(m_gradationColors.data, colors, size_t(count) * 4);
  m_nGradationCount = count;
  const double dx = double(end.x) - start.x, dy = double(end.y) - start.y, l2 = dx * dx + dy * dy;
  // Scales the direction so that its dot product with a pixel's offset gives 0 at start and count
  // - 1 at end. From (0, 0) to (100, 0) with 3 colours the step is 100 * 2 / 10000 = 0.02, so x =
  // 75 lies at 1.5, halfway between the second and third colour. When both points coincide the
  // step is 0 and the first colour is used everywhere.
  const double k = l2 > 0 ? (double(count) - 1) / l2 : 1.0;
  m_gradationOrigin = start;
  m_gradationStep = S2DFloatVector(float(dx * k), float(dy * k));
  m_nGradationMode = 1;
  return 0;
}

int32_t MGLPaintBuffer::SetRingedGradation(const S2DFloatVector& centre, double angle, const uint32_t* colors,
                                           uint32_t count) {
  if (count && !colors) return 3;
  if (!m_gradationColors.Reserve(size_t(count) * 4)) return 1;
  if (count) std::memcpy(m_gradationColors.data, colors, size_t(count) * 4);
  m_nGradationCount = count;
  m_gradationOrigin = centre;
  // (2 floor(angle / 2pi) + 4) pi - angle is 4 pi less angle's remainder
  // in [0, 2pi): taken so, huge angles lose nothing to cancellation.
  double rest = std::fmod(angle, kTwoPi);
  if (rest < 0) rest += kTwoPi;
  m_fRingAngleOffset = float(2.0 * kTwoPi - rest);
  m_nGradationMode = 2;
  return 0;
}

// ---- Images ----

int32_t MGLPaintBuffer::DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) {
  if (!AttachedAlive() || !image) return 3;
  // The flags of the context and of the call are combined, and only the low 32 bits are kept, the
  // part that the pipeline reads.
  uint64_t flags = (GetPaintFlags() | param.nFlags) & 0xFFFFFFFFu;
  if (image->GetBufferFlags() & MGLImageObject::bufferSampleNoSmooth) flags |= paintUnsmoothStretch;
  double px = param.ptPaint.x, py = param.ptPaint.y;
  // Positions given in 16.16 are turned into pixels here: 98304 becomes 1.5.
  if (flags & paintFixedPosition) {
    px /= 65536.0;
    py /= 65536.0;
  }
  MGLAffine own = param.pAffine ? *param.pAffine : MGLAffine();
  // The paint position is added to the image's own translation, so the image is scaled or turned
  // about its own origin and then moved.
  own.a13 = float(px + own.a13);
  own.a23 = float(py + own.a23);
  MGLAffine m, current;
  if (TopTransformation(&current))
    m.Product(current, own);
  else
    m = own;

  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 1;
  const bool compressed = (info.format & kFormatCompressed) != 0;
  const bool generic = SetupPixelPipeline(flags, info, image, param.nTransparency, param.zOrder, param.rgbColorParam);
  const bool smooth = (flags & paintSmoothStretch) && !(flags & paintUnsmoothStretch);
  // An image that is only shifted takes the cheaper rectangle path. Smoothing asks for whole-pixel
  // offsets as well, since a shift of 0.5 has to mix neighbours. The tests are written as !(x <=
  // e) so that a NaN in the matrix goes to the transformed path.
  const double e = 1e-5;
  const bool transformed =
      ((flags & paintPolygonShaped) && param.pVertices) || compressed || !(std::fabs(m.a11 - 1.0) <= e) ||
      !(std::fabs(m.a21) <= e) || !(std::fabs(m.a12) <= e) || !(std::fabs(m.a22 - 1.0) <= e) ||
      (smooth && (HasFraction128(m.a13) || HasFraction128(m.a23)));
  if (transformed) return DrawImageTransformed(m, flags, param, image, clip, compressed);
  return DrawImageRect(m, image, clip, generic);
}

int32_t MGLPaintBuffer::DrawImageRect(const MGLAffine& m, MGLImageObject* image, const MGLImageRect* clip,
                                      bool generic) {
  const int64_t limit = int64_t(1) << 40;
  // The limit keeps the 64-bit sums below from overflowing, while a position that far out is
  // clipped away in any case.
  int64_t x0 = Nearest(m.a13, limit), y0 = Nearest(m.a23, limit);
  const MGLSize size = image->GetImageSize();
  MGLImageBounds part(0, 0, size.w - 1, size.h - 1);
  if (clip && !part.Intersect(BoundsOf(*clip))) return 0;
  if (part.IsEmpty()) return 0;
  int64_t sx = part.left, sy = part.top, w = part.Width(), h = part.Height();
  // Clipping on the left or top moves the source start by the same amount. An image 50 wide at x =
  // -10 in a view starting at 0 gives sx = 10, w = 40 and x0 = 0.
  if (x0 < m_rectView.x) {
    const int64_t d = m_rectView.x - x0;
    sx += d, w -= d, x0 = m_rectView.x;
  }
  if (y0 < m_rectView.y) {
    const int64_t d = m_rectView.y - y0;
    sy += d, h -= d, y0 = m_rectView.y;
  }
  // The width can become negative here when the image lies wholly past the view, which the test
  // below catches together with 0.
  w = std::min<int64_t>(w, int64_t(m_rectView.x) + m_rectView.w - x0);
  h = std::min<int64_t>(h, int64_t(m_rectView.y) + m_rectView.h - y0);
  if (w < 1 || h < 1) return 0;
  const MGLImageRect rect{int32_t(sx), int32_t(sy), int32_t(w), int32_t(h)};
  m_pSourcePixels = static_cast<const uint8_t*>(image->LockBuffer(&m_sourceInfo, MGLImageObject::lockRead, &rect));
  if (!m_pSourcePixels) return 1;
  // Rows are read 4 bytes a pixel unless an unpacker reads them. Pixels
  // stored in more bytes than their depth needs are gathered first: the
  // unpackers read packed rows.
  const int32_t bytes = int32_t((m_sourceInfo.depth + 7) / 8), stored = m_sourceInfo.pitchPixel;
  m_nGatherBytes = stored > bytes && bytes >= 1 && bytes <= 4 ? bytes : 0;
  // Gathering needs a scratch row, and the simple painter returns before it would get to that
  // step.
  if (m_nGatherBytes) generic = true;
  // Without an unpacker PaintRow takes 4 bytes for each pixel, so any other size would read past
  // the row.
  if (!m_sourceUnpacker && (m_nGatherBytes ? bytes : stored) != 4) {
    image->UnlockBuffer(MGLImageObject::lockRead);
    m_pSourcePixels = nullptr;
    m_nGatherBytes = 0;
    return 3;
  }
  // RunPainter takes its row count and RectRow its width from these fields, so they must describe
  // the clipped part.
  m_sourceInfo.width = rect.w;
  m_sourceInfo.height = rect.h;
  // The copy is measured with the stored pixel size, so the gaps are kept and gathering works on
  // it in the same way.
  if (!SeparateSource(size_t(rect.w) * size_t(stored), rect.h)) {
    image->UnlockBuffer(MGLImageObject::lockRead);
    m_pSourcePixels = nullptr;
    m_nGatherBytes = 0;
    return 1;
  }
  m_pTargetRow = TargetAt(int32_t(x0), int32_t(y0));
  m_pZRow = ZAt(int32_t(x0), int32_t(y0));
  if (m_sourceUnpacker || generic) {
    // The apply stages work on a copy, never on the source image.
    if (!m_sourceUnpacker) m_sourceUnpacker = mglCopyPixelLine;
    PaintRectGeneric();
  } else {
    PaintRectSimple();
  }
  image->UnlockBuffer(MGLImageObject::lockRead);
  m_pSourcePixels = nullptr;
  m_nGatherBytes = 0;
  m_sourceCopy.Free();
  return 0;
}

int32_t MGLPaintBuffer::DrawImageTransformed(const MGLAffine& m, uint64_t flags, const MGLPaintParam& param,
                                             MGLImageObject* image, const MGLImageRect* clip, bool compressed) {
  // The whole image is locked, without a rectangle, and the part to be drawn is cut out below by
  // moving the pixel base or the block origin.
  m_pSourcePixels = static_cast<const uint8_t*>(image->LockBuffer(&m_sourceInfo, MGLImageObject::lockRead, nullptr));
  if (!m_pSourcePixels) return 1;
  // Every exit after the lock goes through here, so that the image is unlocked and the copy freed
  // on failures as well.
  auto finish = [&](int32_t result) {
    image->UnlockBuffer(MGLImageObject::lockRead);
    m_pSourcePixels = nullptr;
    m_sourceCopy.Free();
    return result;
  };
  const int32_t bytes = int32_t(m_sourceInfo.depth / 8), stored = m_sourceInfo.pitchPixel;
  if (!compressed && (bytes < 1 || bytes > 4 || stored < bytes)) return finish(3);
  // Sample8 and Sample16 call the unpacker without testing it, so its absence has to be caught
  // here.
  if (!compressed && bytes <= 2 && !m_sourceUnpacker) return finish(3);
  MGLImageBounds part(0, 0, m_sourceInfo.width - 1, m_sourceInfo.height - 1);
  if (clip && !part.Intersect(BoundsOf(*clip))) return finish(0);
  if (part.IsEmpty()) return finish(0);
  m_nBC1OriginX = m_nBC1OriginY = 0;
  if (compressed) {
    // Blocks are addressed from the image's first block.
    m_nBC1OriginX = part.left;
    m_nBC1OriginY = part.top;
  } else {
    m_pSourcePixels += intptr_t(part.top) * m_sourceInfo.pitchLine + intptr_t(part.left) * stored;
  }
  // From here on the part is the whole source: position (0, 0) is its corner, and the clamping
  // samplers stop at its edges, so pixels outside the clip are not picked up.
  m_sourceInfo.width = part.Width();
  m_sourceInfo.height = part.Height();
  // Compressed sources skip this step; AttachTargetImage refuses compressed targets, so such an
  // image is never the colour target as well.
  if (!compressed && !SeparateSource(size_t(part.Width()) * size_t(stored), part.Height())) return finish(1);

  const bool shaped = (flags & paintPolygonShaped) && param.pVertices;
  // A negative vertex count becomes 0 and is then refused together with the other counts below 3.
  const uint32_t count = shaped ? uint32_t(param.countVertex < 0 ? 0 : param.countVertex) : 4;
  if (shaped && count < 3) return finish(3);
  if (!m_points.Reserve(size_t(count) * sizeof(S2DFloatVector))) return finish(1);
  S2DFloatVector* pts = static_cast<S2DFloatVector*>(m_points.data);
  if (shaped) {
    // The vertices come as a flat list of x, y pairs in source coordinates, and go through the
    // same matrix as the four corners would.
    for (uint32_t i = 0; i < count; ++i) pts[i] = S2DFloatVector(param.pVertices[2 * i], param.pVertices[2 * i + 1]);
  } else {
    const float w = float(m_sourceInfo.width), h = float(m_sourceInfo.height);
    pts[0] = S2DFloatVector(0, 0), pts[1] = S2DFloatVector(w, 0), pts[2] = S2DFloatVector(w, h),
    pts[3] = S2DFloatVector(0, h);
  }
  m.TransformPoints(pts, pts, count);
  if (!mglScanPolygon(SpanList(), ViewBounds(), pts, int32_t(count), nullptr)) return finish(0);

  const bool smooth = (flags & paintSmoothStretch) && !(flags & paintUnsmoothStretch);
  if (compressed)
    m_colorSource = &MGLPaintBuffer::SampleBC1;
  else if (bytes == 1)
    m_colorSource = &MGLPaintBuffer::Sample8;
  else if (bytes == 2)
    m_colorSource = &MGLPaintBuffer::Sample16;
  else if (bytes == 3)
    m_colorSource = &MGLPaintBuffer::Sample24;
  else if (stored == 4 && smooth) {
    // Only pixels stored in 4 bytes are smoothed; the other sizes use their nearest-pixel samplers
    // even when smoothing was asked for. The setup has to follow SeparateSource, which may have
    // moved the pixels.
    m_bilinear.Setup(m_pSourcePixels, m_sourceInfo);
    m_colorSource = &MGLPaintBuffer::SampleBilinear;
  } else {
    m_colorSource = &MGLPaintBuffer::Sample32;
  }

  const double det = double(m.a11) * m.a22 - double(m.a12) * m.a21;
  // A nearly singular matrix has no usable inverse; k then stays at the small determinant itself,
  // so no division by it takes place.
  const double k = std::fabs(det) > MGLAffine::kSingular ? 1.0 / det : det;
  // The first four entries are the inverse matrix in 16.16, in the order the samplers step through
  // them. A scale of 2 has determinant 4 and k = 0.25, so a22 * k = 0.5 is stored as 32768.
  m_inverseAffine[0] = Fixed16(m.a22 * k);
  m_inverseAffine[1] = Fixed16(-m.a21 * k);
  m_inverseAffine[2] = Fixed16(-m.a12 * k);
  m_inverseAffine[3] = Fixed16(m.a11 * k);
  // The translation is carried back through the inverse. With a scale of 2 and a shift of 10 this
  // is -(2 * 10) * 0.25 = -5, so target column 10 maps to 10 * 0.5 - 5 = 0, the first source
  // column.
  m_inverseAffine[4] = FixedOffset16(-(double(m.a22) * m.a13 - double(m.a12) * m.a23) * k);
  m_inverseAffine[5] = FixedOffset16(-(double(m.a11) * m.a23 - double(m.a21) * m.a13) * k);
  PaintTransformedGeneric();
  return finish(0);
}

}  // namespace MirelGL
