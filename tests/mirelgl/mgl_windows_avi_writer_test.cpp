// The AVI writer: headers, chunk ids, index and segments read back by the
// engine's own reader and by libavformat; the compressor choice through a
// scripted dialog front end; callers' values that would divide by zero.
#include "common/mirelgl/media/mgl_windows_avi_writer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "platform/dialog.h"
#include "support/temp_dir.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"


namespace mgl_windows_avi_writer_test {
using namespace MirelGL;

// The first character lands in the lowest byte, the order a little-endian file stores it in: "DIB
// " gives 0x20424944. The parameter is a reference to five chars, so a literal that is not exactly
// four characters long does not compile.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// Widens byte by byte, one UTF-16 unit per char, so only ASCII paths come out naming the same
// file.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A 24-bit top-down picture that differs from frame to frame.
struct Picture {
  MGLImageInfo info;
  std::vector<uint8_t> pixels;
  // The same size and f give the same bytes again, so tests rebuild the expected picture instead
  // of keeping it. A larger f shifts p[0] and p[1] of each pixel, while p[2] depends on position
  // alone.
  Picture(int32_t width, int32_t height, uint32_t f, uint32_t depth = 24) {
    info.format = formatRGB;
    info.depth = depth;
    info.width = width;
    info.height = height;
    info.pitchPixel = int32_t(depth / 8);
    // Five 24-bit pixels give 18 here, neither the packed 15 nor the padded 16 of the file, so
    // code that mixes up the pitches shifts its rows. The three spare bytes stay zero from resize,
    // which lets whole buffers be compared.
    info.pitchLine = width * info.pitchPixel + 3;  // a pitch of its own
    pixels.resize(size_t(info.pitchLine) * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = &pixels[size_t(y) * info.pitchLine + x * info.pitchPixel];
        // The sums wrap at 256 through the cast, which does no harm because both sides of a
        // comparison wrap alike.
        p[0] = uint8_t(x * 4 + f * 3);
        p[1] = uint8_t(y * 5 + f);
        p[2] = uint8_t((x + y) * 2 + 40);
        if (depth == 32) p[3] = 255;
      }
  }
};

struct Streams {
  // Stays -1 when the file cannot be opened or its streams cannot be analysed; otherwise it is the
  // number of streams.
  int found = -1;
  std::vector<AVCodecParameters> params;
  std::vector<AVRational> rates;
  std::vector<int64_t> frames;
};
// libavformat's view of a written file.
Streams Probe(const std::string& path) {
  Streams s;
  AVFormatContext* context = nullptr;
  // avformat_open_input frees the context itself when it fails, so the early return has nothing to
  // close.
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return s;
  s.found = avformat_find_stream_info(context, nullptr) >= 0 ? int(context->nb_streams) : -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    // A shallow copy: pointers inside it, such as extradata, belong to the context closed below,
    // so callers may read only the plain values.
    s.params.push_back(*context->streams[i]->codecpar);
    s.rates.push_back(context->streams[i]->avg_frame_rate);
    s.frames.push_back(context->streams[i]->nb_frames);
  }
  avformat_close_input(&context);
  return s;
}

// Presses the button whose text holds the given text, or cancels.
class ScriptedFrontEnd : public platform::DialogFrontEnd {
 public:
  // Registers itself for as long as it lives. The destructor sets null rather than an earlier
  // front end, so two of these must not overlap; the tests keep each in its own block.
  explicit ScriptedFrontEnd(std::string press) : m_press(std::move(press)) { platform::SetDialogFrontEnd(this); }
  ~ScriptedFrontEnd() override { platform::SetDialogFrontEnd(nullptr); }
  void Run(platform::Dialog& dialog) override {
    ++shown;
    caption = dialog.Caption();
    buttons = 0;
    int id = -1;
    for (const platform::DialogControl& c : dialog.Template().controls) {
      if (c.kind == platform::ControlKind::PushButton) ++buttons;
      // The empty text needs its own check because find("") matches at once, which would press a
      // control instead of cancelling. If several controls match, the last one wins.
      if (!m_press.empty() && c.text.find(m_press) != std::string::npos) id = c.id;
    }
    if (id >= 0) {
      dialog.OnControl(id, platform::ControlEvent::Clicked);
    } else {
      dialog.OnCancel();
    }
  }
  int shown = 0;
  int buttons = 0;
  std::string caption;

 private:
  std::string m_press;
};

