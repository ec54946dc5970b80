// The media file writer: states, header records and their rewrite, frame
// choice and deferral, sound blocks. The coders are test stand-ins: the
// frame coder writes {flags, first pixel byte} then the pixels with runs of
// zero bytes shortened, so a record tells which frame it holds and how it
// was coded, and a frame with few changes codes small; the sound coder
// writes the PCM bytes as they are. Every file is read back with the
// media-file reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/mgl_sound_decoder.h"
#include "system/s_smart_buffer.h"
#include "system/s_memory_file.h"

namespace mgl_media_file_writer_test {

using Kolmo::MGLEncodeBitStream;
using Kolmo::MGLMediaFileWriter;
using MirelGL::MGLImage;
using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;

// At 32 bits a pixel a frame holds 16 * 4 * 8 = 512 bytes, the figure that the coded sizes below
// rest on.
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 8;

// Shared between a test and the coders, which hold a pointer to it. A test can set the switches
// before the stream begins or while it runs, and read the recorded calls after Close.
struct CoderLog {
  std::vector<bool> analysedWithNext;  // per AnalyzeDifferentialFrame
  int64_t largestChange = 0;           // what the analysis reports
  // The byte compared with it promotes to an int from 0 to 255, so -1 matches no frame.
  int failOnFirstByte = -1;            // EncodeImage fails for this frame
  std::vector<QMABlockHeader> blocks;
};

class TestFrameEncoder : public Kolmo::MGLMediaFrameEncoder {
 public:
  explicit TestFrameEncoder(CoderLog* log) : m_log(log) {}
  int32_t Initialize(const ZRIImageInfo& header) override { return header.width > 0 ? 0 : 1; }
  void Delete() override {}
  // Puts down the flags, the first byte, a pair {zeros before it, value} per literal byte, then
  // the last run. A noise frame with first byte 0 takes 2 + 511 * 2 + 1 = 1025 bytes and a flat
  // one with first byte 3 takes 2 + 2 + 2 + 1 = 7, which gives the size rule a clear choice.
  int32_t EncodeImage(const MGLImageInfo& info, const void* pixels, MGLEncodeBitStream* bits,
                      uint32_t flags) override {
    auto* p = static_cast<const uint8_t*>(pixels);
    // Fails before anything is written, so the coder itself leaves no bytes of the failed frame.
    if (m_log->failOnFirstByte == p[0]) return 1;
    // OutNBits takes its bits from the top of the word, hence the shift by 24 for one byte.
    bits->OutNBits(flags << 24, 8);
    bits->OutNBits(uint32_t{p[0]} << 24, 8);
    uint32_t zeros = 0;
    for (int32_t y = 0; y < info.height; ++y)
      for (int32_t x = 0; x < info.width * 4; ++x) {
        uint8_t v = p[int64_t{y} * info.pitchLine + x];
        // The run length has to fit one byte. After 255 zeros the next zero is written as a
        // literal {255, 0} and a new run starts, so 512 zeros give two such pairs and a last run
        // of 0.
        if (v == 0 && zeros < 255) {
          ++zeros;
          continue;
        }
        bits->OutNBits(zeros << 24, 8);
        bits->OutNBits(uint32_t{v} << 24, 8);
        zeros = 0;
      }
    bits->OutNBits(zeros << 24, 8);
    return 0;
  }
  // Returns the same figure whatever the pictures hold, so a test decides by itself how large a
  // change looks. The log keeps whether a following reference was given.
  int64_t AnalyzeDifferentialFrame(MGLImage*, MGLImage*, MGLImage* next) override {
    m_log->analysedWithNext.push_back(next != nullptr);
    return m_log->largestChange;
  }
  // Reports success and leaves the output's pixels alone. The lossy tests can still tell frames
  // apart, since the first byte in a record comes from what EncodeImage was given and not from a
  // decoded reference.
  int32_t DecodeFrame(const uint8_t*, uint32_t, uint32_t, MGLImage*, MGLImage* output) override {
    return output ? 0 : 1;
  }
  int32_t AverageImages(MGLImage*, MGLImage*) override { return 0; }

