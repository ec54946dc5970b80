// Video frames compressed through libavcodec: the stand-in for the Video
// for Windows compressors an AVI writer offers. The table of compressors
// (their FourCCs and names) is here, one row each; frames come as DIB rows,
// bottom-up, 24 or 32 bits a pixel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct VideoEncoder;

struct VideoCompressorInfo {
  uint32_t fourcc;      // the stream handler and the format's compression
  const char* name;     // Shift-JIS, for the choice dialog
};
// The compressors offered, the uncompressed "DIB " row first.
const VideoCompressorInfo* VideoCompressors(size_t* count);

struct VideoEncoderSettings {
  uint32_t fourcc = 0;
  int32_t width = 0, height = 0;
  int32_t keyFrameEvery = 0;  // 0: the codec's default
  int32_t quality = -1;       // 0 to 10000, -1: the codec's default
  int32_t dataRate = 0;       // kilobytes a second, 0: none asked
  uint32_t rate = 30, scale = 1;  // frames a second as rate / scale
};

// An encoder, or null when the FourCC names no compressor (the "DIB " row
// included) or the codec refuses the settings.
VideoEncoder* OpenVideoEncoder(const VideoEncoderSettings& settings);
void CloseVideoEncoder(VideoEncoder* encoder);
// Bytes the codec wants behind the stream format's header (may be none).
const std::vector<uint8_t>& VideoEncoderExtra(const VideoEncoder* encoder);
// Compresses one frame of bits (24 or 32) a pixel with rows of stride
// bytes, the last image row first; out receives the stored frame. False
// when the stride is shorter than a row, or the codec fails or gives no
// frame for it. Only the rows' pixels are read (never a byte behind them).
bool EncodeVideoFrame(VideoEncoder* encoder, const uint8_t* rows, uint32_t bits, size_t stride,
                      std::vector<uint8_t>* out, bool* keyFrame);

}  // namespace platform
