/*
 * Encodes blocks of interleaved PCM into sound records, either as Huffman-coded differences or as
 * quantised lapped-transform coefficients. EncodeBlock picks the path after Open has accepted the
 * format. On the lossy path each block is tested for a sudden rise in activity, split if needed,
 * and passed through Transform and Quantise; parameter sets go to the bit stream at once while
 * coefficients gather in m_values and are coded at the end. Transform, Quantise and the Code
 * methods share scratch buffers and the current sub-block degree, so Configure has to run before
 * them whenever the size changes.
 */
#include "kolmo/mgl_sound_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/kolmo_transform_helpers.h"
#include "simd/zsl_float_transforms.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundEncoder, "Kolmo::MGLSoundEncoder")

namespace {

constexpr double kPi = 3.14159265358979323846;

// The preset table; step = stepBy256 / 256.
struct Preset {
  int32_t emphasis;
  int32_t transientRatio;
  // Used as the mean level the quantised values should have, so a larger number gives a smaller
  // scale and finer values: 256 stands for 1.0 and 42 for about 0.164.
  int32_t stepBy256;
  uint32_t degree;
  // Takes effect only when the sound has two channels.
  bool stereo;
};
constexpr Preset kPresets[kQMAPresetCount] = {
    {0, 2, 256, 9, false}, {0, 2, 140, 10, false}, {0, 2, 108, 10, true}, {1, 2, 95, 10, true}, {1, 2, 85, 10, true},
    {1, 2, 75, 10, true},  {2, 4, 57, 11, true},   {2, 6, 49, 11, true},  {2, 8, 42, 12, true},
};

constexpr uint32_t kSegment = 64;       // samples per transient-detection segment
// Raises the step once per division level: split 2 multiplies it by 1.0625 squared, about 1.129,
// so split blocks are quantised a little more finely.
constexpr double kSplitStepFactor = 1.0625;
constexpr double kLevelExponent = 0.85;
constexpr double kPeakDivisor = 30720.0;
constexpr uint32_t kMaxScale = 65535;

// Limits before converting, because turning an out-of-range double into int16_t is undefined. In
// the default rounding mode halves go to the even neighbour, so 2.5 becomes 2.
int16_t Clamp16(double v) {
  if (!(v > -32768.0)) return -32768;  // NaN too
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(std::nearbyint(v));
}

// Angle index of pairs (a[i], b[i]) for i = first, first + 2, ...: the
// direction of the energy between the two channels in eighths of pi.
uint32_t AngleIndex(const float* a, const float* b, uint32_t n, uint32_t first) {
  double u = 0.0, v = 0.0;
  for (uint32_t i = first; i < n; i += 2) {
    const double l = std::fabs(a[i]), r = std::fabs(b[i]);
    // Pairs of opposite sign are added with the roles exchanged, which turns their direction back
    // by a quarter circle into the range 0 to pi / 2. Such energy then ends up in b instead of a.
    if ((a[i] < 0) == (b[i] < 0)) {
      u += l;
      v += r;
    } else {
      u += r;
      v += l;
    }
  }
  // The angle gives 0 to 4, and the mask makes 4 into 0, since a quarter turn would only exchange
  // the channels. Equal channels give pi / 4 and index 2; silence gives atan2(0, 0) = 0 and index
  // 0.
  return static_cast<uint32_t>(std::lround(std::atan2(v, u) * 4.0 / (kPi / 2.0))) & 3;
}

// Rotates pairs i = first, first + 2, ... by -index x pi / 8.
void RotatePairs(float* a, float* b, uint32_t n, uint32_t first, uint32_t index) {
  // The sign is opposite to the decoder's, which turns the pairs back. With index 2 and l = r the
  // second channel becomes zero.
  const double angle = -static_cast<double>(index) * kPi / 8.0;
  const float c = static_cast<float>(std::cos(angle)), s = static_cast<float>(std::sin(angle));
  for (uint32_t i = first; i < n; i += 2) {
    const float l = a[i], r = b[i];
    a[i] = l * c - r * s;
    b[i] = r * c + l * s;
  }
}

}  // namespace

