// Lossless decoding of ZRI coded image streams; layout in mgl_image_decoder.h.
#include "kolmo/mgl_image_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zsl/kolmo_arith_context.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageDecoder, "Kolmo::MGLImageDecoder")

MGLImageDecoder::~MGLImageDecoder() { Delete(); }

void MGLImageDecoder::Delete() {
  // Cleared before the early return below, so DecodeImage refuses new work even while the buffers
  // wait to be freed.
  m_bReady = false;
  // From a callback of a running decode: the state goes once it returns.
  if (m_bDecoding) {
    // The running decode still uses the buffers, so only the wish is noted here; DecodeImage calls
    // Delete again when the decode has returned.
    m_bDeleteWaiting = true;
    return;
  }
  m_codes = {};
  m_column = {};
  m_line = {};
  m_arrange = {};
  m_symbols = {};
  m_scan = {};
  m_lineContexts.clear();
  m_quantTables = {};
  m_rasterQuantCodes = {};
  m_parameters = {};
  m_coefficients = {};
  m_dequant = {};
  m_blocks = {};
  m_lapUpper = {};
  m_lapLeft = {};
  m_work = {};
  m_output = {};
  m_modes = {};
  m_vectors = {};
  m_predictions = {};
  m_snapshot = {};
  m_nOutputChannels = 0;
  // Initialize creates at most one of these two, and deleting the null one does nothing.
  delete m_pTree;
  m_pTree = nullptr;
  delete m_pModel;
  m_pModel = nullptr;
}

int32_t MGLImageDecoder::Initialize(const ZRIImageInfo& header) {
  Delete();
  // A callback of a running decode cannot set the decoder up anew.
  if (m_bDecoding) return 1;
  // Reached only when no decode is running, so the header and layout that a decode reads cannot
  // change under it.
  m_header = header;
  if (zriCheckImageHeader(header, &m_layout) != 0) return 1;
  if (!m_layout.lossless) {
    if (InitializeLossy() != 0) {
      Delete();
      return 1;
    }
    m_bReady = true;
    return 0;
  }
  const ZRIImageLayout& l = m_layout;
  try {
    m_codes.assign(l.blockCount, 0);
    // The column context holds one block edge per channel, the line context the same for each
    // block of a row. With 3 channels, an edge of 16 and 10 blocks per row that is 48 and 480
    // bytes.
    m_column.assign(size_t{l.channels} * l.blockEdge, 0);
    m_line.assign(size_t{l.channels} * l.blocksPerRow * l.blockEdge, 0);
    m_arrange.assign(l.blockSamples, 0);
    m_symbols.assign(l.blockSamples, 0);
    m_scan.assign(size_t{kZRIScanTableCount} * l.blockSamples, 0);
    if (header.version == kZRIVersionLossless2) {
      if (header.architecture == kZRIArchitectureHuffman) m_pTree = new AdaptiveHuffmanTree();
      if (header.architecture == kZRIArchitectureArithmetic) m_pModel = new AdaptiveFrequencyModel();
    }
  } catch (const std::bad_alloc&) {
    // Some buffers may already be allocated when a later one fails; Delete frees them and leaves
    // the decoder not ready.
    Delete();
    return 1;
  }
  zriBuildScanTables(m_scan.data(), l.channels, l.blockEdge);
  m_bReady = true;
  return 0;
}

int32_t MGLImageDecoder::OnDecodedBlock(const ZRIBlockRect&) { return 0; }

void MGLImageDecoder::RestoreLosslessBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, uint8_t* column,
                                           uint8_t* line) {
  zriRestoreLosslessBlock(op, symbols, arrange, m_scan.data(), column, line, m_layout.channels, m_layout.blockEdge);
}

ZRIRestoreFunc MGLImageDecoder::GetRestoreFunc(uint32_t format, uint32_t depth, uint32_t flags) {
  return zriGetRestoreFunc(format, depth, flags, m_layout.channels);
}

int32_t MGLImageDecoder::DecodeImage(const MirelGL::MGLImageInfo& destination, void* pixels, MGLDecodeBitStream* bits,
                                     uint32_t flags) {
  if (m_bDecoding || !m_bReady || bits == nullptr || pixels == nullptr) return 1;
  m_bDecoding = true;
  int32_t result = DecodeReadyImage(destination, pixels, bits, flags);
  // Must be cleared before the Delete below, which would otherwise only postpone itself again.
  m_bDecoding = false;
  if (m_bDeleteWaiting) {
    // A callback deleted the decoder: the decode stopped at that block.
    m_bDeleteWaiting = false;
    Delete();
    // The caller never gets 0 from a decoder that was just emptied, while a non-zero result from
    // the callback is kept.
    if (result == 0) result = 1;
  }
  return result;
}

