// The QMA and MZI output streams: what they write (records, sound and
// image information, total time, frame rate, description), read back with
// the media-file reader and decoded with the QMA decoder; and the calls
// they refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_mzi_media_output_stream.h"
#include "common/mirelgl/media/mgl_qma_audio_decoder.h"
#include "common/mirelgl/media/mgl_qma_audio_output_stream.h"
#include "common/mirelgl/media/mgl_sound_file_player.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "qma_test_file.h"
#include "support/temp_dir.h"

namespace mgl_media_output_stream_test {

using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLMZIMediaOutputStream;
using MirelGL::MGLQMAAudioOutputStream;
using MirelGL::MGLSoundFormat;

// Opens a finished stream's bytes with the media-file reader so that a test can look at headers
// and records. The reader holds a pointer to the file member, which is declared first and so is
// built before the reader and destroyed after it. Tests assert that opened is 0 before they look
// at anything else.
struct ReadBack {
  explicit ReadBack(const codec_test::Bytes& bytes) : file(bytes) { opened = media.Open(&file, false); }
  std::string Row() const {
    // The description row starts at byte 16 of the container header and takes up to 48 bytes,
    // which ends it at 64. The bounded length keeps a row that fills the whole field, with no
    // terminating zero, from being read past its end.
    const char* row = reinterpret_cast<const char*>(media.GetHeader().bytes + 16);
    return std::string(row, strnlen(row, 48));
  }
  // The IDs of "Stream  "'s records, in order.
  std::vector<std::string> StreamTags() {
    std::vector<std::string> tags;
    // Each Descend enters the next record and the matching Ascend leaves it, so the walk moves
    // between siblings until Descend returns nonzero. The walk moves the reader's position, so a
    // caller that needs the list more than once keeps the returned vector.
    while (media.Descend(nullptr) == 0) {
      tags.emplace_back(reinterpret_cast<const char*>(media.GetCurrentChunkID()), 8);
      media.Ascend();
    }
    return tags;
  }
  codec_test::MemoryFile file;
  Kolmo::MGLMediaFile media;
  int32_t opened;
};

// The lossy sound coder's transform tables, as the graphics start-up
// fills them.
class QMAAudioOutputStream : public ::testing::Test {
 protected:
  void SetUp() override { kolmoInitializeTransformTables(); }
};
using MZIMediaOutputStream = QMAAudioOutputStream;

// The ratio in decibels of the signal's power to the power of the difference; 20 means the error
// has a hundredth of the signal's power. The loop runs over the length of a, so b must be at least
// as long, which callers assert first. The 1e-9 keeps the division finite when both are identical.
double SignalToNoise(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    signal += double(a[i]) * a[i];
    // The difference of two 16-bit samples can reach 65535, whose square does not fit a 32-bit
    // int, hence the arithmetic in double.
    error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  return 10 * std::log10(signal / (error + 1e-9));
}

// Every sample a decoder gives from the start.
std::vector<int16_t> DecodeAll(const codec_test::Bytes& bytes) {
  codec_test::MemoryFile file(bytes);
  MirelGL::MGLQMAAudioDecoder decoder;
  // An ASSERT macro returns without a value, so it cannot stand in a function that returns a
  // vector; EXPECT records the failure and goes on.
  EXPECT_EQ(decoder.Create(&file, false), 0);
  std::vector<int16_t> out;
  // DecodeNext gives the size of the next decoded block in bytes, and 0 ends the loop. A block of
  // n bytes holds n / 2 values counted over all channels, so stereo output stays interleaved.
  while (uint32_t n = decoder.DecodeNext()) {
    const size_t at = out.size();
    out.resize(at + n / 2);
    // The pointer is taken after the resize, because growing the vector may move its storage.
    EXPECT_EQ(decoder.ReadDecodedBuffer(out.data() + at, n, 0), n);
  }
  return out;
}

TEST_F(QMAAudioOutputStream, WritesALappedStereoFileWithItsTotalTime) {
  const std::vector<int16_t> pcm = qma_test::Signal(88200, 2);
  codec_test::MemoryFile file;
  MGLQMAAudioOutputStream stream;
  EXPECT_EQ(stream.GetSoundInfo().transformation, Kolmo::kQMATransformLapped);
  ASSERT_EQ(stream.Open(&file, false), 0);
  ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 44100, 2, 16}, 88200, nullptr), 0);
  // WriteAudio counts samples per channel, while the pointer steps over single values: part i
  // starts at i * 22050 * 2 for two channels. Four parts of 22050 make up the 88200.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(stream.WriteAudio(pcm.data() + i * 22050 * 2, 22050), 22050u);
  EXPECT_EQ(stream.GetSamplesWritten(), 88200u);
  EXPECT_EQ(stream.Close(), 0);

  ReadBack back(file.Data());
  ASSERT_EQ(back.opened, 0);
  EXPECT_EQ(back.Row(), "Quantized Music Audio with overlapped window");
  EXPECT_EQ(back.media.fileHeader.version, 0x00020100u);
  EXPECT_EQ(back.media.fileHeader.keyFrameInterval, 15u);
  // 88200 samples at 44100 a second last 2 seconds, stored as 2000 milliseconds.
  EXPECT_EQ(back.media.fileHeader.totalTime, 2000u);
  // PrepareAudio got a null information pointer, so no description is written, and a sound file
  // has no image information.
  EXPECT_FALSE(back.media.readFlags & (Kolmo::MGLMediaFile::readImageInfo | Kolmo::MGLMediaFile::readDescription));
  const QMASoundInfo& info = back.media.soundInfo;
  EXPECT_EQ(info.version, Kolmo::kQMAVersion);
  EXPECT_EQ(info.transformation, 5u);
  EXPECT_EQ(info.architecture, -1);
  EXPECT_EQ(info.blockDegree, 10u);
  EXPECT_EQ(info.overlapDegree, 1u);
  EXPECT_EQ(info.channelCount, 2u);
  EXPECT_EQ(info.samplesPerSecond, 44100u);
  EXPECT_EQ(info.sampleCount, 88200u);
  EXPECT_EQ(back.StreamTags(), std::vector<std::string>(4, "SoundStm"));

  const std::vector<int16_t> decoded = DecodeAll(file.Data());
  // Equal lengths show that the overlap of the lapped transform adds no samples at either end, and
  // they make the comparison below valid.
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_GT(SignalToNoise(pcm, decoded), 20.0);
}

