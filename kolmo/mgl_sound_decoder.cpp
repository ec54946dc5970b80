/*
 * Decodes one sound record at a time from a bit stream into interleaved PCM. Initialize checks the
 * format and sizes the buffers, then DecodeSound takes the lossless or the lossy path. The lossy
 * path reads the whole parameter list, then all coefficients, and only then rebuilds the
 * sub-blocks in Step, which walks the lists through cursors held in members. ReadParameters and
 * DecodeLossy therefore have to visit blocks, channels and sub-blocks in the same order. A record
 * that is not a key block can reuse the coder state of an earlier one, so records are decoded in
 * stream order.
 */
#include "kolmo/mgl_sound_decoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "kolmo/kolmo_signal_helpers.h"
#include "simd/kolmo_sse2_transpose.h"
#include "kolmo/kolmo_transform_helpers.h"
#include "simd/zsl_float_transforms.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundDecoder, "Kolmo::MGLSoundDecoder")

namespace {

constexpr double kPi = 3.14159265358979323846;
// Parameter sets one block of one channel can carry: a lead-out and 2^3.
constexpr uint32_t kSetsPerBlock = 9;

// cos and sin of code x pi / 8 for the 2-bit rotation codes.
struct RotationTable {
  float cosine[4], sine[4];
  RotationTable() {
    for (uint32_t code = 0; code < 4; ++code) {
      const double angle = static_cast<double>(code) * kPi / 8.0;
      cosine[code] = static_cast<float>(std::cos(angle));
      sine[code] = static_cast<float>(std::sin(angle));
    }
  }
};
const RotationTable kRotation;

// (x0, x1) <- (x0 cos - x1 sin, x1 cos + x0 sin) by code x pi / 8 for
// i = first, first + step, ...
void RotateChannels(float* a, float* b, uint32_t n, uint32_t first, uint32_t step, uint32_t code) {
  // Code 0 is a turn by zero (cos 1, sin 0), so leaving early gives the same result.
  if (code == 0) return;
  const float c = kRotation.cosine[code & 3], s = kRotation.sine[code & 3];
  for (uint32_t i = first; i < n; i += step) {
    // Both inputs are copied first, since a[i] is overwritten before b[i] is computed from the old
    // pair.
    const float x0 = a[i], x1 = b[i];
    a[i] = x0 * c - x1 * s;
    b[i] = x1 * c + x0 * s;
  }
}

bool ReadField(MGLDecodeBitStream* bits, uint32_t n, uint32_t* value) { return bits->ReadBits(n, value); }

// qmaJoinPlanes for the groups g..g + 7 of the transposed planes (position
// k of group j at k * groups + j), in tiles of 8 positions by 8 groups:
// joined a position at a time, then turned round to a group at a time.
void JoinPlaneTiles(const uint8_t* high, const uint8_t* low, uint32_t groups, uint32_t g, uint32_t period,
                    int16_t* values) {
  const __m128i zero = _mm_setzero_si128();
  // Whole 8 by 8 tiles are read and written without a check, so period must be a multiple of 8 and
  // g + 8 must not pass groups; ReadValues keeps both.
  for (uint32_t k = 0; k < period; k += 8) {
    __m128i r[8];
    for (uint32_t t = 0; t < 8; ++t) {
      const size_t at = size_t{k + t} * groups + g;
      // Example of the join: low 0xFF with high 0x00 gives 0xFFFF, which is -1, so small values of
      // either sign have a zero high plane.
      const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(low + at));
      const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(high + at));
      // The high byte is turned over where the low byte's bit 7 is set.
      r[t] = _mm_unpacklo_epi8(l, _mm_xor_si128(h, _mm_cmplt_epi8(l, zero)));
    }
    // Before the turn r[t] holds position k + t of eight groups; after it r[j] holds eight
    // successive positions of group g + j, ready for one store.
    TransposeWords8x8(r);
    for (uint32_t j = 0; j < 8; ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(values + size_t{g + j} * period + k), r[j]);
  }
}

}  // namespace

MGLSoundDecoder::~MGLSoundDecoder() { Release(); }

// Drops the buffers and the pointers into them, and makes DecodeSound refuse until Initialize
// succeeds again. m_info, the division limit and the coder objects are left as they are.
void MGLSoundDecoder::Release() {
  m_bReady = false;
  m_values = MSystem::SArray<int16_t>();
  m_bytes = MSystem::SArray<uint8_t>();
  m_codes = MSystem::SArray<uint8_t>();
  m_sets = MSystem::SArray<ParameterSet>();
  m_nSetCapacity = 0;
  for (auto* a : {&m_lapped, &m_work, &m_weights, &m_sum, &m_samples, &m_scratch}) *a = MSystem::SArray<float>();
  // The cached table has gone with m_weights, so its key must not match any more.
  m_bWeightsValid = false;
  m_pLapped[0] = m_pLapped[1] = m_pWork[0] = m_pWork[1] = nullptr;
}