int32_t MGLImageDecoder::ReportBlock(const ZRIBlockRect& rect) {
  // The callback's own non-zero result wins over the 1 that reports a deletion.
  if (const int32_t result = OnDecodedBlock(rect)) return result;
  return m_bDeleteWaiting ? 1 : 0;
}

int32_t MGLImageDecoder::DecodeReadyImage(const MirelGL::MGLImageInfo& destination, void* pixels,
                                          MGLDecodeBitStream* bits, uint32_t flags) {
  // A copy, because the size and pitch are changed below while the caller's description stays as
  // it was.
  MirelGL::MGLImageInfo info = destination;
  auto* start = static_cast<uint8_t*>(pixels);
  const bool lossy = !m_layout.lossless;
  if (lossy) {
    // The buffers hold the header's size; a larger destination is clipped.
    const int32_t headerHeight = m_header.height < 0 ? -m_header.height : m_header.height;
    info.height = std::min(info.height < 0 ? -info.height : info.height, headerHeight);
  }
  // The line order flag reverses the order given by the sign of the header's height: a negative
  // height without the flag, or a positive one with it, is written from the last line up.
  const bool bottomUp = m_header.height < 0 ? (flags & kZRIDecodeLineOrder) == 0 : (flags & kZRIDecodeLineOrder) != 0;
  if (bottomUp && info.height > 0) {
    // Starting at the last line with a negated pitch lets the later code count rows from 0 in both
    // orders. For 100 lines of 400 bytes the start moves by 39600 and the pitch becomes -400.
    start += static_cast<ptrdiff_t>(info.pitchLine) * (info.height - 1);
    info.pitchLine = -info.pitchLine;
  }
  if (info.format & kZRISideBySideFlag) info.width *= 2;
  if (m_header.transformation == kZRITransformLossless) return DecodeLosslessImage(info, start, bits, flags);
  // Comes after the side-by-side doubling, so it is the doubled width that is limited to the
  // header's. The lossless path has already returned and clips block by block instead.
  info.width = std::min(info.width, m_header.width);
  return DecodeLossyImage(info, start, bits, flags, bottomUp);
}

namespace {

// The three coders over one bit stream; only the header's is used.
struct Coders {
  MGLGammaDecodeContext gamma;
  MGLHuffmanDecodeContext huffman;
  MGLKolmoDecodeContext arithmetic;
  explicit Coders(MGLDecodeBitStream* bits) : gamma(bits), huffman(bits), arithmetic(bits) {}
};

}  // namespace

