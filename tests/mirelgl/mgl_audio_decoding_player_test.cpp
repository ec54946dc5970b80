// The decoding player heard through the capture route: static and streamed
// sounds byte-exact against their files, loops over the file's points or a
// given region, the end of a stream, clones, the open modes and the
// reading faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio_capture_route.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_decoding_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "common/mirelgl/media/mgl_threading_audio_decoder.h"
#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "platform/audio_output.h"
#include "support/scoped_env.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "system/s_memory_file.h"
#include "wave_builder.h"

namespace mgl_audio_decoding_player_test {

using namespace wave_test;
using wave_test::Bytes;  // over the heap balance's text Bytes
using audio_test::CaptureRoute;
using MirelGL::MGLAudioDecoderInterface;
using MirelGL::MGLAudioDecoderManager;
using MirelGL::MGLAudioDecodingPlayer;
using MirelGL::MGLAudioOptionalInfo;
using MirelGL::MGLSoundFormat;

constexpr MGLSoundFormat kStereo = {0, 44100, 2, 16};
// One frame of kStereo is 2 channels of 16 bits, 4 bytes. Write and AsSamples turn frames into
// bytes with it, so both fit 16-bit stereo sounds alone; the 24-bit and 8-bit tests do their own
// arithmetic.
constexpr uint32_t kFrameBytes = 4;

// The WAVE decoder with loop points 1000..5000 and a title, for files
// named *.lpw.
class InfoWaveDecoder : public MirelGL::MGLWaveFormAudioDecoder {
 public:
  // The extension is compared whole and case-sensitively, without a dot. A file written as
  // points.lpw is an ordinary WAVE file inside; its name alone brings in the loop points and the
  // title.
  bool IsSupportedFileType(const char16_t* ext) override { return std::u16string(ext) == u"lpw"; }
  MGLAudioDecoderInterface* CreateDecoder() override { return new InfoWaveDecoder; }
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override {
    // The base fills the structure first. The lines after it assign the flags instead of adding to
    // them, so the three flags set here are exactly what a caller sees, whatever the base found in
    // the file.
    MirelGL::MGLWaveFormAudioDecoder::GetOptinalInfo(info);
    info->flags = MGLAudioOptionalInfo::flagLoopStart | MGLAudioOptionalInfo::flagLoopEnd |
                  MGLAudioOptionalInfo::flagTitle;
    info->loopStart = 1000;
    info->loopEnd = 5000;
    // The structure carries the title as a bare pointer, so the text has to live in a member. The
    // pointer holds as long as this decoder lives and its title is not assigned again.
    title = u"Song of the test";
    info->title = title.c_str();
    return 0;
  }
  std::u16string title;
};

// Claims 2^33 frames of 44.1 kHz stereo (32 GiB of PCM) and decodes nothing.
class HugeDecoder : public MGLAudioDecoderInterface {
 public:
  bool IsSupportedFileType(const char16_t* ext) override { return std::u16string(ext) == u"huge"; }
  MGLAudioDecoderInterface* CreateDecoder() override { return new HugeDecoder; }
  int32_t Open(const char16_t* path, MSystem::SEnvironmentInterface*) override {
    std::u16string p(path);
    // Success depends on the name alone: any path longer than five characters that ends in .huge
    // opens, whatever the file holds. The size test comes first because substr with a start of
    // size() - 5 would wrap round on a shorter path.
    return p.size() > 5 && p.substr(p.size() - 5) == u".huge" ? 0 : 1;
  }
  int32_t Create(MSystem::SFileInterface*, bool) override { return 1; }
  int32_t Close() override { return 0; }
  int32_t GetFormat(MGLSoundFormat* f) override {
    *f = kStereo;
    return 0;
  }
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* info) override {
    *info = {};
    return 0;
  }
  // The shift is done in 64 bits, as an int could not hold the result. At 4 bytes a frame the
  // length is 2^35 bytes; both the frame count and the byte count have all-zero low 32 bits, so a
  // sum cut to 32 bits would take this sound for an empty one.
  int64_t GetTotalLength() override { return int64_t{1} << 33; }
  int32_t SeekPosition(int64_t) override { return 0; }
  uint32_t DecodeNext() override { return 0; }
  uint32_t ReadDecodedBuffer(void*, uint32_t, uint32_t) override { return 0; }
};

