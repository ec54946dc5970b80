// Merged PackBits PSD decoding against stb_image, the file in memory: a
// 1920 x 1080 RGBA document of flat areas (runs) beside noise (literal
// packets). Before timing, both decode the file and the pixels are
// compared (stb gives R, G, B, A; ours B, G, R, A); a difference stops the
// benchmark with an error.
#include <benchmark/benchmark.h>

#include <stb/stb_image.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/psd_file_reader.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

using namespace MirelGL;

// Builds a PSD file byte by byte in memory and decodes it repeatedly with the engine's reader and
// with stb_image. Document holds the bytes both sides share; DecodeOurs wraps them in a memory
// file and has the reader fill a BenchImage. The engine benchmark must pass SamePixels before its
// loop starts. Its target image lives across iterations, while the stb loop gets and frees a new
// pixel block each time.
constexpr int32_t kW = 1920, kH = 1080, kChannels = 4;

// A minimal decode target that owns a single pixel buffer. Methods without a use for that buffer
// are stubs returning fixed values.
class BenchImage : public MGLImageObject {
 public:
  ~BenchImage() override { mglReleaseImageBuffer(m_buffer); }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  // Returns 0 when a buffer is ready and 1 when allocation fails. A kept buffer still holds the
  // previous pixels, since nothing is cleared on reuse.
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t, int64_t) override {
    if (m_buffer && m_buffer->info.width == info.width && m_buffer->info.height == info.height &&
        m_buffer->info.format == info.format)
      return 0;  // reused between runs, as a caller decoding into one image would
    mglReleaseImageBuffer(m_buffer);
    m_buffer = mglAllocateImageBuffer(info, mglMakeBufferFlags(flags));
    return m_buffer ? 0 : 1;
  }
  uint64_t GetBufferFlags() override { return mglGetImageBufferFlags(m_buffer); }
  MGLImageBuffer* GetBuffer() override { return m_buffer; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    if (!m_buffer) return 1;
    *info = m_buffer->info;
    return 0;
  }
  // Hands out the buffer's own pixels, not a copy, which is why UnlockBuffer has nothing to write
  // back.
  void* LockBuffer(MGLImageInfo* info, int32_t, const MGLImageRect*) override {
    if (!m_buffer) return nullptr;
    *info = m_buffer->info;
    return m_buffer->pixels;
  }
  int32_t UnlockBuffer(int32_t) override { return 0; }

 private:
  MGLImageBuffer* m_buffer = nullptr;
};

// PSD numbers are big-endian: 1920 (0x0780) becomes 07 80. The casts drop higher bits, so Put32
// can pass x unmasked for its low half.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x >> 16);
  Put16(v, x);
}

