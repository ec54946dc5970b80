// Lossless block restoration and writers; rules in zri_lossless_restore.h.
#include "kolmo/zri_lossless_restore.h"

#include <cstring>

namespace Kolmo {

// Turns the symbols read for a block back into samples and writes them into an image. The scan
// tables depend only on channel count and block edge, so one set serves every block of an image.
// Both restore entry points share one routine that places the symbols, adds colour planes back,
// then sums along lines and down columns; the writer picked by zriGetRestoreFunc then stores the
// clipped result. The column and line buffers carry samples from one block to the next, so blocks
// must be restored in the order they were coded.
void zriBuildScanTables(uint32_t* tables, uint32_t channels, uint32_t edge) {
  const uint32_t area = edge * edge;
  const uint32_t n = channels * area;
  uint32_t* t0 = tables;
  uint32_t* t1 = tables + n;
  uint32_t* t2 = tables + 2 * n;
  uint32_t* t3 = tables + 3 * n;
  for (uint32_t k = 0; k < n; ++k) t0[k] = k;
  // Indexed by the order of reading, with the place in plane order as the value. Table 1 fills
  // each plane column by column: with edge 2, symbol 1 goes to position 2, the sample below the
  // first.
  uint32_t k = 0;
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t y = 0; y < edge; ++y)
      for (uint32_t x = 0; x < edge; ++x) t1[k++] = c * area + x * edge + y;
  // Table 2 takes all channels of one sample together: with 3 channels and edge 2, symbols 0, 1, 2
  // go to positions 0, 4, 8.
  k = 0;
  for (uint32_t i = 0; i < area; ++i)
    for (uint32_t c = 0; c < channels; ++c) t2[k++] = c * area + i;
  // Table 3 also groups the channels but moves down the columns, so in the same block symbol 3
  // goes to position 2.
  k = 0;
  for (uint32_t u = 0; u < edge; ++u)
    for (uint32_t v = 0; v < edge; ++v)
      for (uint32_t c = 0; c < channels; ++c) t3[k++] = c * area + v * edge + u;
}

namespace {

// Undoes a plane subtraction of the encoder; the wrap is needed, as 252 + 7 has to give back 3.
template <int Target, int Source>
void AddPlane(uint8_t* arrange, uint32_t area) {
  uint8_t* t = arrange + Target * area;
  const uint8_t* s = arrange + Source * area;
  for (uint32_t i = 0; i < area; ++i) t[i] = static_cast<uint8_t>(t[i] + s[i]);
}

// Source is neither of the targets in the table below, so it stays unchanged between the two
// additions and their order does not matter.
template <int TargetA, int TargetB, int Source>
void AddPlaneTwice(uint8_t* arrange, uint32_t area) {
  AddPlane<TargetA, Source>(arrange, area);
  AddPlane<TargetB, Source>(arrange, area);
}

// Fills the codes without a colour step, so that the table can be called without a null test.
void NoOperation(uint8_t*, uint32_t) {}

}  // namespace

// Bits 2-3 give the added plane plus one, bits 0 and 1 the lower and higher of the remaining
// planes: code 11 adds plane 1 to planes 0 and 2.
const ZRIColourOperation kZRIColourOperations[16] = {
    NoOperation,           NoOperation,        NoOperation,        NoOperation,              // 0-3
    NoOperation,           AddPlane<1, 0>,     AddPlane<2, 0>,     AddPlaneTwice<1, 2, 0>,   // 4-7
    NoOperation,           AddPlane<0, 1>,     AddPlane<2, 1>,     AddPlaneTwice<0, 2, 1>,   // 8-11
    NoOperation,           AddPlane<0, 2>,     AddPlane<1, 2>,     AddPlaneTwice<0, 1, 2>,   // 12-15
};

