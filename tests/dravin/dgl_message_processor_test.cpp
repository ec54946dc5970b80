// The message processor against a recording window and selector: the
// message flow (click completes, click ends, auto, skip), the log, the skip
// hooks and tags, the configuration and characters, voice lists with
// listeners that stop voices themselves, selectors and the saved state.
#include "common/dravin/dgl_message_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dgl_variables_processor.h"
#include "common/mirelgl/media/mgl_audio_buffer_reader.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_virtual_machine.h"
#include "support/eventually.h"
#include "system/s_system.h"
#include "system/s_xml_document.h"

namespace dgl_message_processor_test {

using DravinGL::DGLMessageProcessor;
using DravinGL::ScriptValue;
using dravin_test::Narrow;

// A null pointer is logged as "(null)", so that a tag that passes no text can be told from one
// that passes an empty text.
std::string Text(const char16_t* text) { return text ? Narrow(MSystem::SString(text)) : "(null)"; }

// Stands in for the on-screen menu: items are kept as "text=value", with a "*" for those marked as
// history, and choice is what the player picked. A negative choice means none yet, so the waiting
// tag goes on waiting.
class RecordingSelector : public DGLMessageProcessor::UISelector {
 public:
  void BeginItems() override { items.clear(), log.push_back("begin"); }
  void AddItem(const char16_t* text, int32_t value, bool history, MSystem::SXMLDocument*) override {
    items.push_back(Text(text) + "=" + std::to_string(value) + (history ? "*" : ""));
  }
  void Open() override { log.push_back("open"), open = true; }
  void Close() override { log.push_back("close"), open = false; }
  void OnFrame() override {}
  bool IsTransiting() override { return false; }
  void SetTimeGauge(uint32_t elapsed, int32_t timeout) override {
    log.push_back("gauge:" + std::to_string(elapsed) + "/" + std::to_string(timeout));
  }
  bool GetSelection(int32_t* value) override {
    if (choice < 0) return false;
    *value = choice;
    return true;
  }
  std::vector<std::string> items, log;
  int32_t choice = -1;
  bool open = false;
};

// Keeps a log of the calls whose order the tests compare. A text stays in the displaying state
// until FinishMessage, ClearMessage or the test itself ends it, as nothing here reveals it over
// time.
class RecordingWindow : public DGLMessageProcessor::UIMessage {
 public:
  void OnFrame() override {}
  bool IsVisible() override { return visible; }
  void ShowWindow(bool show, int32_t fade) override {
    visible = show;
    log.push_back(std::string(show ? "show:" : "hide:") + std::to_string(fade));
  }
  bool IsTransiting() override { return false; }
  void FinishTransition() override {}
  void SetCharacter(DGLMessageProcessor::Character* c, bool read) override {
    character = c;
    log.push_back(std::string("char:") + (c ? Narrow(c->id) : "-") + (read ? ":read" : ""));
  }
  void DisplayFace(const char16_t* file) override { log.push_back("face:" + Text(file)); }
  void DisplayName(const char16_t* name) override { log.push_back("name:" + Text(name)); }
  void DisplayMessage(const char16_t* text) override {
    log.push_back("text:" + Text(text));
    if (text) shown += Text(text);
    displaying = true;
  }
  bool IsDisplayingMessage() override { return displaying; }
  uint32_t GetAutoWaitTime() override { return autoWait; }
  void FinishMessage() override {
    log.push_back("finish");
    displaying = false;
  }
  const char16_t* GetDisplayedText() override { return u""; }
  void ClearFace() override { log.push_back("clear_face"); }
  void ClearName() override {}
  void ClearMessage(int32_t fade) override {
    shown.clear();
    displaying = false;
    if (fade) log.push_back("clear:" + std::to_string(fade));
  }
  bool IsClearingMessage() override { return false; }
  void SetWaitIndicator(int32_t kind) override { indicator = kind; }
  int32_t GetWaitIndicator() override { return indicator; }
  bool IsModeOn(int32_t mode) override { return modes[mode & 7]; }
  void SetMode(int32_t mode, bool on) override { modes[mode & 7] = on; }
  void EnableMode(int32_t mode, bool enabled) override { enabled_[mode & 7] = enabled; }
  DGLMessageProcessor::UISelector* GetSelector() override { return &selector; }
  void ReleaseSelector(DGLMessageProcessor::UISelector*) override { log.push_back("release_selector"); }

