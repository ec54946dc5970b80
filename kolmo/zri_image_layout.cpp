// Header checks and derived quantities; rules in zri_image_layout.h.
#include "kolmo/zri_image_layout.h"

#include "common/mirelgl/mgl_image_buffer.h"

namespace Kolmo {

namespace {

// Refuses headers the codec cannot handle and turns an accepted one into the block counts that
// size its buffers. The image check tests the plain fields and sides first, derives the channel
// count, then follows a lossless or a lossy branch. It fills a local layout and copies it out only
// on success, so a refused header leaves the caller's layout as it was. The stream check is
// separate: it looks the four bytes up in a small table and takes the architecture from the
// caller.
struct LosslessCoderRow {
  uint8_t coderVersion;
  uint8_t bitCount;
  bool encodeFlagsMustBeZero;
};

// Accepted {coderVersion, bitCount} pairs of a lossless stream.
constexpr LosslessCoderRow kLosslessCoders[] = {
    {1, 0, false},
    {8, 8, false},
    {16, 8, true},
};

bool KnownArchitecture(int32_t a) {
  return a == kZRIArchitectureGamma || a == kZRIArchitectureHuffman || a == kZRIArchitectureArithmetic;
}

}  // namespace

int32_t zriCheckImageHeader(const ZRIImageInfo& h, ZRIImageLayout* layout) {
  const bool lossless = h.transformation == kZRITransformLossless;
  if (!lossless && h.transformation != kZRITransformDCT && h.transformation != kZRITransformLOT) return 1;
  if (!KnownArchitecture(h.architecture)) return 1;
  const uint32_t format = h.formatType & 0xFFFF;
  if (format != 1 && format != 2 && format != 3) return 1;
  const int64_t width = h.width;
  // Widened to 64 bits before negating, since the most negative 32-bit height has no positive
  // 32-bit counterpart.
  const int64_t height = h.height < 0 ? -int64_t{h.height} : int64_t{h.height};
  if (width < 1 || width > MirelGL::mglImageMaxSide || height < 1 || height > MirelGL::mglImageMaxSide) return 1;

  uint32_t channels = 1;
  if (format != 2 && h.bitsPerPixel > 8) channels = (h.formatType & kZRIFormatAlphaFlag) ? 4 : 3;

  ZRIImageLayout out{};
  out.lossless = lossless;
  out.channels = channels;
  if (lossless) {
    if (h.version != kZRIVersionLossless1 && h.version != kZRIVersionLossless2) return 1;
    if (h.version == kZRIVersionLossless1 && h.architecture != kZRIArchitectureGamma) return 1;
    // This range check has to come before the shift below. It keeps the edge within 2 to 256 and
    // the block area at 65536 or less.
    if (h.blockingDegree == 0 || h.blockingDegree > kZRIMaxBlockingDegree) return 1;
    const uint64_t edge = uint64_t{1} << h.blockingDegree;
    // Rounds up so that a partial block at the right or bottom edge counts as a whole one: width
    // 100 at degree 3 gives (100 + 7) >> 3 = 13 blocks.
    const uint64_t perRow = (static_cast<uint64_t>(width) + edge - 1) >> h.blockingDegree;
    const uint64_t rows = (static_cast<uint64_t>(height) + edge - 1) >> h.blockingDegree;
    // Counts the padding of partial blocks too, and is tested before the casts below narrow
    // anything to 32 bits.
    const uint64_t rowSamples = perRow * edge * edge * channels;
    if (rowSamples > MirelGL::mglImageMaxBlockBytes) return 1;
    out.blockEdge = static_cast<uint32_t>(edge);
    out.blockArea = static_cast<uint32_t>(edge * edge);
    out.blockSamples = channels * out.blockArea;
    out.blocksPerRow = static_cast<uint32_t>(perRow);
    out.blockRows = static_cast<uint32_t>(rows);
  } else {
    if (h.samplingFlags != kZRISamplingFull && h.samplingFlags != kZRISamplingHalfChroma) return 1;
    if (h.blockingDegree != 3) return 1;
    const uint64_t lapped = h.transformation == kZRITransformLOT ? 1 : 0;
    out.blockEdge = 8;
    out.blockArea = 64;
    out.blockSamples = channels * 64;
    // Macroblocks are 16 pixels wide, and the lapped transform needs one more in each direction:
    // width 100 gives 7, or 8 when lapped.
    out.blocksPerRow = static_cast<uint32_t>(((static_cast<uint64_t>(width) + 15) >> 4) + lapped);
    out.blockRows = static_cast<uint32_t>(((static_cast<uint64_t>(height) + 15) >> 4) + lapped);
    if (h.samplingFlags == kZRISamplingFull) {
      out.blocksPerMacroblock = 4 * channels;
    } else {
      // Indexed by channel count, which is 1, 3 or 4 here, so entries 0 and 2 are not reached.
      // Three channels give 4 + 1 + 1 = 6 blocks; a fourth, at full resolution, adds 4.
      static constexpr uint32_t kHalfChromaBlocks[5] = {0, 4, 0, 6, 10};
      out.blocksPerMacroblock = kHalfChromaBlocks[channels];
    }
  }
  out.blockCount = uint64_t{out.blocksPerRow} * out.blockRows;
  *layout = out;
  return 0;
}

int32_t zriCheckLosslessStreamHeader(const ZRILosslessStreamHeader& s, int32_t architecture) {
  if (s.streamFlags != 0 || s.encodeFlags > 1) return 1;
  // The arithmetic coder has no outside model for operation codes sent first.
  if (architecture == kZRIArchitectureArithmetic && (s.encodeFlags & 1)) return 1;
  // The coder version alone picks the row, and that row decides: version 8 with bit count 0 is
  // refused without trying the others.
  for (const LosslessCoderRow& row : kLosslessCoders) {
    if (row.coderVersion != s.coderVersion) continue;
    if (row.bitCount != s.bitCount) return 1;
    return (row.encodeFlagsMustBeZero && s.encodeFlags != 0) ? 1 : 0;
  }
  return 1;
}

}  // namespace Kolmo
