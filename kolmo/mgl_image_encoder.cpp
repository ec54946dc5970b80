// ZRI image encoder, lossless path; stream layout in mgl_image_encoder.h.
#include "kolmo/mgl_image_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageEncoder, "Kolmo::MGLImageEncoder")

namespace {

// Colour operations tried by DecideOperationCode, in order.
constexpr uint8_t kColourCandidates[] = {5, 6, 7, 9, 10, 11, 13, 14, 15};
constexpr uint8_t kQuickColourCandidates[] = {7, 11, 15};

// These two occupy the upper bits of the operation code's high nibble, leaving its low two bits
// for an arrangement from 0 to 3.
constexpr uint32_t kPredictVertical = 8;
constexpr uint32_t kPredictBoth = 12;

// Scatters the samples to the places named by the table. The table must be a permutation, or some
// target bytes would keep old values, and the two buffers must not overlap.
void Arrange(uint8_t* target, const uint8_t* source, const uint32_t* table, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) target[table[i]] = source[i];
}

}  // namespace

MGLImageEncoder::~MGLImageEncoder() { Delete(); }

// Can be called repeatedly, as the pointers are cleared after deletion. The ready flag drops even
// when the rest must wait, so no new encode can start in between.
void MGLImageEncoder::Delete() {
  m_bReady = false;
  // From a callback of a running encode: the state goes once it returns.
  if (m_bEncoding) {
    m_bDeleteWaiting = true;
    return;
  }
  m_layout = {};
  m_block = {};
  m_work = {};
  m_leftColumn = {};
  m_previousLine = {};
  m_arrangement = {};
  delete m_pTree;
  m_pTree = nullptr;
  delete m_pModel;
  m_pModel = nullptr;
  DeleteLossy();
}

// Called from a callback, this does more than fail: Delete has already been noted, so the running
// encode stops and the encoder is left empty. Any other failure also ends in an empty encoder.
int32_t MGLImageEncoder::Initialize(const ZRIImageInfo& header) {
  Delete();
  // A callback of a running encode cannot set the encoder up anew.
  if (m_bEncoding) return 1;
  m_header = header;
  // The decoder's header rules hold here too: a stream this encoder writes
  // must be one the decoder accepts. They also give the block geometry of
  // both paths.
  int32_t result = zriCheckImageHeader(header, &m_layout);
  if (result == 0) result = m_layout.lossless ? InitializeLossless() : InitializeLossy();
  if (result != 0) {
    Delete();
    return 1;
  }
  m_bReady = true;
  return 0;
}

