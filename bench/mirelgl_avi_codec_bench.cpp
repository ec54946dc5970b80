// The AVI reader's frame decoding and the AVI writer against libavformat,
// libavcodec and libswscale, in one run each:
// - ReadFrame over 900 MJPEG frames of 640 x 480 (written once by our
//   writer) into 24-bit BGR, against av_read_frame + avcodec decoding +
//   sws_scale to BGR24;
// - writing 900 raw 640 x 480 frames with 44.1 kHz stereo sound, against
//   libavformat's AVI muxer (rawvideo + pcm_s16le).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/media/mgl_windows_avi_writer.h"
#include "system/s_system.h"

using namespace MirelGL;

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kFrames = 900;
constexpr uint32_t kSamplesPerFrame = 1470;  // 44100 / 30

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }
// Each byte becomes one UTF-16 unit with no decoding, so the path has to be plain ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A moving gradient, 24-bit, top line first.
std::vector<uint8_t> Picture(uint32_t f) {
  std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      // Pixels are packed without row padding. The three sums wrap modulo 256: x = 300 in picture
      // 10 gives 310, stored as 54.
      uint8_t* q = &p[(size_t(y) * kWidth + x) * 3];
      q[0] = uint8_t(x + f);
      q[1] = uint8_t(y * 2 + f);
      q[2] = uint8_t((x ^ y) + 3 * f);
    }
  return p;
}

MGLImageInfo Info() {
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = kWidth;
  info.height = kHeight;
  info.pitchPixel = 3;
  // 640 * 3 = 1920 bytes is already a multiple of 4, so these rows are also valid DIB rows with no
  // padding.
  info.pitchLine = kWidth * 3;
  return info;
}

// The first call builds 30 pictures of 921,600 bytes each, and the writers cycle through them with
// f % 30. This spares the 900-frame loops the cost of drawing.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static const std::vector<std::vector<uint8_t>> pictures = [] {
    std::vector<std::vector<uint8_t>> v;
    for (uint32_t f = 0; f < 30; ++f) v.push_back(Picture(f));
    return v;
  }();
  return pictures;
}

// The movie is written on the first call and its path is kept, so both read benchmarks decode the
// very same file. They call this ahead of their timed loops, and main() deletes the file at the
// end.
const std::string& MjpegMovie() {
  static const std::string path = [] {
    std::string p = TempPath("quillon-avi-mjpeg-bench.avi");
    MGLWindowsAVIWriter writer;
    // The four-character code is put together with 'M' in the lowest byte, so it reads "MJPG" in
    // little-endian memory.
    writer.SetCompressorSettings({uint32_t('M') | 'J' << 8 | 'P' << 16 | uint32_t('G') << 24, 0, -1, 0});
    writer.Open(Wide(p).c_str());
    writer.PrepareVideo(Info(), 30, 1000, nullptr);
    for (uint32_t f = 0; f < kFrames; ++f) writer.WriteFrame(Info(), Pictures()[f % 30].data());
    writer.Close();
    return p;
  }();
  return path;
}

