// Kolmo::MGLImageEncoder: turns images into ZRI coded image streams, the
// streams that Kolmo::MGLImageDecoder reads. Configured once per image
// format by a ZRIImageInfo header, then encodes any number of images of
// that format, each call independent.
//
// Lossless stream (transformation 0x03020000) as written here: the header
// word {coderVersion, 0, 0, bitCount} = 0x01000000 (gamma, architecture
// -1), 0x08000008 (adaptive Huffman, -4) or 0x10000008 (arithmetic, -16),
// one 0 bit, then per block (rows from the top, blocks from the left) its
// operation code and its C x B x B samples through the architecture's
// coder. The gamma coder writes only the code's colour operation (4 bits;
// the decoder implies 0xC0) and starts a new run block per block.
// One-channel images send no code: grey ones (formatType 2) are
// differenced in both directions (0xC0), others coded raw (0).
//
// Operation code chosen per block (DecideOperationCode) by the gamma bit
// estimate, a candidate replacing the best only when strictly cheaper:
// bits 0-3 colour operation, 4-5 arrangement, 6 horizontal prediction,
// 7 always set (vertical prediction).
//
// The lossy transformations (1 and 5) are reached through InitializeLossy,
// EncodeLossyImage and DeleteLossy, which live in their own file. With row
// workers, DCT macroblock rows are gathered, transformed and quantised on
// several threads and OnEncodedBlock is called for every macroblock, in
// order, once all rows are done; the entropy coding runs on the calling
// thread.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/image_encode_parameter.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_lossless_encode.h"
#include "zsl/kolmo_adaptive_model.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

// Encode flags.
constexpr uint32_t kZRIEncodeDifference = 0x2;      // a difference frame (lossy)
constexpr uint32_t kZRIEncodeQuickSearch = 0x10;    // colour operations 7, 11, 15; two-step arrangement
constexpr uint32_t kZRIEncodeBothDirections = 0x20; // always predict both ways, arrangement 0
constexpr uint32_t kZRIEncodePredictedOnly = 0x30;  // both: every block 0xC0

// Stream header words of the lossless coders.
constexpr uint32_t kZRILosslessHeaderGamma = 0x01000000;
constexpr uint32_t kZRILosslessHeaderHuffman = 0x08000008;
constexpr uint32_t kZRILosslessHeaderArithmetic = 0x10000008;

struct ZRILossyEncodeState;