TEST_F(QMAAudioOutputStream, OptionalInformationBecomesTheDescription) {
  MGLMediaOptionalInfo info;
  // One bit for each of the six items, so all of them appear in the text.
  info.m_nFlags = 0x3F;
  info.m_nLoopStart = 44100;
  info.m_nLoopEnd = 88200;
  info.m_strTitle = u"タイトル";
  info.m_strPlayer = u"v";
  info.m_strComposer = u"c";
  info.m_strArranger = u"a";
  MSystem::SString text;
  MGLQMAAudioOutputStream::BuildDescription(text, info);
  EXPECT_EQ(std::u16string(text.GetString()),
            u"#rewind-point\r\n44100\r\n#end-loop-point\r\n88200\r\n#title\r\nタイトル\r\n#vocal-player\r\nv\r\n"
            u"#composer\r\nc\r\n#arranger\r\na\r\n");
  // 0x12 is 0x10 for the composer plus 0x02 for the loop end. The other fields still hold their
  // values from above, so their absence from the text shows that the flags decide, not the
  // contents.
  info.m_nFlags = 0x12;
  info.m_nLoopEnd = -7;
  // The same string object is used again: the result must replace the earlier text, not be added
  // to it.
  MGLQMAAudioOutputStream::BuildDescription(text, info);
  EXPECT_EQ(std::u16string(text.GetString()), u"#end-loop-point\r\n-7\r\n#composer\r\nc\r\n");

  // Through a file to the decoder's optional information.
  struct Case {
    uint64_t flags;
    int64_t start, end;
  };
  // Both loop points, each one alone, and text items without a loop. Loop ends such as 88200 lie
  // far beyond the 3000 samples written, and must come back unchanged rather than clipped.
  for (Case c : {Case{3, 44100, 88200}, Case{1, 100, 0}, Case{2, 0, 100000}, Case{0x24, 0, 0}}) {
    SCOPED_TRACE(c.flags);
    info.m_nFlags = c.flags;
    info.m_nLoopStart = c.start;
    info.m_nLoopEnd = c.end;
    codec_test::MemoryFile file;
    MGLQMAAudioOutputStream stream;
    ASSERT_EQ(stream.Open(&file, false), 0);
    // The sample count announced here is 0; the 3000 that the decoder reports later must come from
    // what was really written.
    ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 8000, 1, 16}, 0, &info), 0);
    const std::vector<int16_t> pcm = qma_test::Signal(3000, 1);
    ASSERT_EQ(stream.WriteAudio(pcm.data(), 3000), 3000u);
    stream.Close();
    codec_test::MemoryFile in(file.Data());
    MirelGL::MGLQMAAudioDecoder decoder;
    ASSERT_EQ(decoder.Create(&in, false), 0);
    EXPECT_EQ(decoder.GetTotalLength(), 3000);
    MirelGL::MGLAudioOptionalInfo got;
    ASSERT_EQ(decoder.GetOptinalInfo(&got), 0);
    // Comparing the whole flag word also catches items reported though they were not written.
    EXPECT_EQ(got.flags, c.flags);
    if (c.flags & 1) { EXPECT_EQ(got.loopStart, c.start); }
    if (c.flags & 2) { EXPECT_EQ(got.loopEnd, c.end); }
    // The decoder's title keeps the line break that ends its line in the description.
    if (c.flags & 4) { EXPECT_EQ(std::u16string(got.title), u"タイトル\r\n"); }
  }
}

