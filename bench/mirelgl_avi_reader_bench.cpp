// The AVI reader against libavformat on a ~1 GB movie written at start-up
// (QUILLON_AVI_BENCH_MB sets its size): opening, and seeking to the last
// frame of a freshly opened file, timed apart. Our open reaches "idx1" by
// skipping "movi" by its size and computes the frame table from it; the
// first seek checks the target chunk's header and takes the table into use.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "system/s_system.h"

namespace {

// A line is 960 bytes, a multiple of 4, so the DIB needs no row padding. A frame is 230,400 bytes.
constexpr uint32_t kWidth = 320, kHeight = 240, kFrameBytes = kWidth * kHeight * 3;
// 176,400 / 25 = 7056 bytes, or 1764 samples. The size is even, so the chunk needs no pad byte.
constexpr uint32_t kAudioBytes = 44100 * 4 / 25;  // stereo 16-bit at 25 frames per second

struct Movie {
  std::string path;
  uint32_t frames = 0;
};

// Writes the lowest byte first, the order RIFF uses, whatever the byte order of the host.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// Takes exactly four characters, so shorter codes carry a trailing space, as in "DIB " and "AVI ".
void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(id[i]));
}

// RIFF "AVI " {hdrl {avih, strl vids, strl auds}, movi {01wb, 00db}..., idx1}.
const Movie& TheMovie() {
  // The movie is written on the first call, and the library is initialised there too. Each
  // benchmark has to call TheMovie() before it creates a reader and before its timed loop.
  static const Movie movie = [] {
    Movie m;
    const char* mb = std::getenv("QUILLON_AVI_BENCH_MB");
    uint64_t bytes = uint64_t(mb ? std::atoi(mb) : 1024) << 20;
    // The 16 bytes are the two 8-byte chunk headers of a frame. By default 1,073,741,824 / 237,472
    // gives 4521 frames, about three minutes.
    m.frames = uint32_t(bytes / (kFrameBytes + kAudioBytes + 16));
    m.path = (std::filesystem::temp_directory_path() / "quillon-avi-bench.avi").string();

    std::vector<uint8_t> strlV, strlA, hdrl;
    PutId(strlV, "strl");
    PutId(strlV, "strh");
    // The size covers what follows up to "strf": two codes (8), ten 32-bit values (40) and four
    // 16-bit values (8), 56 in all. A change to the fields has to change this number too.
    Put32(strlV, 56);
    PutId(strlV, "vids");
    PutId(strlV, "DIB ");
    for (uint32_t v : {0u, 0u, 0u, 1u, 25u, 0u, m.frames, kFrameBytes, 0xFFFFFFFFu, 0u}) Put32(strlV, v);
    Put16(strlV, 0), Put16(strlV, 0), Put16(strlV, kWidth), Put16(strlV, kHeight);
    PutId(strlV, "strf");
    Put32(strlV, 40);
    // These three values, two 16-bit ones and six more 32-bit ones make up the 40 bytes. The
    // positive height means a bottom-up picture.
    for (uint32_t v : {40u, kWidth, kHeight}) Put32(strlV, v);
    Put16(strlV, 1), Put16(strlV, 24);
    for (uint32_t v : {0u, kFrameBytes, 0u, 0u, 0u, 0u}) Put32(strlV, v);
    PutId(strlA, "strl");
    PutId(strlA, "strh");
    Put32(strlA, 56);
    PutId(strlA, "auds");
    Put32(strlA, 0);
    // The audio length is counted in samples of 4 bytes, so each frame adds 7056 / 4 = 1764.
    for (uint32_t v : {0u, 0u, 0u, 1u, 44100u, 0u, m.frames * (kAudioBytes / 4), kAudioBytes, 0xFFFFFFFFu, 4u}) Put32(strlA, v);
    for (int i = 0; i < 4; ++i) Put16(strlA, 0);
    PutId(strlA, "strf");
    Put32(strlA, 16);
    Put16(strlA, 1), Put16(strlA, 2), Put32(strlA, 44100), Put32(strlA, 44100 * 4), Put16(strlA, 4), Put16(strlA, 16);
    PutId(hdrl, "hdrl");
    PutId(hdrl, "avih");
    Put32(hdrl, 56);
    // 40,000 microseconds per frame are 25 frames per second, 0x10 says that the file has an
    // index, and 2 is the number of streams.
    for (uint32_t v : {40000u, 0u, 0u, 0x10u, m.frames, 0u, 2u, kFrameBytes, kWidth, kHeight, 0u, 0u, 0u, 0u})
      Put32(hdrl, v);
    PutId(hdrl, "LIST");
    // The vector starts with "strl", which a LIST size includes, so its length is the right value
    // as it stands.
    Put32(hdrl, uint32_t(strlV.size()));
    hdrl.insert(hdrl.end(), strlV.begin(), strlV.end());
    PutId(hdrl, "LIST");
    Put32(hdrl, uint32_t(strlA.size()));
    hdrl.insert(hdrl.end(), strlA.begin(), strlA.end());

    // The sizes are computed ahead because the head is written first and never patched. The 4 is
    // the "movi" code itself; the index takes two 16-byte entries per frame.
    uint64_t movi = 4 + uint64_t(m.frames) * (16 + kAudioBytes + kFrameBytes);
    uint64_t idx = uint64_t(m.frames) * 32;
    // Counts "AVI " and the three chunks with their 8-byte headers, but not the RIFF header
    // itself. The field is 32 bits wide, so the file has to stay below 4 GB.
    uint64_t riff = 4 + 8 + hdrl.size() + 8 + movi + 8 + idx;
    std::vector<uint8_t> head;
    PutId(head, "RIFF");
    Put32(head, uint32_t(riff));
    PutId(head, "AVI ");
    PutId(head, "LIST");
    Put32(head, uint32_t(hdrl.size()));
    head.insert(head.end(), hdrl.begin(), hdrl.end());
    PutId(head, "LIST");
    Put32(head, uint32_t(movi));
    PutId(head, "movi");
    std::FILE* f = std::fopen(m.path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(head.data(), 1, head.size(), f);
    // Each vector holds a whole chunk, header and payload, so a frame takes just two writes of the
    // same bytes.
    std::vector<uint8_t> audio(8 + kAudioBytes, 0x11), video(8 + kFrameBytes, 0x80), index;
    std::copy_n("01wb", 4, audio.begin());
    audio[4] = uint8_t(kAudioBytes), audio[5] = uint8_t(kAudioBytes >> 8), audio[6] = 0, audio[7] = 0;
    std::copy_n("00db", 4, video.begin());
    for (int i = 0; i < 4; ++i) video[4 + i] = uint8_t(kFrameBytes >> (8 * i));
    // Offsets count from the "movi" code, so the first chunk is at 4. The first picture is at 4 +
    // 7064 = 7068 and the next sound at 237,476.
    uint32_t offset = 4;
    for (uint32_t k = 0; k < m.frames; ++k) {
      std::fwrite(audio.data(), 1, audio.size(), f);
      std::fwrite(video.data(), 1, video.size(), f);
      // An entry holds code, flags, offset and size. The offset points at the chunk's header while
      // the size leaves that header out; 0x10 marks a key frame.
      PutId(index, "01wb"), Put32(index, 0x10), Put32(index, offset), Put32(index, kAudioBytes);
      offset += uint32_t(audio.size());
      PutId(index, "00db"), Put32(index, 0x10), Put32(index, offset), Put32(index, kFrameBytes);
      offset += uint32_t(video.size());
    }
    std::vector<uint8_t> idx1;
    PutId(idx1, "idx1");
    Put32(idx1, uint32_t(index.size()));
    std::fwrite(idx1.data(), 1, idx1.size(), f);
    std::fwrite(index.data(), 1, index.size(), f);
    std::fclose(f);
    MSystem::Initialize();
    return m;
  }();
  return movie;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void BM_AviOpen_Ours(benchmark::State& state) {
  const Movie& m = TheMovie();
  std::u16string path = Wide(m.path);
  for (auto _ : state) {
    // The reader lives for one iteration, so its destruction is timed with the opening, as the
    // close is for libavformat.
    MirelGL::MGLWindowsAVIReader reader;
    if (reader.Open(path.c_str()) != 0) state.SkipWithError("open failed");
  }
}
BENCHMARK(BM_AviOpen_Ours)->Unit(benchmark::kMillisecond);

void BM_AviOpen_Libavformat(benchmark::State& state) {
  const Movie& m = TheMovie();
  for (auto _ : state) {
    AVFormatContext* context = nullptr;
    // avformat_find_stream_info is not called, so this times the opening of the container without
    // probing the streams.
    if (avformat_open_input(&context, m.path.c_str(), nullptr, nullptr) != 0) state.SkipWithError("open failed");
    avformat_close_input(&context);
  }
}
BENCHMARK(BM_AviOpen_Libavformat)->Unit(benchmark::kMillisecond);

void BM_AviSeekLast_Ours(benchmark::State& state) {
  const Movie& m = TheMovie();
  std::u16string path = Wide(m.path);
  for (auto _ : state) {
    state.PauseTiming();
    // The reader is on the heap so that its deletion can fall in the paused part. A new one is
    // needed each time because only the first seek has to take the frame table into use.
    auto* reader = new MirelGL::MGLWindowsAVIReader;
    if (reader->Open(path.c_str()) != 0) state.SkipWithError("open failed");
    state.ResumeTiming();
    if (reader->SeekFrame(m.frames - 1) != 0) state.SkipWithError("seek failed");
    state.PauseTiming();
    delete reader;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AviSeekLast_Ours)->Unit(benchmark::kMicrosecond);

void BM_AviSeekLast_Libavformat(benchmark::State& state) {
  const Movie& m = TheMovie();
  for (auto _ : state) {
    state.PauseTiming();
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, m.path.c_str(), nullptr, nullptr) != 0) state.SkipWithError("open failed");
    state.ResumeTiming();
    // Stream 0 is the video, as its header was written first. At rate 25 and scale 1 its time
    // stamps are frame numbers, so frames - 1 names the last frame.
    if (av_seek_frame(context, 0, int64_t(m.frames) - 1, 0) < 0) state.SkipWithError("seek failed");
    state.PauseTiming();
    avformat_close_input(&context);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AviSeekLast_Libavformat)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
