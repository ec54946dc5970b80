// The audio decoder registry and its WAVE decoder for linear PCM.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/mirelgl/media/mgl_audio_decoder.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "system/s_critical_section.h"
#include "system/s_memory_file.h"
#include "wave_builder.h"

namespace mgl_audio_decoder_test {

using namespace wave_test;
using wave_test::Bytes;  // over the heap balance's text Bytes
using MirelGL::MGLAudioDecoderInterface;
using MirelGL::MGLAudioDecoderManager;
using MirelGL::MGLWaveFormAudioDecoder;

// Puts a file interface over bytes held in memory. The file refers to the storage of bytes, so
// bytes must not be resized while the file is in use.
struct MemoryFile {
  explicit MemoryFile(Bytes b) : bytes(std::move(b)) {
    // Attaches to the member, not the parameter, because b has already been moved from at this
    // point.
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // Declared before file so that it is destroyed after it, and the file never outlives the memory
  // it refers to.
  Bytes bytes;
  MSystem::SMemoryReferenceFile file;
};

// Accepts every extension, opens nothing.
class RefusingDecoder : public MirelGL::MGLWaveFormAudioDecoder {
 public:
  // Shared by all instances, so a test sets it to 0 before the lookup it wants to count.
  static inline int created = 0;
  bool IsSupportedFileType(const char16_t*) override { return true; }
  MGLAudioDecoderInterface* CreateDecoder() override {
    ++created;
    return new RefusingDecoder;
  }
  int32_t Open(const char16_t*, MSystem::SEnvironmentInterface*) override { return 1; }
  int32_t Create(MSystem::SFileInterface* file, bool) override {
    // Leaves the position 5 bytes further on and then refuses, so the next decoder tried would
    // miss the header unless the position is restored.
    uint8_t b[5];
    file->Read(b, 5);  // moves the file; the registry must put it back
    return 1;
  }
};

// Its Open and Create wait up to two seconds for another thread to take
// the global lock: that only happens when the registry opens decoders
// without holding it. The test joins the thread after the lookup.
class WaitingDecoder : public MirelGL::MGLWaveFormAudioDecoder {
 public:
  // Written and read on the thread that calls the registry. Only done crosses threads, which is
  // why that one is atomic.
  static inline bool sawLock = false;
  // Assigning to a std::thread that is still joinable ends the program, so each lookup must start
  // one thread at most and the test must join it before the next lookup.
  static inline std::thread locker;
  // Refusing every extension keeps this class out of the search by extension, so it is reached
  // once per lookup, by content.
  bool IsSupportedFileType(const char16_t*) override { return false; }
  MGLAudioDecoderInterface* CreateDecoder() override { return new WaitingDecoder; }
  int32_t Open(const char16_t*, MSystem::SEnvironmentInterface*) override {
    WaitForLocker();
    return 1;
  }
  int32_t Create(MSystem::SFileInterface*, bool) override {
    WaitForLocker();
    return 1;
  }