// Fills the quantiser parameters and, if info is given, the format fields that depend on the
// preset. channelCount must be set before the call because it decides between stereo and lapped;
// bitsPerSample is left alone. A bad index changes nothing.
int32_t MGLSoundEncodeParameter::SetPreset(uint32_t index, QMASoundInfo* info) {
  if (index >= kQMAPresetCount) return 1;
  const Preset& p = kPresets[index];
  shape = 4.0;
  base = 3.0;
  step = p.stepBy256 / 256.0;
  emphasis = p.emphasis;
  transientRatio = p.transientRatio;
  if (info) {
    info->version = kQMAVersion;
    info->transformation = p.stereo && info->channelCount == 2 ? kQMATransformStereo : kQMATransformLapped;
    info->architecture = kQMACoderHuffman;
    info->reserved20 = 0;
    info->blockDegree = p.degree;
    info->overlapDegree = 1;
  }
  return 0;
}

MGLSoundEncoder::~MGLSoundEncoder() { Close(); }

// Gives up the buffers and makes EncodeBlock refuse until the next successful Open. It always
// returns 0 and can be called again.
int32_t MGLSoundEncoder::Close() {
  m_bOpen = false;
  for (auto* a : {&m_input, &m_work, &m_spectrum, &m_weights, &m_history}) *a = MSystem::SArray<float>();
  m_quantised = MSystem::SArray<int16_t>();
  m_values = MSystem::SArray<int16_t>();
  m_bytes = MSystem::SArray<uint8_t>();
  return 0;
}

// Closes first, so a refused format leaves the encoder closed. Lossless formats return early, as
// they need only m_bytes, which is sized for each block.
int32_t MGLSoundEncoder::Open(const QMASoundInfo* info) {
  Close();
  kolmoInitializeTransformTables();  // the transforms' tables, made on first use
  if (!info) return 1;
  m_info = *info;
  const int32_t coder = info->architecture;
  const bool channelsOk = info->channelCount == 1 || info->channelCount == 2;
  if (info->transformation == kQMATransformLossless) {
    if (coder != kQMACoderPlanes || !channelsOk || (info->bitsPerSample != 8 && info->bitsPerSample != 16)) return 1;
    m_bOpen = true;
    return 0;
  }
  if (info->transformation != kQMATransformLapped && info->transformation != kQMATransformStereo) return 1;
  if ((coder != kQMACoderKolmo && coder != kQMACoderPlanes && coder != kQMACoderGamma && coder != kQMACoderHuffman) ||
      !channelsOk || info->bitsPerSample != 16 || info->blockDegree < kQMAMinDegree ||
      info->blockDegree > kQMAMaxDegree || info->overlapDegree != 1)
    return 1;
  ResetParameters();
  const uint32_t l = 1u << info->blockDegree;
  m_input.SetLength(l);
  m_work.SetLength(l);
  // Room for two channels side by side, as CodePair places the right one directly after the left.
  m_spectrum.SetLength(2 * l);
  m_weights.SetLength(l);
  m_history.SetLength(info->channelCount * l);
  std::fill_n(m_history.GetData(), m_history.GetLength(), 0.0f);
  m_quantised.SetLength(2 * l);
  Configure(info->blockDegree);
  m_bOpen = true;
  return 0;
}

// Sets the degree, not the size, that the transform, the quantiser and the Code methods work with.
void MGLSoundEncoder::Configure(uint32_t m) { m_nSubDegree = m; }

int32_t MGLSoundEncoder::EncodeBlock(MGLEncodeBitStream* bits, const QMABlockHeader* header, const void* samples) {
  if (!m_bOpen || !bits || !header || header->sampleCount > kQMAMaxRecordSamples) return 1;
  if (!samples && header->sampleCount) return 1;
  if (m_info.transformation == kQMATransformLossless) return EncodeLossless(bits, header, samples);
  return EncodeLossy(bits, header, static_cast<const int16_t*>(samples));
}

