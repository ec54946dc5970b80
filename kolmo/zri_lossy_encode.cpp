// Lossy ZRI encoding steps; layout and rules in zri_lossy_encode.h.
#include "kolmo/zri_lossy_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/mirelgl/mgl_image_buffer.h"
#include "kolmo/kolmo_transform_helpers.h"
#include "kolmo/zri_lossy_tables.h"
#include "simd/kolmo_forward_transform.h"
#include "system/s_system.h"
#include "zsl/zsl_processor.h"

namespace Kolmo {

namespace {

// Each channel owns one run of 9 x 64 = 576 floats in the grid, so sample i of position p in
// channel c sits at c x 576 + p x 64 + i.
constexpr uint32_t kGridPositions = 9;
constexpr uint32_t kBlockSamples = 64;
constexpr uint32_t kGridPlane = kGridPositions * kBlockSamples;
constexpr float kCoefficientScale = 0.25f;
// At or below this, SetEntry skips the reciprocal and takes the largest divisor, which avoids
// dividing by zero when a scale is 0.
constexpr float kSmallestProduct = 0.0001f;
// The stream stores divisor - 1 in one byte, so 256 is the largest divisor that a code can carry.
constexpr int32_t kLargestDivisor = 256;
constexpr int32_t kLowestCounterExponent = -4;
// Takes the place of the counter's exponent for an intra macroblock of a difference frame.
// zriExponentScale(-3) is 1 / (0.25 x 1.5), about 2.67, so its coefficients are quantised more
// finely.
constexpr int32_t kIntraExponent = -3;
// Lapped transform: multipliers of lines 1 to 4 of a block.
constexpr uint32_t kLappedFirstPosition = 8;
constexpr uint32_t kLappedEndPosition = 40;
constexpr float kLappedOddColumn = 1.75f;
constexpr float kLappedEvenColumn = 1.4f;

// Grid positions of the coded blocks (top left, top right, bottom left,
// bottom right).
constexpr uint32_t kDCTPositions[4] = {4, 5, 7, 8};
constexpr uint32_t kLappedPositions[4] = {0, 1, 3, 4};

// kZRIZigzag gives the raster position of a zigzag index; this gives the zigzag index of a raster
// position. It fills completely only because the zigzag is a permutation of 0 to 63.
struct InverseZigzag {
  uint8_t index[64];
  InverseZigzag() {
    for (uint8_t i = 0; i < 64; ++i) index[kZRIZigzag[i]] = i;
  }
};
const InverseZigzag kInverseZigzag;

// Rounds the wanted multiplier to the reciprocal of a whole divisor, so that multiplier and code
// describe the same step. With q = 0.3, 1 / q = 3.33 gives divisor 3, multiplier 0.333 and code 2.
// A q above 2 would round to divisor 0 and is held at 1.
void SetEntry(ZRIQuantizationTable* table, uint32_t i, float q) {
  int32_t divisor = kLargestDivisor;
  if (q > kSmallestProduct) divisor = static_cast<int32_t>(std::clamp(std::lround(1.0f / q), 1L, long{kLargestDivisor}));
  table->multiplier[i] = 1.0f / static_cast<float>(divisor);
  table->code[i] = static_cast<uint8_t>(divisor - 1);
}

// Channel, block line and block column inside the macroblock of block l.
struct BlockPlace {
  uint32_t channel;
  uint32_t line;
  uint32_t column;
};

BlockPlace PlaceOf(uint32_t samplingFlags, uint32_t l) {
  if (samplingFlags == kZRISamplingHalfChroma) {
    if (l == 4) return {1, 0, 0};
    if (l == 5) return {2, 0, 0};
    if (l >= 6) l += 6;  // alpha: channel 3's blocks 12 to 15
  }
  return {l / 4, (l % 4) / 2, l % 2};
}

float Mean(const float* block) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < kBlockSamples; ++i) sum += block[i];
  return sum / static_cast<float>(kBlockSamples);
}

}  // namespace