 private:
  static inline std::atomic<bool> done{false};
  static void WaitForLocker() {
    // Cleared before the thread starts, or the true left by an earlier lookup would end the wait
    // at once.
    done = false;
    locker = std::thread([] {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      done = true;
    });
    // 200 rounds of 10 ms make the two seconds. The wait is bounded because a registry that held
    // the lock would keep the locker blocked until this call returned; joining here would then
    // hang forever.
    for (int i = 0; i < 200 && !done; ++i) platform::Sleep(10);
    sawLock = done;
  }
};

// Counts its own deletions for the front end's ownership rules.
class CountedDecoder : public MirelGL::MGLWaveFormAudioDecoder {
 public:
  // Counts every destruction, both deletes by a front end and the end of a local object's scope.
  static inline int deleted = 0;
  ~CountedDecoder() override { ++deleted; }
  bool IsSupportedFileType(const char16_t*) override { return false; }
  // The results 7, 5 and 1234 differ from what a front end without a decoder returns (1, 0 and 0),
  // so a forwarded call can be told from a default.
  int32_t Open(const char16_t*, MSystem::SEnvironmentInterface*) override { return 7; }
  int32_t Close() override { return 5; }
  int64_t GetTotalLength() override { return 1234; }
};

// Gives each test a fresh registry with the built-in decoders, so a class added by one test is not
// met by the next.
class AudioDecoderRegistry : public ::testing::Test {
 protected:
  void SetUp() override { MGLAudioDecoderManager::Initialize(); }
  void TearDown() override { MGLAudioDecoderManager::Finalize(); }
};

TEST_F(AudioDecoderRegistry, PrototypesAndLookups) {
  ASSERT_EQ(MGLAudioDecoderManager::GetAudioDecoderCount(), 2u);
  // A second call must not add the built-in pair again, which would make the count 4.
  MGLAudioDecoderManager::Initialize();  // once only
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderCount(), 2u);
  MGLAudioDecoderInterface* wave = MGLAudioDecoderManager::GetAudioDecoderAt(0);
  EXPECT_STREQ(wave->GetClassName(), "MirelGL::MGLWaveFormAudioDecoder");
  EXPECT_TRUE(wave->IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_STREQ(MGLAudioDecoderManager::GetAudioDecoderAt(1)->GetClassName(), "MirelGL::MGLQMAAudioDecoder");
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderAt(2), nullptr);
  // Extensions come without the dot and match in any case, but only as a whole: both the shorter
  // "wa" and the longer "wave" are refused.
  for (const char16_t* ext : {u"wav", u"WAV", u"Wav"}) EXPECT_TRUE(wave->IsSupportedFileType(ext));
  for (const char16_t* ext : {u"", u"wa", u"wave", u"qma"}) EXPECT_FALSE(wave->IsSupportedFileType(ext));
  // The lookup returns a new object that the caller deletes. Handing out the registered prototype
  // would let that delete destroy the registry's own entry.
  MGLAudioDecoderInterface* made = MGLAudioDecoderManager::CreateDecoderByType(u"WAV");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(made, wave);
  delete made;
  made = MGLAudioDecoderManager::CreateDecoderByType(u"QMA");
  // The null check turns a failed lookup into a failed comparison instead of a crash.
  EXPECT_STREQ(made ? made->GetClassName() : "", "MirelGL::MGLQMAAudioDecoder");
  delete made;

  MGLAudioDecoderManager::AddAudioDecoder(new RefusingDecoder);
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderCount(), 3u);
  made = MGLAudioDecoderManager::CreateDecoderByType(u"wav");
  EXPECT_NE(dynamic_cast<RefusingDecoder*>(made), nullptr);  // added ones come first
  delete made;
}

TEST_F(AudioDecoderRegistry, OpensByExtensionThenByContent) {
  TempDir dir;
  WriteFile(dir.Path() + "/X.WAV", Pcm(2, 44100, 16, 400));
  // WAVE data under another decoder's extension: only the search by content can open it.
  WriteFile(dir.Path() + "/x.qma", Pcm(1, 8000, 8, 10));
  WriteFile(dir.Path() + "/noext", Pcm(1, 8000, 8, 10));
  WriteFile(dir.Path() + "/junk.wav", Bytes(40, 'j'));
  MGLAudioDecoderManager::AddAudioDecoder(new RefusingDecoder);
  // The names cover a matching extension in capitals, a misleading one and none at all.
  for (const char* name : {"/X.WAV", "/x.qma", "/noext"}) {
    RefusingDecoder::created = 0;
    MGLAudioDecoderInterface* decoder = MGLAudioDecoderManager::OpenAudioDecoder(Wide(dir.Path() + name).c_str(), nullptr);
    ASSERT_NE(decoder, nullptr) << name;
    // For X.WAV the built-in decoder takes the extension too. Had the search by extension gone on
    // to it after the refusal, the count would stay at 1; so that search tries only the first
    // class that accepts, and the content search does the rest.
    EXPECT_NE(dynamic_cast<MGLWaveFormAudioDecoder*>(decoder), nullptr) << name;
    // The refusing class takes every extension, so it is asked by extension
    // and again by content.
    EXPECT_EQ(RefusingDecoder::created, 2) << name;
    delete decoder;
  }
  // Here the extension is right but the content is not, so both searches end without a decoder.
  EXPECT_EQ(MGLAudioDecoderManager::OpenAudioDecoder(Wide(dir.Path() + "/junk.wav").c_str(), nullptr), nullptr);
  EXPECT_EQ(MGLAudioDecoderManager::OpenAudioDecoder(Wide(dir.Path() + "/missing.wav").c_str(), nullptr), nullptr);
}

