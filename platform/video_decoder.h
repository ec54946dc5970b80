// Compressed video frames through libavcodec: the stand-in for a Video for
// Windows decompressor. A decoder is chosen by the stream's FourCC (the
// BITMAPINFOHEADER compression or the stream handler) and turns each stored
// frame into 24-bit BGR rows bottom-up, as a DIB holds them.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct VideoDecoder;

// A decoder for frames of the given size, or null when no codec handles the
// FourCC (or the size is not 1 to 32768 on each side). extra: the bytes of
// the stream format after its 40-byte header, passed to the codec.
VideoDecoder* OpenVideoDecoder(uint32_t fourcc, int32_t width, int32_t height, const uint8_t* extra,
                               size_t extraSize);
void CloseVideoDecoder(VideoDecoder* decoder);
// Decodes one stored frame into output (outputSize bytes: at least the
// stride ((width * 24 + 31) / 32) * 4 times height), the last image row
// first. False when the codec rejects the data, gives no picture for it or
// one of another size.
bool DecodeVideoFrame(VideoDecoder* decoder, const uint8_t* data, size_t size, uint8_t* output, size_t outputSize);

}  // namespace platform
