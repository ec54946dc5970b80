// The media stream classes and MediaOptionalInfo from script, over the
// landed WAVE reader and writer, the AVI reader and a small stream of the
// test's own that reports loop points and texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../sprite/sprite_test_support.h"
#include "common/mirelgl/media/mgl_window_wave_file_reader.h"
#include "common/mirelgl/media/mgl_window_wave_file_writer.h"
#include "common/mirelgl/media/mgl_windows_avi_reader.h"
#include "common/mirelgl/mgl_image_object.h"
#include "kavren/natives/media/ks_media_stream_classes.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace ks_media_stream_classes_test {

using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLSoundFormat;

// Ten stereo 16-bit frames with loop points and long texts.
class InfoStream : public MirelGL::MGLAudioInputStream {
 public:
  // Zero is the success answer of these engine calls; the script wrappers turn it into true. Two
  // channels of 16 bits make a frame of 4 bytes.
  int32_t GetAudioFormat(MGLSoundFormat* format) override {
    *format = {0, 8000, 2, 16};
    return 0;
  }
  // Fills four members and flags exactly those, so the script side can be checked both for what
  // was reported and for what stays empty (the player text). A nonzero return comes before any
  // write to the record.
  int32_t GetAudioOptionalInfo(MGLMediaOptionalInfo* info) override {
    if (!answers) return 1;
    info->m_nFlags = MGLMediaOptionalInfo::flagLoopStart | MGLMediaOptionalInfo::flagLoopEnd |
                     MGLMediaOptionalInfo::flagTitle | MGLMediaOptionalInfo::flagComposer;
    info->m_nLoopStart = 3;
    // Needs more than 32 bits: a loop point cut to 32 bits would reach the script as 591751049
    // instead of 4886718345.
    info->m_nLoopEnd = 0x123456789;
    // Fifty characters over the limit, so the script must see a title cut to the limit and not the
    // whole text.
    info->m_strTitle = std::u16string(Kavren::kMaxMediaInfoText + 50, u't').c_str();
    info->m_strComposer = u"c";
    return 0;
  }
  uint64_t GetAudioLength() override { return 10; }
  uint32_t ReadAudio(void*, uint32_t) override { return 0; }
  int32_t SeekAudio(uint64_t) override { return 0; }
  // Set to false by a test to make the next query fail on the same stream.
  bool answers = true;
};

class MediaStreamClassTest : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x08 | 0x10 | 0x01; }
  // Puts a script wrapper of an engine stream under a name that later scripts of the same machine
  // can use. The streams are locals of the tests, so each test calls Forget on the name before its
  // stream is closed or destroyed. The reference CreateMember returns is dropped at once; the
  // member keeps the wrapper.
  void KeepWrapper(const char16_t* name, MSystem::SObject* stream, const char16_t* cls) {
    ctx->ReleaseObject(vm->CreateMember(ctx, name, Kavren::WrapEngineObject(ctx, stream, cls)));
  }
  // Widens byte by byte without decoding, so the path has to be plain ASCII.
  static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
};

TEST_F(MediaStreamClassTest, WaveReaderFormatLengthAndClampedReads) {
  MirelGL::MGLWindowWaveFileReader reader;
  ASSERT_EQ(reader.Open(Wide(TestDataPath("wave/pcm16.wav").string()).c_str()), 0);
  KeepWrapper(u"gin", &reader, u"AudioInputStream");
  // The cases share one reader and its position. The file has 12000 frames, so what limits a read
  // is the room behind the pointer: 40 / 4 = 10 frames, and 41 bytes still give 10 because a part
  // of a frame does not count. A negative count and a null pointer read nothing. The last case
  // calls the method on a plain object, which has no stream behind it.
  const kavren_test::ScriptCase cases[] = {
      {u"var f = new SoundPlayer.Format(); var ok = gin.getAudioFormat(f); return \"\" + ok + \",\" + f.format + \",\" + "
       u"f.frequency + \",\" + f.channels + \",\" + f.bitsPerSample + \",\" + gin.getAudioLength();",
       u"true,0,8000,2,16,12000"},
      // Ten frames of room: ten read, never 1000.
      {u"Uint8Pointer p = new Uint8Pointer(40); return gin.readAudio(p, 1000);", u"10"},
      {u"Uint8Pointer p = new Uint8Pointer(41); return gin.readAudio(p, 1000);", u"10"},
      {u"Uint8Pointer p = new Uint8Pointer(40); return \"\" + gin.readAudio(p, -1) + gin.readAudio(null, 5);", u"00"},
      {u"return \"\" + gin.seekAudio(0) + gin.getAudioFormat(null);", u"truefalse"},
      {u"var o = new Object(); o.f = gin.getAudioLength; return o.f();", u"!this が AudioInputStream ではありません"},
  };
  ExpectResults(cases, sizeof cases / sizeof cases[0]);
  Forget(u"gin");
}