TEST_F(AudioDecoderRegistry, OpenFromFileRewindsBetweenTries) {
  MGLAudioDecoderManager::AddAudioDecoder(new RefusingDecoder);
  // The WAVE data starts at offset 3, so returning to the start of the file would not do. The
  // refusing decoder moves the position from 3 to 8, and the registry must go back to 3 for the
  // next one to find the header.
  MemoryFile good(Cat(Bytes(3, 'p'), Pcm(1, 8000, 16, 20)));
  good.file.Seek(3, 0);
  MGLAudioDecoderInterface* decoder = MGLAudioDecoderManager::CreateAudioDecoder(&good.file, false);
  ASSERT_NE(decoder, nullptr);
  // 20 data bytes at 2 bytes per mono 16-bit frame are 10 frames.
  EXPECT_EQ(decoder->GetTotalLength(), 10);
  delete decoder;

  MemoryFile bad(Bytes(64, 'z'));
  bad.file.Seek(7, 0);
  EXPECT_EQ(MGLAudioDecoderManager::CreateAudioDecoder(&bad.file, false), nullptr);
  // When every decoder refuses, the caller gets the file back at the position it passed in.
  EXPECT_EQ(bad.file.GetPosition(), 7u);
}

TEST_F(AudioDecoderRegistry, OpensDecodersOutsideTheGlobalLock) {
  // The locker thread locks through this pointer, so the test stops here if it is null.
  ASSERT_NE(MSystem::g_csmutexGlobal, nullptr);
  MGLAudioDecoderManager::AddAudioDecoder(new WaitingDecoder);
  WaitingDecoder::sawLock = false;
  TempDir dir;
  WriteFile(dir.Path() + "/a", Pcm(1, 8000, 8, 10));  // no extension: every class in turn
  MGLAudioDecoderInterface* decoder = MGLAudioDecoderManager::OpenAudioDecoder(Wide(dir.Path() + "/a").c_str(), nullptr);
  // Joined only now, since the lookup has returned and can no longer hold the lock the thread may
  // be waiting for.
  WaitingDecoder::locker.join();
  EXPECT_TRUE(WaitingDecoder::sawLock);
  EXPECT_NE(dynamic_cast<MGLWaveFormAudioDecoder*>(decoder), nullptr);
  delete decoder;

  // The second round takes the path through an open file, which calls Create instead of Open, and
  // needs its own evidence.
  WaitingDecoder::sawLock = false;
  MemoryFile m(Pcm(1, 8000, 8, 10));
  decoder = MGLAudioDecoderManager::CreateAudioDecoder(&m.file, false);
  WaitingDecoder::locker.join();
  EXPECT_TRUE(WaitingDecoder::sawLock);
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GetTotalLength(), 10);
  delete decoder;
}

TEST_F(AudioDecoderRegistry, NoRegistryGivesNothing) {
  MGLAudioDecoderManager::Finalize();
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderCount(), 0u);
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderAt(0), nullptr);
  EXPECT_EQ(MGLAudioDecoderManager::CreateDecoderByType(u"wav"), nullptr);
  EXPECT_EQ(MGLAudioDecoderManager::OpenAudioDecoder(u"/nonexistent/a.wav", nullptr), nullptr);
  MemoryFile m(Pcm(1, 8000, 8, 10));
  EXPECT_EQ(MGLAudioDecoderManager::CreateAudioDecoder(&m.file, false), nullptr);
  // Without decoders to try, the file is not moved.
  EXPECT_EQ(m.file.GetPosition(), 0u);
  // Adding creates the array.
  MGLAudioDecoderManager::AddAudioDecoder(new RefusingDecoder);
  // One and not three: adding to a missing registry does not bring in the built-in decoders.
  EXPECT_EQ(MGLAudioDecoderManager::GetAudioDecoderCount(), 1u);
}

