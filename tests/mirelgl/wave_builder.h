// RIFF WAVE files laid out by hand for the audio decoder tests.
#pragma once
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace wave_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Chunk(const char* id, const Bytes& body, int64_t size = -1) {
  Bytes out(id, id + 4);
  Put32(out, size < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(size));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
  return out;
}

inline Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  Bytes out;
  Put16(out, tag);
  Put16(out, channels);
  Put32(out, rate);
  uint32_t align = channels * bits / 8;
  Put32(out, align * rate);
  Put16(out, align);
  Put16(out, bits);
  return out;
}

// Sample bytes 0, 1, 2 ... (mod 251, so that blocks differ).
inline Bytes Samples(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

inline Bytes Riff(std::initializer_list<Bytes> chunks) {
  Bytes body = {'W', 'A', 'V', 'E'};
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes out = {'R', 'I', 'F', 'F'};
  Put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Pcm(uint16_t channels, uint32_t rate, uint16_t bits, size_t dataBytes) {
  return Riff({Chunk("fmt ", Format(1, channels, rate, bits)), Chunk("data", Samples(dataBytes))});
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace wave_test
