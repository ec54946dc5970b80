// Small ZRI sound files for the QMA player and stream tests: the header
// records (file header, sound information, an optional description) and
// one "SoundStm" record per unit, coded by QMAEncoder, with the units'
// lengths and lead flags chosen by the test; records can also be given raw.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kolmo/qma_codec.h"
#include "zsl/e_memory_file.h"
#include "zsl/zmc_file.h"
#include "zsl/zri_records.h"

namespace qma_test {

struct UnitSpec {
  uint32_t frames;
  bool lead;
  // Raw record bytes in place of a coded unit (header included), when set.
  std::vector<uint8_t> raw = {};
};

inline QMASoundInfo LosslessInfo(uint32_t channels = 2) {
  QMASoundInfo info{};
  info.version = Kolmo::kQMAVersion;
  info.transformation = Kolmo::kQMATransformLossless;
  info.architecture = Kolmo::kQMACoderPlanes;
  info.channelCount = channels;
  info.samplesPerSecond = 22050;
  info.bitsPerSample = 16;
  return info;
}

inline QMASoundInfo LossyInfo(uint32_t channels = 2, int32_t coder = Kolmo::kQMACoderKolmo) {
  QMASoundInfo info = LosslessInfo(channels);
  info.transformation = channels == 2 ? Kolmo::kQMATransformStereo : Kolmo::kQMATransformLapped;
  info.architecture = coder;
  info.blockDegree = 9;
  info.overlapDegree = 1;
  return info;
}

// Interleaved 16-bit samples of frames frames: two tones, a different one
// per channel, starting at frame `from` of the whole sound.
inline std::vector<int16_t> Samples(uint32_t from, uint32_t frames, uint32_t channels) {
  std::vector<int16_t> s(size_t{frames} * channels);
  for (uint32_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < channels; ++c)
      s[size_t{i} * channels + c] =
          static_cast<int16_t>(5000 * std::sin((from + i) * 0.02 * (c + 1)) + 700 * std::sin((from + i) * 0.31));
  return s;
}

inline void PutRecord(ZMCFile& zmc, const char* tag, const void* bytes, uint32_t length) {
  zmc.DescendFile(tag);
  if (length) zmc.Write(bytes, length);
  zmc.AscendFile();
}

// The file's bytes. The sound information's sample count is the units'
// total unless `announced` gives another. `description` is UTF-16 text.
// Without `withInfo` the file holds image information in place of sound.
inline std::vector<uint8_t> MakeFile(QMASoundInfo info, const std::vector<UnitSpec>& units,
                                     const std::u16string& description = u"", int64_t announced = -1,
                                     bool withInfo = true) {
  uint32_t total = 0;
  for (const UnitSpec& u : units) total += u.frames;
  info.sampleCount = announced >= 0 ? static_cast<uint32_t>(announced) : total;
  EMemoryFile file;
  file.Create(0);
  {
    ZMCFile zmc;
    uint8_t header[ZMC_HEADER_SIZE];
    ZMCFile::SetFileHeader(header, kZRIFileFormat, nullptr);
    zmc.Open(&file, header);
    zmc.DescendFile(kZRITagHeader);
    ZRIFileHeader fileHeader{};
    fileHeader.version = 0x00020100;
    fileHeader.containedFlags = 0x02;  // sound information
    uint8_t bytes[64];
    fileHeader.Store(bytes);
    PutRecord(zmc, kZRITagFileHeader, bytes, ZRIFileHeader::kSize);
    info.Store(bytes);
    if (withInfo) {
      PutRecord(zmc, kZRITagSoundInfo, bytes, QMASoundInfo::kSize);
    } else {
      // An image-only file: image information in its place.
      const uint8_t image[ZRIImageInfo::kSize] = {};
      PutRecord(zmc, kZRITagImageInfo, image, ZRIImageInfo::kSize);
    }
    if (!description.empty()) {
      std::vector<uint8_t> text = {0xFF, 0xFE};
      for (char16_t c : description) {
        text.push_back(static_cast<uint8_t>(c));
        text.push_back(static_cast<uint8_t>(c >> 8));
      }
      PutRecord(zmc, kZRITagDescription, text.data(), static_cast<uint32_t>(text.size()));
    }
    zmc.AscendFile();
    zmc.DescendFile(kZRITagStream);
    QMAEncoder encoder;
    encoder.Initialize(info);
    KolmoEncodeContext context(4096);
    context.AttachFile(&zmc);
    uint32_t from = 0;
    for (const UnitSpec& u : units) {
      if (!u.raw.empty()) {
        PutRecord(zmc, kZRITagSoundStream, u.raw.data(), static_cast<uint32_t>(u.raw.size()));
      } else {
        zmc.DescendFile(kZRITagSoundStream);
        QMABlockHeader h{};
        h.version = 1;
        h.flags = u.lead ? QMABlockHeader::flagKeyBlock : 0;
        h.sampleCount = u.frames;
        h.Store(bytes);
        zmc.Write(bytes, QMABlockHeader::kSize);
        const std::vector<int16_t> samples = Samples(from, u.frames, info.channelCount);
        encoder.EncodeSound(&context, h, samples.data());
        zmc.AscendFile();
      }
      from += u.frames;
    }
    zmc.AscendFile();
    zmc.Close();
  }
  return std::vector<uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

}  // namespace qma_test