namespace {

// Previous: the old layer's rule (code 0 is not raw, the vertical step needs
// bit 7).
void RestoreBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, const uint32_t* scanTables, uint8_t* column,
                  uint8_t* line, uint32_t channels, uint32_t edge, bool previous) {
  const uint32_t area = edge * edge;
  const uint32_t n = channels * area;
  const uint32_t scan = (op >> 4) & 3;
  // Table 0 is the identity, so a plain copy replaces the lookup.
  if (scan == 0) {
    std::memcpy(arrange, symbols, n);
    // A raw block leaves before column and line are touched, so later prediction continues from
    // the last block that updated them. The encoder has to treat its own buffers the same way.
    if (op == 0 && !previous) return;
  } else {
    const uint32_t* table = scanTables + scan * n;
    for (uint32_t k = 0; k < n; ++k) arrange[table[k]] = symbols[k];
  }
  // Colour operations work on three planes; a one-channel block has only P0.
  if (channels >= 3) kZRIColourOperations[op & 15](arrange, area);

  const uint32_t lines = channels * edge;
  // Lines of all planes are counted through, so column entry l belongs to plane l / edge, line l %
  // edge.
  for (uint32_t l = 0; l < lines; ++l) {
    uint8_t* row = arrange + l * edge;
    if (op & 0x40) {
      // A running sum that starts from the block to the left: with 1 in the column buffer, 3, 2,
      // 255, 0 becomes 4, 6, 5, 5.
      uint8_t running = column[l];
      for (uint32_t x = 0; x < edge; ++x) {
        running = static_cast<uint8_t>(row[x] + running);
        row[x] = running;
      }
    }
    // Recorded even without bit 6, because the next block may predict from it. It must be taken
    // before the vertical step: the encoder differences vertically first, so its left column also
    // holds vertical residuals.
    column[l] = row[edge - 1];
  }

  // Leaves the line buffer as it is, so a later block below predicts from the last line stored
  // there.
  if (previous && (op & 0x80) == 0) return;
  for (uint32_t c = 0; c < channels; ++c) {
    uint8_t* plane = arrange + c * area;
    uint8_t* above = line + c * edge;
    // The first line builds on the block above; each later line then adds the line over it,
    // already restored, so the order must run from top to bottom. With 3 in the buffer, residuals
    // 2, 4 give 5, 9.
    for (uint32_t x = 0; x < edge; ++x) plane[x] = static_cast<uint8_t>(plane[x] + above[x]);
    for (uint32_t y = 1; y < edge; ++y)
      for (uint32_t x = 0; x < edge; ++x)
        plane[y * edge + x] = static_cast<uint8_t>(plane[y * edge + x] + plane[(y - 1) * edge + x]);
    // Saves the full edge of the last line, including samples a writer would clip, since the block
    // below needs them all.
    std::memcpy(above, plane + (edge - 1) * edge, edge);
  }
}

}  // namespace

void zriRestoreLosslessBlock(uint32_t op, const uint8_t* symbols, uint8_t* arrange, const uint32_t* scanTables,
                             uint8_t* column, uint8_t* line, uint32_t channels, uint32_t edge) {
  RestoreBlock(op, symbols, arrange, scanTables, column, line, channels, edge, false);
}

void zriRestoreLosslessBlockPrevious(uint32_t op, const uint8_t* symbols, uint8_t* arrange,
                                     const uint32_t* scanTables, uint8_t* column, uint8_t* line, uint32_t channels,
                                     uint32_t edge) {
  RestoreBlock(op, symbols, arrange, scanTables, column, line, channels, edge, true);
}

