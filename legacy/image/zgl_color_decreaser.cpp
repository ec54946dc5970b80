// ZGLColorDecreaser: histogram, palette choice and error-diffused mapping.
// Rules in zgl_color_decreaser.h.
#include "legacy/image/zgl_color_decreaser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/zsl_heap.h"

// Turns a 24- or 32-bit picture into a palette picture of at most 8 bits per pixel. DecreaseColor
// checks its arguments, settles the key and alpha marks, then counts the source colours into a
// table of coarse cells, picks a palette from that table and maps each pixel with error diffusion.
// The table is the state the steps share: the palette choosers sort, merge or empty its cells, so
// PrepareCells has to clear it before each count. MakePalette runs just the counting and choosing
// on images that are already set. A nonzero result from OnProgress stops the work and is returned
// to the caller.
ZSL_IMPLEMENT_CLASS(ZGLColorDecreaser)

namespace {

enum : uint32_t { phaseCount = 0, phasePalette = 1, phaseMap = 2 };

struct Bgra {
  int32_t c[4];  // B, G, R, A
};

uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }
int32_t Byte(uint32_t word, int k) { return static_cast<int32_t>((word >> (8 * k)) & 0xFF); }

// Four bits of red, five of green and four of blue give 0 to 8191, which m_nCells has to cover;
// inputs must lie in 0 to 255. Blue 255, green 128, red 16 gives 512 + 256 + 15 = 783.
uint32_t CellIndex(int32_t b, int32_t g, int32_t r) {
  return static_cast<uint32_t>((r >> 4) << 9 | (g >> 3) << 4 | (b >> 4));
}

// A 32-bit picture without the alpha flag counts as opaque, whatever its fourth byte holds.
bool SourceHasAlpha(const ZGL_IMAGE_INFO* s) {
  return s->bitsPerPixel == 32 && (s->formatFlags & ZGL_IMAGE_ALPHA) != 0;
}

// A source pixel as B, G, R, A (A = 255 without source alpha).
Bgra ReadPixel(const ZGL_IMAGE_INFO* s, int32_t x, int32_t y, bool alpha) {
  const uint32_t v = zglGetPixel(s, x, y);
  return {{Byte(v, 0), Byte(v, 1), Byte(v, 2), alpha ? Byte(v, 3) : 255}};
}

// Greedy distance between a cell's averaged colour and an entry.
double GreedyDistance(const ZGLColorDecreaser::ColorCell& cell, uint32_t entry) {
  const double db = static_cast<double>(cell.sumB - Byte(entry, 0));
  const double dg = static_cast<double>(cell.sumG - Byte(entry, 1));
  const double dr = static_cast<double>(cell.sumR - Byte(entry, 2));
  const double da = static_cast<double>(cell.sumA - Byte(entry, 3));
  return std::sqrt(db * db + da * da + (2 * dr) * (2 * dr) + 9 * dg * dg);
}

// The weight field has two uses: the greedy method stores the bits of a float in it, the merging
// method a packed average colour. Copying the bytes reads the float without breaking the aliasing
// rules.
float WeightOf(const ZGLColorDecreaser::ColorCell& cell) {
  float f;
  std::memcpy(&f, &cell.weight, sizeof f);
  return f;
}
void SetWeight(ZGLColorDecreaser::ColorCell& cell, float f) { std::memcpy(&cell.weight, &f, sizeof f); }

int64_t MergeDistance(uint32_t a, uint32_t b) {
  const int64_t db = Byte(a, 0) - Byte(b, 0), dg = Byte(a, 1) - Byte(b, 1);
  const int64_t dr = Byte(a, 2) - Byte(b, 2), da = Byte(a, 3) - Byte(b, 3);
  return db * db + 9 * dg * dg + 4 * dr * dr + 2 * da * da;
}

