// The sound processor on the dummy audio driver with an injected clock:
// channels, fades, waits, saved state, volume lines, hostile indexes and
// play lists in their three orders.
#include "common/dravin/dgl_sound_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "common/dravin/dgl_code.h"
#include "common/dravin/dgl_kernel.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_object.h"
#include "dravin/dravin_kernel_support.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_xml_document.h"
#include "tests/mirelgl/wave_builder.h"

namespace dgl_sound_processor_test {

using DravinGL::DGLSoundProcessor;
using DravinGL::ScriptValue;
using PlayList = DGLSoundProcessor::PlayList;

// Returns the number the context points to, so time stands still for the processor unless a test
// changes that number. The fixture passes the address of its m_clock, and the cast back must match
// that type.
uint32_t FixedClock(void* context) { return *static_cast<uint32_t*>(context); }

// The working folder as the game's folder for one test: saved state names
// files inside it.
class ScopedWorkingFolder {
 public:
  // The overloads taking an error code don't throw, so a folder that can't be entered shows as a
  // failed expectation with its path.
  explicit ScopedWorkingFolder(const std::string& path) {
    std::error_code error;
    m_old = std::filesystem::current_path(error);
    std::filesystem::current_path(path, error);
    EXPECT_FALSE(error) << path;
  }
  // An empty m_old means the old folder could not be read, and then there is nothing to go back
  // to. In the tests the object is a local, so the folder is restored before TearDown runs and
  // before the temporary folder it points into goes away.
  ~ScopedWorkingFolder() {
    if (!m_old.empty()) {
      std::error_code error;
      std::filesystem::current_path(m_old, error);
      EXPECT_FALSE(error);
    }
  }
  // A copy would restore the working folder a second time, at a moment nobody expects.
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path m_old;
};

// The audio mutexes and the decoder manager frame the life of the kernel and the processor: SetUp
// creates them first and TearDown removes them last. The sound processor is a member that the
// kernel gets by address, so the kernel is closed before the member is cleared and destroyed.
class SoundTags : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    KernelTest::SetUp();
    m_test = AddProcessor("p");
    // With frames kept out of the log, an empty m_log means that no tag of the test processor has
    // run yet. The wait test relies on this.
    m_test->m_logFrames = false;
    m_kernel->AddProcessor(&m_sound);
    m_sound.SetClockSource(&FixedClock, &m_clock);
    // 22.05 kHz mono 16-bit: 0.15 s short, 20 s long.
    wave_test::WriteFile(m_dir.Path() + "/short.wav", wave_test::Pcm(1, 22050, 16, 22050 * 2 * 15 / 100));
    // 22050 samples of 2 bytes for 20 seconds make 882000 bytes. The length matters: tests that
    // fade, stop or save a playing sound must not see it end by itself.
    wave_test::WriteFile(m_dir.Path() + "/long.wav", wave_test::Pcm(1, 22050, 16, 22050 * 2 * 20));
    // Wave data under a ".qma" name. It lets a test ask for "bare" and see which extension gets
    // added.
    wave_test::WriteFile(m_dir.Path() + "/bare.qma", wave_test::Pcm(1, 22050, 16, 22050 * 2 * 20));
  }
  // The order counts. Closing the kernel and clearing the processor drop the players, the fade
  // procedure then gets time to end, and the decoder manager and mutexes go after that. Removing
  // them earlier could pull them from under a procedure still at work.
  void TearDown() override {
    m_kernel->Close();
    m_sound.OnClear();
    KernelTest::TearDown();
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  std::string Path(const std::string& name) { return m_dir.Path() + "/" + name; }
  // Loads the code as module "main" and creates a thread on it, but runs nothing: the tags run
  // when the test calls ExecuteFrame. In these tests that call gives 2 when the script got through
  // in that frame and 0 while a sound_wait holds it.
  void Start(const std::string& code) {
    AddModule(u"main", code);
    m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"t");
  }

  // Members are built in the order they are declared, so the dummy driver is chosen before m_sound
  // exists, and the variable is put back after m_sound is gone.
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  // The time FixedClock hands out. It must outlive the processor's use of the clock, as
  // SetClockSource is given its address.
  uint32_t m_clock = 12345;
  DGLSoundProcessor m_sound;
  // Set from AddProcessor in SetUp. Tests use it to switch frame logging off and to pretend that a
  // skip is going on.
  dravin_test::TestProcessor* m_test = nullptr;
};

