// The QMA audio decoder: the block protocol over the record reader (whole
// sound end to end, the wrap reported as the end, seeks with the skipped
// bytes hidden), the loop points and texts of the description, opening by
// path and through the registry, and files it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_qma_audio_decoder.h"
#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "kolmo/zri_tag_list.h"
#include "qma_test_file.h"
#include "support/temp_dir.h"

namespace mgl_qma_audio_decoder_test {

using MirelGL::MGLAudioOptionalInfo;
using MirelGL::MGLQMAAudioDecoder;
using qma_test::SeekCountingFile;

constexpr uint32_t kRecordFrames = 1000;

// Ten records of 1000 stereo frames each, with the source samples kept beside the encoded file for
// comparison.
struct Fixture {
  Fixture() {
    pcm = qma_test::Signal(10 * kRecordFrames, 2);
    qma_test::Options options;
    options.channels = 2;
    options.frequency = 22050;
    bytes = qma_test::WriteFile(pcm, std::vector<uint32_t>(10, kRecordFrames), options);
  }
  // Expected bytes for n frames from first. A frame is two 16-bit samples, so 4 bytes, while pcm
  // is indexed by sample: Frames(9500, 500) copies 2000 bytes from sample 19000. There is no range
  // check, so first + n must not exceed 10000.
  std::vector<uint8_t> Frames(uint64_t first, uint64_t n) const {
    std::vector<uint8_t> out(n * 4);
    std::memcpy(out.data(), pcm.data() + first * 2, out.size());
    return out;
  }
  std::vector<int16_t> pcm;
  codec_test::Bytes bytes;
};

// Encoded once, on first use, and shared as const, so no test can change the data another one
// relies on.
const Fixture& TheFixture() {
  static const Fixture fixture;
  return fixture;
}

// Everything DecodeNext hands out from here, read in pieces of `piece`
// bytes; the number of blocks in blocks.
std::vector<uint8_t> ReadToEnd(MGLQMAAudioDecoder& decoder, uint32_t piece, int* blocks) {
  std::vector<uint8_t> out;
  *blocks = 0;
  // The bound ends the loop even if the decoder wraps to the start and never returns 0. The
  // longest sound read here has 24 records, far below 100.
  for (int guard = 0; guard < 100; ++guard) {
    const uint32_t n = decoder.DecodeNext();
    if (n == 0) break;
    ++*blocks;
    uint32_t got = 0;
    std::vector<uint8_t> part(piece);
    // The offset counts from the start of the current block, and a read at its end gives 0. With
    // pieces of 777 a block of 4000 bytes comes as five full pieces and one of 115, so reads may
    // also split a frame.
    while (uint32_t k = decoder.ReadDecodedBuffer(part.data(), piece, got)) {
      out.insert(out.end(), part.begin(), part.begin() + k);
      got += k;
    }
    EXPECT_EQ(got, n);
  }
  return out;
}

TEST(QMAAudioDecoder, DecodesTheWholeSoundAndEndsInsteadOfWrapping) {
  const Fixture& f = TheFixture();
  SeekCountingFile file(f.bytes);
  MGLQMAAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&file, false), 0);
  // Filled with 9s so that a field GetFormat leaves alone shows up in the checks.
  MirelGL::MGLSoundFormat format = {9, 9, 9, 9};
  ASSERT_EQ(decoder.GetFormat(&format), 0);
  EXPECT_EQ(format.format, 0u);
  EXPECT_EQ(format.frequency, 22050u);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.bitsPerSample, 16u);
  // The length counts frames, not samples or bytes: 10 records of 1000.
  EXPECT_EQ(decoder.GetTotalLength(), 10000);
  int blocks = 0;
  EXPECT_EQ(ReadToEnd(decoder, 777, &blocks), f.Frames(0, 10000));
  EXPECT_EQ(blocks, 10);
  EXPECT_EQ(decoder.DecodeNext(), 0u);  // stays at the end
  uint8_t byte;
  EXPECT_EQ(decoder.ReadDecodedBuffer(&byte, 1, 0), 0u);
  // A loop: back to a frame and on to the end again.
  ASSERT_EQ(decoder.SeekPosition(9500), 0);
  // Frame 9500 lies in the middle of the last record, so the first block after the seek is a
  // partial one of 500 frames.
  EXPECT_EQ(ReadToEnd(decoder, 4096, &blocks), f.Frames(9500, 500));
  ASSERT_EQ(decoder.SeekPosition(0), 0);
  EXPECT_EQ(ReadToEnd(decoder, 4096, &blocks), f.Frames(0, 10000));
  EXPECT_EQ(decoder.Close(), 0);
  EXPECT_EQ(decoder.GetTotalLength(), 0);
}