// Collects what a streaming player reports.
class Observer : public MirelGL::MGLAudioBufferObserver {
 public:
  void OnStreamStart(MirelGL::MGLAudioBufferReader*) override { ++starts; }
  void OnStreamStop(MirelGL::MGLAudioBufferReader*) override { ++stops; }
  // The blocks are copied and joined in the order they arrive, so the collected bytes can be
  // compared with a whole file however the stream was cut up.
  void OnStreamData(MirelGL::MGLAudioBufferReader*, const void* pcm, uint32_t bytes) override {
    const uint8_t* p = static_cast<const uint8_t*>(pcm);
    data.insert(data.end(), p, p + bytes);
  }
  int starts = 0, stops = 0;
  Bytes data;
};

// Cuts a range of frames out of PCM bytes as interleaved samples. With fromFrame 1000 and frames
// 4000 it skips 4000 bytes and copies 16000, giving 8000 samples. A range running past the end is
// clipped, but fromFrame itself must lie within the sound, or the unsigned subtraction wraps.
std::vector<int16_t> AsSamples(const Bytes& b, size_t fromFrame = 0, size_t frames = SIZE_MAX) {
  size_t first = fromFrame * kFrameBytes;
  // The default SIZE_MAX times 4 wraps to SIZE_MAX - 3, still larger than any buffer, so min picks
  // everything from first to the end.
  size_t count = std::min(frames * kFrameBytes, b.size() - first);
  std::vector<int16_t> out(count / 2);
  std::memcpy(out.data(), b.data() + first, count);
  return out;
}

class DecodingPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    MGLAudioDecoderManager::Initialize();
    MGLAudioDecoderManager::AddAudioDecoder(new InfoWaveDecoder);
    MGLAudioDecoderManager::AddAudioDecoder(new HugeDecoder);
  }
  void TearDown() override { MGLAudioDecoderManager::Finalize(); }

  // A 44.1 kHz stereo 16-bit WAVE file of the given length.
  std::string Write(const std::string& name, double seconds) {
    // The cast cuts to whole frames before the multiplication, so the data ends on a frame: 0.25
    // seconds gives 11025 frames and 44100 bytes.
    size_t bytes = static_cast<size_t>(seconds * 44100) * kFrameBytes;
    Bytes file = Pcm(2, 44100, 16, bytes);
    std::string path = m_dir.Path() + "/" + name;
    WriteFile(path, file);
    // The expected PCM of the file just written. Each call replaces it, so a test that writes
    // several files has to finish comparing one before it writes the next.
    m_data = Samples(bytes);
    return path;
  }
  // Hears the route in steps of 100 ms and joins them. A length that is no multiple of 100 is
  // rounded up, so 250 would pull 300 ms. At 44.1 kHz stereo each step is 4410 frames, 8820
  // samples.
  std::vector<int16_t> Pull(CaptureRoute& route, uint32_t ms) {
    std::vector<int16_t> heard;
    for (uint32_t done = 0; done < ms; done += 100) {
      std::vector<int16_t> block = route.Pull(100);
      heard.insert(heard.end(), block.begin(), block.end());
    }
    return heard;
  }

  TempDir m_dir;
  Bytes m_data;
};

TEST_F(DecodingPlayer, ShortSoundPlaysStaticExactly) {
  std::string path = Write("short.wav", 3.0);
  CaptureRoute route(kStereo);
  Observer observer;
  MGLAudioDecodingPlayer player;
  // With flags 0 the player picks the kind by size. These 132300 frames are 529200 bytes, which
  // stays within the default static limit, while the 30-second sound of the next test does not.
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceStatic);
  EXPECT_EQ(player.GetTotalLength(), 132300);
  EXPECT_EQ(player.GetBufferLength(), m_data.size());
  EXPECT_TRUE(player.SetBufferObserver(&observer));
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_TRUE(player.IsPlaying());
  // The pull runs 300 ms past the 3 seconds of sound, so the output gets beyond the last frame and
  // the player can be seen to have stopped by itself.
  std::vector<int16_t> heard = Pull(route, 3300);
  std::vector<int16_t> expected = AsSamples(m_data);
  ASSERT_GE(heard.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_FALSE(player.IsPlaying());

  Bytes part(10);
  // ReadBuffer counts its offset and length in bytes and clips at the end: 10 bytes asked for 4
  // bytes before the end give 4, and at the end itself 0.
  EXPECT_EQ(player.ReadBuffer(part.data(), static_cast<uint32_t>(m_data.size()) - 4, 10), 4u);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 4, m_data.end() - 4));
  EXPECT_EQ(player.ReadBuffer(part.data(), static_cast<uint32_t>(m_data.size()), 10), 0u);
}