// Seven lines are built in at indexes 0 to 6, and configured lines follow them: num 0 becomes 7
// and num 24 becomes 31, the last bit of a 32-bit mask. Num 25 would be 32, so it is refused like
// -1. The line without an id adds nothing and is not traced, which leaves two traces.
TEST_F(SoundTags, TheProcessorIsSoundWithItsFourTagsAndNamedLines) {
  EXPECT_EQ(std::u16string(m_sound.GetName()), u"sound");
  EXPECT_EQ(m_sound.GetTagCount(), 4u);
  // Creating the class by its registered name gives a new object that the test owns, hence the
  // unique_ptr.
  std::unique_ptr<ZSLObject> made(MirelGL::MGLObject::CreateObjectByName(u"DravinGL::DGLSoundProcessor"));
  EXPECT_NE(made, nullptr);
  const char16_t* names[] = {u"total", u"total2", u"composition", u"system", u"music", u"sound", u"voice"};
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(m_sound.FindVolumeLine(names[i]), i);
  MSystem::SXMLDocument configuration;
  ASSERT_EQ(configuration.ParseText(u"<c><sound><volume_lines><line num=\"0\" id=\"se2\"/><line num=\"24\" id=\"top\"/>"
                                    u"<line num=\"25\" id=\"over\"/><line num=\"-1\" id=\"under\"/><line num=\"3\"/>"
                                    u"</volume_lines></sound></c>",
                                    nullptr),
            0);
  m_sound.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  EXPECT_EQ(m_sound.FindVolumeLine(u"se2"), 7);
  EXPECT_EQ(m_sound.FindVolumeLine(u"top"), 31);
  EXPECT_EQ(m_sound.FindVolumeLine(u"over"), -1);
  EXPECT_EQ(m_sound.FindVolumeLine(u"under"), -1);
  EXPECT_EQ(m_listener.m_texts.size(), 2u);  // one trace for each line out of range
}

TEST_F(SoundTags, ChannelIndexesOutsideTheRangeDoNothingAndTraceOnce) {
  // 256 is the first index past the end, so 255 is the last one that could be valid. The other two
  // probe further out and below zero.
  for (const char* index : {"300", "-1", "256"}) {
    for (const char* tag : {"sound_play src=\"x\"", "sound_stop", "sound_volume", "sound_wait"}) {
      m_listener.m_texts.clear();
      Start(std::string("<") + tag + " channel=\"" + index + "\"/>");
      // A result of 2 also shows that sound_wait on a bad index does not hold the thread.
      EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << tag << " " << index;
      EXPECT_EQ(m_listener.m_texts.size(), 1u) << tag << " " << index;
    }
  }
  // FindChannel looks up without creating, so null proves that no bad index was quietly turned
  // into channel 0.
  EXPECT_EQ(m_sound.FindChannel(0), nullptr);
}

// Both plays run in one frame on channel 2. The second takes the channel over and the first player
// moves to the fading list, so the channel plays while one faded player is still counted.
TEST_F(SoundTags, PlayingOverAPlayingChannelFadesTheOldSoundWhileTheNewOneStarts) {
  Start("<sound_play channel=\"2\" src=\"" + Path("long.wav") + "\" volume=\"0.5\" line=\"sound\"/>"
        "<sound_play channel=\"2\" src=\"" + Path("long.wav") + "\" line=\"nowhere\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  DGLSoundProcessor::Channel* channel = m_sound.FindChannel(2);
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->IsPlaying());
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 1u);
  // The mask has one bit for a line index: "music" is index 4, and 1 << 4 is 16. Had the mask of
  // the first play stayed, it would be 32, for "sound" at index 5.
  EXPECT_EQ(channel->m_nLineMask, 16u);  // an unknown line plays on "music"
  // The player also gets bits 0 and 1, the lines "total" and "total2", so its mask is 16 + 3 = 19
  // while the channel keeps its own line alone.
  EXPECT_EQ(channel->m_pPlayer->GetVolumeLineMask(), 16u | 3u);
  ASSERT_EQ(m_listener.m_texts.size(), 1u);
  EXPECT_EQ(m_listener.m_texts[0], "undefined sound volume line id: 'nowhere'\n");
  // OnFrame has to run inside the wait, because frames are what take finished players off the
  // fading list. Waiting without it would run into the time limit.
  EXPECT_TRUE(test_support::Eventually("the old sound to fade out", [&] {
    m_sound.OnFrame();
    return m_sound.GetFadingPlayerCount() == 0;
  }));
  EXPECT_TRUE(channel->IsPlaying());
}