// Writes each channel as differences, starting from zero in each record, so the decoder needs no
// samples from the record before. Only the Huffman tree can carry over.
int32_t MGLSoundEncoder::EncodeLossless(MGLEncodeBitStream* bits, const QMABlockHeader* header, const void* samples) {
  const uint32_t frames = header->sampleCount, channels = m_info.channelCount;
  const uint32_t n = frames * channels;
  if (m_info.bitsPerSample == 8) {
    m_bytes.SetLength(n);
    const auto* s = static_cast<const uint8_t*>(samples);
    uint8_t* d = m_bytes.GetData();
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t previous = 0;
      for (uint32_t j = 0; j < frames; ++j) {
        const uint8_t v = s[j * channels + c];
        *d++ = static_cast<uint8_t>(v - previous);
        previous = v;
      }
    }
  } else {
    m_bytes.SetLength(2 * n);
    const auto* s = static_cast<const int16_t*>(samples);
    uint8_t* d = m_bytes.GetData();
    for (uint32_t c = 0; c < channels; ++c) {
      uint16_t s1 = 0, s2 = 0;  // the two samples before
      for (uint32_t j = 0; j < frames; ++j) {
        const uint16_t v = static_cast<uint16_t>(s[j * channels + c]);
        // The difference between this step and the last one, modulo 65536: samples 10, 13, 15 give
        // 10, -7, -1.
        const auto diff = static_cast<int16_t>(static_cast<uint16_t>((v - s1) - (s1 - s2)));
        d[j] = qmaHighPlane(diff);
        d[frames + j] = qmaLowPlane(diff);
        s2 = s1;
        s1 = v;
      }
      // Each 16-bit channel takes a high plane of frames bytes and then a low plane of the same
      // length.
      d += 2 * frames;
    }
  }
  m_huffman.Bind(bits);
  if (header->IsKeyBlock() || !m_huffman.Tree(0)) {
    if (m_huffman.PrepareToEncode(1) != 0) return 1;
  }
  const uint32_t total = m_bytes.GetLength();
  // Flush is called even when symbols are missing; either failure makes the result 1.
  const uint32_t coded = m_huffman.EncodeSymbols(m_bytes.GetData(), total);
  const uint32_t flushed = m_huffman.Flush();
  return coded < total || flushed != 0 ? 1 : 0;
}

// Returns division code 2 (four sub-blocks) when a segment is much more active than the mean of
// those before it in the block, else 0. With ratio 2 and earlier activities 10 and 12, the next
// segment needs at least 22. Samples past the end count as zero, and m_input is overwritten.
uint32_t MGLSoundEncoder::DetectSplit(const int16_t* samples, uint32_t frames, uint32_t frame, uint32_t channel) {
  const uint32_t l = 1u << m_info.blockDegree, channels = m_info.channelCount;
  float* x = m_input.GetData();
  for (uint32_t i = 0; i < l; ++i)
    x[i] = frame + i < frames ? static_cast<float>(samples[(uint64_t{frame} + i) * channels + channel]) : 0.0f;
  double sum = 0.0;
  for (uint32_t seg = 0; seg < l / kSegment; ++seg) {
    const float* p = x + seg * kSegment;
    double activity = 0.0;
    // The sum stays inside the segment, so there are kSegment - 1 differences, which is also the
    // divisor below.
    for (uint32_t i = 1; i < kSegment; ++i) activity += std::fabs(static_cast<double>(p[i]) - p[i - 1]);
    activity /= kSegment - 1;
    // The first segment has nothing to be compared with. If the earlier ones are all silent the
    // threshold is 0, and any activity, even 0, meets it.
    if (seg > 0 && activity >= m_params.transientRatio * (sum / seg)) return 2;
    sum += activity;
  }
  return 0;
}