TEST_F(DecodingPlayer, LongSoundStreamsExactlyAndStopsAfterPlayOut) {
  std::string path = Write("long.wav", 30.0);
  CaptureRoute route(kStereo);
  Observer observer;
  MGLAudioDecodingPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceFile);
  EXPECT_EQ(player.GetBufferLength(), 0u);
  // The false answer does not mean that the observer is refused. There is no static buffer to show
  // it, but it is kept: the start, the data and the stop of the stream all reach it below.
  EXPECT_FALSE(player.SetBufferObserver(&observer));
  ASSERT_EQ(player.Play(0), 0);
  EXPECT_EQ(observer.starts, 1);
  // Exactly the length of the sound is pulled, 300 steps of 4410 frames or 1323000 frames. The
  // sizes can therefore be compared as well, and the position still stands at the end before the
  // player has noticed it.
  std::vector<int16_t> heard = Pull(route, 30000);
  std::vector<int16_t> expected = AsSamples(m_data);
  ASSERT_EQ(heard.size(), expected.size());
  EXPECT_TRUE(heard == expected);
  EXPECT_EQ(player.GetPosition(), 1323000);
  route.Pull(100);  // the output asks once more and the player finds the end
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(observer.stops, 1);
  // The observer has received each byte of the file once and in order, with no silence added at
  // the end.
  EXPECT_TRUE(observer.data == m_data);
  EXPECT_EQ(player.GetPosition(), 0);  // a stopped stream rewinds
}

TEST_F(DecodingPlayer, StreamLoopsARegionWithoutGap) {
  std::string path = Write("loop.wav", 0.5);
  CaptureRoute route(kStereo);
  MGLAudioDecodingPlayer player;
  // The limit has to be set before Open, which picks the kind. At 0 even this half-second sound,
  // which would otherwise be static, is streamed.
  player.SetStaticLimit(0);
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceFile);
  ASSERT_EQ(player.SetLoop(true, 1000, 5000), 0);
  ASSERT_EQ(player.Play(0), 0);
  std::vector<int16_t> heard = Pull(route, 1000);
  // The end of the region is exclusive, and a stream plays from frame 0 up to it before it loops.
  // One second is 44100 frames: 5000 for the first pass, nine repeats of 4000, then 3100 frames of
  // a tenth. The list is built too long and cut to what was heard.
  std::vector<int16_t> expected = AsSamples(m_data, 0, 5000);
  while (expected.size() < heard.size()) {
    std::vector<int16_t> pass = AsSamples(m_data, 1000, 4000);
    expected.insert(expected.end(), pass.begin(), pass.end());
  }
  expected.resize(heard.size());
  EXPECT_TRUE(heard == expected);
  EXPECT_TRUE(player.IsPlaying());
  // A looping stream does not run out, so the test has to stop it.
  EXPECT_EQ(player.Stop(), 0);
}

// Regions that are inverted or start past the sound never leave a stream
// without data to loop over.
TEST_F(DecodingPlayer, StreamLoopsOverBadRegionsToTheEnd) {
  struct Case {
    int64_t start, end;
    // The frame at which each repeat starts. The sound has 11025 frames: an end before the start
    // is dropped and 5000 to 11025 repeats, while a start of 20000 lies outside and falls back to
    // 0, as does -1 for a file without loop points.
    size_t first;
  };
  for (Case c : {Case{5000, 1000, 5000}, Case{20000, 30000, 0}, Case{-1, -1, 0}}) {
    SCOPED_TRACE(c.start);
    std::string path = Write("bad.wav", 0.25);
    CaptureRoute route(kStereo);
    MGLAudioDecodingPlayer player;
    // Flags 4 ask for a stream whatever the size, so no static limit has to be set here.
    ASSERT_EQ(player.Open(Wide(path).c_str(), 4, nullptr), 0);
    ASSERT_EQ(player.SetLoop(true, c.start, c.end), 0);
    ASSERT_EQ(player.Play(0), 0);
    std::vector<int16_t> heard = Pull(route, 800);
    // The first pass is the whole sound from frame 0, even when the loop starts later. For the
    // inverted region 800 ms is 35280 frames: 11025, then four repeats of 6025 and 155 frames of a
    // fifth.
    std::vector<int16_t> expected = AsSamples(m_data);
    while (expected.size() < heard.size()) {
      std::vector<int16_t> pass = AsSamples(m_data, c.first, 11025 - c.first);
      expected.insert(expected.end(), pass.begin(), pass.end());
    }
    expected.resize(heard.size());
    EXPECT_TRUE(heard == expected);
  }
}

