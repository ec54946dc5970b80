// Allocation, viewing, naming and release of image buffer records, and the
// pixel and name blocks behind them (layout in mgl_image_buffer.h).
#include "common/mirelgl/mgl_image_buffer.h"

#include <cstring>

#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "platform/atomic.h"
#include "platform/virtual_memory.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/s_heap_memory.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

MGLImageBuffer* MGLImageBuffer::ptrFirstBufChain = nullptr;
uint32_t g_defaultImageFormat = formatARGB;
uint32_t g_defaultImageDepth = 32;
int32_t g_countUsedImageBuffer = 0;
int64_t g_bytesUsedImageBuffer = 0;
int64_t g_bytesMaxUsedImageBuffer = 0;

namespace {

// The words in front of a pixel or name block. A mapped block is a
// mapping of its own that reads as zero (a large cleared pixel block), not
// a block of the standard heap.
struct BlockHeader {
  int32_t count;
  uint32_t length;
  uint32_t mapped;
  uint32_t unused;
};
static_assert(sizeof(BlockHeader) == 16, "four 32-bit words: blocks keep the alignment of what holds them");

// Cleared pixel blocks from this size on are mappings of their own: their
// pages come into being when first touched, so a buffer that a header
// names and little data fills costs no clearing of all of it.
constexpr size_t kMappedBlockBytes = size_t(1) << 20;

BlockHeader* HeaderOf(void* block) { return static_cast<BlockHeader*>(block) - 1; }

// Open MGLUnclearedPixelScope objects on this thread.
thread_local int t_unclearedScopes = 0;

uint64_t RoundUpToPowerOf2(uint64_t n) {
  if (n == 0) return 0;
  uint64_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Bytes from a line's start to the pixel at column x.
int64_t ColumnOffset(const MGLImageInfo& info, int32_t x) {
  if (info.depth < 8) return (int64_t(x) * info.depth) / 8;
  return int64_t(x) * info.pitchPixel;
}

void FreePalette(uint32_t* palette) {
  if (palette) zsl_stub_free(palette);
}

// The width of one side of a side-by-side root: the requested width, which
// a root rounded to powers of two no longer stores in its width field.
int32_t SideWidth(const MGLImageBuffer* root) {
  return root->frameSize.w > 0 ? root->frameSize.w : root->info.width;
}

}  // namespace

void* MGLImageBuffer::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void MGLImageBuffer::operator delete(void* pointer) noexcept { zslHeapFree(nullptr, pointer, 0); }

void MGLImageBuffer::InitFromImageInfo(const MGLImageInfo& src) {
  info = src;
  palette = nullptr;
  pixels = nullptr;
  flags = 0;
  flagsHigh = 0;
  interfaces = nullptr;
  name = nullptr;
  parent = nullptr;
  placement = MGLImageRect();
  references = 0;
  frames = 1;
  frameSize = MGLSize();
}

bool MGLImageBuffer::InitView(const MGLImageBuffer* source, const MGLImageRect& rect) {
  info = source->info;
  palette = source->palette;
  pixels = source->pixels;
  flags = source->flags;
  flagsHigh = source->flagsHigh;
  // Corners in 64 bits: x + w - 1 may not fit 32.
  int64_t left = rect.x, top = rect.y;
  int64_t right = int64_t(rect.x) + rect.w - 1, bottom = int64_t(rect.y) + rect.h - 1;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > int64_t(source->info.width) - 1) right = int64_t(source->info.width) - 1;
  if (bottom > int64_t(source->info.height) - 1) bottom = int64_t(source->info.height) - 1;
  if (right < left || bottom < top) {
    info.width = 0;
    info.height = 0;
    return false;
  }
  info.width = int32_t(right - left + 1);
  info.height = int32_t(bottom - top + 1);
  if (pixels) pixels += ColumnOffset(info, int32_t(left)) + int64_t(info.pitchLine) * top;
  placement = MGLImageRect(int32_t(left), int32_t(top), info.width, info.height);
  return true;
}

int32_t mglSetDefaultImageFormat(uint32_t format, uint32_t depth) {
  g_defaultImageFormat = format;
  g_defaultImageDepth = depth;
  return 0;
}

// --- Pixel and name blocks ---