// Without a decoder the front end reports failure as 1, lengths and byte counts as 0, and a
// successful Close. It accepts any extension.
TEST(AudioDecoderFrontEnd, DefaultsWithoutDecoder) {
  MirelGL::MGLAudioDecoder front;
  MirelGL::MGLSoundFormat format;
  MirelGL::MGLAudioOptionalInfo info;
  uint8_t buffer[4];
  EXPECT_TRUE(front.IsSupportedFileType(u"anything"));
  EXPECT_EQ(front.CreateDecoder(), nullptr);
  EXPECT_EQ(front.Open(u"a.wav", nullptr), 1);
  EXPECT_EQ(front.Create(nullptr, false), 1);
  EXPECT_EQ(front.Close(), 0);
  EXPECT_EQ(front.GetFormat(&format), 1);
  EXPECT_EQ(front.GetOptinalInfo(&info), 1);
  EXPECT_EQ(front.GetTotalLength(), 0);
  EXPECT_EQ(front.SeekPosition(0), 1);
  EXPECT_EQ(front.DecodeNext(), 0u);
  EXPECT_EQ(front.ReadDecodedBuffer(buffer, 4, 0), 0u);
  EXPECT_STREQ(front.GetClassName(), "MirelGL::MGLAudioDecoder");
}

TEST(AudioDecoderFrontEnd, ForwardsAndOwns) {
  CountedDecoder::deleted = 0;
  {
    // The second argument hands the decoder over: the front end deletes it when another is
    // attached or when it is destroyed itself.
    MirelGL::MGLAudioDecoder front(new CountedDecoder, true);
    EXPECT_FALSE(front.IsSupportedFileType(u"wav"));
    EXPECT_EQ(front.Open(u"x", nullptr), 7);
    EXPECT_EQ(front.Close(), 5);
    EXPECT_EQ(front.GetTotalLength(), 1234);
    MGLAudioDecoderInterface* made = front.CreateDecoder();
    // CountedDecoder inherits CreateDecoder, so the new object is a plain wave decoder and
    // deleting it leaves the count alone.
    EXPECT_NE(dynamic_cast<MGLWaveFormAudioDecoder*>(made), nullptr);
    delete made;

    CountedDecoder kept;
    front.AttachDecoder(&kept, false);  // the owned one goes
    EXPECT_EQ(CountedDecoder::deleted, 1);
    // kept is a local object, so a delete by the front end would be an error as well as a wrong
    // count.
    front.AttachDecoder(nullptr, false);  // the borrowed one stays
    EXPECT_EQ(CountedDecoder::deleted, 1);
    EXPECT_EQ(front.Close(), 0);

    // A real decoder behind the front end.
    MemoryFile m(Pcm(2, 8000, 16, 400));
    front.AttachDecoder(new MGLWaveFormAudioDecoder, true);
    ASSERT_EQ(front.Create(&m.file, false), 0);
    EXPECT_EQ(front.GetTotalLength(), 100);
    EXPECT_EQ(front.DecodeNext(), 400u);
    uint8_t first[2];
    EXPECT_EQ(front.ReadDecodedBuffer(first, 2, 0), 2u);
    EXPECT_EQ(first[1], 1);
    // Replaces the wave decoder while m still exists. m is declared later than front and so is
    // destroyed before it.
    front.AttachDecoder(new CountedDecoder, true);
  }
  // The three are the first owned decoder, kept, and the last one, which goes with front.
  EXPECT_EQ(CountedDecoder::deleted, 3);  // the borrowed one too, at the end of its scope
}