// PackBits: runs of three or more equal bytes as run packets, the rest as
// literal packets, at most 128 bytes each.
std::vector<uint8_t> PackRow(const uint8_t* row, int32_t n) {
  std::vector<uint8_t> out;
  int32_t i = 0;
  while (i < n) {
    int32_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A run of n is stored as 257 - n: 3 gives 254 and 128 gives 129. The row 5 5 5 9 packs to
      // 254 5 0 9.
      out.push_back(uint8_t(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    int32_t start = i, count = 0;
    while (i < n && count < 128) {
      // Stops the literal where a run packet can take over. This cannot trigger on the first pass,
      // because the scan above found fewer than three equal bytes here, so count is at least 1 and
      // the header below stays within 0 to 127.
      if (i + 2 < n && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
      ++i, ++count;
    }
    out.push_back(uint8_t(count - 1));
    out.insert(out.end(), row + start, row + start + count);
  }
  return out;
}

const std::vector<uint8_t>& Document() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> planes(size_t(kChannels) * kW * kH);
    uint32_t seed = 12345;
    for (int32_t c = 0; c < kChannels; ++c)
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // Unsigned overflow wraps by definition, and the fixed seed makes the document the same
          // on each run.
          seed = seed * 1103515245 + 12345;
          // Tiles of 64 x 64 pixels, two out of three flat along a row of tiles. Tile (0, 0) is
          // noise; tile (1, 0) is flat with 37, 87 and 137 in the first three channels.
          bool flat = (x / 64 + y / 64) % 3 != 0;
          uint8_t v = uint8_t(flat ? (x / 64 * 37 + y / 64 * 11 + c * 50) : (seed >> 16));
          // Alpha 0 or 255: stb_image takes any other value as a white
          // matte to remove.
          if (c == 3) v = flat || (seed >> 16) & 1 ? 255 : 0;
          // Planar order: a whole channel is stored before the next one starts, as the merged
          // image data requires.
          planes[(size_t(c) * kH + y) * kW + x] = v;
        }
    std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    // The header wants height before width, then the bit depth (8) and the colour mode (3, RGB).
    Put16(f, kChannels);
    Put32(f, kH);
    Put32(f, kW);
    Put16(f, 8);
    Put16(f, 3);
    Put32(f, 0);  // colour mode data
    Put32(f, 0);  // image resources
    Put32(f, 0);  // no layers
    // Compression 1 selects PackBits.
    Put16(f, 1);
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t r = 0; r < kChannels * kH; ++r) rows.push_back(PackRow(&planes[size_t(r) * kW], kW));
    // The byte counts of all 4320 rows, channel after channel, come before any packet. A row of
    // 1920 bytes packs to far less than 65536, so 16 bits hold each count.
    for (const auto& row : rows) Put16(f, uint32_t(row.size()));
    for (const auto& row : rows) f.insert(f.end(), row.begin(), row.end());
    return f;
  }();
  return bytes;
}

// Returns 0 on success. The file and reader are created per call, so the timed work includes
// opening and header parsing as well as the pixels.
int32_t DecodeOurs(const std::vector<uint8_t>& bytes, BenchImage& image) {
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
  PSD::FileReader reader;
  if (reader.Open(&file) != 0) return 1;
  return reader.ReadMergedImage(&image);
}

bool SamePixels() {
  const std::vector<uint8_t>& bytes = Document();
  BenchImage ours;
  if (DecodeOurs(bytes, ours) != 0) return false;
  int w, h, n;
  uint8_t* theirs = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
  if (!theirs || w != kW || h != kH) return false;
  const MGLImageBuffer* b = ours.GetBuffer();
  bool same = true;
  for (int32_t y = 0; y < kH && same; ++y)
    for (int32_t x = 0; x < kW && same; ++x) {
      // Engine rows are stepped by pitchLine, which may include padding, while stb's rows are
      // tightly packed.
      const uint8_t* p = b->pixels + int64_t(b->info.pitchLine) * y + 4 * x;
      const uint8_t* q = theirs + (size_t(y) * kW + x) * 4;
      same = p[0] == q[2] && p[1] == q[1] && p[2] == q[0] && p[3] == q[3];
    }
  stbi_image_free(theirs);
  return same;
}

void BM_PsdMergedPackBits_Ours(benchmark::State& state) {
  MSystem::Initialize();
  if (!SamePixels()) {
    state.SkipWithError("pixels differ from stb_image's");
    return;
  }
  const std::vector<uint8_t>& bytes = Document();
  BenchImage image;
  for (auto _ : state) benchmark::DoNotOptimize(DecodeOurs(bytes, image));
  // Counts decoded bytes, 1920 * 1080 * 4 = 8294400 per iteration, not the packed file size.
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * kChannels);
}
BENCHMARK(BM_PsdMergedPackBits_Ours)->Unit(benchmark::kMillisecond);

void BM_PsdMergedPackBits_StbImage(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Document();
  for (auto _ : state) {
    int w, h, n;
    uint8_t* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * kChannels);
}
BENCHMARK(BM_PsdMergedPackBits_StbImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