void BM_ReadFrameMjpeg_Ours(benchmark::State& state) {
  const std::string& path = MjpegMovie();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    // The reader is created in the loop, so opening and closing the file count in the time, as
    // they do in the libavformat version.
    MGLWindowsAVIReader reader;
    reader.Open(Wide(path).c_str());
    uint32_t n = 0;
    while (reader.ReadFrame(Info(), out.data()) == 0) ++n;
    // ReadFrame ends the loop with its first non-zero result, be it the end of the movie or an
    // error. Only the count tells them apart, so a short run is reported as failed instead of
    // looking fast.
    if (n != kFrames) state.SkipWithError("frames missing");
    benchmark::DoNotOptimize(out.data());
  }
  // An item is one frame, which makes the reported rate frames per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_ReadFrameMjpeg_Libav(benchmark::State& state) {
  const std::string& path = MjpegMovie();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const AVCodecParameters* par = format->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, par);
    // One decoding thread keeps libavcodec from spreading the frames over several cores.
    c->thread_count = 1;
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    uint32_t n = 0;
    while (av_read_frame(format, packet) == 0) {
      // MJPEG frames do not depend on each other, so one packet in gives one frame out and no
      // flush is needed after the last packet. A codec that delays its output would need one here,
      // or the count would fall short of 900.
      if (avcodec_send_packet(c, packet) == 0 && avcodec_receive_frame(c, frame) == 0) {
        // The source format is known only once a frame is decoded, so the context is made at the
        // first frame. Later calls return the same context while the parameters stay equal. Source
        // and target have the same size, so only the pixel format is converted.
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), kWidth, kHeight,
                                   AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        // BGR24 is a packed format: plane 0 holds everything, with 1920 bytes per line, and the
        // other three entries stay empty.
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kWidth * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        ++n;
      }
      // av_read_frame hands over a reference with each packet. It is dropped whether or not a
      // frame came out, otherwise the packet data would pile up.
      av_packet_unref(packet);
    }
    if (n != kFrames) state.SkipWithError("frames missing");
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_WriteRaw_Ours(benchmark::State& state) {
  const std::string path = TempPath("quillon-avi-write-ours.avi");
  std::vector<int16_t> sound(kSamplesPerFrame * 2, 100);
  const MGLSoundFormat format = {0, 44100, 2, 16};
  for (auto _ : state) {
    MGLWindowsAVIWriter writer;
    writer.Open(Wide(path).c_str());
    // Audio is set up before video and each picture is written before its sound. The libavformat
    // version keeps the same two orders.
    writer.PrepareAudio(format, -1, nullptr);
    writer.PrepareVideo(Info(), 30, 1000, nullptr);
    for (uint32_t f = 0; f < kFrames; ++f) {
      writer.WriteFrame(Info(), Pictures()[f % 30].data());
      writer.WriteAudio(sound.data(), kSamplesPerFrame);
    }
    // Closing is inside the timed loop, as the trailer and close are in the libavformat version.
    writer.Close();
  }
  // Each iteration writes to the same path, so one removal after the loop is enough and is not
  // timed.
  std::filesystem::remove(path);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_WriteRaw_Libav(benchmark::State& state) {
  const std::string path = TempPath("quillon-avi-write-libav.avi");
  std::vector<int16_t> sound(kSamplesPerFrame * 2, 100);
  std::vector<uint8_t> dib(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str());
    AVStream* audio = avformat_new_stream(format, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = 44100;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    audio->codecpar->bits_per_coded_sample = 16;
    // One sample frame is 2 channels of 2 bytes, hence 4.
    audio->codecpar->block_align = 4;
    // The time bases set on the streams are only a request. avformat_write_header may replace
    // them, which is why the packets below are rescaled to the stream's own value.
    audio->time_base = AVRational{1, 44100};
    AVStream* video = avformat_new_stream(format, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
    video->codecpar->format = AV_PIX_FMT_BGR24;
    video->codecpar->width = kWidth;
    video->codecpar->height = kHeight;
    video->codecpar->bits_per_coded_sample = 24;
    video->time_base = AVRational{1, 30};
    // The header is written only if the file could be opened. On failure of either, the file
    // handle and context are released before leaving, since the normal clean-up at the end of the
    // loop is not reached.
    if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(format, nullptr) < 0) {
      avio_closep(&format->pb);
      avformat_free_context(format);
      state.SkipWithError("libavformat could not start the file");
      return;
    }
    AVPacket* packet = av_packet_alloc();
    for (uint32_t f = 0; f < kFrames; ++f) {
      // The same bottom-up row copy as a DIB frame needs.
      const std::vector<uint8_t>& p = Pictures()[f % 30];
      // Row 0 goes to row 479, at byte 479 * 1920 = 919,680, and row 479 goes to byte 0.
      for (int32_t y = 0; y < kHeight; ++y)
        std::memcpy(&dib[size_t(kHeight - 1 - y) * kWidth * 3], &p[size_t(y) * kWidth * 3], size_t(kWidth) * 3);
      // The packet only borrows dib, and sound further down. No buffer reference is attached, so
      // av_packet_free does not free them, and both vectors have to outlive the write calls.
      packet->data = dib.data();
      packet->size = int(dib.size());
      packet->stream_index = video->index;
      // Time stamps are set anew for each packet because av_packet_rescale_ts changes them in
      // place. Video counts in frames of 1/30 second.
      packet->pts = packet->dts = f;
      packet->duration = 1;
      packet->flags = AV_PKT_FLAG_KEY;
      av_packet_rescale_ts(packet, AVRational{1, 30}, video->time_base);
      av_write_frame(format, packet);
      packet->data = reinterpret_cast<uint8_t*>(sound.data());
      packet->size = int(sound.size() * 2);
      packet->stream_index = audio->index;
      // Audio counts in samples: at f = 30 this is 44,100, one second, the same moment as video
      // time stamp 30.
      packet->pts = packet->dts = int64_t(f) * kSamplesPerFrame;
      packet->duration = kSamplesPerFrame;
      av_packet_rescale_ts(packet, AVRational{1, 44100}, audio->time_base);
      // av_write_frame does not reorder packets between streams, so the order of the calls is the
      // order in the file: picture, then its sound.
      av_write_frame(format, packet);
    }
    // The trailer completes the index and the sizes in the header, so it has to come before the
    // file is closed.
    av_write_trailer(format);
    av_packet_free(&packet);
    avio_closep(&format->pb);
    avformat_free_context(format);
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The iteration count is fixed at 3, so a run handles 3 * 900 = 2700 frames however long it takes.
BENCHMARK(BM_ReadFrameMjpeg_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFrameMjpeg_Libav)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteRaw_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteRaw_Libav)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  MSystem::Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a filter left out both read benchmarks, this call is the first one and writes the movie
  // before it is removed. It therefore has to stay ahead of Finalize, as the writer may still run
  // here.
  std::filesystem::remove(MjpegMovie());
  MSystem::Finalize();
  return 0;
}