TEST_F(QMAAudioOutputStream, RefusesWhatItCannotWrite) {
  const std::vector<int16_t> pcm = qma_test::Signal(100, 2);
  {
    MGLQMAAudioOutputStream stream;
    EXPECT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 44100, 2, 16}, 0, nullptr), 1);  // no file
    EXPECT_EQ(stream.WriteAudio(pcm.data(), 100), 0u);
  }
  struct Case {
    const char* name;
    MGLSoundFormat format;
  };
  // Each format has one field that is refused; rate, channels and bits follow the leading 0.
  for (const Case& c : {Case{"frequency 0", {0, 0, 2, 16}}, Case{"8 bits", {0, 8000, 1, 8}},
                        Case{"3 channels", {0, 8000, 3, 16}}, Case{"no channels", {0, 8000, 0, 16}}}) {
    SCOPED_TRACE(c.name);
    codec_test::MemoryFile file;
    MGLQMAAudioOutputStream stream;
    ASSERT_EQ(stream.Open(&file, false), 0);
    EXPECT_EQ(stream.WriteAudio(pcm.data(), 100), 0u);  // before PrepareAudio
    EXPECT_EQ(stream.PrepareAudio(c.format, 100, nullptr), 1);
    // A refused PrepareAudio leaves the stream unprepared, so writing is still refused, yet Close
    // succeeds.
    EXPECT_EQ(stream.WriteAudio(pcm.data(), 100), 0u);
    EXPECT_EQ(stream.Close(), 0);
  }
  codec_test::MemoryFile file;
  MGLQMAAudioOutputStream stream;
  ASSERT_EQ(stream.Open(&file, false), 0);
  ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 44100, 2, 16}, 0, nullptr), 0);
  EXPECT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 44100, 2, 16}, 0, nullptr), 1);  // once
  EXPECT_EQ(stream.WriteAudio(nullptr, 100), 0u);
  EXPECT_EQ(stream.WriteAudio(pcm.data(), 0), 0u);
  EXPECT_EQ(stream.Close(), 0);
  ReadBack back(file.Data());
  ASSERT_EQ(back.opened, 0);
  EXPECT_EQ(back.media.soundInfo.sampleCount, 0u);
  // The null and the empty write above left no sound record behind.
  EXPECT_EQ(back.StreamTags(), std::vector<std::string>());
}

TEST_F(QMAAudioOutputStream, OpensPathsAndClosesOnDestruction) {
  TempDir dir;
  // Nothing here creates the two folders, so Open has to make them.
  const std::string name = dir.Path() + "/new/folder/out.qma";
  const std::u16string path(name.begin(), name.end());
  const std::vector<int16_t> pcm = qma_test::Signal(4410, 1);
  {
    MGLQMAAudioOutputStream stream;
    ASSERT_EQ(stream.Open(path.c_str()), 0);
    ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 44100, 1, 16}, 4410, nullptr), 0);
    ASSERT_EQ(stream.WriteAudio(pcm.data(), 4410), 4410u);
  }  // the destructor finishes the file
  MirelGL::MGLQMAAudioDecoder decoder;
  ASSERT_EQ(decoder.Open(path.c_str(), nullptr), 0);
  EXPECT_EQ(decoder.GetTotalLength(), 4410);
  // 4410 samples at 44100 a second are a tenth of a second, or 100 milliseconds.
  EXPECT_EQ(decoder.GetReader().GetMediaFile().fileHeader.totalTime, 100u);
  MGLQMAAudioOutputStream stream;
  // Folders cannot be created under /proc, so Open fails and must leave no file open.
  EXPECT_EQ(stream.Open(u"/proc/no/such/dir/x.qma"), 1);
  EXPECT_FALSE(stream.IsFileOpen());
}

