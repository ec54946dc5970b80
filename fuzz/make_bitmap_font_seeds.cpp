// Writes seed inputs of fuzz_bitmap_font: make_bitmap_font_seeds <seed dir>.
// Record containers with two size entries and a glyph area, one with a
// glyph bitmap across the first 64 KiB block.
#include <cstdio>
#include <string>
#include <vector>

#include "system/s_chunk_file.h"

namespace {

// Builds each container by string concatenation: Glyph and Entry produce record bodies through
// Put32, Record wraps a body with its id and length, and main puts the stream header in front. The
// numbers are written byte by byte, lowest first, so the output does not depend on the host's byte
// order. Index offsets count from the start of the glyph area, so the area has to be laid out
// before the entries that point into it.
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

// Exactly 8 characters are read from id8, so shorter ids are padded with spaces, as in "other   ".
// The 8-byte length covers the body alone.
std::string Record(const char* id8, const std::string& body) {
  std::string s(id8, 8);
  const uint64_t n = body.size();
  for (int i = 0; i < 8; ++i) s.push_back(char(n >> (8 * i)));
  return s + body;
}

// Five 32-bit fields make 20 bytes, then one byte a pixel: a 3 by 2 glyph takes 26 bytes, which is
// the value of second in main.
std::string Glyph(int32_t advance, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  std::string s;
  for (uint32_t v : {uint32_t(advance), uint32_t(x), uint32_t(y), w, h}) Put32(s, v);
  for (uint32_t i = 0; i < w * h; ++i) s.push_back(char(i * 37));
  return s;
}

// The fixed part is 15 fields, 60 bytes; each index pair adds 8. The last fixed field is the pair
// count, so it must match the pairs that follow.
std::string Entry(uint32_t size, const std::vector<std::pair<uint32_t, uint32_t>>& index) {
  std::string s;
  Put32(s, size);
  Put32(s, 0);
  for (int32_t v : {0, int32_t(size) - 2, 2, 1, 0, int32_t(size), 0, 0, 0, 0}) Put32(s, uint32_t(v));
  Put32(s, 0);
  Put32(s, 8);
  Put32(s, uint32_t(index.size()));
  for (auto& [code, offset] : index) {
    Put32(s, code);
    Put32(s, offset);
  }
  return s;
}

void Save(const std::string& path, const std::string& bytes) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  MSystem::SChunkFile::Header header;
  header.Initialize(1, "bitmap font");
  const std::string head(reinterpret_cast<const char*>(header.bytes), sizeof(header.bytes));
  const std::string dir = argv[1];

  std::string area = Glyph(10, 1, -12, 3, 2);
  const uint32_t second = uint32_t(area.size());
  area += Glyph(15, 0, 0, 4, 4);
  Save(dir + "/small", head + Record("other   ", "xyz") + Record("fontentr", Entry(16, {{'A', 0}, {'B', second}})) +
                           Record("fontentr", Entry(24, {{'A', second}})) + Record("fontgrph", area));

  // Zero padding leaves the glyphs at 0 and 26 in place. The new glyph's 20 header bytes fill
  // 65516 to 65535, so its 100 pixel bytes start at 65536 in the area.
  area.resize(65516, '\0');
  area += Glyph(8, 0, 0, 10, 10);
  Save(dir + "/crossing",
       head + Record("fontentr", Entry(12, {{'A', 0}, {'C', 65516}, {0x3042, second}})) + Record("fontgrph", area));
  return 0;
}