 private:
  CoderLog* m_log;
};

class TestSoundEncoder : public Kolmo::MGLSoundEncoder {
 public:
  explicit TestSoundEncoder(CoderLog* log) : m_log(log) {}
  // Bytes of one sample across all channels: 2 * 16 / 8 = 4 for SoundInfo. EncodeBlock multiplies
  // by it, so Open has to come first.
  int32_t Open(const QMASoundInfo* info) override {
    m_frameBytes = info->channelCount * info->bitsPerSample / 8;
    return 0;
  }
  // Keeps a copy of the header for the key-block checks and passes the samples through: 10 stereo
  // samples of 16 bits make 40 bytes after the block header.
  int32_t EncodeBlock(MGLEncodeBitStream* bits, const QMABlockHeader* header, const void* samples) override {
    m_log->blocks.push_back(*header);
    auto* p = static_cast<const uint8_t*>(samples);
    for (uint32_t i = 0; i < header->sampleCount * m_frameBytes; ++i) bits->OutNBits(uint32_t{p[i]} << 24, 8);
    return 0;
  }

 private:
  CoderLog* m_log;
  uint32_t m_frameBytes = 0;
};

// Replaces the writer's two coder factories, so that states, records and frame choice run as in
// the real class while the coding itself stays predictable. Both coders get the address of log.
class TestWriter : public MGLMediaFileWriter {
 public:
  CoderLog log;
  bool withCoders = true;

 protected:
  Kolmo::MGLMediaFrameEncoder* CreateFrameEncoder() override {
    return withCoders ? new TestFrameEncoder(&log) : nullptr;
  }
  Kolmo::MGLSoundEncoder* CreateSoundEncoder() override {
    return withCoders ? new TestSoundEncoder(&log) : nullptr;
  }
};

// The height goes in negative while Frame makes images of height +8, so the header and the images
// handed over differ in sign.
ZRIImageInfo ImageInfo(uint32_t transformation) {
  ZRIImageInfo info = {};
  info.version = 0x00020300;
  info.transformation = transformation;
  info.formatType = MirelGL::formatRGB;
  info.width = kWidth;
  info.height = -kHeight;
  info.bitsPerPixel = 32;
  return info;
}
// The test coder doesn't look at the transformation; the value serves to take the writer off its
// lossless path.
constexpr uint32_t kLossy = 1;

QMASoundInfo SoundInfo() {
  QMASoundInfo info = {};
  info.channelCount = 2;
  info.samplesPerSecond = 44100;
  info.bitsPerSample = 16;
  return info;
}

// A frame whose first byte is id; noise makes it code large, a flat
// frame (noise false) codes small.
MGLImage* Frame(uint8_t id, bool noise = true, uint32_t seed = 1) {
  auto* image = new MGLImage;
  // GoogleTest's ASSERT needs a void function, and this one returns the image, so the check is an
  // EXPECT.
  EXPECT_EQ(image->CreateImage(kWidth, kHeight, MirelGL::formatRGB, 32, 0), 0);
  MGLImageInfo info;
  auto* p = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width * 4; ++x) {
      // The generator restarts from seed at each call, so two frames with equal id and seed are
      // identical and their difference is zero throughout.
      seed = seed * 1103515245u + 12345u;
      // The low bit is forced on so that no noise byte is 0: a noise frame has no run to shorten,
      // apart from a first byte of 0.
      p[int64_t{y} * info.pitchLine + x] = noise ? static_cast<uint8_t>((seed >> 16) | 1) : 0;
    }
  p[0] = id;
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
  return image;
}

struct Record {
  std::string tag;
  std::vector<uint8_t> body;
  bool operator==(const Record&) const = default;
};

// The file read back: header members and the records of "Stream  ".
struct ReadBack {
  Kolmo::MGLMediaFile file;
  std::vector<Record> records;
  // {tag, flags, first byte} of every frame record, in file order.
  std::vector<std::string> Frames() const {
    // A record reads as tag/flags/first byte, such as DiffeFrm/2/1. A body too short for a byte
    // shows -1, so an empty frame record can't pass for a frame 0.
    std::vector<std::string> out;
    for (const Record& r : records)
      if (r.tag == "ImageFrm" || r.tag == "DiffeFrm")
        out.push_back(r.tag + "/" + std::to_string(r.body.size() > 0 ? r.body[0] : -1) + "/" +
                      std::to_string(r.body.size() > 1 ? r.body[1] : -1));
    return out;
  }
};

