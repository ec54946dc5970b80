// PCM sample routines shared by the software mixer, the equaliser and the
// capture: interleaved frames of any supported coding to and from 16-bit,
// 32-bit integer or float samples, channel remapping and linear resampling.
//
// Codings, chosen by bitsPerSample (and format for 32 bits): 8 unsigned
// (silence 0x80), 16 and 24 signed little-endian, 32 float when format is
// MGLSoundFormat::formatFloat32 (full scale +-1.0), else 32-bit signed
// integers. Rounding is to nearest, ties to even; results out of range are
// saturated. The interleaved side always advances by `channels` samples per
// frame; planar strides count samples of the planar side.
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_format.h"

namespace MirelGL {

// Other depths: zeros are written.
void ConvertToInt16(int16_t* dst, const MGLSoundFormat& fmt, const void* src, uint32_t frames);
// Other depths: nothing is written.
void ConvertFromInt16(void* dst, const MGLSoundFormat& fmt, const int16_t* src, uint32_t frames);

// Per frame: more outputs than inputs copy the inputs and give every extra
// channel their average; fewer copy the first outCh - 1 and average the rest
// into the last (integer arithmetic, shifts rounding down).
void RemapChannels(int16_t* dst, uint32_t outChannels, const int16_t* src, uint32_t frames, uint32_t inChannels);
// Linear interpolation in 16.16 fixed point; the first and last output
// frames are the first and last input frames.
void ResampleLinear(int16_t* dst, uint32_t outFrames, const int16_t* src, uint32_t inFrames, uint32_t channels);

// The planar routines return 0, or 1 for an unsupported depth (nothing written).
int32_t DeinterleaveToInt16(const MGLSoundFormat& fmt, const void* src, int16_t* dst, uint32_t dstSampleStride,
                            uint32_t dstChannelStride, uint32_t frames, uint32_t channels);
// One channel: src points at its first sample; fmt.channels samples per frame.
int32_t DeinterleaveToFloat(float* dst, const MGLSoundFormat& fmt, const void* src, uint32_t frames);
int32_t InterleaveFromInt16(const MGLSoundFormat& fmt, void* dst, const int16_t* src, uint32_t srcSampleStride,
                            uint32_t srcChannelStride, uint32_t frames, uint32_t channels);
int32_t InterleaveFromFloat(const MGLSoundFormat& fmt, void* dst, const float* src, uint32_t srcSampleStride,
                            uint32_t srcChannelStride, uint32_t frames, uint32_t channels);
// Full scale +-2^31; channel c's k-th sample at src[c + k x srcSampleStride].
int32_t InterleaveFromInt32(const MGLSoundFormat& fmt, void* dst, const int32_t* src, uint32_t srcSampleStride,
                            uint32_t frames, uint32_t channels);

// dst[i] = saturate(dst[i] + src[i]) for count samples; eight at a time with
// SSE2 when the two ranges do not overlap.
void AddSaturateInt16(int16_t* dst, const int16_t* src, uint32_t count);
// The same, one sample at a time (the reference of the vector form).
void AddSaturateInt16Plain(int16_t* dst, const int16_t* src, uint32_t count);

}  // namespace MirelGL