TEST_F(MediaStreamClassTest, WrittenSamplesReadBackTheSame) {
  TempDir dir;
  // Declared outside the writer's block because the reader opens the same file after the writer is
  // gone.
  const std::u16string path = Wide(dir.Path() + "/out.wav");
  {
    MirelGL::MGLWindowWaveFileWriter writer;
    ASSERT_EQ(writer.Open(path.c_str()), 0);
    KeepWrapper(u"gout", &writer, u"AudioOutputStream");
    // Order matters here: the first case needs a writer without a format, and the third relies on
    // the format the second one set. Twelve 16-bit samples are 24 bytes, at 4 bytes a frame 6
    // frames. The samples run from -5000 to 6000, so signs are covered too.
    const kavren_test::ScriptCase cases[] = {
        // Not prepared yet: nothing is written.
        {u"Uint8Pointer p = new Uint8Pointer(16); return gout.writeAudio(p, 4);", u"0"},
        {u"var f = new SoundPlayer.Format(); f.frequency = 8000; f.channels = 2; f.bitsPerSample = 16; "
         u"return gout.prepareAudio(f);",
         u"true"},
        // Six frames behind the pointer, 100 asked: six written.
        {u"Int16Pointer s = new Int16Pointer(12); for (var i = 0; i < 12; i++) s[i] = i * 1000 - 5000; "
         u"Uint8Pointer p = new Uint8Pointer(1); p = s.getBuffer(); return gout.writeAudio(p, 100);",
         u"6"},
        {u"Uint8Pointer p = new Uint8Pointer(4); return \"\" + gout.writeAudio(p, -3) + gout.writeAudio(null, 1);", u"00"},
    };
    ExpectResults(cases, sizeof cases / sizeof cases[0]);
    Forget(u"gout");
    writer.Close();
  }
  {
    // A format whose frame size wraps in 32 bits to 2 bytes, while the
    // writer (its members cut to 16 bits) writes 49153 bytes a frame: no
    // frame fits four bytes.
    MirelGL::MGLWindowWaveFileWriter writer;
    ASSERT_EQ(writer.Open(Wide(dir.Path() + "/odd.wav").c_str()), 0);
    KeepWrapper(u"gout", &writer, u"AudioOutputStream");
    // In numbers: 1561806290 * 22 is 34359738380 bits, which leaves 12 modulo 2^32, or 2 bytes
    // rounded up. Cut to 16 bits the channel count is 17874, and 17874 * 22 / 8 gives 49153. Sized
    // by the wrapped value, the two frames asked for would seem to fit, yet the writer would take
    // 98306 bytes from a buffer of 4.
    const kavren_test::ScriptCase cases[] = {
        {u"var f = new SoundPlayer.Format(); f.frequency = 8000; f.channels = 1561806290; f.bitsPerSample = 22; "
         u"var ok = gout.prepareAudio(f); Uint8Pointer p = new Uint8Pointer(4); return \"\" + ok + gout.writeAudio(p, 2);",
         u"true0"},
    };
    ExpectResults(cases, sizeof cases / sizeof cases[0]);
    Forget(u"gout");
    writer.Close();
  }
  MirelGL::MGLWindowWaveFileReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  // Six frames also show that the refused calls, before the format was set and with a negative
  // count or null, added nothing to the file.
  EXPECT_EQ(reader.GetAudioLength(), 6u);
  std::vector<int16_t> back(12, 0);
  EXPECT_EQ(reader.ReadAudio(back.data(), 6), 6u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(back[size_t(i)], i * 1000 - 5000) << i;
}

TEST_F(MediaStreamClassTest, OptionalInformationCrossesBothWays) {
  InfoStream stream;
  KeepWrapper(u"ginfo", &stream, u"AudioInputStream");
  // The flags 23 are 1 + 2 + 4 + 16, the four members the stream set. The closing 232 is no
  // number: the sum is text, so it is the loop end flag 2 followed by the arranger flag 32.
  EXPECT_EQ(Run(u"var m = new MediaOptionalInfo(); var ok = ginfo.getAudioOptinalInfo(m); "
                u"return \"\" + ok + \",\" + m.m_nFlags + \",\" + m.m_nLoopStart + \",\" + m.m_nLoopEnd + \",\" + "
                u"m.m_strTitle.length() + \",\" + m.m_strComposer + \",\" + m.m_strPlayer.length() + \",\" + "
                u"(m.m_nFlags & MediaOptionalInfo.flagLoopEnd) + MediaOptionalInfo.flagArranger;"),
            u"true,23,3,4886718345," + std::u16string(u"65536") + u",c,0,232");
  // A stream without information leaves the record as it was.
  stream.answers = false;
  EXPECT_EQ(Run(u"var m = new MediaOptionalInfo(); m.m_nLoopStart = 7; var ok = ginfo.getAudioOptinalInfo(m); "
                u"return \"\" + ok + m.m_nLoopStart;"),
            u"false7");
  Forget(u"ginfo");
}

TEST_F(MediaStreamClassTest, AviFramesMatchTheReadersOwn) {
  MirelGL::MGLWindowsAVIReader reader;
  ASSERT_EQ(reader.Open(Wide(TestDataPath("avi/float_ext.avi").string()).c_str()), 0);
  MirelGL::MGLVideoInputStream* video = &reader;
  // The base is reached through the video interface, so the wrapper holds that part of the reader.
  KeepWrapper(u"gvid", static_cast<MSystem::SObject*>(video), u"VideoInputStream");
  EXPECT_EQ(Run(u"Image.BufferInfo b = new Image.BufferInfo(); var ok = gvid.getImageFormat(b); "
                u"return \"\" + ok + \",\" + gvid.getVideoLength() + \",\" + gvid.getVideoDuration();"),
            u"true,15,500");
  ASSERT_TRUE(Keep(u"gimg", u"var i = new Image(); i.createImage(32, 24); return i;"));
  // Only the image with a buffer takes a frame; an image never created and null answer false.
  EXPECT_EQ(Run(u"return \"\" + gvid.readFrame(gimg) + gvid.readFrame(new Image()) + gvid.readFrame(null);"),
            u"truefalsefalse");
  // The script's first frame against the reader's own decoding of it.
  auto* image = EngineOf<MirelGL::MGLImageObject>(u"gimg");
  ASSERT_NE(image, nullptr);
  MirelGL::MGLImageInfo info;
  // The pointer is to the first row and is used only until UnlockBuffer below, so the pixels are
  // copied out before that.
  auto* pixels = static_cast<const uint8_t*>(image->LockBuffer(&info, 1, nullptr));
  ASSERT_NE(pixels, nullptr);
  const size_t bytes = size_t(info.pitchLine > 0 ? info.pitchLine : -info.pitchLine) * size_t(info.height);
  std::vector<uint8_t> own(bytes, 0), script(bytes, 0);
  // pitchLine may be negative (bottom-up): copy row by row.
  for (int32_t y = 0; y < info.height; ++y)
    std::memcpy(&script[size_t(y) * size_t(std::abs(info.pitchLine))], pixels + ptrdiff_t(y) * info.pitchLine,
                size_t(std::abs(info.pitchLine)));
  std::vector<uint8_t> ownBuffer(bytes + 64, 0);
  MirelGL::MGLImageInfo ownInfo = info;
  // The script's read has moved the same reader on, so it goes back to frame 0 before decoding
  // again.
  ASSERT_EQ(reader.SeekFrame(0), 0);
  // With a negative pitch the first row lies last in memory. For a pitch of -128 and 24 rows it
  // starts at byte 128 * 23 = 2944, and row 23 ends up at byte 0; starting at the front would
  // write before the buffer.
  uint8_t* ownFirst = info.pitchLine < 0 ? ownBuffer.data() + size_t(-info.pitchLine) * size_t(info.height - 1)
                                         : ownBuffer.data();
  ASSERT_EQ(video->ReadFrame(ownInfo, ownFirst), 0);
  for (int32_t y = 0; y < info.height; ++y)
    std::memcpy(&own[size_t(y) * size_t(std::abs(info.pitchLine))], ownFirst + ptrdiff_t(y) * info.pitchLine,
                size_t(std::abs(info.pitchLine)));
  image->UnlockBuffer(1);
  EXPECT_EQ(script, own);
  Forget(u"gimg");
  Forget(u"gvid");
}

}  // namespace

