/*
 * Feeds short XML texts to SEnvironment's environment-file reader and checks what the environment
 * then reports. Texts go through Read, which wraps them in a memory file, and results come back
 * through Narrow and BaseOf as plain strings. The fixture supplies a temporary folder and a SAVE
 * macro pointing into it. Several tests read into the same environment repeatedly, which shows
 * what a new read replaces and what lasts until Reset.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "system/s_environment.h"
#include "system/s_file.h"
#include "system/s_fragment_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"

namespace s_environment_file_test {

using MSystem::SEnvironment;
using MSystem::SString;

// Keeps the low byte of each UTF-16 unit, so it suits plain ASCII text.
std::string Narrow(const SString& text) {
  std::string out;
  for (const char16_t* p = text.GetString(); *p; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

SString Wide(const std::string& text) { return SString(text.c_str()); }

// Reads the text as the environment file.
int32_t Read(SEnvironment& env, const std::string& text) {
  MSystem::SSmartBuffer file;
  file.Write(text.data(), static_cast<uint32_t>(text.size()));
  // Goes back to the first byte after the write, so that reading starts at the beginning of the
  // text.
  file.Seek(0, 0);
  return env.ReadEnvironmentFile(&file, env.GetEnvironmentDocument().GetErrorReceiver());
}

std::string BaseOf(MSystem::SFileOpener* opener) {
  auto* offset = zsl_cast<MSystem::SOffsetFileOpener>(opener);
  // An opener of another kind gives a marker, so a wrong opener shows up as a failed comparison
  // and not as a null dereference.
  if (!offset) return "<none>";
  SString base;
  return Narrow(offset->GetFullBasePath(base));
}

class EnvironmentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.SetDirectoryMacros();
    save = dir.Path() + "/save";
    env.SetMacro(u"SAVE", Wide(save).GetString());
  }
  // Declared before env and so destroyed after it: the folder object outlives the openers that env
  // holds.
  TempDir dir;
  std::string save;
  SEnvironment env;
};

TEST_F(EnvironmentFileTest, RootAndDispatch) {
  EXPECT_EQ(Read(env, "<vestrel><display caption=\"v\"/></vestrel>\r\n"
                      "<script><display caption=\"s\"/><unknown/><text ID_A=\"from script\"/></script>"),
            0);
  SString name;
  env.GetApplicationName(name);
  EXPECT_EQ(Narrow(name), "s");
  SString text;
  EXPECT_EQ(Narrow(env.GetText(text, u"ID_A", u"d")), "from script");
  EXPECT_EQ(Narrow(env.GetText(text, u"ID_B", u"d")), "d");

  SEnvironment other;
  // X has no value yet. The lookups below still give "xb" and "x/list", so macros are expanded
  // when a value is fetched, not when the file is read.
  EXPECT_EQ(Read(other, "<vestrel><text ID_B=\"$(X)b\"/><update url=\"$(X)/list\"/></vestrel>"), 0);
  other.SetMacro(u"X", u"x");
  EXPECT_EQ(Narrow(other.GetText(text, u"ID_B", nullptr)), "xb");
  // The path names the elements from the root down, then the attribute. It must begin with the
  // root that was read, so the script path fails below, and a failed lookup leaves the output text
  // alone.
  EXPECT_TRUE(other.GetEnvironmentString(text, u"vestrel\\update\\url"));
  EXPECT_EQ(Narrow(text), "x/list");
  text = u"kept";
  EXPECT_FALSE(other.GetEnvironmentString(text, u"vestrel\\update\\none"));
  EXPECT_FALSE(other.GetEnvironmentString(text, u"script\\update\\url"));
  EXPECT_EQ(Narrow(text), "kept");
}

TEST_F(EnvironmentFileTest, NoRootConfiguresNothing) {
  // A root with another name is no error, yet its save_dir is not applied.
  EXPECT_EQ(Read(env, "<other><save_dir path=\"$(SAVE)\"/></other>"), 0);
  EXPECT_EQ(env.GetDefaultOpener(), nullptr);
  EXPECT_EQ(env.GetDynamicRoot(), nullptr);
  // A broken file still configures what was read; the error is returned.
  EXPECT_NE(Read(env, "<script><display caption=\"c\"/><vm"), 0);
  SString name;
  env.GetApplicationName(name);
  EXPECT_EQ(Narrow(name), "c");
}

TEST_F(EnvironmentFileTest, VirtualMachine) {
  struct Case {
    const char* element;
    bool jit;
    bool boundary;
    uint32_t heap;
    uint32_t stack;
    uint32_t block;
    uint64_t features;
  };
  // Heap and stack sizes count units of 1024 bytes, so 128 becomes 131072, while max_heap_block is
  // used as given. A malformed or empty number falls back to the default. TRUE in capitals counts
  // as false, but feature words ignore case, split at commas, spaces or tabs, and add no bit when
  // unknown. With the compiler off, x86 is not applied and the mask stays full.
  const Case cases[] = {
      {"<vm/>", true, false, 64512, 4096, 8192, ~0ull},
      {"<vm jit_compiler=\"false\" x86=\"sse2\"/>", false, false, 64512, 4096, 8192, ~0ull},
      {"<vm jit_compiler=\"TRUE\" jit_boundary=\"true\"/>", false, true, 64512, 4096, 8192, ~0ull},
      {"<vm x86=\"MMX Sse\"/>", true, false, 64512, 4096, 8192, 0x0A},
      {"<vm x86=\"\"/>", true, false, 64512, 4096, 8192, 0},
      {"<vm x86=\"486\"/>", true, false, 64512, 4096, 8192, 0},
      {"<vm x86=\"sse3,mmx nope\tSSE2\"/>", true, false, 64512, 4096, 8192, 0x1A},
      {"<vm x86=\"all\"/>", true, false, 64512, 4096, 8192, ~0ull},
      {"<vm heap_size=\"128\" init_stack_size=\"+8\" max_heap_block=\"100\"/>", true, false, 131072, 8192, 100, ~0ull},
      {"<vm heap_size=\"12x\" init_stack_size=\"\" max_heap_block=\"0x10\"/>", true, false, 64512, 4096, 8192, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    // Reset drops the previous row's settings and the macros too, so SAVE has to be defined again
    // before the read.
    env.Reset();
    env.SetMacro(u"SAVE", Wide(save).GetString());
    Read(env, std::string("<script><save_dir path=\"$(SAVE)\"/>") + c.element + "</script>");
    EXPECT_EQ(env.IsEnabledMirel2JITCompiler(), c.jit);
    EXPECT_EQ(env.IsEnabledMirel2JITBoundary(), c.boundary);
    EXPECT_EQ(env.GetHeapSize(), c.heap);
    EXPECT_EQ(env.GetInitialStackSize(), c.stack);
    EXPECT_EQ(env.GetMaxHeapBlock(), c.block);
    EXPECT_EQ(env.GetJITProcessorFeatures(), c.features);
  }
}

TEST_F(EnvironmentFileTest, UpdateAndRequirement) {
  // Both %(url) marks in the command are replaced. Unlike in the x86 attribute of vm, a comma does
  // not split cpu_features, so "float,simd64" is one unknown word and the mask is 0.
  Read(env,
       "<script><save_dir path=\"$(SAVE)\"/>"
       "<update version=\"12\" url=\"u\" cmd=\"setup.exe %(url) -v %(version) %(url)\" auto_check=\"true\"/>"
       "<requirement memory=\"256\" cpu_features=\"float,simd64\"/></script>");
  EXPECT_TRUE(env.IsUpdateEnabled());
  EXPECT_TRUE(env.IsUpdateAutoCheck());
  EXPECT_FALSE(env.IsUpdateNoConfirm());
  EXPECT_EQ(env.GetUpdateVersion(), 12);
  EXPECT_EQ(Narrow(env.GetUpdateCommand()), "setup.exe u -v 12 u");
  EXPECT_EQ(env.GetRequiredMemory(), 256u);
  EXPECT_EQ(env.GetRequiredJITFeatures(), 0u);

  env.SetMacro(u"HOST", u"h");
  // The url expands $(HOST) but keeps %(version), and the command inserts that url without
  // scanning it again, hence "%(version)h|-3". Four known feature words set the four bits of 0x72;
  // x adds none. The memory of 256 from the earlier read falls back to 0.
  Read(env,
       "<script><save_dir path=\"$(SAVE)\"/>"
       "<update url=\"%(version)$(HOST)\" cmd=\"%(url)|%(version)\" version=\"-3\" must_update=\"true\"/>"
       "<requirement cpu_features=\"float simd64 SIMD128 saturation x\"/></script>");
  EXPECT_EQ(Narrow(env.GetUpdateURL()), "%(version)h");
  EXPECT_EQ(Narrow(env.GetUpdateCommand()), "%(version)h|-3");
  EXPECT_TRUE(env.IsUpdateMust());
  EXPECT_EQ(env.GetRequiredJITFeatures(), 0x72u);
  EXPECT_EQ(env.GetRequiredMemory(), 0u);

  // An empty url turns updating off, though the command is still stored.
  Read(env, "<script><save_dir path=\"$(SAVE)\"/><update url=\"\" cmd=\"x\"/></script>");
  EXPECT_FALSE(env.IsUpdateEnabled());
  EXPECT_EQ(Narrow(env.GetUpdateCommand()), "x");
}

TEST_F(EnvironmentFileTest, SaveDirectory) {
  std::string first = dir.Path() + "/first";
  std::string second = dir.Path() + "/second/deeper";
  // The later save_dir sets both the directory and the write permission: its TRUE is not an
  // accepted spelling, and the true of the first does not carry over.
  Read(env, "<script><save_dir path=\"" + first + "\" accept_other_dir=\"true\"/>" + "<save_dir path=\"" + second +
                "\" accept_other_dir=\"TRUE\"/></script>");
  EXPECT_EQ(BaseOf(env.GetDefaultOpener()), second);
  EXPECT_FALSE(env.CanOpenAllFileForWriting());
  // The save directory is made.
  EXPECT_TRUE(std::filesystem::is_directory(second));

  Read(env, "<script><save_dir path=\"" + first + "\" accept_other_dir=\"true\"/></script>");
  EXPECT_TRUE(env.CanOpenAllFileForWriting());

  // Without one, the current directory.
  env.Reset();
  env.SetDirectoryMacros();
  Read(env, "<script><display/></script>");
  SString current;
  ASSERT_EQ(MSystem::SFile::GetDefaultDirectory(current, u"Current", nullptr), 0);
  EXPECT_EQ(BaseOf(env.GetDefaultOpener()), Narrow(current));

  // An environment whose directory macros were never set still takes the current directory,
  // and makes no folder named after the unexpanded macro.
  SEnvironment bare;
  Read(bare, "<script><display/></script>");
  EXPECT_EQ(BaseOf(bare.GetDefaultOpener()), Narrow(current));
  EXPECT_FALSE(std::filesystem::exists("$(CURRENT)"));
}

TEST_F(EnvironmentFileTest, FileMountsAndTheirEntries) {
  // A file element under the root becomes a mount; file elements inside it become download entries
  // with the mount's id. The local path is the mount path plus the last part of the source, after
  // either kind of slash. The crc is bare hexadecimal, so 1f is 0x1F but 0x1f gives 0; size is
  // decimal, so 9z gives 0.
  Read(env,
       "<script><save_dir path=\"$(SAVE)\"/>"
       "<file path=\"$(SAVE)\\data\" id=\"d\"><file path=\"http://host/x/a.bin\" crc=\"1f\" size=\"10\" "
       "display_name=\"A\"/><other/><file path=\"C:\\src\\b.bin\" crc=\"0x1f\" size=\"9z\"/></file>"
       "<file path=\"http://host/frag\" fragment=\"true\"/></script>");
  ASSERT_EQ(env.GetMountCount(), 2);
  EXPECT_EQ(env.FindMount(u"d"), 0);
  EXPECT_EQ(BaseOf(env.GetMountOpener(0)), save + "\\data");
  EXPECT_TRUE(env.GetMountOpener(1)->IsKindOf(&MSystem::SFragmentFileOpener::m_RuntimeClass));
  const auto& entries = env.GetDownloadList();
  ASSERT_EQ(entries.GetLength(), 2u);
  EXPECT_TRUE(env.HasDownloadEntries());
  const SEnvironment::FileEntry* a = entries.GetAt(0);
  EXPECT_EQ(Narrow(a->id), "d");
  EXPECT_EQ(Narrow(a->source), "http://host/x/a.bin");
  EXPECT_EQ(Narrow(a->localPath), save + "\\data\\a.bin");
  EXPECT_EQ(Narrow(a->displayName), "A");
  EXPECT_EQ(a->crc, 0x1Fu);
  EXPECT_EQ(a->size, 10u);
  EXPECT_FALSE(a->archive || a->listBased || a->updatable || a->enciphered || a->done);
  const SEnvironment::FileEntry* b = entries.GetAt(1);
  EXPECT_EQ(Narrow(b->localPath), save + "\\data\\b.bin");
  EXPECT_EQ(b->crc, 0u);
  EXPECT_EQ(b->size, 0u);
}

TEST_F(EnvironmentFileTest, DynamicEnvironment) {
  std::string dynamic = dir.Path() + "/dynamic.xml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Read needs it.
  std::ofstream(dynamic) << "<vestrel><archive id=\"x\"/><other/></vestrel>";
  Read(env, "<script dynamic_env=\"" + dynamic + "\"><save_dir path=\"$(SAVE)\"/></script>");
  EXPECT_EQ(Narrow(env.GetDynamicEnvironmentPath()), dynamic);
  ASSERT_NE(env.GetDynamicRoot(), nullptr);
  EXPECT_EQ(env.GetDynamicRoot()->GetChildCount(), 2u);

  // A missing file: the root is made in memory all the same.
  Read(env, "<script dynamic_env=\"" + dir.Path() + "/none.xml\"><save_dir path=\"$(SAVE)\"/></script>");
  ASSERT_NE(env.GetDynamicRoot(), nullptr);
  EXPECT_EQ(Narrow(env.GetDynamicRoot()->GetTagName()), "vestrel");
  EXPECT_EQ(env.GetDynamicRoot()->GetChildCount(), 0u);
}

// The platform tests apply only under the Windows family word, which this
// system never reports; with it set they choose by platform and version.
TEST_F(EnvironmentFileTest, SaveDirectoryPlatformTests) {
  // The record is process-wide and must be put back. As the loop uses EXPECT and not ASSERT, a
  // failed row still reaches the line that does so.
  MSystem::PLATFORM_INFORMATION saved = MSystem::g_infoPlatform;
  std::string chosen = dir.Path() + "/chosen";
  struct Case {
    const char* attributes;
    uint32_t family;
    bool applies;
  };
  // The unconditional element comes first, so its directory is the result when the second is ruled
  // out. The version is a minimum: 5 passes on 5.1, 5.2 does not. A platform that is no number
  // sets no condition, but version v5 rules the element out.
  const Case cases[] = {
      {"platform=\"1\"", 0, true},
      {"platform=\"1\"", 0x1000000, false},
      {"platform=\"2\"", 0x1000000, true},
      {"platform=\"x\"", 0x1000000, true},
      {"version=\"5.1\"", 0x1000000, true},
      {"version=\"5\"", 0x1000000, true},
      {"version=\"5.2\"", 0x1000000, false},
      {"version=\"6.1\"", 0x1000000, false},
      {"version=\"v5\"", 0x1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    MSystem::g_infoPlatform.family = c.family;
    MSystem::g_infoPlatform.platform = 0x1000002;
    // The major version sits in the high 16 bits and the minor in the low ones: 0x50001 is 5.1.
    MSystem::g_infoPlatform.version = 5 << 16 | 1;
    env.Reset();
    env.SetMacro(u"SAVE", Wide(save).GetString());
    Read(env, "<script><save_dir path=\"$(SAVE)\"/><save_dir path=\"" + chosen + "\" " + c.attributes +
                  "/></script>");
    EXPECT_EQ(BaseOf(env.GetDefaultOpener()), c.applies ? chosen : save);
  }
  MSystem::g_infoPlatform = saved;
}

// The environment is also a progress display, through its dialog.
TEST(EnvironmentProgressTest, ForwardsToTheDialog) {
  SEnvironment env;
  MSystem::SProgressiveUserInterface* progress = &env;
  EXPECT_EQ(progress->SetStatus(1, 2), 1);  // closed
  EXPECT_FALSE(progress->IsCanceled());
  // Nothing opened a dialog in this test, so Close has to cope with that.
  progress->Close();
}

}  // namespace
