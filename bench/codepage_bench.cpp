// Shift-JIS <-> UTF-16 with the engine's tables against the C library's
// iconv (CP932), on 10 MB of Japanese text: mostly kana and kanji, with
// ASCII words, punctuation and line breaks.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zsl/zsl_codepage.h"

namespace {

// Times both directions of the Shift-JIS conversion over one generated text, kept in both
// encodings. Each encoding serves as input for one direction and gives the expected length for the
// other, and a run whose length differs aborts instead of reporting a time. The text and the
// output buffers are made before the loops, so only conversion is timed. The limit counts UTF-16
// bytes, which gives 5,242,880 code units.
constexpr size_t kTextBytes = 10 << 20;

struct Texts {
  std::string sjis;
  std::u16string wide;
};

// Deterministic text; every character is in JIS X 0208, which both
// converters map alike.
const Texts& JapaneseText() {
  static const Texts texts = [] {
    std::vector<char16_t> kanji;
    // Walks the two-byte JIS codes from 0x3021 to 0x4F53.
    for (uint16_t jis = 0x3021; jis < 0x4F54; ++jis) {
      // Only low bytes 0x21 to 0x7E are valid cells, 94 to a row, so after 0x307E the next code
      // kept is 0x3121.
      if ((jis & 0xFF) < 0x21 || (jis & 0xFF) > 0x7E) continue;
      if (int32_t unit = zslJISToWide(jis); unit > 0) kanji.push_back(static_cast<char16_t>(unit));
    }
    const std::u16string punctuation = u"、。「」・ー！？";
    uint32_t seed = 12345;
    // The low bits of this generator repeat with short periods, so the upper 16 are used. That
    // limits results to 65,535, and n must not be zero.
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    Texts t;
    std::u16string& w = t.wide;
    while (w.size() * 2 < kTextBytes) {
      // Out of 100: 45 hiragana, 30 kanji, 10 katakana, 7 punctuation, 7 letters and 1 line break.
      // About 92 in 100 characters therefore take two bytes in Shift-JIS.
      uint32_t kind = next(100);
      // 83 values from 0x3041 end at 0x3093; the 86 katakana from 0x30A1 end at 0x30F6.
      if (kind < 45) w += static_cast<char16_t>(0x3041 + next(83));       // hiragana
      else if (kind < 75) w += kanji[next(static_cast<uint32_t>(kanji.size()))];
      else if (kind < 85) w += static_cast<char16_t>(0x30A1 + next(86));  // katakana
      else if (kind < 92) w += punctuation[next(static_cast<uint32_t>(punctuation.size()))];
      else if (kind < 99) w += static_cast<char16_t>(u'a' + next(26));
      else w += u'\n';
    }
    // With no output buffer the call only returns the length needed; the second call fills the
    // string sized from it.
    int32_t n = zslConvertWideToSJIS(w.data(), static_cast<int32_t>(w.size()), nullptr, 0);
    t.sjis.resize(static_cast<size_t>(n));
    zslConvertWideToSJIS(w.data(), static_cast<int32_t>(w.size()), t.sjis.data(), n);
    return t;
  }();
  return texts;
}

// Converts all of in with cd into out; aborts on a conversion error, which
// would make the comparison meaningless.
size_t RunIconv(iconv_t cd, const char* in, size_t inBytes, char* out, size_t outBytes) {
  // Puts the descriptor back into its initial state, since one descriptor serves all iterations.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t dstLeft = outBytes;
  // A full output buffer or a sequence cut off at the end of the input also returns -1, so getting
  // past this line means the whole input was consumed.
  if (iconv(cd, &src, &inBytes, &dst, &dstLeft) == static_cast<size_t>(-1)) abort();
  return outBytes - dstLeft;
}

void BM_SjisToWide_Engine(benchmark::State& state) {
  const Texts& t = JapaneseText();
  std::u16string out(t.wide.size(), u'\0');
  for (auto _ : state) {
    int32_t n = zslConvertSJISToWide(t.sjis.data(), static_cast<int32_t>(t.sjis.size()), out.data(),
                                     static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
    if (static_cast<size_t>(n) != t.wide.size()) abort();
  }
  // All four benchmarks count Shift-JIS bytes, whichever way they convert, so their rates compare
  // directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.sjis.size()));
}

void BM_SjisToWide_Iconv(benchmark::State& state) {
  const Texts& t = JapaneseText();
  std::u16string out(t.wide.size(), u'\0');
  // The target encoding comes first. Naming the byte order keeps iconv from writing a byte order
  // mark, which would not fit the exactly sized buffer.
  iconv_t cd = iconv_open("UTF-16LE", "CP932");
  for (auto _ : state) {
    size_t n = RunIconv(cd, t.sjis.data(), t.sjis.size(), reinterpret_cast<char*>(out.data()), out.size() * 2);
    benchmark::DoNotOptimize(n);
    if (n != t.wide.size() * 2) abort();
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.sjis.size()));
}

void BM_WideToSjis_Engine(benchmark::State& state) {
  const Texts& t = JapaneseText();
  std::string out(t.sjis.size(), '\0');
  for (auto _ : state) {
    int32_t n = zslConvertWideToSJIS(t.wide.data(), static_cast<int32_t>(t.wide.size()), out.data(),
                                     static_cast<int32_t>(out.size()));
    benchmark::DoNotOptimize(n);
    if (static_cast<size_t>(n) != t.sjis.size()) abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.sjis.size()));
}

void BM_WideToSjis_Iconv(benchmark::State& state) {
  const Texts& t = JapaneseText();
  std::string out(t.sjis.size(), '\0');
  iconv_t cd = iconv_open("CP932", "UTF-16LE");
  for (auto _ : state) {
    size_t n = RunIconv(cd, reinterpret_cast<const char*>(t.wide.data()), t.wide.size() * 2, out.data(), out.size());
    benchmark::DoNotOptimize(n);
    if (n != t.sjis.size()) abort();
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.sjis.size()));
}

}  // namespace

BENCHMARK(BM_SjisToWide_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SjisToWide_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideToSjis_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideToSjis_Iconv)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