// Walks the records through the media-file reader. Open takes in the header, so the members of
// back.file are filled before the loop, and the loop then visits what the stream holds.
void Read(MSystem::SSmartBuffer& buffer, ReadBack& back) {
  buffer.Seek(0, 0);
  ASSERT_EQ(back.file.Open(&buffer, false), 0);
  while (back.file.Descend(nullptr) == 0) {
    Record record;
    // The length is given, so the id is taken as exactly 8 bytes and keeps its padding, as in
    // "Palette ".
    record.tag.assign(reinterpret_cast<const char*>(back.file.GetCurrentChunkID()), 8);
    record.body.resize(back.file.GetLength());
    if (!record.body.empty()) back.file.Read(record.body.data(), static_cast<uint32_t>(record.body.size()));
    back.records.push_back(record);
    // Leaves the record, so that the next Descend finds the one after it and doesn't look inside
    // this one.
    back.file.Ascend();
  }
}

// Opens a movie or image up to the stream.
void Begin(TestWriter& writer, MSystem::SSmartBuffer& buffer, uint32_t kind, uint32_t keyInterval,
           uint32_t distance, uint32_t transformation, bool sound) {
  // The header records go between BeginFileHeader and EndFileHeader, since the writer returns 1
  // for an operation outside its state. A failed ASSERT leaves this helper but not the test that
  // called it.
  ASSERT_EQ(writer.Open(&buffer, kind, false), 0);
  ASSERT_EQ(writer.BeginFileHeader(keyInterval, 60, distance), 0);
  ASSERT_EQ(writer.WriteImageInfo(ImageInfo(transformation)), 0);
  if (sound) {
    ASSERT_EQ(writer.WriteSoundInfo(SoundInfo()), 0);
  }
  // Text outside ASCII, so that a loss in the 16-bit characters would show when it is read back.
  ASSERT_EQ(writer.WriteDescription(u"テスト"), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
}

// Deletes the frame as soon as the call returns. A lossy frame may be coded several calls later,
// so the writer has to work from its own copy.
int32_t WriteFrame(TestWriter& writer, MGLImage* frame) {
  int32_t result = writer.WriteImageFrame(frame);
  delete frame;
  return result;
}

TEST(MediaFileWriter, StillImageWithAndWithoutPalette) {
  for (bool withPalette : {false, true}) {
    SCOPED_TRACE(withPalette);
    MSystem::SSmartBuffer buffer;
    TestWriter writer;
    Begin(writer, buffer, zriKindImage, 0, 3, Kolmo::kZRILosslessTransformation, false);
    const uint32_t entries[3] = {0xFF000000, 0xFFFFFFFF, 0x80402010};
    // The palette goes into the stream before the first frame and adds bit 0x10 to the contained
    // flags, next to the 0x1 that the image sets.
    if (withPalette) {
      ASSERT_EQ(writer.WritePalette(entries, 3), 0);
    }
    ASSERT_EQ(WriteFrame(writer, Frame(7)), 0);
    ASSERT_EQ(writer.EndStream(0), 0);
    writer.Close();

    ReadBack back;
    Read(buffer, back);
    EXPECT_EQ(back.file.fileHeader.frameCount, 1u);
    EXPECT_EQ(back.file.fileHeader.containedFlags, withPalette ? 0x11u : 0x1u);
    EXPECT_EQ(std::u16string(back.file.description.GetString()), u"テスト");
    EXPECT_EQ(back.Frames(), std::vector<std::string>{"ImageFrm/0/7"});
    if (withPalette) {
      ASSERT_EQ(back.records.size(), 2u);
      EXPECT_EQ(back.records[0].tag, "Palette ");
      // Each entry is stored low byte first: 0x80402010 becomes 10 20 40 80.
      EXPECT_EQ(back.records[0].body,
                (std::vector<uint8_t>{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x20, 0x40, 0x80}));
    }
  }
}

// Lossless movies: the interval forces key frames; between them the size
// rule keeps whichever coding is not larger.
TEST(MediaFileWriter, LosslessKeyIntervalAndSizeRule) {
  struct Case {
    uint32_t interval;
    std::vector<std::string> frames;
  };
  // Frames 0-2 the same picture, 3 a flat one (its key coding is small),
  // 4 the flat one again.
  const Case cases[] = {
      {0, {"ImageFrm/0/0", "DiffeFrm/0/0", "DiffeFrm/0/0", "ImageFrm/0/3", "DiffeFrm/0/0"}},
      {2, {"ImageFrm/0/0", "DiffeFrm/0/0", "ImageFrm/0/0", "ImageFrm/0/3", "ImageFrm/0/3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    MSystem::SSmartBuffer buffer;
    TestWriter writer;
    Begin(writer, buffer, zriKindMovie, c.interval, 3, Kolmo::kZRILosslessTransformation, false);
    // The first frame has no predecessor and is a key. The repeats differ by nothing: their
    // difference takes 7 bytes against 1025 for a key, so they become difference frames unless the
    // interval forces a key.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);
    // Flat after noise: the key coding takes 7 bytes, while the difference has no zero byte and
    // takes 2 + 512 * 2 + 1 = 1027, so the key is kept.
    ASSERT_EQ(WriteFrame(writer, Frame(3, false)), 0);
    // Both codings now take 7 bytes and the tie goes to the difference. With interval 2 this is
    // frame 4, a forced key although frame 3 was already a key by size: the count runs on the
    // frame number and doesn't restart.
    ASSERT_EQ(WriteFrame(writer, Frame(3, false)), 0);
    ASSERT_EQ(writer.EndStream(200), 0);
    writer.Close();
    ReadBack back;
    Read(buffer, back);
    EXPECT_EQ(back.Frames(), c.frames);
    EXPECT_EQ(back.file.fileHeader.frameCount, 5u);
    EXPECT_EQ(back.file.fileHeader.totalTime, 200u);
  }
}

// With a reference distance of 3, frame 0 is a key, frames 1 and 2 are held and frame 3 is the
// next reference. Frame 3 is analysed first, which is why the log starts with false, yet its
// record follows the two held ones.
TEST(MediaFileWriter, LossyDeferredFramesPrecedeTheirNextReference) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  Begin(writer, buffer, zriKindMovie, 15, 3, kLossy, false);
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(WriteFrame(writer, Frame(i)), 0);
  // Frames 1 and 2 wait for frame 3; each is analysed against both
  // references, frame 3 against the previous one only.
  EXPECT_EQ(writer.log.analysedWithNext, (std::vector<bool>{false, true, true}));
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  // Flag byte 2 stands on all three difference frames, so the records alone don't tell a frame
  // with one reference from one with two; the analysis log does.
  EXPECT_EQ(back.Frames(), (std::vector<std::string>{"ImageFrm/0/0", "DiffeFrm/2/1", "DiffeFrm/2/2",
                                                      "DiffeFrm/2/3"}));
  EXPECT_EQ(back.file.fileHeader.frameCount, 4u);
}

// Distance 1 holds no frame back and the interval of 15 is not reached, so the reported change is
// what turns frame 1 into a key. A change equal to the threshold is enough.
TEST(MediaFileWriter, LossyLargeChangeMakesKeyFrame) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  writer.log.largestChange = MGLMediaFileWriter::kDefaultKeyFrameThreshold;
  Begin(writer, buffer, zriKindMovie, 15, 1, kLossy, false);
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);
  ASSERT_EQ(WriteFrame(writer, Frame(1)), 0);
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  EXPECT_EQ(back.Frames(), (std::vector<std::string>{"ImageFrm/0/0", "ImageFrm/0/1"}));
}

