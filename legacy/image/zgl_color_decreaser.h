// ZGLColorDecreaser: reduces a 24- or 32-bit image to a palette image of
// 8 bits or fewer.
//
// Three phases, each reported through OnProgress (0 counting, 1 palette,
// 2 mapping); a non-zero answer stops the reduction and is its result.
//   counting  every source pixel goes into one of 8,192 cells, index
//             (R >> 4) << 9 | (G >> 3) << 4 | (B >> 4); alpha is summed but
//             takes no part in the index
//   palette   8 fixed entries (black, blue, red, magenta, green, cyan,
//             yellow, white), then method A (greedy: the cell farthest from
//             the chosen entries, weighted by count^(exponent / 2)) or
//             method B (merging similar cells under rising thresholds)
//   mapping   nearest entry per pixel with error diffusion; on-off
//             transparency with a dithered edge, or an RGBA palette
// Palette entries are 32-bit words, bytes B, G, R, A. The destination's
// palette must hold 2^depth entries (as every image buffer's does).
//
// Limits: method A chooses at least the 8 fixed entries, so a destination
// with fewer than 8 colours is refused with 1; method B with nothing left
// to choose (t = 0) ends with the fixed entries. Refusals (1) leave the
// destination as it was; a reduction replaces the key and alpha marks an
// earlier one left on it. Sources with a negative side are refused.
#pragma once
#include <cstdint>

#include "zsl/zgl_image_info.h"
#include "zsl/zsl_object.h"

class ZGLColorDecreaser : public ZSLObject {
  ZSL_DECLARE_CLASS(ZGLColorDecreaser, ZSLObject)
 public:
  // Flag bits of a reduction.
  enum : uint32_t {
    flagDiffuse = 0x1,         // error diffusion
    flagTransparent = 0x2,     // on-off transparency with a reserved index
    flagThreshold = 0x4,       // with flagTransparent: alpha threshold, no dither
    flagPaletteAlpha = 0x8,    // set by the reduction: RGBA palette
    flagMethodMask = 0xF0000,  // palette method
    flagMethodGreedy = 0x10000,
  };
  enum : uint32_t { kCellCount = 8192, kFixedEntries = 8 };
  // The random value of the dithered alpha edge.
  static constexpr uint32_t kSeedMask = 0x8AB761C5u;
  static constexpr uint32_t kSeedStep = 0x4B1976A1u;

  struct ColorCell {
    int64_t sumB, sumG, sumR, sumA;
    int32_t count;
    uint32_t weight;  // float weight (method A) or packed average (method B)
    // Per channel (sum + count / 2) / count, clamped to 255; bytes B, G, R, A.
    uint32_t GetAverage() const;
  };

  ZGLColorDecreaser() = default;
  ~ZGLColorDecreaser() override;
  ZGLColorDecreaser(const ZGLColorDecreaser&) = delete;
  ZGLColorDecreaser& operator=(const ZGLColorDecreaser&) = delete;

  // 0, 1 for invalid records (or a method-A target below 8 colours), or
  // the progress answer that stopped it.
  uintptr_t DecreaseColor(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source, uint32_t flags,
                          uint32_t colors, double exponent, uint32_t alphaThreshold);
  void SetImages(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source) {
    m_pDestination = destination;
    m_pSource = source;
  }
  // The histogram and the palette choice for *count wanted entries; *count
  // receives the chosen number.
  uintptr_t MakePalette(uint32_t* palette, uint32_t* count, uint32_t flags, double exponent);
  // 0 goes on.
  virtual int32_t OnProgress(uint32_t phase, uint32_t done, uint32_t total);

  // The first cell with the largest count; -1 without cells.
  int32_t FindLargestCell() const;
  // The first counted cell with the largest score; 0 when none scores > 0.
  int32_t FindFarthestCell(const uint32_t* palette, uint32_t entries) const;
  static double CellScore(const ColorCell& cell, const uint32_t* palette, uint32_t entries);

  // The millisecond tick that seeds the dither (tests fix it).
  typedef uint32_t (*TickSource)();
  void SetTickSource(TickSource source) { m_pfnTick = source; }

 private:
  uintptr_t CountColors(uint32_t flags);
  uintptr_t ChoosePalette(uint32_t* palette, uint32_t wanted, uint32_t flags, double exponent, uint32_t* chosen);
  uintptr_t ChooseGreedy(uint32_t* palette, uint32_t wanted, double exponent, uint32_t* chosen);
  uintptr_t ChooseMerged(uint32_t* palette, uint32_t wanted, uint32_t flags, uint32_t* chosen);
  uintptr_t MapPixels(uint32_t flags, uint32_t alphaThreshold);
  bool PrepareCells();

  ZGL_IMAGE_INFO* m_pDestination = nullptr;
  const ZGL_IMAGE_INFO* m_pSource = nullptr;
  ColorCell* m_pCells = nullptr;
  uint32_t m_nCells = kCellCount;
  TickSource m_pfnTick = nullptr;
};