// Releases first, so a refused format leaves the decoder not ready even if it was ready before.
int32_t MGLSoundDecoder::Initialize(const QMASoundInfo* info) {
  Release();
  kolmoInitializeTransformTables();  // the transforms' tables, made on first use
  if (!info) return 1;
  m_info = *info;
  const bool channelsOk = info->channelCount == 1 || info->channelCount == 2;
  const int32_t coder = info->architecture;
  if (info->transformation == kQMATransformLossless) {
    // This path needs none of the float buffers; m_bytes is sized for each record.
    if (coder != kQMACoderPlanes || !channelsOk || (info->bitsPerSample != 8 && info->bitsPerSample != 16)) return 1;
    m_bReady = true;
    return 0;
  }
  if (info->transformation != kQMATransformLapped && info->transformation != kQMATransformStereo) return 1;
  if ((coder != kQMACoderHuffman && coder != kQMACoderGamma && coder != kQMACoderPlanes && coder != kQMACoderKolmo) ||
      !channelsOk || info->bitsPerSample != 16 || info->blockDegree < kQMAMinDegree ||
      info->blockDegree > kQMAMaxDegree || info->overlapDegree != 1)
    return 1;
  const uint32_t n = 1u << info->blockDegree;
  m_lapped.SetLength(info->channelCount * n);
  std::fill_n(m_lapped.GetData(), m_lapped.GetLength(), 0.0f);
  m_work.SetLength(info->channelCount * n);
  std::fill_n(m_work.GetData(), m_work.GetLength(), 0.0f);
  // Each channel gets a slice of n floats in both arrays. Smaller sub-blocks use the start of the
  // slice, and Step swaps these pointers instead of copying data.
  for (uint32_t c = 0; c < info->channelCount; ++c) {
    m_pLapped[c] = m_lapped.GetData() + c * n;
    m_pWork[c] = m_work.GetData() + c * n;
  }
  for (auto* a : {&m_weights, &m_sum, &m_samples, &m_scratch}) a->SetLength(n);
  m_nSubDegree = info->blockDegree;
  m_bReady = true;
  return 0;
}

int32_t MGLSoundDecoder::DecodeSound(MGLDecodeBitStream* bits, const QMABlockHeader* header, void* output) {
  // The sample limit is tested here, before either path multiplies the count by channels or bytes.
  if (!m_bReady || !bits || !header || header->sampleCount > kQMAMaxRecordSamples) return 1;
  if (!output && header->sampleCount) return 1;
  if (m_info.transformation == kQMATransformLossless) return DecodeLossless(bits, header, output);
  return DecodeLossy(bits, header, static_cast<int16_t*>(output));
}

int32_t MGLSoundDecoder::DecodeLossless(MGLDecodeBitStream* bits, const QMABlockHeader* header, void* output) {
  const uint32_t count = header->sampleCount, channels = m_info.channelCount;
  const uint32_t wide = m_info.bitsPerSample == 16 ? 2 : 1;
  const uint32_t total = count * channels * wide;
  m_bytes.SetLength(total);
  m_huffman.Bind(bits);
  // Outside key blocks the tree already held stays in use; one is read only when none exists yet.
  if ((header->IsKeyBlock() || !m_huffman.Tree(0)) && m_huffman.PrepareToDecode(1) != 0) return 1;
  if (m_huffman.DecodeSymbols(m_bytes.GetData(), total) < total) return 1;
  const uint8_t* b = m_bytes.GetData();
  if (wide == 1) {
    auto* out = static_cast<uint8_t*>(output);
    for (uint32_t c = 0; c < channels; ++c, b += count) {
      // The sum wraps modulo 256, so after 250 a difference of 10 gives 4. Each channel starts
      // from 0.
      uint8_t sum = 0;
      for (uint32_t j = 0; j < count; ++j) {
        sum = static_cast<uint8_t>(sum + b[j]);
        out[j * channels + c] = sum;
      }
    }
  } else {
    auto* out = static_cast<int16_t*>(output);
    for (uint32_t c = 0; c < channels; ++c, b += 2 * count) {
      // Undoes second differences with two running sums that wrap modulo 65536. Differences 10,
      // -7, -1 make first 10, 3, 2 and second 10, 13, 15, which are the samples.
      uint16_t first = 0, second = 0;
      for (uint32_t j = 0; j < count; ++j) {
        first = static_cast<uint16_t>(first + static_cast<uint16_t>(qmaJoinPlanes(b[j], b[count + j])));
        second = static_cast<uint16_t>(second + first);
        out[j * channels + c] = static_cast<int16_t>(second);
      }
    }
  }
  return 0;
}

