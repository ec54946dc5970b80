#include "platform/audio_converter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace platform {

struct AudioConverter {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  SwrContext* resampler = nullptr;
  uint32_t channels = 0;
  uint32_t blockAlign = 0;      // source bytes per block
  uint32_t framesPerBlock = 0;  // output frames per block
  bool ima = false;             // 4-bit IMA ADPCM, decoded here
};

namespace {

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void Store16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagIma = 0x11;
constexpr uint16_t kTagExtensible = 0xFFFE;

AVCodecID PcmCodec(uint16_t bits) {
  switch (bits) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
  }
}

AVCodecID FloatCodec(uint16_t bits) {
  if (bits == 32) return AV_CODEC_ID_PCM_F32LE;
  if (bits == 64) return AV_CODEC_ID_PCM_F64LE;
  return AV_CODEC_ID_NONE;
}

// Tags that convert; anything else (MP3 0x55 and other variable formats) is refused.
AVCodecID CodecFor(uint16_t tag, uint16_t bits, const uint8_t* format, size_t size) {
  switch (tag) {
    case 2: return AV_CODEC_ID_ADPCM_MS;
    case kTagFloat: return FloatCodec(bits);
    case 6: return AV_CODEC_ID_PCM_ALAW;
    case 7: return AV_CODEC_ID_PCM_MULAW;
    case kTagIma: return AV_CODEC_ID_ADPCM_IMA_WAV;  // other than 4 bits
    case 0x31: return AV_CODEC_ID_GSM_MS;
    case kTagExtensible: {
      // The sub-format GUID at 24 starts with the plain tag.
      if (size < 40 || Load16(format + 16) < 22) return AV_CODEC_ID_NONE;
      uint16_t sub = Load16(format + 24);
      if (sub == kTagPcm) return PcmCodec(bits);
      if (sub == kTagFloat) return FloatCodec(bits);
      return AV_CODEC_ID_NONE;
    }
    default: return AV_CODEC_ID_NONE;
  }
}

uint32_t OutputBlockBytes(const AudioConverter* c) { return c->framesPerBlock * c->channels * 2; }