TEST(WaveFormAudioDecoder, ReadsPcmInBlocks) {
  // 40000 bytes at 4 bytes per stereo 16-bit frame give the 10000 frames expected below.
  Bytes data = Samples(40000);
  // RIFF follows a chunk of odd size with a pad byte that the size leaves out, so the 5-byte LIST
  // tests that the reader still finds the next chunk. LIST and fact must be skipped.
  MemoryFile m(Riff({Chunk("LIST", Bytes(5, 'l')), Chunk("fmt ", Format(1, 2, 22050, 16)), Chunk("fact", Bytes(4)),
                     Chunk("data", data)}));
  MGLWaveFormAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&m.file, false), 0);
  MirelGL::MGLSoundFormat format = {};
  ASSERT_EQ(decoder.GetFormat(&format), 0);
  EXPECT_EQ(format.format, 0u);
  EXPECT_EQ(format.frequency, 22050u);
  EXPECT_EQ(format.channels, 2u);
  EXPECT_EQ(format.bitsPerSample, 16u);
  EXPECT_EQ(decoder.GetTotalLength(), 10000);
  MirelGL::MGLAudioOptionalInfo info;
  // Filled with ones so that flags can be 0 only if the call writes it.
  std::memset(&info, 0xFF, sizeof(info));
  EXPECT_EQ(decoder.GetOptinalInfo(&info), 0);
  EXPECT_EQ(info.flags, 0u);

  Bytes got;
  // Zero marks the end of the data. In blocks of 16384 the data comes as 16384, 16384 and 7232
  // bytes.
  while (uint32_t n = decoder.DecodeNext()) {
    EXPECT_LE(n, 16384u);
    size_t at = got.size();
    got.resize(at + n);
    // Asks for 10 bytes more than were decoded; the read is cut to the block and does not run past
    // the end of got.
    EXPECT_EQ(decoder.ReadDecodedBuffer(got.data() + at, n + 10, 0), n);
    // An offset of n is the end of the block, so nothing is left to copy.
    EXPECT_EQ(decoder.ReadDecodedBuffer(got.data(), 1, n), 0u);
  }
  EXPECT_EQ(got, data);
  // Positions are frames, not bytes: frame 9999 starts at byte 39996, which leaves the final 4
  // bytes.
  ASSERT_EQ(decoder.SeekPosition(9999), 0);
  ASSERT_EQ(decoder.DecodeNext(), 4u);
  uint8_t last[4];
  decoder.ReadDecodedBuffer(last, 4, 0);
  EXPECT_EQ(last[0], data[39996]);
  ASSERT_EQ(decoder.SeekPosition(250000), 0);  // clamped to the end
  EXPECT_EQ(decoder.DecodeNext(), 0u);
  EXPECT_EQ(decoder.Close(), 0);
  // Close returns the decoder to its unopened state, where these calls fail and the length is 0.
  EXPECT_EQ(decoder.GetFormat(&format), 1);
  EXPECT_EQ(decoder.SeekPosition(0), 1);
  EXPECT_EQ(decoder.GetTotalLength(), 0);
}

TEST(WaveFormAudioDecoder, CountsAndClampsFrames) {
  // The two zero bytes after the format are an extra size of 0, a longer form of the chunk that
  // must be accepted as well.
  MemoryFile m(Riff({Chunk("fmt ", Cat(Format(1, 2, 44100, 16), {0, 0})), Chunk("data", Samples(1000000))}));
  MGLWaveFormAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&m.file, false), 0);
  EXPECT_EQ(decoder.GetTotalLength(), 250000);
  ASSERT_EQ(decoder.SeekPosition(300000), 0);
  // Frame 300000 is cut to 250000, which is 1000000 bytes after the start of the data.
  EXPECT_EQ(m.file.GetPosition(), decoder.GetDataStart() + 1000000);
  EXPECT_EQ(decoder.DecodeNext(), 0u);
  // A negative position becomes frame 0, so a full block follows.
  ASSERT_EQ(decoder.SeekPosition(-5), 0);
  EXPECT_EQ(decoder.DecodeNext(), MGLWaveFormAudioDecoder::kBlockBytes);
}

