/*
 * Moves the fixed-size ZRI and QMA records between little-endian file bytes and plain structs, and
 * does the arithmetic readers need for seeking and PCM output. Each Load has a Store that uses the
 * same offsets, so a loaded record is stored back byte for byte, reserved fields included. Nothing
 * is validated here: values are taken as they stand in the file.
 */
#include "zsl/zri_records.h"

#include "zsl/zsl_bytes.h"

// Each row is zero-filled to 48 bytes.
const char kZRIDescriptions[zriKindCount][kZRIDescriptionSize] = {
    "Zelto Rasterized Image",
    "Quantized Music Audio with overlapped window",
    "Moving Zelto Image",
};

// The array parameter is only a pointer, so the caller must have checked that kSize bytes are
// there.
void ZRIFileHeader::Load(const uint8_t b[kSize]) {
  version = zslLoad32(b);
  containedFlags = zslLoad32(b + 4);
  keyFrameInterval = zslLoad32(b + 8);
  frameCount = zslLoad32(b + 12);
  totalTime = zslLoad32(b + 16);
}

void ZRIFileHeader::Store(uint8_t b[kSize]) const {
  zslStore32(b, version);
  zslStore32(b + 4, containedFlags);
  zslStore32(b + 8, keyFrameInterval);
  zslStore32(b + 12, frameCount);
  zslStore32(b + 16, totalTime);
}

void ZRIImageInfo::Load(const uint8_t b[kSize]) {
  version = zslLoad32(b);
  transformation = zslLoad32(b + 4);
  architecture = static_cast<int32_t>(zslLoad32(b + 8));
  formatType = zslLoad32(b + 12);
  width = static_cast<int32_t>(zslLoad32(b + 16));
  // The cast keeps the sign: the stored word 0xFFFFFE20 loads as -480.
  height = static_cast<int32_t>(zslLoad32(b + 20));
  bitsPerPixel = zslLoad32(b + 24);
  colorClip = zslLoad32(b + 28);
  samplingFlags = zslLoad32(b + 32);
  // An eight-byte field at offset 36 is not 8-aligned, so a host may pad the struct here; copying
  // the struct whole would then shift every later field.
  reserved36 = zslLoad64(b + 36);
  reserved44 = zslLoad32(b + 44);
  reserved48 = zslLoad32(b + 48);
  blockingDegree = zslLoad32(b + 52);
  reserved56 = zslLoad32(b + 56);
  reserved60 = zslLoad32(b + 60);
  reserved64 = zslLoad32(b + 64);
}

void ZRIImageInfo::Store(uint8_t b[kSize]) const {
  zslStore32(b, version);
  zslStore32(b + 4, transformation);
  zslStore32(b + 8, static_cast<uint32_t>(architecture));
  zslStore32(b + 12, formatType);
  zslStore32(b + 16, static_cast<uint32_t>(width));
  zslStore32(b + 20, static_cast<uint32_t>(height));
  zslStore32(b + 24, bitsPerPixel);
  zslStore32(b + 28, colorClip);
  zslStore32(b + 32, samplingFlags);
  zslStore64(b + 36, reserved36);
  zslStore32(b + 44, reserved44);
  zslStore32(b + 48, reserved48);
  zslStore32(b + 52, blockingDegree);
  zslStore32(b + 56, reserved56);
  zslStore32(b + 60, reserved60);
  zslStore32(b + 64, reserved64);
}

void QMASoundInfo::Load(const uint8_t b[kSize]) {
  version = zslLoad32(b);
  transformation = zslLoad32(b + 4);
  architecture = static_cast<int32_t>(zslLoad32(b + 8));
  channelCount = zslLoad32(b + 12);
  samplesPerSecond = zslLoad32(b + 16);
  reserved20 = zslLoad32(b + 20);
  blockDegree = zslLoad32(b + 24);
  sampleCount = zslLoad32(b + 28);
  overlapDegree = zslLoad32(b + 32);
  bitsPerSample = zslLoad32(b + 36);
}