TEST_F(MZIMediaOutputStream, FrameRateIsTheReducedFraction) {
  struct Case {
    uint64_t frames, ms, numerator, denominator;
    int32_t result;
  };
  // The rate is frames * 1000 / ms in lowest terms: 30000 frames in 1001000 ms give 30000000 /
  // 1001000, which reduces by 1000 to 30000 / 1001. A zero count, a zero time or a product too
  // large for 64 bits is refused with 1, and the rate reads 30 / 1.
  const Case cases[] = {
      {300, 10000, 30, 1, 0}, {25, 1000, 25, 1, 0},     {30000, 1001000, 30000, 1001, 0},
      {7, 3, 7000, 3, 0},     {0, 1000, 30, 1, 1},      {300, 0, 30, 1, 1},
      {UINT64_MAX, 5, 30, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frames << "/" << c.ms);
    MGLMZIMediaOutputStream stream;
    MirelGL::MGLImageInfo format;
    format.format = MirelGL::formatRGB;
    format.depth = 32;
    format.width = 8;
    format.height = 8;
    // No file has been opened: PrepareVideo works without one, unlike PrepareAudio on the sound
    // stream.
    EXPECT_EQ(stream.PrepareVideo(format, c.frames, c.ms, nullptr), c.result);
    EXPECT_EQ(stream.GetFrameRateNumerator(), c.numerator);
    EXPECT_EQ(stream.GetFrameRateDenominator(), c.denominator);
  }
}

TEST_F(MZIMediaOutputStream, AudioOnlyMovieHasNoImageInformation) {
  const std::vector<int16_t> pcm = qma_test::Signal(8000, 1);
  codec_test::MemoryFile file;
  MGLMZIMediaOutputStream stream;
  ASSERT_EQ(stream.Open(&file, false), 0);
  // The refused format must not use up the stream's one chance to prepare sound; the next call
  // succeeds.
  EXPECT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 0, 1, 16}, 8000, nullptr), 1);
  ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 8000, 1, 16}, 8000, nullptr), 0);
  EXPECT_EQ(file.Data().size(), 64u);  // nothing but the container header yet
  ASSERT_EQ(stream.WriteAudio(pcm.data(), 5000), 5000u);
  ASSERT_EQ(stream.WriteAudio(pcm.data() + 5000, 3000), 3000u);
  EXPECT_EQ(stream.Close(), 0);
  ReadBack back(file.Data());
  ASSERT_EQ(back.opened, 0);
  EXPECT_EQ(back.Row(), "Moving Zelto Image");
  EXPECT_FALSE(back.media.readFlags & Kolmo::MGLMediaFile::readImageInfo);
  // The sound lasts one second, but a movie's total time stays 0 when no video is prepared, unlike
  // that of a plain sound file.
  EXPECT_EQ(back.media.fileHeader.totalTime, 0u);
  EXPECT_EQ(back.media.fileHeader.frameCount, 0u);
  EXPECT_EQ(back.media.soundInfo.sampleCount, 8000u);
  const std::vector<int16_t> decoded = DecodeAll(file.Data());
  ASSERT_EQ(decoded.size(), pcm.size());
  EXPECT_GT(SignalToNoise(pcm, decoded), 20.0);
}