// Exponents 0, 1, 2, 3, 4 divide by 1, 1.5, 2, 3, 4, so two steps are always a factor of 2.
// Negative exponents enlarge: -1 shifts down to -1 and is odd, giving 1 / (0.5 x 1.5) = 1.33.
float zriExponentScale(int32_t exponent) {
  const float odd = (exponent & 1) ? 1.5f : 1.0f;
  return 1.0f / (std::ldexp(1.0f, exponent >> 1) * odd);
}

// The first two checks leave the state untouched. A later return of 1 comes after the header
// fields have been replaced and perhaps some buffers resized, so the state is usable again only
// after a Setup that returns 0.
int32_t ZRILossyEncodeState::Setup(const ZRIImageInfo& info, const ZRIImageLayout& layout) {
  if (layout.lossless || info.architecture != kZRIArchitectureGamma) return 1;
  if (layout.blocksPerMacroblock == 0 || layout.blocksPerMacroblock > kZRIMaxBlocksPerMacroblock) return 1;
  header = info;
  channels = layout.channels;
  samplingFlags = info.samplingFlags;
  blocks = layout.blocksPerMacroblock;
  setupAcross = layout.blocksPerRow;
  setupDown = layout.blockRows;
  // Widened before the multiplication, since the product of two 32-bit counts may not fit 32 bits.
  const uint64_t macroblocks = uint64_t{setupAcross} * setupDown;
  const uint64_t coefficients = macroblocks * blocks * kBlockSamples;
  // The kept float coefficients are the largest buffer.
  if (coefficients * sizeof(float) > MirelGL::mglImageMaxBlockBytes) return 1;
  try {
    grid.assign(size_t{channels} * kGridPlane, 0.0f);
    // Sized for the largest macroblock whatever the layout, while kept and quantized use the real
    // block count as their stride.
    work.assign(size_t{kZRIMaxBlocksPerMacroblock} * kBlockSamples, 0.0f);
    kept.assign(coefficients, 0.0f);
    quantized.assign(coefficients, 0);
    exponents.assign(macroblocks * 2, 0);
    plans.assign(macroblocks, ZRIMacroBlockPlan{});
    rowState.assign(size_t{setupAcross} * channels * 2 * kBlockSamples, 0.0f);
    columnState.assign(size_t{channels} * 2 * kBlockSamples, 0.0f);
    tableTree = std::make_unique<AdaptiveHuffmanTree>();
  } catch (const std::bad_alloc&) {
    return 1;
  }
  motion.Clear();
  return 0;
}

void ZRILossyEncodeState::BeginImage(uint32_t flags) {
  imageFlags = flags;
  // A difference frame is coded with the DCT even when the header names the lapped transform. The
  // macroblock counts below follow the transformation in force, not the header's.
  transformation = (flags & kZRILossyDifference) ? kZRITransformDCT : header.transformation;
  const uint32_t extra = transformation == kZRITransformLOT ? 1 : 0;
  // A negative height is negated in unsigned arithmetic, which is also defined for the lowest
  // int32_t value. A height of -480 gives 480.
  const uint32_t height = header.height < 0 ? 0u - static_cast<uint32_t>(header.height) : header.height;
  // Rounds up to whole macroblocks: a width of 100 gives 115 >> 4 = 7, or 8 with the lapped
  // transform's additional one.
  across = ((static_cast<uint32_t>(header.width) + 15) >> 4) + extra;
  down = ((height + 15) >> 4) + extra;
}

