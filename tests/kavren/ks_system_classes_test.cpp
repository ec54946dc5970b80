// The System and Console classes from scripts: time, trace, evaluation,
// the process environment, shell calls, serialisation round trips and the
// console's text streams.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kavren/ks_system_classes.h"
#include "support/temp_dir.h"
#include "system/s_environment.h"
#include "system/s_smart_buffer.h"
#include "zsl/mgl_archive_file.h"
#include "kavren_test_support.h"
#include "platform/clock.h"
#include "platform/special_file.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"
#include "system/s_buffered_file.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace ks_system_classes_test {

using namespace Kavren;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

// Runs short scripts against a test machine and compares each script's result, turned into text,
// with what the engine should give. Most tests join several values into one string, so a single
// comparison covers them all. Console tests swap the machine's input and output for in-memory
// streams before running scripts, and one script picks up the input where the last one stopped.
// The derived fixture for paths adds an environment of its own, which a test installs as the
// process default before its scripts can mount anything.
class SystemClassesTest : public kavren_test::MachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01; }
  // Tests give the machine addresses of streams that live in the test body, and these are gone by
  // now. Both pointers are cleared first, so the base teardown works on a machine with no stream
  // set.
  void TearDown() override {
    vm->SetInputStream(nullptr);
    vm->SetOutputStream(nullptr);
    MachineTest::TearDown();
  }
};

