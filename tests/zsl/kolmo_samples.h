// The inputs every Kolmo coder test runs over: text, Shift-JIS text, runs,
// random bytes, and a pattern of odd call sizes.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kolmo_test {

// The name appears in failure messages and also selects checks: the KolmoN test compares it with
// "English" and "random 1 MiB", so renaming a sample there would silently drop its size check.
struct Sample {
  std::string name;
  std::vector<uint8_t> data;
};

// Builds word text with a skewed distribution: the geometric pick favours the front of the table,
// so a few words recur often and the result compresses. The same seed gives the same text within
// one standard library.
inline std::vector<uint8_t> Text(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
      "with", "his", "they", "I", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but",
      "not", "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which",
      "archive", "coder", "stream", "model", "context", "escape", "literal", "window", "history", "Kolmo"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.08);
  std::vector<uint8_t> out;
  size_t line = 0;
  while (out.size() < size) {
    // The geometric pick has no upper bound, so the remainder folds its long tail back into the
    // table.
    const char* w = words[pick(rng) % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + strlen(w));
    if (rng() % 17 == 0) {
      std::string n = std::to_string(rng() % 100000);
      out.push_back(' ');
      out.insert(out.end(), n.begin(), n.end());
    }
    // Counts the word and its separator but not an inserted number, so a line can run past 70
    // characters.
    line += strlen(w) + 1;
    if (line > 70) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(rng() % 11 == 0 ? ',' : ' ');
    }
  }
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> ShiftJis(size_t size) {
  // Narrow literals are Shift-JIS in this build.
  static const char* const phrases[] = {"日本語の文章です。", "圧縮と展開を試します。", "アーカイブ", "ｶﾀｶﾅ",
                                        "第一章　始まり\r\n", "漢字、ひらがな、カタカナ。", "Kolmo 符号化"};
  std::mt19937 rng(932);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    // The 7 must equal the number of phrases; a phrase added to the table is not picked until it
    // is raised.
    const char* p = phrases[rng() % 7];
    out.insert(out.end(), p, p + strlen(p));
  }
  // The cut is by bytes and may split a two-byte character, which the coders must carry like other
  // bytes.
  out.resize(size);
  return out;
}

inline std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Runs are 1 to 700 bytes long. At least about a third are zeros, and neighbouring runs may share
// a value and merge.
inline std::vector<uint8_t> Runs(size_t size) {
  std::mt19937 rng(77);
  std::vector<uint8_t> out;
  while (out.size() < size) out.insert(out.end(), 1 + rng() % 700, rng() % 3 == 0 ? 0 : static_cast<uint8_t>(rng()));
  out.resize(size);
  return out;
}

// Large: text, binary records and random blocks, so that the ring wraps
// many times and the context pool fills.
inline std::vector<uint8_t> Mixed(size_t size) {
  std::vector<uint8_t> out;
  std::mt19937 rng(5);
  // Goes up with each text or random part so that these differ, while the Shift-JIS part repeats
  // the same 20000 bytes.
  uint32_t seed = 1;
  while (out.size() < size) {
    std::vector<uint8_t> part;
    switch (rng() % 4) {
      case 0: part = Text(40000 + rng() % 100000, seed++); break;
      case 1: part = ShiftJis(20000); break;
      case 2:
        // Makes 8000 records of 16 bytes, 128000 in all: two counters, a field whose low byte
        // cycles, and a random value below 100.
        for (uint32_t i = 0; i < 8000; ++i) {
          const uint32_t record[4] = {i, i * 3, 0x10000u + (i & 0xFF), static_cast<uint32_t>(rng() % 100)};
          const uint8_t* p = reinterpret_cast<const uint8_t*>(record);
          part.insert(part.end(), p, p + sizeof record);
        }
        break;
      default: part = Random(30000, seed++); break;
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(size);
  return out;
}

// Built on the first call and shared by the tests afterwards, so the reference stays valid and the
// generators run once.
inline const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> s;
    s.push_back({"empty", {}});
    s.push_back({"one byte", {0x5A}});
    s.push_back({"one zero", {0}});
    s.push_back({"zeros", std::vector<uint8_t>(100000, 0)});
    s.push_back({"runs", Runs(200000)});
    s.push_back({"English", Text(300000, 42)});
    s.push_back({"Shift-JIS", ShiftJis(100000)});
    s.push_back({"random 1 MiB", Random(1 << 20, 1)});
    return s;
  }();
  return samples;
}

// Call sizes: a repeating pattern of odd sizes.
inline uint32_t CallSize(size_t call) {
  // The nine sizes add up to 104483 bytes, after which the pattern starts again at 1. Changing the
  // table moves the place where each test's shift begins.
  static const uint32_t sizes[] = {1, 7, 4093, 3, 65537, 255, 256, 1000, 33331};
  return sizes[call % (sizeof sizes / sizeof *sizes)];
}

}  // namespace kolmo_test