class MGLImageEncoder : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLImageEncoder, ZSLObject)
 public:
  MGLImageEncoder() = default;
  ~MGLImageEncoder() override;
  MGLImageEncoder(const MGLImageEncoder&) = delete;
  MGLImageEncoder& operator=(const MGLImageEncoder&) = delete;

  // 0, or 1 for a header this encoder cannot encode (the encoder is then
  // empty).
  virtual int32_t Initialize(const ZRIImageInfo& header);
  virtual void Delete();
  // 0, 1 on any failure, else what OnEncodedBlock returned. The image must
  // have the header's width (doubled by the side-by-side flag) and height;
  // its lines are taken in memory order, pitchLine apart.
  virtual int32_t EncodeImage(const MirelGL::MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                              uint32_t flags);
  // Called after every block (lossless) or macroblock (lossy); non-zero
  // stops the encoding with that result. The base returns 0. Called from
  // it, Delete stops the encoding with 1 and empties the encoder once the
  // encoding returns; Initialize then returns 1 too, and EncodeImage and
  // AnalyzeDifferentialFrame return 1 at once.
  virtual int32_t OnEncodedBlock(uint32_t row, uint32_t column);
  // The block loader for the image's depth, or null; also null when the
  // loader's planes differ from the header's channel count.
  virtual ZRISampleLoader GetSampleLoader(uint32_t format, uint32_t depth, uint32_t flags);
  // The lossy path's loader; forwards to GetSampleLoader.
  virtual ZRISampleLoader GetMacroBlockLoader(uint32_t format, uint32_t depth, uint32_t flags);

  // Difference frames (lossy headers only; zri_frame_analysis.h): 0, or 1
  // for frames that do not match each other or the header. The motion data
  // waits for the next EncodeImage with kZRIEncodeDifference.
  int32_t AnalyzeDifferentialFrame(MirelGL::MGLImageBuffer* current, const MirelGL::MGLImageBuffer* previous,
                                   int32_t* largestChange, const MirelGL::MGLImageBuffer* next = nullptr);
  static void AverageImages(MirelGL::MGLImageBuffer* destination, const MirelGL::MGLImageBuffer* first,
                            const MirelGL::MGLImageBuffer* second);
  // The lossy path's state (null for lossless headers).
  const ZRILossyEncodeState* LossyState() const { return m_pLossy; }

  // The processor count Initialize sizes the lossy row workers by (DCT
  // rows and the rate-control pass run on that many threads); 0 asks the
  // system. The default, 1, keeps every call on the calling thread. The
  // stream does not depend on it.
  void SetProcessorCount(uint32_t count) { m_nProcessors = count; }

  void SetEncodeParameter(const IMAGE_ENCODE_PARAMETER& parameter) { m_parameter = parameter; }
  const IMAGE_ENCODE_PARAMETER& EncodeParameter() const { return m_parameter; }
  const ZRIImageInfo& Header() const { return m_header; }
  const ZRIImageLayout& Layout() const { return m_layout; }

 protected:
  // The interpolation bits of the lossy header word: 0x40000 with bit 0 of
  // the parameter flags.
  virtual uint32_t LossyHeaderFlags() const;
  // Codes the loaded block (in the block buffer) as the operation code it
  // returns; the block buffer then holds the samples to write.
  uint32_t DecideOperationCode(uint32_t flags);

 private:
  // EncodeImage once checked, while m_bEncoding holds.
  int32_t EncodeReadyImage(const MirelGL::MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                           uint32_t flags);
  // OnEncodedBlock's result; 1 when it deleted the encoder.
  int32_t ReportBlock(uint32_t row, uint32_t column);
  int32_t InitializeLossless();
  int32_t EncodeLosslessImage(const MirelGL::MGLImageBuffer& image, MGLEncodeBitStream* bits, uint32_t flags);
  // Gamma bit estimate of a whole block.
  uint32_t BlockCost(const uint8_t* block) const;

  // Lossy path (transformations 1 and 5), in mgl_image_encoder_lossy.cpp.
  // InitializeLossy runs with m_header copied and m_layout filled by the
  // shared header checks; Delete calls DeleteLossy.
  int32_t InitializeLossy();
  int32_t EncodeLossyImage(const MirelGL::MGLImageBuffer& image, MGLEncodeBitStream* bits, uint32_t flags);
  void DeleteLossy();

  bool m_bReady = false;
  // An EncodeImage runs (its callbacks may call back into the encoder).
  bool m_bEncoding = false;
  // Delete was called from a callback: it takes effect when the encode ends.
  bool m_bDeleteWaiting = false;
  ZRIImageInfo m_header{};
  ZRIImageLayout m_layout{};
  IMAGE_ENCODE_PARAMETER m_parameter{};

  // Lossless state, sized by Initialize.
  std::vector<uint8_t> m_block;
  std::vector<uint8_t> m_work;
  std::vector<uint8_t> m_leftColumn;
  std::vector<uint8_t> m_previousLine;
  std::vector<uint32_t> m_arrangement;
  uint32_t m_nBlockColumn = 0;  // of the block being coded
  AdaptiveHuffmanTree* m_pTree = nullptr;
  AdaptiveFrequencyModel* m_pModel = nullptr;

  // Lossy state, owned by the lossy path.
  ZRILossyEncodeState* m_pLossy = nullptr;
  uint32_t m_nProcessors = 1;
};

}  // namespace Kolmo
