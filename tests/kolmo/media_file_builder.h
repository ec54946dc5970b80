// Builds ZRI, MZI and QMA files record by record, independent of the
// engine's writers: bytes laid out by hand, lengths as given.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace media_test {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A record with its true length, or with the length given.
inline Bytes Record(const char* tag, const Bytes& body, uint64_t length = ~uint64_t{0}) {
  Bytes out(tag, tag + 8);
  Put64(out, length == ~uint64_t{0} ? body.size() : length);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes ContainerHeader(const char* description = "Zelto Rasterized Image") {
  Bytes out = {'Z', 'e', 'l', 't', 'o', 0x1A, 0, 0};
  Put32(out, 0x03000100);
  Put32(out, 0);
  Bytes text(48, 0);
  std::memcpy(text.data(), description, std::strlen(description));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

inline Bytes FileHeader(uint32_t version, uint32_t flags = 1, uint32_t interval = 15, uint32_t frames = 1,
                        uint32_t time = 0) {
  Bytes out;
  for (uint32_t v : {version, flags, interval, frames, time}) Put32(out, v);
  return out;
}

inline Bytes Fill(size_t n, uint8_t v = 0) { return Bytes(n, v); }

// Container header, "Header  " around the given records, "Stream  " with
// the given body.
inline Bytes File(const Bytes& headerRecords, const Bytes& stream = {}) {
  return Cat({ContainerHeader(), Record("Header  ", headerRecords), Record("Stream  ", stream)});
}

}  // namespace media_test
