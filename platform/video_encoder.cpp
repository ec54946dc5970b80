/*
 * Compresses bottom-up DIB rows into stored video frames through libavcodec. Opening picks a table
 * row by FourCC, sets up the codec and allocates one frame and one packet that later calls reuse.
 * Each encode call flips the rows into a padded buffer, has swscale convert them into the frame,
 * then sends that frame and expects its packet at once. Calls on one encoder share all this state
 * without a lock, so they must not overlap.
 */
#include "platform/video_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform {

// Owns all it points to. Every pointer starts null, so CloseVideoEncoder can also free an encoder
// whose opening failed half way.
struct VideoEncoder {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  uint32_t scalerBits = 0;
  int64_t next = 0;  // presentation number of the next frame
  std::vector<uint8_t> extra;
  // The caller's rows copied top-down with room behind each: the scaler's
  // wide loads run past the end of a row (up to a few pixels), so it never
  // reads the caller's buffer.
  uint8_t* rows = nullptr;
  size_t rowStride = 0;
};

namespace {

// Room behind each copied row and behind the last one for the wide loads.
constexpr size_t kRowPadding = 256;

// The first character lands in the lowest byte: "MJPG" gives 0x47504A4D.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

struct Compressor {
  VideoCompressorInfo info;
  AVCodecID codec;
  AVPixelFormat pixels;
};
// One row per compressor; "DIB " stores the rows themselves.
const Compressor kCompressors[] = {
    {{FourCC("DIB "), "フル フレーム (非圧縮) DIB"}, AV_CODEC_ID_NONE, AV_PIX_FMT_NONE},
    {{FourCC("MJPG"), "Motion JPEG MJPG"}, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ420P},
    {{FourCC("FMP4"), "MPEG-4 Part 2 FMP4"}, AV_CODEC_ID_MPEG4, AV_PIX_FMT_YUV420P},
    {{FourCC("FFV1"), "FFV1 (可逆圧縮) FFV1"}, AV_CODEC_ID_FFV1, AV_PIX_FMT_BGR0},
};
constexpr size_t kCompressorCount = sizeof(kCompressors) / sizeof(kCompressors[0]);
VideoCompressorInfo g_infos[kCompressorCount];

const Compressor* Find(uint32_t fourcc) {
  for (const Compressor& c : kCompressors)
    if (c.info.fourcc == fourcc && c.codec != AV_CODEC_ID_NONE) return &c;
  return nullptr;
}

}  // namespace

const VideoCompressorInfo* VideoCompressors(size_t* count) {
  for (size_t i = 0; i < kCompressorCount; ++i) g_infos[i] = kCompressors[i].info;
  *count = kCompressorCount;
  return g_infos;
}