void QMASoundInfo::Store(uint8_t b[kSize]) const {
  zslStore32(b, version);
  zslStore32(b + 4, transformation);
  zslStore32(b + 8, static_cast<uint32_t>(architecture));
  zslStore32(b + 12, channelCount);
  zslStore32(b + 16, samplesPerSecond);
  zslStore32(b + 20, reserved20);
  zslStore32(b + 24, blockDegree);
  zslStore32(b + 28, sampleCount);
  zslStore32(b + 32, overlapDegree);
  zslStore32(b + 36, bitsPerSample);
}

void ZRISequenceEntry::Load(const uint8_t b[kSize]) {
  frameIndex = zslLoad32(b);
  duration = zslLoad32(b + 4);
}

void ZRISequenceEntry::Store(uint8_t b[kSize]) const {
  zslStore32(b, frameIndex);
  zslStore32(b + 4, duration);
}

void QMABlockHeader::Load(const uint8_t b[kSize]) {
  version = b[0];
  flags = b[1];
  reserved2 = b[2];
  reserved3 = b[3];
  sampleCount = zslLoad32(b + 4);
}

void QMABlockHeader::Store(uint8_t b[kSize]) const {
  b[0] = version;
  b[1] = flags;
  b[2] = reserved2;
  b[3] = reserved3;
  zslStore32(b + 4, sampleCount);
}

// With 2 channels of 16 bits at 44100 Hz, blockAlign is 4 and averageBytesPerSecond is 176400.
ZRIWaveFormat zriMakeWaveFormat(const QMASoundInfo& info) {
  ZRIWaveFormat format = {};
  format.formatTag = 1;
  format.channels = static_cast<uint16_t>(info.channelCount);
  format.samplesPerSecond = info.samplesPerSecond;
  // Widened so that the product cannot wrap before the division; blockAlign must be set first,
  // since the byte rate is built on it.
  format.blockAlign = static_cast<uint16_t>(uint64_t{info.channelCount} * info.bitsPerSample / 8);
  format.averageBytesPerSecond = static_cast<uint32_t>(uint64_t{format.blockAlign} * info.samplesPerSecond);
  format.bitsPerSample = static_cast<uint16_t>(info.bitsPerSample);
  return format;
}

bool zriIsKeyFrame(uint32_t frame, uint32_t keyFrameInterval) {
  // An interval of 0 leaves frame 0 as the only key frame, and is tested before the remainder to
  // avoid dividing by zero.
  return frame == 0 || keyFrameInterval == 1 || (keyFrameInterval != 0 && frame % keyFrameInterval == 0);
}

// Gives the frame itself when it is a key frame: with interval 15, frame 37 gives 30 and frame 30
// gives 30.
uint32_t zriKeyFrameBefore(uint32_t frame, uint32_t keyFrameInterval) {
  return keyFrameInterval == 0 ? 0 : frame - frame % keyFrameInterval;
}

// Rounds down: with 300 frames in 10000 ms, time 1234 gives frame 37. A time equal to totalTime
// gives frameCount, one past the last index.
uint64_t zriTimeToFrame(uint64_t time, const ZRIFileHeader& header) {
  return header.totalTime == 0 ? 0 : time * header.frameCount / header.totalTime;
}

// Also rounds down, so a round trip can land one frame lower: above, frame 37 gives 1233 ms, which
// converts back to 36.
uint64_t zriFrameToTime(uint64_t frame, const ZRIFileHeader& header) {
  return header.frameCount == 0 ? 0 : frame * header.totalTime / header.frameCount;
}

// Multiplying before dividing keeps the part seconds: 1500 ms at 44100 Hz gives sample 66150.
uint64_t zriTimeToSample(uint64_t time, uint32_t samplesPerSecond) { return time * samplesPerSecond / 1000; }