TEST(QMAAudioDecoder, SeekHidesTheBytesBeforeTheTarget) {
  const Fixture& f = TheFixture();
  SeekCountingFile file(f.bytes);
  MGLQMAAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&file, false), 0);
  struct Case {
    int64_t frame;
    uint32_t bytes;  // what DecodeNext reports
  };
  // The record size less the offset in the record gives the bytes: 2345 is frame 345 of record 2,
  // which leaves 655 frames, or 2620 bytes. 7000 starts a record and gives a full block, 999 is
  // the last frame of one. 10000 and -1 lie outside the sound, and the 5001 after them shows that
  // the decoder recovers from such a seek.
  for (Case c : {Case{2345, 655 * 4}, Case{7000, 1000 * 4}, Case{999, 4}, Case{123, 877 * 4}, Case{10000, 0},
                 Case{-1, 0}, Case{5001, 999 * 4}}) {
    SCOPED_TRACE(c.frame);
    // SeekPosition returns 0 for targets outside the sound too; the empty DecodeNext is what tells
    // the caller.
    ASSERT_EQ(decoder.SeekPosition(c.frame), 0);
    ASSERT_EQ(decoder.DecodeNext(), c.bytes);
    if (!c.bytes) continue;
    // Asks for 8 bytes more than the block has, so the returned count must be cut to what is
    // there.
    std::vector<uint8_t> got(c.bytes + 8);
    ASSERT_EQ(decoder.ReadDecodedBuffer(got.data(), c.bytes + 8, 0), c.bytes);
    got.resize(c.bytes);
    EXPECT_EQ(got, f.Frames(c.frame, c.bytes / 4));
    // Offsets count from the target too.
    uint8_t four[4];
    ASSERT_EQ(decoder.ReadDecodedBuffer(four, 4, c.bytes - 4), 4u);
    EXPECT_EQ(decoder.ReadDecodedBuffer(four, 4, c.bytes), 0u);
    // The hidden bytes are added to the caller's offset, so the range must be checked without
    // wrapping. After the seek to 2345, 1380 hidden bytes plus UINT32_MAX would wrap to 1379 in 32
    // bits, which lies inside the block.
    EXPECT_EQ(decoder.ReadDecodedBuffer(four, 4, UINT32_MAX), 0u);
  }
}

// One record of 500 mono frames whose description is the given tags, formatted as text by the tag
// list.
codec_test::Bytes WithDescription(const std::vector<std::pair<int32_t, const char16_t*>>& tags) {
  ZRITagList list;
  for (const auto& [tag, value] : tags) list.AddTag(tag, value);
  MSystem::SString text;
  list.FormatText(text);
  qma_test::Options options;
  options.description = text.GetString();
  const std::vector<int16_t> pcm = qma_test::Signal(500, 1);
  return qma_test::WriteFile(pcm, {500}, options);
}

TEST(QMAAudioDecoder, LoopPointsAndTextsComeFromTheDescription) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, const char16_t*>> tags;
    // Bit 1 says that loopStart is set and bit 2 that loopEnd is. The four bits of 0x3C stand for
    // title, vocal player, composer and arranger; the genre in the last case adds none.
    uint64_t flags;
    int64_t loopStart, loopEnd;
  };
  // The second number of a rewind point is the end position itself, not a length: "44100,88200"
  // ends at 88200. An end loop point takes precedence over it. A negative start is dropped while
  // its end is still reported, so the flags become 2.
  const Case cases[] = {
      {"none", {}, 0, 0, 0},
      {"rewind point pair", {{zriTagRewindPoint, u"44100,88200"}}, 3, 44100, 88200},
      {"end loop point wins",
       {{zriTagRewindPoint, u"44100,88200"}, {zriTagEndLoopPoint, u"100000"}},
       3,
       44100,
       100000},
      {"start only", {{zriTagRewindPoint, u"500"}}, 1, 500, 0},
      {"negative start", {{zriTagRewindPoint, u"-5,20"}}, 2, 0, 20},
      {"texts",
       {{zriTagTitle, u"曲名"}, {zriTagVocalPlayer, u"v"}, {zriTagComposer, u"c"}, {zriTagArranger, u"a"},
        {zriTagGenre, u"g"}},
       0x3C,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without tags the file is written with no description at all, rather than with an empty list.
    const codec_test::Bytes bytes = c.tags.empty() ? qma_test::WriteFile(qma_test::Signal(500, 1), {500})
                                                   : WithDescription(c.tags);
    SeekCountingFile file(bytes);
    MGLQMAAudioDecoder decoder;
    ASSERT_EQ(decoder.Create(&file, false), 0);
    MGLAudioOptionalInfo info;
    // The pattern exposes fields left unwritten: flags and title must be set in every case, the
    // loop points only when their bit is.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(decoder.GetOptinalInfo(&info), 0);
    EXPECT_EQ(info.flags, c.flags);
    if (c.flags & 1) { EXPECT_EQ(info.loopStart, c.loopStart); }
    if (c.flags & 2) { EXPECT_EQ(info.loopEnd, c.loopEnd); }
    if (c.flags & 4) {
      // ASSERT, because building a u16string from a null pointer is undefined.
      ASSERT_NE(info.title, nullptr);
      EXPECT_EQ(std::u16string(info.title), u"曲名\r\n");
      EXPECT_EQ(std::u16string(info.vocalPlayer), u"v\r\n");
      EXPECT_EQ(std::u16string(info.composer), u"c\r\n");
      EXPECT_EQ(std::u16string(info.arranger), u"a\r\n");
    } else {
      EXPECT_EQ(info.title, nullptr);
    }
  }
}

