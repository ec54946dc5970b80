// Image buffer records: a pixel layout (MGLImageInfo) and the pixels,
// palette and stores that go with it.
//
// A record is a root, which owns its palette and its pixel block, or a view
// of a rectangle of a root (parent set). The rules that always hold:
//  - a parent is a root (it has no parent of its own);
//  - a view's pixels point into its root's pixel block at the view's
//    placement, and its palette is its root's;
//  - a view holds one reference to its root;
//  - references change only by atomic operations; the store chain
//    (interfaces), the name and every walk from a view to its root change
//    or run under MSystem::g_csmutexGlobal; the pixel primitives take no
//    lock.
//
// Records come from the default ZSL heap. Pixel and name blocks come from
// the system layer's standard heap, each preceded by two 32-bit words
// {reference count, length in bytes}; the address handed out is the first
// byte after them.
//
// 64-bit adaptations: the pointer fields are 8 bytes wide; the byte
// counters of pixel memory are 64-bit; sizes are computed in 64 bits and
// capped by mglImageMaxSide and mglImageMaxBlockBytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"
#include "system/s_limits.h"

namespace MirelGL {

class MGLImageBufferInterface;

// The format word: the type in bits 0 to 15, flags above.
constexpr uint32_t formatTypeMask = 0xFFFF;
constexpr uint32_t formatDefaultRGBA = 0;
constexpr uint32_t formatRGB = 1;
constexpr uint32_t formatGray = 2;
constexpr uint32_t formatBGR = 3;
constexpr uint32_t formatYUV = 4;
constexpr uint32_t formatHSB = 6;
constexpr uint32_t formatZ = 0x2005;
constexpr uint32_t formatDepth = 0x12005;
constexpr uint32_t formatARGB = 0x4000001;
constexpr uint32_t formatABGR = 0x4000003;
// BC1 block-compressed layout: 4 bits per pixel in 4x4 blocks of 8 bytes.
constexpr uint32_t formatFlagBC1 = 0x1000;
// 4:2:2 layout of formatYUV, in bits 8 to 15.
constexpr uint32_t formatYUVLayoutMask = 0xFF00;
constexpr uint32_t formatFlagDepth = 0x10000;
constexpr uint32_t formatFlagPalette = 0x1000000;
constexpr uint32_t formatFlagClipping = 0x2000000;
constexpr uint32_t formatFlagAlpha = 0x4000000;
constexpr uint32_t formatFlagNoProductOfAlpha = 0x8000000;
constexpr uint32_t formatFlagSideBySide = 0x10000000;

// Buffer flags, low word. In the high word only bits 0 to 15 mean
// something: the slice index of a view onto one slice of a 3D or layered
// texture.
constexpr uint32_t bufFlagDepth32 = 0x1;         // allocate with 32 bits a pixel
constexpr uint32_t bufFlagPowerOf2 = 0x2;        // width and height rounded up to powers of two
constexpr uint32_t bufFlagPacked = 0x4;          // pitchLine exactly (depth x width + 7) / 8
constexpr uint32_t bufFlagNoPixels = 0x8;        // pixels live in an attached store
constexpr uint32_t bufFlagNoReadable = 0x10;
constexpr uint32_t bufFlagNoWritable = 0x20;
constexpr uint32_t bufFlagMipmap = 0x100;
constexpr uint32_t bufFlagCubeMap = 0x200;
constexpr uint32_t bufFlagTexture3D = 0x400;
constexpr uint32_t bufFlagMultisample = 0x800;
constexpr uint32_t bufFlagFaceMask = 0x7000;     // cube-map face of a view, 0 to 5
constexpr uint32_t bufFlagFaceShift = 12;
constexpr uint32_t bufFlagRenderBuffer = 0x8000;
constexpr uint32_t bufFlagCompressed = 0x10000;  // code in bufFlagCompressionMask
constexpr uint32_t bufFlagSampleNoSmooth = 0x20000;
constexpr uint32_t bufFlagSampleTiling = 0x40000;
constexpr uint32_t bufFlagLayered = 0x80000;     // from image-object flag 0x2000
constexpr uint32_t bufFlagCarried = 0x100000;    // from image-object flag 0x4000
constexpr uint32_t bufFlagCompressionMask = 0x7F000000;
constexpr uint32_t bufFlagLayoutMask = 0xF;      // bits 0x1 to 0x8
constexpr uint32_t bufFlagHighSliceMask = 0xFFFF;

// Limits of every buffer, whoever asks (decoders included): a side of at
// most 32,768 pixels (the image side the lower image layers keep too) and
// a pixel block of at most 2^31 bytes.
constexpr int32_t mglImageMaxSide = MSystem::Limits::kMaxImageSide;
constexpr uint64_t mglImageMaxBlockBytes = uint64_t(1) << 31;
// Limits of an image of separate frames: at most 65,536 frames, their
// pixels together within one block's limit (a count from a script or a
// file must not allocate without end).
constexpr uint32_t mglImageMaxFrames = 65536;

// Results of the primitives.
constexpr int32_t mglResultOK = 0;
constexpr int32_t mglResultNothing = 1;
constexpr int32_t mglResultInvalid = 3;

// A pixel layout: ten 32-bit fields in this order. Constructing zeroes
// all ten; copying copies the first nine and leaves reserved alone.
struct MGLImageInfo {
  uint32_t format = 0;
  uint32_t depth = 0;
  int32_t width = 0;
  int32_t height = 0;
  MGLPoint ptOrigin;
  uint32_t colorClip = 0;
  int32_t pitchPixel = 0;
  int32_t pitchLine = 0;
  uint32_t reserved = 0;

