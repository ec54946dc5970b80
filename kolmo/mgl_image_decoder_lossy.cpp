// Lossy decoding of ZRI coded image streams; layout in mgl_image_decoder.h,
// buffers and kernels in zri_lossy_kernels.h.
#include <algorithm>
#include <cstring>
#include <new>

#include "kolmo/kolmo_int_transforms.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/zri_lossy_line_proc.h"
#include "kolmo/zri_lossy_tables.h"
#include "system/s_system.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

namespace {

// A channel group of a macroblock: its channel, first block and block count
// (4 at (0,0), (1,0), (0,1), (1,1), or 1 covering the whole macroblock).
struct BlockGroup {
  uint32_t channel;
  uint32_t first;
  uint32_t count;
};

// Fills out and returns the number of groups, so out needs room for four. Group index equals
// channel index, which the lapped state in DecodeMacroblock relies on. With subsampling, three
// channels take blocks 0-3, 4 and 5, six in all, and a fourth channel adds blocks 6-9. With full
// sampling, channel 2 starts at block 8.
uint32_t BlockGroups(uint32_t sampling, uint32_t channels, BlockGroup* out) {
  if (sampling == kZRISamplingFull) {
    for (uint32_t c = 0; c < channels; ++c) out[c] = {c, 4 * c, 4};
    return channels;
  }
  out[0] = {0, 0, 4};
  if (channels == 1) return 1;
  out[1] = {1, 4, 1};
  out[2] = {2, 5, 1};
  if (channels == 3) return 3;
  out[3] = {3, 6, 4};
  return 4;
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// Sizes the buffers from the header and layout alone, so that decoding a frame needs no allocation
// but the reference snapshot. Returns 1 when the work buffer would pass the size limit or memory
// runs out.
int32_t MGLImageDecoder::InitializeLossy() {
  kolmoInitializeTransformTables();  // the transforms' tables, made on first use
  const ZRIImageLayout& l = m_layout;
  const bool lapped = m_header.transformation == kZRITransformLOT;
  // Three coded channels are decoded into four-byte pixels; other channel counts keep their own
  // pixel size.
  m_nOutputChannels = l.channels == 3 ? 4 : l.channels;
  m_nWorkPitch = (size_t{l.blocksPerRow} * m_nOutputChannels * 16 + 15) & ~size_t{15};
  // Lapped output is converted and stored in one go after the last row, so the whole image must be
  // held. Otherwise one macroblock row of 16 lines is enough and is used again for each row.
  m_nWorkLines = lapped ? 16 * l.blockRows : 16;
  // The product is taken in 64 bits and tested before anything is allocated.
  if (uint64_t{m_nWorkPitch} * m_nWorkLines > MirelGL::mglImageMaxBlockBytes) return 1;
  const uint64_t width = static_cast<uint64_t>(m_header.width);
  // Widened before the negation, since the lowest 32-bit height has no positive 32-bit
  // counterpart.
  const uint64_t height = static_cast<uint64_t>(m_header.height < 0 ? -int64_t{m_header.height} : m_header.height);
  const size_t motion = static_cast<size_t>(((width + 15) >> 4) * ((height + 15) >> 4));
  const size_t rowSymbols = size_t{l.blocksPerMacroblock} * 64 * l.blocksPerRow;
  const size_t rowBytes = m_nWorkPitch * 16;
  try {
    m_quantTables.assign(kZRIQuantTableBytes, 0);
    m_rasterQuantCodes.assign(kZRIQuantTableBytes, 0);
    m_parameters.assign(2 * l.blockCount, 0);
    m_coefficients.assign(rowSymbols, 0);
    m_dequant.assign(2 * 64, 0);
    m_blocks.assign(kZRIMaxBlocksPerMacroblock * 64, 0);
    if (lapped) {
      // Two blocks of 64 values per channel and macroblock column, one for each block column,
      // carried from one macroblock row to the next. m_lapLeft needs only two per channel, one for
      // each block row, as it moves along with the decoding.
      m_lapUpper.assign(size_t{l.channels} * 64 * 2 * l.blocksPerRow, 0);
      m_lapLeft.assign(size_t{l.channels} * 64 * 2, 0);
    }
    m_work.assign(m_nWorkPitch * m_nWorkLines, 0);
    m_output.assign(m_nWorkPitch * m_nWorkLines, 0);
    m_modes.assign(motion, 0);
    m_vectors.assign(4 * motion, 0);
    m_predictions.assign(motion, ZRIPredictionRecord{});
    m_pTree = new AdaptiveHuffmanTree();
    m_pModel = new AdaptiveFrequencyModel();
    const uint32_t processors = m_nProcessors != 0 ? m_nProcessors : MSystem::GetProcessorCount();
    // Line contexts are made only where threads can pay off. Fewer than two contexts make
    // DecodeLossyImage take its one-thread loop.
    if (l.blockRows >= 3 && processors >= 2) {
      const uint32_t n = std::min({processors, l.blockRows, MSystem::SParallelProcedure::kMaxContexts});
      for (uint32_t i = 0; i < n; ++i) {
        auto c = std::make_unique<LossyLineContext>();
        // The first context uses the decoder's own row buffers, so n contexts cost n - 1 extra
        // sets. The one-thread loop borrows the same buffers, which is possible because a frame
        // takes one path or the other.
        if (i == 0) {
          BorrowDecoderBuffers(*c);
        } else {
          c->ownCoefficients.assign(rowSymbols, 0);
          c->ownDequant.assign(2 * 64, 0);
          c->ownBlocks.assign(kZRIMaxBlocksPerMacroblock * 64, 0);
          c->ownBuffers.assign(2 * rowBytes, 0);
          c->coefficients = c->ownCoefficients.data();
          c->dequant = c->ownDequant.data();
          c->blocks = c->ownBlocks.data();
          c->work = c->ownBuffers.data();
          // One allocation serves both buffers: the work lines come first, the output lines one
          // row's bytes later.
          c->output = c->ownBuffers.data() + rowBytes;
        }
        m_lineContexts.push_back(std::move(c));
      }
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// Hands out raw pointers into the decoder's vectors; they hold only until one of these vectors is
// reallocated.
void MGLImageDecoder::BorrowDecoderBuffers(LossyLineContext& c) {
  c.coefficients = m_coefficients.data();
  c.dequant = m_dequant.data();
  c.blocks = m_blocks.data();
  c.work = m_work.data();
  c.output = m_output.data();
}

// Reads the symbols of one macroblock row and returns 1 on a short count. The stream is tested
// after the decoding as well, because padding behind the data can still yield a full count of
// symbols.
int32_t MGLImageDecoder::ReadCoefficientRow(MGLHuffmanDecodeContext& huffman, MGLDecodeBitStream* bits, uint8_t* out,
                                            uint32_t n, uint32_t, uint32_t) {
  return huffman.DecodeSymbols(out, n) < n || bits->ReadPastEnd() ? 1 : 0;
}

ZRIStoreFunc MGLImageDecoder::GetStoreFunc(uint32_t format, uint32_t depth, uint32_t) {
  return zriGetStoreFunc(format, depth, m_nOutputChannels);
}

// Copies the image descriptions but keeps only pointers to the pixels, which must therefore stay
// valid while frames are decoded. A null description or null pixels drops that reference. Without
// a forward image, SetUpReferences takes the destination's former content instead.
void MGLImageDecoder::SetReferenceImages(const MirelGL::MGLImageInfo* forwardInfo, const void* forwardPixels,
                                         const MirelGL::MGLImageInfo* backwardInfo, const void* backwardPixels) {
  m_pForward = forwardInfo != nullptr ? static_cast<const uint8_t*>(forwardPixels) : nullptr;
  if (m_pForward != nullptr) m_forwardInfo = *forwardInfo;
  m_pBackward = backwardInfo != nullptr ? static_cast<const uint8_t*>(backwardPixels) : nullptr;
  if (m_pBackward != nullptr) m_backwardInfo = *backwardInfo;
}

// Only the pointer is kept here too. The target lasts until a frame that asks for no interpolation
// clears it at the end of DecodeLossyImage.
void MGLImageDecoder::SetInterpolationTarget(const MirelGL::MGLImageInfo* info, void* pixels) {
  m_pTarget = info != nullptr ? static_cast<uint8_t*>(pixels) : nullptr;
  if (m_pTarget != nullptr) m_targetInfo = *info;
}

uint8_t* MGLImageDecoder::RowDestination(uint32_t r) const {
  const int64_t y = int64_t{16} * r;
  if (y >= m_frame.height || m_frame.width <= 0) return nullptr;
  return m_frame.destination + m_frame.pitch * static_cast<ptrdiff_t>(y);
}

// Null tells DecodeLossyRow to skip the prediction, as for key frames and for rows below the
// predicted area.
const ZRIPredictionRecord* MGLImageDecoder::RowPrediction(uint32_t r) const {
  if (!m_frame.difference || r >= m_frame.predictionRows) return nullptr;
  return m_predictions.data() + size_t{r} * m_frame.predictionPerRow;
}

namespace {

// The view of a reference image in the destination's line order; false
// when its pixels are neither O bytes each nor (for O = 4) 3 bytes.
bool ReferenceView(const MirelGL::MGLImageInfo& info, const uint8_t* pixels, bool bottomUp, uint32_t outputChannels,
                   ZRIReferenceView* view) {
  const uint32_t bpp = static_cast<uint32_t>(info.pitchPixel);
  const bool fits = bpp == outputChannels || (outputChannels == 4 && bpp == 3);
  if (!fits || info.pitchPixel <= 0 || info.depth != 8 * bpp) return false;
  const int32_t height = info.height < 0 ? -info.height : info.height;
  *view = {};
  if (info.width <= 0 || height <= 0) return true;  // nothing to read: no reference
  view->pixels = pixels;
  view->pitch = info.pitchLine;
  if (bottomUp) {
    view->pixels += static_cast<ptrdiff_t>(info.pitchLine) * (height - 1);
    view->pitch = -view->pitch;
  }
  view->bytesPerPixel = bpp;
  view->width = info.width;
  view->height = height;
  view->format = info.format;
  return true;
}

}  // namespace

// Must run before any row of the frame is stored, since the snapshot has to hold the old pixels.
// Returns false when a reference's pixel size does not fit the output or the snapshot cannot be
// allocated.
bool MGLImageDecoder::SetUpReferences(bool bottomUp) {
  LossyFrame& f = m_frame;
  const uint32_t o = m_nOutputChannels;
  f.forward = {};
  f.backward = {};
  if (m_pForward != nullptr) {
    if (!ReferenceView(m_forwardInfo, m_pForward, bottomUp, o, &f.forward)) return false;
  } else {
    // The destination as it was before this frame: rows decoded earlier in
    // the frame (or by other line jobs) must not be read back.
    const uint32_t bpp = f.bytesPerPixel;
    if (bpp != o && !(o == 4 && bpp == 3)) return false;
    const size_t line = size_t{bpp} * static_cast<uint32_t>(f.width);
    try {
      m_snapshot.resize(line * static_cast<uint32_t>(f.height));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // Lines are copied in the destination's line order and packed without gaps, so the snapshot
    // needs no bottom-up handling of its own.
    for (int32_t y = 0; y < f.height; ++y)
      std::memcpy(m_snapshot.data() + line * y, f.destination + f.pitch * y, line);
    if (line != 0) {
      f.forward.pixels = m_snapshot.data();
      f.forward.pitch = static_cast<ptrdiff_t>(line);
      f.forward.bytesPerPixel = bpp;
      f.forward.width = f.width;
      f.forward.height = f.height;
      f.forward.format = f.format;
    }
  }
  if (m_pBackward != nullptr && !ReferenceView(m_backwardInfo, m_pBackward, bottomUp, o, &f.backward)) return false;
  return true;
}

// Undoes the vector differences in place, then turns modes and vectors into one record per
// macroblock. It needs the views from SetUpReferences, and m_vectors must be filled afresh for
// each frame, as a second pass would add the differences again.
void MGLImageDecoder::BuildPredictionRecords() {
  const LossyFrame& f = m_frame;
  const uint32_t w = f.predictionPerRow, h = f.predictionRows;
  uint8_t* v = m_vectors.data();
  // Vectors are sent as differences: first from the row above, then from
  // the left neighbour.
  for (uint32_t b = 1; b < h; ++b)
    for (uint32_t i = 0; i < 4 * w; ++i) v[4 * w * b + i] = static_cast<uint8_t>(v[4 * w * b + i] + v[4 * w * (b - 1) + i]);
  for (uint32_t b = 0; b < h; ++b)
    for (uint32_t a = 1; a < w; ++a)
      for (uint32_t q = 0; q < 4; ++q) {
        // Sums wrap modulo 256, which carries negative steps: a left value of 3 and a difference
        // of 254 give 257, stored as 1, the same as 3 - 2. Going left to right, the neighbour is
        // already restored when it is read.
        uint8_t& x = v[4 * (w * b + a) + q];
        x = static_cast<uint8_t>(x + v[4 * (w * b + a - 1) + q]);
      }
  const bool haveForward = f.forward.pixels != nullptr, haveBackward = f.backward.pixels != nullptr;
  // Vectors count half pixels. The arithmetic shift rounds down and the low bit becomes the mode,
  // so dx = -3 gives -2 whole pixels plus a half, that is -1.5.
  auto place = [&](int32_t a, int32_t b, int8_t dx, int8_t dy, int32_t* x, int32_t* y, uint8_t* mode) {
    int32_t px = 16 * a + (dx >> 1), py = 16 * b + (dy >> 1);
    // A square that would leave the frame falls back to the macroblock's own position, while the
    // half-pixel mode is kept. The test covers 16 pixels, not the 17th that a half-pixel mode
    // reads; PredictFrom deals with that one.
    if (px < 0 || py < 0 || px + 16 > f.width || py + 16 > f.height) {
      px = 16 * a;
      py = 16 * b;
    }
    *x = px;
    *y = py;
    *mode = static_cast<uint8_t>((dx & 1) + 2 * (dy & 1));
  };
  for (uint32_t b = 0; b < h; ++b)
    for (uint32_t a = 0; a < w; ++a) {
      const size_t i = size_t{w} * b + a;
      // Mode 1 predicts forward, 255 (minus one as a signed byte) backward and 2 from both. Other
      // values, or a missing reference, leave the flags false, and PredictRow then predicts zero.
      const uint8_t m = m_modes[i];
      const int8_t* mv = reinterpret_cast<const int8_t*>(v + 4 * i);
      ZRIPredictionRecord& r = m_predictions[i];
      r = {};
      r.hasForward = haveForward && (m == 1 || m == 2);
      r.hasBackward = haveBackward && (m == 255 || m == 2);
      if (r.hasForward) place(a, b, mv[0], mv[1], &r.forwardX, &r.forwardY, &r.forwardMode);
      if (r.hasBackward) place(a, b, mv[2], mv[3], &r.backwardX, &r.backwardY, &r.backwardMode);
    }
}

namespace {

// Predicts a 16x16 square of o-byte pixels from a reference at (x, y) with
// a half-pixel mode; reads outside the reference repeat its edges. 3-byte
// reference pixels get 255 as their fourth byte.
void PredictFrom(const ZRIReferenceView& ref, uint32_t o, int32_t x, int32_t y, uint32_t mode, bool swap,
                 uint8_t* d, size_t pitch) {
  const uint32_t bpp = ref.bytesPerPixel;
  // A half-pixel step blends neighbouring samples and so reads one more column or row than the
  // square has.
  const int32_t needW = 16 + static_cast<int32_t>(mode & 1), needH = 16 + static_cast<int32_t>((mode >> 1) & 1);
  // The reference can be read directly only if its pixels already have the output's size and order
  // and the whole area lies inside it. Otherwise a corrected copy is built first.
  if (!swap && bpp == o && x >= 0 && y >= 0 && x + needW <= ref.width && y + needH <= ref.height) {
    zriPredictSquare(d, pitch, ref.pixels + ref.pitch * y + static_cast<ptrdiff_t>(x) * o, ref.pitch, mode, o);
    return;
  }
  uint8_t window[17 * 17 * 4];
  const size_t line = 17 * size_t{o};
  for (int32_t yy = 0; yy < 17; ++yy) {
    // Clamping needs a reference of at least one pixel each way; empty views have null pixels and
    // get no records. For a 20 pixel wide reference and x = 16, columns 16 to 19 are read as they
    // are and 20 to 32 repeat column 19.
    const uint8_t* row = ref.pixels + ref.pitch * Clamp(y + yy, 0, ref.height - 1);
    uint8_t* out = window + line * yy;
    for (int32_t xx = 0; xx < 17; ++xx, out += o) {
      const uint8_t* p = row + static_cast<ptrdiff_t>(Clamp(x + xx, 0, ref.width - 1)) * bpp;
      std::memcpy(out, p, bpp);
      if (bpp < o) out[3] = 255;
      if (swap) std::swap(out[0], out[2]);
    }
  }
  zriPredictSquare(d, pitch, window, static_cast<ptrdiff_t>(line), mode, o);
}

}  // namespace

// Writes the prediction of one macroblock row into the output buffer, where zriConvertLines is
// then run with the difference flag. That order matters, so this comes before the conversion in
// both the row path and the lapped path.
void MGLImageDecoder::PredictRow(uint8_t* output, const ZRIPredictionRecord* records) const {
  const LossyFrame& f = m_frame;
  const uint32_t o = m_nOutputChannels;
  const size_t pitch = m_nWorkPitch;
  // RGB-ordered references: the forward one by its format's low 16 bits,
  // the backward one by the whole word.
  const bool swapForward = o == 4 && (f.forward.format & 0xFFFF) == 3;
  const bool swapBackward = o == 4 && f.backward.format == 3;
  for (uint32_t a = 0; a < f.predictionPerRow; ++a) {
    const ZRIPredictionRecord& r = records[a];
    uint8_t* d = output + size_t{16} * o * a;
    if (r.hasForward) {
      PredictFrom(f.forward, o, r.forwardX, r.forwardY, r.forwardMode, swapForward, d, pitch);
      if (r.hasBackward) {
        // The backward square goes to a buffer of its own, because the forward one already stands
        // in d and the two are averaged there.
        uint8_t other[16 * 16 * 4];
        PredictFrom(f.backward, o, r.backwardX, r.backwardY, r.backwardMode, swapBackward, other, 16 * size_t{o});
        zriAverageSquare(d, pitch, other, 16 * size_t{o}, o);
      }
    } else if (r.hasBackward) {
      PredictFrom(f.backward, o, r.backwardX, r.backwardY, r.backwardMode, swapBackward, d, pitch);
    } else {
      // The output buffer still holds an earlier row or frame, so a macroblock without prediction
      // has to be cleared.
      for (int l = 0; l < 16; ++l) std::memset(d + pitch * l, 0, 16 * size_t{o});
    }
  }
}

// Takes macroblock a of the current row from symbols to samples in c.work. There b is the
// macroblock row inside the work buffer, while lapRow is the row in the whole image and counts
// only for lapped frames. The work lines keep channels apart in runs of 8 samples: 8 of channel 0,
// then 8 of channel 1, and so on.
void MGLImageDecoder::DecodeMacroblock(LossyLineContext& c, uint32_t a, uint32_t b, uint32_t lapRow) {
  const LossyFrame& f = m_frame;
  const uint32_t bpm = m_layout.blocksPerMacroblock;
  const uint32_t channels = m_layout.channels;
  const uint32_t sampling = m_header.samplingFlags;
  const uint32_t o = m_nOutputChannels;
  const size_t pitch = m_nWorkPitch;
  uint8_t* symbols = c.coefficients + size_t{a} * bpm * 64;
  BlockGroup groups[4];
  const uint32_t groupCount = BlockGroups(sampling, channels, groups);

  if (!f.lapped) {
    // DC values of the later blocks of each group of four are differences
    // from the first block's (bytes, modulo 256).
    for (uint32_t g = 0; g < groupCount; ++g) {
      if (groups[g].count != 4) continue;
      const uint32_t first = groups[g].first;
      // The first value of each block stands at the front of the macroblock's symbols, one byte
      // per block. A first block of 250 and a sent value of 10 give 260, stored as 4. This must be
      // done before dequantizing.
      for (uint32_t k = 1; k < 4; ++k) symbols[first + k] = static_cast<uint8_t>(symbols[first + k] + symbols[first]);
    }
  }
  const int8_t exponents[2] = {static_cast<int8_t>(c.parameters[2 * a]), static_cast<int8_t>(c.parameters[2 * a + 1])};
  for (uint32_t t = 0; t < 2; ++t) {
    // Tables are rebuilt only when the exponent changes, so runs of macroblocks with equal
    // parameters reuse them. builtFor belongs to the context, as does the table it describes.
    if (exponents[t] == c.builtFor[t]) continue;
    zriBuildRasterDequantTable(c.dequant + 64 * t, m_rasterQuantCodes.data() + 64 * t, exponents[t]);
    c.shifts[t] = zriDequantShift(exponents[t]).rs;
    c.builtFor[t] = exponents[t];
  }
  zriDequantizeMacroblock(symbols, bpm, c.dequant, f.blockTable, c.shifts, c.blocks);

  // For subsampled images the other blocks wait two blocks, 16 pixels, to line up with chroma
  // blocks that cover a macroblock and come out one macroblock late.
  const uint32_t lag = sampling == kZRISamplingFull ? 1 : 2;  // lapped output delay in blocks
  for (uint32_t g = 0; g < groupCount; ++g) {
    const BlockGroup& grp = groups[g];
    const bool chroma = grp.channel == 1 || grp.channel == 2;
    // Chroma is centred on zero, and in a difference frame the other channels are too.
    const bool isSigned = chroma || f.difference;
    for (uint32_t q = 0; q < grp.count; ++q) {
      int16_t* block = c.blocks + 64 * (grp.first + q);
      const uint32_t j = q & 1, i = q >> 1;
      if (f.lapped) {
        // The inverse lapped transform works with state from the block to the left and the block
        // above. Macroblocks must therefore be decoded strictly left to right and top to bottom,
        // with none skipped.
        int16_t* left = m_lapLeft.data() + (size_t{2} * g + i) * 64;
        int16_t* upper = m_lapUpper.data() + ((size_t{a} * 2 * channels) + 2 * g + j) * 64;
        kolmoInverseLOT8x8Int16(block, left, upper);
      } else {
        kolmoInverseDCT8x8Int16(block);
      }
      if (grp.count == 1) {
        // One chroma block over the macroblock, each sample a 2x2 square.
        int64_t ma = a, mb = b;
        if (f.lapped) {
          ma -= 1;
          mb = int64_t{lapRow} - 1;
          // The first column and row only prime the lapped state; their output would lie left of
          // or above the image.
          if (ma < 0 || mb < 0) continue;
        }
        // The block fills two 8-pixel halves, 8 * o bytes apart. With o = 4, channel 1 of
        // macroblock 2 starts at byte 2 * 64 + 8 = 136, its right half at 168.
        uint8_t* at = c.work + pitch * 16 * static_cast<size_t>(mb) + static_cast<size_t>(ma) * 16 * o + grp.channel * 8;
        zriStoreBlockDoubled(block, at, at + 8 * o, pitch);
        continue;
      }
      int64_t column = int64_t{2} * a + j, line = int64_t{2} * b + i;
      if (f.lapped) {
        column -= lag;
        line = int64_t{2} * lapRow + i - lag;
        if (column < 0 || line < 0) continue;
      }
      uint8_t* at = c.work + pitch * 8 * static_cast<size_t>(line) + static_cast<size_t>(column) * 8 * o + grp.channel * 8;
      zriStoreBlock(block, at, pitch, isSigned);
    }
  }
}

// Decodes and stores one row of an unlapped frame, reading the frame state and writing through its
// context. The coefficients must already have been read, as the bit stream is not touched here.
void MGLImageDecoder::DecodeLossyRow(LossyLineContext& c) {
  const LossyFrame& f = m_frame;
  for (uint32_t a = 0; a < f.perRow; ++a) DecodeMacroblock(c, a, 0, 0);
  if (c.prediction != nullptr) PredictRow(c.output, c.prediction);
  if (f.fusedAlpha != 0 && !f.difference) {
    // Key frames into 4-byte B, G, R, A pixels skip the output buffer.
    if (c.destination != nullptr) {
      // The last row may be cut: with a height of 40, row 2 stores min(16, 40 - 32) = 8 lines.
      const int64_t h = std::min<int64_t>(16, f.height - int64_t{16} * c.row);
      zriConvertLinesToBGRA(c.work, m_nWorkPitch, c.destination, f.pitch, static_cast<uint32_t>(f.width),
                            static_cast<uint32_t>(h), f.fusedAlpha);
    }
    return;
  }
  // The width is passed in units of 8 pixels, two per macroblock.
  zriConvertLines(c.work, c.output, m_nWorkPitch, 16, 2 * f.perRow, m_nOutputChannels, f.difference);
  if (c.destination != nullptr) {
    const int64_t h = std::min<int64_t>(16, f.height - int64_t{16} * c.row);
    f.writer(c.destination, f.pitch, c.output, m_nWorkPitch, static_cast<uint32_t>(f.width), static_cast<uint32_t>(h));
  }
}

// Writes a smoothed copy of the finished frame, averaging each pixel with its right, lower and
// diagonal neighbours. Does nothing unless both images have 4-byte pixels, and covers only the
// area they share.
void MGLImageDecoder::MakeInterpolatedCopy(bool bottomUp) const {
  const LossyFrame& f = m_frame;
  const MirelGL::MGLImageInfo& t = m_targetInfo;
  if (f.bytesPerPixel != 4 || t.pitchPixel != 4 || t.depth != 32) return;
  const int32_t th = t.height < 0 ? -t.height : t.height;
  const int32_t w = std::min(f.width, t.width), h = std::min(f.height, th);
  if (w <= 0 || h <= 0) return;
  uint8_t* target = m_pTarget;
  ptrdiff_t targetPitch = t.pitchLine;
  if (bottomUp) {
    target += targetPitch * (th - 1);
    targetPitch = -targetPitch;
  }
  const bool swap = (f.format & 0xFFFF) != (t.format & 0xFFFF);
  // Rounds up at both stages, so the result is not that of a single average of four. A pixel of 10
  // above 11, with 12 and 12 to the right, gives 11 and 12, then 12, where (45 + 2) >> 2 would
  // give 11.
  auto avg = [](uint32_t x, uint32_t y) { return (x + y + 1) >> 1; };
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = f.destination + f.pitch * y;
    const uint8_t* below = y + 1 < h ? s + f.pitch : s;
    uint8_t* d = target + targetPitch * y;
    for (int32_t x = 0; x < w; ++x, d += 4) {
      const size_t p = size_t{4} * x;
      if (x + 1 < w && y + 1 < h) {
        for (int k = 0; k < 4; ++k)
          d[k] = static_cast<uint8_t>(avg(avg(s[p + k], below[p + k]), avg(s[p + 4 + k], below[p + 4 + k])));
      } else {
        // The last column and line lack a neighbour and are copied unsmoothed.
        std::memcpy(d, s + p, 4);
      }
      if (swap) std::swap(d[0], d[2]);
    }
  }
}

// Reads the parts of the stream in their fixed order: four head bytes, a zero bit, quantization
// codes, parameters, optional modes and vectors, then the coefficients row by row. Returns 0 on
// success, 1 on bad data, or a callback's own nonzero result, which stops the frame.
int32_t MGLImageDecoder::DecodeLossyImage(const MirelGL::MGLImageInfo& info, uint8_t* pixels,
                                          MGLDecodeBitStream* bits, uint32_t flags, bool bottomUp) {
  const ZRIImageLayout& l = m_layout;
  uint32_t head[4];
  for (uint32_t& b : head)
    if (!bits->ReadBits(8, &b)) return 1;
  if (head[0] != kZRILossyCoderVersion) return 1;
  const uint32_t streamFlags = head[1];
  if (flags & kZRIDecodeClearRefresh) flags &= ~0x100u;

  LossyFrame& f = m_frame;
  f = LossyFrame{};
  // The stream can switch lapping off for a single frame; such a frame takes the ordinary row path
  // even under a lapped header.
  f.lapped = m_header.transformation == kZRITransformLOT && head[2] != 1;
  f.difference = (flags & kZRIDecodeDifference) != 0;
  const int64_t headerHeight = m_header.height < 0 ? -int64_t{m_header.height} : int64_t{m_header.height};
  // Lapped output comes late, so one more macroblock is coded each way to push out the last
  // pixels. A width of 100 gives 7 macroblocks per row, or 8 when lapped.
  f.perRow = static_cast<uint32_t>((int64_t{m_header.width} + 15) >> 4) + (f.lapped ? 1 : 0);
  f.rows = static_cast<uint32_t>((headerHeight + 15) >> 4) + (f.lapped ? 1 : 0);
  f.destination = pixels;
  f.pitch = info.pitchLine;
  f.bytesPerPixel = static_cast<uint32_t>(info.pitchPixel);
  f.width = std::max(info.width, 0);
  f.height = std::max(info.height, 0);
  f.format = info.format;
  f.writer = GetStoreFunc(info.format, info.depth, flags);
  if (f.writer == nullptr) return 1;
  // A nonzero value selects the direct route in DecodeLossyRow; zero leaves the work to the store
  // function.
  if (m_nOutputChannels == 4 && f.bytesPerPixel == 4) f.fusedAlpha = zriBGRAWriterAlpha(f.writer);
  for (uint32_t k = 0; k < l.blocksPerMacroblock; ++k)
    f.blockTable[k] = static_cast<uint8_t>(zriLossyBlockTable(m_header.samplingFlags, k));
  f.predictionPerRow = static_cast<uint32_t>((f.width + 15) >> 4);
  f.predictionRows = static_cast<uint32_t>((f.height + 15) >> 4);

  MGLGammaDecodeContext gamma(bits);
  MGLHuffmanDecodeContext huffman(bits);
  if (bits->GetABit() != 0) return 1;
  m_pTree->Reset();
  if (huffman.PrepareToDecode(0) != 0) return 1;
  for (uint32_t i = 0; i < kZRIQuantTableBytes; ++i) {
    const uint32_t v = huffman.GetHuffmanCode(m_pTree);
    if (v == KOLMO_HUFFMAN_FAILED) return 1;
    m_quantTables[i] = static_cast<uint8_t>(v);
  }
  // The codes in raster order, so a macroblock's tables build in place.
  for (uint32_t t = 0; t < 2; ++t)
    for (uint32_t i = 0; i < kZRIQuantTableEntries; ++i)
      m_rasterQuantCodes[kZRIQuantTableEntries * t + kZRIZigzag[i]] = m_quantTables[kZRIQuantTableEntries * t + i];
  const uint32_t parameterCount = 2 * f.perRow * f.rows;
  gamma.PrepareToDecode();
  if (gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(m_parameters.data()), parameterCount) < parameterCount)
    return 1;
  const uint32_t motion = f.predictionPerRow * f.predictionRows;
  if (streamFlags & 1) {
    gamma.PrepareToDecode();
    if (gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(m_modes.data()), motion) < motion) return 1;
    gamma.PrepareToDecode();
    if (gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(m_vectors.data()), 4 * motion) < 4 * motion) return 1;
  } else if (f.difference) {
    // A difference frame without motion data predicts each macroblock from the same place in the
    // forward reference.
    std::fill_n(m_modes.begin(), motion, uint8_t{1});
    std::fill_n(m_vectors.begin(), 4 * size_t{motion}, uint8_t{0});
  }
  // Zeros read from the padding after the data are no parameters.
  if (bits->ReadPastEnd()) return 1;
  // The views come first, since the records depend on which references exist.
  if (f.difference) {
    if (!SetUpReferences(bottomUp)) return 1;
    BuildPredictionRecords();
  }
  if (f.lapped) std::fill(m_lapUpper.begin(), m_lapUpper.end(), int16_t{0});
  // No signed byte equals 1000, so each context builds its tables anew with this frame's
  // quantization codes.
  for (auto& c : m_lineContexts) c->builtFor[0] = c->builtFor[1] = 1000;

  const uint32_t rowSymbols = l.blocksPerMacroblock * 64 * f.perRow;
  // Lapped rows depend on the state left by the row above and cannot be shared out among threads.
  if (!f.lapped && m_lineContexts.size() >= 2) {
    DecodeLossyLineProc procedure(this, &huffman);
    void* contexts[MSystem::SParallelProcedure::kMaxContexts];
    for (size_t i = 0; i < m_lineContexts.size(); ++i) contexts[i] = m_lineContexts[i].get();
    procedure.Execute(contexts, static_cast<uint32_t>(m_lineContexts.size()));
    if (procedure.Failed() || bits->ReadPastEnd()) return 1;
    // Every row reports as on the one-thread loop, in order, on the calling
    // thread (a callback never runs on a stock thread), once all are done.
    for (uint32_t r = 0; r < f.rows; ++r) {
      const int32_t y = static_cast<int32_t>(16 * r);
      // Rows past the bottom are reported with height 0: for a height of 40 the rows give 16, 16,
      // 8 and 0.
      const ZRIBlockRect rect{0, y, f.width, std::clamp(f.height - y, 0, 16)};
      if (const int32_t result = ReportBlock(rect)) return result;
    }
  } else {
    LossyLineContext local;
    BorrowDecoderBuffers(local);
    for (uint32_t r = 0; r < f.rows; ++r) {
      // Each row's symbols replace the previous row's in the same buffer, so a row must be decoded
      // before the next is read.
      if (const int32_t result = ReadCoefficientRow(huffman, bits, m_coefficients.data(), rowSymbols, r, f.rows))
        return result;
      local.row = r;
      local.parameters = m_parameters.data() + size_t{2} * f.perRow * r;
      if (!f.lapped) {
        local.destination = RowDestination(r);
        local.prediction = RowPrediction(r);
        DecodeLossyRow(local);
        const int32_t y = static_cast<int32_t>(16 * r);
        const ZRIBlockRect rect{0, y, f.width, std::clamp(f.height - y, 0, 16)};
        if (const int32_t result = ReportBlock(rect)) return result;
        continue;
      }
      // Nothing lies to the left of a row's first macroblock; state from the end of the previous
      // row would leak into it.
      std::fill(m_lapLeft.begin(), m_lapLeft.end(), int16_t{0});
      for (uint32_t a = 0; a < f.perRow; ++a) DecodeMacroblock(local, a, 0, r);
      // Row r completes the lines of row r - 1, so reports run one row behind. They concern the
      // work buffer; the destination is written after the loop.
      if (r >= 1) {
        const int32_t y = static_cast<int32_t>(16 * (r - 1));
        const ZRIBlockRect rect{0, y, f.width, std::clamp(f.height - y, 0, 16)};
        if (const int32_t result = ReportBlock(rect)) return result;
      }
    }
    if (f.lapped) {
      if (f.difference)
        for (uint32_t b = 0; b < f.predictionRows; ++b)
          PredictRow(m_output.data() + m_nWorkPitch * 16 * b, RowPrediction(b));
      // The extra row only pushed out delayed output, hence rows - 1.
      zriConvertLines(m_work.data(), m_output.data(), m_nWorkPitch, 16 * (f.rows - 1), 2 * f.perRow,
                      m_nOutputChannels, f.difference);
      if (f.width > 0 && f.height > 0)
        f.writer(f.destination, f.pitch, m_output.data(), m_nWorkPitch, static_cast<uint32_t>(f.width),
                 static_cast<uint32_t>(f.height));
    }
  }

  // The flag against interpolation wins over both the caller's request and the stream's own bit.
  if ((flags & kZRIDecodeNoInterpolation) || !((flags & kZRIDecodeInterpolation) || (streamFlags & 4))) {
    m_pTarget = nullptr;
  } else if (m_pTarget != nullptr) {
    MakeInterpolatedCopy(bottomUp);
  }
  return 0;
}

}  // namespace Kolmo