// Mapping distance from a target to an entry, with D = entry - target.
int64_t MapDistance(const Bgra& t, uint32_t entry, bool alpha) {
  const int64_t db = Byte(entry, 0) - t.c[0], dg = Byte(entry, 1) - t.c[1];
  const int64_t dr = Byte(entry, 2) - t.c[2], da = Byte(entry, 3) - t.c[3];
  int64_t d = (dr - db) * (dr - db) + (dg - db) * (dg - db) + (2 * dr) * (2 * dr) + (4 * dg) * (4 * dg) + db * db;
  if (alpha) d += (da - db) * (da - db);
  return d;
}

// The nearest entry other than skip (last of equal ones) below bound.
int32_t Nearest(const uint32_t* palette, uint32_t count, const Bgra& target, bool alpha, int64_t bound,
                int32_t skip) {
  int32_t best = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<int32_t>(i) == skip) continue;
    const int64_t d = MapDistance(target, palette[i], alpha);
    if (d <= bound) {
      bound = d;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

}  // namespace

// Rounds to the nearest value: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3. It needs the raw
// sums, so it must not be called on a cell after ChooseGreedy has put averages in their place.
uint32_t ZGLColorDecreaser::ColorCell::GetAverage() const {
  if (count <= 0) return 0;
  const int64_t half = count / 2;
  auto avg = [&](int64_t sum) { return static_cast<uint32_t>(std::min<int64_t>((sum + half) / count, 255)); };
  return Pack(avg(sumB), avg(sumG), avg(sumR), avg(sumA));
}

ZGLColorDecreaser::~ZGLColorDecreaser() {
  if (m_pCells) zslHeapFree(zslGetGlobalHeap(), m_pCells, 0);
}

// The default lets the work go on.
int32_t ZGLColorDecreaser::OnProgress(uint32_t, uint32_t, uint32_t) { return 0; }

bool ZGLColorDecreaser::PrepareCells() {
  if (m_pCells == nullptr) {
    m_pCells = static_cast<ColorCell*>(
        zslHeapAllocate(zslGetGlobalHeap(), sizeof(ColorCell) * m_nCells, ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE));
    if (m_pCells == nullptr) return false;
  }
  // The table is kept between runs, so an earlier reduction's counts are wiped here even though a
  // fresh allocation is already zero.
  std::memset(m_pCells, 0, sizeof(ColorCell) * m_nCells);
  return true;
}

int32_t ZGLColorDecreaser::FindLargestCell() const {
  if (m_pCells == nullptr) return -1;
  int32_t best = 0;
  for (uint32_t i = 1; i < m_nCells; ++i)
    if (m_pCells[i].count > m_pCells[best].count) best = static_cast<int32_t>(i);
  return best;
}

double ZGLColorDecreaser::CellScore(const ColorCell& cell, const uint32_t* palette, uint32_t entries) {
  double sum = 0;
  for (uint32_t i = 0; i < entries; ++i) sum += GreedyDistance(cell, palette[i]);
  return sum / entries * WeightOf(cell);
}

