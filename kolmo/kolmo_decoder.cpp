// The old layer's ZRI decoder over the newer decoder's stream code; rules in
// kolmo_decoder.h.
#include "kolmo/kolmo_decoder.h"

#include <algorithm>
#include <cstring>

#include "kolmo/zgl_image.h"
#include "zsl/zsl_thread.h"

using Kolmo::ZRIBlockRect;

namespace {

MirelGL::MGLImageInfo ToImageInfo(const ZGL_IMAGE_INFO& image) {
  MirelGL::MGLImageInfo info;
  // Colour model 1 (no reversed orders); the flags above it stay, among
  // them the side-by-side bit and the alpha flag.
  const uint32_t model = (image.formatFlags & ZGL_IMAGE_COLOR_MODEL_MASK) == 2 ? 2 : 1;
  info.format = (image.formatFlags & ~ZGL_IMAGE_COLOR_MODEL_MASK) | model;
  info.depth = image.bitsPerPixel;
  info.width = image.width;
  info.height = image.height;
  info.pitchPixel = static_cast<int32_t>(image.bitsPerPixel / 8);
  info.pitchLine = image.pitch;
  return info;
}

// A reference or interpolation target: read and written at the width the
// frames are decoded at (twice the record's for side-by-side images).
MirelGL::MGLImageInfo ToDecodedInfo(const ZGL_IMAGE_INFO& image) {
  MirelGL::MGLImageInfo info = ToImageInfo(image);
  if (image.formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) info.width *= 2;
  return info;
}

}  // namespace

// The newer decoder with the old layer's differences plugged in.
class KolmoDecoder::Engine : public Kolmo::MGLImageDecoder {
 public:
  explicit Engine(KolmoDecoder* owner) : m_pOwner(owner) { SetProcessorCount(1); }

  KolmoDecodeContext* context = nullptr;
  bool preload = false;

  int32_t OnDecodedBlock(const ZRIBlockRect& rect) override {
    const Kolmo::ZRIImageLayout& l = Layout();
    if (l.lossless) {
      const uint32_t edge = l.blockEdge;
      return m_pOwner->Report(static_cast<uint32_t>(rect.y) / edge, static_cast<uint32_t>(rect.x) / edge, rect);
    }
    // A lossy row: one report per macroblock, with a zero rectangle.
    const ZRIBlockRect none{0, 0, 0, 0};
    for (uint32_t column = 0; column < m_nPerRow; ++column)
      if (const int32_t result = m_pOwner->Report(m_nReportRow, column, none)) return result;
    ++m_nReportRow;
    return 0;
  }
  Kolmo::ZRIRestoreFunc GetRestoreFunc(uint32_t, uint32_t depth, uint32_t flags) override {
    return m_pOwner->GetRestoreFunc(Header().formatType, depth, flags);
  }
  Kolmo::ZRIStoreFunc GetStoreFunc(uint32_t, uint32_t depth, uint32_t flags) override {
    return m_pOwner->GetStoreFunc(Header().formatType, depth, flags);
  }

  void StartFrame() { m_nReportRow = 0; }

 protected:
  void RestoreLosslessBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, uint8_t* column,
                            uint8_t* line) override {
    const Kolmo::ZRIImageLayout& l = Layout();
    if (m_scan.empty()) {
      m_scan.assign(size_t{Kolmo::kZRIScanTableCount} * l.blockSamples, 0);
      Kolmo::zriBuildScanTables(m_scan.data(), l.channels, l.blockEdge);
    }
    Kolmo::zriRestoreLosslessBlockPrevious(op, symbols, arrange, m_scan.data(), column, line, l.channels,
                                           l.blockEdge);
  }

  // The rows are read through the context's Huffman mode; with preloading
  // the context's thread decodes the next row while this one is restored.
  int32_t ReadCoefficientRow(Kolmo::MGLHuffmanDecodeContext&, Kolmo::MGLDecodeBitStream* bits, uint8_t* out,
                             uint32_t n, uint32_t row, uint32_t rows) override {
    if (row == 0) {
      const Kolmo::ZRIImageLayout& l = Layout();
      m_nPerRow = l.blocksPerMacroblock ? n / (l.blocksPerMacroblock * 64) : 0;
      const uint32_t plainPerRow = static_cast<uint32_t>((int64_t{Header().width} + 15) >> 4);
      const bool lapped = m_nPerRow != plainPerRow;
      m_pOwner->m_nBlocksInAll = m_nPerRow * (lapped ? rows - 1 : rows);
      if (context->PrepareToDecodeHuffman(0) != 0) return 1;
      if (preload) context->RequestPreload(n);
    }
    // ReadDecoded waits for the thread before it takes the preloaded row.
    const uint32_t got = context->ReadDecoded(out, n);
    if (got < n || bits->ReadPastEnd()) return 1;
    if (preload && row + 1 < rows) context->RequestPreload(n);
    return 0;
  }

 private:
  KolmoDecoder* m_pOwner;
  std::vector<uint32_t> m_scan;
  uint32_t m_nPerRow = 0;
  uint32_t m_nReportRow = 0;
};

ZSL_IMPLEMENT_CLASS(KolmoDecoder)

KolmoDecoder::KolmoDecoder() : m_pEngine(new Engine(this)) {}

KolmoDecoder::~KolmoDecoder() {
  Delete();
  delete m_pEngine;
}

void KolmoDecoder::Delete() {
  m_pEngine->Delete();
  m_bHasForward = false;
}