// 4-bit IMA ADPCM is decoded here with the step arithmetic of the format's
// reference decoder (shifts and adds); libavcodec multiplies, which drifts
// from what other decoders give by tens of steps.
constexpr int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int8_t kImaIndexSteps[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Frames in a block of blockAlign bytes: a 4-byte head per channel (first
// sample, step index), then 4-byte groups of eight nibbles per channel.
uint32_t ImaFramesPerBlock(uint32_t blockAlign, uint32_t channels) {
  uint32_t head = 4 * channels;
  if (blockAlign <= head || blockAlign % head != 0) return 0;
  return (blockAlign - head) * 2 / channels + 1;
}

void DecodeImaBlock(const AudioConverter* c, const uint8_t* in, uint8_t* out) {
  uint32_t channels = c->channels;
  for (uint32_t ch = 0; ch < channels; ++ch) {
    const uint8_t* head = in + 4 * ch;
    int predictor = static_cast<int16_t>(head[0] | head[1] << 8);
    int index = head[2] > 88 ? 88 : head[2];
    uint8_t* o = out + 2 * ch;
    Store16(o, predictor);
    o += 2 * channels;
    for (uint32_t group = 0; group < (c->framesPerBlock - 1) / 8; ++group) {
      const uint8_t* word = in + 4 * channels + (group * channels + ch) * 4;
      for (int n = 0; n < 8; ++n) {
        int nibble = (word[n / 2] >> (4 * (n & 1))) & 0xF;
        int step = kImaSteps[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        predictor += (nibble & 8) ? -diff : diff;
        if (predictor > 32767) predictor = 32767;
        if (predictor < -32768) predictor = -32768;
        index += kImaIndexSteps[nibble & 7];
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        Store16(o, predictor);
        o += 2 * channels;
      }
    }
  }
}

}  // namespace

AudioConverter* OpenAudioConverter(const uint8_t* format, size_t formatSize) {
  if (!format || formatSize < 16) return nullptr;
  uint16_t tag = Load16(format);
  uint16_t channels = Load16(format + 2);
  uint32_t rate = Load32(format + 4);
  uint16_t blockAlign = Load16(format + 12);
  uint16_t bits = Load16(format + 14);
  if (channels == 0 || channels > kMaxConvertedChannels || rate == 0 || rate > 0x7FFFFFFF || blockAlign == 0) return nullptr;
  if (tag == kTagIma && bits == 4) {
    uint32_t frames = ImaFramesPerBlock(blockAlign, channels);
    if (frames == 0) return nullptr;
    AudioConverter* c = new AudioConverter;
    c->channels = channels;
    c->blockAlign = blockAlign;
    c->framesPerBlock = frames;
    c->ima = true;
    return c;
  }
  AVCodecID id = CodecFor(tag, bits, format, formatSize);
  if (id == AV_CODEC_ID_NONE) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;

  av_log_set_level(AV_LOG_QUIET);
  AudioConverter* c = new AudioConverter;
  c->channels = channels;
  c->blockAlign = blockAlign;
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  bool ok = parameters != nullptr;
  if (ok) {
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = id;
    av_channel_layout_default(&parameters->ch_layout, channels);
    parameters->sample_rate = static_cast<int>(rate);
    parameters->block_align = blockAlign;
    parameters->bits_per_coded_sample = bits;
    int duration = av_get_audio_frame_duration2(parameters, blockAlign);
    ok = duration > 0 && static_cast<uint64_t>(duration) * channels * 2 <= 0x10000000;
    if (ok) c->framesPerBlock = static_cast<uint32_t>(duration);
    uint16_t extra = formatSize >= 18 ? Load16(format + 16) : 0;
    if (ok && extra && tag != kTagExtensible && 18u + extra <= formatSize) {
      parameters->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
      ok = parameters->extradata != nullptr;
      if (ok) {
        std::memcpy(parameters->extradata, format + 18, extra);
        parameters->extradata_size = extra;
      }
    }
  }
  if (ok) c->context = avcodec_alloc_context3(codec);
  ok = ok && c->context && avcodec_parameters_to_context(c->context, parameters) >= 0 &&
       avcodec_open2(c->context, codec, nullptr) >= 0;
  avcodec_parameters_free(&parameters);
  if (ok) {
    c->packet = av_packet_alloc();
    c->frame = av_frame_alloc();
    AVChannelLayout layout = {};  // see OpenAudio(): default() may leave fields unset
    av_channel_layout_default(&layout, channels);
    ok = c->packet && c->frame &&
         swr_alloc_set_opts2(&c->resampler, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(rate), &layout,
                             c->context->sample_fmt, static_cast<int>(rate), 0, nullptr) >= 0 &&
         swr_init(c->resampler) >= 0;
    av_channel_layout_uninit(&layout);
  }
  if (!ok) {
    CloseAudioConverter(c);
    return nullptr;
  }
  return c;
}

void CloseAudioConverter(AudioConverter* c) {
  if (!c) return;
  swr_free(&c->resampler);
  av_frame_free(&c->frame);
  av_packet_free(&c->packet);
  avcodec_free_context(&c->context);
  delete c;
}

uint32_t AudioConverterOutputSize(const AudioConverter* c, uint32_t sourceBytes) {
  if (!c) return sourceBytes;
  uint64_t bytes = uint64_t{sourceBytes / c->blockAlign} * OutputBlockBytes(c);
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu - 0xFFFFFFFFu % OutputBlockBytes(c) : static_cast<uint32_t>(bytes);
}

uint32_t AudioConverterSourceSize(const AudioConverter* c, uint32_t outputBytes) {
  if (!c) return outputBytes;
  uint64_t bytes = uint64_t{outputBytes / OutputBlockBytes(c)} * c->blockAlign;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu - 0xFFFFFFFFu % c->blockAlign : static_cast<uint32_t>(bytes);
}

bool ConvertAudio(AudioConverter* c, const uint8_t* source, uint32_t sourceBytes, uint8_t* output,
                  uint32_t outputBytes, bool start, uint32_t* used, uint32_t* produced) {
  *used = 0;
  *produced = 0;
  if (!c) return false;
  uint32_t blockOut = OutputBlockBytes(c);
  if (c->ima) {
    // Every block stands alone: nothing to drop at the start.
    while (sourceBytes - *used >= c->blockAlign && outputBytes - *produced >= blockOut) {
      DecodeImaBlock(c, source + *used, output + *produced);
      *used += c->blockAlign;
      *produced += blockOut;
    }
    return true;
  }
  if (start) avcodec_flush_buffers(c->context);
  while (sourceBytes - *used >= c->blockAlign && outputBytes - *produced >= blockOut) {
    // A copy in a padded packet: decoders may read past the block's end.
    if (av_new_packet(c->packet, static_cast<int>(c->blockAlign)) < 0) return false;
    std::memcpy(c->packet->data, source + *used, c->blockAlign);
    int sent = avcodec_send_packet(c->context, c->packet);
    av_packet_unref(c->packet);
    *used += c->blockAlign;
    if (sent < 0) continue;  // a corrupt block is skipped, making nothing
    uint32_t made = 0;
    while (avcodec_receive_frame(c->context, c->frame) >= 0) {
      uint32_t room = (outputBytes - *produced - made) / (c->channels * 2);
      uint8_t* out = output + *produced + made;
      int frames = swr_convert(c->resampler, &out, static_cast<int>(room),
                               const_cast<const uint8_t**>(c->frame->extended_data), c->frame->nb_samples);
      av_frame_unref(c->frame);
      if (frames < 0) break;
      made += static_cast<uint32_t>(frames) * c->channels * 2;
    }
    *produced += made;
  }
  return true;
}

}  // namespace platform