// Frames 1 and 2 are still waiting for a reference when the stream ends. The last one becomes a
// key frame, which gives frame 1 its following reference, and frame 1 is written ahead of it as a
// difference.
TEST(MediaFileWriter, EndStreamWritesLastDeferredAsKey) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  Begin(writer, buffer, zriKindMovie, 15, 3, kLossy, false);
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(WriteFrame(writer, Frame(i)), 0);
  // Held frames count as written once they are accepted, and EndStream must not count them again.
  EXPECT_EQ(writer.framesWritten, 3u);
  ASSERT_EQ(writer.EndStream(120), 0);
  EXPECT_EQ(writer.framesWritten, 3u);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  EXPECT_EQ(back.Frames(), (std::vector<std::string>{"ImageFrm/0/0", "DiffeFrm/2/1", "ImageFrm/0/2"}));
  EXPECT_EQ(back.file.fileHeader.frameCount, 3u);
  EXPECT_EQ(back.file.fileHeader.totalTime, 120u);
}

// The coder's error comes up when a frame is coded, not when it is handed over: the calls for
// frames 0 to 2 return 0, and the call for frame 3, which releases frames 1 and 2, returns 1.
TEST(MediaFileWriter, FailedDeferredFrameIsSkippedAndReported) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  Begin(writer, buffer, zriKindMovie, 15, 3, kLossy, false);
  writer.log.failOnFirstByte = 1;
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(WriteFrame(writer, Frame(i)), 0);
  EXPECT_EQ(WriteFrame(writer, Frame(3)), 1);  // the rest is written all the same
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  // Frame 1 leaves no record at all; an empty one would show as -1 in the list.
  EXPECT_EQ(back.Frames(), (std::vector<std::string>{"ImageFrm/0/0", "DiffeFrm/2/2", "DiffeFrm/2/3"}));
}

