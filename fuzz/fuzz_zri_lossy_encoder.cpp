// Fuzzes the lossy ZRI image encoder and its difference-frame analysis with
// the decoder as the check. Bytes: transformation and sampling, channels,
// width, height, flags (bit 0 difference frame, bit 1 with a next frame,
// bit 2 negative header height, bit 3 interpolation asked), low-pass
// strengths, coefficient limits, the six scales (byte / 64), the coded-size
// bounds (bytes x 16), then pixels repeated to fill three frames. Every
// image the encoder accepts must encode, and its stream decode, with 0.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo_streams.h"

namespace {

constexpr uint32_t kHeaderBytes = 18;

struct Kind {
  uint32_t format;
  uint32_t bpp;
};
constexpr Kind kKinds[] = {{2, 8}, {1, 24}, {3, 24}, {1, 32}, {0x04000001, 32}};

MirelGL::MGLImageBuffer Record(const MirelGL::MGLImageInfo& info, uint8_t* pixels) {
  MirelGL::MGLImageBuffer b;
  b.info = info;
  b.pixels = pixels;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeaderBytes + 1) return 0;
  static const bool ready = [] {
    kolmoInitializeTransformTables();
    return true;
  }();
  (void)ready;
  const uint32_t transformation = (data[0] & 1) ? Kolmo::kZRITransformLOT : Kolmo::kZRITransformDCT;
  const uint32_t sampling = (data[0] & 2) ? Kolmo::kZRISamplingHalfChroma : Kolmo::kZRISamplingFull;
  const Kind& kind = kKinds[data[1] % (sizeof(kKinds) / sizeof(kKinds[0]))];
  const int32_t width = data[2] % 48 + 1;
  const int32_t height = data[3] % 48 + 1;
  const uint8_t flags = data[4];
  Kolmo::IMAGE_ENCODE_PARAMETER p;
  p.flags = (flags >> 3) & 1;
  p.lumaLowPass = data[5] % 5;
  p.chromaLowPass = data[6] % 5;
  p.lumaCoefficientLimit = data[7] % 70;
  p.chromaCoefficientLimit = data[8] % 70;
  float* scales[] = {&p.lumaLowScale,  &p.chromaLowScale, &p.lumaMiddleScale,
                     &p.chromaMiddleScale, &p.lumaHighScale, &p.chromaHighScale};
  for (int i = 0; i < 6; ++i) *scales[i] = float(data[9 + i]) / 64.0f;
  p.maxCodedSize = data[15] * 16;
  p.minCodedSize = data[16] * 16;
  const uint8_t* source = data + kHeaderBytes;
  const size_t sourceSize = size - kHeaderBytes;

  // The decoder predicts 4 bytes a pixel: difference frames are 32-bit.
  const bool difference = kind.bpp == 32 && (flags & 1);
  const bool withNext = difference && (flags & 2);
  ZRIImageInfo header{};
  header.version = Kolmo::kZRIPresetVersion;
  header.transformation = transformation;
  header.architecture = Kolmo::kZRIArchitectureGamma;
  header.formatType = kind.format;
  header.width = width;
  header.height = (flags & 4) ? -height : height;
  header.bitsPerPixel = kind.bpp;
  header.samplingFlags = sampling;
  header.blockingDegree = 3;
  Kolmo::MGLImageEncoder encoder;
  if (encoder.Initialize(header) != 0) abort();  // every field is valid
  encoder.SetEncodeParameter(p);

  const uint32_t bytes = kind.bpp / 8;
  MirelGL::MGLImageInfo info;
  info.format = kind.format;
  info.depth = kind.bpp;
  info.width = width;
  info.height = height;
  info.pitchPixel = static_cast<int32_t>(bytes);
  info.pitchLine = static_cast<int32_t>(width * bytes);
  const size_t frameBytes = size_t(width) * height * bytes;
  std::vector<uint8_t> frames[3];
  for (int f = 0; f < 3; ++f) {
    frames[f].resize(frameBytes);
    for (size_t i = 0; i < frameBytes; ++i) frames[f][i] = source[(i + f * frameBytes) % sourceSize];
  }

  uint32_t encodeFlags = 0;
  if (difference) {
    MirelGL::MGLImageBuffer current = Record(info, frames[0].data());
    MirelGL::MGLImageBuffer previous = Record(info, frames[1].data());
    MirelGL::MGLImageBuffer next = Record(info, frames[2].data());
    int32_t change = 0;
    if (encoder.AnalyzeDifferentialFrame(&current, &previous, &change, withNext ? &next : nullptr) != 0) abort();
    encodeFlags = Kolmo::kZRIEncodeDifference;
  }
  kolmo_test::MemoryOutput out;
  Kolmo::MGLEncodeBitStream bits(256);
  bits.AttachOutputStream(&out);
  if (encoder.EncodeImage(info, frames[0].data(), &bits, encodeFlags) != 0) abort();

  Kolmo::MGLImageDecoder decoder;
  // One thread: the check needs no line jobs, and their stock threads would
  // outlive the target at exit.
  decoder.SetProcessorCount(1);
  if (decoder.Initialize(header) != 0) abort();
  std::vector<uint8_t> back(frameBytes, 0);
  kolmo_test::MemoryInput input(out.data_);
  Kolmo::MGLDecodeBitStream in(256);
  in.AttachInputStream(&input);
  uint32_t decodeFlags = header.height < 0 ? Kolmo::kZRIDecodeLineOrder : 0;
  if (difference) {
    decodeFlags |= Kolmo::kZRIDecodeDifference;
    decoder.SetReferenceImages(&info, frames[1].data(), withNext ? &info : nullptr,
                               withNext ? frames[2].data() : nullptr);
  }
  if (decoder.DecodeImage(info, back.data(), &in, decodeFlags) != 0) abort();
  return 0;
}
