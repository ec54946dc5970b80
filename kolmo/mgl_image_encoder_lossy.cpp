// The lossy path of Kolmo::MGLImageEncoder (transformations 1 and 5) and
// its difference-frame analysis; its steps are in zri_lossy_encode.h.
#include "kolmo/mgl_image_encoder.h"

#include <algorithm>
#include <new>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/zri_lossy_encode.h"
#include "kolmo/zri_lossy_tables.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

namespace {

// The gamma estimate is summed over slices so that its 32-bit count of
// bits cannot wrap on large images.
constexpr uint32_t kEstimateSlice = uint32_t{1} << 26;

uint64_t EstimateBytes(const std::vector<int8_t>& bytes, size_t count) {
  uint64_t bits = 0;
  for (size_t start = 0; start < count; start += kEstimateSlice) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kEstimateSlice, count - start));
    bits += MGLGammaEncodeContext::EstimateGammaCodeBits(bytes.data() + start, n);
  }
  return bits >> 3;
}

// Motion data is used by one encoding at most, whatever its outcome.
struct MotionConsumer {
  ZRIMotionData* motion;
  ~MotionConsumer() { motion->Clear(); }
};

// Macroblock rows of one lossy call on the row workers: each piece is one
// row, coded from the picture (DCT calls) or quantised again from its kept
// coefficients (the rate-control pass). Rows write disjoint parts of the
// state, so the result does not depend on which thread ran which row.
class LossyRowProc : public MSystem::SParallelProcedure {
 public:
  LossyRowProc(ZRILossyEncodeState* state, const ZRILossyPicture* picture, const IMAGE_ENCODE_PARAMETER* parameter)
      : m_pState(state), m_pPicture(picture), m_pParameter(parameter) {}

  bool PrepareProcedure(void* context) override {
    if (m_nNextRow >= m_pState->down) return false;
    static_cast<ZRILossyRowWorker*>(context)->row = m_nNextRow++;
    return true;
  }

  void RunProcedure(void* context) override {
    ZRILossyRowWorker& worker = *static_cast<ZRILossyRowWorker*>(context);
    if (m_pPicture != nullptr) {
      m_pState->CodeDCTRow(worker, *m_pPicture, *m_pParameter, worker.row);
      return;
    }
    const uint32_t across = m_pState->across;
    m_pState->RequantizeRange(worker.row * across, (worker.row + 1) * across);
  }

  void Run() {
    void* contexts[kMaxContexts];
    const size_t n = std::min<size_t>(m_pState->workers.size(), kMaxContexts);
    for (size_t i = 0; i < n; ++i) contexts[i] = m_pState->workers[i].get();
    Execute(contexts, static_cast<uint32_t>(n));
  }

 private:
  ZRILossyEncodeState* m_pState;
  const ZRILossyPicture* m_pPicture;  // null: the rate-control pass
  const IMAGE_ENCODE_PARAMETER* m_pParameter;
  uint32_t m_nNextRow = 0;
};

}  // namespace

int32_t MGLImageEncoder::InitializeLossy() {
  kolmoInitializeTransformTables();  // the transforms' tables, made on first use
  if (zriCheckImageHeader(m_header, &m_layout) != 0 || m_layout.lossless) return 1;
  m_pLossy = new (std::nothrow) ZRILossyEncodeState;
  if (m_pLossy == nullptr) return 1;
  if (m_pLossy->Setup(m_header, m_layout) != 0) return 1;
  const uint32_t processors = m_nProcessors != 0 ? m_nProcessors : MSystem::GetProcessorCount();
  const uint32_t rows = std::min(m_pLossy->setupDown, MSystem::SParallelProcedure::kMaxContexts);
  return m_pLossy->SetupWorkers(std::min(processors, rows));
}

void MGLImageEncoder::DeleteLossy() {
  delete m_pLossy;
  m_pLossy = nullptr;
}

int32_t MGLImageEncoder::AnalyzeDifferentialFrame(MirelGL::MGLImageBuffer* current,
                                                  const MirelGL::MGLImageBuffer* previous, int32_t* largestChange,
                                                  const MirelGL::MGLImageBuffer* next) {
  // A callback of a running encode would change the motion data it codes.
  if (m_bEncoding || m_pLossy == nullptr || largestChange == nullptr) return 1;
  // The analysis runs on as many threads as the rows are coded on.
  const uint32_t threads = static_cast<uint32_t>(std::max<size_t>(1, m_pLossy->workers.size()));
  return zriAnalyzeDifferentialFrame(&m_pLossy->motion, m_header.width, m_header.height, current, previous,
                                     largestChange, next, threads);
}

void MGLImageEncoder::AverageImages(MirelGL::MGLImageBuffer* destination, const MirelGL::MGLImageBuffer* first,
                                   const MirelGL::MGLImageBuffer* second) {
  zriAverageImages(destination, first, second);
}

