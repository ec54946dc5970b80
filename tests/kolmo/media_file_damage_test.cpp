// Truncated and corrupted media and WAVE files: every open fails cleanly or
// succeeds with consistent records, never reading outside the bytes (ASan).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "kolmo/mgl_media_file.h"
#include "kolmo/zri_tag_list.h"
#include "media_file_builder.h"
#include "mirelgl/wave_builder.h"
#include "system/s_memory_file.h"

namespace media_file_damage_test {

using namespace media_test;
using media_test::Bytes;  // over the heap balance's text Bytes

Bytes FullFile() {
  Bytes sequence;
  for (uint32_t v : {0u, 40u, 1u, 60u}) Put32(sequence, v);
  return File(Cat({Record("FileHdr ", FileHeader(0x00020100, 0x111, 15, 2, 100)), Record("PrevwInf", Fill(68, 1)),
                   Record("ImageInf", Fill(68, 2)), Record("SoundInf", Fill(40, 3)), Record("Sequence", sequence),
                   Record("cpyright", {0xFF, 0xFE, 'c', 0}),
                   Record("descript", {0xFF, 0xFE, '#', 0, 'h', 0, '\r', 0, '\n', 0, '1', 0})}),
              Cat({Record("Palette ", Fill(16, 4)), Record("SoundStm", Fill(12, 5)), Record("ImageFrm", Fill(9, 6))}));
}

// What an open found: the frame count and the picture size.
struct Opened {
  uint32_t frames = 0;
  int32_t width = 0, height = 0;
  bool hasImageInfo = false;
};

// Opens the bytes (a private copy, so that ASan sees its exact end) and
// uses everything that was read.
int32_t OpenAndUse(const Bytes& source, uint32_t* flags = nullptr, Opened* opened = nullptr) {
  std::vector<uint8_t> bytes(source);
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Kolmo::MGLMediaFile media;
  int32_t result = media.Open(&file, false);
  if (result == 0) {
    EXPECT_TRUE(media.readFlags & Kolmo::MGLMediaFile::readFileHeader);
    EXPECT_TRUE(media.readFlags & (Kolmo::MGLMediaFile::readImageInfo | Kolmo::MGLMediaFile::readSoundInfo));
    uint8_t palette[kZRIPaletteBytes];
    media.ReadFirstPalette(palette);
  }
  ZRITagList tags;
  tags.ParseText(media.description.GetString());
  int32_t x, y;
  tags.GetHotSpot(x, y);
  if (flags) *flags = media.readFlags;
  if (opened) {
    opened->frames = media.fileHeader.frameCount;
    opened->hasImageInfo = (media.readFlags & Kolmo::MGLMediaFile::readImageInfo) != 0;
    opened->width = media.imageInfo.width;
    opened->height = media.imageInfo.height;
  }
  return result;
}

// The offset of a record's body in the file.
size_t BodyOf(const Bytes& file, const char* tag) {
  for (size_t at = 0; at + 16 <= file.size(); ++at)
    if (std::memcmp(file.data() + at, tag, 8) == 0) return at + 16;
  ADD_FAILURE() << tag;
  return 0;
}

TEST(MediaFileDamage, EveryTruncationFailsCleanly) {
  Bytes full = FullFile();
  ASSERT_EQ(OpenAndUse(full), 0);
  // Where the "Stream  " body starts: before it the open must fail.
  size_t streamBody = full.size() - ((16 + 16) + (16 + 12) + (16 + 9));
  for (size_t n = 0; n < full.size(); ++n) {
    Bytes cut(full.begin(), full.begin() + n);
    int32_t result = OpenAndUse(cut);
    EXPECT_EQ(result != 0, n < streamBody) << n;
  }
}

// Every damaged file fails with 1 or opens with the frame count and size
// of the whole file, but for the bytes of those fields themselves.
TEST(MediaFileDamage, CorruptedBytesAndLengths) {
  Bytes full = FullFile();
  Opened good;
  ASSERT_EQ(OpenAndUse(full, nullptr, &good), 0);
  ASSERT_TRUE(good.hasImageInfo);
  const size_t frames = BodyOf(full, "FileHdr ") + 12, size = BodyOf(full, "ImageInf") + 16;
  auto check = [&](const Bytes& bad, size_t changed, const char* what) {
    Opened got;
    const int32_t result = OpenAndUse(bad, nullptr, &got);
    if (result != 0) {
      EXPECT_EQ(result, 1) << what << " " << changed;
      return;
    }
    if (changed - frames >= 4) {
      EXPECT_EQ(got.frames, good.frames) << what << " " << changed;
    }
    if (got.hasImageInfo && changed - size >= 8) {
      EXPECT_EQ(got.width, good.width) << what << " " << changed;
      EXPECT_EQ(got.height, good.height) << what << " " << changed;
    }
  };
  // Every byte of the file flipped in turn.
  for (size_t i = 0; i < full.size(); ++i) {
    Bytes bad = full;
    bad[i] ^= 0xFF;
    check(bad, i, "flipped");
  }
  // Every record length replaced by extreme values.
  const uint64_t lengths[] = {0, 1, 7, 0x7FFFFFFF, 0xFFFFFFFF, 0x100000000ull, 0x7FFFFFFFFFFFFFFFull,
                              0xFFFFFFFFFFFFFFFFull};
  for (size_t at = 64; at + 16 <= full.size(); ++at) {
    bool isHead = std::isupper(full[at]) || std::islower(full[at]);
    if (!isHead || full[at + 7] == 0) continue;
    for (uint64_t length : lengths) {
      Bytes bad = full;
      for (int k = 0; k < 8; ++k) bad[at + 8 + k] = static_cast<uint8_t>(length >> (8 * k));
      check(bad, at + 8, "length");
    }
  }
}

TEST(MediaFileDamage, TruncatedAndCorruptedWaveFiles) {
  wave_test::Bytes full = wave_test::Riff({wave_test::Chunk("LIST", wave_test::Bytes(3, 'x')),
                                          wave_test::Chunk("fmt ", wave_test::Format(1, 2, 8000, 16)),
                                          wave_test::Chunk("data", wave_test::Samples(64))});
  auto use = [](const wave_test::Bytes& source) {
    std::vector<uint8_t> bytes(source);
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    MirelGL::MGLWaveFormAudioDecoder decoder;
    int32_t result = decoder.Create(&file, false);
    uint8_t out[64];
    uint64_t total = 0;
    while (uint32_t n = decoder.DecodeNext()) total += decoder.ReadDecodedBuffer(out, sizeof(out), 0) ? n : 0;
    EXPECT_LE(total, bytes.size());
    decoder.SeekPosition(1LL << 40);
    decoder.SeekPosition(-5);
    return result;
  };
  ASSERT_EQ(use(full), 0);
  size_t dataHead = full.size() - 64 - 8;
  for (size_t n = 0; n < full.size(); ++n) {
    int32_t result = use(wave_test::Bytes(full.begin(), full.begin() + n));
    EXPECT_EQ(result != 0, n < dataHead + 8) << n;
  }
  for (size_t i = 0; i < full.size(); ++i) {
    for (uint8_t mask : {0xFF, 0x80, 0x01}) {
      wave_test::Bytes bad = full;
      bad[i] ^= mask;
      use(bad);
    }
  }
}

}  // namespace