VideoEncoder* OpenVideoEncoder(const VideoEncoderSettings& s) {
  const Compressor* row = Find(s.fourcc);
  if (!row || s.width <= 0 || s.height <= 0 || s.width > 32768 || s.height > 32768 || s.rate == 0 || s.scale == 0)
    return nullptr;
  // Codec complaints are reported by results, not on the console.
  static const bool quiet = [] {
    // The level is global to libavutil, so this also silences other users of the library in the
    // process. The static initialiser runs it once.
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  const AVCodec* codec = avcodec_find_encoder(row->codec);
  if (!codec) return nullptr;
  auto* e = new VideoEncoder;
  e->context = avcodec_alloc_context3(codec);
  e->frame = av_frame_alloc();
  e->packet = av_packet_alloc();
  bool ok = e->context && e->frame && e->packet;
  if (ok) {
    AVCodecContext* c = e->context;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = row->pixels;
    // One tick is one frame, so pts simply counts frames: rate 30000 and scale 1001 make a tick of
    // 1001/30000 second.
    c->time_base = AVRational{int(s.scale), int(s.rate)};
    c->framerate = AVRational{int(s.rate), int(s.scale)};
    c->codec_tag = s.fourcc;
    // EncodeVideoFrame takes one packet straight after each frame. B-frames would make the codec
    // hold frames back, and so could frame threads.
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->gop_size = s.keyFrameEvery > 0 ? s.keyFrameEvery : 12;
    if (row->codec == AV_CODEC_ID_MJPEG) c->gop_size = 1;
    if (s.dataRate > 0) c->bit_rate = int64_t(s.dataRate) * 8 * 1024;
    // Quality 0..10000 as a fixed quantiser 31..1; the default is a good one.
    if (row->codec != AV_CODEC_ID_FFV1 && s.dataRate <= 0) {
      // Quality 10000 gives 1, 7500 gives 31 - 22 = 9 and 0 gives 31; anything outside the range
      // gives 3.
      int q = s.quality < 0 || s.quality > 10000 ? 3 : 31 - int(int64_t(s.quality) * 30 / 10000);
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * q;
    }
    ok = avcodec_open2(c, codec, nullptr) == 0;
    if (ok && c->extradata_size > 0) e->extra.assign(c->extradata, c->extradata + c->extradata_size);
  }
  if (ok) {
    e->frame->format = row->pixels;
    e->frame->width = s.width;
    e->frame->height = s.height;
    ok = av_frame_get_buffer(e->frame, 0) == 0;
  }
  if (!ok) {
    CloseVideoEncoder(e);
    return nullptr;
  }
  return e;
}

void CloseVideoEncoder(VideoEncoder* e) {
  if (!e) return;
  sws_freeContext(e->scaler);
  av_free(e->rows);
  av_packet_free(&e->packet);
  av_frame_free(&e->frame);
  avcodec_free_context(&e->context);
  delete e;
}

const std::vector<uint8_t>& VideoEncoderExtra(const VideoEncoder* e) { return e->extra; }

bool EncodeVideoFrame(VideoEncoder* e, const uint8_t* rows, uint32_t bits, size_t stride, std::vector<uint8_t>* out,
                      bool* keyFrame) {
  if (!e || !rows || (bits != 24 && bits != 32) || stride > INT32_MAX) return false;
  AVCodecContext* c = e->context;
  if (!e->scaler || e->scalerBits != bits) {
    sws_freeContext(e->scaler);
    e->scaler = sws_getContext(c->width, c->height, bits == 24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGR0, c->width,
                               c->height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    e->scalerBits = bits;
    if (!e->scaler) return false;
  }
  const size_t rowBytes = size_t(c->width) * (bits / 8);
  if (stride < rowBytes) return false;
  // The codec may still hold a reference to the last picture's buffer, and writing there would
  // change a picture it needs. In that case the frame gets a buffer of its own here.
  if (av_frame_make_writable(e->frame) != 0) return false;
  if (e->rowStride < rowBytes + kRowPadding) {  // first frame, or wider pixels than before
    av_freep(&e->rows);
    // 641 pixels of 24 bits are 1923 bytes; with the padding 2179, rounded up to 2240, a multiple
    // of 64.
    e->rowStride = (rowBytes + kRowPadding + 63) & ~size_t(63);
    e->rows = static_cast<uint8_t*>(av_mallocz(e->rowStride * size_t(c->height) + kRowPadding));
    if (!e->rows) {
      // A zero stride makes the next call allocate again instead of using the null buffer.
      e->rowStride = 0;
      return false;
    }
  }
  // Bottom-up rows: the last stored row is the first image row.
  for (int32_t y = 0; y < c->height; ++y)
    std::memcpy(e->rows + e->rowStride * size_t(y), rows + stride * size_t(c->height - 1 - y), rowBytes);
  const uint8_t* planes[4] = {e->rows, nullptr, nullptr, nullptr};
  const int strides[4] = {int(e->rowStride), 0, 0, 0};
  if (sws_scale(e->scaler, planes, strides, 0, c->height, e->frame->data, e->frame->linesize) != c->height)
    return false;
  // The number moves on even when the codec then refuses the frame, so a later frame does not
  // repeat it.
  e->frame->pts = e->next++;
  if (avcodec_send_frame(c, e->frame) < 0) return false;
  if (avcodec_receive_packet(c, e->packet) != 0) return false;
  // The bytes are copied before the unref lets go of them. A call that fails leaves out and
  // keyFrame as they were.
  out->assign(e->packet->data, e->packet->data + e->packet->size);
  *keyFrame = (e->packet->flags & AV_PKT_FLAG_KEY) != 0;
  av_packet_unref(e->packet);
  return true;
}

}  // namespace platform