// Reads the transformation in force, so BeginImage must come first. A larger scale gives larger
// multipliers and so smaller divisors, which means finer steps and more coded data.
void ZRILossyEncodeState::MakeQuantizationTables(const IMAGE_ENCODE_PARAMETER& p, float scale) {
  const float scales[2][3] = {{p.lumaLowScale, p.lumaMiddleScale, p.lumaHighScale},
                              {p.chromaLowScale, p.chromaMiddleScale, p.chromaHighScale}};
  for (uint32_t g = 0; g < 2; ++g) {
    const float low = scales[g][0] * scale;
    const float middle = scales[g][1] * scale;
    const float high = scales[g][2] * scale;
    ZRIQuantizationTable* table = &tables[g];
    for (uint32_t k = 0; k < 64; ++k) {
      const double a = k / 8;
      const double b = k % 8;
      const double s = a + b;
      // Weighs entries by how a and b share their sum: 1 when either is 0, down to 0.5 when they
      // are equal. The test for s = 0 avoids 0 / 0 at the first entry.
      const double w = s == 0 ? 1.0 : (a / s) * (a / s) + (b / s) * (b / s);
      // Up to s = 6 the value climbs from low to middle along a power curve; beyond that it moves
      // on towards high, reaches it at s = 8 and passes it by 1.75 times the distance at s = 14.
      // For k = 27, a = b = 3 and s = 6, so the product is middle x 0.5.
      const double o = s <= 6 ? low + (middle - low) * std::pow(s / 6.0, 0.7) : middle + (high - middle) * (s * 0.125);
      SetEntry(table, k, static_cast<float>(o * w));
    }
    // Runs after the whole table is built because it starts from the already rounded multipliers.
    // Divisor 7 becomes 7 / 1.75 = 4 in an odd column and 7 / 1.4 = 5 in an even one, and SetEntry
    // renews the code as well.
    if (transformation == kZRITransformLOT) {
      for (uint32_t position = kLappedFirstPosition; position < kLappedEndPosition; ++position) {
        const uint32_t i = kInverseZigzag.index[position];
        const float factor = (position & 1) ? kLappedOddColumn : kLappedEvenColumn;
        SetEntry(table, i, table->multiplier[i] * factor);
      }
    }
  }
}

// Plan and coefficients live only on the stack here, so a macroblock quantised this way leaves
// nothing in kept or plans for RequantizeRange to work from.
void ZRILossyEncodeState::QuantizeMacroBlock(const float* coefficients, int8_t* out, int8_t* exponentBytes,
                                             const IMAGE_ENCODE_PARAMETER& p, uint32_t flags) const {
  float zigzag[kZRIMaxBlocksPerMacroblock * kBlockSamples];
  ZRIMacroBlockPlan plan;
  PlanMacroBlock(coefficients, zigzag, &plan, p, flags);
  QuantizePlanned(zigzag, plan, out, exponentBytes, flags);
}

// Judges each block by its DC, its first two AC coefficients and two band averages. No
// quantisation table is read, which is what lets the plan stay valid when rate control rebuilds
// the tables.
void ZRILossyEncodeState::PlanMacroBlock(const float* coefficients, float* zigzag, ZRIMacroBlockPlan* plan,
                                         const IMAGE_ENCODE_PARAMETER& p, uint32_t flags) const {
  const bool difference = (flags & kZRILossyDifference) != 0;
  int32_t* counter = plan->counter;
  counter[0] = counter[1] = 0;
  // All blocks are reordered before any is judged, because the sums below are taken over up to
  // four consecutive zigzag blocks at once.
  for (uint32_t l = 0; l < blocks; ++l) {
    const float* c = coefficients + l * kBlockSamples;
    float* zl = zigzag + l * kBlockSamples;
    for (uint32_t i = 0; i < 64; ++i) zl[i] = c[kZRIZigzag[i]];
  }
  // The magnitude sums of coefficients 1 to 27 and 28 to 63, four blocks
  // at a time.
  float sums1[4];
  float sums2[4];
  for (uint32_t l = 0; l < blocks; ++l) {
    const float* zl = zigzag + l * kBlockSamples;
    const uint32_t g = zriLossyBlockTable(samplingFlags, l);
    int32_t L = g == 0 ? p.lumaLowPass : p.chromaLowPass;
    int32_t N = g == 0 ? p.lumaCoefficientLimit : p.chromaCoefficientLimit;
    const float D = std::fabs(zl[0]);
    const float A = (std::fabs(zl[1]) + std::fabs(zl[2])) / 2;
    float m1 = 0.0f;
    float m2 = 0.0f;
    // Refilled at blocks 0, 4, 8 and so on. With six blocks the second call covers only the two
    // that are left.
    if (l % 4 == 0) kolmoZigzagMagnitudeSums(zl, std::min(4u, blocks - l), sums1, sums2);
    m1 = sums1[l % 4];
    m2 = sums2[l % 4];
    m1 /= 27;
    m2 /= 36;
    // Little detail beside a dominant DC: the DCT's low-pass strength drops by one. An all-zero
    // block also lands here, since every comparison is then 0 >= 0.
    if (m1 >= 4 * m2 && D >= 64 * m1) {
      if (transformation == kZRITransformDCT && L > 0) --L;
    } else if (2 * m2 > m1) {
      if (difference) {
        if (3 * m1 > D) {
          L /= 2;
          N = (N + 64) / 2;
        }
      } else if (8 * m1 > D || (8 * A >= D && 3 * m1 > A)) {
        L /= 2;
        N = 64;
        counter[g] -= 2;
      } else if (16 * m1 > D || (16 * A >= D && 3 * m1 > A)) {
        if (L > 0) --L;
        N = (N + 64) / 2;
        counter[g] -= 1;
      }
    }
    plan->lowPass[l] = L;
    plan->limit[l] = N;
  }
}