int32_t MGLImageEncoder::EncodeLossyImage(const MirelGL::MGLImageBuffer& image, MGLEncodeBitStream* bits,
                                          uint32_t flags) {
  if (m_pLossy == nullptr) return 1;
  ZRILossyEncodeState& s = *m_pLossy;
  MotionConsumer consumer{&s.motion};
  const MirelGL::MGLImageInfo& info = image.info;
  const ZRILossyLoader loader = GetMacroBlockLoader(info.format, info.depth, flags);
  if (loader == nullptr) return 1;
  const int32_t height = m_header.height < 0 ? -m_header.height : m_header.height;
  const int32_t imageHeight = info.height < 0 ? -info.height : info.height;
  // The gathering reads the header's area; an image of another size would
  // be read past its end or cut.
  if (info.width != m_header.width || imageHeight != height) return 1;
  if (info.pitchPixel < static_cast<int32_t>(info.depth / 8)) return 1;

  s.BeginImage(flags);
  s.MakeQuantizationTables(m_parameter, 1.0f);
  s.ClearRowState();
  const size_t stride = size_t{s.blocks} * 64;
  // Rows of a DCT call are independent: with workers they run on threads.
  const bool threaded = s.transformation == kZRITransformDCT && s.workers.size() >= 2 && s.down >= 2;
  if (threaded) {
    ZRILossyPicture picture;
    picture.pixels = image.pixels;
    picture.pitch = info.pitchLine;
    picture.bytesPerPixel = static_cast<uint32_t>(info.pitchPixel);
    picture.width = info.width;
    picture.height = height;
    picture.loader = loader;
    LossyRowProc rows(&s, &picture, &m_parameter);
    rows.Run();
    for (uint32_t my = 0; my < s.down; ++my)
      for (uint32_t mx = 0; mx < s.across; ++mx)
        if (const int32_t result = ReportBlock(my, mx)) return result;
  }
  int8_t blockwise[kZRIMaxBlocksPerMacroblock * 64];
  for (uint32_t my = 0; !threaded && my < s.down; ++my) {
    s.ClearColumnState();
    for (uint32_t mx = 0; mx < s.across; ++mx) {
      const uint32_t index = my * s.across + mx;
      s.GatherMacroBlock(image.pixels, info.pitchLine, static_cast<uint32_t>(info.pitchPixel), info.width, height,
                         loader, mx, my);
      s.TransformMacroBlock(mx);
      float* kept = &s.kept[index * stride];
      const uint32_t macroBlockFlags = s.MacroBlockFlags(index);
      s.PlanMacroBlock(s.work.data(), kept, &s.plans[index], m_parameter, macroBlockFlags);
      s.QuantizePlanned(kept, s.plans[index], blockwise, &s.exponents[size_t{index} * 2], macroBlockFlags);
      s.Interleave(blockwise, &s.quantized[index * stride]);
      const int32_t result = ReportBlock(my, mx);
      if (result != 0) return result;
    }
  }

  const size_t macroblocks = size_t{s.across} * s.down;
  const size_t count = macroblocks * stride;
  if (m_parameter.maxCodedSize > m_parameter.minCodedSize) {
    const float scale = ZRILossyEncodeState::RateScale(m_parameter, EstimateBytes(s.quantized, count));
    if (scale != 0.0f) {
      s.MakeQuantizationTables(m_parameter, scale);
      if (s.workers.size() >= 2 && s.down >= 2) {
        LossyRowProc rows(&s, nullptr, &m_parameter);
        rows.Run();
      } else {
        s.Requantize(m_parameter);
      }
    }
  }

  const bool motion = s.CarriesMotion();
  uint32_t word = kZRILossyHeaderWord;
  if (s.transformation == kZRITransformDCT) word |= kZRILossyHeaderDCT;
  word |= LossyHeaderFlags();
  if (motion) {
    word |= kZRILossyHeaderMotion;
    if (s.motion.referenceKind == kZRIReferenceBidirectional) word |= kZRILossyHeaderBackward;
  }
  if (bits->OutNBits(word, 32) != 0 || bits->OutNBits(0, 1) != 0) return 1;

  MGLHuffmanEncodeContext context(bits);
  MGLHuffmanEncodeContext* coder = &context;
  if (coder->PrepareToEncode(0) != 0) return 1;
  s.tableTree->Reset();
  for (const ZRIQuantizationTable& table : s.tables)
    for (uint8_t code : table.code)
      if (coder->OutHuffmanSymbol(s.tableTree.get(), code) != 0) return 1;

  const uint32_t exponentCount = static_cast<uint32_t>(macroblocks * 2);
  if (coder->EncodeGammaCodes(s.exponents.data(), exponentCount) != exponentCount) return 1;
  if (motion) {
    const uint32_t m = s.motion.macroblocks;
    if (coder->EncodeGammaCodes(reinterpret_cast<const int8_t*>(s.motion.modes.data()), m) != m) return 1;
    if (coder->EncodeGammaCodes(reinterpret_cast<const int8_t*>(s.motion.vectors.data()), 4 * m) != 4 * m) return 1;
  }
  const uint32_t n = static_cast<uint32_t>(count);
  if (coder->EncodeSymbols(reinterpret_cast<const uint8_t*>(s.quantized.data()), n) != n) return 1;
  return bits->Flush() != 0 ? 1 : 0;
}

uint32_t MGLImageEncoder::LossyHeaderFlags() const {
  return (m_parameter.flags & 1) ? kZRILossyHeaderInterpolate : 0;
}

}  // namespace Kolmo
