/*
 * Turns WAVE data into 16-bit PCM by one of three routes that Open picks from the source format:
 * pass-through for PCM, conversion in ConvertSamples for plain integer and float samples, or the
 * platform's audio converter for the rest. Convert queues source bytes in m_input, converts the
 * whole blocks found there and leaves the result in m_output for the caller to read; pass-through
 * writes straight to m_output. At most one of m_sampleKind and m_stream is set, and the size
 * functions follow the same choice.
 */
#include "common/mirelgl/media/mgl_wave_acm_decode_stream.h"

#include <cstring>

#include "platform/audio_converter.h"
#include "simd/zsl_float_transforms.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWaveACMDecodeStream, "MirelGL::MGLWaveACMDecodeStream")

namespace {

constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kScratchSamples = 1024;  // float samples converted a pass

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

void MGLWaveACMDecodeStream::ConvertSamples(const uint8_t* s, uint8_t* d, uint32_t frames) {
  const uint32_t n = frames * m_channels;
  switch (m_sampleKind) {
    case sampleU8:
      // Unsigned 8-bit samples are centred on 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      for (uint32_t i = 0; i < n; ++i) zslStore16(d + 2 * i, static_cast<uint16_t>((s[i] - 128) * 256));
      break;
    case sampleS16:
      std::memcpy(d, s, 2 * size_t{n});
      break;
    case sampleS24:
      // Samples are little-endian, so skipping the low byte leaves the top 16 bits: 0x123456 is
      // stored as 0x1234.
      for (uint32_t i = 0; i < n; ++i) zslStore16(d + 2 * i, zslLoad16(s + 3 * size_t{i} + 1));
      break;
    case sampleS32:
      for (uint32_t i = 0; i < n; ++i) zslStore16(d + 2 * i, zslLoad16(s + 4 * size_t{i} + 2));
      break;
    case sampleF32: {
      // The queues' bytes have no alignment: through aligned scratch, scaled
      // and rounded by the float kernels.
      alignas(16) float scratch[kScratchSamples];
      alignas(16) int16_t shorts[kScratchSamples];
      for (uint32_t done = 0; done < n;) {
        const uint32_t k = n - done < kScratchSamples ? n - done : kScratchSamples;
        std::memcpy(scratch, s + 4 * size_t{done}, 4 * size_t{k});
        for (uint32_t j = 0; j < k; ++j)
          if (scratch[j] != scratch[j]) scratch[j] = 0;  // NaN is silence
        zslScaleFloatArray(scratch, 32768.0f, static_cast<int32_t>(k));
        zslConvertFloatToInt16(shorts, 1, scratch, static_cast<int32_t>(k));
        std::memcpy(d + 2 * size_t{done}, shorts, 2 * size_t{k});
        done += k;
      }
      break;
    }
    case sampleF64:
      for (uint32_t i = 0; i < n; ++i) {
        double v;
        std::memcpy(&v, s + 8 * size_t{i}, 8);
        v = v == v ? v * 32768.0 : 0.0;  // NaN is silence
        // These limits bring huge values and infinities into a range the integer rounding can
        // hold, yet lie beyond 16 bits so that Clamp16 still decides: 2.0 scales to 65536, is cut
        // to 40000 and ends as 32767.
        if (v < -40000.0) v = -40000.0;
        if (v > 40000.0) v = 40000.0;
        zslStore16(d + 2 * i, static_cast<uint16_t>(Clamp16(zslRoundDoubleToInt64(v))));
      }
      break;
    case sampleNone:
      break;
  }
}

MGLWaveACMDecodeStream::~MGLWaveACMDecodeStream() { Close(); }

int32_t MGLWaveACMDecodeStream::Open(const uint8_t* source, uint32_t formatBytes) {
  Close();
  if (!source || formatBytes < 16) return 1;
  std::memset(m_destFormat, 0, sizeof(m_destFormat));
  std::memcpy(m_destFormat, source, formatBytes < kFormatBytes ? formatBytes : kFormatBytes);
  // The copied format already describes the output, and leaving both m_stream and m_sampleKind
  // unset selects pass-through.
  if (zslLoad16(source) == kTagPcm) return 0;
  uint16_t channels = zslLoad16(source + 2);
  uint32_t rate = zslLoad32(source + 4);
  // Stereo at 44100 Hz gives 4 bytes a frame and 176400 bytes a second.
  uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
  zslStore16(m_destFormat, kTagPcm);
  zslStore32(m_destFormat + 8, blockAlign * rate);
  zslStore16(m_destFormat + 12, blockAlign);
  zslStore16(m_destFormat + 14, 16);
  zslStore16(m_destFormat + 16, 0);
  // Plain samples in a float or extensible block: converted here.
  const uint16_t tag = zslLoad16(source);
  const uint16_t bits = zslLoad16(source + 14);
  const uint16_t sourceBlock = zslLoad16(source + 12);
  uint16_t sub = 0;
  if (tag == kTagFloat) sub = kTagFloat;
  // The first two bytes of the subformat, at offset 24, hold the actual tag. They are read only
  // when the block has the 18 basic bytes plus the 22 of the extension, 40 in all, and its extra
  // size says so.
  if (tag == kTagExtensible && formatBytes >= 40 && zslLoad16(source + 16) >= 22) sub = zslLoad16(source + 24);
  SampleKind kind = sampleNone;
  if (sub == MGLWaveACMDecodeStream::kTagPcm)
    kind = bits == 8 ? sampleU8 : bits == 16 ? sampleS16 : bits == 24 ? sampleS24 : bits == 32 ? sampleS32 : sampleNone;
  else if (sub == kTagFloat)
    kind = bits == 32 ? sampleF32 : bits == 64 ? sampleF64 : sampleNone;
  // A block must hold at least one frame, because the sizes set below serve as divisors. A format
  // that fails this test is still offered to the platform converter.
  if (kind != sampleNone && channels >= 1 && channels <= platform::kMaxConvertedChannels && rate >= 1 &&
      rate <= 0x7FFFFFFF && sourceBlock >= channels * (bits / 8)) {
    m_sampleKind = kind;
    m_channels = channels;
    m_sourceBlockBytes = sourceBlock;
    m_frameBytes = channels * (bits / 8u);
    // With 24-bit stereo and a block of 8 bytes, a frame takes 6 bytes, so a block holds one frame
    // and its last 2 bytes are skipped.
    m_framesPerBlock = sourceBlock / m_frameBytes;
    m_starting = true;
    return 0;
  }
  m_stream = platform::OpenAudioConverter(source, formatBytes);
  if (!m_stream) return 1;
  m_starting = true;
  return 0;
}

void MGLWaveACMDecodeStream::Close() {
  Reset();
  platform::CloseAudioConverter(m_stream);
  m_stream = nullptr;
  m_sampleKind = sampleNone;
  m_sourceBlockBytes = 0;
  m_frameBytes = 0;
  m_framesPerBlock = 0;
  m_channels = 0;
}

void MGLWaveACMDecodeStream::Reset() {
  m_input.Clear();
  m_output.Clear();
  m_starting = true;
}

uint32_t MGLWaveACMDecodeStream::GetDestSize(uint32_t sourceBytes) const {
  if (m_sampleKind != sampleNone) {
    // 8-bit samples double: capped at the whole blocks below 4 GiB.
    const uint32_t blockOut = m_framesPerBlock * 2 * m_channels;
    // For 8-bit stereo in 2-byte blocks, 1001 source bytes hold 500 whole blocks and give 2000
    // bytes.
    const uint64_t bytes = uint64_t{sourceBytes / m_sourceBlockBytes} * blockOut;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu - 0xFFFFFFFFu % blockOut : static_cast<uint32_t>(bytes);
  }
  return m_stream ? platform::AudioConverterOutputSize(m_stream, sourceBytes) : sourceBytes;
}

uint32_t MGLWaveACMDecodeStream::GetSourceSize(uint32_t destBytes) const {
  if (m_sampleKind != sampleNone) {
    // Rounds down to whole blocks, so 0 means that destBytes is less than one block's output. For
    // float stereo, 16384 bytes of output are 4096 blocks of 8 bytes, or 32768 source bytes.
    const uint64_t bytes = uint64_t{destBytes / (m_framesPerBlock * 2 * m_channels)} * m_sourceBlockBytes;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu - 0xFFFFFFFFu % m_sourceBlockBytes : static_cast<uint32_t>(bytes);
  }
  return m_stream ? platform::AudioConverterSourceSize(m_stream, destBytes) : destBytes;
}

uint32_t MGLWaveACMDecodeStream::Convert(const void* data, uint32_t bytes) {
  if (m_sampleKind != sampleNone) {
    if (bytes) m_input.Write(data, bytes);
    uint32_t waiting = m_input.GetQueuedBytes();
    const uint32_t blockOut = m_framesPerBlock * 2 * m_channels;
    uint32_t blocks = waiting / m_sourceBlockBytes;
    // Keeps blocks * blockOut within 32 bits; blocks over the limit stay queued for a later call.
    if (blocks > 0xFFFFFFFFu / blockOut) blocks = 0xFFFFFFFFu / blockOut;
    if (blocks == 0) return bytes;
    waiting = blocks * m_sourceBlockBytes;
    const uint8_t* source = m_input.PeekContiguous(waiting);
    uint8_t* destination = m_output.PutBuffer(blocks * blockOut);
    if (!source || !destination) return bytes;
    if (m_framesPerBlock * m_frameBytes == m_sourceBlockBytes) {
      ConvertSamples(source, destination, blocks * m_framesPerBlock);  // no gaps: one run
    } else {
      for (uint32_t b = 0; b < blocks; ++b)
        ConvertSamples(source + size_t{b} * m_sourceBlockBytes, destination + size_t{b} * blockOut, m_framesPerBlock);
    }
    // The bytes leave the queue only after the conversion, because source points into the queue's
    // own storage.
    m_input.ConsumeBuffer(static_cast<int32_t>(waiting));
    m_output.CommitBuffer(blocks * blockOut);
    return bytes;
  }
  if (!m_stream) {
    if (bytes) m_output.Write(data, bytes);
    return bytes;
  }
  if (bytes) m_input.Write(data, bytes);
  uint32_t waiting = m_input.GetQueuedBytes();
  // Whole blocks only: a partial one waits for the rest of its bytes.
  uint32_t room = GetDestSize(waiting);
  if (room == 0) return bytes;
  uint8_t* source = m_input.PeekContiguous(waiting);
  uint8_t* destination = m_output.PutBuffer(room);
  uint32_t used = 0;
  uint32_t produced = 0;
  platform::ConvertAudio(m_stream, source, waiting, destination, room, m_starting, &used, &produced);
  m_starting = false;
  // Source bytes the converter did not use stay queued for the next call, and both counts are held
  // to the sizes it was offered.
  m_input.ConsumeBuffer(static_cast<int32_t>(used < waiting ? used : waiting));
  m_output.CommitBuffer(produced < room ? produced : room);
  return bytes;
}

}  // namespace MirelGL