void MGLSoundEncoder::Transform(const int16_t* samples, uint32_t stride, uint32_t available, float* history,
                                float* out) {
  // Transforms one sub-block and laps it with the one before, whose coefficients are in history.
  // Null samples mean an all-zero input, which brings out what the history still holds as a
  // lead-out.
  const uint32_t m = m_nSubDegree, n = 1u << m;
  float* in = m_input.GetData();
  for (uint32_t i = 0; i < n; ++i) in[i] = samples && i < available ? static_cast<float>(samples[i * stride]) : 0.0f;
  zslFloatButterflyTransform(out, 1, in, m_work.GetData(), static_cast<int32_t>(m));
  kolmoScaleFloats(out, static_cast<int32_t>(n), static_cast<float>(std::sqrt(2.0 / n)));
  kolmoOddEvenButterfly(out, static_cast<int32_t>(m));
  for (uint32_t i = 0; i < n; i += 2) {
    // The old history value is taken before the new pair replaces it. Only the odd places are read
    // back.
    const float a = out[i], b = out[i + 1], h = history[i + 1];
    history[i] = a;
    history[i + 1] = b;
    // With a cleared history both results are a / 2, and with zero input they are h / 2 and -h /
    // 2. One of each pair is then enough, which is why lead and lead-out steps send half the
    // values.
    out[i] = (h + a) * 0.5f;
    out[i + 1] = (a - h) * 0.5f;
  }
  kolmoRevolve(out, kolmoGetRevolveTable(static_cast<int32_t>(m) - 1), static_cast<int32_t>(m));
}

void MGLSoundEncoder::Quantise(const float* y, uint32_t channels, double step, int16_t* q, uint32_t* codeWord,
                               uint32_t* scale) {
  // Derives the code word from the band levels, builds the weights from it as the decoder will,
  // and then picks one scale for the sub-block. With two channels, y holds both and they share the
  // word and the scale.
  const uint32_t n = 1u << m_nSubDegree;
  const float* r = y + n;  // the second channel when there are two
  // Band levels.
  static constexpr uint32_t kBandDivisor[kQMABands] = {64, 64, 32, 16, 8, 4, 2};
  double level[kQMABands];
  uint32_t start = 0;
  for (int k = 0; k < kQMABands; ++k) {
    // The band sizes add up to n: for 1024 they are 16, 16, 32, 64, 128, 256 and 512.
    const uint32_t size = n / kBandDivisor[k];
    double sum = 0.0;
    for (uint32_t i = start; i < start + size; ++i) {
      sum += channels == 2 ? (std::sqrt(std::fabs(y[i])) + std::sqrt(std::fabs(r[i]))) * 0.5
                           : std::sqrt(std::fabs(y[i]));
    }
    const double mean = size ? sum / size : 0.0;
    // The squared mean of square roots lets a few large coefficients count for less than a plain
    // mean would.
    level[k] = mean * mean;
    start += size;
  }
  const double shape = m_params.shape, base = m_params.base;
  const double reference[kQMABands - 1] = {shape * std::pow(base / shape, 0.25), shape * std::pow(base / shape, 0.25),
                                           shape * std::pow(base / shape, 0.75), std::pow(base, 6.0 / 7.0),
                                           std::pow(base, 4.0 / 7.0),           std::pow(base, 2.0 / 7.0)};
  double top = 0.0;
  // The highest band with a level of at least 1 is the reference for the others. If there is none,
  // top stays 0 and all exponents are 0.
  for (int k = kQMABands - 1; k >= 0; --k) {
    if (level[k] >= 1.0) {
      top = level[k];
      break;
    }
  }
  const uint32_t emphasis = static_cast<uint32_t>(m_params.emphasis) & 3;
  uint32_t word = emphasis << 30;
  for (int k = 0; k < kQMABands - 1; ++k) {
    int e = 0;
    if (top > 0.0) {
      const double ratio = std::pow(level[k] / top / reference[k], kLevelExponent);
      // Exponents count in steps of the square root of 2, so a ratio of 4 gives 4. A silent band
      // keeps 0, which avoids the logarithm of zero.
      if (ratio > 0.0) e = std::clamp(static_cast<int>(std::lround(2.0 * std::log2(ratio))), -15, 16);
    }
    // Adding 15 moves -15..16 to 0..31, which fits 5 bits. Six bands fill bits 0 to 29, below the
    // emphasis in the top two.
    word |= static_cast<uint32_t>(e + 15) << (5 * k);
  }
  float* w = m_weights.GetData();
  qmaBuildWeights(w, n, word);
  double s = 0.0, peak = 0.0;
  for (uint32_t c = 0; c < channels; ++c) {
    const float* v = y + c * n;
    for (uint32_t i = 0; i < n; ++i) {
      const double a = std::fabs(static_cast<double>(w[i]) * v[i]);
      if (a >= 1.0) s += std::sqrt(a);
      peak = std::max(peak, a);
    }
  }
  double p = s / n;
  if (channels == 2) p *= 0.5;
  p *= p;
  const double b = std::max(1.0, peak / kPeakDivisor);
  // Dividing by p / step brings the mean level p down to about step: p = 54.6875 with step
  // 0.546875 gives a scale of 100. The scale is at least 1.
  double c = p > step ? std::max(b, p / step) : b;
  // Rounded and limited before it is used, so the division works with the same 16-bit number that
  // is written to the stream.
  c = std::min(std::round(c), static_cast<double>(kMaxScale));
  // Set only after the scale is known. The last coefficient is thus multiplied and divided by c
  // and is just rounded, which the decoder mirrors in its table.
  w[n - 1] = static_cast<float>(c);
  for (uint32_t ch = 0; ch < channels; ++ch)
    for (uint32_t i = 0; i < n; ++i) q[ch * n + i] = Clamp16(static_cast<double>(w[i]) * y[ch * n + i] / c);
  *codeWord = word;
  *scale = static_cast<uint32_t>(c);
}

