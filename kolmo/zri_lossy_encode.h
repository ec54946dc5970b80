// The lossy path of the ZRI image encoder: gathering 16 x 16 macroblocks,
// colour transform, 8 x 8 DCT or lapped transform, quantisation with two
// tables and a per-macroblock exponent pair, one rate-control pass, and the
// stream of zri_lossy_tables.h.
//
// A macroblock is gathered as a 3 x 3 grid of 8 x 8 blocks per channel
// (grid position 3 x row + column, the macroblock's own blocks at 4, 5, 7,
// 8). The lapped transform's output lags one block behind its input and
// the decoder stores it one block late at full chroma resolution and one
// macroblock late at half, so with 0x00040101 the full-resolution blocks
// come from positions 0, 1, 3, 4 (one block up and left), every other
// block from the macroblock's own area; either way one more macroblock is
// coded across and down. Absent positions of a lapped grid take the mean
// of a present neighbour. The macroblock's coded blocks, in
// order: channel 0's four (top left, top right, bottom left, bottom right),
// then channels 1 and 2 (four each at full chroma resolution, one each at
// half), then alpha's four. Blocks of channel 0 and alpha use table 0, the
// chroma blocks table 1.
//
// Quantised coefficients of one macroblock are kept block by block in
// zigzag order (block l at l x 64) and written interleaved: coefficient k
// of block l at k x blocks + l. With the DCT, the DC of blocks 1 to 3 of
// each four-block group of one channel is written as its difference from
// the group's first DC (modulo 256).
//
// Stream: the header word 0x28000008 (+0x100 DCT for this stream, +0x40000
// interpolated copy asked, +0x10000 motion data, +0x20000 with a backward
// reference), one 0 bit, the 128 table codes through an outside adaptive
// Huffman tree, the exponent pairs as gamma runs, with motion data the mode
// bytes and the motion entries as gamma runs, then all coefficient bytes as
// one Huffman symbol sequence. Motion data from the analysis goes only into
// a difference frame (encode flag 0x2) whose macroblock grid it fits, and
// every lossy call consumes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kolmo/image_encode_parameter.h"
#include "kolmo/zri_frame_analysis.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_lossy_tables.h"
#include "zsl/kolmo_adaptive_model.h"
#include "zsl/zri_records.h"

namespace Kolmo {

// Header word of a lossy stream and its additions.
constexpr uint32_t kZRILossyHeaderWord = 0x28000008;
constexpr uint32_t kZRILossyHeaderDCT = 0x100;
constexpr uint32_t kZRILossyHeaderMotion = 0x10000;
constexpr uint32_t kZRILossyHeaderBackward = 0x20000;
constexpr uint32_t kZRILossyHeaderInterpolate = 0x40000;

// Encode flag of a difference frame (the encoder's kZRIEncodeDifference).
constexpr uint32_t kZRILossyDifference = 0x2;

// Rate-control scale bounds.
constexpr float kZRIRateScaleMin = 0.125f;
constexpr float kZRIRateScaleMax = 32.0f;

struct ZRIQuantizationTable {
  float multiplier[64];  // 1 / divisor, zigzag order
  uint8_t code[64];      // divisor - 1
};

// The table-free half of quantising a macroblock: per block the low-pass
// strength and coefficient limit, per group the exponent counter. Kept with
// the macroblock's zigzag-ordered coefficients for the rate-control pass.
struct ZRIMacroBlockPlan {
  int32_t lowPass[kZRIMaxBlocksPerMacroblock];
  int32_t limit[kZRIMaxBlocksPerMacroblock];
  int32_t counter[2];
};

// Loads a width x height block of 8 x 8 planes (see zri_lossless_encode.h).
using ZRILossyLoader = void (*)(uint8_t* planes, const uint8_t* source, ptrdiff_t pitch, uint32_t bytesPerPixel,
                                uint32_t edge, uint32_t width, uint32_t height);

// The image one call codes and the loader that reads its macroblocks.
struct ZRILossyPicture {
  const uint8_t* pixels = nullptr;  // first line first, pitch apart
  ptrdiff_t pitch = 0;
  uint32_t bytesPerPixel = 0;
  int32_t width = 0;
  int32_t height = 0;
  ZRILossyLoader loader = nullptr;
};

// The gathering buffers of one thread coding macroblock rows, and the row
// it was handed.
struct ZRILossyRowWorker {
  uint32_t row = 0;
  std::vector<float> grid;  // channels x 9 x 64
  std::vector<float> work;  // 16 x 64
};

struct ZRILossyEncodeState {
  ZRIImageInfo header{};
  uint32_t channels = 0;
  uint32_t samplingFlags = 0;
  uint32_t blocks = 0;        // per macroblock
  uint32_t setupAcross = 0;   // macroblock counts of the header's transformation
  uint32_t setupDown = 0;

  // Per call.
  uint32_t transformation = 0;  // in force for this call
  uint32_t imageFlags = 0;      // the call's encode flags
  uint32_t across = 0;
  uint32_t down = 0;