class PostingWindow : public MGLAbstractWindow {
 public:
  bool refuse = false;
  int posted = 0;
  void* GetWindowHandle() override { return nullptr; }
  // Runs the procedure before returning, on the calling thread, so a test sees the result without
  // a message loop. With refuse set it returns 1, runs nothing and leaves posted as it was.
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (refuse) return 1;
    ++posted;
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
};

class AVIWriterTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return dir.Path() + "/" + name; }
  TempDir dir;
};

// Writes frames (24-bit w x h) and, with audio, 1470 stereo samples (a
// thirtieth of a second) a frame.
void Record(MGLWindowsAVIWriter& w, const std::string& path, int32_t width, int32_t height, uint32_t frames,
            bool audio) {
  constexpr uint32_t kSamples = 1470;
  // A failed ASSERT leaves only this function, not the calling test, which then goes on with
  // whatever was written.
  ASSERT_EQ(w.Open(Wide(path).c_str()), 0);
  if (audio) {
    MGLSoundFormat f = {0, 44100, 2, 16};
    // Audio is prepared before video, which makes it stream 0; the chunk ids and the stream order
    // checked later depend on this.
    ASSERT_EQ(w.PrepareAudio(f, -1, nullptr), 0);
  }
  Picture first(width, height, 0);
  // 30 frames in 1000 ms, that is 30 per second, matching the 1470 samples per frame (44100 / 30).
  ASSERT_EQ(w.PrepareVideo(first.info, 30, 1000, nullptr), 0);
  std::vector<int16_t> sound(kSamples * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    Picture p(width, height, i);
    ASSERT_EQ(w.WriteFrame(p.info, p.pixels.data()), 0);
    if (audio) {
      // Each frame's sound starts at its own multiple of 1000, so a chunk out of place shows up.
      // From frame 33 on the values no longer fit and the cast keeps the low 16 bits.
      for (size_t k = 0; k < sound.size(); ++k) sound[k] = int16_t(i * 1000 + k);
      ASSERT_EQ(w.WriteAudio(sound.data(), kSamples), kSamples);
    }
  }
  EXPECT_EQ(w.Close(), 0);
}


TEST_F(AVIWriterTest, HeadersLengthsAndChunks) {
  const std::string path = Path("a.avi");
  MGLWindowsAVIWriter writer;
  Record(writer, path, 5, 3, 90, true);
  EXPECT_EQ(writer.GetFrameCount(), 90);
  // 90 frames of 1470 samples, counted per stereo pair and not per channel.
  EXPECT_EQ(writer.GetAudioSampleCount(), 132300);

  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  const AVIStreamHeader* v = reader.GetVideoStreamHeader();
  const AVIStreamHeader* a = reader.GetAudioStreamHeader();
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->handler, FourCC("DIB "));
  EXPECT_EQ(v->scale, 65536u);
  // Rate over scale is frames per second: 1966080 / 65536 = 30.
  EXPECT_EQ(v->rate, 1966080u);
  EXPECT_EQ(v->length, 90u);
  EXPECT_EQ(a->length, 132300u);
  EXPECT_EQ(a->scale, 4u);
  // Audio counts in bytes over the block size: 44100 * 4 = 176400, and divided by the scale of 4
  // that is 44100 samples per second.
  EXPECT_EQ(a->rate, 176400u);
  EXPECT_EQ(a->sampleSize, 4u);
  EXPECT_EQ(reader.GetMainHeader().flags & 0x10, 0x10u);
  EXPECT_EQ(reader.GetMainHeader().totalFrames, 90u);
  // One video and one audio chunk for each of the 90 frames.
  EXPECT_EQ(reader.GetIndexEntryCount(), 180u);
  EXPECT_EQ(reader.GetIndexedFrameCount(), 90u);
  EXPECT_EQ(reader.GetVideoDuration(), 3000u);
  // Rows of 15 bytes padded to 16, stored bottom-up.
  EXPECT_EQ(reader.GetOutputFormat().sizeImage, 48u);
  // Audio is read first so that the last chunk position, used further down, is that of the first
  // video chunk.
  ASSERT_EQ(reader.ReadStreamChunk(false), 0);
  EXPECT_EQ(reader.GetLastChunkSize(), 5880u);
  ASSERT_EQ(reader.ReadStreamChunk(true), 0);
  EXPECT_EQ(reader.GetLastChunkSize(), 48u);
  // Audio was created first: "00wb", then the rows as "01db".
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // The first 64 KiB are enough, since the headers and the first chunks are all that is looked at.
  // The resize below cuts the buffer to what was really read.
  std::vector<uint8_t> bytes(1 << 16);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  auto at = [&](uint64_t pos) { return std::string(bytes.begin() + pos, bytes.begin() + pos + 4); };
  EXPECT_EQ(at(reader.GetLastChunkPosition()), "01db");
  // Skips the chunk's four-byte id and four-byte size to reach the first stored row.
  const uint8_t* row = &bytes[reader.GetLastChunkPosition() + 8];
  Picture p0(5, 3, 0);
  EXPECT_EQ(std::memcmp(row, &p0.pixels[2 * p0.info.pitchLine], 15), 0);  // the last row first
  EXPECT_EQ(row[15], 0);
  // Two padded rows of 16 bytes further on lies the third stored row, which is the picture's top
  // one.
  EXPECT_EQ(std::memcmp(row + 32, &p0.pixels[0], 15), 0);
  std::string text(bytes.begin(), bytes.end());
  // The length of 21 is given because the literal holds zero bytes that would otherwise end the
  // string: 4 for the id, 4 for the size and 13 for the name with its terminator.
  EXPECT_NE(text.find(std::string("strn\x0d\0\0\0Audio stream\0", 21)), std::string::npos);
  EXPECT_NE(text.find(std::string("strn\x0d\0\0\0Video stream\0", 21)), std::string::npos);

  Streams s = Probe(path);
  ASSERT_EQ(s.found, 2);
  EXPECT_EQ(s.params[0].codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(s.params[0].sample_rate, 44100);
  EXPECT_EQ(s.params[0].block_align, 4);
  EXPECT_EQ(s.params[1].codec_id, AV_CODEC_ID_RAWVIDEO);
  EXPECT_EQ(s.params[1].width, 5);
  EXPECT_EQ(s.frames[1], 90);
  EXPECT_EQ(av_q2d(s.rates[1]), 30.0);
}

