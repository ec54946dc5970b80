#include "platform/audio_file_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform {

// pending holds converted frames not yet handed out; skip counts frames
// still to drop after a seek (from the first frame decoded there on);
// nextFrame is the stream frame that pending's first frame stands for.
struct AudioFileDecoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  uint32_t rate = 0;
  uint32_t channels = 0;
  int64_t length = 0;
  int64_t startPts = 0;  // the stream's first time stamp
  std::vector<int16_t> pending;
  size_t pendingStart = 0;  // frames of pending already handed out
  int64_t skipTo = -1;      // after a seek: the first frame to keep
  bool drained = false;     // the decoder has given its last frame
};

namespace {

// A stream's largest reasonable channel count and rate; others are refused
// rather than trusted for allocation sizes.
constexpr int kMaxChannels = 16;
constexpr int kMaxRate = 768000;

void Free(AudioFileDecoder* d) {
  if (!d) return;
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  swr_free(&d->resampler);
  avcodec_free_context(&d->codec);
  avformat_close_input(&d->format);
  delete d;
}

int64_t FrameOfPts(const AudioFileDecoder* d, int64_t pts) {
  AVRational tb = d->format->streams[d->stream]->time_base;
  return av_rescale_q(pts, tb, AVRational{1, static_cast<int>(d->rate)});
}

// Converts the decoded frame into pending; drops what lies before skipTo.
void TakeFrame(AudioFileDecoder* d) {
  AVFrame* f = d->frame;
  if (f->nb_samples <= 0) return;
  int capacity = swr_get_out_samples(d->resampler, f->nb_samples);
  if (capacity <= 0) return;
  std::vector<int16_t> out(static_cast<size_t>(capacity) * d->channels);
  uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
  int got = swr_convert(d->resampler, planes, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return;
  size_t first = 0;
  if (d->skipTo >= 0) {
    int64_t start = f->pts != AV_NOPTS_VALUE ? FrameOfPts(d, f->pts - d->startPts) : d->skipTo;
    if (start + got <= d->skipTo) return;
    if (start < d->skipTo) first = static_cast<size_t>(d->skipTo - start);
    d->skipTo = -1;
  }
  d->pending.insert(d->pending.end(), out.begin() + static_cast<ptrdiff_t>(first * d->channels),
                    out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(got) * d->channels));
}

// Decodes until pending holds frames or the stream ends.
void Fill(AudioFileDecoder* d) {
  while (d->pendingStart * d->channels >= d->pending.size() && !d->drained) {
    d->pending.clear();
    d->pendingStart = 0;
    int r = avcodec_receive_frame(d->codec, d->frame);
    if (r == 0) {
      TakeFrame(d);
      av_frame_unref(d->frame);
      continue;
    }
    if (r == AVERROR_EOF) {
      d->drained = true;
      break;
    }
    if (r != AVERROR(EAGAIN)) {
      d->drained = true;
      break;
    }
    // The decoder wants input.
    for (;;) {
      int read = av_read_frame(d->format, d->packet);
      if (read < 0) {
        avcodec_send_packet(d->codec, nullptr);  // flush
        break;
      }
      if (d->packet->stream_index != d->stream) {
        av_packet_unref(d->packet);
        continue;
      }
      int sent = avcodec_send_packet(d->codec, d->packet);
      av_packet_unref(d->packet);
      if (sent == 0 || sent == AVERROR(EAGAIN)) break;
      // A packet the codec rejects is skipped.
    }
  }
}

}  // namespace

AudioFileDecoder* OpenAudioFileDecoder(const char* nativePath) {
  if (!nativePath || !*nativePath) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  auto* d = new AudioFileDecoder;
  // Local files only: a name that reads as a URL must not reach the network,
  // nor a playlist format other files than local ones.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int opened = avformat_open_input(&d->format, nativePath, nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    delete d;
    return nullptr;
  }
  if (avformat_find_stream_info(d->format, nullptr) < 0) return Free(d), nullptr;
  const AVCodec* codec = nullptr;
  d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d->stream < 0 || !codec) return Free(d), nullptr;
  AVStream* st = d->format->streams[d->stream];
  d->codec = avcodec_alloc_context3(codec);
  if (!d->codec || avcodec_parameters_to_context(d->codec, st->codecpar) < 0 ||
      avcodec_open2(d->codec, codec, nullptr) < 0)
    return Free(d), nullptr;
  int channels = d->codec->ch_layout.nb_channels;
  int rate = d->codec->sample_rate;
  if (channels <= 0 || channels > kMaxChannels || rate <= 0 || rate > kMaxRate) return Free(d), nullptr;
  d->channels = static_cast<uint32_t>(channels);
  d->rate = static_cast<uint32_t>(rate);

  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, channels);
  AVChannelLayout inLayout;
  if (d->codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, channels);
  else
    av_channel_layout_copy(&inLayout, &d->codec->ch_layout);
  int r = swr_alloc_set_opts2(&d->resampler, &outLayout, AV_SAMPLE_FMT_S16, rate, &inLayout, d->codec->sample_fmt,
                              rate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || swr_init(d->resampler) < 0) return Free(d), nullptr;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (!d->packet || !d->frame) return Free(d), nullptr;

  if (st->start_time != AV_NOPTS_VALUE) d->startPts = st->start_time;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
    d->length = FrameOfPts(d, st->duration);
  else if (d->format->duration > 0 && d->format->duration != AV_NOPTS_VALUE)
    d->length = av_rescale(d->format->duration, rate, AV_TIME_BASE);
  return d;
}

void CloseAudioFileDecoder(AudioFileDecoder* decoder) { Free(decoder); }

uint32_t AudioFileDecoderRate(const AudioFileDecoder* decoder) { return decoder ? decoder->rate : 0; }
uint32_t AudioFileDecoderChannels(const AudioFileDecoder* decoder) { return decoder ? decoder->channels : 0; }
int64_t AudioFileDecoderLength(const AudioFileDecoder* decoder) { return decoder ? decoder->length : 0; }

uint32_t DecodeAudioFile(AudioFileDecoder* d, int16_t* buffer, uint32_t maxFrames) {
  if (!d || !buffer) return 0;
  uint32_t done = 0;
  while (done < maxFrames) {
    Fill(d);
    size_t available = d->pending.size() / d->channels - d->pendingStart;
    if (available == 0) break;
    size_t n = std::min<size_t>(available, maxFrames - done);
    std::memcpy(buffer + static_cast<size_t>(done) * d->channels, d->pending.data() + d->pendingStart * d->channels,
                n * d->channels * sizeof(int16_t));
    d->pendingStart += n;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

bool SeekAudioFile(AudioFileDecoder* d, int64_t frame) {
  if (!d) return false;
  if (frame < 0) frame = 0;
  AVStream* st = d->format->streams[d->stream];
  int64_t ts = av_rescale_q(frame, AVRational{1, static_cast<int>(d->rate)}, st->time_base);
  ts += d->startPts;
  if (av_seek_frame(d->format, d->stream, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      av_seek_frame(d->format, d->stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) < 0)
    return false;
  avcodec_flush_buffers(d->codec);
  swr_init(d->resampler);
  d->pending.clear();
  d->pendingStart = 0;
  d->drained = false;
  d->skipTo = frame;
  return true;
}

}  // namespace platform
