// The MZI media input stream: frames and sound read back from movies
// written by the MZI output stream, the seek that re-synchronises the
// sound, the bounded PCM queue, the description and creation by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_mzi_media_input_stream.h"
#include "common/mirelgl/mgl_object.h"
#include "kolmo/mgl_media_optional_info.h"
#include "mzi_test_movie.h"
#include "object_factory_support.h"
#include "support/temp_dir.h"

namespace mgl_mzi_media_input_stream_test {

using MirelGL::MGLMZIMediaInputStream;
using mzi_test::MovieSpec;

// ASCII paths only.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Hands over an open stream that the caller owns, or null when Open refuses the bytes. Callers
// therefore assert the pointer before using it.
MGLMZIMediaInputStream* OpenOver(const codec_test::Bytes& bytes) {
  auto* stream = new MGLMZIMediaInputStream;
  if (stream->Open(new codec_test::MemoryFile(bytes)) != 0) {
    delete stream;
    return nullptr;
  }
  return stream;
}

// Describes a 32-bit picture with no padding between lines, matching the width * height * 4 byte
// vectors the tests read into. FrameError is given the same pitchLine, so both sides agree on
// where a line starts.
MirelGL::MGLImageInfo Bgra(int32_t width, int32_t height) {
  MirelGL::MGLImageInfo info;
  info.format = MirelGL::formatRGB;
  info.depth = 32;
  info.width = width;
  info.height = height;
  info.pitchPixel = 4;
  info.pitchLine = width * 4;
  return info;
}

// A lossless movie with sound, so pictures can be compared for an error of exactly 0. At 8000 Hz
// one millisecond is 8 samples, which the tests use to turn frame times into sample positions.
MovieSpec SoundSpec(uint32_t frames, uint64_t ms) {
  MovieSpec spec;
  spec.lossless = true;
  spec.frames = frames;
  spec.durationMs = ms;
  spec.keyInterval = 5;
  spec.soundRate = 8000;
  return spec;
}

TEST(MZIMediaInputStream, LosslessFramesReadBackExactlyAndTheLastRepeats) {
  MovieSpec spec;
  spec.lossless = true;
  spec.frames = 6;
  spec.durationMs = 600;
  std::unique_ptr<MGLMZIMediaInputStream> stream(OpenOver(mzi_test::WriteMovie(spec)));
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetVideoLength(), 6u);
  EXPECT_EQ(stream->GetVideoDuration(), 600u);
  MirelGL::MGLImageInfo format;
  ASSERT_EQ(stream->GetImageFormat(&format), 0);
  EXPECT_EQ(format.width, spec.width);
  EXPECT_EQ(format.height, spec.height);
  const MirelGL::MGLImageInfo info = Bgra(spec.width, spec.height);
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  // Reads two frames more than the movie has. Reads 6 and 7 must still succeed and give frame 5
  // again, so the end of the movie is not reported as an error.
  for (uint32_t f = 0; f < 8; ++f) {
    ASSERT_EQ(stream->ReadFrame(info, pixels.data()), 0) << f;
    const uint32_t expected = f < 6 ? f : 5;
    EXPECT_EQ(mzi_test::FrameError(spec, expected, pixels.data(), info.pitchLine), 0.0) << f;
  }
  // No sound in this movie.
  MirelGL::MGLSoundFormat sound{};
  // Without sound the format and seek calls report 1, while reading and length simply give 0.
  EXPECT_EQ(stream->GetAudioFormat(&sound), 1);
  int16_t pcm[16];
  EXPECT_EQ(stream->ReadAudio(pcm, 16), 0u);
  EXPECT_EQ(stream->GetAudioLength(), 0u);
  EXPECT_EQ(stream->SeekAudio(0), 1);
}

TEST(MZIMediaInputStream, LossyFramesKeepTheirPictureQuality) {
  MovieSpec spec;
  spec.width = 48;
  spec.height = 40;
  spec.frames = 12;
  spec.durationMs = 1200;
  spec.keyInterval = 8;
  std::unique_ptr<MGLMZIMediaInputStream> stream(OpenOver(mzi_test::WriteMovie(spec)));
  ASSERT_TRUE(stream);
  const MirelGL::MGLImageInfo info = Bgra(spec.width, spec.height);
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  // Higher than any value the limit below cares about, so the first frames measured bring it down
  // to the real minimum.
  double worst = 99;
  for (uint32_t f = 0; f < spec.frames; ++f) {
    ASSERT_EQ(stream->ReadFrame(info, pixels.data()), 0);
    // Compression changes the pixels, so the frame is recognised by its nearest match. This
    // catches a skipped or repeated frame that a quality figure alone could miss.
    EXPECT_EQ(mzi_test::IdentifyFrame(spec, pixels.data(), info.pitchLine), int32_t(f));
    worst = std::min(worst, mzi_test::Psnr(mzi_test::FrameError(spec, f, pixels.data(), info.pitchLine)));
  }
  // First measured at 30.2 dB for the worst frame.
  EXPECT_GT(worst, 27.0);
  // Printed even when the test passes, so a slow loss of quality above the limit can be noticed.
  std::printf("lossy movie: worst frame PSNR %.1f dB\n", worst);
}