TEST_F(SystemClassesTest, ConstantsEvalLanguageAndTrace) {
  // The leading empty string in the longer rows makes every + a text join, so the numbers stand
  // side by side and are not summed. A new ShellResult starts with both fields at zero, hence
  // "00".
  const Case cases[] = {
      {u"return System.eval(\"1 + 2\");", u"3"},
      {u"return \"\" + System.shellOpenSync + System.shellExeSync + System.shellNoConsole + System.shellResultSuccess"
       u" + System.shellResultExitCode + System.languageSigJapanese + System.languageSigEnglish;",
       u"121612jpen"},
      {u"System.ShellResult r = new System.ShellResult(); return \"\" + r.nFlags + r.nExitCode;", u"00"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  // Only the start of the element is looked for, so the markup around it may change without
  // breaking the check.
  EXPECT_NE(RunScript(ctx, u"return System.serializeToXML(null);").find(u"<null"), std::u16string::npos);
  // The language target is shared by the whole process, so it is saved here and put back below.
  // The checks between are EXPECTs, which carry on after a failure and so cannot skip the restore.
  const MSystem::LanguageType saved = MSystem::g_languageTarget;
  MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  EXPECT_EQ(RunScript(ctx, u"return System.currentLanguageType();"), u"jp");
  MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
  EXPECT_EQ(RunScript(ctx, u"return System.currentLanguageType();"), u"en");
  MSystem::g_languageTarget = saved;

  // The capture starts only now, so it holds nothing from the scripts above. A trace without
  // arguments must leave it empty, and the formatted one is searched for, since other text may
  // surround it.
  DebugCapture capture;
  EXPECT_EQ(RunScript(ctx, u"System.trace();"), u"<none>");
  EXPECT_EQ(capture.Text(), "");
  RunScript(ctx, u"System.trace(\"%d-%s\", 1, \"a\");");
  EXPECT_NE(capture.Text().find("1-a"), std::string::npos) << capture.Text();
}

TEST_F(SystemClassesTest, CurrentTimeMillisIsTheRealTimeClock) {
  for (const char* zone : {"Asia/Tokyo", "UTC", "Europe/Berlin"}) {
    // The zone lasts for one pass of the loop. A clock that returned local time would be nine
    // hours, or 32,400,000 ms, off in Tokyo, far outside the bounds below.
    ScopedEnv tz("TZ", zone);
    const int64_t before = platform::UnixTimeMilliseconds();
    const std::u16string text = RunScript(ctx, u"return System.currentTimeMillis();");
    const int64_t after = platform::UnixTimeMilliseconds();
    // Narrowing unit by unit is enough for decimal digits; text that does not start as a number
    // makes stoll throw, which fails the test.
    const int64_t value = std::stoll(std::string(text.begin(), text.end()));
    // The script's reading must fall between the two taken around it, with 5 ms of slack on each
    // side.
    EXPECT_GE(value, before - 5) << zone;
    EXPECT_LE(value, after + 5) << zone;
  }
}

TEST_F(SystemClassesTest, EnvironmentVariablesAreATypedMap) {
  // The value holds an equals sign itself: the entry has to be split at the first one. Splitting
  // at the last would give the name "KAVREN_F8_PROBE=v" and the value "1".
  ScopedEnv mine("KAVREN_F8_PROBE", "v=1");
  const Case cases[] = {
      {u"HashMap<String> m = System.getEnvironmentVariables(); return m.get(\"KAVREN_F8_PROBE\");", u"v=1"},
      {u"var m = System.getEnvironmentVariables(); return m.getClass().getName();", u"HashMap<String>"},
      {u"var m = System.getEnvironmentVariables(); return m.isEmpty(\"PATH\");", u"false"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(SystemClassesTest, ShellOpenFileReportsTheExitCode) {
  // Each result reads as success, flags, exit code: "true33" is true, flags 3 and exit code 3, and
  // "true34" differs only in the exit code, the argument count. In the second row x becomes $0,
  // leaving a;b, c d, $(exit 9) and |& to be counted. A program that cannot be started gives false
  // and leaves the flags at 0.
  const Case cases[] = {
      {u"System.ShellResult r = new System.ShellResult();"
       u" boolean ok = System.shellOpenFile(\"-c \\\"exit 3\\\"\", \"sh\", null, System.shellExeSync, r);"
       u" return \"\" + ok + r.nFlags + r.nExitCode;",
       u"true33"},
      // Shell syntax in the arguments reaches the program as text: sh sees
      // four arguments after $0, none run.
      {u"System.ShellResult r = new System.ShellResult();"
       u" boolean ok = System.shellOpenFile(\"-c \\\"exit $#\\\" x \\\"a;b\\\" \\\"c d\\\" \\\"$(exit 9)\\\" |&\","
       u" \"sh\", null, System.shellExeSync, r);"
       u" return \"\" + ok + r.nFlags + r.nExitCode;",
       u"true34"},
      {u"System.ShellResult r = new System.ShellResult();"
       u" boolean ok = System.shellOpenFile(\"\", \"/nonexistent/kavren-f8-program\", null, System.shellExeSync, r);"
       u" return \"\" + ok + r.nFlags;",
       u"false0"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(SystemClassesTest, SerialisationRoundTripsANestedObject) {
  // Only x is changed from its initial value, so "72" after a round trip shows that both the
  // assigned 7 and the untouched 2 came through. The list mixes an integer, a fraction, text, null
  // and a nested list.
  const char16_t* build =
      u"class Point { var x = 1; var y = 2; } "
      u"HashMap m = new HashMap(); Point p = new Point(); p.x = 7; m.put(\"p\", p);"
      u" m.put(\"list\", [1, 2.5, \"s\", null, [true]]); HashMap inner = new HashMap(); inner.put(\"k\", \"v\");"
      u" m.put(\"inner\", inner); ";
  const std::u16string prefix(build);
  // The last two rows cover failure: null or malformed input restores to null, and a map that
  // contains itself serialises to null in both forms. That script removes the entry afterwards,
  // because objects are reference counted and the ring would keep the map alive.
  const struct {
    std::u16string text;
    const char16_t* result;
  } cases[] = {
      {(prefix + u"var back = System.restoreObject(System.serializeObject(m));"
                 u" return \"\" + back.get(\"p\").x + back.get(\"p\").y + back.get(\"list\") + back.get(\"inner\").get(\"k\")"
                 u" + (back.get(\"p\").getClass() == Point);"),
       u"72[1,2.5,\"s\",null,[true]]vtrue"},
      {(prefix + u"var back = System.restoreFromXML(System.serializeToXML(m));"
                 u" return \"\" + back.get(\"p\").x + back.get(\"list\") + back.get(\"inner\").get(\"k\");"),
       u"7[1,2.5,\"s\",null,[true]]v"},
      {u"return \"\" + System.restoreObject(null) + System.restoreFromXML(\"<<<\");", u"nullnull"},
      {u"HashMap m = new HashMap(); m.put(\"self\", m); var a = System.serializeObject(m);"
       u" var b = System.serializeToXML(m); m.remove(\"self\"); return \"\" + a + b;",
       u"nullnull"},
  };
  // The length of the script is printed on failure to tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(RunScript(ctx, c.text.c_str()), c.result) << c.text.size();
}

TEST_F(SystemClassesTest, ConsoleOnMemoryStreams) {
  kavren_test::TextSink output;
  vm->SetOutputStream(&output);
  // The first line holds a two-byte UTF-8 character and ends in CR LF, the second ends in LF
  // alone; readLine must decode the one and strip both endings.
  std::string bytes = "h\xC3\xA9llo\r\nnext\n";
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  vm->SetInputStream(&input);
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return c.printf(\"%d-%s\", 5, \"x\") == c;"), u"true");
  EXPECT_EQ(output.Text(), u"5-x");
  // Without a format printf returns null instead of the console and writes nothing, so the output
  // is still "5-x".
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return \"\" + c.printf();"), u"null");
  EXPECT_EQ(output.Text(), u"5-x");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return c.readLine() + \"|\" + c.readLine();"),
            u"h\u00E9llo|next");
  // An accepted name is reported back in lower case. A refused one returns false and leaves the
  // earlier encoding in force.
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return \"\" + c.setCharEncoding(\"UTF-8\")"
                           u" + c.getCharEncoding() + c.setCharEncoding(\"latin1\") + c.getCharEncoding();"),
            u"trueutf-8falseutf-8");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); c.setCharEncoding(\"shift_jis\"); c.printf(\"あ\");"
                           u" c.flush(); return c.getCharEncoding();"),
            u"shift_jis");
  // In UTF-8 the character would take three bytes and the size would be 6.
  EXPECT_EQ(output.Size(), 5u);  // "5-x" and the two Shift-JIS bytes
}

