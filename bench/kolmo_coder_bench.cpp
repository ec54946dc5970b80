// Kolmo-N compression and decompression against liblzma preset 6 (xz -6),
// with zlib level 6 and zstd levels 3 and 19 beside it, on the corpus that
// bench/make_kolmo_corpus.sh writes (folder QUILLON_KOLMO_CORPUS, default
// build-bench/kolmo-corpus). Kolmo-N runs on memory streams with the
// archive's bit-buffer sizes (16 KiB when writing, 64 KiB when reading) and
// 64 KiB calls. Each codec compresses and decompresses each file once per
// iteration; every result is checked. A table of sizes and speeds per file
// and in total, with the ratios to xz, is printed at the end.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "system/s_stream.h"
#include "zsl/kolmo_n_context.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends all that the bit stream emits to a vector owned by the caller, which must outlive the
// sink. Write takes all n bytes, so no short write is ever reported.
class Sink : public MSystem::SOutputStream {
 public:
  explicit Sink(Bytes* out) : m_out(out) {}
  uint32_t Write(const void* data, uint32_t n) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_out->insert(m_out->end(), p, p + n);
    return n;
  }

 private:
  Bytes* m_out;
};

// Serves a memory buffer as a stream; once m_at reaches the end, Read returns 0. It keeps a
// reference, so the vector must stay alive and unchanged while it is read.
class Source : public MSystem::SInputStream {
 public:
  explicit Source(const Bytes& in) : m_in(in) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    // The minimum is taken in size_t, so a remainder above 4 GiB is not cut before the comparison;
    // the result is at most n and fits 32 bits.
    const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, m_in.size() - m_at));
    std::memcpy(buffer, m_in.data() + m_at, k);
    m_at += k;
    return k;
  }

 private:
  const Bytes& m_in;
  size_t m_at = 0;
};

constexpr uint32_t kCall = 64 << 10;

double Seconds() { return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency()); }

Bytes KolmoNCompress(const Bytes& in) {
  Bytes out;
  Sink sink(&out);
  Kolmo::MGLEncodeBitStream bits(16384);
  bits.AttachOutputStream(&sink);
  auto e = std::make_unique<Kolmo::MGLKolmoNEncodeContext>(&bits);
  if (e->PrepareToEncode()) std::abort();
  // The last call takes the remainder: 150000 bytes go in as 65536, 65536 and 18928.
  for (size_t at = 0; at < in.size(); at += kCall)
    e->Write(in.data() + at, static_cast<uint32_t>(std::min<size_t>(kCall, in.size() - at)));
  // Pushes out what the encoder and the bit stream still hold, so it must come before out is
  // returned.
  if (e->Flush()) std::abort();
  return out;
}

// No length is read from the stream here: the caller passes the original size, which fixes both
// the buffer and the number of reads. A short read aborts.
Bytes KolmoNDecompress(const Bytes& in, size_t size) {
  Bytes out(size);
  Source source(in);
  Kolmo::MGLDecodeBitStream bits(65536);
  bits.AttachInputStream(&source);
  auto d = std::make_unique<Kolmo::MGLKolmoNDecodeContext>(&bits);
  if (d->PrepareToDecode()) std::abort();
  for (size_t at = 0; at < size; at += kCall) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kCall, size - at));
    if (d->Read(out.data() + at, n) != n) std::abort();
  }
  return out;
}

Bytes XzCompress(const Bytes& in) {
  // liblzma's worst-case size, so incompressible input still fits in the single call; pos then
  // gives the length really used.
  Bytes out(lzma_stream_buffer_bound(in.size()));
  size_t pos = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) != LZMA_OK)
    std::abort();
  out.resize(pos);
  return out;
}

Bytes XzDecompress(const Bytes& in, size_t size) {
  Bytes out(size);
  uint64_t limit = UINT64_MAX;
  size_t inPos = 0, outPos = 0;
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, in.data(), &inPos, in.size(), out.data(), &outPos, size) != LZMA_OK)
    std::abort();
  return out;
}

Bytes ZlibCompress(const Bytes& in) {
  // Goes in as the capacity of out and comes back as the compressed length, which the resize below
  // relies on.
  uLongf n = compressBound(in.size());
  Bytes out(n);
  if (compress2(out.data(), &n, in.data(), in.size(), 6) != Z_OK) std::abort();
  out.resize(n);
  return out;
}

Bytes ZlibDecompress(const Bytes& in, size_t size) {
  Bytes out(size);
  uLongf n = size;
  if (uncompress(out.data(), &n, in.data(), in.size()) != Z_OK) std::abort();
  return out;
}

// The level is a template argument because the codec table needs plain function pointers that take
// only the input; each level becomes its own function.
template <int Level>
Bytes ZstdCompress(const Bytes& in) {
  Bytes out(ZSTD_compressBound(in.size()));
  size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), Level);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

Bytes ZstdDecompress(const Bytes& in, size_t size) {
  Bytes out(size);
  // zstd returns errors as very large size_t values, so this one comparison catches both a failure
  // and a wrong length.
  if (ZSTD_decompress(out.data(), size, in.data(), in.size()) != size) std::abort();
  return out;
}

struct Codec {
  const char* name;
  Bytes (*compress)(const Bytes&);
  Bytes (*decompress)(const Bytes&, size_t);
};

