// Kolmo::MGLImageDecoder: decodes one ZRI coded image stream into a MirelGL
// image, lossless or lossy.
//
// Lossless stream: four header bytes {coderVersion, streamFlags,
// encodeFlags, bitCount}; with encodeFlags bit 0 and 3 or 4 channels the
// operation codes of all blocks; one 0 bit; then per block (rows from the
// top, blocks from the left) its operation code unless sent first, and C x A
// signed bytes through the header's coder (gamma runs, adaptive Huffman or
// arithmetic). Blocks are clipped by the destination's size, not the
// header's; every block reports its rectangle through OnDecodedBlock.
//
// Lossy stream: four header bytes {40, streamFlags, encodeFlags, bitCount};
// one 0 bit; 128 quantisation table codes (zri_lossy_tables.h) through an
// outside Huffman tree; two exponent bytes per macroblock (gamma runs); with
// streamFlags bit 0 one mode byte and four vector bytes per destination
// macroblock (gamma runs); then the coefficients of all macroblocks as one
// Huffman symbol sequence, coefficient-major inside each macroblock. The
// destination is first clipped to the header's size. Macroblock rows are
// dequantised, transformed (8x8 DCT, or the lapped transform whose output
// lags one block or macroblock behind), stored into the YUV work buffer
// (zri_lossy_kernels.h), converted to BGRA on top of the motion-compensated
// prediction in difference frames, and written by a row writer. DCT images
// of 3 or more macroblock rows decode on line jobs when the decoder has line
// contexts (zri_lossy_line_proc.h); their rows report through OnDecodedBlock
// in order on the calling thread once all are decoded.
//
// Prediction reads a reference set by SetReferenceImages, or else a
// snapshot of the destination taken before the frame is decoded; every read
// is clamped to the reference's area (edges repeated). Without a backward
// reference, mode 2 predicts forward only and mode 255 predicts zeros.
// References hold 1-byte pixels for grey images and 4- or 3-byte pixels for
// colour ones (a 3-byte pixel predicts alpha 255); others give 1.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_lossless_restore.h"
#include "kolmo/zri_lossy_kernels.h"
#include "kolmo/zri_lossy_line_proc.h"
#include "zsl/kolmo_adaptive_model.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

// Decode flags.
constexpr uint32_t kZRIDecodeLineOrder = 0x1;
constexpr uint32_t kZRIDecodeDifference = 0x2;
constexpr uint32_t kZRIDecodeClearRefresh = 0x200;
constexpr uint32_t kZRIDecodeNoInterpolation = 0x400;
constexpr uint32_t kZRIDecodeInterpolation = 0x800;
constexpr uint32_t kZRIDecodeReduced = 0x1000;
constexpr uint32_t kZRISideBySideFlag = 0x10000000;

struct ZRIBlockRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// Where a macroblock's prediction comes from: reference pixel positions and
// half-pixel modes (0-3), per direction.
struct ZRIPredictionRecord {
  int32_t forwardX, forwardY;
  int32_t backwardX, backwardY;
  uint8_t forwardMode, backwardMode;
  bool hasForward, hasBackward;
};

// An image the prediction reads: its first line in decoding order, the
// line pitch, bytes per pixel and size.
struct ZRIReferenceView {
  const uint8_t* pixels = nullptr;
  ptrdiff_t pitch = 0;
  uint32_t bytesPerPixel = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;
};

