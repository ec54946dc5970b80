// The step rules of texture uploads: how changes merge into the dirty
// rectangle, when a change goes up as a rectangle or as a band of whole
// rows, how many rows or slices one budgeted step takes, which cube faces a
// change touches and which lines a read-back may fill. Pure functions, so
// the texture buffer's commit and read-back follow one rule each.
//
// Sizes are taken in 64 bits: products of sides near 2^31 do not wrap. A
// budget is in texels, 0 for no limit.
//
// Every transfer's bytes are reckoned from what GL is told (pixel format,
// type, row length, alignment), never from the image's own depth: the two
// differ for images that were not normalised, and GL goes by the first.
#pragma once
#include <cstdint>

#include "platform/gl_api.h"

namespace MirelGL {

struct MGLTextureRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const MGLTextureRect&) const = default;
};

// The dirty rectangle after a change: the change alone (the whole image for
// null) when no upload was pending, else the smallest rectangle holding
// both (the whole image for null).
MGLTextureRect MergeDirtyRect(bool uploadPending, const MGLTextureRect& dirty, const MGLTextureRect* change,
                              int32_t imageWidth, int32_t imageHeight);

// The dirty rectangle clipped to the image; empty (0 x 0) when it misses.
MGLTextureRect ClipDirtyRect(const MGLTextureRect& dirty, int32_t imageWidth, int32_t imageHeight);

// A narrow change in a large image goes up through a scratch rectangle,
// anything else as a band of whole rows.
bool UseRectangleUpload(int64_t imageWidth, int64_t imageHeight, int64_t width, int64_t height);

// Rows of one band step over dirtyHeight rows; compressed formats step in
// whole 4-row blocks. more: rows remain after this step.
struct MGLBandStep {
  int32_t rows = 0;
  bool more = false;
};
MGLBandStep PlanBandStep(int64_t imageWidth, int32_t dirtyHeight, uint32_t budget, bool compressed);

// One step over the slices of a volume or array. progress is the first
// slice not yet uploaded, stepLimit the most slices a step may take.
struct MGLVolumeStep {
  int32_t first = 0;
  int32_t count = 0;
  int32_t nextProgress = 0;
  bool more = false;
  bool nothing = false;  // progress already at or beyond the slices
};
MGLVolumeStep PlanVolumeStep(int32_t progress, uint32_t stepLimit, int32_t slices, int64_t sliceWidth,
                             int64_t sliceHeight, uint32_t budget);

// Bit i set: cube face i (the faces lie one under the other, face i from
// line i x faceHeight) meets the dirty rectangle and lies wholly inside
// the block's blockHeight lines.
uint32_t CubeFacesToUpload(const MGLTextureRect& dirty, int32_t faceWidth, int32_t faceHeight,
                           int64_t blockHeight);

// The lines a read-back of one layer may fill: from firstLine, rows lines.
// False when the layer is not below the slice count or starts beyond the
// block.
struct MGLReadbackLines {
  int64_t firstLine = 0;
  int64_t rows = 0;
};
bool PlanReadbackLines(int32_t layer, int32_t sliceCount, int32_t sliceHeight, int32_t rootHeight,
                       MGLReadbackLines& out);

// Bytes of one texel GL reads or writes for the pixel format and type; 0
// for a pair this layer never passes (compressed blocks among them).
int64_t GLTexelBytes(platform::gl::GLenum pixelFormat, platform::gl::GLenum pixelType);

// The bytes GL touches from the first pixel for width x rows texels of
// texelBytes, rows rowLength texels apart (0: width) and aligned to
// alignment bytes, over slices of sliceRows rows each. 0 for an empty
// transfer; -1 when a side is negative or the row length shorter than the
// width (rows would overlap).
int64_t GLTransferBytes(int64_t texelBytes, int64_t width, int64_t rows, int64_t rowLength, int64_t alignment,
                        int64_t slices = 1, int64_t sliceRows = 0);

// True when a transfer of that extent, offset bytes into a block of
// blockBytes, stays inside it.
bool TransferFitsBlock(int64_t offset, int64_t extent, int64_t blockBytes);

}  // namespace MirelGL