TEST(MZIMediaInputStream, AudioFollowsTheFramesAndSeeks) {
  const MovieSpec spec = SoundSpec(20, 2000);
  std::unique_ptr<MGLMZIMediaInputStream> stream(OpenOver(mzi_test::WriteMovie(spec)));
  ASSERT_TRUE(stream);
  MirelGL::MGLSoundFormat format{};
  ASSERT_EQ(stream->GetAudioFormat(&format), 0);
  EXPECT_EQ(format.format, 0u);
  EXPECT_EQ(format.frequency, 8000u);
  EXPECT_EQ(format.channels, 1u);
  EXPECT_EQ(format.bitsPerSample, 16u);
  // 2000 ms at 8 samples each; the length counts samples, not bytes.
  EXPECT_EQ(stream->GetAudioLength(), 16000u);
  // Frames alone queue no sound.
  const MirelGL::MGLImageInfo info = Bgra(spec.width, spec.height);
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  ASSERT_EQ(stream->ReadFrame(info, pixels.data()), 0);
  // Sound is queued only once somebody reads it, so a player that shows pictures alone does not
  // pile it up.
  EXPECT_EQ(stream->GetQueuedBytes(), 0u);
  // The first read starts from the frame on show (frame 1, 100 ms).
  std::vector<int16_t> pcm(400);
  ASSERT_EQ(stream->ReadAudio(pcm.data(), 400), 400u);
  // Frames last 100 ms, or 800 samples, so frame 1 starts at sample 800. The chirp lets a short
  // stretch of sound be traced back to its position in the movie.
  EXPECT_EQ(mzi_test::LocateChirp(pcm.data(), 200, 8000, 1, 800, 400), 800);
  // A request larger than the queue gets what is queued.
  const uint32_t queued = stream->GetQueuedBytes() / 2;
  std::vector<int16_t> all(queued + 5000);
  // A short count is the normal answer here, not a failure. It also empties the queue before the
  // seeks.
  EXPECT_EQ(stream->ReadAudio(all.data(), uint32_t(all.size())), queued);
  // After a seek the sound starts at the new frame's time.
  for (uint64_t target : {12u, 3u, 17u}) {
    ASSERT_EQ(stream->SeekFrame(target), 0);
    ASSERT_EQ(stream->ReadAudio(pcm.data(), 400), 400u) << target;
    EXPECT_EQ(mzi_test::LocateChirp(pcm.data(), 200, 8000, 1, int64_t(target * 800), 400), int64_t(target * 800));
    // Sound is read before the picture on purpose: fetching it must not move the picture on, so
    // the next frame read is still the target.
    ASSERT_EQ(stream->ReadFrame(info, pixels.data()), 0);
    EXPECT_EQ(mzi_test::FrameError(spec, uint32_t(target), pixels.data(), info.pitchLine), 0.0);
  }
}

TEST(MZIMediaInputStream, UnreadSoundIsCappedAtTenSecondsDroppingTheOldest) {
  MovieSpec spec = SoundSpec(32, 32000);  // one frame a second
  spec.width = spec.height = 16;
  std::unique_ptr<MGLMZIMediaInputStream> stream(OpenOver(mzi_test::WriteMovie(spec)));
  ASSERT_TRUE(stream);
  int16_t first[8];
  // This first read starts the queueing; without it the frames below would queue nothing and the
  // limit would not be reached.
  ASSERT_EQ(stream->ReadAudio(first, 8), 8u);
  const MirelGL::MGLImageInfo info = Bgra(spec.width, spec.height);
  std::vector<uint8_t> pixels(size_t(spec.width) * spec.height * 4);
  // 40 reads run past the 32 frames, so the whole movie is decoded and the repeated last frame
  // must add no sound.
  for (int f = 0; f < 40; ++f) ASSERT_EQ(stream->ReadFrame(info, pixels.data()), 0);
  // Ten seconds of 8000 samples at 2 bytes each, 160000 bytes.
  EXPECT_EQ(stream->GetQueuedBytes(), 10u * 8000 * 2);
  // What stays is the newest: the movie's last ten seconds.
  std::vector<int16_t> pcm(300);
  ASSERT_EQ(stream->ReadAudio(pcm.data(), 300), 300u);
  // The movie lasts 32 seconds and the last 10 remain, so the oldest sample kept is at second 22,
  // sample 176000.
  EXPECT_EQ(mzi_test::LocateChirp(pcm.data(), 150, 8000, 1, 22 * 8000, 400), 22 * 8000);
}