TEST_F(DecodingPlayer, LoopUsesTheFilePointsOrTheWholeSound) {
  struct Case {
    const char* name;
    int64_t start, end;
    size_t first, frames;  // the region heard over and over
  };
  const Case cases[] = {
      {"points.lpw", -1, -1, 1000, 4000},   // the file's points
      {"plain.wav", -1, -1, 0, 11025},      // the whole sound
      {"plain.wav", 5000, 1000, 5000, 6025},  // inverted: no loop end
      {"plain.wav", 20000, 30000, 0, 11025},  // past the sound: the whole sound
      {"plain.wav", 3000, 20000, 3000, 8025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::to_string(c.start));
    std::string path = Write(c.name, 0.25);
    CaptureRoute route(kStereo);
    MGLAudioDecodingPlayer player;
    ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceStatic);
    ASSERT_EQ(player.SetLoop(true, c.start, c.end), 0);
    ASSERT_EQ(player.Play(0), 0);
    std::vector<int16_t> heard = Pull(route, 700);
    // A static sound with a loop is heard from the start of its region at once, unlike a stream,
    // which first plays from frame 0. For points.lpw 700 ms is 30870 frames, seven passes of 4000
    // and 2870 frames more.
    std::vector<int16_t> pass = AsSamples(m_data, c.first, c.frames);
    ASSERT_EQ(heard.size(), 700u * 44100 / 1000 * 2);
    // The index wraps by samples, and since a pass holds whole stereo frames the left and right
    // channels stay in step across the seam.
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], pass[i % pass.size()]) << i;
  }
}

TEST_F(DecodingPlayer, TitleSurvivesTheStaticDecoder) {
  std::string path = Write("titled.lpw", 0.1);
  MGLAudioDecodingPlayer player;
  ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
  ASSERT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceStatic);
  MirelGL::MGLMediaOptionalInfo info;
  ASSERT_EQ(player.GetAudioOptionalInfo(&info), 0);
  // The three flags InfoWaveDecoder sets, loop start, loop end and title, make up 7. The decoder
  // gives the title as a pointer into itself, so the player needs a copy of its own for the text
  // to stay readable once the decoder is gone.
  EXPECT_EQ(info.m_nFlags, 7u);
  EXPECT_TRUE(info.m_strTitle == u"Song of the test");
  EXPECT_EQ(info.m_nLoopEnd, 5000);
}

TEST_F(DecodingPlayer, StaticCloneOutlivesItsSource) {
  std::string path = Write("clone.wav", 0.2);
  CaptureRoute route(kStereo);
  auto source = std::make_unique<MGLAudioDecodingPlayer>();
  ASSERT_EQ(source->Open(Wide(path).c_str(), 0, nullptr), 0);
  std::unique_ptr<MirelGL::MGLAudioPlayerInterface> clone(source->ClonePlayer());
  // The source is closed and destroyed before the clone is first used, so the clone must hold the
  // decoded sound in its own right. Both ReadBuffer and Play are tried, as each needs that data.
  source->Close();
  source.reset();
  // The cast is unchecked and relies on ClonePlayer of a decoding player giving another decoding
  // player.
  auto* copy = static_cast<MGLAudioDecodingPlayer*>(clone.get());
  ASSERT_EQ(copy->GetBufferLength(), m_data.size());
  Bytes read(m_data.size());
  EXPECT_EQ(copy->ReadBuffer(read.data(), 0, static_cast<uint32_t>(read.size())), m_data.size());
  EXPECT_TRUE(read == m_data);
  ASSERT_EQ(clone->Play(0), 0);
  std::vector<int16_t> heard = Pull(route, 300);
  std::vector<int16_t> expected = AsSamples(m_data);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
}

TEST_F(DecodingPlayer, StreamingClonesOpenTheSameSound) {
  std::string path = Write("stream.wav", 0.2);
  CaptureRoute route(kStereo);
  for (int64_t flags : {MGLAudioDecodingPlayer::modeOpenDynamicRead, MGLAudioDecodingPlayer::modeOpenDynamicOnMemory}) {
    SCOPED_TRACE(flags);
    auto* file = MSystem::SFile::NewOpen(Wide(path).c_str(), 0x12);
    ASSERT_NE(file, nullptr);
    auto source = std::make_unique<MGLAudioDecodingPlayer>();
    // The test never deletes the file: passing true leaves it to the player. A fresh file is
    // opened for each mode for that reason.
    ASSERT_EQ(source->Create(file, true, flags), 0);
    // Through Create the two modes differ: flags 3 stream from memory, kind 3, and flags 4 from
    // the file, kind 4. The clone has to keep the kind of its source.
    EXPECT_EQ(source->GetSourceKind(), flags == 3 ? 3 : 4);
    std::unique_ptr<MirelGL::MGLAudioPlayerInterface> clone(source->ClonePlayer());
    source.reset();
    auto* copy = static_cast<MGLAudioDecodingPlayer*>(clone.get());
    EXPECT_EQ(copy->GetSourceKind(), flags == 3 ? 3 : 4);
    ASSERT_EQ(copy->GetTotalLength(), 8820);
    std::vector<int16_t> all(8820 * 2);
    // ReadAudio counts frames, not bytes or samples, so 8820 frames fill the 17640 samples of the
    // buffer. Reading them all also shows that the clone starts at frame 0.
    EXPECT_EQ(copy->ReadAudio(all.data(), 8820), 8820u);
    EXPECT_TRUE(all == AsSamples(m_data));
  }
}

