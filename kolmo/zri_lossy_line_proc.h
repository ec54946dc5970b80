// Parallel decoding of lossy DCT images, one macroblock row per work item.
//
// Each thread works with its own LossyLineContext. Context 0 borrows the
// decoder's coefficient row, dequantisation tables, blocks, work and output
// buffers; every further context owns arrays of the same sizes. Handing out
// a row (under the procedure's lock) reads its coefficients through the
// shared Huffman coder, so the stream is consumed in row order exactly as by
// the single-threaded loop, and gives the context the row's parameters,
// destination lines and prediction records. Running a row (outside the lock)
// dequantises, transforms, stores, predicts, converts and writes it; rows
// write disjoint destination lines. A failed read stops the handing out and
// marks the procedure failed; rows already handed out are finished.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/s_parallel_procedure.h"

namespace Kolmo {

class MGLImageDecoder;
class MGLHuffmanDecodeContext;
struct ZRIPredictionRecord;

struct LossyLineContext {
  uint32_t row = 0;
  uint8_t* coefficients = nullptr;
  const uint8_t* parameters = nullptr;
  int16_t* dequant = nullptr;  // 2 x 64, raster order
  int16_t* blocks = nullptr;   // 16 x 64
  uint8_t* work = nullptr;     // P x 16
  uint8_t* output = nullptr;   // P x 16
  uint8_t* destination = nullptr;                  // null below the destination
  const ZRIPredictionRecord* prediction = nullptr;  // null without prediction
  // The exponents the tables were built for (an impossible pair at first).
  int32_t builtFor[2] = {1000, 1000};
  // The right shifts of the tables built (for builtFor).
  uint32_t shifts[2] = {0, 0};
  std::vector<uint8_t> ownCoefficients;
  std::vector<int16_t> ownDequant;
  std::vector<int16_t> ownBlocks;
  std::vector<uint8_t> ownBuffers;
};

class DecodeLossyLineProc : public MSystem::SParallelProcedure {
 public:
  DecodeLossyLineProc(MGLImageDecoder* decoder, MGLHuffmanDecodeContext* huffman);
  bool PrepareProcedure(void* context) override;
  void RunProcedure(void* context) override;
  bool Failed() const { return m_bFailed; }

 private:
  MGLImageDecoder* m_pDecoder;
  uint32_t m_nNextRow = 0;
  const uint8_t* m_pNextParameters;
  MGLHuffmanDecodeContext* m_pHuffman;
  bool m_bFailed = false;
};

}  // namespace Kolmo