// A stream that never sends a line feed cannot fill the memory: a line
// stops at 16 MiB and the next read goes on with the rest; the last line
// needs no line end.
TEST_F(SystemClassesTest, ConsoleLinesStopAtSixteenMebibytes) {
  constexpr size_t kCap = size_t{16} << 20;
  // Three units more than one line may hold: the first read returns 16,777,216 of them, the second
  // the remaining "aaa" up to the line feed.
  std::string bytes(kCap + 3, 'a');
  bytes += "\nlast";
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  vm->SetInputStream(&input);
  // Only the length of the long line goes into the result. The fourth read, past the end, gives
  // empty text and not null, which would show as "null" between the last two bars.
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); String s = c.readLine();"
                           u" return \"\" + s.length() + \"|\" + c.readLine() + \"|\" + c.readLine() + \"|\""
                           u" + c.readLine() + \"|\";"),
            u"16777216|aaa|last||");
}

// The machine's console streams are buffered files: their lines end and
// stop as a plain stream's do.
TEST_F(SystemClassesTest, ConsoleLinesOfABufferedStream) {
  std::string bytes(size_t{16} << 20, 'a');
  // The cap falls just before "bc", so the second read must return those two units and still drop
  // the CR LF after them.
  bytes += "bc\r\nnext\nlast";
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // The buffered file reads through the memory file, which is declared first and therefore
  // destroyed after it.
  MSystem::SBufferedFile input(nullptr, &file, false);
  vm->SetInputStream(&input);
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); String s = c.readLine();"
                           u" return \"\" + s.length() + \"|\" + c.readLine() + \"|\" + c.readLine() + \"|\""
                           u" + c.readLine() + \"|\" + c.readLine() + \"|\";"),
            u"16777216|bc|next|last||");
}