TEST(MediaFileWriter, AudioKeyBlocks) {
  struct Case {
    uint32_t interval;
    std::vector<uint32_t> keys;
  };
  // 121 blocks reach index 120, the third key for interval 60. An interval of 0 makes the first
  // block the one key. With 1 each block is a key, which is checked by count, so its list stays
  // empty.
  const Case cases[] = {{60, {0, 60, 120}}, {0, {0}}, {1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    MSystem::SSmartBuffer buffer;
    TestWriter writer;
    ASSERT_EQ(writer.Open(&buffer, zriKindAudio, false), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, c.interval, 3), 0);
    ASSERT_EQ(writer.WriteSoundInfo(SoundInfo()), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    const int16_t samples[2 * 10] = {1, -1, 2, -2, 3, -3};
    for (int i = 0; i < 121; ++i) ASSERT_EQ(writer.WriteSound(samples, 10), 0);
    ASSERT_EQ(writer.EndStream(0), 0);
    writer.Close();

    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < writer.log.blocks.size(); ++i)
      if (writer.log.blocks[i].IsKeyBlock()) keys.push_back(i);
    if (c.interval == 1) {
      EXPECT_EQ(keys.size(), 121u);
    } else {
      EXPECT_EQ(keys, c.keys);
    }
    ReadBack back;
    Read(buffer, back);
    // 121 blocks of 10 samples: a sample counts once, however many channels it has.
    EXPECT_EQ(back.file.soundInfo.sampleCount, 1210u);
    ASSERT_EQ(back.records.size(), 121u);
    EXPECT_EQ(back.records[0].tag, "SoundStm");
    ASSERT_EQ(back.records[0].body.size(), 8u + 40u);
    EXPECT_EQ(back.records[0].body[0], 1);  // block version
    EXPECT_EQ(back.records[0].body[1], 1);  // key
    EXPECT_EQ(back.records[0].body[4], 10);
  }
}

