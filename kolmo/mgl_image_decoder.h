// Kolmo::MGLImageDecoder: decodes one ZRI coded image stream into a MirelGL
// image. This build decodes the lossless coding; lossy streams give 1.
//
// Lossless stream: four header bytes {coderVersion, streamFlags,
// encodeFlags, bitCount}; with encodeFlags bit 0 and 3 or 4 channels the
// operation codes of all blocks; one 0 bit; then per block (rows from the
// top, blocks from the left) its operation code unless sent first, and C x A
// signed bytes through the header's coder (gamma runs, adaptive Huffman or
// arithmetic). Blocks are clipped by the destination's size, not the
// header's; every block reports its rectangle through OnDecodedBlock.
#pragma once
#include <cstdint>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_lossless_restore.h"
#include "zsl/kolmo_adaptive_model.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

// Decode flags.
constexpr uint32_t kZRIDecodeLineOrder = 0x1;
constexpr uint32_t kZRIDecodeDifference = 0x2;
constexpr uint32_t kZRIDecodeReduced = 0x1000;
constexpr uint32_t kZRISideBySideFlag = 0x10000000;

struct ZRIBlockRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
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
  virtual int32_t OnDecodedBlock(const ZRIBlockRect& rect);
  virtual ZRIRestoreFunc GetRestoreFunc(uint32_t format, uint32_t depth, uint32_t flags);
  // Lossy row writers are not built yet: none.
  virtual void* GetStoreFunc(uint32_t format, uint32_t depth, uint32_t flags);

  const ZRIImageLayout& Layout() const { return m_layout; }

 private:
  int32_t DecodeLosslessImage(const MirelGL::MGLImageInfo& info, uint8_t* pixels, MGLDecodeBitStream* bits,
                              uint32_t flags);

  bool m_bReady = false;
  ZRIImageInfo m_header{};
  ZRIImageLayout m_layout{};
  std::vector<uint8_t> m_codes;
  std::vector<uint8_t> m_column;
  std::vector<uint8_t> m_line;
  std::vector<uint8_t> m_arrange;
  std::vector<uint8_t> m_symbols;
  std::vector<uint32_t> m_scan;
  AdaptiveHuffmanTree* m_pTree = nullptr;
  AdaptiveFrequencyModel* m_pModel = nullptr;
};

}  // namespace Kolmo