  ZRIQuantizationTable tables[2];
  std::vector<float> grid;         // channels x 9 x 64: the gathering grid
  std::vector<float> work;         // 16 x 64: the macroblock's blocks
  std::vector<float> kept;         // every macroblock's float coefficients, zigzag order
  std::vector<ZRIMacroBlockPlan> plans;  // every macroblock's plan
  std::vector<int8_t> quantized;   // every macroblock's interleaved coefficients
  std::vector<int8_t> exponents;   // two per macroblock
  std::vector<float> rowState;     // lapped upper neighbours: across x channels x 2 x 64
  std::vector<float> columnState;  // lapped left neighbours: channels x 2 x 64
  ZRIMotionData motion;
  std::unique_ptr<AdaptiveHuffmanTree> tableTree;  // codes the 128 table codes
  // One per thread when rows are coded on several (SetupWorkers), else none.
  std::vector<std::unique_ptr<ZRILossyRowWorker>> workers;

  // Checks a lossy header (architecture -1, blocking degree 3, sampling
  // 0x00040404 or 0x00040101, channels 1, 3 or 4) and sizes every buffer.
  // 0, or 1 when refused or out of memory.
  int32_t Setup(const ZRIImageInfo& info, const ZRIImageLayout& layout);

  // Sizes count row workers (none below 2): 0, or 1 when out of memory.
  int32_t SetupWorkers(uint32_t count);

  // Starts a call: the transformation in force and the macroblock counts.
  void BeginImage(uint32_t flags);

  // Builds both tables from the parameter's scales times scale.
  void MakeQuantizationTables(const IMAGE_ENCODE_PARAMETER& parameter, float scale);

  // Quantises one macroblock: coefficients are blocks x 64 floats in
  // raster order; out receives blocks x 64 bytes, block by block in zigzag
  // order, and exponentBytes the two exponents.
  void QuantizeMacroBlock(const float* coefficients, int8_t* out, int8_t* exponentBytes,
                          const IMAGE_ENCODE_PARAMETER& parameter, uint32_t flags) const;

  // The two halves of QuantizeMacroBlock: the plan, with the coefficients
  // reordered into zigzag (blocks x 64 floats), then the tables' part.
  void PlanMacroBlock(const float* coefficients, float* zigzag, ZRIMacroBlockPlan* plan,
                      const IMAGE_ENCODE_PARAMETER& parameter, uint32_t flags) const;
  void QuantizePlanned(const float* zigzag, const ZRIMacroBlockPlan& plan, int8_t* out, int8_t* exponentBytes,
                       uint32_t flags) const;

  // Gathers the 3 x 3 grid of macroblock (column mx, row my) from the
  // image's pixels (first line first, pitch apart) through the loader,
  // applies the lapped mean rules and the colour transform, and forms the
  // macroblock's blocks in work.
  void GatherMacroBlock(const uint8_t* pixels, ptrdiff_t pitch, uint32_t bytesPerPixel, int32_t width,
                        int32_t height, ZRILossyLoader loader, uint32_t mx, uint32_t my);
  // The same into the given grid and work buffers (sized as the state's),
  // touching no state: rows of one call may gather on several threads.
  void GatherMacroBlockInto(float* gridOut, float* workOut, const ZRILossyPicture& picture, uint32_t mx,
                            uint32_t my) const;

  // Codes macroblock row my of a DCT call (no lapped state) through the
  // worker's buffers into kept, plans, exponents and quantized: rows write
  // disjoint parts, so different rows may run on different threads.
  void CodeDCTRow(ZRILossyRowWorker& worker, const ZRILossyPicture& picture, const IMAGE_ENCODE_PARAMETER& p,
                  uint32_t my);

  // Transforms the blocks in work and scales them by 0.25.
  void TransformMacroBlock(uint32_t mx);

  // Clears the lapped left neighbours (start of a macroblock row) or every
  // lapped state (start of an image).
  void ClearColumnState();
  void ClearRowState();

  // The flags a macroblock is quantised with: an intra macroblock of a
  // difference frame with motion data loses the difference flag.
  uint32_t MacroBlockFlags(uint32_t index) const;

  // Interleaves blocks x 64 zigzag bytes into out.
  void Interleave(const int8_t* blockwise, int8_t* out) const;

  // Quantises every kept macroblock again from its plan (rate control);
  // tables built.
  void Requantize(const IMAGE_ENCODE_PARAMETER& parameter);
  // The same for macroblocks first to end - 1 only (disjoint ranges may
  // run on different threads).
  void RequantizeRange(uint32_t first, uint32_t end);

  // The rate-control scale for an estimated size, or 0 when nothing is to
  // be done.
  static float RateScale(const IMAGE_ENCODE_PARAMETER& parameter, uint64_t estimatedBytes);

  // Whether this call carries the motion data.
  bool CarriesMotion() const;
};

// The exponent's scale 1 / (2^(e >> 1) x (1.5 when e is odd)).
float zriExponentScale(int32_t exponent);

}  // namespace Kolmo