int32_t ZGLColorDecreaser::FindFarthestCell(const uint32_t* palette, uint32_t entries) const {
  if (m_pCells == nullptr) return 0;
  int32_t best = 0;
  double bestScore = 0;
  for (uint32_t i = 0; i < m_nCells; ++i) {
    if (m_pCells[i].count == 0) continue;
    const double s = CellScore(m_pCells[i], palette, entries);
    if (s > bestScore) {
      bestScore = s;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

// --- counting ---

uintptr_t ZGLColorDecreaser::CountColors(uint32_t flags) {
  const ZGL_IMAGE_INFO* s = m_pSource;
  if (int32_t r = OnProgress(phaseCount, 0, static_cast<uint32_t>(s->height))) return static_cast<uintptr_t>(r);
  const bool alpha = SourceHasAlpha(s);
  const bool unpremultiply = (flags & flagTransparent) != 0 && alpha;
  for (int32_t y = 0; y < s->height; ++y) {
    for (int32_t x = 0; x < s->width; ++x) {
      Bgra p = ReadPixel(s, x, y, alpha);
      const int32_t a = p.c[3];
      if (unpremultiply) {
        // Divides the colour by its alpha so that the palette is chosen from full-strength
        // colours: 64 at alpha 128 becomes 128. The limit of 255 keeps CellIndex inside the table,
        // and the test for alpha below 16 also avoids a division by zero.
        for (int k = 0; k < 3; ++k) p.c[k] = a < 16 ? 0 : std::min(p.c[k] * 256 / a, 255);
      }
      ColorCell& cell = m_pCells[CellIndex(p.c[0], p.c[1], p.c[2])];
      cell.count += 1;
      cell.sumB += p.c[0];
      cell.sumG += p.c[1];
      cell.sumR += p.c[2];
      cell.sumA += a;
    }
    if (int32_t r = OnProgress(phaseCount, static_cast<uint32_t>(y + 1), static_cast<uint32_t>(s->height)))
      return static_cast<uintptr_t>(r);
  }
  return 0;
}

// --- palette choice ---

uintptr_t ZGLColorDecreaser::ChoosePalette(uint32_t* palette, uint32_t wanted, uint32_t flags, double exponent,
                                           uint32_t* chosen) {
  const uint32_t fixed = std::min<uint32_t>(wanted, kFixedEntries);
  // The bits of i switch blue, red and green, which gives the eight corners of the colour cube: 3
  // is blue plus red, 6 is red plus green. Both choosers add their own entries behind these.
  for (uint32_t i = 0; i < fixed; ++i)
    palette[i] = Pack(i & 1 ? 255 : 0, i & 4 ? 255 : 0, i & 2 ? 255 : 0, 255);
  if (int32_t r = OnProgress(phasePalette, 0, wanted - fixed)) return static_cast<uintptr_t>(r);
  if ((flags & flagMethodMask) == flagMethodGreedy) return ChooseGreedy(palette, wanted, exponent, chosen);
  return ChooseMerged(palette, wanted, flags, chosen);
}

uintptr_t ZGLColorDecreaser::ChooseGreedy(uint32_t* palette, uint32_t wanted, double exponent, uint32_t* chosen) {
  // The method always keeps the 8 fixed entries: a smaller palette cannot hold them.
  if (wanted < kFixedEntries) return 1;
  const int32_t m = FindLargestCell();
  // Scales the weights so that the fullest cell gets 128. With exponent 1 and a largest count of
  // 400, a cell of 100 pixels gets 10 / 20 * 128 = 64. An empty picture has a largest count of 0
  // and takes the factor 0.
  const double largest = std::pow(static_cast<double>(m_pCells[m].count), exponent * 0.5);
  const double f = largest > 0 ? 128 / largest : 0;
  for (uint32_t i = 0; i < m_nCells; ++i) {
    ColorCell& cell = m_pCells[i];
    if (cell.count <= 0) continue;
    // The average is taken before the sums are overwritten with it; from here on the sum fields
    // hold single colour values, as GreedyDistance expects.
    const uint32_t avg = cell.GetAverage();
    cell.sumB = Byte(avg, 0);
    cell.sumG = Byte(avg, 1);
    cell.sumR = Byte(avg, 2);
    cell.sumA = Byte(avg, 3);
    SetWeight(cell, static_cast<float>(std::pow(static_cast<double>(cell.count), exponent * 0.5) * f));
  }
  // Each cell's sum of distances to the entries chosen so far grows by one
  // term per round, in entry order: the same sums as recounting them.
  std::vector<double> distance(m_nCells, 0.0);
  uint32_t w = kFixedEntries;
  for (uint32_t i = 0; i < m_nCells; ++i)
    if (m_pCells[i].count != 0)
      for (uint32_t e = 0; e < w; ++e) distance[i] += GreedyDistance(m_pCells[i], palette[e]);
  for (; w < wanted; ++w) {
    int32_t best = 0;
    double bestScore = 0;
    for (uint32_t i = 0; i < m_nCells; ++i) {
      if (m_pCells[i].count == 0) continue;
      // The score is the mean distance to the w entries chosen so far times the cell's weight, so
      // frequent colours far from the palette come first.
      const double s = distance[i] / w * WeightOf(m_pCells[i]);
      if (s > bestScore) {
        bestScore = s;
        best = static_cast<int32_t>(i);
      }
    }
    ColorCell& cell = m_pCells[best];
    // When no cell scores, best stays 0. If that cell is used up or empty, the choice ends early
    // and *chosen comes out below wanted.
    if (cell.count == 0) break;
    palette[w] = Pack(static_cast<uint32_t>(cell.sumB) & 0xFF, static_cast<uint32_t>(cell.sumG) & 0xFF,
                      static_cast<uint32_t>(cell.sumR) & 0xFF, static_cast<uint32_t>(cell.sumA) & 0xFF);
    // A zero count takes the cell out of later rounds; the remaining cells then add their distance
    // to the new entry.
    cell.count = 0;
    SetWeight(cell, 0.0f);
    for (uint32_t i = 0; i < m_nCells; ++i)
      if (m_pCells[i].count != 0) distance[i] += GreedyDistance(m_pCells[i], palette[w]);
    if (int32_t r = OnProgress(phasePalette, w - kFixedEntries, wanted - kFixedEntries))
      return static_cast<uintptr_t>(r);
  }
  *chosen = w;
  return 0;
}

uintptr_t ZGLColorDecreaser::ChooseMerged(uint32_t* palette, uint32_t wanted, uint32_t flags, uint32_t* chosen) {
  if (wanted <= kFixedEntries) {
    *chosen = wanted;
    // The first entries were already written by ChoosePalette, so nothing is left to do for a
    // palette this small.
    return 0;
  }
  uint32_t fixed = kFixedEntries;
  if (flags & flagPaletteAlpha) palette[fixed++] = 0;  // transparent black
  const int32_t t = static_cast<int32_t>(wanted) - static_cast<int32_t>(fixed);
  // Nothing left to choose: no cell could ever be merged away.
  if (t <= 0) {
    *chosen = fixed;
    return 0;
  }
  // Largest count first; equal counts keep their cell order.
  std::stable_sort(m_pCells, m_pCells + m_nCells,
                   [](const ColorCell& a, const ColorCell& b) { return a.count > b.count; });
  // After the sort a cell's position no longer follows from its colour, and the used cells stand
  // at the front; u counts them.
  int32_t u = 0;
  while (u < static_cast<int32_t>(m_nCells) && m_pCells[u].count != 0) ++u;
  const int32_t u0 = u;
  int32_t threshold[4] = {8, 16, 16, 16};  // G, B, R, A
  int k = 0;
  // Each round raises one channel's threshold by 8, in the order green, blue, red, alpha, and
  // merges what then fits, until at most t cells remain. The rising limits guarantee an end, since
  // in time any two colours fit.
  while (t < u) {
    threshold[k] += 8;
    k = (k + 1) % 4;
    // The weight field holds the packed average here. It is refreshed each round because merging
    // changes the sums.
    for (int32_t i = 0; i < u; ++i) m_pCells[i].weight = m_pCells[i].GetAverage();
    const int64_t limit[4] = {  // B, G, R, A
        int64_t{threshold[1]} * threshold[1], int64_t{threshold[0]} * threshold[0],
        int64_t{threshold[2]} * threshold[2], int64_t{threshold[3]} * threshold[3]};
    // The lowest cell that may be merged away. Each cell without a partner lowers h by one, down
    // to t / 2, so the scan reaches into the first t cells; each merge raises it again, up to t.
    int32_t h = t;
    for (int32_t l = u - 1; l >= 0 && h <= l; --l) {
      // Cells among the first t must match three times as closely: 9 applies to squared
      // differences, so a threshold of 24 allows a difference of 8.
      const int64_t q = l < t ? 9 : 1;
      const uint32_t cl = m_pCells[l].weight;
      int32_t winner = -1;
      int64_t bestDistance = 0;
      // Partners come from the first t cells and stand before l, so the fuller cells of the
      // initial sort are the ones that survive.
      for (int32_t j = std::min(t - 1, l - 1); j >= 0; --j) {
        const uint32_t cj = m_pCells[j].weight;
        bool fits = true;
        for (int c = 0; c < 4 && fits; ++c) {
          const int64_t d = Byte(cl, c) - Byte(cj, c);
          fits = q * d * d <= limit[c];
        }
        if (!fits) continue;
        const int64_t dist = MergeDistance(cl, cj);
        if (winner < 0 || dist < bestDistance) {
          winner = j;
          bestDistance = dist;
        }
      }
      if (winner < 0) {
        h = std::max(h - 1, t / 2);
        continue;
      }
      // Partners with an index up to fixed keep their own sums and count: the merged cell is
      // dropped without shifting their colour. Later partners take its pixels into their average.
      if (winner > static_cast<int32_t>(fixed)) {
        ColorCell& into = m_pCells[winner];
        into.sumB += m_pCells[l].sumB;
        into.sumG += m_pCells[l].sumG;
        into.sumR += m_pCells[l].sumR;
        into.sumA += m_pCells[l].sumA;
        into.count += m_pCells[l].count;
      }
      m_pCells[l].count = 0;
      h = std::min(h + 1, t);
    }
    // Closes the gaps in place without sorting again, so the order of the survivors stays, then
    // clears the tail they left.
    int32_t kept = 0;
    for (int32_t i = 0; i < u; ++i)
      if (m_pCells[i].count != 0) m_pCells[kept++] = m_pCells[i];
    for (int32_t i = kept; i < u; ++i) m_pCells[i] = ColorCell{};
    u = kept;
    if (int32_t r = OnProgress(phasePalette, static_cast<uint32_t>(u0 - u), static_cast<uint32_t>(u0 - t)))
      return static_cast<uintptr_t>(r);
  }
  // The loop ended with u <= t, so fixed + u stays within wanted.
  for (int32_t i = 0; i < u; ++i) palette[fixed + i] = m_pCells[i].GetAverage();
  *chosen = static_cast<uint32_t>(u) + fixed;
  return 0;
}

// The count is read as the number of entries wanted and overwritten with the number chosen, on
// success only. After a stop by OnProgress the palette may already be partly written.
uintptr_t ZGLColorDecreaser::MakePalette(uint32_t* palette, uint32_t* count, uint32_t flags, double exponent) {
  if (palette == nullptr || count == nullptr || m_pSource == nullptr || m_pSource->bitsPerPixel < 24) return 1;
  if (!PrepareCells()) return 1;
  if (uintptr_t r = CountColors(flags)) return r;
  return ChoosePalette(palette, *count, flags, exponent, count);
}

// --- mapping ---

uintptr_t ZGLColorDecreaser::MapPixels(uint32_t flags, uint32_t alphaThreshold) {
  ZGL_IMAGE_INFO* p = m_pDestination;
  const ZGL_IMAGE_INFO* s = m_pSource;
  if (p == nullptr || s == nullptr || s->bitsPerPixel < 24 || p->palette == nullptr) return 1;
  const uint32_t height = static_cast<uint32_t>(s->height);
  if (int32_t r = OnProgress(phaseMap, 0, height)) return static_cast<uintptr_t>(r);
  // The transparent index, or -1 when there is none, which equals no palette index and so makes
  // Nearest skip nothing.
  const int32_t T = (p->formatFlags & ZGL_IMAGE_KEYED) ? static_cast<int32_t>(p->key) : -1;
  const bool paletteAlpha = (p->formatFlags & ZGL_IMAGE_ALPHA) != 0;
  const bool alpha = SourceHasAlpha(s);
  const int32_t width = s->width;
  // Error passed down from the row above, and error collected for the row below. They are swapped
  // after each row, and next is cleared before it is filled again.
  std::vector<Bgra> incoming(static_cast<size_t>(width), Bgra{}), next(static_cast<size_t>(width), Bgra{});
  // The random part of the transparency choice starts from a clock value, so results can differ
  // between runs; a tick function that returns a fixed value makes them repeatable.
  uint32_t seed = (m_pfnTick ? m_pfnTick() : platform::TickCount()) ^ kSeedMask;
  auto random = [&] {
    seed = seed * 9 + kSeedStep;
    return seed;
  };
  auto alphaAt = [&](int32_t x, int32_t y) {
    // Outside the picture counts as fully transparent, so a border pixel with alpha below 192
    // cannot become opaque in the test below.
    if (x < 0 || y < 0 || x >= width || y >= s->height) return 0;
    return ReadPixel(s, x, y, alpha).c[3];
  };
  for (int32_t y = 0; y < s->height; ++y) {
    std::fill(next.begin(), next.end(), Bgra{});
    Bgra carry{};
    for (int32_t x = 0; x < width; ++x) {
      Bgra in = ReadPixel(s, x, y, alpha);
      Bgra e;
      for (int c = 0; c < 4; ++c) e.c[c] = incoming[x].c[c] + carry.c[c];
      int32_t index = -1;
      bool transparent = false;
      if (flags & flagTransparent) {
        const int32_t a = in.c[3];
        // Strong alpha is enough by itself; weaker alpha counts only where all four neighbours
        // have some. A candidate therefore has at least 16, which keeps the division by a below
        // valid.
        const bool candidate = a >= 192 || (a >= 16 && alphaAt(x - 1, y) != 0 && alphaAt(x + 1, y) != 0 &&
                                            alphaAt(x, y - 1) != 0 && alphaAt(x, y + 1) != 0);
        bool opaque = false;
        if (candidate) {
          if (flags & flagThreshold) {
            opaque = a >= static_cast<int32_t>(alphaThreshold);
          } else {
            const int32_t par = (x ^ y) & 1;
            const int32_t half = e.c[3] / 2;
            const int32_t r = static_cast<int32_t>(random() >> 16);
            // Turns partial alpha into a checkerboard with noise. Without carried error, alpha 100
            // is opaque on even squares when the random byte is at most 100 and never on odd ones.
            // Alpha 200 is opaque on all even squares (200 - 31 is still above 144) and on no odd
            // one, and from 239 up both kinds pass.
            opaque = a < 128 ? a - 256 * par - half >= (r & 255) : (a - half) - (r & 31) >= 144 + 64 * par;
          }
        }
        if (opaque) {
          for (int c = 0; c < 3; ++c) in.c[c] = in.c[c] * 256 / a;
          in.c[3] = 255;
        } else {
          // The alpha lost by going transparent feeds the error, so that neighbours become opaque
          // more easily: 136 gives 120 * 256 / 240 = 128. The colour is zeroed so that an unseen
          // pixel passes no colour error on.
          in.c[3] = a <= 16 ? 0 : (a - 16) * 256 / 240;
          in.c[0] = in.c[1] = in.c[2] = 0;
          transparent = true;
          index = T;
        }
      }
      Bgra out{};
      if (!paletteAlpha) {
        if (!transparent) {
          Bgra target = in;
          if (flags & flagDiffuse)
            for (int c = 0; c < 3; ++c) target.c[c] -= e.c[c] / 2;
          index = Nearest(p->palette, p->paletteCount, target, false, 0xFFFFF, T);
          const uint32_t entry = p->palette[index];
          out = {{Byte(entry, 0), Byte(entry, 1), Byte(entry, 2), 255}};
        }
      } else {
        if (in.c[3] < 16) in = Bgra{};
        // DecreaseColor sets either the key or the alpha mark, not both, so for its destinations T
        // is -1 here and such a pixel goes through Nearest as transparent black.
        if (in.c[3] < 16 && T >= 0) {
          index = T;
        } else {
          Bgra target = in;
          if (flags & flagDiffuse)
            for (int c = 0; c < 4; ++c) target.c[c] -= e.c[c] / 2;
          index = Nearest(p->palette, p->paletteCount, target, true, 0xFFFFFFF, T);
        }
        if (index != T) {
          const uint32_t entry = p->palette[index];
          out = {{Byte(entry, 0), Byte(entry, 1), Byte(entry, 2), Byte(entry, 3)}};
        }
      }
      for (int c = 0; c < 4; ++c) {
        // Two thirds of the old error plus the new difference is shared out: a third to the right,
        // a third below and a sixth to each lower diagonal. With input 100, output 160 and no old
        // error, err is 60 and the shares are 20, 20, 10 and 10. Shares that would leave the row
        // at either side are dropped. This runs without flagDiffuse too, because the alpha choice
        // above uses the carried error.
        const int32_t err = (2 * e.c[c]) / 3 - in.c[c] + out.c[c];
        carry.c[c] = err / 3;
        next[x].c[c] += carry.c[c];
        const int32_t half = carry.c[c] / 2;
        if (x > 0) next[x - 1].c[c] += half;
        if (x + 1 < width) next[x + 1].c[c] += half;
      }
      zglSetPixel(p, x, y, static_cast<uint32_t>(index < 0 ? 0 : index));
    }
    std::swap(incoming, next);
    if (int32_t r = OnProgress(phaseMap, static_cast<uint32_t>(y + 1), height)) return static_cast<uintptr_t>(r);
  }
  return 0;
}

// --- the whole reduction ---

uintptr_t ZGLColorDecreaser::DecreaseColor(ZGL_IMAGE_INFO* destination, const ZGL_IMAGE_INFO* source,
                                           uint32_t flags, uint32_t colors, double exponent,
                                           uint32_t alphaThreshold) {
  // Every refusal comes before the destination is touched.
  if (destination == nullptr || source == nullptr || destination->palette == nullptr ||
      destination->bitsPerPixel > 8 || source->bitsPerPixel < 24 || source->width < 0 || source->height < 0)
    return 1;
  SetImages(destination, source);
  const bool sourceAlpha = (source->formatFlags & ZGL_IMAGE_ALPHA) != 0;
  if (!sourceAlpha) flags &= ~flagTransparent;
  uint32_t n = 1u << destination->bitsPerPixel;
  // A request below 8 or not below the full size is ignored: for 8 bits, 100 gives 100 while 5
  // gives 256.
  if (colors >= 8 && colors < n) n = colors;
  if ((flags & flagMethodMask) == flagMethodGreedy && n - ((flags & flagTransparent) ? 1 : 0) < kFixedEntries)
    return 1;
  // The key and alpha marks are this reduction's: an earlier one's go.
  destination->formatFlags &= ~(ZGL_IMAGE_KEYED | ZGL_IMAGE_ALPHA);
  if (flags & flagTransparent) {
    destination->formatFlags |= ZGL_IMAGE_KEYED;
    // Holds one entry back for the transparent index: 256 colours leave 255 to choose, with key
    // 255.
    n -= 1;
    destination->key = n;
  } else if (sourceAlpha) {
    flags |= flagPaletteAlpha;
    destination->formatFlags |= ZGL_IMAGE_ALPHA;
  }
  if (!PrepareCells()) return 1;
  if (uintptr_t r = CountColors(flags)) return r;
  uint32_t chosen = 0;
  if (uintptr_t r = ChoosePalette(destination->palette, n, flags, exponent, &chosen)) return r;
  // When fewer colours were chosen, the key moves down to sit right behind them: 200 chosen gives
  // key 200 and a count of 201. At this point paletteCount is still the destination's earlier
  // value.
  if ((flags & flagTransparent) && chosen < destination->paletteCount) {
    destination->key = chosen;
    chosen += 1;
  }
  // Has to be set before MapPixels, whose search runs over paletteCount entries.
  destination->paletteCount = chosen;
  return MapPixels(flags, alphaThreshold);
}