namespace {

void* AllocateBlock(size_t length, bool cleared) {
  MSystem::SHeapMemory* heap = MSystem::g_pStdHeap;
  if (!heap || length > mglImageMaxBlockBytes) return nullptr;
  BlockHeader* header = nullptr;
  if (cleared && length >= kMappedBlockBytes) {
    header = static_cast<BlockHeader*>(platform::CommitMemory(length + sizeof(BlockHeader)));
    if (!header) return nullptr;
    header->mapped = 1;
  } else {
    header = static_cast<BlockHeader*>(heap->Allocate(length + sizeof(BlockHeader), MSystem::SHeapMemory::kQuiet));
    if (!header) return nullptr;
    header->mapped = 0;
    if (cleared) std::memset(header + 1, 0, length);
  }
  header->count = 1;
  header->length = uint32_t(length);
  header->unused = 0;
  __atomic_add_fetch(&g_countUsedImageBuffer, 1, __ATOMIC_SEQ_CST);
  int64_t total = __atomic_add_fetch(&g_bytesUsedImageBuffer, int64_t(length), __ATOMIC_SEQ_CST);
  int64_t peak = __atomic_load_n(&g_bytesMaxUsedImageBuffer, __ATOMIC_RELAXED);
  while (total > peak &&
         !__atomic_compare_exchange_n(&g_bytesMaxUsedImageBuffer, &peak, total, true, __ATOMIC_SEQ_CST,
                                      __ATOMIC_RELAXED)) {
  }
  return header + 1;
}

}  // namespace

void* mglAllocateImageMemory(size_t length) { return AllocateBlock(length, false); }

int32_t mglAddRefImageMemory(void* block) {
  if (!block) return 0;
  return platform::InterlockedIncrement(&HeaderOf(block)->count);
}

int32_t mglReleaseImageMemory(void* block) {
  if (!block) return 0;
  BlockHeader* header = HeaderOf(block);
  int32_t count = platform::InterlockedDecrement(&header->count);
  if (count != 0) return count;
  __atomic_sub_fetch(&g_countUsedImageBuffer, 1, __ATOMIC_SEQ_CST);
  __atomic_sub_fetch(&g_bytesUsedImageBuffer, int64_t(header->length), __ATOMIC_SEQ_CST);
  if (header->mapped) platform::ReleaseMemory(header, size_t(header->length) + sizeof(BlockHeader));
  else if (MSystem::g_pStdHeap) MSystem::g_pStdHeap->Free(header);
  return 0;
}