// The writer holds a sound block until the next image frame, since the block takes its key flag
// from that frame, and then writes the sound first. A block with no frame after it goes out at
// EndStream without the flag.
TEST(MediaFileWriter, MovieSoundBlockKeyFollowsKeyFrames) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  Begin(writer, buffer, zriKindMovie, 0, 3, Kolmo::kZRILosslessTransformation, true);
  const int16_t samples[2 * 4] = {};
  ASSERT_EQ(writer.WriteSound(samples, 4), 0);
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);  // key
  ASSERT_EQ(writer.WriteSound(samples, 3), 0);
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);  // difference
  ASSERT_EQ(writer.WriteSound(samples, 2), 0);  // written by EndStream
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ASSERT_EQ(writer.log.blocks.size(), 3u);
  EXPECT_TRUE(writer.log.blocks[0].IsKeyBlock());
  EXPECT_FALSE(writer.log.blocks[1].IsKeyBlock());
  EXPECT_FALSE(writer.log.blocks[2].IsKeyBlock());
  EXPECT_EQ(writer.log.blocks[1].sampleCount, 3u);
  ReadBack back;
  Read(buffer, back);
  std::vector<std::string> tags;
  for (const Record& r : back.records) tags.push_back(r.tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"SoundStm", "ImageFrm", "SoundStm", "DiffeFrm", "SoundStm"}));
  EXPECT_EQ(back.file.soundInfo.sampleCount, 9u);
  // 0x1 for the image and 0x100 for the sound.
  EXPECT_EQ(back.file.fileHeader.containedFlags, 0x101u);
}

// Decodes every "SoundStm" record of a file read back, in order.
std::vector<uint8_t> DecodeSound(const ReadBack& back, std::vector<uint32_t>* counts) {
  // One decoder serves all records in file order, so whatever it keeps from one block is there for
  // the next.
  Kolmo::MGLSoundDecoder decoder;
  EXPECT_EQ(decoder.Initialize(&back.file.soundInfo), 0);
  const uint32_t frameBytes = back.file.soundInfo.channelCount * back.file.soundInfo.bitsPerSample / 8;
  std::vector<uint8_t> pcm;
  for (const Record& r : back.records) {
    if (r.tag != "SoundStm") continue;
    QMABlockHeader header;
    header.Load(r.body.data());
    counts->push_back(header.sampleCount);
    MSystem::SMemoryReferenceFile input;
    input.AttachMemory(const_cast<uint8_t*>(r.body.data()) + QMABlockHeader::kSize,
                       static_cast<uint32_t>(r.body.size() - QMABlockHeader::kSize));
    // Each record gets a new bit stream, so a block starts at the first byte after its header,
    // whatever bits the one before left over.
    Kolmo::MGLDecodeBitStream bits(16384);
    bits.AttachInputStream(&input);
    // The old size is where this block's samples go. The pointer is formed after the resize, which
    // may move the storage.
    const size_t at = pcm.size();
    pcm.resize(at + size_t{header.sampleCount} * frameBytes);
    EXPECT_EQ(decoder.DecodeSound(&bits, &header, pcm.data() + at), 0);
  }
  return pcm;
}