TEST_F(AVIWriterTest, RawFramesRoundTripBitIdentical) {
  const std::string path = Path("raw.avi");
  MGLWindowsAVIWriter writer;
  Record(writer, path, 7, 5, 4, false);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  for (uint32_t i = 0; i < 4; ++i) {
    // The target starts as frame 99, whose p[1] differs from the expected one in every pixel, so a
    // read that writes nothing cannot pass.
    Picture expected(7, 5, i), got(7, 5, 99);
    ASSERT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 0);
    EXPECT_EQ(got.pixels, expected.pixels) << i;
  }
}

TEST_F(AVIWriterTest, RatesAndDivisionsByCallersValues) {
  MGLWindowsAVIWriter writer;
  Picture p(4, 4, 0);
  MGLSoundFormat sound = {0, 44100, 2, 16};
  EXPECT_EQ(writer.PrepareVideo(p.info, 30, 1000, nullptr), 1);  // no file
  EXPECT_EQ(writer.PrepareAudio(sound, -1, nullptr), 1);
  EXPECT_EQ(writer.WriteFrame(p.info, p.pixels.data()), 1);
  // WriteAudio returns the number of samples taken, so its failure is 0, where the other calls
  // report 1.
  EXPECT_EQ(writer.WriteAudio(p.pixels.data(), 1), 0u);
  const std::string path = Path("r.avi");
  ASSERT_EQ(writer.Open(Wide(path).c_str()), 0);
  EXPECT_EQ(writer.Open(Wide(path).c_str()), 1);  // the open file is kept
  EXPECT_EQ(writer.PrepareVideo(p.info, 0, 1000, nullptr), 1);
  EXPECT_EQ(writer.PrepareVideo(p.info, 30, 0, nullptr), 1);
  // Wraps to a huge unsigned count, as a negative number from a caller would.
  EXPECT_EQ(writer.PrepareVideo(p.info, uint64_t(-5), 1000, nullptr), 1);
  MGLImageInfo empty = p.info;
  empty.width = 0;
  EXPECT_EQ(writer.PrepareVideo(empty, 30, 1000, nullptr), 1);
  // Zero channels here, and zero bits below, would each make the block size zero, which is a
  // divisor.
  MGLSoundFormat silent = {0, 44100, 0, 16};
  EXPECT_EQ(writer.PrepareAudio(silent, -1, nullptr), 1);
  silent = {0, 44100, 2, 0};
  EXPECT_EQ(writer.PrepareAudio(silent, -1, nullptr), 1);
  // 15 frames in 500 ms are again 30 per second, hence the same rate in the header. It also shows
  // that the refused calls above leave the file usable.
  ASSERT_EQ(writer.PrepareVideo(p.info, 15, 500, nullptr), 0);
  sound = {0, 44100, 2, 16};
  ASSERT_EQ(writer.PrepareAudio(sound, 441, nullptr), 0);
  std::vector<int16_t> samples(441 * 2, 7);
  EXPECT_EQ(writer.WriteAudio(samples.data(), 441), 441u);
  Picture other(5, 4, 0);
  // Five pixels wide against the four prepared: the frame is refused and not counted, so the video
  // length read back is 1.
  EXPECT_EQ(writer.WriteFrame(other.info, other.pixels.data()), 1);
  EXPECT_EQ(writer.WriteFrame(p.info, p.pixels.data()), 0);
  writer.Close();
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  EXPECT_EQ(reader.GetVideoStreamHeader()->rate, 1966080u);
  EXPECT_EQ(reader.GetVideoLength(), 1u);
  EXPECT_EQ(reader.GetAudioLength(), 441u);
  ASSERT_EQ(reader.ReadStreamChunk(false), 0);
  EXPECT_EQ(reader.GetLastChunkSize(), 1764u);
  EXPECT_EQ(writer.Open(u"/nonexistent-folder/x.avi"), 1);
}