TEST(QMAAudioDecoder, OpensByPathAndRefusesOtherFiles) {
  const Fixture& f = TheFixture();
  TempDir dir;
  // The temporary stream is closed at the end of its statement, so the file is complete before a
  // decoder opens it. The path is widened char by char, which is right for ASCII paths only.
  auto write = [&](const std::string& name, const codec_test::Bytes& bytes) {
    std::ofstream(dir.Path() + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    const std::string path = dir.Path() + name;
    return std::u16string(path.begin(), path.end());
  };
  const std::u16string good = write("/Sound.QMA", f.bytes);
  const std::u16string junk = write("/junk.qma", codec_test::Bytes(300, 'j'));
  MGLQMAAudioDecoder decoder;
  EXPECT_TRUE(decoder.IsSupportedFileType(u"QmA"));
  for (const char16_t* ext : {u"qm", u"qmaa", u"wav", u""}) EXPECT_FALSE(decoder.IsSupportedFileType(ext));
  ASSERT_EQ(decoder.Open(good.c_str(), nullptr), 0);
  int blocks = 0;
  EXPECT_EQ(ReadToEnd(decoder, 65536, &blocks), f.Frames(0, 10000));
  // Opening a bad file on a decoder that already has a sound open reports 1 as well.
  EXPECT_EQ(decoder.Open(junk.c_str(), nullptr), 1);
  EXPECT_EQ(decoder.Open(u"/nonexistent/x.qma", nullptr), 1);

  // Through the registry: by the extension, and by content for a file with
  // none; a refused file stays where it was.
  MirelGL::MGLAudioDecoderManager::Initialize();
  MirelGL::MGLAudioDecoderInterface* opened = MirelGL::MGLAudioDecoderManager::OpenAudioDecoder(good.c_str(), nullptr);
  EXPECT_NE(dynamic_cast<MGLQMAAudioDecoder*>(opened), nullptr);
  // The manager hands over the decoder it returns, so the test deletes it.
  delete opened;
  SeekCountingFile file(f.bytes);
  opened = MirelGL::MGLAudioDecoderManager::CreateAudioDecoder(&file, false);
  ASSERT_NE(dynamic_cast<MGLQMAAudioDecoder*>(opened), nullptr);
  EXPECT_EQ(opened->GetTotalLength(), 10000);
  delete opened;
  SeekCountingFile bad(codec_test::Bytes(100, 'b'));
  bad.Seek(5, 0);
  // The decoders are tried on the file's content, so a refusal has to put the position back to 5.
  // The true would pass ownership only on success; this file is on the stack and must not be
  // deleted.
  EXPECT_EQ(MirelGL::MGLAudioDecoderManager::CreateAudioDecoder(&bad, true), nullptr);
  EXPECT_EQ(bad.GetPosition(), 5u);
  MirelGL::MGLAudioDecoderManager::Finalize();
}

// A refused file stays the caller's and the decoder stays usable.
TEST(QMAAudioDecoder, RefusedCreateKeepsTheFileWithTheCaller) {
  const Fixture& f = TheFixture();
  MGLQMAAudioDecoder decoder;
  // An empty file, one cut after 100 bytes and one of 500 zero bytes. All go to the same decoder,
  // which then has to open the good file.
  for (const codec_test::Bytes& bytes : {codec_test::Bytes(), f.bytes.substr(0, 100), codec_test::Bytes(500, 0)}) {
    auto* file = new SeekCountingFile(bytes);
    EXPECT_EQ(decoder.Create(file, true), 1);
    EXPECT_EQ(decoder.DecodeNext(), 0u);
    MGLAudioOptionalInfo info;
    EXPECT_EQ(decoder.GetOptinalInfo(&info), 0);
    EXPECT_EQ(info.flags, 0u);
    // Would be a second delete if the refused Create had kept or freed the file.
    delete file;
  }
  auto* file = new SeekCountingFile(f.bytes);
  ASSERT_EQ(decoder.Create(file, true), 0);  // owned from here on
  // One record: 1000 frames of 4 bytes.
  EXPECT_EQ(decoder.DecodeNext(), 4000u);
}

}  // namespace