void MGLSoundEncoder::WriteSet(uint32_t codeWord, uint32_t scale) {
  // Fields are handed over aligned to the top of the 32-bit word, hence the shift by 16 for a
  // 16-bit field.
  m_pBits->OutNBits(codeWord, 32);
  m_pBits->OutNBits(scale << 16, 16);
}

// Appends coefficients in the order the decoder takes them; a stride of 2 from an odd start picks
// the odd places.
void MGLSoundEncoder::Collect(const int16_t* values, uint32_t count, uint32_t stride) {
  const uint32_t room = m_values.GetLength() - m_nCollected;
  count = std::min(count, room);  // the layout fills the buffer exactly
  int16_t* out = m_values.GetData() + m_nCollected;
  for (uint32_t i = 0; i < count; ++i) out[i] = values[i * stride];
  m_nCollected += count;
}

// Codes one sub-block of one channel: the set goes to the stream now, the coefficients to
// m_values. oddOnly is for lead and lead-out steps, where n / 2 values are kept.
void MGLSoundEncoder::CodeChannel(const int16_t* samples, uint32_t available, uint32_t channel, double step,
                                  bool oddOnly) {
  const uint32_t n = 1u << m_nSubDegree;
  float* history = m_history.GetData() + channel * (1u << m_info.blockDegree);
  Transform(samples, m_info.channelCount, available, history, m_spectrum.GetData());
  uint32_t word, scale;
  Quantise(m_spectrum.GetData(), 1, step, m_quantised.GetData(), &word, &scale);
  WriteSet(word, scale);
  if (oddOnly)
    Collect(m_quantised.GetData() + 1, n / 2, 2);
  else
    Collect(m_quantised.GetData(), n, 1);
}