TEST_F(AVIWriterTest, FixedTimeBaseServesOnlyTheNextVideoStream) {
  // The time base stayed for every later file of the same writer, whose
  // own frame counts and durations were then ignored.
  MGLWindowsAVIWriter writer;
  Picture p(4, 4, 0);
  struct Case {
    bool fixed;
    // The order matters, as one writer serves all three: the second case shows the first one's
    // values are gone and the default is back, the third that a new pair is taken again.
    uint32_t scale, rate;
  } cases[] = {{true, 200, 3000}, {false, 65536, 1966080}, {true, 7, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    const std::string path = Path("t.avi");
    if (c.fixed) writer.SetVideoTimeBase(c.scale, c.rate);  // before Open counts too
    ASSERT_EQ(writer.Open(Wide(path).c_str()), 0);
    // The same 30 frames per 1000 ms each time, so a fixed pair must win over it: 3000 / 200 would
    // be 15 per second.
    ASSERT_EQ(writer.PrepareVideo(p.info, 30, 1000, nullptr), 0);
    ASSERT_EQ(writer.WriteFrame(p.info, p.pixels.data()), 0);
    writer.Close();
    MGLWindowsAVIReader reader;
    ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
    EXPECT_EQ(reader.GetVideoStreamHeader()->scale, c.scale);
    EXPECT_EQ(reader.GetVideoStreamHeader()->rate, c.rate);
  }
}

TEST_F(AVIWriterTest, SegmentsPastTheLimitReadBackWhole) {
  const std::string path = Path("seg.avi");
  MGLWindowsAVIWriter writer;
  // Frames of 8 x 8 x 3 bytes plus 5880 bytes of sound: about eight
  // frames to a 50 KiB segment.
  writer.SetSegmentLimitForTesting(50 * 1024);
  Record(writer, path, 8, 8, 20, true);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  EXPECT_EQ(reader.GetSegmentCount(), 4u);  // three starts and the end
  // The index counts fewer frames than the file holds, yet the loop below must still read all 20
  // across the segment borders.
  EXPECT_LT(reader.GetIndexedFrameCount(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    Picture expected(8, 8, i), got(8, 8, 99);
    ASSERT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 0) << i;
    EXPECT_EQ(got.pixels, expected.pixels) << i;
  }
  Picture got(8, 8, 0);
  // Reading past the last frame reports 1 instead of repeating a picture.
  EXPECT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 1);
  std::vector<int16_t> sound(20 * 1470 * 2);
  EXPECT_EQ(reader.ReadAudio(sound.data(), 20 * 1470), 20u * 1470);
  // Each frame adds 1470 * 2 = 2940 values, so this is the first of frame 19, written as 19 * 1000
  // + 0.
  EXPECT_EQ(sound[19 * 2940], int16_t(19000));
}