TEST(MZIMediaInputStream, OptionalInfoComesFromTheDescription) {
  struct Case {
    const char16_t* text;
    uint64_t flags;
    int64_t start, end;
  };
  // The flags tell which fields were found: 1 loop start, 2 loop end, 4 title, 8 player, 16
  // composer, 32 arranger. The loop end may follow a comma in the first tag or have a tag of its
  // own. With neither, as in the last case, bit 2 stays clear and the end is not compared.
  const Case cases[] = {
      {u"#rewind-point\r\n100,900\r\n#title\r\nムービー\r\n#composer\r\nc\r\n", 1 | 2 | 4 | 16, 100, 900},
      {u"#rewind-point\r\n100\r\n#end-loop-point\r\n700\r\n#vocal-player\r\nv\r\n#arranger\r\na\r\n", 1 | 2 | 8 | 32,
       100, 700},
      {u"#rewind-point\r\n50\r\n", 1, 50, 0},
  };
  for (const Case& c : cases) {
    MovieSpec spec;
    spec.lossless = true;
    spec.frames = 2;
    spec.durationMs = 100;
    spec.description = c.text;
    std::unique_ptr<MGLMZIMediaInputStream> stream(OpenOver(mzi_test::WriteMovie(spec)));
    ASSERT_TRUE(stream);
    MirelGL::MGLMediaOptionalInfo info;
    // Bits that no tag sets, so the comparison fails if the call adds to old flags instead of
    // replacing them.
    info.m_nFlags = 0xFF00;
    ASSERT_EQ(stream->GetVideoOptionalInfo(&info), 0);
    EXPECT_EQ(info.m_nFlags, c.flags);
    if (c.flags & 1) { EXPECT_EQ(info.m_nLoopStart, c.start); }
    if (c.flags & 2) { EXPECT_EQ(info.m_nLoopEnd, c.end); }
    // Values as the tag list holds them, line break included.
    if (c.flags & 4) { EXPECT_EQ(std::u16string(info.m_strTitle.GetString()), u"ムービー\r\n"); }
    if (c.flags & 8) { EXPECT_EQ(std::u16string(info.m_strPlayer.GetString()), u"v\r\n"); }
    // The audio side succeeds but has nothing to tell, and must clear the old flags to say so.
    info.m_nFlags = 7;
    EXPECT_EQ(stream->GetAudioOptionalInfo(&info), 0);
    EXPECT_EQ(info.m_nFlags, 0u);
  }
}

TEST(MZIMediaInputStream, OpensByPathAndByClassName) {
  MovieSpec spec;
  spec.lossless = true;
  spec.frames = 3;
  spec.durationMs = 300;
  const codec_test::Bytes bytes = mzi_test::WriteMovie(spec);
  TempDir dir;
  const std::string path = dir.Path() + "/movie.mzi";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  // Closed before the stream opens the path, so that all the bytes have reached the file.
  std::fclose(out);

  // The class is on the creator list, which the library holds while started.
  factory_test::StartedLibrary library;
  ZSLObject* made = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLMZIMediaInputStream");
  ASSERT_NE(made, nullptr);
  auto* video = zsl_cast<MirelGL::MGLVideoInputStream>(made);
  ASSERT_NE(video, nullptr);
  auto* stream = static_cast<MGLMZIMediaInputStream*>(video);
  // The stream has both a video and an audio base, which can lie at different addresses in the
  // object. The cast by class must find the same audio part that the compiler does.
  EXPECT_EQ(zsl_cast<MirelGL::MGLAudioInputStream>(made), static_cast<MirelGL::MGLAudioInputStream*>(stream));
  EXPECT_EQ(stream->Open(Utf16(path).c_str()), 0);
  EXPECT_EQ(stream->GetVideoLength(), 3u);
  // A path that does not open leaves the movie open.
  EXPECT_EQ(stream->Open(Utf16(dir.Path() + "/missing.mzi").c_str()), 1);
  EXPECT_EQ(stream->GetVideoLength(), 3u);
  EXPECT_EQ(stream->Close(), 0);
  // A closed stream stays usable as an object: it has length 0 and answers format and frame
  // requests with 1.
  EXPECT_EQ(stream->GetVideoLength(), 0u);
  MirelGL::MGLImageInfo format;
  EXPECT_EQ(stream->GetImageFormat(&format), 1);
  std::vector<uint8_t> pixels(64);
  EXPECT_EQ(stream->ReadFrame(Bgra(4, 4), pixels.data()), 1);
  delete stream;
}

TEST(MZIMediaInputStream, AFailedOpenLeavesTheFileWithTheCaller) {
  // 200 equal bytes that are no movie, so Open has to give up.
  codec_test::MemoryFile file(codec_test::Bytes(200, 0x5A));
  MGLMZIMediaInputStream stream;
  EXPECT_EQ(stream.Open(&file), 1);
  // Open may have moved the position while looking at the bytes, so the file is rewound first.
  // That the read then works shows the stream neither closed nor deleted the file, which lives on
  // the stack here.
  file.Seek(0, 0);
  uint8_t byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 1u);
  EXPECT_EQ(byte, 0x5A);
}

}  // namespace
