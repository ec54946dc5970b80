// The Vantor string's ToUTF8, FromUTF8 and ToUTF32 against ICU's
// u_strToUTF8, u_strFromUTF8 and u_strToUTF32 on 10 MB of generated text
// (Japanese with ASCII words, punctuation, line breaks and some characters
// outside the BMP); the tokeniser's NextToken over a 1 MB generated source.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vantor/vantor_string.h"
#include "vantor/vantor_string_parser.h"

namespace {

// Times three conversions of one large UTF-16 text and a tokeniser pass over another, with inputs
// built before the timed loops. Text and Source are filled at first use from the same generator
// state and then kept for later runs. What Source holds therefore depends on whether Text was
// built first: running the tokeniser benchmark alone gives it a different source than a full run.
// Conversion rates count the UTF-16 bytes of the text in both directions, so they compare
// directly.
constexpr size_t kTextBytes = 10 << 20;

uint32_t g_seed = 114;
// The high 16 bits of the state are used because the low bits of such a generator repeat with
// short periods. The result lies in 0 to n - 1; n must not be zero, and values above 65535 are
// never reached.
uint32_t Next(uint32_t n) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 16) % n;
}

const Vantor::LString& Text() {
  static const Vantor::LString text = [] {
    Vantor::LString t;
    while (t.size() * 2 < kTextBytes) {
      // Of the 20 values, 8 give ideographs, 4 hiragana, 5 an ASCII word, and one each
      // punctuation, a line break and a surrogate pair.
      uint32_t kind = Next(20);
      if (kind < 8) {
        for (uint32_t i = 0, n = 1 + Next(6); i < n; i++) t.push_back(static_cast<char16_t>(0x4E00 + Next(0x5000)));
      } else if (kind < 12) {
        for (uint32_t i = 0, n = 1 + Next(5); i < n; i++) t.push_back(static_cast<char16_t>(0x3041 + Next(0x56)));
      } else if (kind < 17) {
        for (uint32_t i = 0, n = 2 + Next(8); i < n; i++) t.push_back(static_cast<char16_t>(u'a' + Next(26)));
        t.push_back(u' ');
      } else if (kind < 18) {
        t.append(u"、。");
      } else if (kind < 19) {
        t.push_back(u'\n');
      } else {
        // For c = 0x1F300, c - 0x10000 is 0xF300, whose upper bits 0x3C give 0xD83C; the low ten
        // bits 0x300 give 0xDF00. The low half needs no subtraction, as 0x10000 has none of those
        // ten bits set.
        uint32_t c = 0x1F300 + Next(0x300);
        t.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        t.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
      }
    }
    return t;
  }();
  return text;
}

const std::vector<uint8_t>& Utf8() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    Text().ToUTF8(b);
    return b;
  }();
  return bytes;
}

void BM_ToUTF8(benchmark::State& state) {
  const Vantor::LString& text = Text();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    text.ToUTF8(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

void BM_IcuToUTF8(benchmark::State& state) {
  const Vantor::LString& text = Text();
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for its two
  // units, so the result fits without a sizing call.
  std::vector<char> out(text.size() * 3);
  for (auto _ : state) {
    // Reset on each pass, because ICU functions return at once when handed a status that already
    // holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), &status);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

void BM_FromUTF8(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Utf8();
  Vantor::LString text;
  for (auto _ : state) {
    text.FromUTF8(bytes);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}

void BM_IcuFromUTF8(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = Utf8();
  // Sequences of one to three bytes decode to one unit and those of four bytes to two, so the byte
  // count is enough room.
  std::u16string out(bytes.size(), u'\0');
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(out.data(), int32_t(out.size()), &length, reinterpret_cast<const char*>(bytes.data()),
                  int32_t(bytes.size()), &status);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Text().size() * 2));
}

void BM_ToUTF32(benchmark::State& state) {
  const Vantor::LString& text = Text();
  std::vector<uint32_t> out;
  for (auto _ : state) {
    text.ToUTF32(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

void BM_IcuToUTF32(benchmark::State& state) {
  const Vantor::LString& text = Text();
  std::vector<UChar32> out(text.size());
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF32(out.data(), int32_t(out.size()), &length, text.data(), int32_t(text.size()), &status);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}

// A source-like text: declarations, calls, operators, numbers, strings and
// comments.
const Vantor::LString& Source() {
  static const Vantor::LString source = [] {
    // Pieces are joined at random, so neighbours can merge, as a and 12 into a12, and brackets
    // need not balance.
    static const char16_t* const pieces[] = {
        u"int ", u"value", u" = ", u"count", u" + ", u"12", u";\n", u"if (", u"a", u" <= ", u"b", u") {\n",
        u"x", u" <<= ", u"2", u";\n}\n", u"f(", u"\"text\"", u", ", u"1.5e3", u");\n", u"名前", u"::", u"y", u"[", u"i",
        u"];\n"};
    Vantor::LString s;
    while (s.size() < (1 << 20)) s.append(pieces[Next(sizeof(pieces) / sizeof(pieces[0]))]);
    return s;
  }();
  return source;
}

void BM_NextToken(benchmark::State& state) {
  Vantor::LStringParser parser(Source());
  Vantor::LString token;
  int64_t tokens = 0;
  for (auto _ : state) {
    // Rewinds so that each iteration scans the whole source; tokens keeps adding up across
    // iterations for the rate.
    parser.SeekIndex(0);
    while (parser.NextToken(token) != 0) tokens++;
  }
  state.counters["tokens/s"] = benchmark::Counter(double(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Source().size() * 2));
}

}  // namespace

BENCHMARK(BM_ToUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuToUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuFromUTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToUTF32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuToUTF32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextToken)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