  std::vector<std::string> log;
  std::string shown;
  bool visible = false, displaying = false;
  bool modes[8] = {}, enabled_[8] = {};
  int32_t indicator = 0;
  uint32_t autoWait = 0;
  DGLMessageProcessor::Character* character = nullptr;
  RecordingSelector selector;
};

// Voices made without a file: an audio player that never plays, so the
// lists can be driven without sound.
class TestMessageProcessor : public DGLMessageProcessor, public DGLMessageProcessor::VoiceListener {
 public:
  UIMessage* GetMessageWindow(const char16_t*) override { return &window; }
  // A click stays on until the processor calls ResetClick, so a test that sets it once gives one
  // click and has to set it again for the next.
  bool IsClickOn(int32_t) override { return click; }
  void ResetClick(int32_t) override { click = false; }
  VoicePlayer* CreateVoicePlayer(const char16_t* path, Character* character, int32_t flags) override {
    created.push_back(Text(path));
    return new VoicePlayer(new MirelGL::MGLAudioPlayer, path, character, nullptr, flags);
  }
  void OnVoiceStop(Voice&) override {
    ++stops;
    // Calls back into the processor from inside its own stop, to test that the voice lists can
    // change while a stop is under way.
    if (stopAllOnStop) StopAllVoices(0);
  }
  RecordingWindow window;
  bool click = false;
  bool stopAllOnStop = false;
  int stops = 0;
  std::vector<std::string> created;
};

// Time for the waits comes from s_now, which moves when a test moves it, so a deadline can be met
// to the millisecond without sleeping. The clock is static and shared by all these threads, so
// SetUp puts it back to 0.
class ClockedThread : public DravinGL::DGLThread {
 public:
  using DGLThread::DGLThread;
  int64_t GetTime() override { return s_now; }
  static inline int64_t s_now = 0;
};

class MessageTags : public dravin_test::KernelTest {
 protected:
  // The order counts: processors are asked in the order they are added, and the configuration and
  // OnStart come after all are attached and the script machine is there. The window's log is
  // emptied afterwards, so tests start without entries from OnStart.
  void SetUp() override {
    KernelTest::SetUp();
    ClockedThread::s_now = 0;
    AddProcessor("p")->m_logFrames = false;  // before the core, which has its own "nop"
    m_kernel->AddProcessor(&m_core);
    m_kernel->AddProcessor(&m_variables);
    m_kernel->AddProcessor(&m_message);
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    m_kernel->AttachKavren(m_kvm);
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{}", nullptr));
    ASSERT_TRUE(m_variables.AttachKavren(m_kvm));
    Configure(u"<c><variables game_flags=\"{r: 0}\" shared_flags=\"{}\"/></c>");
    m_message.OnStart();
    m_message.window.log.clear();
    // Names depend on the target language, a global: it is kept for TearDown and set to Japanese
    // so that results do not hang on what was chosen before.
    m_language = MSystem::g_languageTarget;
    MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  }
  // The thread reference goes first, then the kernel closes while its processors, the machine and
  // their script objects still exist; the machine is deleted after that.
  void TearDown() override {
    MSystem::g_languageTarget = m_language;
    m_thread = nullptr;
    m_kernel->Close();
    m_kvm->Reset();
    delete m_kvm;
    KernelTest::TearDown();
  }
  // The root must be "c"; the kernel passes it to its processors, so one call can configure
  // several. A failed ASSERT leaves just this helper, not the calling test.
  void Configure(const char16_t* xml) {
    MSystem::SXMLDocument configuration;
    ASSERT_EQ(configuration.ParseText(xml, nullptr), 0);
    m_kernel->LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  }
  // Builds the thread by hand instead of through CreateThread, because it has to be a
  // ClockedThread. Skipping is permitted from the start, so a test of a forbidden skip has to take
  // the permission away.
  void Start(const std::string& code) {
    AddModule(u"scene", code);
    auto* thread = new ClockedThread(&m_manager, ScriptValue());
    thread->SetName(u"t");
    thread->SetKernel(m_kernel);
    thread->JumpTo(u"scene", nullptr, DravinGL::DGL_FRAME_THREAD);
    thread->PermitSkip(0xF);
    m_kernel->AddThread(thread);
    m_thread = thread;
  }
  // Frames until the threads end (-1 when still running after limit).
  int Run(int limit = 5, int64_t step = 0) {
    // Gives the number of the frame after which no thread was left, counted from 1. The clock
    // moves by step after each frame that left one: Run(3, 1000) from 0 runs frames at 0, 1000 and
    // 2000 and, with a thread still waiting, ends at 3000.
    for (int frame = 1; frame <= limit; ++frame) {
      if (m_kernel->ExecuteFrame() == 2) return frame;
      ClockedThread::s_now += step;
    }
    return -1;
  }
  int64_t GameFlag(const char16_t* name) {
    return m_variables.GetGameFlags().GetMember(m_variables.GetScriptEngine(), name).AsInteger();
  }