// PrintTable follows this order and looks up "xz-6" by name, so renaming that row here alone
// breaks the ratio columns.
const Codec kCodecs[] = {
    {"kolmo-n", KolmoNCompress, KolmoNDecompress},
    {"xz-6", XzCompress, XzDecompress},
    {"zlib-6", ZlibCompress, ZlibDecompress},
    {"zstd-3", ZstdCompress<3>, ZstdDecompress},
    {"zstd-19", ZstdCompress<19>, ZstdDecompress},
};

struct Result {
  size_t original = 0, compressed = 0;
  double compressSeconds = 0, decompressSeconds = 0;
};

std::map<std::string, std::map<std::string, Result>>& Results() {  // file -> codec -> result
  static std::map<std::string, std::map<std::string, Result>> results;
  return results;
}

// Returns an empty list when the folder is missing, which main reports. Subfolders are not
// entered.
std::vector<std::pair<std::string, Bytes>> LoadCorpus() {
  const char* dir = getenv("QUILLON_KOLMO_CORPUS");
  fs::path root = dir ? dir : "build-bench/kolmo-corpus";
  std::vector<std::pair<std::string, Bytes>> files;
  if (!fs::is_directory(root)) return files;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(root))
    if (e.is_regular_file()) paths.push_back(e.path());
  // directory_iterator promises no order; sorting keeps the benchmark order the same from run to
  // run.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    files.emplace_back(p.filename().string(), Bytes(std::istreambuf_iterator<char>(f), {}));
  }
  return files;
}

// One iteration compresses and decompresses the file once; the two are
// timed apart (manual time = their sum).
void Run(benchmark::State& state, const std::string& file, const Bytes* data, const Codec* codec) {
  Result r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(data->data());
    auto t0 = Seconds();
    Bytes packed = codec->compress(*data);
    auto t1 = Seconds();
    Bytes unpacked = codec->decompress(packed, data->size());
    auto t2 = Seconds();
    // Compared after t2, so the check counts towards neither time.
    if (unpacked != *data) state.SkipWithError("round trip differs");
    r.original = data->size();
    r.compressed = packed.size();
    r.compressSeconds = t1 - t0;
    r.decompressSeconds = t2 - t1;
    // Needed because main registers with UseManualTime. The figures in r are those of the last
    // iteration; main asks for just one.
    state.SetIterationTime(t2 - t0);
  }
  state.counters["ratio"] = double(r.compressed) / double(r.original);
  state.counters["comp_MB/s"] = r.original / r.compressSeconds / 1e6;
  state.counters["decomp_MB/s"] = r.original / r.decompressSeconds / 1e6;
  Results()[file][codec->name] = r;
}

void PrintTable() {
  std::map<std::string, Result> total;
  std::printf("\n%-18s %-8s %11s %11s %7s %9s %9s %8s %8s %8s\n", "file", "codec", "original", "compressed", "ratio",
              "comp MB/s", "dec MB/s", "size/xz", "comp/xz", "dec/xz");
  // The size column divides by xz, so below 1 is smaller. The speed columns divide xz's time by
  // the codec's, so above 1 is faster: 10 s for xz against 2 s gives 5.000.
  auto row = [](const std::string& file, const std::string& codec, const Result& r, const Result& xz) {
    std::printf("%-18s %-8s %11zu %11zu %7.4f %9.2f %9.2f %8.3f %8.3f %8.3f\n", file.c_str(), codec.c_str(), r.original,
                r.compressed, double(r.compressed) / r.original, r.original / r.compressSeconds / 1e6,
                r.original / r.decompressSeconds / 1e6, double(r.compressed) / xz.compressed,
                xz.compressSeconds / r.compressSeconds, xz.decompressSeconds / r.decompressSeconds);
  };
  for (auto& [file, codecs] : Results()) {
    for (const Codec& c : kCodecs) {
      auto it = codecs.find(c.name);
      if (it == codecs.end()) continue;
      row(file, c.name, it->second, codecs["xz-6"]);
      // Totals add up bytes and seconds, not ratios: 10 MB in 1 s and 10 MB in 4 s make 20 MB in 5
      // s, or 4 MB/s, not the mean of 6.25.
      Result& t = total[c.name];
      t.original += it->second.original;
      t.compressed += it->second.compressed;
      t.compressSeconds += it->second.compressSeconds;
      t.decompressSeconds += it->second.decompressSeconds;
    }
  }
  for (const Codec& c : kCodecs)
    if (total.count(c.name)) row("TOTAL", c.name, total[c.name], total["xz-6"]);
}

}  // namespace

int main(int argc, char** argv) {
  // The registered benchmarks keep pointers into this list, so it must not change or go away
  // before they have run.
  static const auto corpus = LoadCorpus();
  if (corpus.empty()) {
    std::fprintf(stderr, "no corpus: run bench/make_kolmo_corpus.sh first (or set QUILLON_KOLMO_CORPUS)\n");
    return 1;
  }
  for (const auto& [name, data] : corpus)
    for (const Codec& c : kCodecs)
      benchmark::RegisterBenchmark((std::string("KolmoCorpus/") + name + "/" + c.name).c_str(), Run, name, &data, &c)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Run fills the results this prints, so it has to follow RunSpecifiedBenchmarks.
  PrintTable();
  return 0;
}