// Codes one sub-block of both channels with a shared set. The rotation is written before the code
// word, the order in which the decoder reads a set.
void MGLSoundEncoder::CodePair(const int16_t* samples, uint32_t available, double step, bool oddOnly) {
  const uint32_t n = 1u << m_nSubDegree, l = 1u << m_info.blockDegree;
  float* left = m_spectrum.GetData();
  float* right = left + n;
  Transform(samples, 2, available, m_history.GetData(), left);
  Transform(samples ? samples + 1 : nullptr, 2, available, m_history.GetData() + l, right);
  if (!oddOnly) {
    // Both angles are measured before either rotation, on the even and the odd coefficients
    // separately.
    const uint32_t b = AngleIndex(left, right, n, 0), c = AngleIndex(left, right, n, 1);
    RotatePairs(left, right, n, 0, b);
    RotatePairs(left, right, n, 1, c);
    m_pBits->OutNBits(((b << 2) | c) << 28, 4);
  } else {
    const uint32_t c = AngleIndex(left, right, n, 1);
    RotatePairs(left, right, n, 1, c);
    for (uint32_t i = 0; i < n; i += 2) {
      // The even places are not sent, so copies of the odd ones replace them and the levels and
      // scale come from sent coefficients alone.
      left[i] = left[i + 1];
      right[i] = right[i + 1];
    }
    m_pBits->OutNBits(c << 30, 2);
  }
  uint32_t word, scale;
  int16_t* q = m_quantised.GetData();
  Quantise(left, 2, step, q, &word, &scale);
  WriteSet(word, scale);
  if (oddOnly) {
    Collect(q + 1, n / 2, 2);
    Collect(q + n + 1, n / 2, 2);
  } else {
    Collect(q, 2 * n, 1);
  }
}

