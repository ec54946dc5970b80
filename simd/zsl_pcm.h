// PCM frame arithmetic, format conversion, mixing, silence and volume remix
// for the old sound layer's buffers.
//
// Samples: 8-bit unsigned with a bias of 128, 16-bit signed little-endian;
// stereo frames interleaved left first. Only 1 or 2 channels of 8 or 16 bits
// are supported; other formats return ZSL_PCM_UNSUPPORTED and change nothing.
#pragma once
#include <cstdint>

// The Win32 wave format record: 18 packed bytes in Win32 field order.
#pragma pack(push, 1)
struct WAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 packed bytes");

constexpr uint32_t ZSL_PCM_UNSUPPORTED = 3;

// backward == 0: ceil(n x b.rate / a.rate); else floor(n x a.rate / b.rate);
// at least 1 when n > 0; 0 when a rate it divides by is 0.
uint32_t zslConvertPCMFrameCount(const WAVEFORMATEX* a, const WAVEFORMATEX* b, uint32_t n, uint32_t backward);

// Writes n destination frames made from ceil(n x src.rate / dst.rate) source frames.
uint32_t zslConvertPCM(const WAVEFORMATEX* dstFormat, void* dst, const WAVEFORMATEX* srcFormat, const void* src,
                       uint32_t n);

// Adds src into dst with one float volume per channel (gains of 4 significant bits).
uint32_t zslMixPCM(const WAVEFORMATEX* format, void* dst, const void* src, const float* volumes, uint32_t frames);

uint32_t zslFillPCMSilence(const WAVEFORMATEX* format, void* buffer, uint32_t frames);

// Corrects dst, which holds src mixed at oldVolumes, to newVolumes.
uint32_t zslRemixPCMVolume(const WAVEFORMATEX* format, void* dst, const void* src, const float* newVolumes,
                           const float* oldVolumes, uint32_t frames);

// The fixed-point gain (16 fraction bits, signed, |g| <= 0x10000) a volume mixes with.
int32_t zslPCMGain(float volume);
