// Decoding a 1280x720 lossy MZI movie (300 frames, bidirectional ones
// between the references) through the movie file player's AdvanceFrames,
// against the ZRI image decoder alone on the same records in the same
// decoding order (the player's reading, reordering and bookkeeping are the
// difference). Frames per second as items/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_system_up.h"
#include "common/mirelgl/media/mgl_mzi_media_output_stream.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_movie_file_player.h"
#include "system/s_smart_buffer.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

// Encodes a synthetic movie once in memory and decodes it in two ways. Movie draws the frames with
// FramePixels, feeds them to the output stream and keeps the finished bytes for the whole run. The
// player benchmark opens those bytes as a file and steps to the last frame. The decoder benchmark
// first has DecodingOrder copy the frame records out, then drives the image decoder itself and
// keeps track of the reference pictures in five slots.
constexpr int32_t kW = 1280, kH = 720;
constexpr uint32_t kFrames = 300;

using bench_support::EnsureSystem;

// A scrolling pattern with a moving block: motion the references predict.
void FramePixels(uint32_t f, std::vector<uint8_t>& p) {
  p.resize(size_t(kW) * kH * 4);
  constexpr double kPi = 3.14159265358979323846;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) {
      uint8_t* q = &p[(size_t(y) * kW + x) * 4];
      // The waves stay within 38 to 218, so the conversion to a byte cannot overflow. Adding 2 * f
      // to x moves this one two pixels to the left per frame.
      q[0] = uint8_t(128 + 90 * std::sin(2 * kPi * (x + 2.0 * f) / 97));
      q[1] = uint8_t(128 + 90 * std::cos(2 * kPi * (y + 1.0 * f) / 61));
      q[2] = uint8_t(128 + 60 * std::sin(2 * kPi * (x + y + 3.0 * f) / 140));
      q[3] = 255;
      // The block moves three pixels a frame, from x = 100 to 997 in frame 299. The remainder
      // would keep it inside the picture in a longer movie.
      const int32_t bx = int32_t(100 + 3 * f) % (kW - 64), by = 200;
      if (x >= bx && x < bx + 64 && y >= by && y < by + 64) q[0] = q[1] = 240;
    }
}

const std::vector<uint8_t>& Movie() {
  // Encoded on the first call and never freed, so references to the bytes stay valid until the
  // program ends. There is no benchmark state to report to here, hence the aborts.
  static std::vector<uint8_t>* movie = [] {
    EnsureSystem();
    MSystem::SSmartBuffer buffer;
    MirelGL::MGLMZIMediaOutputStream stream;
    if (stream.Open(&buffer, false) != 0) std::abort();
    stream.SetFrameParameters(15, 3);
    MirelGL::MGLImageInfo format;
    format.format = MirelGL::formatRGB;
    format.depth = 32;
    format.width = kW;
    format.height = -kH;  // rows stored top line first
    format.pitchPixel = 4;
    format.pitchLine = kW * 4;
    // The length is in milliseconds: 300 * 1000 / 30 = 10,000 for 30 frames a second.
    if (stream.PrepareVideo(format, kFrames, kFrames * 1000 / 30, nullptr) != 0) std::abort();
    format.height = kH;
    std::vector<uint8_t> pixels;
    for (uint32_t f = 0; f < kFrames; ++f) {
      FramePixels(f, pixels);
      if (stream.WriteFrame(format, pixels.data()) != 0) std::abort();
    }
    // The stream has to be closed before the length is taken, so that the copy holds the finished
    // file.
    if (stream.Close() != 0) std::abort();
    auto* bytes = new std::vector<uint8_t>(buffer.GetLength());
    buffer.Seek(0, 0);
    buffer.Read(bytes->data(), static_cast<uint32_t>(bytes->size()));
    return bytes;
  }();
  return *movie;
}

