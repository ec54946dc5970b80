// Block coder of the streamed picture.
//
// A picture is cut into 16x16 blocks counted row by row, (w + 15) / 16 per
// row. Each block is coded as a 2-bit code (0 intra, 1 difference, 2
// unchanged); codes 0 and 1 are followed by 384 coefficients (Y quadrants
// top-left, top-right, bottom-left, bottom-right, then Cb, Cr, each 8x8 in
// zig-zag order) written by one gamma run coder call. Samples outside the
// picture load as 0 and are never written back.
//
// Video payload: 0 width | 4 height | 8 first block | 12 block count |
// 16 frame kind (0 refresh, 1 update) | 20 q | 21..23 zero | 24 bit stream of
// big-endian 32-bit words.
//
// The peak difference P that is compared with threshold_i_block is the
// largest |d| of the block (0..255), compared as unsigned numbers; the
// default 255 therefore never forces an intra block on its own.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_gamma_context.h"

namespace MirelGL {

constexpr uint32_t kStreamBlockSize = 16;
constexpr uint32_t kStreamBlockSamples = 256;
constexpr uint32_t kStreamBlockValues = 384;
constexpr uint32_t kStreamPacketSplitBytes = 4095;
constexpr uint32_t kStreamBitBufferBytes = 16384;
constexpr uint32_t kStreamMinRateFrameBytes = 169984;
constexpr uint32_t kStreamDefaultThresholdIBlock = 255;
constexpr uint32_t kStreamMaxQuantLevel = 8;

enum : uint32_t {
  streamBlockIntra = 0,
  streamBlockDifference = 1,
  streamBlockUnchanged = 2,
};
enum : uint32_t {
  streamFrameRefresh = 0,
  streamFrameUpdate = 1,
};

// Natural index -> zig-zag scan position.
extern const uint8_t kStreamZigZag[64];

// A 32-bit picture (bytes blue, green, red, alpha), rows `stride` bytes apart.
struct MGLStreamPicture {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

struct MGLStreamQuantTables {
  uint16_t table[4][64];
  MGLStreamQuantTables();
};

// Three planes (blue, green, red) of one block, each four 8x8 quadrants.
struct MGLStreamBlockPlanes {
  int16_t plane[3][kStreamBlockSamples];
};

void mglStreamLoadBlock(const MGLStreamPicture& picture, uint32_t blockX, uint32_t blockY,
                        MGLStreamBlockPlanes& planes);
void mglStreamLoadBlockPlain(const MGLStreamPicture& picture, uint32_t blockX, uint32_t blockY,
                             MGLStreamBlockPlanes& planes);
// Colour transform, 4:2:0, DCT, DC prediction and quantisation into 384
// values in scan order; s = 0 intra, 2 difference. The plain form is the
// reference the fast one equals.
void mglStreamTransformBlock(MGLStreamBlockPlanes& planes, const MGLStreamQuantTables& tables, uint32_t s,
                             uint32_t q, int16_t values[kStreamBlockValues]);
void mglStreamTransformBlockPlain(MGLStreamBlockPlanes& planes, const MGLStreamQuantTables& tables, uint32_t s,
                                  uint32_t q, int16_t values[kStreamBlockValues]);

// Writes the same bits as Kolmo::MGLGammaEncodeContext over an
// MGLEncodeBitStream, into a caller's buffer of whole big-endian words,
// 64 bits at a time. The buffer must hold every bit written before
// TakeBytes.
class MGLStreamBitWriter {
 public:
  explicit MGLStreamBitWriter(uint8_t* out) : m_out(out) {}
  // The n (1..32) low bits of value.
  void Put(uint32_t value, uint32_t n) {
    m_acc = (m_acc << n) | value;
    m_held += n;
    if (m_held >= 32) {
      m_held -= 32;
      uint32_t w = uint32_t(m_acc >> m_held);
      m_out[m_bytes] = uint8_t(w >> 24), m_out[m_bytes + 1] = uint8_t(w >> 16);
      m_out[m_bytes + 2] = uint8_t(w >> 8), m_out[m_bytes + 3] = uint8_t(w);
      m_bytes += 4;
    }
  }
  // One block of values, as EncodeGammaCodes writes it.
  void PutGammaValues(const int16_t* in, uint32_t n);
  // Bits written since the last TakeBytes.
  uint64_t Bits() const { return uint64_t(m_bytes) * 8 + m_held; }
  // Pads the held bits to a whole word; the bytes written since the last
  // call, which start over at the buffer's start.
  uint32_t TakeBytes() {
    if (m_held) Put(0, 32 - m_held);
    uint32_t n = m_bytes;
    m_bytes = 0;
    return n;
  }