  DravinGL::DGLEpicCoreProcessor m_core;
  DravinGL::DGLVariablesProcessor m_variables;
  TestMessageProcessor m_message;
  Kavren::KSVirtualMachine* m_kvm = nullptr;
  MSystem::SSmartRef<DravinGL::DGLThread> m_thread;
  MSystem::LanguageType m_language = MSystem::LANGUAGE_JAPANESE;
};

TEST_F(MessageTags, TheProcessorIsMessageWithItsNineteenTagsAndDefaults) {
  EXPECT_EQ(std::u16string(m_message.GetName()), u"message");
  EXPECT_EQ(m_message.GetTagCount(), 19u);
  // SetUp's configuration has no "message" element, so these are the values the processor starts
  // with.
  EXPECT_EQ(m_message.GetMessageFlags(), 0x71E1Eu);
  EXPECT_EQ(m_message.GetWindowFadeTime(), 300);
  EXPECT_EQ(m_message.GetLogLimit(), 256);
  EXPECT_EQ(m_message.GetVolumeLineBase(), 7);
}

TEST_F(MessageTags, AMessageShowsItsPartsAndTheFirstClickCompletesTheSecondEnds) {
  // The voice list is split at "|" and each name gets ".qma". Without a character index the window
  // is given no character, logged as "char:-".
  Start("<msg name=\"Ann\" text=\"Hello\" face=\"f1\" voices=\"v1|v2\"/><nop/>");
  EXPECT_EQ(Run(3), -1);
  // The test processor doubles effect times: the window's 300 ms give 600.
  const std::vector<std::string> shown = {"show:600", "char:-", "face:f1", "name:Ann", "text:Hello"};
  EXPECT_EQ(m_message.window.log, shown);
  EXPECT_EQ(m_message.created, (std::vector<std::string>{"v1.qma", "v2.qma"}));
  EXPECT_TRUE(m_message.window.displaying);
  m_message.click = true;
  EXPECT_EQ(Run(1), -1);
  EXPECT_FALSE(m_message.window.displaying);  // completed, still waiting
  EXPECT_EQ(m_log, (std::vector<std::string>{"skipped:1"}));
  m_message.click = true;
  // The end of the message and the "nop" behind it fall in the same frame. Each of the two clicks
  // was reported to the processors as a skip, so the log has two such entries.
  EXPECT_EQ(Run(2), 1);
  EXPECT_EQ(m_log, (std::vector<std::string>{"skipped:1", "skipped:1", "p:t"}));
  ASSERT_EQ(m_message.GetLogCount(), 1u);
  DGLMessageProcessor::MessageLogEntry* entry = m_message.GetLogEntry(0);
  EXPECT_EQ(Narrow(entry->text), "Hello");
  EXPECT_EQ(Narrow(entry->name), "Ann");
  EXPECT_EQ(entry->voiceFiles.GetLength(), 2u);
  EXPECT_NE(entry->save, nullptr);  // "save_in_log" is on by default
}

TEST_F(MessageTags, AClickBeforeTheMessageDoesNotDismissIt) {
  Start("<msg text=\"a\" timeout=\"500\"/>");
  // Set before the first frame, this click must be dropped when the message starts, else it would
  // complete a text the player has not seen yet.
  m_message.click = true;
  EXPECT_EQ(Run(3), -1);
  EXPECT_TRUE(m_message.window.displaying);
  ClockedThread::s_now = 500;  // the timeout completes, then ends
  EXPECT_EQ(Run(3), 2);
}

TEST_F(MessageTags, AutoModeWaitsTheAutoTimeAndASecondAfterTheText) {
  // Both conditions must hold: 1750 ms since the start at 0 and 1000 ms since the text's end was
  // noted at 100. At 1099 neither does, at 1749 just the second, at 1750 both.
  m_message.window.autoWait = 1750;
  m_message.window.modes[DGLMessageProcessor::MODE_AUTO] = true;
  Start("<msg text=\"a\"/>");
  EXPECT_EQ(Run(1), -1);
  m_message.window.displaying = false;  // revealed at 0
  ClockedThread::s_now = 100;
  EXPECT_EQ(Run(1), -1);  // display end noted at 100
  ClockedThread::s_now = 1099;
  EXPECT_EQ(Run(1), -1);
  ClockedThread::s_now = 1749;
  EXPECT_EQ(Run(1), -1);  // a second after the end, not yet the auto time
  ClockedThread::s_now = 1750;
  EXPECT_EQ(Run(1), 1);
}

TEST_F(MessageTags, SkipModeEndsAMessageOnlyWhereTheThreadPermitsIt) {
  m_message.window.modes[DGLMessageProcessor::MODE_SKIP] = true;
  Start("<msg text=\"a\"/>");
  // Skip mode lives in the window, the permission in the thread, and the skip needs both. Start
  // has given the permission, so it is taken away first.
  m_thread->ProhibitSkipKind(DravinGL::DGL_SKIP_MESSAGE);
  EXPECT_EQ(Run(3), -1);
  m_thread->PermitSkipKind(DravinGL::DGL_SKIP_MESSAGE);
  EXPECT_EQ(Run(3), 2);  // completes, then ends
}

TEST_F(MessageTags, TheLogKeepsOneLessThanItsLimit) {
  Configure(u"<c><message save_in_log=\"0\"/></c>");
  std::string code;
  // With the default limit of 256 the log holds 255: "m0" drops out and "m1" becomes the oldest.
  // Being async, the messages do not wait, and all 256 run in one frame.
  for (int i = 0; i < 256; ++i) code += "<msg text=\"m" + std::to_string(i) + "\" async=\"1\"/>";
  Start(code);
  EXPECT_EQ(Run(2), 1);
  ASSERT_EQ(m_message.GetLogCount(), 255u);
  EXPECT_EQ(Narrow(m_message.GetLogEntry(0)->text), "m1");
  EXPECT_EQ(m_message.GetLogEntry(0)->save, nullptr);
}

TEST_F(MessageTags, EffectTimesFollowTheSkipModes) {
  // Under plain skip the time is scaled by the percentage, 300 * 30 / 100 = 90; fast and key skip
  // make it 0, and auto leaves it alone. The processor is asked directly, so the doubling by "p"
  // does not come in.
  Configure(u"<c><message skip_effect_speed=\"30\"/></c>");
  struct Case {
    int mode;
    int64_t expected;
  } cases[] = {{-1, 300}, {DGLMessageProcessor::MODE_SKIP, 90}, {DGLMessageProcessor::MODE_FAST_SKIP, 0},
               {DGLMessageProcessor::MODE_KEY_SKIP, 0}, {DGLMessageProcessor::MODE_AUTO, 300}};
  for (const Case& c : cases) {
    for (bool& on : m_message.window.modes) on = false;
    if (c.mode >= 0) m_message.window.modes[c.mode] = true;
    EXPECT_EQ(m_message.AdjustWaitTime(300, 2), c.expected) << c.mode;
  }
}

TEST_F(MessageTags, SkipTagsChangeWhatEndsAWait) {
  // The tag works by kind and by source: click="time|effect" takes the click away from kinds 0 and
  // 2 while kind 3 still ends on it, and key skip still ends kind 0.
  Start("<disable_skip sys=\"message\" click=\"time|effect\" button=\"skip\"/><hold/>");
  Run(1);
  m_message.window.modes[DGLMessageProcessor::MODE_KEY_SKIP] = true;
  EXPECT_FALSE(m_message.IsSkipping(1));  // kind disabled even under key skip
  EXPECT_TRUE(m_message.IsSkipping(0));
  m_message.window.modes[DGLMessageProcessor::MODE_KEY_SKIP] = false;
  m_message.click = true;
  EXPECT_FALSE(m_message.IsSkipping(0));
  EXPECT_FALSE(m_message.IsSkipping(2));
  EXPECT_TRUE(m_message.IsSkipping(3));
  EXPECT_FALSE(m_message.window.enabled_[DGLMessageProcessor::MODE_SKIP]);
  // The disabled button wins over the window: even when the window reports skip mode on, the
  // processor does not count it.
  m_message.window.modes[DGLMessageProcessor::MODE_SKIP] = true;
  EXPECT_FALSE(m_message.IsSkipModeOn());
}

TEST_F(MessageTags, SceneSkipInterruptsTheThreadThatSetItInTheNextFrame) {
  // The skip is armed by the tag and used up by one jump: afterwards the processor has it disabled
  // and the window's mode is off again. The jump passes "hold", which would otherwise keep the
  // thread waiting.
  Start("<scene_skip jump=\"out\"/><hold/><label id=\"out\"/><nop id=\"skipped\"/>");
  EXPECT_EQ(Run(1), -1);
  EXPECT_TRUE(m_message.IsSceneSkipEnabled());
  EXPECT_TRUE(m_message.window.enabled_[DGLMessageProcessor::MODE_SCENE_SKIP]);
  m_message.window.modes[DGLMessageProcessor::MODE_SCENE_SKIP] = true;
  // Queued by the frame's first step, taken when the waiting tag yields;
  // the label's code runs in the frame after.
  m_kernel->ExecuteFrame();
  EXPECT_FALSE(m_message.IsSceneSkipEnabled());
  EXPECT_FALSE(m_message.window.modes[DGLMessageProcessor::MODE_SCENE_SKIP]);
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(Run(1), 1);
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:skipped"}));
}

TEST_F(MessageTags, TheConfigurationReadsFlagsInOrderAndClampsTheSpeed) {
  Configure(u"<c><message stop_skip_selector=\"1\" nosave_in_skip=\"0\" skip_effect_speed=\"250\""
            u" base_char_vol_line=\"3\" msg_log_limit=\"10\"/></c>");
  EXPECT_EQ(m_message.GetMessageFlags() & 0x2000u, 0u);
  // 250 is cut to 100, and -5 below is raised to 0, so the scaling stays between no time and the
  // full time.
  EXPECT_EQ(m_message.GetSkipEffectSpeed(), 100);
  // The attribute is added to the default base: 7 + 3 = 10. The second configuration names neither
  // it nor the log limit, and both keep their values.
  EXPECT_EQ(m_message.GetVolumeLineBase(), 10);
  Configure(u"<c><message skip_effect_speed=\"-5\"/></c>");
  EXPECT_EQ(m_message.GetSkipEffectSpeed(), 0);
  EXPECT_EQ(m_message.GetVolumeLineBase(), 10);
  EXPECT_EQ(m_message.GetLogLimit(), 10);
}

TEST_F(MessageTags, VoiceFilesFindTheirCharacterByLeadAndFiltersExceptionsFirst) {
  // Both characters have index 1 and the same filter, so the order in the definition decides. "a"
  // needs the lead "AB", compared without case, and its exception takes ab_999 away; what it
  // refuses falls to "b", which has no lead.
  Configure(u"<c><character_definition>"
            u"<character index=\"1\" id=\"a\" voice_file_lead=\"AB\" text_color=\"ff00ff00\">"
            u"<voice_file_filter><filter usage=\"%s\\\"/></voice_file_filter>"
            u"<voice_file_exception><filter usage=\"&amp;+ab_999&amp;\"/></voice_file_exception></character>"
            u"<character index=\"1\" id=\"b\"><voice_file_filter><filter usage=\"%s\\\"/></voice_file_filter></character>"
            u"</character_definition></c>");
  struct Case {
    const char16_t* file;
    const char* id;
  } cases[] = {{u"ab_001.qma", "a"}, {u"AB_002.qma", "a"}, {u"xab_003.qma", "b"}, {u"ab_999.qma", "b"}};
  for (const Case& c : cases) {
    DGLMessageProcessor::Character* found = m_message.FindCharacterByVoiceFile(c.file);
    ASSERT_NE(found, nullptr) << Text(c.file);
    EXPECT_EQ(Narrow(found->id), c.id) << Text(c.file);
  }
  EXPECT_EQ(Narrow(m_message.FindCharacterByIndex(1)->id), "a");
  EXPECT_EQ(m_message.FindCharacterByIndex(1)->textColor, 0xFF00FF00u);
  EXPECT_EQ(m_message.FindCharacterByIndex(1)->borderColor, 0xFF000000u);
  EXPECT_EQ(m_message.FindCharacterById(nullptr), nullptr);
}

TEST_F(MessageTags, ReloadingCharactersLeavesTheirHoldersValid) {
  Configure(u"<c><character_definition><character index=\"0\" id=\"ann\" name=\"Ann\" name_en=\"Anne\">"
            u"<voice_file_filter><filter usage=\"%s\\\"/></voice_file_filter></character>"
            u"</character_definition></c>");
  // English is on while the message runs, so the log entry takes name_en, "Anne"; the character
  // itself keeps the name "Ann".
  const MSystem::LanguageType language = MSystem::g_languageTarget;
  MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
  Start("<msg char_idx=\"0\" text=\"a\" voices=\"v\" async=\"1\"/>");
  Run(2);
  MSystem::g_languageTarget = language;
  ASSERT_EQ(m_message.GetLogCount(), 1u);
  EXPECT_EQ(Narrow(m_message.GetLogEntry(0)->name), "Anne");
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 1u);
  // An empty definition takes all characters out of the list, while a log entry, the window and a
  // playing voice still refer to one. It must live as long as they do, or the reads below would
  // touch freed memory.
  Configure(u"<c><character_definition/></c>");
  EXPECT_EQ(m_message.GetCharacterCount(), 0u);
  // The old character lives on in the log, the window and the voice.
  EXPECT_EQ(Narrow(m_message.GetLogEntry(0)->character->id), "ann");
  EXPECT_EQ(Narrow(m_message.window.character->name), "Ann");
  m_message.StopAllVoices(0);
}