// Reads the division codes and parameter sets of the whole record into m_codes and m_sets, without
// decoding anything. With stereo one list serves both channels; otherwise each channel has its own
// list, interleaved block by block in the stream.
int32_t MGLSoundDecoder::ReadParameters(MGLDecodeBitStream* bits, uint32_t blocks, bool stereo) {
  const uint32_t channels = m_info.channelCount, lists = stereo ? 1 : channels;
  const uint32_t degree = m_info.blockDegree;
  m_nSetCapacity = blocks * kSetsPerBlock + 1;
  m_sets.SetLength(lists * m_nSetCapacity);
  m_codes.SetLength(blocks * lists);
  m_nSetCount[0] = m_nSetCount[1] = 0;
  int32_t previous[2] = {-1, -1};
  auto readSet = [&](uint32_t list, uint32_t rotationBits) -> bool {
    uint32_t rotation = 0, code = 0, scale = 0;
    if (rotationBits && !ReadField(bits, rotationBits, &rotation)) return false;
    if (!ReadField(bits, 32, &code) || !ReadField(bits, 16, &scale)) return false;
    // Guards the fixed share of m_sets that belongs to this list, so one list cannot run into the
    // next.
    if (m_nSetCount[list] >= m_nSetCapacity) return false;
    m_sets[list * m_nSetCapacity + m_nSetCount[list]++] = {code, static_cast<uint16_t>(scale),
                                                          static_cast<uint8_t>(rotation)};
    return true;
  };
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t list = 0; list < lists; ++list) {
      uint32_t j;
      // degree - j is the degree of the sub-blocks: degree 10 with j = 2 gives four sub-blocks of
      // 256 values.
      if (!ReadField(bits, 2, &j) || j > m_nHighestDivision || degree - j < kQMAMinSubDegree) return 1;
      m_codes[b * lists + list] = static_cast<uint8_t>(j);
      // previous starts at -1, so the first block always counts as changed, but b > 0 spares it a
      // lead-out.
      const bool changed = static_cast<int32_t>(j) != previous[list];
      if (changed && b > 0 && !readSet(list, stereo ? 2 : 0)) return 1;
      for (uint32_t t = 0; t < (1u << j); ++t) {
        // A lead set has one 2-bit rotation because only odd coefficients are sent; an internal
        // set has two, the even one in the high bits.
        if (!readSet(list, stereo ? (t == 0 && changed ? 2 : 4) : 0)) return 1;
      }
      previous[list] = static_cast<int32_t>(j);
    }
  }
  for (uint32_t list = 0; list < lists && blocks > 0; ++list) {
    if (!readSet(list, stereo ? 2 : 0)) return 1;
  }
  return 0;
}

// Fills m_values with exactly total coefficients or fails. lead is the key block flag, which makes
// the Huffman and Kolmo coders read fresh tables.
int32_t MGLSoundDecoder::ReadValues(MGLDecodeBitStream* bits, bool lead, uint32_t total, uint32_t period) {
  m_values.SetLength(total);
  int16_t* values = m_values.GetData();
  switch (m_info.architecture) {
    case kQMACoderGamma:
      m_huffman.Bind(bits);
      m_huffman.MGLGammaDecodeContext::PrepareToDecode();
      return m_huffman.DecodeGammaCodes(values, total) < total ? 1 : 0;
    case kQMACoderKolmo:
      m_kolmo.Bind(bits);
      if (lead || !m_kolmo.Prepared()) {
        if (m_kolmo.PrepareToDecode() != 0) return 1;
      } else {
        m_kolmo.RestartDecoding();
      }
      return m_kolmo.DecodeSymbols(values, total) < total ? 1 : 0;
    default: {
      m_huffman.Bind(bits);
      if ((lead || !m_huffman.Tree(0)) && m_huffman.PrepareToDecode(1) != 0) return 1;
      // Two bytes per value: the full high plane comes first, then the full low plane.
      m_bytes.SetLength(2 * total);
      if (m_huffman.DecodeSymbols(m_bytes.GetData(), 2 * total) < 2 * total) return 1;
      // Planes in transposed order: position within a group of `period`
      // values outer, group inner.
      const uint8_t* high = m_bytes.GetData();
      const uint8_t* low = high + total;
      const uint32_t groups = period ? total / period : 0;
      uint32_t g = 0;
      if (period % 8 == 0) {
        for (; g + 8 <= groups; g += 8) JoinPlaneTiles(high, low, groups, g, period, values);
      }
      // Takes the groups left over after the tiles of eight, or all of them when period is not a
      // multiple of 8.
      for (; g < groups; ++g) {
        int16_t* group = values + g * period;
        for (uint32_t k = 0; k < period; ++k) group[k] = qmaJoinPlanes(high[k * groups + g], low[k * groups + g]);
      }
      return 0;
    }
  }
}