 private:
  void PutGamma(uint32_t n);
  uint8_t* m_out;
  uint64_t m_acc = 0;
  uint32_t m_held = 0;
  uint32_t m_bytes = 0;
};

// The colour transforms and block additions: plain and SSE2 forms give the
// same results; the unsuffixed names pick by the processor flags.
void mglStreamForwardColour(int16_t* b, int16_t* g, int16_t* r, uint32_t n);
void mglStreamForwardColourPlain(int16_t* b, int16_t* g, int16_t* r, uint32_t n);
void mglStreamForwardColourSSE2(int16_t* b, int16_t* g, int16_t* r, uint32_t n);
void mglStreamInverseColour(int16_t* y, int16_t* u, int16_t* v, uint32_t n);
void mglStreamInverseColourPlain(int16_t* y, int16_t* u, int16_t* v, uint32_t n);
void mglStreamInverseColourSSE2(int16_t* y, int16_t* u, int16_t* v, uint32_t n);
// dst[i] = clamp(dst[i] + add[i], 0, 255) for n bytes.
void mglStreamAddClamped(uint8_t* dst, const int16_t* add, uint32_t n);
void mglStreamAddClampedPlain(uint8_t* dst, const int16_t* add, uint32_t n);
void mglStreamAddClampedSSE2(uint8_t* dst, const int16_t* add, uint32_t n);

// Decodes the blocks of one video payload into the picture (whose size the
// header must match) and the block states (bw * bh bytes). Returns false
// when the packet is dropped: short header, size mismatch, first block past
// the end, q above 8; a short bit stream drops the blocks not yet decoded.
bool mglDecodeStreamVideoPayload(const uint8_t* payload, uint32_t n, const MGLStreamPicture& picture,
                                 uint8_t* blockStates, uint32_t blockCount, const MGLStreamQuantTables& tables);
// The reference form over the generic bit stream and gamma decoder: the
// fast one above gives the same pixels and states for any input.
bool mglDecodeStreamVideoPayloadPlain(const uint8_t* payload, uint32_t n, const MGLStreamPicture& picture,
                                      uint8_t* blockStates, uint32_t blockCount, const MGLStreamQuantTables& tables);

// What the frame step calls on its connection.
class MGLStreamVideoHost {
 public:
  virtual ~MGLStreamVideoHost() = default;
  virtual uint32_t GetMilliseconds() = 0;     // a running millisecond clock
  virtual void SendCursor() = 0;              // sends a cursor packet when due
  virtual bool FlushVideoQueue() = 0;         // true when the queue is empty
  virtual void EmptyVideoQueue() = 0;
  virtual void QueueVideoPacket(uint64_t frameNumber, const uint8_t* payload, uint32_t n) = 0;
  virtual void RestartRateWindow() = 0;
  virtual void SetMinRate(uint32_t bytes) = 0;
  virtual void LockVideo() = 0;
  virtual void UnlockVideo() = 0;
  // Applies the capture window or area and captures one picture; false when
  // there is none. The picture stays valid until the next call. A server
  // answers it with mglStreamCapturePicture (mgl_screen_capture.h).
  virtual bool CapturePicture(MGLStreamPicture& picture) = 0;
};

class MGLStreamVideoCoder {
 public:
  explicit MGLStreamVideoCoder(MGLStreamVideoHost* host);

  // One frame step; returns the wait in milliseconds (1-10).
  int32_t FrameStep();
  // begin_video: level, budget and the watches start over.
  void Restart();

  MGLStreamQuantTables tables;
  uint32_t limDiffBlock = 576;
  uint32_t limIBlock = 65536;
  uint32_t thresholdIBlock = kStreamDefaultThresholdIBlock;
  uint32_t frameInterval = 33;
  uint32_t refreshInterval = 3000;
  int32_t scale = 0;
  MSystem::SArray<uint8_t> blockState;
  MSystem::SArray<uint8_t> requestFlags;
  uint8_t level = 0;
  uint32_t budget = 134217727;
  uint32_t overBudget = 0;
  bool lastWasRefresh = false;
  uint64_t frameNumber = 0;
  uint32_t lastFrameBytes = 0;

  int32_t PreviousWidth() const { return m_previousWidth; }
  int32_t PreviousHeight() const { return m_previousHeight; }

 private:
  int32_t Wait() const;
  // Quantiser control after a refresh frame of frameBytes.
  void ControlQuantiser(uint32_t frameBytes);

  MGLStreamVideoHost* m_host;
  MSystem::SArray<uint8_t> m_previous;
  MSystem::SArray<uint8_t> m_half;
  MSystem::SArray<uint8_t> m_packet;
  int32_t m_previousWidth = 0;
  int32_t m_previousHeight = 0;
  uint32_t m_frameStart = 0;
  uint32_t m_refreshStart = 0;
};

}  // namespace MirelGL