TEST_F(MessageTags, AListenerStoppingAllVoicesFromAStopDeletesEachOnce) {
  DGLMessageProcessor::Voice a, b;
  m_message.PlayVoice(a, u"a", 0);
  m_message.PlayVoice(b, u"b", 0);
  ASSERT_EQ(m_message.GetPlayingVoiceCount(), 2u);
  m_message.stopAllOnStop = true;
  // Stopping "a" calls the listener, which stops all voices and so "b", whose stop calls the
  // listener again. By then a voice being stopped must no longer be found in the list: two stops,
  // not three or an endless round.
  EXPECT_EQ(m_message.StopVoice(a, 0), 0);
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 0u);
  EXPECT_EQ(m_message.stops, 2);
  EXPECT_FALSE(a.Get());  // the reference let go of the deleted player
  EXPECT_EQ(m_message.StopVoice(b, 0), 1);
}

TEST_F(MessageTags, PreparedVoicesStartOnlyWhenAsked) {
  DGLMessageProcessor::Voice a;
  m_message.PlayVoice(a, u"dir/m001", DGLMessageProcessor::kVoicePrepare);
  EXPECT_EQ(m_message.created, (std::vector<std::string>{"dir/m001.qma"}));
  // A prepared voice has its player but is not counted as playing; StartVoice puts it among the
  // playing ones, and a stop with a fade moves it to the fading ones.
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 0u);
  EXPECT_EQ(m_message.StartVoice(a), 0);
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 1u);
  EXPECT_EQ(m_message.StopVoice(a, 500), 0);
  EXPECT_EQ(m_message.GetFadingVoiceCount(), 1u);
  EXPECT_EQ(m_message.StartVoice(a), 1);  // fading voices are not restarted
  m_message.OnFrame();                     // it never played: the fade ends
  EXPECT_EQ(m_message.GetFadingVoiceCount(), 0u);
}