int32_t MGLImageDecoder::DecodeLosslessImage(const MirelGL::MGLImageInfo& info, uint8_t* pixels,
                                             MGLDecodeBitStream* bits, uint32_t flags) {
  const ZRIImageLayout& l = m_layout;
  const int32_t architecture = m_header.architecture;
  uint32_t bytes[4];
  for (uint32_t& b : bytes)
    if (!bits->ReadBits(8, &b)) return 1;
  const ZRILosslessStreamHeader stream{static_cast<uint8_t>(bytes[0]), static_cast<uint8_t>(bytes[1]),
                                       static_cast<uint8_t>(bytes[2]), static_cast<uint8_t>(bytes[3])};
  if (zriCheckLosslessStreamHeader(stream, architecture) != 0) return 1;
  const ptrdiff_t pitch = info.pitchLine;
  const uint32_t bpp = static_cast<uint32_t>(info.pitchPixel);
  const ZRIRestoreFunc writer = GetRestoreFunc(info.format, info.depth, flags);
  if (writer == nullptr) return 1;

  Coders coders(bits);
  // Adaptive statistics left from an earlier image would make the codes of this one decode
  // wrongly, so each image starts from a reset state.
  if (architecture == kZRIArchitectureHuffman) m_pTree->Reset();
  if (architecture == kZRIArchitectureArithmetic) m_pModel->Reset();
  const bool codesFirst = (stream.encodeFlags & 1) != 0;
  // Images with fewer than three channels carry no operation codes, whatever encodeFlags says.
  const bool readCodes = l.channels >= 3;
  if (codesFirst && readCodes) {
    for (uint64_t i = 0; i < l.blockCount; ++i) {
      if (architecture == kZRIArchitectureGamma) {
        uint32_t v = 0;
        if (!bits->ReadBits(4, &v)) return 1;
        // Gamma streams store only the low four bits of a code, and the upper part is fixed: a
        // stored 5 becomes 0xC5.
        m_codes[i] = static_cast<uint8_t>(v | 0xC0);
      } else {
        const uint32_t v = coders.huffman.GetHuffmanCode(m_pTree);
        if (v == KOLMO_HUFFMAN_FAILED) return 1;
        m_codes[i] = static_cast<uint8_t>(v);
      }
    }
  }
  // This bit follows the codes sent in front, so it can only be read once they have all been taken
  // from the stream.
  if (bits->GetABit() != 0) return 1;
  if (architecture == kZRIArchitectureGamma) {
    // With the codes in front, the gamma runs go on from block to block and are prepared once.
    // Otherwise the block loop prepares them for each block.
    if (codesFirst) coders.gamma.PrepareToDecode();
  } else if (architecture == kZRIArchitectureHuffman) {
    if (coders.huffman.PrepareToDecode(1) != 0) return 1;
  } else if (coders.arithmetic.PrepareToDecode() != 0) {
    return 1;
  }
  // The first block row has nothing above it, so its line context is zero; leftovers from an
  // earlier image would spoil it.
  std::fill(m_line.begin(), m_line.end(), 0);

  const bool reduced = (flags & kZRIDecodeReduced) != 0;
  const uint32_t edge = l.blockEdge;
  const uint32_t n = l.blockSamples;
  const int64_t width = info.width;
  const int64_t height = info.height < 0 ? -int64_t{info.height} : int64_t{info.height};
  uint64_t index = 0;
  for (uint32_t r = 0; r < l.blockRows; ++r) {
    // The first block of each row has no left neighbour, so the column context starts again from
    // zero.
    std::fill(m_column.begin(), m_column.end(), 0);
    // In reduced mode each block yields one pixel, so block row r lands on line r instead of line
    // edge x r.
    const int64_t top = reduced ? r : int64_t{edge} * r;
    // With an edge of 16 and 40 lines, row 2 starts at 32 and keeps 8 lines; row 3 starts at 48,
    // and its -8 is raised to 0.
    const int64_t h = std::clamp<int64_t>(height - top, 0, reduced ? 1 : edge);
    uint8_t* row = pixels + pitch * top;
    for (uint32_t b = 0; b < l.blocksPerRow; ++b, ++index) {
      const int64_t left = reduced ? b : int64_t{edge} * b;
      const int64_t w = std::clamp<int64_t>(width - left, 0, reduced ? 1 : edge);
      uint32_t op;
      if (!readCodes) {
        // Without stored codes, the header's formatType alone picks one fixed operation for all
        // blocks.
        op = m_header.formatType == 2 ? 0xC0 : 0;
        if (architecture == kZRIArchitectureGamma && !codesFirst) coders.gamma.PrepareToDecode();
      } else if (codesFirst) {
        op = m_codes[index];
      } else if (architecture == kZRIArchitectureGamma) {
        uint32_t v = 0;
        if (!bits->ReadBits(4, &v)) return 1;
        op = v | 0xC0;
        // The block's code sits in the bit stream just before its gamma runs, so the runs can be
        // prepared only after it is read.
        coders.gamma.PrepareToDecode();
      } else if (architecture == kZRIArchitectureHuffman) {
        op = coders.huffman.GetHuffmanCode(m_pTree);
        if (op == KOLMO_HUFFMAN_FAILED) return 1;
      } else {
        op = static_cast<uint32_t>(coders.arithmetic.DecodeKolmoCode(m_pModel));
      }
      uint32_t got;
      if (architecture == kZRIArchitectureGamma) {
        got = coders.gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(m_symbols.data()), n);
      } else if (architecture == kZRIArchitectureHuffman) {
        got = coders.huffman.DecodeSymbols(m_symbols.data(), n);
      } else {
        got = coders.arithmetic.DecodeSymbols(m_symbols.data(), n);
      }
      // A short block means that the data ended or could not be decoded; blocks written before it
      // stay in the destination.
      if (got < n) return 1;
      // Runs for blocks outside the destination too, because the column and line contexts are
      // passed on to the blocks to the right and below. Each block column has its own part of the
      // line context: with 3 channels and an edge of 16, block 2 starts at byte 96.
      RestoreLosslessBlock(op, m_symbols.data(), m_arrange.data(), m_column.data(),
                           m_line.data() + size_t{l.channels} * edge * b);
      // Only the writing is skipped for a block that is clipped away entirely; its symbols had to
      // be read to reach the next block.
      if (w > 0 && h > 0)
        writer(row + static_cast<ptrdiff_t>(left) * bpp, pitch, bpp, m_arrange.data(), edge,
               static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      // The size is the clipped one, so a callback can receive a rectangle with zero width or
      // height.
      const ZRIBlockRect rect{static_cast<int32_t>(int64_t{edge} * b), static_cast<int32_t>(int64_t{edge} * r),
                              static_cast<int32_t>(w), static_cast<int32_t>(h)};
      if (const int32_t result = ReportBlock(rect)) return result;
    }
  }
  return 0;
}

}  // namespace Kolmo