namespace ks_media_stream_classes_test {

// A writer that a script prepared goes, and another comes at the same
// address, prepared by the engine with wider frames: the script does not
// use the frame size of the one that went (that read past its buffer).
TEST_F(MediaStreamClassTest, AWriterAtTheAddressOfOneThatWent) {
  TempDir dir;
  // Both writers are built in this one buffer, which makes the equal address certain; two heap
  // allocations would leave it to chance.
  alignas(MirelGL::MGLWindowWaveFileWriter) unsigned char storage[sizeof(MirelGL::MGLWindowWaveFileWriter)];
  auto* first = ::new (static_cast<void*>(storage)) MirelGL::MGLWindowWaveFileWriter;
  ASSERT_EQ(first->Open(Wide(dir.Path() + "/a.wav").c_str()), 0);
  KeepWrapper(u"gout", first, u"AudioOutputStream");
  EXPECT_EQ(Run(u"var f = new SoundPlayer.Format(); f.frequency = 8000; f.channels = 2; f.bitsPerSample = 16; "
                u"return gout.prepareAudio(f);"),
            u"true");
  // The wrapper goes while the writer still exists, then the destructor is called by hand, since
  // an object built in place is not deleted.
  Forget(u"gout");
  first->Close();
  first->~MGLWindowWaveFileWriter();
  auto* second = ::new (static_cast<void*>(storage)) MirelGL::MGLWindowWaveFileWriter;
  ASSERT_EQ(second->Open(Wide(dir.Path() + "/b.wav").c_str()), 0);
  // Four channels of 16 bits are 8 bytes a frame, twice the 4 bytes the script set on the first
  // writer.
  const MGLSoundFormat wide = {0, 8000, 4, 16};
  ASSERT_EQ(second->PrepareAudio(wide, -1, nullptr), 0);
  KeepWrapper(u"gout", second, u"AudioOutputStream");
  // Sixteen bytes: two frames of the engine's format at most, never four.
  const std::u16string written = Run(u"Uint8Pointer p = new Uint8Pointer(16); return gout.writeAudio(p, 100);");
  // 16 / 8 = 2 frames fit. The old size would allow 16 / 4 = 4 frames, 32 bytes out of 16. Zero is
  // accepted as well: the script never prepared this writer, so refusing the write is also a valid
  // answer.
  EXPECT_TRUE(written == u"0" || written == u"2") << std::string(written.begin(), written.end());
  Forget(u"gout");
  second->Close();
  second->~MGLWindowWaveFileWriter();
}

}  // namespace
