// WAVE decoding of 10 s of 44.1 kHz stereo audio from memory: the engine's
// decoder (float, 24- and 32-bit extensible, and 16-bit PCM, all read as
// 16-bit PCM) against libsndfile reading the same float file as floats and
// as shorts. Items are sample frames.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "system/s_memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Ten seconds make 441000 frames.
constexpr uint32_t kRate = 44100, kChannels = 2, kFrames = 10 * kRate;

// WAVE stores the low byte first, so 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// The low half goes first, so 44100, or 0xAC44, is written as 44 AC 00 00.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A sine pair as a WAVE file: tag 1 (PCM), 3 (float) or 0xFFFE (extensible
// PCM) of the given sample width.
Bytes MakeWave(uint16_t tag, uint16_t bits) {
  // The size of one frame over both channels: 24 bits give 3 bytes a sample and 6 a frame.
  const uint32_t bytes = bits / 8, align = kChannels * bytes;
  Bytes fmt;
  Put16(fmt, tag);
  Put16(fmt, kChannels);
  Put32(fmt, kRate);
  Put32(fmt, kRate * align);
  Put16(fmt, align);
  Put16(fmt, bits);
  if (tag == 0xFFFE) {
    // The length of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of
    // identifier make 22.
    Put16(fmt, 22);
    Put16(fmt, bits);
    Put32(fmt, 3);
    const uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), guid, guid + 16);
  }
  Bytes data;
  data.reserve(size_t{kFrames} * align);
  for (uint32_t i = 0; i < kFrames; ++i)
    for (uint32_t c = 0; c < kChannels; ++c) {
      // The channels get different frequencies, and the peak of 0.7 leaves room so that no sample
      // reaches the limit.
      const double v = 0.7 * std::sin(i * (c ? 0.031 : 0.017));
      if (tag == 3) {
        const float f = float(v);
        uint8_t b[4];
        // The bytes are copied in the machine's own order, which is the order the file needs on a
        // little-endian processor.
        std::memcpy(b, &f, 4);
        data.insert(data.end(), b, b + 4);
      } else {
        // Full scale is 2^(bits - 1): 0.5 becomes 16384 at 16 bits. The shift is done in 64 bits
        // because 2^31 doesn't fit an int.
        const int64_t s = std::llround(v * double(1ll << (bits - 1)));
        // Writes just the low bytes of the two's complement value, so -2 at 24 bits becomes FE FF
        // FF.
        for (uint32_t k = 0; k < bytes; ++k) data.push_back(uint8_t(s >> (8 * k)));
      }
    }
  Bytes out = {'R', 'I', 'F', 'F'};
  // The size covers everything behind this field: 4 for the form name, 8 for each chunk header,
  // and both chunks. For 16-bit PCM that is 4 + 8 + 16 + 8 + 1764000 = 1764036.
  Put32(out, uint32_t(4 + 8 + fmt.size() + 8 + data.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(out, uint32_t(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  Put32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void Ours(benchmark::State& state, uint16_t tag, uint16_t bits) {
  Bytes file = MakeWave(tag, bits);
  for (auto _ : state) {
    // A new file object and decoder for each pass, so opening and parsing the header are timed
    // too. The file is declared first and therefore outlives the decoder that reads from it.
    MSystem::SMemoryReferenceFile memory;
    memory.AttachMemory(file.data(), uint32_t(file.size()));
    MirelGL::MGLWaveFormAudioDecoder decoder;
    if (decoder.Create(&memory, false) != 0) return state.SkipWithError("open");
    uint64_t bytes = 0;
    while (uint32_t n = decoder.DecodeNext()) bytes += n;
    // The output is 16-bit whatever the input width, so 441000 * 2 * 2 = 1764000 bytes are
    // expected. A decoder that stops early is reported instead of looking fast.
    if (bytes != uint64_t{kFrames} * kChannels * 2) return state.SkipWithError("short");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// libsndfile over the bytes in memory.
struct Memory {
  const Bytes* bytes;
  sf_count_t at = 0;
};
sf_count_t Length(void* m) { return sf_count_t(static_cast<Memory*>(m)->bytes->size()); }
sf_count_t Seek(sf_count_t offset, int whence, void* p) {
  auto* m = static_cast<Memory*>(p);
  // Any origin other than the start or the current position counts from the end.
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : Length(p);
  m->at = base + offset;
  return m->at;
}
sf_count_t Read(void* out, sf_count_t n, void* p) {
  auto* m = static_cast<Memory*>(p);
  const sf_count_t left = Length(p) - m->at;
  // At the end nothing is left and 0 is returned. The difference is negative when a seek went past
  // the end, and that is treated as 0 as well.
  if (n > left) n = left < 0 ? 0 : left;
  std::memcpy(out, m->bytes->data() + m->at, size_t(n));
  m->at += n;
  return n;
}
sf_count_t Tell(void* p) { return static_cast<Memory*>(p)->at; }

template <typename T>
void Sndfile(benchmark::State& state, uint16_t tag, uint16_t bits) {
  Bytes file = MakeWave(tag, bits);
  // The order is length, seek, read, write, tell. There is no write function because the file is
  // opened for reading only.
  SF_VIRTUAL_IO io = {Length, Seek, Read, nullptr, Tell};
  std::vector<T> block(4096 * kChannels);
  for (auto _ : state) {
    // Starts at position 0 again in each pass.
    Memory m{&file};
    SF_INFO info = {};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &m);
    if (!f) return state.SkipWithError("open");
    sf_count_t frames = 0, n;
    // The choice must be made at compile time, since the block's element type fits only one of the
    // two calls.
    if constexpr (sizeof(T) == 4)
      while ((n = sf_readf_float(f, block.data(), 4096)) > 0) frames += n;
    else
      while ((n = sf_readf_short(f, block.data(), 4096)) > 0) frames += n;
    // Closed before the count is checked, so the handle is released on the error path too.
    sf_close(f);
    if (frames != kFrames) return state.SkipWithError("short");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_OursFloat(benchmark::State& s) { Ours(s, 3, 32); }
void BM_OursExtensible24(benchmark::State& s) { Ours(s, 0xFFFE, 24); }
void BM_OursExtensible32(benchmark::State& s) { Ours(s, 0xFFFE, 32); }
void BM_OursPcm16(benchmark::State& s) { Ours(s, 1, 16); }
// Needs no sample conversion, so the difference from the next benchmark shows the cost of going to
// shorts.
void BM_SndfileFloatAsFloat(benchmark::State& s) { Sndfile<float>(s, 3, 32); }
void BM_SndfileFloatAsShort(benchmark::State& s) { Sndfile<short>(s, 3, 32); }
void BM_SndfileExtensible24AsShort(benchmark::State& s) { Sndfile<short>(s, 0xFFFE, 24); }

}  // namespace

BENCHMARK(BM_OursFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursExtensible24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursExtensible32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursPcm16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndfileFloatAsFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndfileFloatAsShort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndfileExtensible24AsShort)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