char16_t* mglDuplicateImageString(const char16_t* text) {
  if (!text) return nullptr;
  size_t length = 0;
  while (text[length]) ++length;
  size_t bytes = (length + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(mglAllocateImageMemory(bytes));
  if (copy) std::memcpy(copy, text, bytes);
  return copy;
}

// --- Buffers ---

MGLUnclearedPixelScope::MGLUnclearedPixelScope() { ++t_unclearedScopes; }
MGLUnclearedPixelScope::~MGLUnclearedPixelScope() { --t_unclearedScopes; }

namespace {

// The layout mglAllocateImageBuffer gives a root for info and flags: its
// information (format, depth, sizes and pitches) and its pixel block size.
// False for what it refuses.
bool LayOutRoot(const MGLImageInfo& info, uint64_t flags, MGLImageInfo& ri, uint64_t& blockBytes) {
  // Sizes that no field or block could hold are refused before anything is
  // allocated.
  if (info.width < 0 || info.height < 0 || info.width > mglImageMaxSide || info.height > mglImageMaxSide)
    return false;
  ri = info;
  if ((info.format & formatTypeMask) == 0) {
    ri.format = g_defaultImageFormat;
    ri.depth = g_defaultImageDepth;
  } else if (flags & bufFlagDepth32) {
    ri.depth = 32;
  }

  const bool sideBySide = (info.format & formatFlagSideBySide) != 0;
  int64_t w = int64_t(info.width) * (sideBySide ? 2 : 1);
  int64_t h = info.height;
  int64_t pitchPixel = info.pitchPixel;
  if (pitchPixel < int64_t((ri.depth + 7) / 8)) pitchPixel = (ri.depth + 7) / 8;
  int64_t lineBytes = (int64_t(ri.depth) * w + 7) / 8;
  int64_t pitchLine = info.pitchLine;
  if (pitchLine < lineBytes) pitchLine = (lineBytes + 7) & ~int64_t(7);
  if (flags & bufFlagPowerOf2) {
    w = int64_t(RoundUpToPowerOf2(uint64_t(w)));
    h = int64_t(RoundUpToPowerOf2(uint64_t(h)));
    pitchLine = pitchPixel * w;
  } else if (flags & bufFlagPacked) {
    pitchLine = lineBytes;
  }
  if (w == 0) {
    w = 1;
    pitchLine = pitchPixel;
  }
  if (h == 0) h = 1;
  // The stored width keeps the requested one unless rounding changed it.
  int64_t storedWidth = (flags & bufFlagPowerOf2) ? w : (info.width ? info.width : 1);
  blockBytes = uint64_t(pitchLine) * uint64_t(h);
  if (pitchPixel > INT32_MAX || pitchLine > INT32_MAX || storedWidth > INT32_MAX || h > INT32_MAX ||
      blockBytes > mglImageMaxBlockBytes)
    return false;
  ri.width = int32_t(storedWidth);
  ri.height = int32_t(h);
  ri.pitchPixel = int32_t(pitchPixel);
  ri.pitchLine = int32_t(pitchLine);
  return true;
}

}  // namespace

uint64_t mglImageBufferBytes(const MGLImageInfo& info, uint64_t flags, MGLImageInfo* made) {
  MGLImageInfo ri;
  uint64_t blockBytes = 0;
  if (!LayOutRoot(info, flags, ri, blockBytes)) return UINT64_MAX;
  if (made) {
    *made = ri;
    made->width = info.width ? info.width : 1;
    made->height = info.height ? info.height : 1;
  }
  return (flags & bufFlagNoPixels) ? 0 : blockBytes;
}

MGLImageBuffer* mglAllocateImageBuffer(const MGLImageInfo& info, uint64_t flags) {
  MGLImageInfo layout;
  uint64_t blockBytes = 0;
  if (!LayOutRoot(info, flags, layout, blockBytes)) return nullptr;

  MGLImageBuffer* record = new MGLImageBuffer;
  if (!record) return nullptr;
  record->InitFromImageInfo(info);
  record->SetFlags(flags);
  record->frames = 1;
  record->frameSize = MGLSize(info.width, info.height);

  MGLImageInfo& ri = record->info;
  ri.format = layout.format;
  ri.depth = layout.depth;
  ri.width = layout.width;
  ri.height = layout.height;
  ri.pitchPixel = layout.pitchPixel;
  ri.pitchLine = layout.pitchLine;

  if (ri.format & formatFlagPalette) {
    record->palette = static_cast<uint32_t*>(zsl_stub_malloc(256 * sizeof(uint32_t)));
    if (record->palette)
      for (uint32_t i = 0; i < 256; ++i) record->palette[i] = i * 0x01010101u;
  }
  if (!(flags & bufFlagNoPixels)) {
    record->pixels = static_cast<uint8_t*>(AllocateBlock(size_t(blockBytes), t_unclearedScopes == 0));
  }

  // A width or height of 0 is served as 1.
  const int32_t wantW = info.width ? info.width : 1, wantH = info.height ? info.height : 1;
  if (ri.width == wantW && ri.height == wantH) {
    record->references = 1;
    return record;
  }
  // An enlarged root is handed out as a view of the requested size, which
  // keeps the root alive.
  record->references = 0;
  MGLImageRect whole(0, 0, wantW, wantH);
  MGLImageBuffer* view = mglCreateSubImageBuffer(record, &whole, 0);
  if (!view) {
    record->references = 1;
    mglReleaseImageBuffer(record);
  }
  return view;
}

MGLImageBuffer* mglCreateSubImageBuffer(MGLImageBuffer* source, const MGLImageRect* rect, int32_t side) {
  if (!source) return nullptr;
  MGLImageBuffer* record = new MGLImageBuffer;
  if (!record) return nullptr;

  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  MGLImageBuffer* root = source->parent ? source->parent : source;
  const bool sideBySide = (root->info.format & formatFlagSideBySide) != 0;
  const int32_t k = (sideBySide && side >= 0 && side < 2) ? side : 0;
  const bool both = sideBySide && side == -1;
  const int32_t sideWidth = SideWidth(root);

  MGLImageRect area;
  if (source->parent) {
    area = source->placement;
    if (rect) {
      MGLImageBounds b = MGLImageBounds::FromRect(MGLImageRect(rect->x + area.x, rect->y + area.y, rect->w, rect->h));
      if (b.Intersect(MGLImageBounds::FromRect(area)))
        area = MGLImageRect(b.left, b.top, b.Width(), b.Height());
      else
        area = MGLImageRect();
    }
  } else {
    area = rect ? *rect : MGLImageRect(0, 0, root->info.width, root->info.height);
  }
  // On a side-by-side root whose width field holds the rounded line, a view
  // stays inside one side so that the side offset keeps it in its line.
  if (sideBySide && sideWidth < root->info.width) {
    MGLImageBounds b = MGLImageBounds::FromRect(area);
    if (b.Intersect(MGLImageBounds(0, 0, sideWidth - 1, root->info.height - 1)))
      area = MGLImageRect(b.left, b.top, b.Width(), b.Height());
    else
      area = MGLImageRect();
  }

  const bool ok = record->InitView(root, area);
  record->parent = root;
  if (ok && record->pixels) record->pixels += ColumnOffset(record->info, k * sideWidth);
  if (source->parent) {
    // The root's flags with the face and slice of the source view.
    record->flags = (root->flags & ~bufFlagFaceMask) | (source->flags & bufFlagFaceMask);
    record->flagsHigh = (root->flagsHigh & ~bufFlagHighSliceMask) | (source->flagsHigh & bufFlagHighSliceMask);
  }
  if (both) record->info.width *= 2;
  platform::InterlockedIncrement(&root->references);
  record->references = 1;
  return record;
}

int32_t mglRebindImageBuffer(MGLImageBuffer* buffer, MGLImageBuffer* other, const MGLImageRect* rect) {
  if (!buffer || !other) return mglResultInvalid;
  MGLImageBuffer* oldParent = nullptr;
  uint32_t* oldPalette = nullptr;
  void* oldPixels = nullptr;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    MGLImageRect area = rect ? *rect : MGLImageRect(0, 0, other->info.width, other->info.height);
    MGLImageBuffer* target = other;
    if (other->parent) {
      area.x += other->placement.x;
      area.y += other->placement.y;
      target = other->parent;
    }
    // A record cannot become a view of itself.
    if (target == buffer) return mglResultNothing;
    if (buffer->parent) {
      oldParent = buffer->parent;
    } else {
      oldPalette = buffer->palette;
      oldPixels = buffer->pixels;
    }
    buffer->InitView(target, area);
    buffer->parent = target;
    platform::InterlockedIncrement(&target->references);
  }
  // Releases run outside the lock: a last release calls into stores.
  if (oldParent) mglReleaseImageBuffer(oldParent);
  FreePalette(oldPalette);
  mglReleaseImageMemory(oldPixels);
  return mglResultOK;
}

