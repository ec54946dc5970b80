// Builders of older model files for the tests: little-endian words and
// texts, text lists, and chunk trees written through the chunk file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/memory_file.h"
#include "system/s_chunk_file.h"

namespace MirelGL {
namespace mdf_test {

using MSystem::SChunkFile;
using Blob = std::vector<uint8_t>;

inline void Put32(Blob& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void PutF(Blob& b, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}
inline void PutText16(Blob& b, const std::u16string& s, bool terminate) {
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) b.insert(b.end(), {0, 0});
}
inline Blob TextList(const std::vector<std::u16string>& texts) {
  Blob b;
  Put32(b, static_cast<uint32_t>(texts.size()));
  for (const auto& t : texts) {
    Put32(b, t.empty() ? 0xFFFFFFFFu : static_cast<uint32_t>(t.size()));
    PutText16(b, t, false);
  }
  return b;
}

// A chunk tree: a leaf has a body, a node has children.
struct Chunk {
  std::string tag;
  Blob body;
  std::vector<Chunk> children;
};

inline void WriteChunk(SChunkFile& w, const Chunk& c) {
  ASSERT_EQ(w.Descend(c.tag.c_str()), 0);
  if (!c.body.empty()) {
    ASSERT_EQ(w.Write(c.body.data(), uint32_t(c.body.size())), c.body.size());
  }
  for (const Chunk& child : c.children) WriteChunk(w, child);
  ASSERT_EQ(w.Ascend(), 0);
}

inline Blob File(const std::vector<Chunk>& chunks) {
  test_support::MemoryFile out;
  SChunkFile w;
  SChunkFile::Header header;
  header.Initialize(0x03001200, "old model");
  EXPECT_EQ(w.Open(&out, false, 1, &header), 0);
  for (const Chunk& c : chunks) WriteChunk(w, c);
  w.Close();
  return out.Contents();
}

}  // namespace mdf_test
}  // namespace MirelGL