// Multiplies the coefficients of one channel by scale / weight and the transform's factor sqrt(2 /
// m). With half set, only m / 2 values are read and go to the odd places.
void MGLSoundDecoder::Dequantise(const ParameterSet& set, const int16_t* values, bool half, float* out) {
  const uint32_t m = 1u << m_nSubDegree;
  float* table = m_weights.GetData();
  // The table of the last set is kept: the two channels of a shared set,
  // and runs of equal sets, reuse it.
  if (!m_bWeightsValid || m_nWeightsSize != m || m_nWeightsCode != set.code || m_nWeightsScale != set.scale) {
    qmaBuildWeights(table, m, set.code);
    // The last weight is replaced by the scale itself, as in the encoder, so the quotient there is
    // just sqrt(2 / m) and the scale has no effect on that coefficient.
    table[m - 1] = set.scale;
    const float s = static_cast<float>(std::sqrt(2.0 / m) * set.scale);
    // A zero scale (never written) restores zeros rather than NaN. Four at a
    // time (m is a multiple of 64): the quotient of a zero is dropped.
    const __m128 scale = _mm_set1_ps(s), zero = _mm_setzero_ps();
    for (uint32_t i = 0; i < m; i += 4) {
      const __m128 t = _mm_loadu_ps(table + i);
      _mm_storeu_ps(table + i, _mm_and_ps(_mm_div_ps(scale, t), _mm_cmpneq_ps(t, zero)));
    }
    m_bWeightsValid = true;
    m_nWeightsSize = m;
    m_nWeightsCode = set.code;
    m_nWeightsScale = set.scale;
  }
  // The even places are cleared here; Step fills them from their odd neighbours after the inverse
  // revolve.
  if (half) {
    for (uint32_t i = 0; i < m; i += 2) {
      out[i] = 0.0f;
      out[i + 1] = values[i / 2] * table[i + 1];
    }
  } else {
    for (uint32_t i = 0; i < m; ++i) out[i] = values[i] * table[i];
  }
}