// The machine's default output is the engine's console stream. While no
// graphics start-up has attached a file to it, a script's printing goes
// to the process's standard output; once a file is attached, there.
TEST_F(SystemClassesTest, DefaultConsoleOutputWithoutAGraphicsStartUp) {
  vm->SetOutputStream(&MirelGL::cout);
  // Stops the test here if a file is already attached to this process-wide stream, since the text
  // would then go there and the capture would prove nothing.
  ASSERT_EQ(MirelGL::cout.GetWrappedFile(), nullptr);
  testing::internal::CaptureStdout();
  const std::u16string result = RunScript(ctx, u"System.console().printf(\"to %s %d\\n\", \"stdout\", 1); return 0;");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, u"0");
  EXPECT_EQ(printed, "to stdout 1\n");
  // Text outside ASCII and the BMP reaches a terminal as UTF-8 (what the
  // graphics start-up's console stream writes too).
  testing::internal::CaptureStdout();
  // The last character is a surrogate pair in UTF-16. The two halves have to be joined into one
  // four-byte sequence, not written as two of three bytes.
  RunScript(ctx, u"System.console().printf(\"\u65E5\u672C \U0001D11E\\n\"); return 0;");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E\n");

  char memory[32] = {};
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(memory, sizeof(memory));
  MirelGL::cout.AttachFile(&file, false);
  testing::internal::CaptureStdout();
  RunScript(ctx, u"System.console().printf(\"to the file\"); return 0;");
  const std::string leaked = testing::internal::GetCapturedStdout();
  // The stream outlives this test while the file is a local, so it is detached before any check.
  // The file keeps its position, 11 after "to the file", which marks how much of the buffer to
  // compare.
  MirelGL::cout.DetachFile();
  EXPECT_EQ(leaked, "");
  EXPECT_EQ(std::string(memory, file.GetPosition()), "to the file");
}

// The file-path functions need the standard application environment.
class SystemFilePathsTest : public SystemClassesTest {
 protected:
  void SetUp() override {
    SystemClassesTest::SetUp();
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
  }
  // The environment is a member of the fixture and dies with it, so the process default must stop
  // pointing at it here. Tests can then return early from an ASSERT without restoring anything.
  void TearDown() override {
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    SystemClassesTest::TearDown();
  }
  // Widens char by char, which is right for ASCII paths only.
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Asks the fixture's environment directly, whether or not it is the process default. The caller
  // owns the opened file; deleting null is harmless, so both outcomes take the same path.
  bool Opens(const char16_t* path) {
    MSystem::SFileInterface* file = env.OpenFile(path, 0x12);
    delete file;
    return file != nullptr;
  }