TEST_F(DecodingPlayer, OpenModesAndSizesInSixtyFourBits) {
  std::string path = Write("modes.wav", 0.2);
  MGLAudioDecodingPlayer player;
  struct Case {
    int64_t flags;
    int64_t kind;
  };
  // One player is opened again and again without Close in between, so each Open has to replace the
  // sound before it. Flags 0 to 2 give a static sound here; 3, 4 and 9 stream from the file, so 3
  // means a memory stream with Create but not with Open.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 4}, Case{4, 4}, Case{9, 4}}) {
    ASSERT_EQ(player.Open(Wide(path).c_str(), c.flags, nullptr), 0) << c.flags;
    EXPECT_EQ(player.GetSourceKind(), c.kind) << c.flags;
  }
  // 32 GiB of PCM must not look small.
  std::string huge = m_dir.Path() + "/x.huge";
  // Four bytes are enough, as HugeDecoder looks at the path and not at the contents.
  WriteFile(huge, Bytes(4));
  ASSERT_EQ(player.Open(Wide(huge).c_str(), 0, nullptr), 0);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceFile);
  // Flags 0 may fall back to a stream, but flags 1 insist on a static sound and fail for one this
  // large. The failed Open leaves the player closed and does not bring back the sound opened
  // before.
  EXPECT_EQ(player.Open(Wide(huge).c_str(), 1, nullptr), 1);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceClosed);
  EXPECT_EQ(player.Open(Wide(m_dir.Path() + "/none.wav").c_str(), 0, nullptr), 1);
  EXPECT_EQ(player.Play(0), 1);

  // Create copies a small file into memory and streams it for flags 3.
  Bytes bytes = Pcm(2, 44100, 16, 4000);
  MSystem::SMemoryReferenceFile memory;
  memory.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Passing false leaves the file object with the test, which is needed for one that lives on the
  // stack.
  ASSERT_EQ(player.Create(&memory, false, 3), 0);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceMemory);
  // The first Create has read the file onwards from its start, so it is rewound before the second
  // one reads it again.
  memory.Seek(0, 0);
  ASSERT_EQ(player.Create(&memory, false, 0), 0);
  EXPECT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceStatic);
}

TEST_F(DecodingPlayer, ReadsWithoutPlaying) {
  std::string path = Write("read.wav", 0.2);
  // Flags 1 give a static sound and flags 4 a stream. The reading face has to behave alike over
  // both, though one reads from a buffer and the other from the decoder.
  for (int64_t flags : {1, 4}) {
    SCOPED_TRACE(flags);
    MGLAudioDecodingPlayer player;
    ASSERT_EQ(player.Open(Wide(path).c_str(), flags, nullptr), 0);
    MirelGL::MGLAudioInputStream* stream = player.GetAudioStream();
    ASSERT_NE(stream, nullptr);
    MGLSoundFormat f;
    ASSERT_EQ(stream->GetAudioFormat(&f), 0);
    EXPECT_EQ(f.frequency, 44100u);
    EXPECT_EQ(stream->GetAudioLength(), 8820u);
    std::vector<int16_t> got(1000 * 2);
    EXPECT_EQ(stream->ReadAudio(got.data(), 1000), 1000u);
    EXPECT_TRUE(got == AsSamples(m_data, 0, 1000));
    ASSERT_EQ(stream->SeekAudio(8000), 0);
    // From frame 8000 of 8820 there are 820 left, so the read comes back short, and the next one
    // gives 0 instead of an error. The buffer is then cut to 820 frames because the rest still
    // holds samples of the earlier read.
    EXPECT_EQ(stream->ReadAudio(got.data(), 1000), 820u);
    got.resize(820 * 2);
    EXPECT_TRUE(got == AsSamples(m_data, 8000, 820));
    EXPECT_EQ(stream->ReadAudio(got.data(), 1000), 0u);
    // Seeking far past the end succeeds for both kinds; it is the read after it that shows the
    // end, with 0 frames.
    EXPECT_EQ(stream->SeekAudio(1u << 30), flags == 1 ? 0 : 0);
    EXPECT_EQ(stream->ReadAudio(got.data(), 10), 0u);
  }
}

