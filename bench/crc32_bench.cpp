// CRC32Context::Update against zlib's crc32() on 64 MiB of random bytes.
// Before timing, both must agree on the buffer split at random points.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "system/mcl_checksum.h"

namespace {

// Checksums one shared random buffer with each implementation. Data fills it on first use and
// compares the two results before returning it, so neither benchmark can time a buffer on which
// they disagree. The size is a multiple of 8, which the fill loop relies on, and fits the 32-bit
// lengths both calls take.
constexpr size_t kBytes = size_t{64} << 20;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kBytes);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < v.size(); i += 8) {
      uint64_t x = rng();
      for (int k = 0; k < 8; ++k) v[i + k] = static_cast<uint8_t>(x >> (8 * k));
    }
    // Agreement first: random splits of the whole buffer.
    std::mt19937 split(7);
    MirelCL::CRC32Context context;
    uLong zlib = crc32(0, nullptr, 0);
    for (size_t at = 0; at < v.size();) {
      // A piece is 0 to 99,999 bytes long, cut short at the end of the buffer. An empty piece must
      // leave both checksums unchanged; the loop then simply draws again.
      size_t piece = std::min<size_t>(v.size() - at, split() % 100000);
      context.Update(v.data() + at, static_cast<uint32_t>(piece));
      zlib = crc32(zlib, v.data() + at, static_cast<uInt>(piece));
      at += piece;
    }
    // uLong can be 64 bits wide, so the comparison is made on 32.
    if (context.GetCRC32() != static_cast<uint32_t>(zlib)) {
      std::fprintf(stderr, "CRC-32 disagrees with zlib\n");
      std::abort();
    }
    return v;
  }();
  return data;
}

void BM_CRC32Context(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  for (auto _ : state) {
    // A new context for each pass, matching the starting value 0 given to zlib below.
    MirelCL::CRC32Context context;
    context.Update(data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(context.GetCRC32());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_CRC32Context)->Unit(benchmark::kMillisecond);

void BM_ZlibCRC32(benchmark::State& state) {
  const std::vector<uint8_t>& data = Data();
  for (auto _ : state) {
    uLong crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZlibCRC32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