  MGLImageInfo() = default;
  MGLImageInfo(const MGLImageInfo& other) { *this = other; }
  MGLImageInfo& operator=(const MGLImageInfo& other) {
    format = other.format;
    depth = other.depth;
    width = other.width;
    height = other.height;
    ptOrigin = other.ptOrigin;
    colorClip = other.colorClip;
    pitchPixel = other.pitchPixel;
    pitchLine = other.pitchLine;
    return *this;
  }
};
static_assert(sizeof(MGLImageInfo) == 40, "ten 32-bit fields");

struct MGLImageBuffer {
  MGLImageInfo info;                     // layout of this record's area
  uint32_t* palette = nullptr;           // 256 entries, a view shares its root's
  uint8_t* pixels = nullptr;             // first pixel of this record's area
  uint32_t flags = 0;                    // buffer flags, low word
  uint32_t flagsHigh = 0;                // buffer flags, high word
  MGLImageBufferInterface* interfaces = nullptr;  // head of the store chain
  char16_t* name = nullptr;              // reference-counted name block
  MGLImageBuffer* parent = nullptr;      // root of a view, null for a root
  MGLImageRect placement;                // the view's rectangle in its parent
  int32_t references = 0;
  int32_t frames = 1;
  MGLSize frameSize;                     // one frame as requested at allocation

  // Exported, never read or written by the library.
  static MGLImageBuffer* ptrFirstBufChain;

  MGLImageBuffer() = default;
  MGLImageBuffer(const MGLImageBuffer&) = default;
  MGLImageBuffer& operator=(const MGLImageBuffer&) = default;

  uint64_t GetFlags() const { return (uint64_t(flagsHigh) << 32) | flags; }
  void SetFlags(uint64_t f) {
    flags = uint32_t(f);
    flagsHigh = uint32_t(f >> 32);
  }

  // Copies the first nine fields of info, clears palette through
  // references, frames 1, frame size 0.
  void InitFromImageInfo(const MGLImageInfo& src);
  // Makes this record describe rect of source (info, palette, pixels, flags
  // copied, clipped, pixels advanced, placement set). False, with width and
  // height 0, when rect misses the source. Parent, interfaces, name,
  // references and frames are not touched.
  bool InitView(const MGLImageBuffer* source, const MGLImageRect& rect);