// Through the device output instead of the capture route: the stream is
// refilled from the output's own thread, pre-filled under the global mutex.
TEST_F(DecodingPlayer, StreamsIntoTheDeviceOutput) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  using MirelGL::MGLDirectSoundPlayer;
  // The device output is shared by the whole process, so anything an earlier test left is released
  // first. The driver variable is set before that, in time for the output opened next.
  MGLDirectSoundPlayer::ReleaseDirectSound();
  ASSERT_EQ(MGLDirectSoundPlayer::InitializeDirectSound(kStereo), 0);
  // In pumped mode the test draws the sound out itself with PumpAudioOutput, so what it hears does
  // not hang on the pace of a device.
  platform::SetAudioOutputPumped(MGLDirectSoundPlayer::m_idsbPrimary, true);
  std::string path = Write("device.wav", 1.0);
  {
    MGLAudioDecodingPlayer player;
    player.SetStaticLimit(0);
    ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceFile);
    // This thread holds the global mutex across Play, so Play has to get through its pre-fill
    // without waiting for a thread that needs the same mutex.
    ASSERT_EQ(MSystem::LockSystem(-1), 0);
    ASSERT_EQ(player.Play(0), 0);
    MSystem::UnlockSystem();
    std::vector<int16_t> expected = AsSamples(m_data);
    std::vector<int16_t> heard;
    // 60 blocks of 1024 frames are 61440, more than the 44100 frames of the sound, so all of it is
    // heard with silence after it.
    for (int block = 0; block < 60; ++block) {
      std::vector<int16_t> out(1024 * 2);
      platform::PumpAudioOutput(MGLDirectSoundPlayer::m_idsbPrimary, out.data(), 1024);
      heard.insert(heard.end(), out.begin(), out.end());
      player.OnStream(&player.GetOutput());  // as the notification thread would
    }
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
    // The condition calls OnStream itself: the player notices that the sound has played out when
    // it is notified, not when it is asked IsPlaying.
    EXPECT_TRUE(test_support::Eventually("the stream to stop", [&] {
      player.OnStream(&player.GetOutput());
      return !player.IsPlaying();
    }));
  }
  MGLDirectSoundPlayer::ReleaseDirectSound();
}

// An output that takes at most `chunk` bytes a write (no frame multiple) and
// keeps them; it has played what it took.
class RecordingOutput : public MirelGL::MGLSoundPlayerInterface {
 public:
  // Matches the creator callback of MGLSoundPlayer. The parameter is the address of the test's
  // pointer, which is filled in here so that the test can look into the output the player uses.
  // The tests read it while that player is still alive.
  static MirelGL::MGLSoundPlayerInterface* Create(void* parameter) {
    auto* output = new RecordingOutput;
    *static_cast<RecordingOutput**>(parameter) = output;
    return output;
  }
  int32_t Open(const MGLSoundFormat* f) override {
    frameBytes = f->channels * f->bitsPerSample / 8;
    return 0;
  }
  int32_t Close() override { return 0; }
  // Refusing static data keeps this output to streams, which is why its tests set the static limit
  // to 0 first.
  int32_t WriteStatic(const void*, uint32_t) override { return 1; }
  int32_t PrepareStream(uint32_t) override {
    taken.clear();
    return 0;
  }
  uint32_t Write(const void* data, uint32_t bytes) override {
    // A short write, for which the caller has to offer the rest again. With 6-byte frames 7001
    // bytes are 1166 frames and 5 bytes over, so a player that skipped or repeated the cut frame
    // would shift all samples after it.
    const uint32_t n = std::min(bytes, chunk);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    taken.insert(taken.end(), p, p + n);
    return n;
  }
  int32_t Play(int64_t) override {
    playing = true;
    return 0;
  }
  int32_t Stop() override {
    playing = false;
    return 0;
  }
  int32_t Pause() override { return 0; }
  int32_t Restart() override { return 0; }
  int32_t GetVolume(float*, uint32_t) override { return 0; }
  int32_t SetVolume(const float*, uint32_t) override { return 0; }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return false; }
  // Counts whole frames taken as already played, so the player never has to wait for this output
  // to catch up. Before Open the frame size is 0 and the division is avoided.
  int64_t GetPlayingPosition() override { return frameBytes ? int64_t(taken.size() / frameBytes) : 0; }
  int32_t SeekPosition(int64_t) override { return 1; }

  uint32_t chunk = 7001;
  uint32_t frameBytes = 0;
  bool playing = false;
  Bytes taken;
};