// Writes a 0 bit, all division codes and parameter sets, another 0 bit and then the coefficients.
// The count of values is fixed beforehand: for two mono blocks of 1024 with codes 0 and 2 it is
// 512 + 512 + 128 + 3 x 256 + 128 = 2048.
int32_t MGLSoundEncoder::EncodeLossy(MGLEncodeBitStream* bits, const QMABlockHeader* header, const int16_t* samples) {
  const uint32_t degree = m_info.blockDegree, l = 1u << degree, channels = m_info.channelCount;
  const uint32_t frames = header->sampleCount;
  const uint32_t blocks = (frames + l - 1) / l;
  const bool stereo = m_info.transformation == kQMATransformStereo && channels == 2;
  const uint32_t total = blocks * l * channels;
  m_values.SetLength(total);
  m_nCollected = 0;
  m_pBits = bits;

  const bool restart = header->IsKeyBlock();
  const int32_t coder = m_info.architecture;
  if (coder == kQMACoderKolmo) {
    m_kolmo.Bind(bits);
    if ((restart || !m_kolmo.Prepared()) && m_kolmo.PrepareToEncode() != 0) return 1;
  } else {
    m_huffman.Bind(bits);
    // Gamma codes need no tree. The others build one for a key block or when none is held yet.
    if (coder != kQMACoderGamma && (restart || !m_huffman.Tree(0)) && m_huffman.PrepareToEncode(1) != 0) return 1;
  }

  bits->OutNBits(0, 1);
  const double step = m_params.step;
  if (stereo) {
    int32_t previous = -1;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t frame = b * l;
      // The channels share one division, so a sudden rise in either splits both.
      const uint32_t split = std::max(DetectSplit(samples, frames, frame, 0), DetectSplit(samples, frames, frame, 1));
      bits->OutNBits(split << 30, 2);
      bool restarting = false;
      if (static_cast<int32_t>(split) != previous) {
        if (b > 0) {
          // The lead-out belongs to the old run, so it is coded at the old size and before the
          // history is cleared.
          Configure(degree - previous);
          CodePair(nullptr, 0, step, true);
        }
        restarting = true;
      }
      Configure(degree - split);
      const uint32_t n = 1u << m_nSubDegree;
      const double x = step * std::pow(kSplitStepFactor, split);
      for (uint32_t t = 0; t < (1u << split); ++t) {
        const uint32_t start = frame + t * n;
        const uint32_t available = start < frames ? std::min(n, frames - start) : 0;
        // Clearing the history starts a new run, which makes the even and odd terms equal and
        // allows the half-size lead.
        if (restarting) std::fill_n(m_history.GetData(), m_history.GetLength(), 0.0f);
        CodePair(samples + uint64_t{start} * 2, available, x, restarting);
        restarting = false;
      }
      previous = static_cast<int32_t>(split);
    }
    // previous is still -1 when the record has no samples, and then there is nothing to lead out.
    if (previous >= 0) {
      Configure(degree - previous);
      CodePair(nullptr, 0, step, true);
    }
  } else {
    int32_t previous[2] = {-1, -1};
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t frame = b * l;
      for (uint32_t ch = 0; ch < channels; ++ch) {
        const uint32_t split = DetectSplit(samples, frames, frame, ch);
        bits->OutNBits(split << 30, 2);
        bool restarting = false;
        if (static_cast<int32_t>(split) != previous[ch]) {
          if (b > 0) {
            // Each channel changes size on its own, so the degree is set again before each use and
            // never taken over from the other channel.
            Configure(degree - previous[ch]);
            CodeChannel(nullptr, 0, ch, step, true);
          }
          restarting = true;
        }
        Configure(degree - split);
        const uint32_t n = 1u << m_nSubDegree;
        const double x = step * std::pow(kSplitStepFactor, split);
        float* history = m_history.GetData() + ch * l;
        for (uint32_t t = 0; t < (1u << split); ++t) {
          const uint32_t start = frame + t * n;
          const uint32_t available = start < frames ? std::min(n, frames - start) : 0;
          if (restarting) std::fill_n(history, l, 0.0f);
          CodeChannel(samples + uint64_t{start} * channels + ch, available, ch, x, restarting);
          restarting = false;
        }
        previous[ch] = static_cast<int32_t>(split);
      }
    }
    // One closing lead-out per channel at its own last size, in the channel order the decoder
    // uses.
    for (uint32_t ch = 0; ch < channels && blocks > 0; ++ch) {
      Configure(degree - previous[ch]);
      CodeChannel(nullptr, 0, ch, step, true);
    }
  }
  bits->OutNBits(0, 1);

  const int16_t* values = m_values.GetData();
  uint32_t coded = 0, flushed = 0;
  if (coder == kQMACoderGamma) {
    coded = m_huffman.EncodeGammaCodes(values, total);
    flushed = m_huffman.Flush();
  } else if (coder == kQMACoderKolmo) {
    coded = m_kolmo.EncodeSymbols(values, total);
    flushed = m_kolmo.Flush();
  } else {
    // Regrouped by position within each group of P values, so that values
    // of like frequency follow each other.
    const uint32_t p = stereo ? 2 * l : l;
    // total is a multiple of p, so no value is left over. Three stereo blocks give three groups of
    // 2 x l values.
    const uint32_t groups = total / p;
    m_bytes.SetLength(2 * total);
    uint8_t* high = m_bytes.GetData();
    uint8_t* low = high + total;
    for (uint32_t k = 0; k < p; ++k) {
      for (uint32_t g = 0; g < groups; ++g) {
        const int16_t v = values[g * p + k];
        high[k * groups + g] = qmaHighPlane(v);
        low[k * groups + g] = qmaLowPlane(v);
      }
    }
    // Halved to turn bytes into values, so that the comparison with total fits all coders. One
    // missing byte already makes the count too small.
    coded = m_huffman.EncodeSymbols(m_bytes.GetData(), 2 * total) / 2;
    flushed = m_huffman.Flush();
  }
  return coded < total || flushed != 0 || bits->HasFailed() ? 1 : 0;
}

}  // namespace Kolmo
