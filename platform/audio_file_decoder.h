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

// Bytes of a media file served by the engine (an archive member, say): the
// demuxer reads through it instead of opening a path. Each decoder keeps
// its own read position.
class MediaByteSource {
 public:
  virtual ~MediaByteSource() = default;
  // Bytes read at position (fewer at the end), 0 at or past the end, -1 on
  // an error.
  virtual int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t size) = 0;
  virtual int64_t Size() = 0;
};

// As OpenAudioFileDecoder, over a byte source the caller keeps alive.
AudioFileDecoder* OpenAudioSourceDecoder(MediaByteSource* source);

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

// The video half: the first video stream of a file, frames in display
// order. A frame the sink takes as it is (packed BGR24, BGR0, BGRA, YUYV,
// YVYU, UYVY) keeps its layout; any other layout is converted to BGR0 with
// kVideoScaleFlags.
struct VideoFileDecoder;

enum class VideoLayout : int32_t { other = 0, bgr24, bgr0, bgra, yuyv422, yvyu422, uyvy422 };
constexpr int kVideoScaleFlags = 0x10;  // SWS_POINT

struct VideoFileFrame {
  const uint8_t* data = nullptr;  // rows top-down, pitch apart
  int32_t length = 0;             // pitch * height
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitCount = 0;
  VideoLayout layout = VideoLayout::other;
  int64_t start = 0;  // 100 ns from the stream's start
  int64_t stop = 0;
  bool discontinuity = false;  // first frame after opening or a seek
};

VideoFileDecoder* OpenVideoFileDecoder(const char* nativePath);
VideoFileDecoder* OpenVideoSourceDecoder(MediaByteSource* source);
void CloseVideoFileDecoder(VideoFileDecoder* decoder);
// 100 ns; 0 when unknown.
int64_t VideoFileDuration(const VideoFileDecoder* decoder);
int64_t VideoFileFrameTime(const VideoFileDecoder* decoder);
// 1 with the next frame (valid until the next call), 0 at the end, -1 on a
// failure the decoder cannot get past.
int32_t DecodeVideoFileFrame(VideoFileDecoder* decoder, VideoFileFrame* frame);
// Seeks to the key frame at or before time (100 ns) and flushes the codec;
// frames before time are then skipped.
bool SeekVideoFile(VideoFileDecoder* decoder, int64_t time);

}  // namespace platform