// Samples in memory in a given format.
class MemoryReader : public MirelGL::MGLAudioBufferReader {
 public:
  MemoryReader(MirelGL::MGLSoundFormat format, std::vector<uint8_t> bytes) : m_format(format), m_bytes(bytes) {}
  int32_t GetFormat(MirelGL::MGLSoundFormat* format) override {
    *format = m_format;
    return 0;
  }
  uint32_t GetBufferLength() override { return static_cast<uint32_t>(m_bytes.size()); }
  uint32_t ReadBuffer(void* destination, uint32_t offset, uint32_t bytes) override {
    // The offset is checked first because the sizes are unsigned: past the end the subtraction
    // would wrap to a huge count. A read over the end is cut, so 10 bytes asked for at offset 12
    // of 16 give 4.
    if (offset >= m_bytes.size()) return 0;
    const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(m_bytes.size()) - offset);
    std::memcpy(destination, m_bytes.data() + offset, n);
    return n;
  }
  bool SetBufferObserver(MirelGL::MGLAudioBufferObserver*) override { return true; }
  MirelGL::MGLSoundFormat m_format;
  std::vector<uint8_t> m_bytes;
};

std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

TEST(VoiceEnvelope, EightSamplesAtFourPerLevelGiveTheHandComputedTable) {
  // Steps 0,100,100,100 (mean 75) and 50,0,0,0 (mean 12.5); ^0.25, then / the largest.
  MemoryReader reader({0, 3, 1, 16}, Pcm16({0, 100, 0, 100, 50, 50, 50, 50}));
  DGLMessageProcessor::VoiceLevelEnvelope envelope;
  // Both results in this test fit slice length times rate plus one: 1.0 at rate 3 gives 4 samples
  // a level, 0.0 gives 1. Eight samples then make two levels or eight.
  ASSERT_TRUE(envelope.Compute(1.0, &reader));
  EXPECT_EQ(envelope.GetSamplesPerLevel(), 4u);
  ASSERT_EQ(envelope.GetLevelCount(), 2u);
  EXPECT_FLOAT_EQ(envelope.GetLevelAt(0), 1.0f);
  // (12.5 / 75) to the power 0.25 is about 0.639. Dividing by the largest level puts the loudest
  // slice at 1.
  EXPECT_NEAR(envelope.GetLevelAt(1), std::pow(12.5 / 75.0, 0.25), 1e-6);
  // GetLevel takes a sample position, GetLevelAt a level's index: sample 5 lies in level 5 / 4 =
  // 1, and sample 8 is past the last level, which gives 0 just as an index past the end does.
  EXPECT_FLOAT_EQ(envelope.GetLevel(5), envelope.GetLevelAt(1));
  EXPECT_EQ(envelope.GetLevel(8), 0.0f);
  EXPECT_EQ(envelope.GetLevelAt(2), 0.0f);
  // Stereo is averaged to mono first: the same curve.
  MemoryReader stereo({0, 3, 2, 16}, Pcm16({0, 0, 100, 100, 0, 0, 100, 100, 50, 50, 50, 50, 50, 50, 50, 50}));
  // Sixteen values are eight pairs of equal samples, and the average of each pair is the mono
  // sample. The same envelope is used again, so Compute must replace the old table.
  ASSERT_TRUE(envelope.Compute(1.0, &stereo));
  EXPECT_NEAR(envelope.GetLevelAt(1), std::pow(12.5 / 75.0, 0.25), 1e-6);
  // A slice of no time: one level per sample.
  ASSERT_TRUE(envelope.Compute(0.0, &reader));
  EXPECT_EQ(envelope.GetLevelCount(), 8u);
}

TEST(VoiceEnvelope, FormatsWithoutWholeByteFramesAreRefused) {
  struct Case {
    MirelGL::MGLSoundFormat format;
    const char* what;
  } cases[] = {{{0, 22050, 1, 4}, "IMA ADPCM mono"}, {{0, 22050, 0, 16}, "no channels"},
               {{0, 22050, 2, 4}, "4-bit stereo"}, {{0, 22050, 1, 0}, "no bits"}};
  // Bits or channels of 0 would make frames of no length. Four-bit stereo fills a whole byte per
  // frame and is refused all the same, and a refusal leaves no levels.
  for (const Case& c : cases) {
    MemoryReader reader(c.format, std::vector<uint8_t>(64, 0x11));
    DGLMessageProcessor::VoiceLevelEnvelope envelope;
    EXPECT_FALSE(envelope.Compute(0.01, &reader)) << c.what;
    EXPECT_EQ(envelope.GetLevelCount(), 0u) << c.what;
  }
  MemoryReader empty({0, 22050, 1, 16}, {});
  DGLMessageProcessor::VoiceLevelEnvelope envelope;
  EXPECT_FALSE(envelope.Compute(0.01, &empty));
  EXPECT_FALSE(envelope.Compute(0.01, nullptr));
}

TEST(VoiceMarks, MarksSortByNameAndKeepDuplicates) {
  DGLMessageProcessor::VoiceMarkTable table;
  MSystem::SXMLDocument marks;
  ASSERT_EQ(marks.ParseText(u"<marks><mark name=\"b\" pos=\"20\"/><mark name=\"a\" pos=\"10\" length=\"5\"/>"
                            u"<other/><mark name=\"ab\" pos=\"30\"/><mark name=\"a\" pos=\"11\"/></marks>",
                            nullptr),
            0);
  table.LoadMarks(marks.GetChildTag(MSystem::SXMLDocument::tagElement, u"marks"));
  // The order is a (11), a (10), ab (30), b (20): a name goes before a longer one that begins with
  // it, and the "other" element is passed over.
  ASSERT_EQ(table.GetCount(), 4u);
  EXPECT_EQ(Narrow(table.GetAt(0)->name), "a");
  EXPECT_EQ(table.GetAt(0)->pos, 11);  // the later one goes first
  EXPECT_EQ(Narrow(table.GetAt(2)->name), "ab");
  EXPECT_EQ(table.Find(u"b")->pos, 20);
  EXPECT_EQ(table.Find(u"c"), nullptr);
  EXPECT_EQ(table.GetAt(4), nullptr);
}