// Works in a fixed order: exponents per group, quantisation, low-pass, coefficient limit, then DC
// differences. It writes only to out and exponentBytes, so calls with different targets don't
// disturb one another.
void ZRILossyEncodeState::QuantizePlanned(const float* zigzag, const ZRIMacroBlockPlan& plan, int8_t* out,
                                          int8_t* exponentBytes, uint32_t flags) const {
  const bool difference = (flags & kZRILossyDifference) != 0;
  const bool simd = (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0;
  const int32_t* counter = plan.counter;
  uint32_t group[kZRIMaxBlocksPerMacroblock];
  for (uint32_t l = 0; l < blocks; ++l) group[l] = zriLossyBlockTable(samplingFlags, l);
  float scale[2];
  for (uint32_t g = 0; g < 2; ++g) {
    int32_t e = 0;
    // The counter sums over the group's blocks. A sum of -1 still gives exponent 0, -2 gives -1,
    // and four strongly detailed blocks with -8 are held at -4.
    if (counter[g] < 0) e = std::max(counter[g] + 1, kLowestCounterExponent);
    // The macroblock's own flags and the call's flags differ only when MacroBlockFlags has removed
    // the difference flag, which is how an intra macroblock is recognised here.
    if (!difference && (imageFlags & kZRILossyDifference)) e = kIntraExponent;
    const float s = zriExponentScale(e);
    float largest = 0.0f;
    for (uint32_t l = 0; l < blocks; ++l)
      if (group[l] == g)
        largest = kolmoLargestScaledCoefficient(zigzag + l * kBlockSamples, tables[g].multiplier, s, largest, simd);
    // Raises the exponent when the group's largest value is too big for a signed byte. From e = 0,
    // 180 takes one step and becomes 120. 500 is halved twice to 125 and ends at e = 4. 300 is
    // halved to 75, below 96, so one step is given back: e = 3 and the value is 100.
    if (largest > 128.0f) {
      if (largest <= 192.0f) {
        e += 1;
      } else {
        // The bound on e ends the loop for huge or infinite values and keeps the result within
        // int8_t.
        while (largest > 128.0f && e < 120) {
          largest *= 0.5f;
          e += 2;
        }
        if (largest < 96.0f) e -= 1;
      }
    }
    scale[g] = zriExponentScale(e);
    exponentBytes[g] = static_cast<int8_t>(e);
  }

  for (uint32_t l = 0; l < blocks; ++l) {
    const uint32_t g = group[l];
    const float* m = tables[g].multiplier;
    float v[64];
    int8_t* q = out + l * kBlockSamples;
    kolmoQuantizeCoefficients(zigzag + l * kBlockSamples, m, scale[g], v, q, simd);
    const int32_t L = plan.lowPass[l];
    if (L != 0) {
      // Clears weak coefficients 3 to 7 by comparing the float values, not the quantised ones. L =
      // 2 starts at 1.2 and rises by 0.025 per coefficient to 1.3, so values near 1 vanish.
      // Difference macroblocks use a threshold 0.6 higher.
      float t = 0.6f * static_cast<float>(L);
      if (difference) {
        for (uint32_t k = 0; k < 3; ++k)
          if (std::fabs(v[k]) < 0.7f) {
            q[k] = 0;
            break;
          }
        t += 0.6f;
      }
      for (uint32_t k = 3; k <= 7; ++k) {
        if (std::fabs(v[k]) < t) q[k] = 0;
        t += 0.8f * static_cast<float>(L) / 64.0f;
      }
    }
    // A limit of 64 keeps everything and a limit of 0 clears the DC too. This has to happen before
    // the DC differences, which must be taken from the final values.
    const int32_t keep = std::clamp(plan.limit[l], 0, 64);
    for (int32_t k = keep; k < 64; ++k) q[k] = 0;
  }

  if (transformation == kZRITransformDCT) {
    uint32_t groupStarts[4];
    uint32_t groups = 0;
    // At full chroma resolution every channel has a group of four. At half, only channel 0 and
    // alpha do; the single chroma blocks 4 and 5 keep their DC as it is.
    if (samplingFlags == kZRISamplingFull) {
      for (uint32_t c = 0; c < channels; ++c) groupStarts[groups++] = 4 * c;
    } else {
      groupStarts[groups++] = 0;
      if (channels == 4) groupStarts[groups++] = 6;
    }
    for (uint32_t i = 0; i < groups; ++i) {
      int8_t* first = out + groupStarts[i] * kBlockSamples;
      // The first DC stays unchanged, so all three differences use the same base. With a first DC
      // of -100, a DC of 100 gives 200, stored as -56; adding -100 again modulo 256 returns 100.
      for (uint32_t j = 1; j < 4; ++j) {
        int8_t* dc = first + j * kBlockSamples;
        *dc = static_cast<int8_t>(static_cast<uint8_t>(*dc) - static_cast<uint8_t>(*first));
      }
    }
  }
}

// Copies the buffer sizes of grid and work, so Setup has to come first. If memory runs out, the
// workers already made are dropped and none remain.
int32_t ZRILossyEncodeState::SetupWorkers(uint32_t count) {
  workers.clear();
  if (count < 2) return 0;
  try {
    for (uint32_t i = 0; i < count; ++i) {
      auto worker = std::make_unique<ZRILossyRowWorker>();
      worker->grid.assign(grid.size(), 0.0f);
      worker->work.assign(work.size(), 0.0f);
      workers.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc&) {
    workers.clear();
    return 1;
  }
  return 0;
}

// Fills the state's own grid and work; TransformMacroBlock then works on that same buffer.
void ZRILossyEncodeState::GatherMacroBlock(const uint8_t* pixels, ptrdiff_t pitch, uint32_t bytesPerPixel,
                                           int32_t width, int32_t height, ZRILossyLoader loader, uint32_t mx,
                                           uint32_t my) {
  ZRILossyPicture picture;
  picture.pixels = pixels;
  picture.pitch = pitch;
  picture.bytesPerPixel = bytesPerPixel;
  picture.width = width;
  picture.height = height;
  picture.loader = loader;
  GatherMacroBlockInto(grid.data(), work.data(), picture, mx, my);
}

void ZRILossyEncodeState::CodeDCTRow(ZRILossyRowWorker& worker, const ZRILossyPicture& picture,
                                     const IMAGE_ENCODE_PARAMETER& p, uint32_t my) {
  const size_t stride = size_t{blocks} * kBlockSamples;
  const bool sse = (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0;
  int8_t blockwise[kZRIMaxBlocksPerMacroblock * kBlockSamples];
  for (uint32_t mx = 0; mx < across; ++mx) {
    const uint32_t index = my * across + mx;
    GatherMacroBlockInto(worker.grid.data(), worker.work.data(), picture, mx, my);
    kolmoForwardDCT8x8Blocks(worker.work.data(), blocks, kCoefficientScale, sse);
    // PlanMacroBlock writes its zigzag output straight into kept, so the coefficients needed by a
    // later requantisation are stored without a copy.
    float* keptBlocks = &kept[index * stride];
    const uint32_t flags = MacroBlockFlags(index);
    PlanMacroBlock(worker.work.data(), keptBlocks, &plans[index], p, flags);
    QuantizePlanned(keptBlocks, plans[index], blockwise, &exponents[size_t{index} * 2], flags);
    Interleave(blockwise, &quantized[index * stride]);
  }
}

// Loads the grid positions it needs, fills absent ones, converts colour in place and then picks
// the coded blocks. The order matters: filling works on the loaded channels, and the filled blocks
// are converted like the others.
void ZRILossyEncodeState::GatherMacroBlockInto(float* gridOut, float* workOut, const ZRILossyPicture& picture,
                                               uint32_t mx, uint32_t my) const {
  const uint8_t* const pixels = picture.pixels;
  const ptrdiff_t pitch = picture.pitch;
  const uint32_t bytesPerPixel = picture.bytesPerPixel;
  const int32_t width = picture.width;
  const int32_t height = picture.height;
  const ZRILossyLoader loader = picture.loader;
  const bool lapped = transformation == kZRITransformLOT;
  const bool signedSamples = (imageFlags & kZRILossyDifference) != 0;
  const bool simd = (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0;
  bool present[kGridPositions];
  uint8_t planes[4 * kBlockSamples];
  for (uint32_t p = 0; p < kGridPositions; ++p) {
    const uint32_t row = p / 3;
    const uint32_t column = p % 3;
    // Column 1 starts at the macroblock's own left edge and column 0 eight pixels before it: mx =
    // 2 gives 24, 32 and 40. Signed 64-bit arithmetic lets mx = 0 yield -8.
    const int64_t x0 = int64_t{16} * mx + 8 * (int64_t{column} - 1);
    const int64_t y0 = int64_t{16} * my + 8 * (int64_t{row} - 1);
    present[p] = !(column == 0 && mx == 0) && !(row == 0 && my == 0) && x0 < width && y0 < height;
    // Only the lapped transform looks past the macroblock's own blocks.
    if (!lapped && (row == 0 || column == 0)) continue;
    // The grid is reused between macroblocks, so an absent position must be overwritten or it
    // would keep the previous macroblock's samples. For a lapped grid the zeros are only a start
    // value.
    if (!present[p]) {
      for (uint32_t c = 0; c < channels; ++c)
        std::fill_n(&gridOut[c * kGridPlane + p * kBlockSamples], kBlockSamples, 0.0f);
      continue;
    }
    const uint32_t w = static_cast<uint32_t>(std::min<int64_t>(8, width - x0));
    const uint32_t h = static_cast<uint32_t>(std::min<int64_t>(8, height - y0));
    loader(planes, pixels + y0 * pitch + x0 * static_cast<ptrdiff_t>(bytesPerPixel), pitch, bytesPerPixel, 8, w, h);
    for (uint32_t c = 0; c < channels; ++c) {
      float* target = &gridOut[c * kGridPlane + p * kBlockSamples];
      const uint8_t* source = planes + c * kBlockSamples;
      if (w == 8 && h == 8) {
        kolmoBytesToFloats(target, source, kBlockSamples, signedSamples, simd);
        continue;
      }
      // A block cut by the right or bottom edge repeats its last real column and line: with w = 3,
      // columns 3 to 7 take column 2. Both w and h are at least 1 because the position is present.
      for (uint32_t y = 0; y < 8; ++y) {
        const uint8_t* line = source + std::min(y, h - 1) * 8;
        for (uint32_t x = 0; x < 8; ++x) {
          const uint8_t b = line[std::min(x, w - 1)];
          target[y * 8 + x] = signedSamples ? static_cast<float>(static_cast<int8_t>(b)) : static_cast<float>(b);
        }
      }
    }
  }

  if (lapped) {
    for (uint32_t p = 0; p < kGridPositions; ++p) {
      if (present[p]) continue;
      const uint32_t r = 3 * (p / 3);
      const uint32_t c = p % 3;
      // The middle of the same row is tried first, then the middle of the same column, the outer
      // positions of both, and at last the centre. In the top left macroblock, position 0 finds 1,
      // 3, 2 and 6 absent and takes 4. Filled positions are never marked present, so a mean comes
      // only from loaded samples.
      const uint32_t candidates[] = {r + 1, c + 3, r, c, r + 2, c + 6, 4};
      int32_t source = -1;
      for (uint32_t candidate : candidates)
        if (present[candidate]) {
          source = static_cast<int32_t>(candidate);
          break;
        }
      if (source < 0) {
        if (present[0] != present[8]) source = present[0] ? 0 : 8;
        else if (present[2] != present[6]) source = present[2] ? 2 : 6;
      }
      // With no source at all the position keeps the zeros written above.
      if (source < 0) continue;
      for (uint32_t ch = 0; ch < channels; ++ch) {
        const float mean = Mean(&gridOut[ch * kGridPlane + static_cast<uint32_t>(source) * kBlockSamples]);
        std::fill_n(&gridOut[ch * kGridPlane + p * kBlockSamples], kBlockSamples, mean);
      }
    }
  }

  if (channels >= 3) {
    if (lapped) {
      kolmoConvertBGRToYUVLanes(&gridOut[0], &gridOut[kGridPlane], &gridOut[2 * kGridPlane], kGridPlane, simd);
    } else {
      // Positions 4, 5 and 7, 8 are two runs of two blocks.
      for (uint32_t first : {4u, 7u}) {
        const size_t at = first * kBlockSamples;
        kolmoConvertBGRToYUVLanes(&gridOut[at], &gridOut[kGridPlane + at], &gridOut[2 * kGridPlane + at], 2 * kBlockSamples,
                                  simd);
      }
    }
  }

  // The decoder stores lapped output one block late at full chroma
  // resolution and one macroblock late at half: so the full-resolution
  // blocks of 0x00040101 are coded one block up and left, everything else
  // from the macroblock's own area.
  const bool shifted = lapped && samplingFlags == kZRISamplingHalfChroma;
  const uint32_t* positions = shifted ? kLappedPositions : kDCTPositions;
  float* out = workOut;
  auto copyBlocks = [&](uint32_t channel, float* target) {
    for (uint32_t j = 0; j < 4; ++j)
      std::memcpy(target + j * kBlockSamples, &gridOut[channel * kGridPlane + positions[j] * kBlockSamples],
                  kBlockSamples * sizeof(float));
  };
  if (samplingFlags == kZRISamplingFull) {
    for (uint32_t c = 0; c < channels; ++c) copyBlocks(c, out + 4 * c * kBlockSamples);
    return;
  }
  copyBlocks(0, out);
  if (channels < 3) return;
  for (uint32_t c = 1; c <= 2; ++c) {
    // Each chroma sample is the mean of 2 x 2 samples of the 16 x 16 area.
    const float* plane = &gridOut[c * kGridPlane];
    const float* quadrants[4];
    for (uint32_t q = 0; q < 4; ++q) quadrants[q] = plane + kDCTPositions[q] * kBlockSamples;
    kolmoHalfResolutionBlock(out + (3 + c) * kBlockSamples, quadrants, simd);
  }
  if (channels == 4) copyBlocks(3, out + 6 * kBlockSamples);
}

// Lapped blocks depend on state from the left and from above, so macroblocks must be passed left
// to right and rows top to bottom. The DCT has no such tie.
void ZRILossyEncodeState::TransformMacroBlock(uint32_t mx) {
  if (transformation != kZRITransformLOT) {
    // The shared DCT's results to the bit, in the order of the form the
    // processor flags select for it.
    kolmoForwardDCT8x8Blocks(work.data(), blocks, kCoefficientScale, (g_qlnProcessorFlags & QLN_PROCESSOR_SSE) != 0);
    return;
  }
  for (uint32_t l = 0; l < blocks; ++l) {
    float* block = &work[l * kBlockSamples];
    const BlockPlace place = PlaceOf(samplingFlags, l);
    // Blocks on the same line of a channel share one left state, and blocks in the same column
    // share one upper state. The order of l is therefore part of the result.
    float* left = &columnState[(place.channel * 2 + place.line) * kBlockSamples];
    float* upper = &rowState[((size_t{mx} * channels + place.channel) * 2 + place.column) * kBlockSamples];
    kolmoFloatLOT8x8(block, left, upper);
    for (uint32_t i = 0; i < kBlockSamples; ++i) block[i] *= kCoefficientScale;
  }
}

void ZRILossyEncodeState::ClearColumnState() { std::fill(columnState.begin(), columnState.end(), 0.0f); }

void ZRILossyEncodeState::ClearRowState() { std::fill(rowState.begin(), rowState.end(), 0.0f); }

// Motion data whose grid or mode count does not fit this call is ignored. The size check also
// keeps the index in MacroBlockFlags within modes.
bool ZRILossyEncodeState::CarriesMotion() const {
  return (imageFlags & kZRILossyDifference) != 0 && motion.Present() && motion.macroblocks == across * down &&
         motion.modes.size() == motion.macroblocks;
}

uint32_t ZRILossyEncodeState::MacroBlockFlags(uint32_t index) const {
  if (CarriesMotion() && motion.modes[index] == kZRIModeIntra) return imageFlags & ~kZRILossyDifference;
  return imageFlags;
}

void ZRILossyEncodeState::Interleave(const int8_t* blockwise, int8_t* out) const {
  kolmoInterleaveBlocks(out, blockwise, blocks, (MSystem::g_cpuFeatures & MSystem::CPU_FEATURE_SSE2) != 0);
}

void ZRILossyEncodeState::Requantize(const IMAGE_ENCODE_PARAMETER&) { RequantizeRange(0, across * down); }

// Expects the tables to be rebuilt already. Kept coefficients and plans are only read; exponents
// are chosen anew because the largest scaled value depends on the tables.
void ZRILossyEncodeState::RequantizeRange(uint32_t first, uint32_t end) {
  int8_t blockwise[kZRIMaxBlocksPerMacroblock * kBlockSamples];
  const size_t stride = size_t{blocks} * kBlockSamples;
  for (uint32_t index = first; index < end; ++index) {
    QuantizePlanned(&kept[index * stride], plans[index], blockwise, &exponents[size_t{index} * 2],
                    MacroBlockFlags(index));
    Interleave(blockwise, &quantized[index * stride]);
  }
}

// Returns 0 both when the limits are not in rising order and when the size lies within them, so 0
// means no second pass and is not a scale. Half the minimum size gives 2^0.85 = 1.80, twice the
// maximum gives 0.5^0.8 = 0.57.
float ZRILossyEncodeState::RateScale(const IMAGE_ENCODE_PARAMETER& p, uint64_t estimatedBytes) {
  if (p.maxCodedSize <= p.minCodedSize) return 0.0f;
  const double size = static_cast<double>(estimatedBytes);
  if (size < p.minCodedSize) {
    // An estimate of 0 would divide by zero below, so it gets the largest scale directly.
    if (estimatedBytes == 0) return kZRIRateScaleMax;
    return static_cast<float>(std::min<double>(kZRIRateScaleMax, std::pow(p.minCodedSize / size, 0.85)));
  }
  if (size > p.maxCodedSize)
    return static_cast<float>(std::max<double>(kZRIRateScaleMin, std::pow(p.maxCodedSize / size, 0.8)));
  return 0.0f;
}

}  // namespace Kolmo
