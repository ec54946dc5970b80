// The environment's update check and launch requirements, with a stand-in
// version list, recorded prompts and injected memory and JIT figures.
#include <gtest/gtest.h>

#include <filesystem>


#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "support/temp_dir.h"
#include "system/s_application_services.h"
#include "system/s_environment.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"

namespace s_environment_update_test {

using MSystem::SEnvironment;
using MSystem::SString;

// Gives a null pointer an empty result, and turns each UTF-16 unit from 0x80 up into one '?', so
// expected strings can be plain ASCII literals.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. WaitFor relies
// on that to poll for a log that does not exist yet.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The version list the tests describe.
struct ListScript {
  bool opens = true;
  std::vector<MSystem::SVersionPackageSummary> packages;
  std::vector<std::string> opened;
  // Stays -1 until CollectPackages runs, so a test can tell "never asked" from a real version
  // number.
  int64_t collectedFor = -1;
};
// Points at the running test's script. The lists are created inside the code under test, so a test
// has no other way to hand them data. Valid only between SetUp and TearDown.
ListScript* g_list = nullptr;

// Holds no state itself: calls are recorded in, and answered from, the script behind g_list, so
// the record outlives the list object.
class ScriptedList : public MSystem::SVersionListInterface {
 public:
  int32_t Open(const char16_t* url) override {
    g_list->opened.push_back(Narrow(url));
    // Zero is success here. Any package in the script must stay unseen when this returns 1.
    return g_list->opens ? 0 : 1;
  }
  int32_t CollectPackages(int64_t version) override {
    g_list->collectedFor = version;
    // The package count is the return value, so 0 means that nothing applies.
    return static_cast<int32_t>(g_list->packages.size());
  }
  bool GetPackageSummary(int32_t index, MSystem::SVersionPackageSummary& summary) override {
    if (index < 0 || index >= static_cast<int32_t>(g_list->packages.size())) return false;
    summary = g_list->packages[index];
    return true;
  }
};

// The lambdas registered in SetUp read this and g_jit when they are called, so a test may change
// either figure after SetUp and between two checks.
MSystem::MEMORY_STATUS g_memory{};
uint32_t g_jit = 0x73;

// A progress interface that answers prompts from a script and records them.
class RecordingProgress : public MSystem::SProgressiveUserInterface {
 public:
  void Create() override {}
  void Close() override {}
  int32_t SetCaption(const char16_t*) override { return 0; }
  int32_t SetMessage(const char16_t*) override { return 0; }
  int32_t SetStatus(uint32_t, uint32_t) override { return 0; }
  bool IsCanceled() override { return false; }
  int32_t ShowMessage(const char16_t* text, const char16_t* caption, int32_t type) override {
    prompts.push_back(Narrow(text));
    captions.push_back(Narrow(caption));
    types.push_back(type);
    return answer;
  }
  // What every prompt returns. In the update tests 0 accepts, while 1 and 3 do not.
  int32_t answer = 0;
  std::vector<std::string> prompts, captions;
  std::vector<int32_t> types;
};

struct BoxLog {
  std::vector<std::string> texts;
  int answer = platform::IDOK;
};
// The context is the BoxLog given to SetMessageBoxHandler. Only the text is kept; caption and type
// are ignored.
int RecordBox(void*, const char* text, const char*, uint32_t, void* context) {
  auto* log = static_cast<BoxLog*>(context);
  log->texts.push_back(text);
  return log->answer;
}

// Each test gets its own script, logs and environment, but the services, the language and the
// message box handler are process-wide, so SetUp installs them and TearDown must undo them.
class LaunchCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_list = &list;
    // Globals keep their values from one test to the next, so both figures return to their
    // defaults here.
    g_memory = {};
    g_jit = 0x73;
    MSystem::SApplicationServices services;
    services.createVersionList = []() -> MSystem::SVersionListInterface* { return new ScriptedList; };
    services.getJITProcessorSupport = [] { return g_jit; };
    services.getMemoryStatus = [](MSystem::MEMORY_STATUS* status) { *status = g_memory; };
    MSystem::RegisterApplicationServices(services);
    // Saved before the switch to English, as the default prompt texts depend on the language and
    // TearDown puts the old value back.
    language = MSystem::g_languageTarget;
    MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
    platform::SetMessageBoxHandler(RecordBox, &boxes);
  }
  void TearDown() override {
    // The handler holds a pointer to boxes, which dies with the fixture, so it must be removed
    // first.
    platform::SetMessageBoxHandler(nullptr, nullptr);
    MSystem::g_languageTarget = language;
    MSystem::ResetApplicationServices();
    g_list = nullptr;
  }
  // Wraps the elements in a complete document whose caption, "App", is the one the update prompt
  // shows. The ASSERT leaves only this helper when it fails, not the calling test.
  void Read(const std::string& text) {
    MSystem::SSmartBuffer file;
    std::string doc = "<vestrel><display caption=\"App\"/>" + text + "</vestrel>";
    file.Write(doc.data(), static_cast<uint32_t>(doc.size()));
    // Reading has to start at the first byte, not where the write ended.
    file.Seek(0, 0);
    ASSERT_EQ(env().ReadEnvironmentFile(&file, env().GetEnvironmentDocument().GetErrorReceiver()), 0);
  }
  // Replaces the environment, so nothing from a document read earlier carries over. References
  // taken from env() before this call dangle.
  void Fresh() { m_env = std::make_unique<SEnvironment>(); }
  SEnvironment& env() { return *m_env; }
  // An executable script that records its arguments in "<name>.log".
  std::string Marker(const std::string& name) {
    std::string path = dir.Path() + "/" + name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before anything can run it. "$*" joins the arguments with single spaces, and no arguments
    // give "[]".
    std::ofstream(path) << "#!/bin/sh\necho \"[$*]\" > \"" << path << ".log\"\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    return path;
  }
  // The started command runs on its own, so its log may appear after the check returns. Polls up
  // to 300 times at 10 ms, about 3 seconds, and returns an empty string if nothing came.
  std::string WaitFor(const std::string& path) {
    for (int i = 0; i < 300 && Slurp(path).empty(); ++i) usleep(10000);
    return Slurp(path);
  }

  TempDir dir;
  ListScript list;
  BoxLog boxes;
  RecordingProgress progress;
  // Built with the fixture, before SetUp registers the services.
  std::unique_ptr<SEnvironment> m_env = std::make_unique<SEnvironment>();
  MSystem::LanguageType language;
};

