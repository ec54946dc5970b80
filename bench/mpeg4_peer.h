// libavcodec's MPEG-4 Part 2 encoder as the peer of the movie benchmarks,
// and the quality measure both sides share. Frames are packed BGR.
#pragma once
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_peer {

using Frames = std::vector<std::vector<uint8_t>>;

// PSNR over n pixels of the first three bytes, a and b of aBytes and
// bBytes a pixel.
inline double Psnr(const uint8_t* a, int aBytes, const uint8_t* b, int bBytes, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const double d = double(a[i * aBytes + k]) - double(b[i * bBytes + k]);
      se += d * d;
    }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * 3.0 * double(n) / se);
}

// Encodes every frame at one quantiser, one thread, no B-frames, one key
// frame; the packets are kept for the quality pass. Null on success, else
// what failed.
inline const char* Mpeg4Encode(const Frames& movie, int w, int h, int quantiser, size_t* coded, Frames* packets) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return "no MPEG-4 encoder";
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->time_base = AVRational{1, 30};
  c->framerate = AVRational{30, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->gop_size = int(movie.size());
  c->max_b_frames = 0;
  c->thread_count = 1;
  c->flags |= AV_CODEC_FLAG_QSCALE;
  c->global_quality = FF_QP2LAMBDA * quantiser;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return "open";
  }
  SwsContext* sws =
      sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* frame = av_frame_alloc();
  frame->format = c->pix_fmt;
  frame->width = w;
  frame->height = h;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  *coded = 0;
  packets->clear();
  auto drain = [&] {
    while (avcodec_receive_packet(c, packet) == 0) {
      *coded += size_t(packet->size);
      packets->emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (size_t t = 0; t < movie.size(); ++t) {
    av_frame_make_writable(frame);
    const uint8_t* src[1] = {movie[t].data()};
    const int stride[1] = {w * 3};
    sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
    frame->pts = int64_t(t);
    frame->quality = c->global_quality;
    avcodec_send_frame(c, frame);
    drain();
  }
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  sws_freeContext(sws);
  avcodec_free_context(&c);
  return nullptr;
}

// Decodes the packets once and gives the mean PSNR against the movie.
inline double Mpeg4MeanPsnr(const Frames& movie, int w, int h, Frames& packets) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return 0;
  AVCodecContext* d = avcodec_alloc_context3(codec);
  d->thread_count = 1;
  avcodec_open2(d, codec, nullptr);
  SwsContext* back =
      sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  AVFrame* out = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<uint8_t> bgr(size_t(w) * h * 3);
  double psnr = 0;
  size_t decoded = 0;
  auto receive = [&] {
    while (avcodec_receive_frame(d, out) == 0) {
      uint8_t* dst[1] = {bgr.data()};
      const int stride[1] = {w * 3};
      sws_scale(back, out->data, out->linesize, 0, h, dst, stride);
      if (decoded < movie.size()) psnr += Psnr(bgr.data(), 3, movie[decoded].data(), 3, size_t(w) * h);
      ++decoded;
    }
  };
  for (auto& bytes : packets) {
    packet->data = bytes.data();
    packet->size = int(bytes.size());
    avcodec_send_packet(d, packet);
    receive();
  }
  avcodec_send_packet(d, nullptr);
  receive();
  av_packet_free(&packet);
  av_frame_free(&out);
  sws_freeContext(back);
  avcodec_free_context(&d);
  return decoded > 0 ? psnr / double(decoded) : 0;
}

}  // namespace bench_peer