TEST_F(AVIWriterTest, ChoiceDialogAndCompressedFrames) {
  MGLWindowsAVIWriter writer;
  Picture p(64, 48, 0);
  EXPECT_FALSE(writer.IsCompressorChosen());
  EXPECT_EQ(writer.GetCompressorSettings().handler, FourCC("DIB "));
  EXPECT_EQ(writer.GetCompressorSettings().quality, -1);
  {
    // Cancelled: the settings the dialog started from stay.
    ScriptedFrontEnd cancel("");
    EXPECT_EQ(writer.ChooseCompressor(nullptr, 0, p.info), 1);
    EXPECT_EQ(cancel.shown, 1);
    EXPECT_EQ(cancel.caption, "圧縮選択");
    EXPECT_EQ(cancel.buttons, 5);  // four compressors and Cancel
    EXPECT_FALSE(writer.IsCompressorChosen());
    EXPECT_EQ(writer.GetCompressorSettings().handler, FourCC("DIB "));
  }
  {
    ScriptedFrontEnd mjpg("MJPG");
    EXPECT_EQ(writer.ChooseCompressor(nullptr, 0, p.info), 0);
    EXPECT_TRUE(writer.IsCompressorChosen());
    EXPECT_EQ(writer.GetCompressorSettings().handler, FourCC("MJPG"));
  }
  const std::string path = Path("mjpg.avi");
  // Nothing is chosen again here: the choice made before Open decides how this file is compressed.
  Record(writer, path, 64, 48, 3, true);
  // The settings outlive Close; through an owner, the dialog runs on its UI
  // thread and a cancel there keeps them too.
  PostingWindow window;
  {
    ScriptedFrontEnd cancel("");
    EXPECT_EQ(writer.ChooseCompressor(&window, 0, p.info), 1);
    EXPECT_EQ(window.posted, 1);
    EXPECT_EQ(writer.GetCompressorSettings().handler, FourCC("MJPG"));
    window.refuse = true;
    EXPECT_EQ(writer.ChooseCompressor(&window, 0, p.info), 1);
    // Still 1 after two calls, because the refused post never reached the front end.
    EXPECT_EQ(cancel.shown, 1);
  }
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  EXPECT_EQ(reader.GetVideoStreamHeader()->handler, FourCC("MJPG"));
  EXPECT_TRUE(reader.IsCompressed());
  for (uint32_t i = 0; i < 3; ++i) {
    Picture expected(64, 48, i), got(64, 48, 0);
    ASSERT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 0);
    double error = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < 64 * 3; ++x) {
        double d = double(got.pixels[size_t(y) * got.info.pitchLine + x]) -
                   expected.pixels[size_t(y) * expected.info.pitchLine + x];
        error += d * d;
      }
    // The squared error is averaged over all 9216 bytes, and the tiny addend avoids a division by
    // zero for identical pictures. The 25 dB bound allows a mean squared error of about 205.
    double psnr = 10 * std::log10(255.0 * 255.0 / (error / (64 * 48 * 3) + 1e-9));
    // Chroma at half resolution costs a few decibels on so small a picture.
    EXPECT_GT(psnr, 25.0) << i;
  }
  Streams s = Probe(path);
  ASSERT_EQ(s.found, 2);
  EXPECT_EQ(s.params[1].codec_id, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(s.params[1].codec_tag, FourCC("MJPG"));
}

TEST_F(AVIWriterTest, CompressorKeyFramesAndLosslessRows) {
  // FMP4 with a key frame every 10: the reader seeks through them.
  MGLWindowsAVIWriter writer;
  writer.SetCompressorSettings({FourCC("FMP4"), 10, -1, 0});
  const std::string path = Path("fmp4.avi");
  Record(writer, path, 64, 48, 30, false);
  MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(path).c_str()), 0);
  // Key frames lie at 0, 10 and 20, so frame 25 is reached from 20 and frame 9 from 0.
  EXPECT_EQ(reader.GetKeyFrame(25), 20u);
  EXPECT_EQ(reader.GetKeyFrame(9), 0u);
  std::vector<std::vector<uint8_t>> frames;
  // The codec is lossy, so the frames decoded in sequence serve as the reference for the seek, not
  // the pictures that were written.
  for (uint32_t i = 0; i < 30; ++i) {
    Picture got(64, 48, 0);
    ASSERT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 0);
    frames.push_back(got.pixels);
  }
  ASSERT_EQ(reader.SeekFrame(25), 0);
  Picture got(64, 48, 0);
  ASSERT_EQ(reader.ReadFrame(got.info, got.pixels.data()), 0);
  EXPECT_EQ(got.pixels, frames[25]);

  // FFV1 keeps every pixel.
  MGLWindowsAVIWriter lossless;
  lossless.SetCompressorSettings({FourCC("FFV1"), 0, -1, 0});
  const std::string ffv1 = Path("ffv1.avi");
  Record(lossless, ffv1, 16, 8, 3, false);
  // The same reader opens a second file without a Close in between.
  ASSERT_EQ(reader.Open(Wide(ffv1).c_str()), 0);
  for (uint32_t i = 0; i < 3; ++i) {
    Picture expected(16, 8, i), back(16, 8, 99);
    ASSERT_EQ(reader.ReadFrame(back.info, back.pixels.data()), 0);
    EXPECT_EQ(back.pixels, expected.pixels) << i;
  }
}

}  // namespace mgl_windows_avi_writer_test
