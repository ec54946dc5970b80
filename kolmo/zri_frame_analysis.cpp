// Difference-frame analysis; the rules are in zri_frame_analysis.h.
#include "kolmo/zri_frame_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "simd/kolmo_motion_kernels.h"
#include "system/s_parallel_procedure.h"
#include "system/s_system.h"

namespace Kolmo {

namespace {

using MirelGL::MGLImageBuffer;

constexpr int kEdge = 16;
// Prediction limits on the difference variance of a macroblock.
constexpr int64_t kVarianceCeiling = 0x180000;
constexpr int64_t kVarianceAccepted = 0xC0000;
constexpr int kCoarseReach = 17;
constexpr int kVectorLimit = 127;

// A frame in record order; pixel (x, y) at pixels + y x pitch + x x bpp.
struct Frame {
  uint8_t* pixels;
  ptrdiff_t pitch;
  int width;
  int height;
  int bpp;  // 3 or 4
  uint32_t format;
};

// An area of pixels: the first pixel and the line pitch.
struct Area {
  const uint8_t* p;
  ptrdiff_t pitch;
};

Frame FrameOf(const MGLImageBuffer* image) {
  Frame f;
  f.pixels = image->pixels;
  f.pitch = image->info.pitchLine;
  f.width = image->info.width;
  f.height = std::abs(image->info.height);
  f.bpp = static_cast<int>(image->info.depth / 8);
  f.format = image->info.format;
  return f;
}

Area AreaAt(const Frame& f, int x, int y) { return {f.pixels + y * f.pitch + x * f.bpp, f.pitch}; }

// Per channel (three) the sum of (a - b - d)^2 with d the integer mean of
// a - b over the area; b null stands for zeros (the area's own variance).
int64_t DifferenceVariance(KolmoMotionForm form, Area a, const Area* b, int w, int h, int bpp) {
  const KolmoDifferenceSums s =
      kolmoDifferenceSums(form, a.p, a.pitch, b != nullptr ? b->p : nullptr, b != nullptr ? b->pitch : 0, w, h, bpp);
  const int64_t n = int64_t{w} * h;
  int64_t total = s.squares;
  for (int k = 0; k < 3; ++k) {
    const int64_t d = s.sum[k] / n;
    total += n * d * d - 2 * d * s.sum[k];
  }
  return total;
}

int64_t DifferenceVariance(KolmoMotionForm form, Area a, Area b, int w, int h, int bpp) {
  return DifferenceVariance(form, a, &b, w, h, bpp);
}

// The sum of squared deviations of the first three channels from their
// integer means.
int64_t AreaVariance(KolmoMotionForm form, Area a, int w, int h, int bpp) {
  return DifferenceVariance(form, a, nullptr, w, h, bpp);
}

int64_t Sad(KolmoMotionForm form, Area a, Area b, int w, int h, int bpp, int bytes) {
  return kolmoSadArea(form, a.p, a.pitch, b.p, b.pitch, w, h, bpp, bytes);
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The reference's w x h area at vector (vx, vy) (half pixels) from (x, y)
// into out (16 pixels a line). Odd components average with the pixel to
// the right or below, per byte floor((a + b) / 2); reads stay inside the
// reference, its last column and line repeated.
void Predict(KolmoMotionForm form, uint8_t* out, const Frame& ref, int x, int y, int w, int h, int vx, int vy) {
  const int bx = x + (vx >> 1);
  const int by = y + (vy >> 1);
  const int hx = vx & 1;
  const int hy = vy & 1;
  const int bpp = ref.bpp;
  if (bx >= 0 && by >= 0 && bx + w + hx <= ref.width && by + h + hy <= ref.height) {
    // Inside the reference: no clamping.
    kolmoPredictArea(form, out, ref.pixels + by * ref.pitch + bx * bpp, ref.pitch, w, h, bpp, hx, hy);
    return;
  }
  for (int j = 0; j < h; ++j) {
    const uint8_t* l0 = ref.pixels + Clamp(by + j, 0, ref.height - 1) * ref.pitch;
    const uint8_t* l1 = ref.pixels + Clamp(by + j + hy, 0, ref.height - 1) * ref.pitch;
    uint8_t* o = out + j * kEdge * bpp;
    for (int i = 0; i < w; ++i) {
      const int c0 = Clamp(bx + i, 0, ref.width - 1) * bpp;
      const int c1 = Clamp(bx + i + hx, 0, ref.width - 1) * bpp;
      for (int k = 0; k < bpp; ++k) {
        const int top = (l0[c0 + k] + l0[c1 + k]) >> 1;
        if (hy == 0) {
          o[i * bpp + k] = static_cast<uint8_t>(top);
        } else {
          const int bottom = (l1[c0 + k] + l1[c1 + k]) >> 1;
          o[i * bpp + k] = static_cast<uint8_t>((top + bottom) >> 1);
        }
      }
    }
  }
}

// Coarse offsets run over an 18 x 18 grid of odd values; index in the
// Part's scan order (lines of dy, then dx).
constexpr int kGridSide = kCoarseReach + 1;
int GridIndex(int dx, int dy) { return ((dy + kCoarseReach) >> 1) * kGridSide + ((dx + kCoarseReach) >> 1); }

// A coarse offset found for a neighbouring macroblock, tried first.
struct Offset {
  int dx;
  int dy;
};

// Motion search of one macroblock in one reference: the vector, the
// coarse offset it came from and the prediction (16 pixels a line).
//
// The coarse winner is the scan's first candidate of least absolute
// difference below (0, 0)'s. Candidates are visited in any order (the
// hints first, where the winner usually lies) and the winner kept by
// (difference, scan index): an earlier candidate replaces it on an equal
// difference, a later one only on a smaller. The bound handed to the
// measure stops a candidate as soon as it cannot win.
void Search(KolmoMotionForm form, const Frame& cur, const Frame& ref, const KolmoAreaSums& refSums, int x, int y,
            int w, int h, int bytes, const Offset* hints, int hintCount, Offset* coarse, int* vx, int* vy,
            uint8_t* prediction) {
  *vx = 0;
  *vy = 0;
  *coarse = {0, 0};
  if (w < kEdge || h < kEdge) {
    Predict(form, prediction, ref, x, y, w, h, 0, 0);
    return;
  }
  const int bpp = cur.bpp;
  const Area area = AreaAt(cur, x, y);
  auto inside = [&](int dx, int dy) {
    return x + dx >= 0 && y + dy >= 0 && x + dx + kEdge <= ref.width && y + dy + kEdge <= ref.height;
  };
  alignas(32) uint8_t packed[kEdge * kEdge * 4];
  kolmoPackArea16(packed, area.p, area.pitch, bpp, bytes);
  int32_t sums[4];
  kolmoPackedAreaSums(sums, packed, bpp, bytes);
  auto sad = [&](int dx, int dy, int64_t bound) {
    const Area candidate = AreaAt(ref, x + dx, y + dy);
    return kolmoSad16x16(form, packed, candidate.p, candidate.pitch, bpp, bytes, bound);
  };

  const int64_t s0 = sad(0, 0, INT64_MAX);
  int cx = 0;
  int cy = 0;
  int64_t best = s0;
  int bestIndex = -1;  // (0, 0) comes before the grid
  bool visited[kGridSide * kGridSide] = {};
  // Measures grid candidate (dx, dy) unless its lower bound (area sums,
  // -1 for none) shows that it cannot win.
  auto consider = [&](int dx, int dy, int64_t lowerBound) {
    const int index = GridIndex(dx, dy);
    if (visited[index]) return;
    visited[index] = true;
    const int64_t bound = index < bestIndex ? best + 1 : best;
    if (lowerBound >= bound) return;
    const int64_t s = sad(dx, dy, bound);
    if (s < bound) {
      best = s;
      bestIndex = index;
      cx = dx;
      cy = dy;
    }
  };
  for (int i = 0; i < hintCount; ++i)
    if ((hints[i].dx != 0 || hints[i].dy != 0) && inside(hints[i].dx, hints[i].dy)) consider(hints[i].dx, hints[i].dy, -1);
  // Grid candidates sit at odd positions: one line of them at a time, the
  // area sums bound their differences from below.
  const int dxFirst = std::max(-kCoarseReach, ((-x) | 1));
  const int dxLast = std::min(kCoarseReach, ref.width - kEdge - x);
  for (int dy = -kCoarseReach; dy <= kCoarseReach; dy += 2) {
    if (y + dy < 0 || y + dy + kEdge > ref.height || dxFirst > dxLast) continue;
    int32_t lower[kGridSide];
    const int count = (dxLast - dxFirst) / 2 + 1;
    if (refSums.table != nullptr) {
      const size_t entry = size_t((y + dy - 1) / 2) * refSums.columns + size_t((x + dxFirst - 1) / 2);
      kolmoAreaSumsDistances(form, sums, refSums.table + 4 * entry, count, lower);
    } else {
      std::fill_n(lower, count, -1);
    }
    for (int i = 0; i < count; ++i) consider(dxFirst + 2 * i, dy, lower[i]);
  }
  if ((cx != 0 || cy != 0) && DifferenceVariance(form, area, AreaAt(ref, x + cx, y + cy), kEdge, kEdge, bpp) >
                                  DifferenceVariance(form, area, AreaAt(ref, x, y), kEdge, kEdge, bpp)) {
    cx = 0;
    cy = 0;
    best = s0;
  }
  *coarse = {cx, cy};

  // The first neighbour of least difference wins, and only a difference
  // below 5/4 of the coarse one counts: neighbours at or above that bound
  // are not measured to the end.
  static const int8_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  const int64_t threshold = (5 * best) / 4;
  int64_t refined = threshold;
  int rx = 0;
  int ry = 0;
  bool found = false;
  for (const auto& n : kNeighbours) {
    if (!inside(cx + n[0], cy + n[1])) continue;
    const int64_t s = sad(cx + n[0], cy + n[1], refined);
    if (s < refined) {
      refined = s;
      rx = n[0];
      ry = n[1];
      found = true;
    }
  }
  *vx = 2 * cx;
  *vy = 2 * cy;
  if (found) {
    *vx += rx;
    *vy += ry;
  }
  *vx = Clamp(*vx, -kVectorLimit, kVectorLimit);
  *vy = Clamp(*vy, -kVectorLimit, kVectorLimit);
  Predict(form, prediction, ref, x, y, w, h, *vx, *vy);
}

void HalveArea(const Frame& cur, int x, int y, int w, int h) {
  for (int j = 0; j < h; ++j) {
    uint8_t* c = cur.pixels + (y + j) * cur.pitch + x * cur.bpp;
    for (int i = 0; i < w * cur.bpp; ++i) c[i] = static_cast<uint8_t>(c[i] >> 1);
  }
}

bool SameShape(const MGLImageBuffer* a, const MGLImageBuffer* b) {
  return a->info.width == b->info.width && std::abs(a->info.height) == std::abs(b->info.height) &&
         a->info.depth == b->info.depth;
}

bool Usable(const MGLImageBuffer* image) {
  return image != nullptr && image->pixels != nullptr && (image->info.depth == 24 || image->info.depth == 32) &&
         image->info.width > 0 && image->info.height != 0;
}

// What every macroblock of one analysis reads and where it writes: its
// own mode, vector entries, coarse offsets, error and change, and its own
// area of the current frame.
struct Analysis {
  KolmoMotionForm form;
  Frame cur;
  Frame prev;
  Frame nxt;
  bool bidirectional;
  int bytes;
  uint32_t across;
  uint32_t down;
  KolmoAreaSums sums[2];
  std::vector<Offset>* coarse;  // two
  ZRIMotionData* motion;
  double* errors;    // per macroblock
  int32_t* changes;  // per macroblock: the residual change, 0 for intra
};

// One thread's buffers: the three predictions and the hints.
struct AnalysisScratch {
  uint32_t row = 0;
  uint8_t p1[kEdge * kEdge * 4];
  uint8_t p2[kEdge * kEdge * 4];
  uint8_t p3[kEdge * kEdge * 4];
  Offset hints[2][3];
};

int HintsAt(const Analysis& a, const std::vector<Offset>& found, Offset* out, uint32_t mx, uint32_t my) {
  int n = 0;
  if (mx > 0) out[n++] = found[size_t{my} * a.across + mx - 1];
  if (my > 0) {
    out[n++] = found[size_t{my - 1} * a.across + mx];
    if (mx + 1 < a.across) out[n++] = found[size_t{my - 1} * a.across + mx + 1];
  }
  return n;
}

// Macroblock (mx, my): its search reads the coarse offsets of its left,
// upper and upper-right neighbours, nothing else any other macroblock
// writes.
void AnalyzeMacroBlock(const Analysis& a, AnalysisScratch& t, uint32_t mx, uint32_t my) {
  const KolmoMotionForm form = a.form;
  const Frame& cur = a.cur;
  const int bytes = a.bytes;
  uint8_t* const p1 = t.p1;
  uint8_t* const p2 = t.p2;
  uint8_t* const p3 = t.p3;
  const int x = static_cast<int>(mx) * kEdge;
  const int y = static_cast<int>(my) * kEdge;
  const int w = std::min(kEdge, cur.width - x);
  const int h = std::min(kEdge, cur.height - y);
  const double area = double(w) * h;
  const Area here = AreaAt(cur, x, y);
  const size_t index = size_t{my} * a.across + mx;
  const Area predicted[3] = {{p1, kEdge * cur.bpp}, {p2, kEdge * cur.bpp}, {p3, kEdge * cur.bpp}};

  const int64_t v0 = AreaVariance(form, here, w, h, cur.bpp);
  int v[4] = {0, 0, 0, 0};
  Search(form, cur, a.prev, a.sums[0], x, y, w, h, bytes, t.hints[0], HintsAt(a, a.coarse[0], t.hints[0], mx, my),
         &a.coarse[0][index], &v[0], &v[1], p1);
  const int64_t e1 = DifferenceVariance(form, here, predicted[0], w, h, cur.bpp);
  const int64_t s1 = Sad(form, here, predicted[0], w, h, cur.bpp, bytes);
  double error = std::sqrt(double(e1) / area);

  uint8_t mode = kZRIModeForward;
  const uint8_t* prediction = p1;
  if (!a.bidirectional) {
    const bool predictable = e1 <= kVarianceCeiling && (e1 < v0 || e1 <= kVarianceAccepted);
    if (!predictable) {
      mode = kZRIModeIntra;
      prediction = nullptr;
      v[0] = v[1] = 0;
    }
  } else {
    Search(form, cur, a.nxt, a.sums[1], x, y, w, h, bytes, t.hints[1], HintsAt(a, a.coarse[1], t.hints[1], mx, my),
           &a.coarse[1][index], &v[2], &v[3], p2);
    const int64_t s2 = Sad(form, here, predicted[1], w, h, cur.bpp, bytes);
    error = (error + std::sqrt(double(DifferenceVariance(form, here, predicted[1], w, h, cur.bpp)) / area)) * 0.5;
    kolmoAverageBytes(form, p3, p1, p2, sizeof t.p3);
    const int64_t e3 = DifferenceVariance(form, here, predicted[2], w, h, cur.bpp);
    const int64_t s3 = Sad(form, here, predicted[2], w, h, cur.bpp, bytes);
    // One reference alone when the average is poor or when either side
    // is three times better than the other (symmetric, so that the
    // average stays reachable).
    const bool single = e3 > kVarianceCeiling || (e3 >= v0 && e3 > kVarianceAccepted) || s3 > s1 || s3 > s2 ||
                        3 * s1 <= s2 || 3 * s2 <= s1;
    if (!single) {
      mode = kZRIModeBidirectional;
      prediction = p3;
    } else if (s1 <= s2) {
      v[2] = v[3] = 0;
    } else {
      mode = kZRIModeBackward;
      prediction = p2;
      v[0] = v[1] = 0;
    }
  }

  if (prediction == nullptr) {
    HalveArea(cur, x, y, w, h);
    a.changes[index] = 0;
  } else {
    a.changes[index] = kolmoFormResidual(form, cur.pixels + y * cur.pitch + x * cur.bpp, cur.pitch, prediction, w, h,
                                         cur.bpp, bytes);
  }
  a.errors[index] = error;
  a.motion->modes[index] = mode;
  for (int k = 0; k < 4; ++k) a.motion->vectors[index * 4 + k] = static_cast<uint8_t>(v[k]);
}

// Rows of one analysis on the parallel loop, as a wavefront: rows are
// handed out in order and macroblock (mx, my) starts once row my - 1 has
// done its columns up to mx + 1, the neighbours its hints come from. A row
// only waits for rows handed out before it, so the lowest unfinished row
// always goes on.
class AnalysisRowProc : public MSystem::SParallelProcedure {
 public:
  AnalysisRowProc(const Analysis& analysis, std::atomic<uint32_t>* done) : m_analysis(analysis), m_pDone(done) {}

  bool PrepareProcedure(void* context) override {
    if (m_nNextRow >= m_analysis.down) return false;
    static_cast<AnalysisScratch*>(context)->row = m_nNextRow++;
    return true;
  }

  void RunProcedure(void* context) override {
    AnalysisScratch& t = *static_cast<AnalysisScratch*>(context);
    const uint32_t my = t.row;
    const uint32_t across = m_analysis.across;
    for (uint32_t mx = 0; mx < across; ++mx) {
      if (my > 0) {
        const uint32_t needed = std::min(mx + 2, across);
        for (uint32_t spins = 0; m_pDone[my - 1].load(std::memory_order_acquire) < needed; ++spins)
          if (spins >= 64) MSystem::SleepMilliSec(0);
      }
      AnalyzeMacroBlock(m_analysis, t, mx, my);
      m_pDone[my].store(mx + 1, std::memory_order_release);
    }
  }

 private:
  const Analysis& m_analysis;
  std::atomic<uint32_t>* m_pDone;
  uint32_t m_nNextRow = 0;
};

}  // namespace


void ZRIMotionData::Clear() {
  modes.clear();
  vectors.clear();
  referenceKind = 0;
  macroblocks = 0;
  intraCount = 0;
  meanError = 0.0;
  largestError = 0.0;
}

void zriAverageImages(MGLImageBuffer* destination, const MGLImageBuffer* first, const MGLImageBuffer* second) {
  if (!Usable(destination) || !Usable(first) || !Usable(second)) return;
  if (!SameShape(destination, first) || !SameShape(destination, second)) return;
  const Frame d = FrameOf(destination);
  const Frame a = FrameOf(first);
  const Frame b = FrameOf(second);
  const size_t row = static_cast<size_t>(d.width) * d.bpp;
  const KolmoMotionForm form = kolmoMotionForm((MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0);
  for (int y = 0; y < d.height; ++y)
    kolmoAverageBytes(form, d.pixels + y * d.pitch, a.pixels + y * a.pitch, b.pixels + y * b.pitch, row);
}

int32_t zriAnalyzeDifferentialFrame(ZRIMotionData* motion, int32_t headerWidth, int32_t headerHeight,
                                    MGLImageBuffer* current, const MGLImageBuffer* previous, int32_t* largestChange,
                                    const MGLImageBuffer* next, uint32_t threads) {
  if (!Usable(current) || !Usable(previous) || !SameShape(current, previous)) return 1;
  if (current->info.width != headerWidth || std::abs(current->info.height) != std::abs(headerHeight)) return 1;
  if (next != nullptr && (!Usable(next) || !SameShape(current, next))) return 1;

  const Frame cur = FrameOf(current);
  const Frame prev = FrameOf(previous);
  Frame nxt{};
  if (next != nullptr) nxt = FrameOf(next);
  const bool alpha = cur.bpp == 4 && (cur.format & MirelGL::formatFlagAlpha) != 0;
  const int bytes = alpha ? 4 : 3;

  const uint32_t across = static_cast<uint32_t>(cur.width + kEdge - 1) / kEdge;
  const uint32_t down = static_cast<uint32_t>(cur.height + kEdge - 1) / kEdge;
  const uint32_t count = across * down;
  // Each macroblock's error and change, summed in raster order afterwards.
  std::vector<double> errors;
  std::vector<int32_t> changes;
  std::unique_ptr<std::atomic<uint32_t>[]> done;
  std::vector<AnalysisScratch> scratch;
  // The current frame is read and written macroblock by macroblock; a
  // reference that is the current frame itself is read in raster order.
  const bool aliased = cur.pixels == prev.pixels || (next != nullptr && cur.pixels == nxt.pixels);
  const uint32_t workers =
      aliased || down < 2 ? 1 : std::min({threads, down, MSystem::SParallelProcedure::kMaxContexts});
  try {
    errors.assign(count, 0.0);
    changes.assign(count, 0);
    scratch.resize(std::max(workers, 1u));
    if (workers >= 2) {
      done.reset(new std::atomic<uint32_t>[down]);
      for (uint32_t r = 0; r < down; ++r) done[r].store(0, std::memory_order_relaxed);
    }
  } catch (const std::bad_alloc&) {
    return 1;
  }
  motion->modes.assign(count, 0);
  motion->vectors.assign(size_t{count} * 4, 0);
  motion->referenceKind = next != nullptr ? kZRIReferenceBidirectional : kZRIReferenceForward;
  motion->intraCount = 0;
  motion->largestError = 0.0;

  Analysis a{};
  a.form = kolmoMotionForm((MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0);
  a.cur = cur;
  a.prev = prev;
  a.nxt = nxt;
  a.bidirectional = next != nullptr;
  a.bytes = bytes;
  a.across = across;
  a.down = down;
  a.motion = motion;
  a.errors = errors.data();
  a.changes = changes.data();
  // Each reference's coarse offsets so far: the left, upper and upper-right
  // neighbours' are tried first.
  std::vector<Offset> coarse[2];
  coarse[0].assign(count, Offset{0, 0});
  if (next != nullptr) coarse[1].assign(count, Offset{0, 0});
  a.coarse = coarse;
  // Each reference's area sums; without memory for them every candidate is
  // measured.
  std::vector<int32_t>* sumTables = motion->scratch;
  const Frame* references[2] = {&prev, next != nullptr ? &nxt : nullptr};
  for (int r = 0; r < 2; ++r) {
    if (references[r] == nullptr) continue;
    try {
      sumTables[r].resize(kolmoOddAreaSumsSize(cur.width, cur.height));
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (!sumTables[r].empty())
      a.sums[r] = kolmoOddAreaSums(sumTables[r].data(), references[r]->pixels, references[r]->pitch, cur.width,
                                   cur.height, cur.bpp, bytes);
  }

  if (workers >= 2) {
    AnalysisRowProc rows(a, done.get());
    void* contexts[MSystem::SParallelProcedure::kMaxContexts];
    for (uint32_t i = 0; i < workers; ++i) contexts[i] = &scratch[i];
    rows.Execute(contexts, workers);
  } else {
    for (uint32_t my = 0; my < down; ++my)
      for (uint32_t mx = 0; mx < across; ++mx) AnalyzeMacroBlock(a, scratch[0], mx, my);
  }

  int32_t change = 0;
  double errorSum = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    if (motion->modes[i] == kZRIModeIntra) ++motion->intraCount;
    change = std::max(change, changes[i]);
    errorSum += errors[i];
    motion->largestError = std::max(motion->largestError, errors[i]);
  }

  // Difference the entries: within rows right to left, then rows bottom up.
  uint8_t* vec = motion->vectors.data();
  for (uint32_t my = 0; my < down; ++my)
    for (uint32_t mx = across - 1; mx >= 1; --mx)
      for (int k = 0; k < 4; ++k) {
        const size_t i = (size_t{my} * across + mx) * 4 + k;
        vec[i] = static_cast<uint8_t>(vec[i] - vec[i - 4]);
      }
  for (uint32_t my = down - 1; my >= 1; --my)
    for (size_t i = size_t{my} * across * 4; i < size_t{my + 1} * across * 4; ++i)
      vec[i] = static_cast<uint8_t>(vec[i] - vec[i - size_t{across} * 4]);

  motion->macroblocks = count;
  motion->meanError = errorSum / double(count - motion->intraCount + 1);
  *largestChange = motion->intraCount == count ? kZRIChangeAllIntra : change;
  return 0;
}

}  // namespace Kolmo
