// Writes small uncompressed (or unknown-codec) AVI files for the reader's
// tests: one "AVI " segment and optional "AVIX" segments, an "idx1" index
// with a key frame every keyEvery frames, pixels that tell frames apart.
// Movies for the players can carry a 16-bit PCM sound stream and frames of
// one colour each.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace avi_test {

struct Bytes : std::vector<uint8_t> {
  Bytes& u8(uint32_t v) {
    push_back(uint8_t(v));
    return *this;
  }
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Bytes& str(const std::string& s) {
    insert(end(), s.begin(), s.end());
    return *this;
  }
  Bytes& add(const std::vector<uint8_t>& b) {
    insert(end(), b.begin(), b.end());
    return *this;
  }
};

inline Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes b;
  b.str(id).u32(uint32_t(data.size())).add(data);
  if (data.size() % 2) b.u8(0);
  return b;
}
inline Bytes List(const std::string& type, const Bytes& data) {
  Bytes inner;
  inner.str(type).add(data);
  return Chunk("LIST", inner);
}

struct Movie {
  int32_t width = 6, height = 4;
  uint32_t bits = 24;
  uint32_t frames = 5;
  uint32_t rate = 25, scale = 1;
  uint32_t compression = 0;
  std::string handler = "DIB ";
  uint32_t segments = 1;  // frames split evenly over "AVI " and "AVIX"
  uint32_t keyEvery = 1;
  bool index = true;
  bool audio = false;     // an audio chunk before every frame
  // With a rate: a PCM stream (16-bit, soundChannels), one chunk of one
  // frame's length before every frame, holding a steady non-zero level.
  uint32_t soundRate = 0;
  uint16_t soundChannels = 1;
  // When given, frame f is filled with colours[f % size] (0xRRGGBB).
  std::vector<uint32_t> colours;
  // Frames stored as empty chunks (dropped frames).
  std::vector<uint32_t> dropped;

  // Pixel (x, y) of frame f: blue f, green 8x, red 8y, alpha 200 + f.
  uint8_t Pixel(uint32_t f, int32_t x, int32_t y, uint32_t c) const {
    if (colours.empty() || c > 2) return Sample(f, x, y, c);
    return uint8_t(colours[f % colours.size()] >> (8 * c));
  }
  static uint8_t Sample(uint32_t f, int32_t x, int32_t y, uint32_t c) {
    switch (c) {
      case 0: return uint8_t(f);
      case 1: return uint8_t(8 * x);
      case 2: return uint8_t(8 * y);
      default: return uint8_t(200 + f);
    }
  }
  uint32_t Stride() const { return ((uint32_t(width) * bits + 31) / 32) * 4; }
  Bytes Frame(uint32_t f) const {
    Bytes b;
    b.resize(size_t(Stride()) * height);
    for (int32_t r = 0; r < height; ++r) {
      int32_t y = height - 1 - r;  // bottom-up
      for (int32_t x = 0; x < width; ++x)
        for (uint32_t c = 0; c < bits / 8; ++c) b[size_t(r) * Stride() + x * (bits / 8) + c] = Pixel(f, x, y, c);
    }
    return b;
  }

  uint32_t SoundBlock() const { return 2u * soundChannels; }
  // Sound frames stored before video frame f (each chunk ends at the next
  // video frame's time).
  uint64_t SoundBefore(uint32_t f) const {
    return rate ? uint64_t(f) * soundRate * scale / rate : 0;
  }
  Bytes SoundChunk(uint32_t f) const {
    Bytes pcm;
    for (uint64_t i = SoundBefore(f); i < SoundBefore(f + 1); ++i)
      for (uint16_t c = 0; c < soundChannels; ++c) pcm.u16(3000);
    return pcm;
  }

  Bytes Build() const {
    const uint32_t streams = soundRate ? 2 : 1;
    Bytes avih;
    avih.u32(1000000 * scale / (rate ? rate : 1)).u32(0).u32(0).u32(0x10).u32(frames).u32(0).u32(streams).u32(0);
    avih.u32(width).u32(height).u32(0).u32(0).u32(0).u32(0);
    Bytes strh;
    strh.str("vids").str(handler).u32(0).u16(0).u16(0).u32(0).u32(scale).u32(rate).u32(0).u32(frames);
    strh.u32(0).u32(0xFFFFFFFF).u32(0).u16(0).u16(0).u16(width).u16(height);
    Bytes strf;
    strf.u32(40).u32(width).u32(height).u16(1).u16(bits).u32(compression).u32(Stride() * height);
    strf.u32(0).u32(0).u32(0).u32(0);
    Bytes hdrl = Chunk("avih", avih).add(List("strl", Chunk("strh", strh).add(Chunk("strf", strf))));
    if (soundRate) {
      Bytes ash;
      ash.str("auds").u32(0).u32(0).u16(0).u16(0).u32(0).u32(SoundBlock()).u32(soundRate * SoundBlock());
      ash.u32(0).u32(uint32_t(SoundBefore(frames))).u32(0).u32(0xFFFFFFFF).u32(SoundBlock());
      ash.u16(0).u16(0).u16(0).u16(0);
      Bytes asf;
      asf.u16(1).u16(soundChannels).u32(soundRate).u32(soundRate * SoundBlock()).u16(SoundBlock()).u16(16).u16(0);
      hdrl.add(List("strl", Chunk("strh", ash).add(Chunk("strf", asf))));
    }
    Bytes file;
    uint32_t perSegment = (frames + segments - 1) / segments;
    uint32_t f = 0;
    for (uint32_t s = 0; s < segments; ++s) {
      Bytes movi, idx;
      uint32_t offset = 4;
      for (uint32_t k = 0; k < perSegment && f < frames; ++k, ++f) {
        if (soundRate) {
          Bytes pcm = SoundChunk(f);
          idx.str("01wb").u32(0x10).u32(offset).u32(uint32_t(pcm.size()));
          offset += 8 + uint32_t((pcm.size() + 1) & ~size_t(1));
          movi.add(Chunk("01wb", pcm));
        } else if (audio) {
          Bytes pcm;
          pcm.resize(16, 0x11);
          idx.str("01wb").u32(0).u32(offset).u32(16);
          offset += 8 + 16;
          movi.add(Chunk("01wb", pcm));
        }
        Bytes data = std::find(dropped.begin(), dropped.end(), f) == dropped.end() ? Frame(f) : Bytes();
        idx.str("00db").u32(f % keyEvery == 0 ? 0x10 : 0).u32(offset).u32(uint32_t(data.size()));
        offset += 8 + uint32_t((data.size() + 1) & ~size_t(1));
        movi.add(Chunk("00db", data));
      }
      Bytes body;
      body.str(s == 0 ? "AVI " : "AVIX");
      if (s == 0) body.add(List("hdrl", hdrl));
      body.add(List("movi", movi));
      if (s == 0 && index) body.add(Chunk("idx1", idx));
      Bytes riff;
      riff.str("RIFF").u32(uint32_t(body.size())).add(body);
      file.add(riff);
    }
    return file;
  }
};

}  // namespace avi_test