// The samples of PCM bytes in the file's own form, as libsndfile's int
// reading scales them (the top bits of a 32-bit word).
std::vector<int32_t> AsInts(const Bytes& b, uint32_t bits) {
  std::vector<int32_t> out;
  const uint32_t step = bits / 8;
  for (size_t at = 0; at + step <= b.size(); at += step) {
    const uint8_t* p = &b[at];
    // 8-bit WAVE samples are unsigned with silence at 0x80. Flipping the top bit makes them
    // signed: 0x80 becomes 0 and 0xFF becomes 0x7F000000.
    if (bits == 8) out.push_back(int32_t(uint32_t(p[0] ^ 0x80) << 24));
    // Little-endian bytes 01 02 03 become 0x03020100. The shifts are done unsigned so that a set
    // top bit does not overflow an int. Depths other than 8 and 24 add nothing to the list.
    if (bits == 24) out.push_back(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24));
  }
  return out;
}

// Streams with frames of 6, 18, 1 and 8 bytes: the blocks the decoder hands
// out do not all end on a frame, and the output takes odd pieces; what it
// gets is the file, sample for sample.
TEST_F(DecodingPlayer, StreamsFramesThatDoNotDivideTheDecoderBlock) {
  struct Case {
    const char* name;
    int format;
    int channels;
    uint32_t bits;  // as the decoder hands them out: float becomes 16-bit
  } cases[] = {
      {"24-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 24},
      {"24-bit 5.1", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 24},
      {"8-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8},
      {"32-bit float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 16},
  };
  const int rate = 22050;
  const size_t frames = 30011;  // about 1.4 s, a prime number of frames
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.Path() + "/odd.wav";
    {
      std::vector<float> wave(frames * c.channels);
      // The phase depends on the channel, so the channels carry different samples and a stream
      // that slips by one channel does not match by chance.
      for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = float(0.8 * std::sin(0.0123 * double(i) + 0.3 * double(i % c.channels)));
      SF_INFO info = {};
      info.samplerate = rate;
      info.channels = c.channels;
      info.format = c.format;
      SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
      ASSERT_EQ(sf_writef_float(f, wave.data(), sf_count_t(frames)), sf_count_t(frames));
      // The file must be closed before the player opens it, since libsndfile completes the header
      // and writes out its buffers on closing.
      sf_close(f);
    }
    RecordingOutput* output = nullptr;
    // The creator is set for all players, not for one, so it has to be in place before this player
    // makes its output and is cleared again at the end of each case.
    MirelGL::MGLSoundPlayer::SetPlayerCreator(&RecordingOutput::Create, &output);
    {
      Observer observer;
      MGLAudioDecodingPlayer player;
      player.SetStaticLimit(0);
      ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
      ASSERT_EQ(player.GetSourceKind(), MGLAudioDecodingPlayer::sourceFile);
      player.SetBufferObserver(&observer);
      MGLSoundFormat f;
      ASSERT_EQ(player.GetAudioFormat(&f), 0);
      ASSERT_EQ(f.channels, uint32_t(c.channels));
      ASSERT_EQ(f.bitsPerSample, c.bits);
      ASSERT_EQ(player.Play(0), 0);
      ASSERT_NE(output, nullptr);
      // No thread drives this output, so the test sends the notifications itself until the player
      // stops on its own. The bound turns a stream that never ends into a failure instead of a
      // hang; the largest case, 540198 bytes, needs 78 full writes.
      for (int i = 0; i < 10000 && player.IsPlaying(); ++i) player.OnStream(&player.GetOutput());
      EXPECT_FALSE(player.IsPlaying());
      EXPECT_EQ(observer.data, output->taken);  // the observer sees what the output took

      SF_INFO info = {};
      SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
      ASSERT_NE(file, nullptr);
      // For 24-bit stereo this is 30011 * 2 * 3 = 180066 bytes. The exact size rules out both a
      // lost partial frame at the end and any padding.
      ASSERT_EQ(output->taken.size(), frames * c.channels * c.bits / 8);
      if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        // Converted to 16 bits as the WAVE decoder's conversion test takes
        // it: the float scaled by 32,767, within one step.
        std::vector<float> expected(frames * c.channels);
        ASSERT_EQ(sf_readf_float(file, expected.data(), sf_count_t(frames)), sf_count_t(frames));
        std::vector<int16_t> got(expected.size());
        std::memcpy(got.data(), output->taken.data(), output->taken.size());
        size_t first = 0;
        while (first < got.size() && std::abs(got[first] - std::lrint(expected[first] * 32767.0f)) <= 1) ++first;
        EXPECT_EQ(first, expected.size()) << "first wrong sample";
      } else {
        std::vector<int32_t> expected(frames * c.channels);
        ASSERT_EQ(sf_readf_int(file, expected.data(), sf_count_t(frames)), sf_count_t(frames));
        const std::vector<int32_t> got = AsInts(output->taken, c.bits);
        // Counts matching samples up to the first difference, so a shifted stream reports one
        // index instead of thousands of failures.
        size_t first = 0;
        while (first < got.size() && got[first] == expected[first]) ++first;
        EXPECT_EQ(first, expected.size()) << "first wrong sample";
      }
      sf_close(file);
    }
    MirelGL::MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
  }
}

// A loop over 24-bit stereo: the pass ends on whole frames wherever the
// decoder's blocks end, and the next pass starts at the region's start.
TEST_F(DecodingPlayer, StreamLoopsFramesThatDoNotDivideTheDecoderBlock) {
  const std::string path = m_dir.Path() + "/loop24.wav";
  const size_t frames = 9001;
  std::vector<int32_t> wave(frames * 2);
  // Scrambled values make neighbouring samples differ, so a slip shows at once. The low 8 bits are
  // cleared because a 24-bit file cannot keep them, and the samples read back then equal these
  // exactly.
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = int32_t(uint32_t(i * 2654435761u) & 0xFFFFFF00u);
  {
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(sf_writef_int(f, wave.data(), sf_count_t(frames)), sf_count_t(frames));
    sf_close(f);
  }
  RecordingOutput* output = nullptr;
  MirelGL::MGLSoundPlayer::SetPlayerCreator(&RecordingOutput::Create, &output);
  {
    MGLAudioDecodingPlayer player;
    player.SetStaticLimit(0);
    ASSERT_EQ(player.Open(Wide(path).c_str(), 0, nullptr), 0);
    ASSERT_EQ(player.SetLoop(true, 1000, 7001), 0);
    ASSERT_EQ(player.Play(0), 0);
    ASSERT_NE(output, nullptr);
    // The first pass of 7001 frames and three repeats of 6001 are 25004 frames, 150024 bytes at 6
    // bytes a frame.
    const size_t wanted = (7001 + 3 * 6001) * 6;
    for (int i = 0; i < 10000 && output->taken.size() < wanted; ++i) player.OnStream(&player.GetOutput());
    ASSERT_GE(output->taken.size(), wanted);
    EXPECT_TRUE(player.IsPlaying());
    // The wave is indexed by samples, two to a frame, so frame 1000 is at 2000. A sample has 3
    // bytes, and wanted / 3 = 50008 samples are just 14002 + 3 * 12002.
    std::vector<int32_t> expected(wave.begin(), wave.begin() + 7001 * 2);
    while (expected.size() < wanted / 3) expected.insert(expected.end(), wave.begin() + 2000, wave.begin() + 7001 * 2);
    const std::vector<int32_t> got = AsInts(output->taken, 24);
    size_t first = 0;
    while (first < wanted / 3 && got[first] == expected[first]) ++first;
    EXPECT_EQ(first, wanted / 3) << "first wrong sample";
    EXPECT_EQ(player.Stop(), 0);
  }
  MirelGL::MGLSoundPlayer::SetPlayerCreator(nullptr, nullptr);
}

TEST_F(DecodingPlayer, FacesAndKinds) {
  MGLAudioDecodingPlayer player;
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioPlayerInterface::m_RuntimeClass));
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioBufferReader::m_RuntimeClass));
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLAudioInputStream::m_RuntimeClass));
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLSoundPlayerListener::m_RuntimeClass));
  // With several bases the ZSLObject of a face need not lie at the player's own address. The
  // expected pointer therefore goes through the face first, to pick the object belonging to that
  // base.
  EXPECT_EQ(player.DynamicCast(&MirelGL::MGLAudioBufferReader::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MirelGL::MGLAudioBufferReader*>(&player)));
  EXPECT_STREQ(MirelGL::MGLAudioBufferReader::m_RuntimeClass.m_pszClassName, "MirelGL::MGLAudioBufferReader");
  MGLSoundFormat f;
  // Nothing is open yet, so format, pause and restart fail with 1, while volumes can already be
  // set.
  EXPECT_EQ(player.GetAudioFormat(&f), 1);
  EXPECT_EQ(player.Pause(), 1);
  EXPECT_EQ(player.Restart(), 1);
  float v[4] = {0.5f, 0.25f, 9, 9};
  EXPECT_EQ(player.SetVolume(v, 2), 0);
  float back[3] = {};
  // More volumes are asked for than were set. The third comes back as 1.0 and not as the 9 that
  // follows in the array, so SetVolume kept to its count of 2.
  EXPECT_EQ(player.GetVolume(back, 3), 0);
  EXPECT_EQ(back[0], 0.5f);
  EXPECT_EQ(back[1], 0.25f);
  EXPECT_EQ(back[2], 1.0f);
}

}  // namespace