namespace mgl_qma_audio_decoder_test {

// Lossy records carry the coder's statistics from key record to key
// record: a seek decodes the records before its target, so it gives the
// very samples a straight decode gives.
TEST(QMAAudioDecoder, LossySeekMatchesAStraightDecode) {
  const std::vector<int16_t> pcm = qma_test::Signal(24 * 700, 1);
  qma_test::Options options;
  options.lossless = false;
  options.keyEvery = 8;
  const codec_test::Bytes bytes = qma_test::WriteFile(pcm, std::vector<uint32_t>(24, 700), options);
  SeekCountingFile file(bytes);
  MGLQMAAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&file, false), 0);
  int blocks = 0;
  const std::vector<uint8_t> straight = ReadToEnd(decoder, 1 << 16, &blocks);
  ASSERT_EQ(straight.size(), pcm.size() * 2);
  // Frame 9105 is frame 5 of record 13, between key records, so earlier records must be decoded
  // first. The others are the first frame of record 1, the very last frame, whose tail is 2 bytes,
  // and one in record 6, before which the coder has to start again from the beginning of the
  // sound.
  for (int64_t frame : {int64_t{13 * 700 + 5}, int64_t{700}, int64_t{23 * 700 + 699}, int64_t{6 * 700 + 1}}) {
    SCOPED_TRACE(frame);
    ASSERT_EQ(decoder.SeekPosition(frame), 0);
    const std::vector<uint8_t> tail = ReadToEnd(decoder, 1 << 16, &blocks);
    EXPECT_TRUE(tail == std::vector<uint8_t>(straight.begin() + frame * 2, straight.end()));
  }
}

// Cut and damaged files: every call ends with a result, nothing is read
// out of bounds (ASan), and a refused file is left with the caller.
TEST(QMAAudioDecoder, DamagedFilesNeverCrash) {
  const std::vector<int16_t> pcm = qma_test::Signal(6 * 400, 2);
  qma_test::Options options;
  options.channels = 2;
  options.lossless = false;
  options.keyEvery = 2;
  options.description = u"#rewind-point\r\n10,20\r\n";
  const codec_test::Bytes good = qma_test::WriteFile(pcm, std::vector<uint32_t>(6, 400), options);
  std::vector<codec_test::Bytes> files;
  // The step is larger than a sixtieth of the size, so there are at most 60 cuts, the first of
  // them empty.
  for (size_t cut = 0; cut < good.size(); cut += good.size() / 60 + 1) files.push_back(good.substr(0, cut));
  // A fixed seed gives the same damaged files in each run, so a failure can be repeated.
  uint32_t seed = 99;
  for (int k = 0; k < 80; ++k) {
    codec_test::Bytes b = good;
    // Each file gets one to four changes. They start at byte 64, which leaves the beginning intact
    // so that many files still open, and the XOR value lies in 1 to 255, so no change is without
    // effect by itself.
    for (int flips = 0; flips < 1 + k % 4; ++flips) {
      seed = seed * 1664525u + 1013904223u;
      b[64 + (seed >> 8) % (b.size() - 64)] ^= static_cast<char>(1 + (seed >> 3) % 255);
    }
    files.push_back(b);
  }
  int opened = 0;
  for (const codec_test::Bytes& bytes : files) {
    auto* file = new SeekCountingFile(bytes);
    MGLQMAAudioDecoder decoder;
    const int32_t status = decoder.Create(file, true);
    if (status != 0) {
      EXPECT_EQ(status, 1);
      delete file;
      continue;
    }
    ++opened;
    MirelGL::MGLSoundFormat format;
    decoder.GetFormat(&format);
    MGLAudioOptionalInfo info;
    decoder.GetOptinalInfo(&info);
    uint8_t buffer[256];
    // Bounded, since a damaged file need not come to an end as the good one does after 6 records.
    for (int i = 0; i < 40 && decoder.DecodeNext(); ++i) decoder.ReadDecodedBuffer(buffer, sizeof(buffer), 0);
    // 2399 is the last frame of the undamaged sound, and 5000 lies past its end.
    for (int64_t frame : {1000, 0, 2399, 5000}) {
      decoder.SeekPosition(frame);
      if (decoder.DecodeNext()) decoder.ReadDecodedBuffer(buffer, sizeof(buffer), 16);
    }
  }
  // Keeps the test meaningful: a decoder that refused everything would pass all the checks above.
  EXPECT_GT(opened, 40);
}

}  // namespace