TEST_F(MessageTags, ASelectorChoiceMarksReadJumpsAndStoresTheValue) {
  // The item whose condition is false is dropped and takes no number, so "two" gets 1, not 2. An
  // item with its own value keeps it, as "three" does with 9.
  Start("<eval src=\"this.r = 0\"/><begin_selector result_target=\"this.r\"/>"
        "<add_menu_item text=\"one\" jump=\"l1\" msg_index=\"3\"/>"
        "<add_menu_item text=\"skip\" cond=\"false\"/>"
        "<add_menu_item text=\"two\" jump=\"l2\" msg_index=\"7\"/>"
        "<add_menu_item text=\"three\" value=\"9\"/>"
        "<end_selector/><nop id=\"none\"/><label id=\"l2\"/><nop id=\"two\"/>"
        "<if cond=\"this.r == 1\"><nop id=\"r1\"/></if>");
  EXPECT_EQ(Run(2), -1);
  EXPECT_EQ(m_message.window.selector.items, (std::vector<std::string>{"one=0", "two=1", "three=9"}));
  EXPECT_TRUE(m_message.window.selector.open);
  // 1 is the value of "two": this.r becomes 1, the message with index 7 counts as read and the
  // thread jumps to "l2" past "none". The item with index 3 was not chosen and stays unread.
  m_message.window.selector.choice = 1;
  EXPECT_EQ(Run(3), 2);
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:two", "p:t:r1"}));
  EXPECT_TRUE(m_message.IsMessageRead(u"scene", 7));
  EXPECT_FALSE(m_message.IsMessageRead(u"scene", 3));
  EXPECT_EQ(m_message.GetMenuItemCount(), 0u);
}

TEST_F(MessageTags, ASelectorTimesOutWithoutJumpOrValue) {
  Start("<eval src=\"this.r = 0\"/><begin_selector result_target=\"this.r\" timeout=\"5000\"/>"
        "<add_menu_item text=\"one\" jump=\"l\"/><end_selector/><nop id=\"after\"/><label id=\"l\"/>"
        "<if cond=\"this.r == 0\"><nop id=\"r0\"/></if>");
  EXPECT_EQ(Run(1), -1);
  ClockedThread::s_now = 6000;
  EXPECT_EQ(Run(3), 2);
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:after", "p:t:r0"}));
}

// A timeout of 10^12 ms late in the clock, or of 2^63-1 ("never"), was
// added to the start tick without a bound: the end tick wrapped into the
// past and the wait ended before any click. Capped, both keep waiting, and
// a click (or the text's end) still ends them.
TEST_F(MessageTags, HugeMessageTimeoutsKeepWaitingUntilTheClick) {
  // Leaves 10^9 ms before the end of the clock, enough for the frames run here, while a timeout of
  // 10^12 added to it would overflow.
  const int64_t late = INT64_MAX - 1000000000;
  const struct {
    const char* timeout;
    int64_t clock;
  } cases[] = {{"1000000000000", late}, {"9223372036854775807", 1000}, {"9223372036854775807", late}};
  for (const auto& c : cases) {
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::string(c.timeout) + (sync ? " msg_sync" : " msg"));
      // One kernel serves all cases: the old thread is taken from the list and the frame deletes
      // it before the new one starts.
      m_kernel->TerminateAllThreads();
      m_kernel->ExecuteFrame();
      m_message.window.displaying = false;
      m_message.click = false;
      ClockedThread::s_now = c.clock;
      const std::string timeout = std::string(" timeout=\"") + c.timeout + "\"";
      Start(sync ? "<msg text=\"a\" async=\"1\"/><msg_sync" + timeout + "/><nop id=\"done\"/>"
                 : "<msg text=\"a\"" + timeout + "/><nop id=\"done\"/>");
      m_log.clear();
      EXPECT_EQ(Run(4, 1000), -1);
      EXPECT_TRUE(m_log.empty());
      if (sync) {
        m_message.window.displaying = false;  // the text has been shown whole
        EXPECT_EQ(Run(2), 1);
      } else {
        EXPECT_TRUE(m_message.window.displaying) << "not completed by the timeout";
        m_message.click = true;
        EXPECT_EQ(Run(1), -1);  // the click completes the text
        m_message.click = true;
        EXPECT_EQ(Run(2), 1);  // the next ends the message
      }
      EXPECT_EQ(m_log.back(), "p:t:done");
    }
  }
  // A selector's timeout past 32 bits was cut to them (2^32 + 5 ms became
  // 5 ms): it is the longest there is, so the choice still decides.
  for (const char* timeout : {"4294967301", "1000000000000", "9223372036854775807"}) {
    // 4294967301 is 2^32 + 5. With a 5 ms timeout the second frame, 1000 ms on, would go to
    // "timed-out"; with the longest one the choice jumps over it.
    SCOPED_TRACE(timeout);
    m_kernel->TerminateAllThreads();
    m_kernel->ExecuteFrame();
    m_message.window.selector.choice = -1;
    ClockedThread::s_now = 1000;
    Start(std::string("<begin_selector timeout=\"") + timeout +
          "\"/><add_menu_item text=\"one\" jump=\"l\"/><end_selector/><nop id=\"timed-out\"/>"
          "<label id=\"l\"/><nop id=\"chosen\"/>");
    m_log.clear();
    EXPECT_EQ(Run(3, 1000), -1);
    m_message.window.selector.choice = 0;
    EXPECT_EQ(Run(3), 2);
    EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:chosen"}));
  }
}