class MGLImageDecoder : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLImageDecoder, ZSLObject)
 public:
  MGLImageDecoder() = default;
  ~MGLImageDecoder() override;
  MGLImageDecoder(const MGLImageDecoder&) = delete;
  MGLImageDecoder& operator=(const MGLImageDecoder&) = delete;

  // 0, or 1 for a refused header or a failed allocation.
  virtual int32_t Initialize(const ZRIImageInfo& header);
  virtual void Delete();
  // 0, 1 on any failure, else what OnDecodedBlock returned.
  virtual int32_t DecodeImage(const MirelGL::MGLImageInfo& destination, void* pixels, MGLDecodeBitStream* bits,
                              uint32_t flags);
  // Called after every block (lossless) or macroblock row (lossy);
  // non-zero stops the decoding with that result. Called from it, Delete
  // stops the decoding with 1 and empties the decoder once the decoding
  // returns; Initialize then returns 1 too, and DecodeImage returns 1 at
  // once.
  virtual int32_t OnDecodedBlock(const ZRIBlockRect& rect);
  virtual ZRIRestoreFunc GetRestoreFunc(uint32_t format, uint32_t depth, uint32_t flags);
  // Lossy row writer (zri_lossy_kernels.h); null when there is none.
  virtual ZRIStoreFunc GetStoreFunc(uint32_t format, uint32_t depth, uint32_t flags);

  // References of the next difference frames (null pixels: none). Both are
  // read with the destination's line order.
  void SetReferenceImages(const MirelGL::MGLImageInfo* forwardInfo, const void* forwardPixels,
                          const MirelGL::MGLImageInfo* backwardInfo, const void* backwardPixels);
  // The image that receives the half-pixel copy of lossy frames (null: none).
  void SetInterpolationTarget(const MirelGL::MGLImageInfo* info, void* pixels);
  // After a decode: the interpolation target received the frame.
  bool HasInterpolationTarget() const { return m_pTarget != nullptr; }

  // The processor count Initialize sizes the line contexts by; 0 asks the
  // system (the default).
  void SetProcessorCount(uint32_t count) { m_nProcessors = count; }
  uint32_t LineContextCount() const { return static_cast<uint32_t>(m_lineContexts.size()); }

  const ZRIImageLayout& Layout() const { return m_layout; }
  const ZRIImageInfo& Header() const { return m_header; }

 protected:
  // Restores one lossless block from its symbols (the rule of this stream
  // generation); the old layer's decoder restores with its own rule.
  virtual void RestoreLosslessBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, uint8_t* column,
                                    uint8_t* line);
  // Reads one lossy macroblock row's coefficient symbols (n bytes) on the
  // single-threaded path: 0, 1 when the data ends early, else a result that
  // ends the decoding.
  virtual int32_t ReadCoefficientRow(MGLHuffmanDecodeContext& huffman, MGLDecodeBitStream* bits, uint8_t* out,
                                     uint32_t n, uint32_t row, uint32_t rows);

 private:
  friend class DecodeLossyLineProc;

  // What one lossy frame decodes with, fixed at the start of the call.
  struct LossyFrame {
    bool lapped = false;
    bool difference = false;
    uint32_t perRow = 0;  // macroblocks per row of this call
    uint32_t rows = 0;
    uint8_t* destination = nullptr;
    ptrdiff_t pitch = 0;
    uint32_t bytesPerPixel = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = 0;
    ZRIStoreFunc writer = nullptr;
    uint32_t fusedAlpha = 0;  // zriBGRAWriterAlpha of the writer for 4-byte output, else 0
    uint8_t blockTable[16] = {};  // quantisation table of each block
    uint32_t predictionPerRow = 0;  // destination macroblocks per row
    uint32_t predictionRows = 0;
    ZRIReferenceView forward;
    ZRIReferenceView backward;
  };

  int32_t InitializeLossy();
  // DecodeImage once checked, while m_bDecoding holds.
  int32_t DecodeReadyImage(const MirelGL::MGLImageInfo& destination, void* pixels, MGLDecodeBitStream* bits,
                           uint32_t flags);
  // OnDecodedBlock's result; 1 when it deleted the decoder.
  int32_t ReportBlock(const ZRIBlockRect& rect);
  int32_t DecodeLosslessImage(const MirelGL::MGLImageInfo& info, uint8_t* pixels, MGLDecodeBitStream* bits,
                              uint32_t flags);
  int32_t DecodeLossyImage(const MirelGL::MGLImageInfo& info, uint8_t* pixels, MGLDecodeBitStream* bits,
                           uint32_t flags, bool bottomUp);
  bool SetUpReferences(bool bottomUp);
  void BuildPredictionRecords();
  // One macroblock: dequantise, transform and store into work; row is the
  // macroblock row (lapped) or 0 (DCT, work holds one row).
  void DecodeMacroblock(LossyLineContext& c, uint32_t column, uint32_t row, uint32_t lapRow);
  // Fills 16 lines of output with the prediction of destination row b.
  void PredictRow(uint8_t* output, const ZRIPredictionRecord* records) const;
  // A DCT row whose coefficients are in the context: blocks, prediction,
  // conversion, writer.
  void DecodeLossyRow(LossyLineContext& c);
  void MakeInterpolatedCopy(bool bottomUp) const;
  void BorrowDecoderBuffers(LossyLineContext& c);
  // The first destination line of macroblock row r, null past the end.
  uint8_t* RowDestination(uint32_t r) const;
  const ZRIPredictionRecord* RowPrediction(uint32_t r) const;

  bool m_bReady = false;
  // A DecodeImage runs (its callbacks may call back into the decoder).
  bool m_bDecoding = false;
  // Delete was called from a callback: it takes effect when the decode ends.
  bool m_bDeleteWaiting = false;
  uint32_t m_nProcessors = 0;
  ZRIImageInfo m_header{};
  ZRIImageLayout m_layout{};
  // Lossless buffers.
  std::vector<uint8_t> m_codes;
  std::vector<uint8_t> m_column;
  std::vector<uint8_t> m_line;
  std::vector<uint8_t> m_arrange;
  std::vector<uint8_t> m_symbols;
  std::vector<uint32_t> m_scan;
  // Lossy buffers.
  uint32_t m_nOutputChannels = 0;  // O
  size_t m_nWorkPitch = 0;         // P
  uint32_t m_nWorkLines = 0;       // H
  std::vector<uint8_t> m_quantTables;
  std::vector<uint8_t> m_rasterQuantCodes;  // m_quantTables' codes in raster order
  std::vector<uint8_t> m_parameters;
  std::vector<uint8_t> m_coefficients;
  std::vector<int16_t> m_dequant;
  std::vector<int16_t> m_blocks;
  std::vector<int16_t> m_lapUpper;
  std::vector<int16_t> m_lapLeft;
  std::vector<uint8_t> m_work;
  std::vector<uint8_t> m_output;
  std::vector<uint8_t> m_modes;
  std::vector<uint8_t> m_vectors;
  std::vector<ZRIPredictionRecord> m_predictions;
  std::vector<uint8_t> m_snapshot;
  std::vector<std::unique_ptr<LossyLineContext>> m_lineContexts;
  LossyFrame m_frame;
  // Reference state.
  MirelGL::MGLImageInfo m_forwardInfo, m_backwardInfo, m_targetInfo;
  const uint8_t* m_pForward = nullptr;
  const uint8_t* m_pBackward = nullptr;
  uint8_t* m_pTarget = nullptr;
  AdaptiveHuffmanTree* m_pTree = nullptr;
  AdaptiveFrequencyModel* m_pModel = nullptr;
};

}  // namespace Kolmo
