// Compressed audio files (any container and codec libavformat and
// libavcodec know) decoded to interleaved signed 16-bit PCM at the first
// audio stream's own rate and channel count: the decoding half of the media
// graph that stands in for a system filter graph.
//
// Frames count from the start of the stream. After a seek the next frames
// delivered start exactly at the frame asked for (earlier samples of the
// packet the demuxer lands on are dropped), so a decode after Seek(n)
// equals the whole decode from frame n on.
#pragma once
#include <cstdint>

namespace platform {

struct AudioFileDecoder;

// Opens a file of this system (UTF-8 path; local files only, never a URL);
// null when it cannot be read, has no audio stream or no decoder for it.
AudioFileDecoder* OpenAudioFileDecoder(const char* nativePath);
void CloseAudioFileDecoder(AudioFileDecoder* decoder);

uint32_t AudioFileDecoderRate(const AudioFileDecoder* decoder);
uint32_t AudioFileDecoderChannels(const AudioFileDecoder* decoder);
// Frames of the stream as the container tells them; 0 when unknown.
int64_t AudioFileDecoderLength(const AudioFileDecoder* decoder);

// Up to maxFrames whole frames into buffer; 0 at the end or on a failure
// the decoder cannot get past.
uint32_t DecodeAudioFile(AudioFileDecoder* decoder, int16_t* buffer, uint32_t maxFrames);
// Moves to a frame (clamped at 0); false when the demuxer cannot seek.
bool SeekAudioFile(AudioFileDecoder* decoder, int64_t frame);

}  // namespace platform