// The stop names no channel and so acts on channel 0. The tag removes the channel object at once,
// while its player lives on in the fading list until the fade is over.
TEST_F(SoundTags, StopWithAFadeHandsThePlayerToTheFadingListAndResetsTheChannel) {
  Start("<sound_play src=\"" + Path("long.wav") + "\" volume=\"0.25\" loop=\"1\"/><sound_stop fadeout=\"200\"/>"
        "<sound_play channel=\"1\" src=\"" + Path("bare") + "\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_sound.FindChannel(0), nullptr);
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 1u);
  // A name without extension opens with ".qma".
  ASSERT_NE(m_sound.FindChannel(1), nullptr);
  EXPECT_TRUE(m_sound.FindChannel(1)->IsPlaying());
  // GetChannel creates the channel when there is none, unlike FindChannel. The new one must show
  // the defaults, not the volume of 0.25 and the loop set by the play before.
  DGLSoundProcessor::Channel* fresh = m_sound.GetChannel(0);
  EXPECT_EQ(fresh->m_left, 1.0);
  EXPECT_EQ(fresh->m_nLoop, DGLSoundProcessor::loopNo);
}

TEST_F(SoundTags, AWaitEndsWithTheSoundOrAtOnceOnAnEventSkip) {
  // The nop after the wait is the marker: it writes to the log as soon as the thread gets past
  // sound_wait.
  Start("<sound_play src=\"" + Path("short.wav") + "\"/><sound_wait/><nop id=\"end\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_TRUE(m_log.empty());
  EXPECT_TRUE(test_support::Eventually("the wait to end", [&] {
    m_kernel->ExecuteFrame();
    return !m_log.empty();
  }));
  m_log.clear();
  // The processor "p" now reports an event skip. The sound lasts 20 seconds, so a wait that ends
  // within one frame can't have ended with the sound, and the skip must also have stopped the
  // channel.
  m_test->m_skippingKind = DravinGL::DGL_SKIP_EVENT;
  Start("<sound_play src=\"" + Path("long.wav") + "\"/><sound_wait/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_log, (std::vector<std::string>{"skipped:3"}));
  EXPECT_FALSE(m_sound.FindChannel(0)->IsPlaying());
}

TEST_F(SoundTags, ASavedPlayingChannelLoadsPlayingAndAStopThenFadesIt) {
  // The source is given as a plain name below, because a saved absolute path is not opened on
  // load.
  ScopedWorkingFolder game(m_dir.Path());
  Start("<sound_play channel=\"3\" src=\"long.wav\" volume=\"0.5\" line=\"voice\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  // Gives the sound time to move on, so that the saved position may lie past the start.
  platform::Sleep(30);
  MSystem::SXMLDocument element;
  element.SetTag(u"sound");
  ASSERT_EQ(m_sound.SaveState(&element, m_kernel), 0);
  ASSERT_EQ(element.GetChildCount(), 1u);
  MSystem::SXMLDocument* saved = element.GetChildAt(0);
  EXPECT_EQ(saved->GetAttrInteger(u"index", -1), 3);
  EXPECT_EQ(saved->GetAttrInteger(u"play", 0), 1);
  // The line "voice" has index 6, and 1 << 6 is 64. The attribute is written in hexadecimal, so it
  // has to be read back that way.
  EXPECT_EQ(saved->GetAttrHexInteger(u"vol_lines", 0), 64);
  EXPECT_EQ(dravin_test::Narrow(saved->GetAttrString(u"loop", u"")), "no");
  // The default of -1 tells a missing position from a saved 0.
  const int64_t position = saved->GetAttrInteger(u"pos", -1);
  EXPECT_GE(position, 0);
  ASSERT_EQ(m_sound.LoadState(&element, m_kernel), 0);
  // Looked up after LoadState, as loading may replace the channel objects and leave an older
  // pointer dangling.
  DGLSoundProcessor::Channel* channel = m_sound.FindChannel(3);
  ASSERT_NE(channel, nullptr);
  // Before: the loaded sound played with the playing flag cleared, so a
  // stop neither faded it nor a wait waited for it.
  EXPECT_TRUE(channel->m_bPlaying);
  EXPECT_TRUE(channel->IsPlaying());
  // The loaded player carries on from the saved position instead of the start, and it may have
  // advanced since.
  EXPECT_GE(channel->m_pPlayer->GetPosition(), position);
  EXPECT_EQ(channel->m_left, 0.5);
  Start("<sound_stop channel=\"3\" fadeout=\"100\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 1u);
}

TEST_F(SoundTags, ChannelsFadesAndListsLeaveNoHeapBlocksBehind) {
  // One round takes a player down each path: faded by a stop, left playing until OnClear, and a
  // source that does not open. The fading list is drained before OnClear, so blocks held by a
  // running fade don't disturb the count.
  auto round = [&] {
    Start("<sound_play src=\"" + Path("long.wav") + "\"/><sound_stop fadeout=\"20\"/>"
          "<sound_play channel=\"2\" src=\"" + Path("short.wav") + "\"/><sound_play channel=\"1\" src=\"" + Path("missing") + "\"/>");
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
    EXPECT_TRUE(test_support::Eventually("the fades to end", [&] {
      m_sound.OnFrame();
      return m_sound.GetFadingPlayerCount() == 0;
    }));
    m_sound.OnClear();
  };
  round();  // the audio system's own first-use state
  const uint32_t before = dravin_test::UsedBlocks();
  round();
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

// Channel 0 checks a volume fade and channel 1 a volume that is no number. OnFadeOut then moves
// both players to the fading list but keeps the channel objects, which is why first may still be
// used afterwards.
TEST_F(SoundTags, VolumesFadeAndAFadeOutRetiresEveryPlayingChannelAfterItsFade) {
  Start("<sound_play channel=\"0\" src=\"" + Path("long.wav") + "\"/>"
        "<sound_play channel=\"1\" src=\"" + Path("long.wav") + "\"/>"
        "<sound_volume channel=\"0\" volume=\"0.3\" fade=\"1000\"/><sound_volume channel=\"1\" volume=\"x\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  DGLSoundProcessor::Channel* first = m_sound.FindChannel(0);
  ASSERT_NE(first, nullptr);
  // The channel stores the target volume at once. The player is what moves towards it over the
  // fade, so both checks hold in the same frame.
  EXPECT_NEAR(first->m_left, 0.3, 1e-9);
  EXPECT_TRUE(first->m_pPlayer->IsVolumeFading());
  EXPECT_EQ(m_sound.FindChannel(1)->m_left, 1.0);  // not a number: 1.0
  m_sound.OnFadeOut(60);
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 2u);
  EXPECT_FALSE(first->IsPlaying());
  EXPECT_TRUE(test_support::Eventually("the faded players to go", [&] {
    m_sound.OnFrame();
    return m_sound.GetFadingPlayerCount() == 0;
  }));
}

// ---- Play lists ----

const char kSmil[] =
    "<?xml version=\"1.0\"?><smil><head/><body><seq play_order=\"%s\"><media src=\"a.qma\"/>"
    "<media/><media src=\"b.qma\"/><Media src=\"no.qma\"/><media src=\"c d.qma\"/></seq></body></smil>";

// The text has five entries but three tracks: the one without src and the one spelled "Media"
// don't count, as names are matched with their case. An order the reader doesn't know, here
// "shuffle", falls back to playing in order.
TEST(SoundPlayLists, ListsReadTheirTracksAndOrderAndNeedTheWholeChain) {
  const struct {
    const char* order;
    int32_t expected;
  } orders[] = {{"in_order", PlayList::PLAY_IN_ORDER}, {"reverse", PlayList::PLAY_REVERSE},
                {"random", PlayList::PLAY_RANDOM},     {"shuffle", PlayList::PLAY_IN_ORDER}};
  for (const auto& o : orders) {
    char text[512];
    std::snprintf(text, sizeof text, kSmil, o.order);
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(dravin_test::Wide(text).c_str(), nullptr), 0);
    PlayList list;
    ASSERT_TRUE(list.ReadPlayList(&document)) << o.order;
    EXPECT_EQ(list.GetPlayOrder(), o.expected) << o.order;
    ASSERT_EQ(list.GetTrackCount(), 3u);
    // Track numbers start at 0, so 2 is the last of the three. The blank in its name is kept.
    EXPECT_EQ(std::u16string(list.GetTrack(2)), u"c d.qma");
  }
  // One break in the chain smil, body, seq for each case: the seq missing, each of the three names
  // in the wrong case, and another root.
  for (const char* bad : {"<smil><body/></smil>", "<SMIL><body><seq/></body></SMIL>",
                          "<smil><Body><seq/></Body></smil>", "<smil><body><Seq/></body></smil>", "<x/>"}) {
    MSystem::SXMLDocument document;
    ASSERT_EQ(document.ParseText(dravin_test::Wide(bad).c_str(), nullptr), 0);
    PlayList list;
    EXPECT_FALSE(list.ReadPlayList(&document)) << bad;
  }
  // A complete chain without tracks is a readable list with no tracks, not a failure.
  MSystem::SXMLDocument empty;
  ASSERT_EQ(empty.ParseText(u"<smil><body><seq/></body></smil>", nullptr), 0);
  PlayList none;
  EXPECT_TRUE(none.ReadPlayList(&empty));
  EXPECT_EQ(none.GetTrackCount(), 0u);
}

// Tracks that do not open end at once, so every frame moves one step.
TEST_F(SoundTags, PlayListsStepInTheirOrderAndARandomListOfDeadTracksStops) {
  // The paths point to nothing, so a track is over as soon as it is tried. That makes the steps
  // depend on the frames alone and not on playing time.
  const char* wpl =
      "<?wpl version=\"1.0\"?><smil><body><seq play_order=\"%s\"><media src=\"/no/t0.wav\"/>"
      "<media src=\"/no/t1.wav\"/><media src=\"/no/t2.wav\"/></seq></body></smil>";
  const struct {
    const char* order;
    const char* file;
    int32_t loop;
    // The track after PlayChannel, then after each frame. In order starts at 0 and reverse at 2;
    // at the end the number stays where it was, so the repeated last value shows that the channel
    // did not wrap. The name "rev.XML" also checks an extension in capitals.
    std::vector<int32_t> tracks;
  } cases[] = {{"in_order", "in.wpl", DGLSoundProcessor::loopNo, {0, 1, 2, 2}},
               {"reverse", "rev.XML", DGLSoundProcessor::loopNo, {2, 1, 0, 0}},
               // Looped by force, a pass of dead tracks stops the channel
               // (it once started the list again every frame).
               {"in_order", "loop.wpl", DGLSoundProcessor::loopForce, {0, 1, 2, 2, 2}}};
  for (const auto& c : cases) {
    char text[512];
    std::snprintf(text, sizeof text, wpl, c.order);
    wave_test::WriteFile(Path(c.file), wave_test::Bytes(text, text + std::strlen(text)));
    ASSERT_TRUE(m_sound.OpenChannel(5, dravin_test::Wide(Path(c.file)).c_str())) << c.file;
    m_sound.SetChannelLoop(5, c.loop);
    m_sound.PlayChannel(5);
    // Fetched again in each case, since OpenChannel has just worked on channel 5.
    DGLSoundProcessor::Channel* channel = m_sound.FindChannel(5);
    std::vector<int32_t> seen = {channel->m_nTrack};
    for (size_t i = 1; i < c.tracks.size(); ++i) {
      m_sound.OnFrame();
      seen.push_back(channel->m_nTrack);
    }
    EXPECT_EQ(seen, c.tracks) << c.file;
    EXPECT_FALSE(channel->IsPlaying()) << c.file;
  }
  char text[512];
  std::snprintf(text, sizeof text, wpl, "random");
  wave_test::WriteFile(Path("random.wpl"), wave_test::Bytes(text, text + std::strlen(text)));
  // Cleared here so that traces from the cases above don't count towards the single one expected
  // below.
  m_listener.m_texts.clear();
  ASSERT_TRUE(m_sound.OpenChannel(6, dravin_test::Wide(Path("random.wpl")).c_str()));
  m_sound.PlayChannel(6);
  // Ten frames are far more than three dead tracks need. A list that kept drawing new tracks would
  // still be playing, or would have traced more than once.
  for (int frame = 0; frame < 10; ++frame) m_sound.OnFrame();
  EXPECT_FALSE(m_sound.FindChannel(6)->IsPlaying());
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
  // A list that cannot be read leaves the channel with nothing.
  EXPECT_FALSE(m_sound.OpenChannel(7, dravin_test::Wide(Path("missing.wpl")).c_str()));
  EXPECT_EQ(m_sound.FindChannel(7)->m_pPlayList, nullptr);
}

}  // namespace

namespace dgl_sound_processor_test {

// A list of tracks none of which opens, looped by force, once re-opened a
// file every frame for ever: after one whole pass it stops, traced once.
TEST_F(SoundTags, AForcedLoopOfDeadTracksStopsAfterOnePass) {
  const std::string wpl =
      "<smil><body><seq><media src=\"/no/t0.wav\"/><media src=\"dead.wpl\"/></seq></body></smil>";
  wave_test::WriteFile(Path("dead.wpl"), wave_test::Bytes(wpl.begin(), wpl.end()));
  ASSERT_TRUE(m_sound.OpenChannel(5, dravin_test::Wide(Path("dead.wpl")).c_str()));
  m_sound.SetChannelLoop(5, DGLSoundProcessor::loopForce);
  m_sound.PlayChannel(5);
  m_listener.m_texts.clear();
  for (int frame = 0; frame < 10; ++frame) m_sound.OnFrame();
  EXPECT_FALSE(m_sound.FindChannel(5)->IsPlaying());
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
  // One track that plays keeps the forced loop going past a dead one.
  const std::string live = "<smil><body><seq><media src=\"" + Path("short.wav") +
                           "\"/><media src=\"/no/t1.wav\"/></seq></body></smil>";
  wave_test::WriteFile(Path("live.wpl"), wave_test::Bytes(live.begin(), live.end()));
  // No loop is set again after this open: the forced loop given to channel 5 above stays with the
  // channel, and the return to track 0 below depends on it.
  ASSERT_TRUE(m_sound.OpenChannel(5, dravin_test::Wide(Path("live.wpl")).c_str()));
  m_sound.PlayChannel(5);
  DGLSoundProcessor::Channel* channel = m_sound.FindChannel(5);
  // The wait below reads the player, so the live track must have opened first.
  ASSERT_TRUE(channel->m_pPlayer && channel->m_pPlayer->IsPlaying());
  EXPECT_TRUE(test_support::Eventually("the short track to end", [&] {
    m_sound.OnFrame();
    return !channel->m_pPlayer->IsPlaying();
  }));
  m_sound.OnFrame();  // the dead track, then the list again
  m_sound.OnFrame();
  EXPECT_EQ(channel->m_nTrack, 0);
  EXPECT_TRUE(channel->IsPlaying());
  // Still the one trace of the dead list, so the dead track inside a living list did not add a
  // stop message.
  EXPECT_EQ(m_listener.m_texts.size(), 1u);
}

// Saved channels that lie: tracks past the list, no numbers, unknown
// loops, a list naming itself; loading twice into a running processor
// gives every block back.
TEST_F(SoundTags, LyingSavedChannelsLoadWithoutFaultsAndTwiceWithoutLeaks) {
  ScopedWorkingFolder game(m_dir.Path());
  const std::string wpl = "<smil><body><seq><media src=\"self.wpl\"/><media src=\"long.wav\"/></seq></body></smil>";
  wave_test::WriteFile(Path("self.wpl"), wave_test::Bytes(wpl.begin(), wpl.end()));
  const std::string self = "self.wpl", sound = "long.wav";
  const char* currents[] = {"-1", "1099511627776", "2147483647", "1", "x"};
  MSystem::SXMLDocument element;
  element.SetTag(u"sound");
  for (int i = 0; i < 5; ++i) {
    auto* child = element.CreateElement();
    child->SetTag(u"channel");
    child->SetAttrInteger(u"index", i);
    child->SetAttrString(u"file", dravin_test::Wide(i % 2 ? sound : self).c_str());
    child->SetAttrString(u"current", dravin_test::Wide(currents[i]).c_str());
    child->SetAttrString(u"pos", dravin_test::Wide(currents[i]).c_str());
    child->SetAttrString(u"vol_left", u"nan");
    child->SetAttrString(u"loop", u"sometimes");
    child->SetAttrInteger(u"play", 1);
    element.AddChild(child);
  }
  // This first load and clear lets one-time allocations happen before the blocks are counted.
  ASSERT_EQ(m_sound.LoadState(&element, m_kernel), 0);
  for (int frame = 0; frame < 3; ++frame) m_sound.OnFrame();
  m_sound.OnClear();
  const uint32_t before = dravin_test::UsedBlocks();
  // There is no OnClear between the rounds, so the second load meets channels that are in use and
  // has to release them itself.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(m_sound.LoadState(&element, m_kernel), 0);
    for (int frame = 0; frame < 3; ++frame) m_sound.OnFrame();
  }
  m_sound.OnClear();
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

// Saved state is outside input: a saved file naming a place outside the
// game's folder (absolute, a drive or URL, a ".." step) is not opened; a
// name inside it still plays.
TEST_F(SoundTags, SavedFilesOutsideTheGameFolderAreNotOpened) {
  ASSERT_EQ(mkdir(Path("inner").c_str(), 0700), 0);
  wave_test::WriteFile(Path("inner/in.wav"), wave_test::Pcm(1, 22050, 16, 22050 * 2 * 20));
  ScopedWorkingFolder game(Path("inner"));
  const struct {
    std::string file;
    bool opens;
  } cases[] = {{Path("long.wav"), false},       {"../long.wav", false}, {"a/../../long.wav", false},
               {"C:\\long.wav", false},         {"\\\\host\\long.wav", false}, {"/long.wav", false},
               {"in.wav", true},                {"./in.wav", true}};
  for (const auto& c : cases) {
    MSystem::SXMLDocument element;
    element.SetTag(u"sound");
    auto* child = element.CreateElement();
    child->SetTag(u"channel");
    child->SetAttrInteger(u"index", 2);
    child->SetAttrString(u"file", dravin_test::Wide(c.file).c_str());
    child->SetAttrInteger(u"play", 1);
    element.AddChild(child);
    m_listener.m_texts.clear();
    ASSERT_EQ(m_sound.LoadState(&element, m_kernel), 0);
    DGLSoundProcessor::Channel* channel = m_sound.FindChannel(2);
    ASSERT_NE(channel, nullptr) << c.file;
    // A refused file still leaves a channel, with no player and not playing, and gives one trace.
    // An accepted one gives no trace.
    EXPECT_EQ(channel->m_pPlayer != nullptr, c.opens) << c.file;
    EXPECT_EQ(channel->IsPlaying(), c.opens) << c.file;
    EXPECT_EQ(m_listener.m_texts.size(), c.opens ? 0u : 1u) << c.file;
  }
  m_sound.OnClear();
}

// Two threads on one processor: tags' member forms against frames. Each
// step opens and plays a channel, stops the one the step before played
// (every other one with a fade, which hands its player to the frames) and
// deletes the one stopped before. Every open succeeds, each step leaves
// its channels as it says whatever the frames do meanwhile, and the frames
// end and delete every player stopped with a fade.
TEST_F(SoundTags, ChannelsOpenedAndStoppedBesideFramesOnAnotherThread) {
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> framesRun{0};
  std::thread frames([&] {
    while (!stop) {
      m_sound.OnFrame();
      framesRun.fetch_add(1);
    }
  });
  // Without this wait the 40 steps might be done before the other thread has run its first frame,
  // and nothing would overlap.
  ASSERT_TRUE(test_support::Eventually("the first frame", [&] { return framesRun.load() > 0; }));
  const std::u16string path = dravin_test::Wide(Path("short.wav"));
  auto opened = [&](int index) {
    DGLSoundProcessor::Channel* channel = m_sound.FindChannel(index);
    return channel && channel->m_pPlayer && channel->m_strPath.GetString() == path;
  };
  uint32_t fadesBegun = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(m_sound.OpenChannel(i % 4, path.c_str()));
    EXPECT_TRUE(opened(i % 4));
    m_sound.PlayChannel(i % 4);
    const int previous = (i + 3) % 4;
    // False in step 0, where channel 3 was not opened yet. StopChannel must still leave a channel
    // object behind there, as the next check shows.
    const bool hadPlayer = opened(previous);
    m_sound.StopChannel(previous, i % 2 ? 5 : 0);
    ASSERT_NE(m_sound.FindChannel(previous), nullptr);
    EXPECT_FALSE(m_sound.FindChannel(previous)->m_bPlaying);
    if (i % 2 && hadPlayer) {
      ++fadesBegun;
      EXPECT_EQ(m_sound.FindChannel(previous)->m_pPlayer, nullptr) << "handed to the fading list";
    }
    m_sound.DeleteChannel((i + 2) % 4);
    EXPECT_EQ(m_sound.FindChannel((i + 2) % 4), nullptr);
  }
  // The odd steps from 1 to 39 stop with a fade, which makes 20, and each finds the player of the
  // step before.
  EXPECT_EQ(fadesBegun, 20u);
  // Step 39 played 3, faded 2 and deleted 1; step 38 deleted 0.
  EXPECT_TRUE(opened(3));
  ASSERT_NE(m_sound.FindChannel(2), nullptr);
  EXPECT_EQ(m_sound.FindChannel(2)->m_pPlayer, nullptr);
  EXPECT_EQ(m_sound.FindChannel(1), nullptr);
  EXPECT_EQ(m_sound.FindChannel(0), nullptr);
  EXPECT_TRUE(test_support::Eventually("the frames to end every fade",
                                       [&] { return m_sound.GetFadingPlayerCount() == 0; }));
  // The other thread must be joined before OnClear, so that the last clean-up runs without frames
  // beside it.
  stop = true;
  frames.join();
  EXPECT_GT(framesRun.load(), 1u);
  m_sound.OnClear();
}

}  // namespace

namespace dgl_sound_processor_test {

// Volumes that are no finite number from tags and saved state ("1e309"
// read as an infinity and went to the player as it was): they count as
// absent, the channel's volumes stay finite and every fade ends.
TEST_F(SoundTags, VolumesThatAreNoFiniteNumberLeaveFiniteVolumesAndFadesThatEnd) {
  for (const char* volume : {"nan", "inf", "-inf", "1e309", "-nan"}) {
    m_sound.OnClear();
    Start(std::string("<sound_play channel=\"0\" src=\"") + Path("long.wav") + "\" volume=\"" + volume + "\"/>" +
          "<sound_play channel=\"1\" src=\"" + Path("long.wav") + "\"/>" +
          "<sound_volume channel=\"1\" volume=\"" + volume + "\" fade=\"30\"/>");
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
    for (int64_t index : {0, 1}) {
      DGLSoundProcessor::Channel* channel = m_sound.FindChannel(index);
      ASSERT_NE(channel, nullptr);
      EXPECT_TRUE(std::isfinite(channel->m_left) && std::isfinite(channel->m_right)) << volume << " " << index;
    }
    MSystem::SXMLDocument element;
    element.SetTag(u"sound");
    ASSERT_EQ(m_sound.SaveState(&element, m_kernel), 0);
    // A valid state is saved first and then spoiled in one attribute, so the load differs from a
    // good one in the left volume alone.
    for (uint32_t i = 0; i < element.GetChildCount(); ++i)
      element.GetChildAt(i)->SetAttrString(u"vol_left", dravin_test::Wide(volume).c_str());
    ASSERT_EQ(m_sound.LoadState(&element, m_kernel), 0);
    for (int64_t index : {0, 1})
      if (DGLSoundProcessor::Channel* channel = m_sound.FindChannel(index)) {
        EXPECT_TRUE(std::isfinite(channel->m_left)) << volume << " saved " << index;
      }
    Start("<sound_stop channel=\"0\" fadeout=\"20\"/><sound_stop channel=\"1\" fadeout=\"20\"/>");
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
    EXPECT_TRUE(test_support::Eventually("the fades to end", [&] {
      m_sound.OnFrame();
      return m_sound.GetFadingPlayerCount() == 0;
    })) << volume;
  }
}

}  // namespace

namespace dgl_sound_processor_test {

// The kernel closed and the processor cleared while sounds fade (a stop
// with a fade, a replaced sound, a fading volume): the players go at once
// and the audio system's fade work ends without them.
TEST_F(SoundTags, AKernelClosedWhileSoundsFadeLeavesNoPlayerBehind) {
  // Two players are on the fading list: the sound replaced on channel 0 and the one stopped on
  // channel 1. Channel 2 is fading too, but its player still belongs to the channel, so the count
  // is 2 and not 3.
  Start("<sound_play channel=\"0\" src=\"" + Path("long.wav") + "\"/>"
        "<sound_play channel=\"0\" src=\"" + Path("long.wav") + "\"/>"
        "<sound_play channel=\"1\" src=\"" + Path("long.wav") + "\"/><sound_stop channel=\"1\" fadeout=\"5000\"/>"
        "<sound_play channel=\"2\" src=\"" + Path("long.wav") + "\"/>"
        "<sound_volume channel=\"2\" volume=\"0\" fade=\"5000\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 2u);
  m_kernel->Close();
  m_sound.OnClear();
  // Checked without running a frame: the list must be empty right after OnClear, although the
  // fades were set to 5000.
  EXPECT_EQ(m_sound.GetFadingPlayerCount(), 0u);
  EXPECT_EQ(m_sound.FindChannel(2), nullptr);
  EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                       [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
}

}  // namespace

namespace dgl_sound_processor_test {

// Every tag of the processor called as the public handler it is, without a
// thread and with every attribute it reads set: nothing faults.
TEST_F(SoundTags, EveryTagRunsWithoutAThread) {
  DravinGL::DGLCode element;
  element.SetTag(u"t");
  element.SetAttrString(u"src", dravin_test::Wide(Path("long.wav")).c_str());
  for (const char16_t* name : {u"channel", u"volume", u"fade", u"fadeout", u"loop"}) element.SetAttrString(name, u"1");
  element.SetAttrString(u"line", u"voice");
  for (uint32_t i = 0; i < m_sound.GetTagCount(); ++i) {
    const char16_t* tag = m_sound.GetTagNameAt(i);
    DravinGL::EpicFunction handler = m_sound.FindTagHandler(tag);
    ASSERT_NE(handler, nullptr);
    // The null is the thread. Either result is accepted, since whether the wait still finds a
    // playing sound depends on which tags ran before it.
    const int32_t result = handler(&m_sound, nullptr, &element);
    EXPECT_TRUE(result == DravinGL::EPIC_NEXT || result == DravinGL::EPIC_WAIT)
        << dravin_test::Narrow(MSystem::SString(tag));
  }
  m_sound.OnClear();
}

}  // namespace

namespace dgl_sound_processor_test {

// Configured line numbers at the ends of 64 bits: the line is refused and
// traced; no sum of the number and the first configured line overflows.
TEST_F(SoundTags, ConfiguredLineNumbersAtTheEndsOf64BitsAreRefused) {
  MSystem::SXMLDocument configuration;
  ASSERT_EQ(configuration.ParseText(u"<c><sound><volume_lines><line num=\"9223372036854775807\" id=\"top\"/>"
                                    u"<line num=\"-9223372036854775808\" id=\"bottom\"/>"
                                    u"<line num=\"9223372036854775801\" id=\"wrap\"/><line num=\"4294967296\" id=\"cut\"/>"
                                    u"</volume_lines></sound></c>",
                                    nullptr),
            0);
  m_sound.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  for (const char16_t* name : {u"top", u"bottom", u"wrap", u"cut"}) EXPECT_EQ(m_sound.FindVolumeLine(name), -1);
  EXPECT_EQ(m_listener.m_texts.size(), 4u);
}

}  // namespace