void BM_PlayerAdvanceFrames(benchmark::State& state) {
  const std::vector<uint8_t>& movie = Movie();
  uint64_t frames = 0;
  for (auto _ : state) {
    MSystem::SMemoryReferenceFile file;
    // The cast only satisfies the parameter type. The bytes are shared by all iterations and by
    // the other benchmark, so nothing may write to them.
    file.AttachMemory(const_cast<uint8_t*>(movie.data()), static_cast<uint32_t>(movie.size()));
    Kolmo::MGLMovieFilePlayer player;
    if (player.Open(&file, false) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    // Opening counts as the first frame. The loop then advances until the current frame is 299.
    ++frames;
    while (player.GetCurrentFrame() + 1 < kFrames) {
      player.AdvanceFrames(0);
      ++frames;
    }
  }
  state.SetItemsProcessed(int64_t(frames));
}
BENCHMARK(BM_PlayerAdvanceFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// Holds its own copy of a chunk's data, so the records outlive the media file they were read from.
struct Record {
  std::vector<uint8_t> bytes;
  int kind;  // 0 key, 1 forward, 2 bidirectional
};

// The frame records in decoding order: each reference before the
// bidirectional frames stored ahead of it.
std::vector<Record> DecodingOrder(ZRIImageInfo* header) {
  const std::vector<uint8_t>& movie = Movie();
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(const_cast<uint8_t*>(movie.data()), static_cast<uint32_t>(movie.size()));
  Kolmo::MGLMediaFile media;
  media.Open(&file, false);
  *header = media.imageInfo;
  std::vector<Record> order, pending;
  while (media.Descend(nullptr) == 0) {
    const bool key = media.IsCurrentChunkID("ImageFrm");
    if (key || media.IsCurrentChunkID("DiffeFrm")) {
      Record r;
      r.bytes.resize(media.GetLength());
      media.Read(r.bytes.data(), uint32_t(r.bytes.size()));
      // Bit 1 of the second byte marks a bidirectional frame: 3 gives kind 2 and 1 gives kind 1.
      // Data shorter than two bytes counts as forward.
      r.kind = key ? 0 : (r.bytes.size() >= 2 && (r.bytes[1] & 2)) ? 2 : 1;
      // A stored sequence key, B, B, forward comes out as key, forward, B, B. Bidirectional
      // records with no reference after them stay in pending and are not returned.
      if (r.kind == 2) {
        pending.push_back(std::move(r));
      } else {
        order.push_back(std::move(r));
        for (auto& b : pending) order.push_back(std::move(b));
        pending.clear();
      }
    }
    // Leaves chunks of other kinds too, so that the next Descend moves on to the following chunk.
    media.Ascend();
  }
  return order;
}

void BM_ImageDecoderAlone(benchmark::State& state) {
  ZRIImageInfo header{};
  const std::vector<Record> records = DecodingOrder(&header);
  Kolmo::MGLImageDecoder decoder;
  if (decoder.Initialize(header) != 0) {
    state.SkipWithError("decoder refused the header");
    return;
  }
  MirelGL::MGLImageInfo info;
  info.format = MirelGL::formatRGB;
  info.depth = 32;
  info.width = kW;
  info.height = kH;
  info.pitchPixel = 4;
  info.pitchLine = kW * 4;
  // With state.range(0) the decoder also writes the display pictures the
  // player asks for (slots 3 and 4 for the references, the bidirectional
  // slot itself): the same decoder calls as the player's.
  const bool display = state.range(0) != 0;
  // Slots 0 and 1 take turns as references, and slot 2 takes the bidirectional frames.
  std::vector<uint8_t> slots[5];
  for (auto& s : slots) s.assign(size_t(kW) * kH * 4, 0);
  Kolmo::MGLDecodeBitStream bits(0x4000);
  uint64_t frames = 0;
  for (auto _ : state) {
    uint32_t newest = 0;
    for (const Record& r : records) {
      MSystem::SMemoryReferenceFile input;
      input.AttachMemory(const_cast<uint8_t*>(r.bytes.data()), r.bytes.size());
      bits.AttachInputStream(&input);
      uint32_t target = 2;
      uint32_t flags = 1;
      if (r.kind == 2) {
        // The older reference goes first, then the newer one. Neither slot is overwritten, because
        // the result goes to slot 2.
        decoder.SetReferenceImages(&info, slots[newest ^ 1].data(), &info, slots[newest].data());
        flags |= 2;
      } else if (r.kind == 1) {
        // Has to come before the flip: newest still names the previous reference, and the new
        // picture then goes to the other slot.
        decoder.SetReferenceImages(&info, slots[newest].data(), nullptr, nullptr);
        flags |= 2;
        newest ^= 1;
        target = newest;
      } else {
        decoder.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
        newest ^= 1;
        target = newest;
      }
      // Maps slot 0 to 3, 1 to 4 and 2 to itself.
      const uint32_t shown = target == 2 ? 2 : target + 3;
      decoder.SetInterpolationTarget(display ? &info : nullptr, display ? slots[shown].data() : nullptr);
      decoder.DecodeImage(info, slots[target].data(), &bits, flags);
      ++frames;
    }
  }
  state.SetItemsProcessed(int64_t(frames));
}
// Argument 0 decodes without display pictures, 1 with them.
BENCHMARK(BM_ImageDecoderAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