TEST(MediaFileWriter, SoundRoundTripsThroughTheQMACoder) {
  // The writer runs here with its real coders, so the transform tables are built first.
  kolmoInitializeTransformTables();
  struct Case {
    bool lossless;
    uint32_t channels;
  };
  for (Case c : {Case{true, 2}, Case{false, 2}, Case{false, 1}}) {
    SCOPED_TRACE(testing::Message() << c.lossless << " " << c.channels);
    QMASoundInfo info = SoundInfo();
    info.channelCount = c.channels;
    Kolmo::MGLSoundEncodeParameter parameters;
    if (c.lossless) {
      info.transformation = Kolmo::kQMATransformLossless;
      info.architecture = Kolmo::kQMACoderPlanes;
    } else {
      // SetPreset is given the header info as well as the parameters, so it runs before
      // WriteSoundInfo stores that info.
      ASSERT_EQ(parameters.SetPreset(4, &info), 0);
    }
    std::vector<int16_t> samples(5000 * c.channels);
    // Dividing by the channel count keeps the pitch of a channel the same for mono and stereo: a
    // period is about 126 samples either way.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(std::lround(8000.0 * std::sin(i * 0.05 / c.channels)));
    MSystem::SSmartBuffer buffer;
    MGLMediaFileWriter writer;
    ASSERT_EQ(writer.Open(&buffer, zriKindAudio, false), 0);
    // With a key interval of 2 the second block is not a key, so the round trip also covers a
    // block that follows another.
    ASSERT_EQ(writer.BeginFileHeader(0, 2, 3), 0);
    ASSERT_EQ(writer.WriteSoundInfo(info), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    writer.SetSoundParameters(parameters);
    ASSERT_EQ(writer.BeginStream(), 0);
    ASSERT_EQ(writer.WriteSound(samples.data(), 3000), 0);
    ASSERT_EQ(writer.WriteSound(samples.data() + 3000 * c.channels, 2000), 0);
    ASSERT_EQ(writer.EndStream(0), 0);
    writer.Close();
    ReadBack back;
    Read(buffer, back);
    EXPECT_EQ(back.file.soundInfo.sampleCount, 5000u);
    std::vector<uint32_t> counts;
    const std::vector<uint8_t> pcm = DecodeSound(back, &counts);
    EXPECT_EQ(counts, (std::vector<uint32_t>{3000, 2000}));
    ASSERT_EQ(pcm.size(), samples.size() * 2);
    std::vector<int16_t> decoded(samples.size());
    std::memcpy(decoded.data(), pcm.data(), pcm.size());
    if (c.lossless) {
      EXPECT_EQ(decoded, samples);
    } else {
      double signal = 0, error = 0;
      for (size_t i = 0; i < samples.size(); ++i) {
        signal += double(samples[i]) * samples[i];
        error += (double(samples[i]) - decoded[i]) * (double(samples[i]) - decoded[i]);
      }
      // 25 dB means that the error holds less than 1/316 of the signal's energy.
      EXPECT_GT(10 * std::log10(signal / error), 25.0);
    }
  }
}

// Sound longer than a record holds is split; 8-bit mono keeps it small.
TEST(MediaFileWriter, LongSoundIsSplitIntoRecords) {
  QMASoundInfo info = SoundInfo();
  info.channelCount = 1;
  info.bitsPerSample = 8;
  info.transformation = Kolmo::kQMATransformLossless;
  info.architecture = Kolmo::kQMACoderPlanes;
  // One byte is one sample here, so the vector's size is also the sample count, and 100 samples
  // are left for a second record.
  std::vector<uint8_t> samples(Kolmo::kQMAMaxRecordSamples + 100, 0x80);
  // A changed byte every 4096 samples, numbered by its place, so that a swapped or shifted part
  // would show.
  for (size_t i = 0; i < samples.size(); i += 4096) samples[i] = static_cast<uint8_t>(i >> 12);
  MSystem::SSmartBuffer buffer;
  MGLMediaFileWriter writer;
  ASSERT_EQ(writer.Open(&buffer, zriKindAudio, false), 0);
  ASSERT_EQ(writer.BeginFileHeader(0, 60, 3), 0);
  ASSERT_EQ(writer.WriteSoundInfo(info), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  ASSERT_EQ(writer.WriteSound(samples.data(), static_cast<uint32_t>(samples.size())), 0);
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  std::vector<uint32_t> counts;
  const std::vector<uint8_t> pcm = DecodeSound(back, &counts);
  EXPECT_EQ(counts, (std::vector<uint32_t>{Kolmo::kQMAMaxRecordSamples, 100}));
  EXPECT_TRUE(pcm == samples);
}

TEST(MediaFileWriter, CloseWithoutEndStreamKeepsZeroCounts) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  Begin(writer, buffer, zriKindMovie, 15, 3, Kolmo::kZRILosslessTransformation, false);
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);
  // EndStream is what puts the counts into the file header. Close alone leaves them 0, but the
  // frame already written can be read.
  writer.Close();
  EXPECT_EQ(writer.state, MGLMediaFileWriter::stateClosed);
  ReadBack back;
  Read(buffer, back);
  EXPECT_EQ(back.file.fileHeader.frameCount, 0u);
  EXPECT_EQ(back.file.fileHeader.totalTime, 0u);
  EXPECT_EQ(back.Frames(), std::vector<std::string>{"ImageFrm/0/0"});
}