int32_t KolmoDecoder::Initialize(const ZRIImageInfo& header) {
  Delete();
  const uint32_t type = header.formatType & ZGL_IMAGE_COLOR_MODEL_MASK;
  if (type != 1 && type != 2) return 1;
  return m_pEngine->Initialize(header);
}

int32_t KolmoDecoder::OnDecodedBlock(uint32_t, uint32_t, const ZRIBlockRect&) { return 0; }

int32_t KolmoDecoder::Report(uint32_t row, uint32_t column, const ZRIBlockRect& rect) {
  ++m_nBlocksDone;
  return OnDecodedBlock(row, column, rect);
}

Kolmo::ZRIRestoreFunc KolmoDecoder::GetRestoreFunc(uint32_t format, uint32_t depth, uint32_t flags) {
  // The plane-order writers of colour model 1; a 32-bit pixel keeps its
  // fourth byte unless the image codes alpha.
  const bool alpha = depth == 32 && format == 0x04000001;
  return Kolmo::zriGetRestoreFunc(alpha ? 0x04000001 : 1, depth == 32 && !alpha ? 24 : depth, flags,
                                  m_pEngine->Layout().channels);
}

Kolmo::ZRIStoreFunc KolmoDecoder::GetStoreFunc(uint32_t format, uint32_t depth, uint32_t) {
  const Kolmo::ZRIImageLayout& l = m_pEngine->Layout();
  return Kolmo::zriGetPreviousStoreFunc(format, depth, l.channels == 1 ? 1 : 4);
}

void KolmoDecoder::SetReferenceImages(const ZGL_IMAGE_INFO* forward, const ZGL_IMAGE_INFO* backward) {
  m_bHasForward = forward != nullptr && forward->pixels != nullptr;
  if (m_bHasForward) m_forward = *forward;
  MirelGL::MGLImageInfo f, b;
  if (forward) f = ToDecodedInfo(*forward);
  if (backward) b = ToDecodedInfo(*backward);
  m_pEngine->SetReferenceImages(forward ? &f : nullptr, forward ? forward->pixels : nullptr,
                                backward ? &b : nullptr, backward ? backward->pixels : nullptr);
}

void KolmoDecoder::SetInterpolationTarget(const ZGL_IMAGE_INFO* target) {
  if (target == nullptr || target->pixels == nullptr) {
    m_pEngine->SetInterpolationTarget(nullptr, nullptr);
    return;
  }
  const MirelGL::MGLImageInfo info = ToDecodedInfo(*target);
  m_pEngine->SetInterpolationTarget(&info, target->pixels);
}

bool KolmoDecoder::HasInterpolationTarget() const { return m_pEngine->HasInterpolationTarget(); }

namespace {

// Line i of an image in decoding order.
uint8_t* DecodingLine(const ZGL_IMAGE_INFO& image, bool bottomUp, int32_t i) {
  const int32_t line = bottomUp ? image.height - 1 - i : i;
  return image.pixels + static_cast<ptrdiff_t>(image.pitch) * line;
}

}  // namespace

int32_t KolmoDecoder::DecodeImage(const ZGL_IMAGE_INFO& image, KolmoDecodeContext* context, uint32_t flags) {
  if (context == nullptr || image.pixels == nullptr || image.width < 0 || image.height < 0) return 1;
  const ZGL_IMAGE_INFO copy = image;
  Engine& e = *m_pEngine;
  const Kolmo::ZRIImageLayout& l = e.Layout();
  m_nBlocksDone = 0;
  m_nBlocksInAll = l.lossless ? static_cast<uint32_t>(std::min<uint64_t>(l.blockCount, UINT32_MAX)) : 0;
  e.StartFrame();
  e.context = context;
  const uint32_t processors = m_nProcessors != 0 ? m_nProcessors : ZSLThread::GetProcessorCount();
  e.preload = !l.lossless && processors >= 2 && context->StartPreloading() == 0;

  if (l.lossless && (flags & Kolmo::kZRIDecodeDifference) && m_bHasForward) {
    // The reference first, addressed like the destination; the frame then
    // adds to it.
    if (m_forward.bitsPerPixel != copy.bitsPerPixel) return 1;
    const bool bottomUp =
        e.Header().height < 0 ? (flags & Kolmo::kZRIDecodeLineOrder) == 0 : (flags & Kolmo::kZRIDecodeLineOrder) != 0;
    const int32_t lines = std::min(m_forward.height, copy.height);
    // Side-by-side images are decoded at twice their records' width.
    const int64_t forwardWidth = int64_t{m_forward.width} * ((m_forward.formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) ? 2 : 1);
    const int64_t width = int64_t{copy.width} * ((copy.formatFlags & ZGL_IMAGE_DOUBLE_WIDTH) ? 2 : 1);
    const size_t bytes = size_t{copy.bitsPerPixel / 8} * static_cast<size_t>(std::min(forwardWidth, width));
    for (int32_t i = 0; i < lines; ++i)
      std::memmove(DecodingLine(copy, bottomUp, i), DecodingLine(m_forward, bottomUp, i), bytes);
    m_bHasForward = false;
    e.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
  }
  if (flags & (KOLMO_DECODE_NO_TARGET | Kolmo::kZRIDecodeNoInterpolation)) e.SetInterpolationTarget(nullptr, nullptr);

  context->DropPreloaded();
  context->ResetInput();
  const MirelGL::MGLImageInfo info = ToImageInfo(copy);
  const int32_t result = e.DecodeImage(info, copy.pixels, context->BitStream(), flags & ~KOLMO_DECODE_NO_TARGET);
  // A frame ended early may leave a row request with the preload thread;
  // it is not reading the caller's source any more once this returns.
  context->DropPreloaded();
  return result;
}
