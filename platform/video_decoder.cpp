#include "platform/video_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace platform {

struct VideoDecoder {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwsContext* scaler = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // The scaler's own output, top-down: its vector stores run past the end
  // of a row (up to a few pixels), so it never writes the caller's buffer.
  uint8_t* rows = nullptr;
  int rowStride = 0;
};

namespace {

// Room behind each scaled row and behind the last one for the scaler's
// wide stores.
constexpr int kRowPadding = 256;

}  // namespace

namespace {

// The codec of a FourCC, by libavformat's table of AVI (RIFF) video tags,
// which also matches the FourCC in upper case.
AVCodecID CodecOf(uint32_t fourcc) {
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_id(tables, fourcc);
}

}  // namespace

VideoDecoder* OpenVideoDecoder(uint32_t fourcc, int32_t width, int32_t height, const uint8_t* extra,
                               size_t extraSize) {
  if (width <= 0 || height <= 0 || width > 32768 || height > 32768) return nullptr;
  // Damaged frames are reported by their result, not on the console.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  AVCodecID id = CodecOf(fourcc);
  if (id == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  auto* decoder = new VideoDecoder;
  decoder->width = width;
  decoder->height = height;
  decoder->context = avcodec_alloc_context3(codec);
  decoder->packet = av_packet_alloc();
  decoder->frame = av_frame_alloc();
  bool ok = decoder->context && decoder->packet && decoder->frame;
  if (ok) {
    AVCodecContext* c = decoder->context;
    c->width = width;
    c->height = height;
    c->codec_tag = fourcc;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // The codec refuses pictures much larger than the stream's frame (its
    // own buffers carry edges of up to 128 pixels a side).
    c->max_pixels = (int64_t(width) + 256) * (int64_t(height) + 256);
    if (extra && extraSize > 0 && extraSize < (1u << 20)) {
      c->extradata = static_cast<uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
      if (c->extradata) {
        std::memcpy(c->extradata, extra, extraSize);
        c->extradata_size = int(extraSize);
      }
    }
    ok = avcodec_open2(c, codec, nullptr) == 0;
  }
  if (!ok) {
    CloseVideoDecoder(decoder);
    return nullptr;
  }
  return decoder;
}

void CloseVideoDecoder(VideoDecoder* decoder) {
  if (!decoder) return;
  sws_freeContext(decoder->scaler);
  av_free(decoder->rows);
  av_frame_free(&decoder->frame);
  av_packet_free(&decoder->packet);
  avcodec_free_context(&decoder->context);
  delete decoder;
}

bool DecodeVideoFrame(VideoDecoder* decoder, const uint8_t* data, size_t size, uint8_t* output, size_t outputSize) {
  if (!decoder || !data || size == 0 || size > INT32_MAX) return false;
  int64_t stride = ((int64_t(decoder->width) * 24 + 31) / 32) * 4;
  if (outputSize < uint64_t(stride) * decoder->height) return false;
  // The codec reads up to its padding past the end: a padded copy.
  if (av_new_packet(decoder->packet, int(size)) != 0) return false;
  std::memcpy(decoder->packet->data, data, size);
  int sent = avcodec_send_packet(decoder->context, decoder->packet);
  av_packet_unref(decoder->packet);
  if (sent < 0) return false;
  if (avcodec_receive_frame(decoder->context, decoder->frame) != 0) return false;
  AVFrame* f = decoder->frame;
  bool ok = f->width == decoder->width && f->height == decoder->height;
  if (ok) {
    decoder->scaler = sws_getCachedContext(decoder->scaler, f->width, f->height, AVPixelFormat(f->format),
                                           decoder->width, decoder->height, AV_PIX_FMT_BGR24, SWS_POINT,
                                           nullptr, nullptr, nullptr);
    ok = decoder->scaler != nullptr;
  }
  if (ok && !decoder->rows) {
    decoder->rowStride = int((decoder->width * 3 + kRowPadding + 63) & ~63);
    decoder->rows = static_cast<uint8_t*>(av_malloc(size_t(decoder->rowStride) * decoder->height + kRowPadding));
    ok = decoder->rows != nullptr;
  }
  if (ok) {
    uint8_t* planes[4] = {decoder->rows, nullptr, nullptr, nullptr};
    int strides[4] = {decoder->rowStride, 0, 0, 0};
    ok = sws_scale(decoder->scaler, f->data, f->linesize, 0, f->height, planes, strides) == decoder->height;
  }
  if (ok) {
    // Bottom-up: the first output line is the last image row.
    const size_t bytes = size_t(decoder->width) * 3;
    for (int32_t y = 0; y < decoder->height; ++y)
      std::memcpy(output + stride * (decoder->height - 1 - y), decoder->rows + size_t(decoder->rowStride) * y, bytes);
  }
  av_frame_unref(f);
  return ok;
}

}  // namespace platform