int32_t mglAddRefImageBuffer(MGLImageBuffer* buffer) {
  if (!buffer) return mglResultInvalid;
  platform::InterlockedIncrement(&buffer->references);
  return mglResultOK;
}

int32_t mglReleaseImageBuffer(MGLImageBuffer* buffer) {
  if (!buffer) return mglResultInvalid;
  if (platform::InterlockedDecrement(&buffer->references) > 0) return mglResultOK;
  mglDeleteAllImageBufferInterfaces(buffer);
  if (buffer->parent) {
    mglReleaseImageBuffer(buffer->parent);
  } else {
    FreePalette(buffer->palette);
    mglReleaseImageMemory(buffer->pixels);
  }
  mglReleaseImageMemory(buffer->name);
  delete buffer;
  return mglResultOK;
}

MGLImageBuffer* mglGetRootImageBuffer(MGLImageBuffer* buffer) {
  if (!buffer) return nullptr;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  return buffer->parent ? buffer->parent : buffer;
}

void* mglAddRefImageBufferPixels(MGLImageBuffer* buffer) {
  if (!buffer) return nullptr;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  MGLImageBuffer* root = buffer->parent ? buffer->parent : buffer;
  if (root->pixels) mglAddRefImageMemory(root->pixels);
  return root->pixels;
}

void mglSetImageBufferName(MGLImageBuffer* buffer, const char16_t* name) {
  if (!buffer) return;
  char16_t* copy = mglDuplicateImageString(name);
  char16_t* old;
  {
    MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
    old = buffer->name;
    buffer->name = copy;
  }
  mglReleaseImageMemory(old);
}

// --- Helpers ---

uint32_t mglRoundUpToPowerOf2(uint32_t n) {
  if ((n & (n - 1)) == 0) return n;
  uint32_t p = 1;
  while (p && p < n) p <<= 1;
  return p;  // 0 past 2^31
}

uint32_t mglBlendPixel(uint32_t d, uint32_t s) {
  const uint32_t c = 256 - (s >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t v = ((s >> shift) & 0xFF) + ((((d >> shift) & 0xFF) * c) >> 8);
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out | ((255 - ((c * (255 - (d >> 24))) >> 8)) << 24);
}

uint32_t mglAddPixelsSaturated(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t v = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
    out |= (v > 255 ? 255 : v) << shift;
  }
  return out;
}

}  // namespace MirelGL