TEST_F(MZIMediaOutputStream, WritesFramesSoundAndDescription) {
  constexpr int32_t kSide = 16;
  codec_test::MemoryFile file;
  MGLMZIMediaOutputStream stream;
  EXPECT_TRUE(stream.IsKindOf(&MirelGL::MGLVideoOutputStream::m_RuntimeClass));
  EXPECT_TRUE(stream.IsKindOf(&MirelGL::MGLAudioOutputStream::m_RuntimeClass));
  // The cast goes through the video base to name which ZSLObject part of the stream is meant;
  // DynamicCast must return that same address.
  EXPECT_EQ(stream.DynamicCast(&MirelGL::MGLVideoOutputStream::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MirelGL::MGLVideoOutputStream*>(&stream)));
  ASSERT_EQ(stream.Open(&file, false), 0);
  stream.SetFrameParameters(4, 2);
  stream.SetDescription(u"#title\r\nmovie\r\n");
  MirelGL::MGLImageInfo format;
  format.format = MirelGL::formatRGB;
  format.depth = 32;
  format.width = kSide;
  format.height = kSide;
  format.pitchPixel = 4;
  format.pitchLine = kSide * 4;
  ASSERT_EQ(stream.PrepareVideo(format, 5, 200, nullptr), 0);  // 25 frames a second
  // 1600 samples at 8000 a second last 200 ms, the same as the five frames.
  ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 8000, 1, 16}, 1600, nullptr), 0);
  const std::vector<int16_t> pcm = qma_test::Signal(1600, 1);
  std::vector<uint8_t> pixels(kSide * kSide * 4);
  for (int f = 0; f < 5; ++f) {
    // The shift of 20 per frame makes successive pictures differ; values wrap at 256.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3 + f * 20);
    // 320 samples are 40 ms, one frame's time at 25 a second. Sound goes in before its frame,
    // which is why the first record checked below is a sound record.
    ASSERT_EQ(stream.WriteAudio(pcm.data() + f * 320, 320), 320u);
    ASSERT_EQ(stream.WriteFrame(format, pixels.data()), 0) << f;
  }
  EXPECT_EQ(stream.GetFramesWritten(), 5u);
  EXPECT_EQ(stream.Close(), 0);

  ReadBack back(file.Data());
  ASSERT_EQ(back.opened, 0);
  EXPECT_EQ(back.media.fileHeader.keyFrameInterval, 4u);
  EXPECT_EQ(back.media.fileHeader.frameCount, 5u);
  EXPECT_EQ(back.media.fileHeader.totalTime, 200u);
  ASSERT_TRUE(back.media.readFlags & Kolmo::MGLMediaFile::readImageInfo);
  EXPECT_EQ(back.media.imageInfo.width, kSide);
  EXPECT_EQ(back.media.imageInfo.height, kSide);
  EXPECT_EQ(back.media.imageInfo.bitsPerPixel, 32u);
  EXPECT_EQ(back.media.imageInfo.version, Kolmo::kZRIPresetVersion);
  EXPECT_EQ(std::u16string(back.media.description.GetString()), u"#title\r\nmovie\r\n");
  EXPECT_EQ(back.media.soundInfo.sampleCount, 1600u);
  const std::vector<std::string> tags = back.StreamTags();
  int frames = 0, sounds = 0;
  for (const std::string& tag : tags) {
    // Full and difference frames both count as frames; how the five are divided between them is
    // not checked.
    frames += tag == "ImageFrm" || tag == "DiffeFrm";
    sounds += tag == "SoundStm";
  }
  EXPECT_EQ(frames, 5);
  // Sound from several WriteAudio calls may share a record, so the count is only bounded from
  // below.
  EXPECT_GE(sounds, 1);
  EXPECT_EQ(tags.front(), "SoundStm");
}

TEST_F(MZIMediaOutputStream, RefusesWritesItCannotMake) {
  MirelGL::MGLImageInfo format;
  format.format = MirelGL::formatRGB;
  format.depth = 32;
  format.width = 4;
  format.height = 4;
  format.pitchPixel = 4;
  format.pitchLine = 16;
  std::vector<uint8_t> pixels(64, 7);
  {
    MGLMZIMediaOutputStream stream;  // no file
    EXPECT_EQ(stream.BeginStream(), 1);
    EXPECT_EQ(stream.WriteFrame(format, pixels.data()), 1);
    EXPECT_EQ(stream.WriteAudio(pixels.data(), 4), 0u);
  }
  codec_test::MemoryFile file;
  MGLMZIMediaOutputStream stream;
  ASSERT_EQ(stream.Open(&file, false), 0);
  ASSERT_EQ(stream.PrepareAudio(MGLSoundFormat{0, 8000, 1, 16}, 0, nullptr), 0);
  EXPECT_EQ(stream.WriteFrame(format, pixels.data()), 1);  // no video prepared
  EXPECT_EQ(stream.BeginStream(), 1);                       // already begun
  // Once the stream has begun, video can no longer be added. The refused 1000 ms must not reach
  // the header either, as the total time of 0 below shows.
  EXPECT_EQ(stream.PrepareVideo(format, 10, 1000, nullptr), 1);
  EXPECT_EQ(stream.Close(), 0);
  ReadBack back(file.Data());
  ASSERT_EQ(back.opened, 0);
  EXPECT_EQ(back.media.fileHeader.totalTime, 0u);
}

}  // namespace