// A saved state is outside input: start ticks at the 64-bit ends in the
// thread's storage of "msg", "msg_sync" and "end_selector" were subtracted
// from or added to the clock without a bound. A start past the thread's
// clock (no thread saves one) starts the wait at the load; one long past
// ends a timed wait at once; none of them faults.
TEST_F(MessageTags, SavedStartTicksAtTheEndsOfSixtyFourBitsNeitherFaultNorHang) {
  const struct {
    const char* code;
    const char16_t* storage;
  } waits[] = {
      {"<msg text=\"a\" timeout=\"5000\"/>", u"msg"},
      {"<msg text=\"a\" async=\"1\"/><msg_sync timeout=\"5000\"/>", u"msg_sync"},
      {"<begin_selector timeout=\"5000\"/><add_menu_item text=\"one\" jump=\"l\"/><end_selector/>",
       u"end_selector"},
  };
  for (const auto& wait : waits) {
    // From a clock of 10000, subtracting either of the two lowest starts overflows, as does adding
    // 5000 ms to INT64_MAX.
    for (int64_t start : {INT64_MIN, INT64_MIN + 1, INT64_MAX}) {
      SCOPED_TRACE(std::string(wait.code) + " " + std::to_string(start));
      m_kernel->TerminateAllThreads();
      m_kernel->ExecuteFrame();
      m_message.window.displaying = false;
      m_message.click = false;
      ClockedThread::s_now = 10000;
      Start(std::string(wait.code) + "<label id=\"l\"/><nop id=\"done\"/>");
      m_log.clear();
      // One frame is needed first: the waiting tag writes tick_start into its storage when it
      // begins, and before that there would be nothing to alter.
      ASSERT_EQ(Run(1), -1);
      MSystem::SXMLDocument* storage = m_thread->GetLocalStorage(wait.storage);
      ASSERT_TRUE(storage->GetAttribute(u"tick_start"));
      // Saved, forged and loaded back into the same kind of thread.
      MSystem::SXMLDocument saved;
      saved.SetTag(u"thread");
      ASSERT_EQ(m_thread->SaveState(&saved, m_kernel), 0);
      MSystem::SXMLDocument* forged = saved.GetChildTag(MSystem::SXMLDocument::tagElement, u"local_storage")
                                          ->GetChildTag(MSystem::SXMLDocument::tagElement, wait.storage);
      ASSERT_NE(forged, nullptr);
      forged->SetAttrInteger(u"tick_start", start);
      ASSERT_EQ(m_thread->LoadState(&saved, m_kernel), 0);
      // For a start in the future the wait begins anew at 10000. Two frames see 10000 and 12000
      // and leave the clock at 14000, still short of 15000; 6000 more bring it past the end.
      if (start == INT64_MAX) {
        // Restarted at the load: 5000 ms from now, not never and not at once.
        EXPECT_EQ(Run(2, 2000), -1);
        ClockedThread::s_now += 6000;
      }
      m_message.window.displaying = false;  // a text shown whole ends "msg_sync"
      m_message.click = true;              // "msg" needs a click once completed
      EXPECT_GE(Run(4), 1);
      EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "p:t:done"), 1);
    }
  }
}

TEST_F(MessageTags, AChoiceWhoseLabelIsMissingGoesOnAfterTheSelector) {
  Start("<begin_selector/><add_menu_item text=\"one\" jump=\"nowhere\"/><end_selector/><nop id=\"after\"/>");
  EXPECT_EQ(Run(1), -1);
  // The choice ends the wait although its jump has no target; the thread then runs on as if the
  // item had no jump.
  m_message.window.selector.choice = 0;
  EXPECT_EQ(Run(3), 2);
  EXPECT_EQ(m_log, (std::vector<std::string>{"p:t:after"}));
}

