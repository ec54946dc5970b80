// Compressed WAVE audio to interleaved 16-bit PCM through libavcodec and
// libswresample: the stand-in for an audio compression manager stream. The
// output keeps the source's rate and channels.
//
// Sizes go by whole blocks (the format's block alignment): a source block
// gives a fixed count of frames, so a partial trailing block converts to
// nothing and an output size buys only the source blocks that fit in it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct AudioConverter;

// Most channels a converted format may have; a format block with more is
// refused (and so by every stream that opens a converter for it).
constexpr uint32_t kMaxConvertedChannels = 64;

// A converter for the WAVE format block (tag, channels, rate, average bytes,
// block alignment, bits, extra size and extra bytes, little-endian), or null
// when no codec converts that tag: 2 (MS ADPCM), 3 (float), 6 (A-law),
// 7 (mu-law), 0x11 (IMA ADPCM), 0x31 (GSM 6.10), 0xFFFE with a PCM or float
// sub-format. Formats whose block holds no fixed frame count are refused.
AudioConverter* OpenAudioConverter(const uint8_t* format, size_t formatSize);
void CloseAudioConverter(AudioConverter* converter);
// Output bytes for sourceBytes of input, and input bytes for outputBytes of
// output, both in whole blocks.
uint32_t AudioConverterOutputSize(const AudioConverter* converter, uint32_t sourceBytes);
uint32_t AudioConverterSourceSize(const AudioConverter* converter, uint32_t outputBytes);
// Converts the whole source blocks that fit in the output; start drops the
// codec's state first. Reports the source bytes used and output bytes made;
// a block the codec rejects is used up and makes nothing. False only
// without a converter.
bool ConvertAudio(AudioConverter* converter, const uint8_t* source, uint32_t sourceBytes, uint8_t* output,
                  uint32_t outputBytes, bool start, uint32_t* used, uint32_t* produced);

}  // namespace platform