TEST(WaveFormAudioDecoder, LargeDataSizeCountsWithoutOverflow) {
  // A data chunk that claims 2,000,000,000 bytes is cut to what the file holds.
  MemoryFile m(Riff({Chunk("fmt ", Format(1, 2, 44100, 16)), Chunk("data", Samples(100), 2000000000)}));
  MGLWaveFormAudioDecoder decoder;
  ASSERT_EQ(decoder.Create(&m.file, false), 0);
  EXPECT_EQ(decoder.GetDataSize(), 100u);
  EXPECT_EQ(decoder.GetTotalLength(), 25);
}

TEST(WaveFormAudioDecoder, RefusesBadFiles) {
  Bytes pcm = Pcm(1, 8000, 8, 10);
  // The format chunk is the last one here, so this cuts off its final 4 bytes while its size field
  // still claims them.
  Bytes cutFmt = Riff({Chunk("fmt ", Format(1, 1, 8000, 8))});
  cutFmt.resize(cutFmt.size() - 4);
  // Each entry breaks one rule. For example, 11 bytes are one short of the 12-byte RIFF header,
  // and the extra size entry claims 4 bytes where only 2 follow.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"short riff", Bytes(pcm.begin(), pcm.begin() + 11)},
      {"not riff", [&] { Bytes b = pcm; b[0] = 'X'; return b; }()},
      {"not wave", [&] { Bytes b = pcm; b[8] = 'X'; return b; }()},
      {"no fmt", Riff({Chunk("data", Samples(10))})},
      {"fmt cut short", cutFmt},
      {"no data", Riff({Chunk("fmt ", Format(1, 1, 8000, 8))})},
      {"skipped chunk past the end", Riff({Chunk("LIST", Bytes(4), 0x7FFFFFFF), Chunk("fmt ", Format(1, 1, 8000, 8))})},
      {"fmt larger than the file", Riff({Chunk("fmt ", Format(1, 1, 8000, 8), 0xFFFFFFF0)})},
      {"ADPCM without a block size", Riff({Chunk("fmt ", Format(2, 1, 8000, 4)), Chunk("data", Samples(10))})},
      {"MP3 has no converter", Riff({Chunk("fmt ", Format(0x55, 1, 8000, 0)), Chunk("data", Samples(10))})},
      {"float of 24 bits", Riff({Chunk("fmt ", Format(3, 1, 8000, 24)), Chunk("data", Samples(9))})},
      {"no channels", Riff({Chunk("fmt ", Format(1, 0, 8000, 8)), Chunk("data", Samples(10))})},
      {"no frequency", Riff({Chunk("fmt ", Format(1, 1, 0, 8)), Chunk("data", Samples(10))})},
      {"PCM of 12 bits", Riff({Chunk("fmt ", Format(1, 2, 8000, 12)), Chunk("data", Samples(12))})},
      {"extra size past the chunk", Riff({Chunk("fmt ", Cat(Format(1, 1, 8000, 8), {4, 0, 1, 2})),
                                          Chunk("data", Samples(10))})},
      {"fmt over 64 KiB", Riff({Chunk("fmt ", Cat(Format(1, 1, 8000, 8), Bytes(65536, 0))),
                                Chunk("data", Samples(10))})},
  };
  for (const auto& [name, bytes] : cases) {
    // Copies the bytes, as the table is const and MemoryFile takes its argument by value.
    MemoryFile m(bytes);
    MGLWaveFormAudioDecoder decoder;
    EXPECT_EQ(decoder.Create(&m.file, false), 1) << name;
    MirelGL::MGLSoundFormat format;
    // A refused file must leave nothing half open: the decoder answers as if Create had never been
    // called.
    EXPECT_EQ(decoder.GetFormat(&format), 1) << name;
    EXPECT_EQ(decoder.DecodeNext(), 0u) << name;
  }
}

}  // namespace