TEST_F(MessageTags, AProcessorGivesBackItsCharactersLogVoicesAndItems) {
  {
    // The fade below runs on a pooled worker that stays parked afterwards:
    // one fade first, so that the worker is there before the count.
    MirelGL::MGLAudioPlayer warm;
    const float full[2] = {1.0f, 1.0f}, silence[2] = {0.0f, 0.0f};
    warm.SetVolume(full, 2);
    warm.BeginFadeVolume(silence, 2, 1);
    ASSERT_TRUE(test_support::Eventually("the warm-up fade to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
  }
  const uint32_t before = dravin_test::UsedBlocks();
  {
    // Not attached to a kernel, so giving everything back rests on its own destructor. The voice
    // references below are declared after it and die before it.
    TestMessageProcessor processor;
    MSystem::SXMLDocument configuration;
    ASSERT_EQ(configuration.ParseText(u"<c><character_definition><character id=\"a\" name_en=\"A\">"
                                      u"<voice_file_filter><filter usage=\"%s\\\"/></voice_file_filter>"
                                      u"</character></character_definition></c>",
                                      nullptr),
              0);
    processor.LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
    DGLMessageProcessor::Voice playing, prepared;
    processor.PlayVoice(playing, u"a1", 0);
    processor.PlayVoice(prepared, u"a2", DGLMessageProcessor::kVoicePrepare);
    DGLMessageProcessor::Voice fading;
    processor.PlayVoice(fading, u"a3", 0);
    processor.StopVoice(fading, 100);
    MSystem::SXMLDocument state;
    ASSERT_EQ(state.ParseText(u"<message selector=\"0\"><selector><menu_item text=\"x\" value=\"4\"/>"
                              u"</selector></message>",
                              nullptr),
              0);
    processor.LoadState(state.GetChildTag(MSystem::SXMLDocument::tagElement, u"message"), nullptr);
    EXPECT_EQ(processor.GetMenuItemCount(), 1u);
    EXPECT_EQ(processor.GetPlayingVoiceCount(), 1u);
    EXPECT_EQ(processor.GetFadingVoiceCount(), 1u);
    // The prepared voice is in neither of the two lists counted above, so it is given back through
    // its reference.
    prepared.ReleaseReference();
  }
  // The audio layer's fade thread may hold a block of its own for a moment.
  EXPECT_TRUE(test_support::Eventually("the blocks to come back", [&] { return dravin_test::UsedBlocks() == before; }))
      << dravin_test::UsedBlocks() << " of " << before;
}

TEST_F(MessageTags, StateSavedMidMessageLoadsAndSavesAgainByteForByte) {
  // The thread is stopped at the "msg", so the saved state has a window id, a skip setting, an
  // unfinished selector and a shown message. The escaped angle brackets test that markup
  // characters in the text survive the round trip.
  Start("<msg_window_id id=\"w2\"/><disable_skip click=\"event\"/><begin_selector timeout=\"10\"/>"
        "<add_menu_item text=\"x\" jump=\"y\"/><msg name=\"n\" text=\"t &lt;1&gt;\" face=\"f\"/>");
  EXPECT_EQ(Run(2), -1);
  MSystem::SXMLDocument first, second;
  first.SetTag(u"message");
  second.SetTag(u"message");
  ASSERT_EQ(m_message.SaveState(&first, m_kernel), 0);
  TestMessageProcessor other;
  ASSERT_EQ(other.LoadState(&first, m_kernel), 0);
  // LoadState takes in the values, such as the menu items; ResetState follows before anything is
  // read from the window or saved again.
  ASSERT_EQ(other.ResetState(m_kernel), 0);
  ASSERT_EQ(other.SaveState(&second, m_kernel), 0);
  MSystem::SString a, b;
  first.WriteToString(a);
  second.WriteToString(b);
  EXPECT_EQ(Narrow(a), Narrow(b));
  EXPECT_NE(Narrow(a).find("msg_window_id=\"w2\""), std::string::npos);
  EXPECT_NE(Narrow(a).find("menu_item"), std::string::npos);
  EXPECT_EQ(other.window.log.back(), "finish");  // the stored text shown again
}

}  // namespace

namespace dgl_message_processor_test {

// Saved state is outside input: a face outside the game's files (absolute,
// a drive, a ".." step) is not shown; one inside is.
TEST_F(MessageTags, ASavedFaceOutsideTheGameIsNotShown) {
  // A ".." step is refused wherever it stands, also at the end ("a\..") and where the path begins
  // inside, as in "a/../../b". Both kinds of slash count.
  const struct {
    const char16_t* face;
    bool shown;
  } cases[] = {
      {u"faces\\f1", true},     {u"f2.zri", true},     {u"..\\secret", false}, {u"/etc/passwd", false},
      {u"C:\\x.zri", false},    {u"a/../../b", false}, {u"\\root", false},     {u"a\\..", false},
  };
  for (const auto& c : cases) {
    TestMessageProcessor other;
    MSystem::SXMLDocument state;
    state.SetTag(u"message");
    state.SetAttrString(u"face", c.face);
    ASSERT_EQ(other.LoadState(&state, m_kernel), 0);
    ASSERT_EQ(other.ResetState(m_kernel), 0);
    const std::string wanted = "face:" + Text(c.face);
    const bool shown = std::find(other.window.log.begin(), other.window.log.end(), wanted) != other.window.log.end();
    EXPECT_EQ(shown, c.shown) << Text(c.face);
    MSystem::SXMLDocument again;
    again.SetTag(u"message");
    other.SaveState(&again, m_kernel);
    // The refused name is forgotten as well, so it does not come back through the next save.
    EXPECT_EQ(Narrow(again.GetAttrString(u"face", u"")), c.shown ? Text(c.face) : "") << Text(c.face);
  }
}

// A limit lowered by a later configuration trims the log at the next
// message, not one entry per message.
TEST_F(MessageTags, ALoweredLogLimitTrimsTheLogAtTheNextMessage) {
  Configure(u"<c><message save_in_log=\"0\"/></c>");
  // "msg_pause" holds the thread between "e" and "f", so the lower limit arrives while the log
  // already has five entries.
  Start("<msg text=\"a\" async=\"1\"/><msg text=\"b\" async=\"1\"/><msg text=\"c\" async=\"1\"/>"
        "<msg text=\"d\" async=\"1\"/><msg text=\"e\" async=\"1\"/><msg_pause timeout=\"1\"/>"
        "<msg text=\"f\" async=\"1\"/>");
  EXPECT_EQ(Run(1), -1);
  ASSERT_EQ(m_message.GetLogCount(), 5u);
  Configure(u"<c><message msg_log_limit=\"3\"/></c>");
  ClockedThread::s_now += 5;
  EXPECT_NE(Run(3), -1);
  // A limit of 3 keeps 2. Adding "f" drops "a" to "d" in one go; dropping one per message would
  // leave five.
  ASSERT_EQ(m_message.GetLogCount(), 2u);
  EXPECT_EQ(Narrow(m_message.GetLogEntry(0)->text), "e");
  EXPECT_EQ(Narrow(m_message.GetLogEntry(1)->text), "f");
}

}  // namespace

namespace dgl_message_processor_test {

// Effect times that lie (negative, past 32 bits) give no fade of days: a
// negative time is none, a huge one the longest there is.
TEST_F(MessageTags, EffectTimesOutsideThirtyTwoBitsAreClamped) {
  // 4294967297 is 2^32 + 1 and would be 1 ms if cut to 32 bits. The largest time also stays at
  // 2147483647 when "p" doubles it, instead of wrapping to a negative.
  const struct {
    const char* time;
    const char* shown;
  } cases[] = {{"-5", "show:0"}, {"4294967297", "show:2147483647"}, {"250", "show:500"}};  // "p" doubles
  for (const auto& c : cases) {
    m_message.window.visible = false;
    m_message.window.log.clear();
    Start(std::string("<msg_show_window time=\"") + c.time + "\"/>");
    EXPECT_EQ(Run(2), 1) << c.time;
    ASSERT_FALSE(m_message.window.log.empty()) << c.time;
    EXPECT_EQ(m_message.window.log.back(), c.shown) << c.time;
  }
}

// A negative fade stops a voice at once instead of fading it for weeks.
TEST_F(MessageTags, ANegativeVoiceFadeStopsAtOnce) {
  DGLMessageProcessor::Voice one, two, three;
  m_message.PlayVoice(one, u"a1", 0);
  m_message.PlayVoice(two, u"a2", 0);
  m_message.PlayVoice(three, u"a3", 0);
  EXPECT_EQ(m_message.StopVoice(one, -1), 0);
  EXPECT_EQ(m_message.GetFadingVoiceCount(), 0u);
  EXPECT_EQ(m_message.stops, 1);
  m_message.StopAllVoices(-300);
  EXPECT_EQ(m_message.GetPlayingVoiceCount(), 0u);
  EXPECT_EQ(m_message.GetFadingVoiceCount(), 0u);
  EXPECT_EQ(m_message.stops, 3);
}

// Saved state that claims an open selector with no items opens none.
TEST_F(MessageTags, ASavedSelectorWithoutItemsIsNotOpened) {
  TestMessageProcessor other;
  MSystem::SXMLDocument state;
  // selector="1" says that a menu was open, but there is no item in it, and an opened menu would
  // leave the player nothing to choose.
  ASSERT_EQ(state.ParseText(u"<message selector=\"1\"><selector/></message>", nullptr), 0);
  ASSERT_EQ(other.LoadState(state.GetChildTag(MSystem::SXMLDocument::tagElement, u"message"), m_kernel), 0);
  ASSERT_EQ(other.ResetState(m_kernel), 0);
  EXPECT_FALSE(other.window.selector.open);
  MSystem::SXMLDocument again;
  again.SetTag(u"message");
  other.SaveState(&again, m_kernel);
  // The default of -1 differs from the expected 0, so the attribute must really have been written.
  EXPECT_EQ(again.GetAttrInteger(u"selector", -1), 0);
}

}  // namespace