int32_t MGLImageEncoder::InitializeLossless() {
  const ZRIImageLayout& l = m_layout;
  try {
    m_block.assign(l.blockSamples, 0);
    m_work.assign(l.blockSamples, 0);
    // Neighbour samples for prediction: one per channel and line for the block to the left, and
    // below one per channel and pixel column for the row of blocks above.
    m_leftColumn.assign(size_t{l.channels} * l.blockEdge, 0);
    m_previousLine.assign(size_t{l.channels} * l.blocksPerRow * l.blockEdge, 0);
    m_arrangement.assign(size_t{kZRIArrangementCount} * l.blockSamples, 0);
    if (m_header.version == kZRIVersionLossless2) {
      if (m_header.architecture == kZRIArchitectureHuffman) m_pTree = new AdaptiveHuffmanTree();
      if (m_header.architecture == kZRIArchitectureArithmetic) m_pModel = new AdaptiveFrequencyModel();
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  zriBuildArrangementTables(m_arrangement.data(), l.channels, l.blockEdge);
  return 0;
}

// The default callback lets the encode go on; a nonzero result from an override ends it and is
// passed back to the caller.
int32_t MGLImageEncoder::OnEncodedBlock(uint32_t, uint32_t) { return 0; }

ZRISampleLoader MGLImageEncoder::GetSampleLoader(uint32_t, uint32_t depth, uint32_t) {
  uint32_t planes = 0;
  const ZRISampleLoader loader = zriGetSampleLoader(depth, (m_header.formatType & kZRIFormatAlphaFlag) != 0, &planes);
  // A loader filling other planes than the header's channels would overrun
  // the block or leave planes unset.
  if (loader == nullptr || planes != m_layout.channels) return nullptr;
  return loader;
}

ZRISampleLoader MGLImageEncoder::GetMacroBlockLoader(uint32_t format, uint32_t depth, uint32_t flags) {
  return GetSampleLoader(format, depth, flags);
}

// Wraps the encode in a flag that makes a nested call from a callback return 1 and makes Delete
// wait until the state is no longer in use.
int32_t MGLImageEncoder::EncodeImage(const MirelGL::MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                                     uint32_t flags) {
  if (m_bEncoding || !m_bReady || pixels == nullptr || bits == nullptr) return 1;
  m_bEncoding = true;
  int32_t result = EncodeReadyImage(info, pixels, bits, flags);
  // Cleared before the waiting Delete below, which would otherwise only put itself off again.
  m_bEncoding = false;
  if (m_bDeleteWaiting) {
    // A callback deleted the encoder: the encode stopped at that block.
    m_bDeleteWaiting = false;
    Delete();
    if (result == 0) result = 1;
  }
  return result;
}

// The callback's own result comes first. If it returned 0 but deleted the encoder, the encode
// still has to stop.
int32_t MGLImageEncoder::ReportBlock(uint32_t row, uint32_t column) {
  if (const int32_t result = OnEncodedBlock(row, column)) return result;
  return m_bDeleteWaiting ? 1 : 0;
}

int32_t MGLImageEncoder::EncodeReadyImage(const MirelGL::MGLImageInfo& info, const void* pixels,
                                          MGLEncodeBitStream* bits, uint32_t flags) {
  MirelGL::MGLImageBuffer image;
  image.info = info;
  image.pixels = static_cast<uint8_t*>(const_cast<void*>(pixels));
  if (info.format & MirelGL::formatFlagSideBySide) {
    // Two views side by side are encoded as one image of double width, so the header must give the
    // doubled width. The product is formed in 64 bits to be tested before it is narrowed.
    const int64_t doubled = int64_t{info.width} * 2;
    if (doubled > MirelGL::mglImageMaxSide) return 1;
    image.info.width = static_cast<int32_t>(doubled);
  }
  if (m_header.transformation == kZRITransformLossless) return EncodeLosslessImage(image, bits, flags);
  if (m_header.transformation == kZRITransformDCT || m_header.transformation == kZRITransformLOT)
    return EncodeLossyImage(image, bits, flags);
  return 1;
}

// The estimated gamma code length serves as the measure for each of the coders, so with the other
// two it ranks choices rather than predicting their size.
uint32_t MGLImageEncoder::BlockCost(const uint8_t* block) const {
  return MGLGammaEncodeContext::EstimateGammaCodeBits(reinterpret_cast<const int8_t*>(block), m_layout.blockSamples);
}

// Picks prediction, colour operation and arrangement one after another and leaves the samples
// ready for coding in m_block. The low nibble of the result is the colour operation, the high one
// prediction and arrangement: colour 7, both directions and arrangement 2 give 7 | (14 << 4) =
// 0xE7.
uint32_t MGLImageEncoder::DecideOperationCode(uint32_t flags) {
  const ZRIImageLayout& l = m_layout;
  const uint32_t n = l.blockSamples;
  const uint32_t area = l.blockArea;
  uint8_t* block = m_block.data();
  uint8_t* work = m_work.data();
  uint8_t* line = m_previousLine.data() + size_t{l.channels} * l.blockEdge * m_nBlockColumn;
  // The gamma coder's stream carries only the colour nibble, so prediction and arrangement must
  // then stay at 12 and 0.
  const bool fixed = (flags & kZRIEncodeBothDirections) != 0 || m_header.architecture == kZRIArchitectureGamma;

  uint32_t prediction = kPredictBoth;
  zriDifferenceVertically(block, line, l.channels, l.blockEdge);
  if (fixed) {
    zriDifferenceHorizontally(block, m_leftColumn.data(), l.channels, l.blockEdge);
    if ((flags & kZRIEncodePredictedOnly) == kZRIEncodePredictedOnly) return 0xC0;
  } else {
    std::memcpy(work, block, n);
    zriDifferenceHorizontally(block, m_leftColumn.data(), l.channels, l.blockEdge);
    // On a tie the vertical-only version wins and is restored from the work buffer.
    if (BlockCost(block) >= BlockCost(work)) {
      std::memcpy(block, work, n);
      prediction = kPredictVertical;
    }
  }

  // The cost covers the fourth plane too. Work may still hold its vertical-only version, so the
  // plane is copied to make the trials comparable with the block.
  if (l.channels == 4) std::memcpy(work + 3 * area, block + 3 * area, area);
  uint32_t best = BlockCost(block);
  uint32_t colour = 0;
  const bool quick = (flags & kZRIEncodeQuickSearch) != 0;
  const uint8_t* candidates = quick ? kQuickColourCandidates : kColourCandidates;
  const size_t count = quick ? std::size(kQuickColourCandidates) : std::size(kColourCandidates);
  for (size_t i = 0; i < count; ++i) {
    kZRIColourTransforms[candidates[i]](work, block, area);
    const uint32_t cost = BlockCost(work);
    // Strictly less, so on equal cost the earlier choice stays, and operation 0 before any
    // candidate.
    if (cost < best) {
      best = cost;
      colour = candidates[i];
    }
  }
  // Work holds the last candidate tried, not the best one, so the chosen operation is run again.
  kZRIColourTransforms[colour](work, block, area);

  // Trials arrange the work buffer into the block buffer, which no longer
  // holds anything needed.
  uint32_t arrangement = 0;
  const uint32_t* tables = m_arrangement.data();
  auto trial = [&](uint32_t t) {
    Arrange(block, work, tables + size_t{t} * n, n);
    return BlockCost(block);
  };
  if (!fixed) {
    if (quick) {
      // The quick search needs two trials: table 2 against 0, then the winner's odd neighbour.
      // With costs of 900 for table 0, 850 for 2 and 870 for 3, it stays with 2, and table 1 is
      // not tried.
      const uint32_t first = trial(2);
      const uint32_t base = first < best ? 2 : 0;
      if (first < best) best = first;
      if (trial(base == 2 ? 3 : 1) < best) arrangement = base + 1;
      else arrangement = base;
    } else {
      for (uint32_t t = 1; t < kZRIArrangementCount; ++t) {
        const uint32_t cost = trial(t);
        if (cost < best) {
          best = cost;
          arrangement = t;
        }
      }
    }
  }
  // The block buffer holds the last trial, so the chosen order is written once more from work.
  if (arrangement == 0) {
    std::memcpy(block, work, n);
  } else {
    Arrange(block, work, tables + size_t{arrangement} * n, n);
  }
  return colour | ((prediction | arrangement) << 4);
}

namespace {

// The three coders over one bit stream; only the header's is used.
struct EncodeCoders {
  MGLGammaEncodeContext gamma;
  MGLHuffmanEncodeContext huffman;
  MGLKolmoEncodeContext arithmetic;
  explicit EncodeCoders(MGLEncodeBitStream* bits) : gamma(bits), huffman(bits), arithmetic(bits) {}
};

struct HeaderWordRow {
  int32_t architecture;
  uint32_t word;
};

constexpr HeaderWordRow kHeaderWords[] = {
    {kZRIArchitectureGamma, kZRILosslessHeaderGamma},
    {kZRIArchitectureHuffman, kZRILosslessHeaderHuffman},
    {kZRIArchitectureArithmetic, kZRILosslessHeaderArithmetic},
};

}  // namespace

// Writes a header word and a zero bit, then for each block its operation code, if it has three or
// more channels, followed by its samples. Returns 1 on failure or a callback's nonzero result;
// bits written until then stay in the stream.
int32_t MGLImageEncoder::EncodeLosslessImage(const MirelGL::MGLImageBuffer& image, MGLEncodeBitStream* bits,
                                             uint32_t flags) {
  const ZRIImageLayout& l = m_layout;
  const MirelGL::MGLImageInfo& info = image.info;
  const ZRISampleLoader loader = GetSampleLoader(info.format, info.depth, flags);
  if (loader == nullptr) return 1;
  const int64_t width = m_header.width;
  const int64_t height = m_header.height < 0 ? -int64_t{m_header.height} : int64_t{m_header.height};
  const int64_t imageHeight = info.height < 0 ? -int64_t{info.height} : int64_t{info.height};
  // The loaders read the header's area; an image of another size would be
  // read past its end or cut.
  if (info.width != width || imageHeight != height) return 1;
  // Also turns away a negative pixel pitch, since the sum is done on signed values.
  if (info.pitchPixel < static_cast<int32_t>(info.depth / 8)) return 1;

  const int32_t architecture = m_header.architecture;
  uint32_t word = 0;
  for (const HeaderWordRow& row : kHeaderWords)
    if (row.architecture == architecture) word = row.word;
  if (bits->OutNBits(word, 32) != 0 || bits->OutNBits(0, 1) != 0) return 1;

  EncodeCoders coders(bits);
  MGLAbstractEncodeContext* context = &coders.gamma;
  if (architecture == kZRIArchitectureArithmetic) {
    // Statistics start afresh, so that an image does not depend on those encoded before it.
    m_pModel->Reset();
    if (coders.arithmetic.PrepareToEncode() != 0) return 1;
    context = &coders.arithmetic;
  } else if (architecture == kZRIArchitectureHuffman) {
    m_pTree->Reset();
    if (coders.huffman.PrepareToEncode(1) != 0) return 1;
    context = &coders.huffman;
  }

  // The first row of blocks has nothing above it and is predicted from zero; the left column is
  // cleared likewise at the start of each row.
  std::fill(m_previousLine.begin(), m_previousLine.end(), 0);
  const uint32_t edge = l.blockEdge;
  const uint32_t n = l.blockSamples;
  const ptrdiff_t pitch = info.pitchLine;
  const ptrdiff_t step = static_cast<ptrdiff_t>(edge) * info.pitchPixel;
  const bool grey = m_header.formatType == MirelGL::formatGray;
  uint8_t* block = m_block.data();
  for (uint32_t r = 0; r < l.blockRows; ++r) {
    std::fill(m_leftColumn.begin(), m_leftColumn.end(), 0);
    const int64_t top = int64_t{edge} * r;
    // With an edge of 16 and a height of 20, the second row of blocks has only 4 lines.
    const uint32_t rows = static_cast<uint32_t>(std::min<int64_t>(edge, height - top));
    const uint8_t* source = image.pixels + pitch * top;
    for (uint32_t b = 0; b < l.blocksPerRow; ++b, source += step) {
      const uint32_t columns = static_cast<uint32_t>(std::min<int64_t>(edge, width - int64_t{edge} * b));
      // The buffer still holds the previous block's coded samples. Clearing it gives the part
      // outside the image zeros instead of leftovers.
      if (columns < edge || rows < edge) std::memset(block, 0, n);
      loader(block, source, pitch, static_cast<uint32_t>(info.pitchPixel), edge, columns, rows);
      // DecideOperationCode finds its part of the previous line through this member, so it must be
      // set before the call.
      m_nBlockColumn = b;
      if (l.channels >= 3) {
        const uint32_t code = DecideOperationCode(flags);
        if (architecture == kZRIArchitectureArithmetic) {
          coders.arithmetic.EncodeKolmoCode(m_pModel, static_cast<int32_t>(code));
        } else if (architecture == kZRIArchitectureHuffman) {
          // The shift moves the low nibble to the top of the word, from which the 4 bits are
          // taken: 0xCB becomes 0xB0000000 and 0xB is written.
          if (coders.huffman.OutHuffmanSymbol(m_pTree, code) != 0) return 1;
        } else if (bits->OutNBits(code << 28, 4) != 0) {
          return 1;
        }
      } else if (grey) {
        zriDifferenceVertically(block, m_previousLine.data() + size_t{edge} * b, 1, edge);
        zriDifferenceHorizontally(block, m_leftColumn.data(), 1, edge);
      }
      // The samples follow their operation code, which tells a reader how to undo what was done to
      // them.
      if (context->Write(block, n) < n || bits->HasFailed()) return 1;
      if (const int32_t result = ReportBlock(r, b)) return result;
    }
  }
  // Ends the coder's output once, after the last block; an encode stopped earlier returns without
  // it.
  return context->Flush() != 0 ? 1 : 0;
}

}  // namespace Kolmo