namespace {

void Write8(uint8_t* d, ptrdiff_t pitch, uint32_t, const uint8_t* a, uint32_t edge, uint32_t w, uint32_t h) {
  // Only w samples of a line are copied while the source steps by the full edge, which drops the
  // padding of blocks at the image's border.
  for (uint32_t y = 0; y < h; ++y, d += pitch) std::memcpy(d, a + y * edge, w);
}

void Write16(uint8_t* d, ptrdiff_t pitch, uint32_t, const uint8_t* a, uint32_t edge, uint32_t w, uint32_t h) {
  const uint32_t area = edge * edge;
  for (uint32_t y = 0; y < h; ++y, d += pitch) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = y * edge + x;
      // The masks matter because sums modulo 256 can leave bits above the five in use. Samples 31,
      // 0, 31 give 0x7C1F, stored as 1F 7C, and bit 15 is zero.
      const uint16_t v = static_cast<uint16_t>(((a[2 * area + i] & 31u) << 10) | ((a[area + i] & 31u) << 5) | (a[i] & 31u));
      d[2 * x] = static_cast<uint8_t>(v);
      d[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

// Writes (or adds) planes in the given order into the first bytes of each
// pixel; Fourth < 0 leaves the fourth byte alone, 4 writes 255.
template <int B0, int B1, int B2, int Fourth, bool Add>
void WritePlanes(uint8_t* d, ptrdiff_t pitch, uint32_t bytesPerPixel, const uint8_t* a, uint32_t edge, uint32_t w,
                 uint32_t h) {
  const uint32_t area = edge * edge;
  for (uint32_t y = 0; y < h; ++y, d += pitch) {
    uint8_t* p = d;
    for (uint32_t x = 0; x < w; ++x, p += bytesPerPixel) {
      const uint32_t i = y * edge + x;
      const uint8_t v[3] = {a[B0 * area + i], a[B1 * area + i], a[B2 * area + i]};
      // Adding wraps instead of saturating: 250 plus 10 gives 4. This lets stored differences be
      // applied modulo 256.
      for (int b = 0; b < 3; ++b) p[b] = Add ? static_cast<uint8_t>(p[b] + v[b]) : v[b];
      if constexpr (Fourth == 4) {
        p[3] = 255;
      } else if constexpr (Fourth == 3) {
        // Reads plane 3, which exists only in a four-channel block; the channelsNeeded value of
        // these writers guards that.
        p[3] = Add ? static_cast<uint8_t>(p[3] + a[3 * area + i]) : a[3 * area + i];
      }
    }
  }
}

// A pair of writers for one destination, with the least number of planes the block must have for
// either to be used.
struct WriterRow {
  uint32_t depth;
  ZRIRestoreFunc plain;
  ZRIRestoreFunc adding;
  uint32_t channelsNeeded;
};

}  // namespace

ZRIRestoreFunc zriGetRestoreFunc(uint32_t format, uint32_t bitDepth, uint32_t flags, uint32_t channels) {
  const bool add = (flags & 0x2) != 0;
  WriterRow row{};
  switch (bitDepth) {
    case 8:
      // Both slots hold the same writer at 8 and 16 bits, so the add flag changes nothing there
      // and pixels are overwritten.
      row = {8, Write8, Write8, 1};
      break;
    case 16:
      row = {16, Write16, Write16, 3};
      break;
    case 24:
      row = format == 3 ? WriterRow{24, WritePlanes<2, 1, 0, -1, false>, WritePlanes<2, 1, 0, -1, true>, 3}
                        : WriterRow{24, WritePlanes<0, 1, 2, -1, false>, WritePlanes<0, 1, 2, -1, true>, 3};
      break;
    case 32:
      // With the alpha flag set, plane 3 goes into the fourth byte, so these two formats need four
      // channels.
      if (format == 0x04000003) {
        row = {32, WritePlanes<2, 1, 0, 3, false>, WritePlanes<2, 1, 0, 3, true>, 4};
      } else if (format == 0x04000001) {
        row = {32, WritePlanes<0, 1, 2, 3, false>, WritePlanes<0, 1, 2, 3, true>, 4};
      } else {
        // The adders of the 24-bit rows, the fourth byte untouched.
        const ZRIRestoreFunc adding = format == 3 ? WritePlanes<2, 1, 0, -1, true> : WritePlanes<0, 1, 2, -1, true>;
        row = (format & 0xFFFF) == 3 ? WriterRow{32, WritePlanes<2, 1, 0, 4, false>, adding, 3}
                                     : WriterRow{32, WritePlanes<0, 1, 2, 4, false>, adding, 3};
      }
      break;
    default:
      return nullptr;
  }
  // Extra channels are accepted, so a four-channel image can go to 24 bits without its plane 3. A
  // one-channel image gets a writer only at depth 8.
  if (channels < row.channelsNeeded) return nullptr;
  return add ? row.adding : row.plain;
}

}  // namespace Kolmo
