// Builds PSD documents byte by byte for the reader's tests: a header, the
// layer records with their channel data, and a merged picture.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace psd_test {

struct Bytes : std::vector<uint8_t> {
  Bytes& u8(uint32_t v) {
    push_back(uint8_t(v));
    return *this;
  }
  Bytes& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Bytes& str(const std::string& s) {
    insert(end(), s.begin(), s.end());
    return *this;
  }
  Bytes& add(const std::vector<uint8_t>& b) {
    insert(end(), b.begin(), b.end());
    return *this;
  }
};

struct Channel {
  int16_t id;
  Bytes data;  // compression field and rows
};

// Raw rows: compression 0 then the samples.
inline Bytes Raw(const std::vector<uint8_t>& samples) {
  Bytes b;
  b.u16(0).add(samples);
  return b;
}
// Each row packed as one literal run (rows of at most 128 samples).
inline Bytes Packed(const std::vector<uint8_t>& samples, uint32_t width, uint32_t rows) {
  Bytes b;
  b.u16(1);
  for (uint32_t r = 0; r < rows; ++r) b.u16(width ? width + 1 : 0);
  for (uint32_t r = 0; r < rows; ++r) {
    if (!width) continue;
    b.u8(width - 1);
    b.insert(b.end(), samples.begin() + r * width, samples.begin() + (r + 1) * width);
  }
  return b;
}

struct Layer {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<Channel> channels;
  std::string blend = "norm";
  uint8_t opacity = 255;
  uint8_t flags = 0;
  Bytes mask;          // mask data without its length
  std::string name = "L";
  Bytes blocks;        // tagged blocks
  int32_t channelCountOverride = -1;
};

inline Bytes TaggedBlock(const std::string& key, const Bytes& data) {
  Bytes b;
  b.str("8BIM").str(key).u32(uint32_t(data.size())).add(data);
  return b;
}

// An image resource block: its id, a Pascal name padded to even, the data
// padded to even.
inline Bytes ResourceBlock(uint16_t id, const Bytes& data, const std::string& name = "") {
  Bytes b;
  b.str("8BIM").u16(id).u8(uint32_t(name.size())).str(name);
  if (name.size() % 2 == 0) b.u8(0);
  b.u32(uint32_t(data.size())).add(data);
  if (data.size() % 2) b.u8(0);
  return b;
}

struct Document {
  uint32_t channels = 3, width = 4, height = 2, depth = 8, mode = 3;
  Bytes colorMode;
  Bytes resources;  // image resource blocks
  std::vector<Layer> layers;
  int16_t countSign = 1;
  bool layerSection = true;
  const Bytes* rawSection = nullptr;  // when set: the layer and mask section's bytes
  Bytes merged;  // compression field and rows

  Bytes Build() const {
    Bytes f;
    f.str("8BPS").u16(1).u32(0).u16(0).u16(channels).u32(height).u32(width).u16(depth).u16(mode);
    f.u32(uint32_t(colorMode.size())).add(colorMode);
    f.u32(uint32_t(resources.size())).add(resources);
    Bytes section;
    if (layerSection) {
      Bytes info;
      info.u16(uint16_t(int16_t(layers.size()) * countSign));
      for (const Layer& l : layers) {
        info.u32(l.top).u32(l.left).u32(l.bottom).u32(l.right);
        info.u16(l.channelCountOverride >= 0 ? l.channelCountOverride : uint32_t(l.channels.size()));
        for (const Channel& c : l.channels) info.u16(uint16_t(c.id)).u32(uint32_t(c.data.size()));
        Bytes extra;
        extra.u32(uint32_t(l.mask.size())).add(l.mask);
        extra.u32(0);
        extra.u8(uint32_t(l.name.size())).str(l.name);
        for (size_t pad = (4 - (1 + l.name.size()) % 4) % 4; pad > 0; --pad) extra.u8(0);
        extra.add(l.blocks);
        info.str("8BIM").str(l.blend).u8(l.opacity).u8(0).u8(l.flags).u8(0).u32(uint32_t(extra.size())).add(extra);
      }
      for (const Layer& l : layers)
        for (const Channel& c : l.channels) info.add(c.data);
      section.u32(uint32_t(info.size())).add(info);
      section.u32(0);
    }
    if (rawSection) section = *rawSection;
    f.u32(uint32_t(section.size())).add(section);
    f.add(merged);
    return f;
  }
};

}  // namespace psd_test