  MSystem::SEnvironment env;
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

TEST_F(SystemFilePathsTest, ReadablePathsMountAndUnmount) {
  // Runs before the fixture's environment is installed, and the mount is refused.
  EXPECT_EQ(RunScript(ctx, u"return System.addReadableFilePath(\"/tmp\", \"x\");"), u"false");
  MSystem::SEnvironmentInterface::m_pDefault = &env;
  TempDir dir;
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // anything opens the file.
  std::ofstream(dir.Path() + "/probe_f8.ks") << "return 1;";
  const std::u16string add = u"return System.addReadableFilePath(\"" + Wide(dir.Path()) + u"\", \"probe\");";
  // Failing before the mount and again after its removal shows that the mount alone makes the file
  // reachable.
  EXPECT_FALSE(Opens(u"probe_f8.ks"));
  EXPECT_EQ(RunScript(ctx, add.c_str()), u"true");
  EXPECT_EQ(env.FindMount(u"probe") >= 0, true);
  EXPECT_TRUE(Opens(u"probe_f8.ks"));
  EXPECT_EQ(RunScript(ctx, u"return System.removeReadableFilePath(\"probe\");"), u"true");
  EXPECT_FALSE(Opens(u"probe_f8.ks"));
  // Removing a name that was never mounted also counts as success.
  EXPECT_EQ(RunScript(ctx, u"return System.removeReadableFilePath(\"none\");"), u"true");
  EXPECT_EQ(RunScript(ctx, u"return System.enableToWriteAllFilePath(false);"), u"true");
  EXPECT_FALSE(env.CanOpenAllFileForWriting());
  EXPECT_EQ(RunScript(ctx, u"return System.enableToWriteAllFilePath(true);"), u"true");
  EXPECT_TRUE(env.CanOpenAllFileForWriting());
  // Writing everywhere was switched on just above, so the last check shows that setting a writable
  // path switches it off again.
  const std::u16string writable = u"return System.setWritableFilePath(\"" + Wide(dir.Path()) + u"\");";
  EXPECT_EQ(RunScript(ctx, writable.c_str()), u"true");
  EXPECT_NE(env.GetDefaultOpener(), nullptr);
  EXPECT_FALSE(env.CanOpenAllFileForWriting());
}

TEST_F(SystemFilePathsTest, StorageFilesMountArchives) {
  MSystem::SEnvironmentInterface::m_pDefault = &env;
  TempDir dir;
  // An archive of one file, written by the archive writer.
  {
    MSystem::SSmartBuffer out;
    Kolmo::MGLArchiveFile::Directory listing;
    // The attributes go in at byte offset 8 by memcpy, as the record is a plain byte array; the
    // other bytes stay zero.
    std::array<uint8_t, 36> record = {};
    const uint32_t attributes = Kolmo::MGLArchiveFile::attrUTF8Name;
    std::memcpy(record.data() + 8, &attributes, 4);
    ASSERT_GE(listing.AddEntry(u"inside.txt", record.data(), nullptr), 0);
    Kolmo::MGLArchiveFile archive;
    ASSERT_EQ(archive.Open(&out, false, Kolmo::MGLArchiveFile::modeWriter, &listing), 0);
    ASSERT_EQ(archive.OpenEntry(u"inside.txt", nullptr, 0), 0);
    ASSERT_EQ(archive.Write("abc", 3), 3u);
    ASSERT_EQ(archive.CloseEntry(), 0);
    ASSERT_EQ(archive.CloseArchive(), 0);
    std::string bytes(static_cast<size_t>(out.GetLength()), '\0');
    // Reading has to start at the first byte, wherever the writer left the position. The archive
    // is closed before this, so the buffer holds all of it.
    out.Seek(0, 0);
    out.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::ofstream(dir.Path() + "/pack.arc", std::ios::binary) << bytes;
    std::ofstream(dir.Path() + "/plain.txt") << "not an archive";
  }
  const std::u16string add = u"return System.addReadableStorageFile(\"" + Wide(dir.Path()) + u"/pack.arc\", \"pack\");";
  EXPECT_FALSE(Opens(u"inside.txt"));
  EXPECT_EQ(RunScript(ctx, add.c_str()), u"true");
  EXPECT_TRUE(Opens(u"inside.txt"));
  // Archives are unmounted by name through the same call as directories.
  EXPECT_EQ(RunScript(ctx, u"return System.removeReadableFilePath(\"pack\");"), u"true");
  EXPECT_FALSE(Opens(u"inside.txt"));
  const std::u16string plain = u"return System.addReadableStorageFile(\"" + Wide(dir.Path()) + u"/plain.txt\");";
  EXPECT_EQ(RunScript(ctx, plain.c_str()), u"false");
  const std::u16string missing = u"return System.addReadableStorageFile(\"" + Wide(dir.Path()) + u"/none.arc\");";
  EXPECT_EQ(RunScript(ctx, missing.c_str()), u"false");
  // A FIFO without a writer is refused when opened, not waited on.
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/fifo.arc").c_str()));
  // Opening a FIFO for reading normally blocks until a writer appears, so an engine that waited
  // would hang the test here instead of returning false.
  const std::u16string fifo = u"return System.addReadableStorageFile(\"" + Wide(dir.Path()) + u"/fifo.arc\");";
  EXPECT_EQ(RunScript(ctx, fifo.c_str()), u"false");
}

}  // namespace