// Rebuilds one sub-block of size 2^m_nSubDegree for count channels, which share one set. The
// caller sets m_nSubDegree first. Except for a lead, the new coefficients are combined with
// m_pLapped to give the samples of the sub-block before.
void MGLSoundDecoder::Step(StepKind kind, uint32_t first, uint32_t count, const ParameterSet& set, int16_t* output,
                           uint32_t sampleCount) {
  const uint32_t d = m_nSubDegree, m = 1u << d;
  const bool half = kind != stepInternal;
  const uint32_t taken = half ? m / 2 : m;
  float* target[2];
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t ch = first + c;
    // A lead writes straight into the history, so nothing of an earlier run or record survives it.
    target[c] = kind == stepLead ? m_pLapped[ch] : m_pWork[ch];
    const uint32_t available = m_values.GetLength() - m_nValueCursor;
    if (available >= taken) {
      Dequantise(set, m_values.GetData() + m_nValueCursor, half, target[c]);
      m_nValueCursor += taken;
    } else {
      std::fill_n(target[c], m, 0.0f);  // not reached: the layout fills the buffer exactly
    }
  }
  if (count == 2) {
    if (kind == stepInternal) {
      // Even and odd coefficients turn by separate angles: rotation 9 is binary 10 01, so the even
      // ones use code 2 and the odd ones code 1.
      RotateChannels(target[0], target[1], m, 0, 2, set.rotation >> 2);
      RotateChannels(target[0], target[1], m, 1, 2, set.rotation & 3);
    } else {
      RotateChannels(target[0], target[1], m, 0, 1, set.rotation & 3);
    }
  }
  const KolmoRevolvePair* table = kolmoGetRevolveTable(static_cast<int32_t>(d) - 1);
  for (uint32_t c = 0; c < count; ++c) {
    const uint32_t ch = first + c;
    float* w = target[c];
    float* lapped = m_pLapped[ch];
    kolmoInverseRevolve(w, table, static_cast<int32_t>(d));
    if (kind == stepLead) {
      // Against an empty history, the encoder's even and odd terms are equal, so the even one is
      // copied.
      for (uint32_t i = 0; i < m; i += 2) w[i] = w[i + 1];
      kolmoHalfOddEvenButterfly(w, static_cast<int32_t>(d));
      continue;
    }
    if (kind == stepLeadOut) {
      // With no new input, the encoder's even and odd terms are opposite, hence the sign.
      for (uint32_t i = 0; i < m; i += 2) w[i] = -w[i + 1];
    }
    kolmoHalfOddEvenButterfly(w, static_cast<int32_t>(d));
    float* v = m_sum.GetData();
    for (uint32_t i = 0; i < m; i += 2) {
      // Only the even places of the history and the odd places of w are used.
      v[i] = w[i + 1] + lapped[i];
      v[i + 1] = lapped[i] - w[i + 1];
    }
    if (kind == stepInternal) std::swap(m_pLapped[ch], m_pWork[ch]);  // w is the next step's history
    float* samples = m_samples.GetData();
    zslFloatInverseButterflyTransform(samples, v, 1, m_scratch.GetData(), static_cast<int32_t>(d));
    const uint32_t done = m_nOutput[ch];
    // done never passes sampleCount, so the subtraction cannot wrap. With 1000 samples and m =
    // 1024 the padding of 24 is dropped, and later steps write nothing.
    const uint32_t n = std::min(m, sampleCount - done);
    const uint32_t channels = m_info.channelCount;
    kolmoRoundFloatToInt16(output + uint64_t{done} * channels + ch, static_cast<int32_t>(channels), samples,
                           static_cast<int32_t>(n));
    m_nOutput[ch] = done + n;
  }
}

// Reads everything first, then replays the sets and values through Step. Halves and whole
// sub-blocks add up to the record: one undivided block of 1024 takes 512 values as lead and 512 as
// lead-out.
int32_t MGLSoundDecoder::DecodeLossy(MGLDecodeBitStream* bits, const QMABlockHeader* header, int16_t* output) {
  const uint32_t degree = m_info.blockDegree, n = 1u << degree, channels = m_info.channelCount;
  const uint32_t count = header->sampleCount;
  const uint32_t blocks = (count + n - 1) / n;
  const bool stereo = m_info.transformation == kQMATransformStereo && channels == 2;
  uint32_t bit;
  if (!ReadField(bits, 1, &bit) || bit != 0) return 1;
  if (ReadParameters(bits, blocks, stereo) != 0) return 1;
  if (!ReadField(bits, 1, &bit) || bit != 0) return 1;
  const uint32_t total = channels * blocks * n;
  if (ReadValues(bits, header->IsKeyBlock(), total, stereo ? 2 * n : n) != 0) return 1;

  m_nValueCursor = 0;
  m_nOutput[0] = m_nOutput[1] = 0;
  m_nSetCursor[0] = m_nSetCursor[1] = 0;
  const uint32_t lists = stereo ? 1 : channels, width = stereo ? 2 : 1;
  auto nextSet = [&](uint32_t list) -> const ParameterSet& {
    return m_sets[list * m_nSetCapacity + m_nSetCursor[list]++];
  };
  // Reset for each record, so each begins with a lead and no lapping history is carried over.
  int32_t previous[2] = {-1, -1};
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t list = 0; list < lists; ++list) {
      const uint32_t j = m_codes[b * lists + list];
      const bool changed = static_cast<int32_t>(j) != previous[list];
      if (changed && b > 0) {
        // Ends the old run at the old sub-block size, before m_nSubDegree moves to the new one.
        m_nSubDegree = degree - previous[list];
        Step(stepLeadOut, list, width, nextSet(list), output, count);
      }
      m_nSubDegree = degree - j;
      for (uint32_t t = 0; t < (1u << j); ++t)
        Step(t == 0 && changed ? stepLead : stepInternal, list, width, nextSet(list), output, count);
      previous[list] = static_cast<int32_t>(j);
    }
  }
  for (uint32_t list = 0; list < lists && blocks > 0; ++list) {
    // The last sub-block of each list is still waiting in the history; this step outputs it.
    m_nSubDegree = degree - previous[list];
    Step(stepLeadOut, list, width, nextSet(list), output, count);
  }
  return 0;
}

}  // namespace Kolmo