TEST_F(LaunchCheckTest, NoUrlOrNoReachableListContinuesSilently) {
  Read("<update cmd=\"x\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
  EXPECT_TRUE(list.opened.empty());

  list.opens = false;
  // A package is on offer, yet no prompt may follow: a list that fails to open must end the check
  // before packages are considered.
  list.packages.push_back({1, u"P", u"", 1, 10});
  Fresh();
  Read("<update url=\"https://127.0.0.1:1/list.xml\" version=\"7\" cmd=\"x\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
  EXPECT_EQ(list.opened, std::vector<std::string>{"https://127.0.0.1:1/list.xml"});
  EXPECT_TRUE(progress.prompts.empty());

  list.opens = true;
  list.packages.clear();  // a list without an applicable package
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
  // The 7 is the version attribute of the document, handed on to the list as a number.
  EXPECT_EQ(list.collectedFor, 7);
  EXPECT_TRUE(progress.prompts.empty());
}

// The scheme is in capitals to show that its case does not matter. The empty record of opened
// lists is the real evidence, because a result of 0 also follows when a command cannot be started.
TEST_F(LaunchCheckTest, PlainHttpListIsNeverOpened) {
  list.packages.push_back({1, u"P", u"", 1, 10});
  Read("<update url=\"HTTP://127.0.0.1:1/list.xml\" no_confirm=\"true\" cmd=\"x\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
  EXPECT_TRUE(list.opened.empty());
}

TEST_F(LaunchCheckTest, NoConfirmStartsTheCommandAtOnce) {
  // The space in the name makes the quotes around the program necessary: without them the path
  // could be split at "up".
  std::string script = Marker("up date.sh");
  list.packages.push_back({2, u"P", u"", 1, 10});
  Read("<update url=\"https://h/list.xml\" no_confirm=\"true\" cmd=\"&quot;" + script + "&quot; -a  -b\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 2);
  EXPECT_TRUE(progress.prompts.empty());
  // The two spaces between -a and -b separate arguments and are not part of either, so the log
  // shows one.
  EXPECT_EQ(WaitFor(script + ".log"), "[-a -b]\n");
}

TEST_F(LaunchCheckTest, AProgramAloneIsOpenedWithoutParameters) {
  std::string script = Marker("up.sh");
  list.packages.push_back({2, u"P", u"", 1, 10});
  Read("<update url=\"https://h/list.xml\" no_confirm=\"true\" cmd=\"" + script + "\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 2);
  EXPECT_EQ(WaitFor(script + ".log"), "[]\n");
}

TEST_F(LaunchCheckTest, ARefusedCommandContinues) {
  list.packages.push_back({2, u"P", u"", 1, 10});
  // Nothing named "none" is created in the folder, so the start fails and the result is 0, not the
  // 2 of a started command.
  Read("<update url=\"https://h/list.xml\" no_confirm=\"true\" cmd=\"'" + dir.Path() + "/none' -x\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
}

TEST_F(LaunchCheckTest, PromptListsPackagesAndAnswersDecide) {
  std::string script = Marker("up.sh");
  list.packages.push_back({2, u"First", u"", 3, 0x12345678});
  list.packages.push_back({3, u"Second", u"", 1, 1023});
  struct Case {
    bool must;
    int32_t answer;
    int32_t result;
    // Columns are must_update, answer, result and whether the command starts. Refusing an optional
    // update gives 0 and the program goes on; refusing a required one gives 2 with nothing
    // started; accepting gives 2 and starts the command.
    bool started;
  } cases[] = {{false, 1, 0, false}, {true, 1, 2, false}, {true, 3, 2, false}, {false, 0, 2, true}};
  for (const Case& c : cases) {
    Fresh();
    progress.prompts.clear();
    // A log left by an earlier case would satisfy WaitFor at once.
    std::filesystem::remove(script + ".log");
    Read(std::string("<update url=\"https://h/list.xml\" cmd=\"") + script + "\" must_update=\"" +
         (c.must ? "true" : "false") + "\"/>");
    progress.answer = c.answer;
    EXPECT_EQ(env().CheckApplicationUpdate(&progress), c.result) << c.answer;
    ASSERT_EQ(progress.prompts.size(), 1u);
    // Sizes are whole kilobytes, rounded down: 0x12345678 is 305419896 bytes, and divided by 1024
    // that is 298261; 1023 bytes show as 0KB.
    EXPECT_EQ(progress.prompts[0],
              "Will you download following files;\n\nFirst (3files, 298261KB)\nSecond (1files, 0KB)\n");
    EXPECT_EQ(progress.captions[0], "App");
    EXPECT_EQ(progress.types[0], 1);
    if (c.started) {
      EXPECT_EQ(WaitFor(script + ".log"), "[]\n");
    }
  }
  // The environment's own text, with '\' 'n' made a line feed.
  Fresh();
  progress.prompts.clear();
  progress.answer = 1;
  // The document holds a backslash and an 'n', which become a line feed in the prompt. The package
  // list replaces %(0) and ends each package with its own line feed, hence the '?' on a line by
  // itself.
  Read("<update url=\"https://h/list.xml\" cmd=\"x\"/><text ID_CONFIRM_UPDATE_APP=\"Get\\n%(0)?\"/>");
  EXPECT_EQ(env().CheckApplicationUpdate(&progress), 0);
  ASSERT_EQ(progress.prompts.size(), 1u);
  EXPECT_EQ(progress.prompts[0], "Get\nFirst (3files, 298261KB)\nSecond (1files, 0KB)\n?");
}

TEST_F(LaunchCheckTest, MemoryPromptTakesTheSmallerFigure) {
  Read("<requirement memory=\"512\"/>");
  struct Case {
    uint64_t physicalMiB, virtualMiB;
    // A figure of 0 counts as unknown and is left out, and with both unknown nothing is asked.
    // Otherwise the smaller decides: 600 and 400 give 400, below 512, so the prompt appears; 600
    // and 700 do not.
    bool asked;
  } cases[] = {
      {300, 0, true},  {600, 0, false}, {0, 300, true}, {0, 0, false},
      {300, 128ull << 20, true},  // the whole address space must not hide a short machine
      {600, 400, true},          {600, 700, false},
  };
  for (const Case& c : cases) {
    boxes.texts.clear();
    // The table is in MiB and the status in bytes: 300 << 20 is 314572800.
    g_memory.availablePhysical = c.physicalMiB << 20;
    g_memory.availableVirtual = c.virtualMiB << 20;
    EXPECT_EQ(env().CheckRequirement(), 0) << c.physicalMiB << " " << c.virtualMiB;
    ASSERT_EQ(boxes.texts.size(), c.asked ? 1u : 0u) << c.physicalMiB << " " << c.virtualMiB;
    if (c.asked) {
      EXPECT_EQ(boxes.texts[0], "Not enough memory to launch.\n(recommends : 512 MB)\nWill you launch?");
    }
  }
  // The virtual figure is still 700 MiB from the last case, so the physical 300 decides.
  // Cancelling the prompt turns the result into 1.
  g_memory.availablePhysical = 300ull << 20;
  boxes.answer = platform::IDCANCEL;
  EXPECT_EQ(env().CheckRequirement(), 1);
}

TEST_F(LaunchCheckTest, JitPromptWhenAFeatureIsMissing) {
  Read("<requirement cpu_features=\"simd128\"/>");
  g_jit = 0x73;
  EXPECT_EQ(env().CheckRequirement(), 0);
  EXPECT_TRUE(boxes.texts.empty());
  // Drops the bits 0x62 from the earlier value, which is enough for simd128 to count as missing.
  g_jit = 0x11;
  EXPECT_EQ(env().CheckRequirement(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0],
            "Not recommended processor features.\n(Will not be enough performance to run)\nWill you launch?");
  boxes.answer = platform::IDCANCEL;
  EXPECT_EQ(env().CheckRequirement(), 1);

  // An environment text is shown as it stands: '\' 'n' stays.
  SEnvironment own;
  MSystem::SSmartBuffer file;
  std::string doc = "<vestrel><requirement cpu_features=\"simd128\"/><text ID_CONFIRM_REQ_JIT_FEATURES=\"a\\nb\"/>"
                    "</vestrel>";
  file.Write(doc.data(), static_cast<uint32_t>(doc.size()));
  file.Seek(0, 0);
  ASSERT_EQ(own.ReadEnvironmentFile(&file, own.GetEnvironmentDocument().GetErrorReceiver()), 0);
  // The earlier prompts and the cancel answer would otherwise carry over into this check.
  boxes.texts.clear();
  boxes.answer = platform::IDOK;
  EXPECT_EQ(own.CheckRequirement(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "a\\nb");
}

TEST_F(LaunchCheckTest, JapaneseDefaults) {
  MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  Read("<requirement memory=\"512\"/>");
  // One byte, not one MiB; the virtual figure is 0 and so ignored.
  g_memory.availablePhysical = 1;
  EXPECT_EQ(env().CheckRequirement(), 0);
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "メモリの空き容量が不足しています。\n（推奨空きメモリサイズ：512 MB）\n起動しますか？");
}

}  // namespace