  // Records live on the default ZSL heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* pointer) noexcept;
};

extern uint32_t g_defaultImageFormat;  // formatARGB at start
extern uint32_t g_defaultImageDepth;   // 32 at start
// Pixel memory in use: blocks, bytes, and the peak of bytes.
extern int32_t g_countUsedImageBuffer;
extern int64_t g_bytesUsedImageBuffer;
extern int64_t g_bytesMaxUsedImageBuffer;

int32_t mglSetDefaultImageFormat(uint32_t format, uint32_t depth);

// Pixel and name blocks: null past mglImageMaxBlockBytes, when the standard
// heap refuses, or before the system layer has started (no standard heap).
void* mglAllocateImageMemory(size_t length);
int32_t mglAddRefImageMemory(void* block);
// The new count; the block is freed at 0 (0 for null).
int32_t mglReleaseImageMemory(void* block);
char16_t* mglDuplicateImageString(const char16_t* text);

// Buffers. A new buffer's pixels read as zero, except while an
// MGLUnclearedPixelScope lives on the calling thread.
MGLImageBuffer* mglAllocateImageBuffer(const MGLImageInfo& info, uint64_t flags);
// The pixel bytes mglAllocateImageBuffer would take for info and flags (0
// without pixels), UINT64_MAX for what it refuses; made, when given,
// receives the information the new buffer would report.
uint64_t mglImageBufferBytes(const MGLImageInfo& info, uint64_t flags, MGLImageInfo* made = nullptr);

// Leaves the pixel blocks that mglAllocateImageBuffer makes on this thread
// uncleared while it lives: for a caller that writes or clears every byte
// of the new buffer before anyone reads it (a decoder filling whole rows).
class MGLUnclearedPixelScope {
 public:
  MGLUnclearedPixelScope();
  ~MGLUnclearedPixelScope();
  MGLUnclearedPixelScope(const MGLUnclearedPixelScope&) = delete;
  MGLUnclearedPixelScope& operator=(const MGLUnclearedPixelScope&) = delete;
};
// side 0: the right view, 1: the left view, -1: both views of a
// formatFlagSideBySide buffer; other values as 0.
MGLImageBuffer* mglCreateSubImageBuffer(MGLImageBuffer* buffer, const MGLImageRect* rect, int32_t side);
int32_t mglRebindImageBuffer(MGLImageBuffer* buffer, MGLImageBuffer* other, const MGLImageRect* rect);
int32_t mglAddRefImageBuffer(MGLImageBuffer* buffer);
int32_t mglReleaseImageBuffer(MGLImageBuffer* buffer);
// The root's pixel block with one more reference, or null.
void* mglAddRefImageBufferPixels(MGLImageBuffer* buffer);
void mglSetImageBufferName(MGLImageBuffer* buffer, const char16_t* name);
// The root of a buffer (itself for a root); under the global lock.
MGLImageBuffer* mglGetRootImageBuffer(MGLImageBuffer* buffer);

// Primitives: 0 done, 1 nothing overlaps, 3 invalid.
int32_t mglClipImageBuffers(MGLImageBuffer* viewDst, MGLImageBuffer* viewSrc, const MGLImageBuffer* imgDst,
                            const MGLImageBuffer* imgSrc, int32_t x, int32_t y, const MGLImageRect* rectSrc);
int32_t mglFillImageBuffer(MGLImageBuffer* imgbuf, const uint32_t* pxcmp, const MGLImageRect* rect);
int32_t mglCopyImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                           const MGLImageRect* rectSrc);
int32_t mglBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                            const MGLImageRect* rectSrc);
int32_t mglBlendBackImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                const MGLImageRect* rectSrc);
int32_t mglAdditionalBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                      const MGLImageRect* rectSrc);
int32_t mglMultiplierBlendImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t x, int32_t y,
                                      const MGLImageRect* rectSrc);
int32_t mglMultiplyMaskImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgMask);
int32_t mglEnlargeHalfImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc);
int32_t mglOrthogonalRotateImageBuffer(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc, int32_t angle);
int32_t mglAddBitmapCoverage(MGLImageBuffer* imgDst, const MGLImageBuffer* imgSrc);

// Helpers.
uint32_t mglRoundUpToPowerOf2(uint32_t n);
uint32_t mglBlendPixel(uint32_t d, uint32_t s);
uint32_t mglAddPixelsSaturated(uint32_t a, uint32_t b);
inline float MinFloat(float a, float b) { return a < b ? a : b; }
inline float MaxFloat(float a, float b) { return a > b ? a : b; }

}  // namespace MirelGL
