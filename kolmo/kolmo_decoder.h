// KolmoDecoder: the old layer's ZRI decoder. It decodes the same coded
// streams as Kolmo::MGLImageDecoder, whose stream code it runs, into a
// ZGL_IMAGE_INFO through a KolmoDecodeContext. What is its own:
//
// - Initialize takes formatType 1 (colour) or 2 (grey) only, the top 8 bits
//   ignored (the alpha flag still widens 32-bit colour to 4 channels).
// - Lossless blocks restore with the old rule (zriRestoreLosslessBlock-
//   Previous); writers have no reversed byte orders and leave the fourth
//   byte of a 32-bit pixel alone unless formatType is 0x04000001.
// - A lossless difference frame (flag 0x2) copies the forward reference set
//   by SetReferenceImages into the destination first and forgets it; the
//   next difference frame without a new reference adds to what is there.
// - OnDecodedBlock (row, column, rectangle) runs after every lossless block
//   and after every lossy macroblock, with a zero rectangle for the latter.
// - With two or more processors the lossy coefficient rows are decoded one
//   row ahead by the context's preload thread: before the first row and
//   after each row but the last the decoder waits for the context's idle
//   event and posts one row's symbol count; it never reads while a request
//   is outstanding.
// - Flags 0x100 or 0x400 forget the interpolation target before the frame.
#pragma once
#include <cstdint>

#include "kolmo/mgl_image_decoder.h"
#include "zsl/kolmo_context.h"
#include "zsl/zgl_image_info.h"

constexpr uint32_t KOLMO_DECODE_NO_TARGET = 0x100;

class KolmoDecoder : public ZSLObject {
  ZSL_DECLARE_CLASS(KolmoDecoder, ZSLObject)
 public:
  KolmoDecoder();
  ~KolmoDecoder() override;
  KolmoDecoder(const KolmoDecoder&) = delete;
  KolmoDecoder& operator=(const KolmoDecoder&) = delete;

  // 0, or 1 for a refused header or a failed allocation.
  virtual int32_t Initialize(const ZRIImageInfo& header);
  virtual void Delete();
  // 0, 1 on any failure, else what OnDecodedBlock returned.
  virtual int32_t DecodeImage(const ZGL_IMAGE_INFO& image, KolmoDecodeContext* context, uint32_t flags);
  // 0 continues; anything else ends the decoding with that value.
  virtual int32_t OnDecodedBlock(uint32_t row, uint32_t column, const Kolmo::ZRIBlockRect& rect);
  // Writers by the header's formatType and the destination's depth; null
  // when there is none for the image's channels.
  virtual Kolmo::ZRIRestoreFunc GetRestoreFunc(uint32_t format, uint32_t depth, uint32_t flags);
  virtual Kolmo::ZRIStoreFunc GetStoreFunc(uint32_t format, uint32_t depth, uint32_t flags);

  // References of the next difference frames (null: none); the records are
  // copied, the pixels borrowed.
  void SetReferenceImages(const ZGL_IMAGE_INFO* forward, const ZGL_IMAGE_INFO* backward);
  void SetInterpolationTarget(const ZGL_IMAGE_INFO* target);
  bool HasInterpolationTarget() const;

  // The processor count that decides preloading; 0 asks the system.
  void SetProcessorCount(uint32_t count) { m_nProcessors = count; }
  // OnDecodedBlock calls of the current frame so far and in all.
  uint32_t BlocksDone() const { return m_nBlocksDone; }
  uint32_t BlocksInAll() const { return m_nBlocksInAll; }

 private:
  class Engine;
  friend class Engine;
  // Counts a block and asks OnDecodedBlock.
  int32_t Report(uint32_t row, uint32_t column, const Kolmo::ZRIBlockRect& rect);

  Engine* m_pEngine;
  uint32_t m_nProcessors = 0;
  uint32_t m_nBlocksDone = 0;
  uint32_t m_nBlocksInAll = 0;
  bool m_bHasForward = false;
  ZGL_IMAGE_INFO m_forward{};
};