TEST(MediaFileWriter, OperationsOutsideTheirStateChangeNothing) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  const ZRIImageInfo info = ImageInfo(Kolmo::kZRILosslessTransformation);
  const int16_t samples[2] = {};
  // One frame serves the refused calls: none of them takes it over, and the test deletes it at the
  // end.
  MGLImage* frame = Frame(0);
  // Closed.
  EXPECT_EQ(writer.BeginFileHeader(0, 0, 3), 1);
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  EXPECT_EQ(writer.EndFileHeader(), 1);
  EXPECT_EQ(writer.BeginStream(), 1);
  EXPECT_EQ(writer.WriteImageFrame(frame), 1);
  EXPECT_EQ(writer.EndStream(0), 1);
  // Open, outside the header.
  ASSERT_EQ(writer.Open(&buffer, zriKindMovie, false), 0);
  EXPECT_EQ(writer.WriteImageInfo(info), 1);
  EXPECT_EQ(writer.WriteSequence(nullptr, 0), 1);
  EXPECT_EQ(writer.WritePalette(nullptr, 0), 1);
  EXPECT_EQ(writer.WriteSound(samples, 1), 1);
  EXPECT_EQ(writer.EndStream(0), 1);
  // Inside the header.
  ASSERT_EQ(writer.BeginFileHeader(0, 0, 0), 0);
  EXPECT_EQ(writer.referenceDistance, 1u);  // never 0
  EXPECT_EQ(writer.BeginFileHeader(0, 0, 3), 1);
  EXPECT_EQ(writer.BeginStream(), 1);
  EXPECT_EQ(writer.WriteImageFrame(frame), 1);
  // The refused calls for image information, palette and sound must leave no trace in the flags.
  EXPECT_EQ(writer.fileHeader.containedFlags, 0u);
  delete frame;
}

TEST(MediaFileWriter, SequenceSetsFrameCount) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  ASSERT_EQ(writer.Open(&buffer, zriKindImage, false), 0);
  ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  ASSERT_EQ(writer.WriteImageInfo(ImageInfo(Kolmo::kZRILosslessTransformation)), 0);
  // Three steps over two frames, with frame 0 shown twice; the durations add up to the 160 given
  // to EndStream.
  const ZRISequenceEntry entries[3] = {{0, 40}, {1, 40}, {0, 80}};
  ASSERT_EQ(writer.WriteSequence(entries, 3), 0);
  ASSERT_EQ(writer.WriteCopyright(u"(c) 2026", 8), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);
  ASSERT_EQ(WriteFrame(writer, Frame(1)), 0);
  ASSERT_EQ(writer.EndStream(160), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  EXPECT_EQ(back.file.fileHeader.frameCount, 3u);  // the sequence's entries
  ASSERT_EQ(back.file.sequence.GetLength(), 3u);
  EXPECT_EQ(back.file.sequence[2].duration, 80u);
  EXPECT_EQ(std::u16string(back.file.copyright.GetString()), u"(c) 2026");
  EXPECT_EQ(back.file.readFlags, 0x95u);  // file header, image information, copyright, sequence
}

}  // namespace

namespace mgl_media_file_writer_test {

TEST(MediaFileWriter, PreviewIsCodedIntoItsRecord) {
  MSystem::SSmartBuffer buffer;
  TestWriter writer;
  ASSERT_EQ(writer.Open(&buffer, zriKindImage, false), 0);
  ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  // The preview has its own header record, which sets bit 0x2 of the read flags beside the 0x4 of
  // the image information.
  ASSERT_EQ(writer.WritePreviewInfo(ImageInfo(Kolmo::kZRILosslessTransformation)), 0);
  ASSERT_EQ(writer.WriteImageInfo(ImageInfo(Kolmo::kZRILosslessTransformation)), 0);
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  MGLImage* preview = Frame(9);
  // Goes out after BeginStream and ahead of the first frame. The flag value reaches the coder
  // unchanged and so becomes the first byte of the record.
  ASSERT_EQ(writer.WritePreview(preview, 0x20), 0);
  delete preview;
  ASSERT_EQ(WriteFrame(writer, Frame(0)), 0);
  ASSERT_EQ(writer.EndStream(0), 0);
  writer.Close();
  ReadBack back;
  Read(buffer, back);
  EXPECT_EQ(back.file.readFlags & 0x6, 0x6u);
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[0].tag, "Preview ");
  ASSERT_GE(back.records[0].body.size(), 2u);
  EXPECT_EQ(back.records[0].body[0], 0x20);
  EXPECT_EQ(back.records[0].body[1], 9);
}

}  // namespace
