// The System and Console classes from scripts: time, trace, evaluation,
// the process environment, shell calls, serialisation round trips and the
// console's text streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kavren/ks_system_classes.h"
#include "kavren_test_support.h"
#include "platform/clock.h"
#include "support/debug_capture.h"
#include "support/scoped_env.h"
#include "system/s_memory_file.h"
#include "system/s_system.h"

namespace {

using namespace Kavren;
using kavren_test::RunScript;
using Case = kavren_test::ScriptCase;

class SystemClassesTest : public kavren_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    RegisterHostClasses(vm);
  }
  void TearDown() override {
    vm->SetInputStream(nullptr);
    vm->SetOutputStream(nullptr);
    MachineTest::TearDown();
  }
};

TEST_F(SystemClassesTest, ConstantsEvalLanguageAndTrace) {
  const Case cases[] = {
      {u"return System.eval(\"1 + 2\");", u"3"},
      {u"return \"\" + System.shellOpenSync + System.shellExeSync + System.shellNoConsole + System.shellResultSuccess"
       u" + System.shellResultExitCode + System.languageSigJapanese + System.languageSigEnglish;",
       u"121612jpen"},
      {u"System.ShellResult r = new System.ShellResult(); return \"\" + r.nFlags + r.nExitCode;", u"00"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
  EXPECT_NE(RunScript(ctx, u"return System.serializeToXML(null);").find(u"<null"), std::u16string::npos);
  const MSystem::LanguageType saved = MSystem::g_languageTarget;
  MSystem::g_languageTarget = MSystem::LANGUAGE_JAPANESE;
  EXPECT_EQ(RunScript(ctx, u"return System.currentLanguageType();"), u"jp");
  MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
  EXPECT_EQ(RunScript(ctx, u"return System.currentLanguageType();"), u"en");
  MSystem::g_languageTarget = saved;

  DebugCapture capture;
  EXPECT_EQ(RunScript(ctx, u"System.trace();"), u"<none>");
  EXPECT_EQ(capture.Text(), "");
  RunScript(ctx, u"System.trace(\"%d-%s\", 1, \"a\");");
  EXPECT_NE(capture.Text().find("1-a"), std::string::npos) << capture.Text();
}

TEST_F(SystemClassesTest, CurrentTimeMillisIsTheRealTimeClock) {
  for (const char* zone : {"Asia/Tokyo", "UTC", "Europe/Berlin"}) {
    ScopedEnv tz("TZ", zone);
    const int64_t before = platform::UnixTimeMilliseconds();
    const std::u16string text = RunScript(ctx, u"return System.currentTimeMillis();");
    const int64_t after = platform::UnixTimeMilliseconds();
    const int64_t value = std::stoll(std::string(text.begin(), text.end()));
    EXPECT_GE(value, before - 5) << zone;
    EXPECT_LE(value, after + 5) << zone;
  }
}

TEST_F(SystemClassesTest, EnvironmentVariablesAreATypedMap) {
  ScopedEnv mine("KAVREN_F8_PROBE", "v=1");
  const Case cases[] = {
      {u"HashMap<String> m = System.getEnvironmentVariables(); return m.get(\"KAVREN_F8_PROBE\");", u"v=1"},
      {u"var m = System.getEnvironmentVariables(); return m.getClass().getName();", u"HashMap<String>"},
      {u"var m = System.getEnvironmentVariables(); return m.isEmpty(\"PATH\");", u"false"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(SystemClassesTest, ShellOpenFileReportsTheExitCode) {
  const Case cases[] = {
      {u"System.ShellResult r = new System.ShellResult();"
       u" boolean ok = System.shellOpenFile(\"-c \\\"exit 3\\\"\", \"sh\", null, System.shellExeSync, r);"
       u" return \"\" + ok + r.nFlags + r.nExitCode;",
       u"true33"},
      {u"System.ShellResult r = new System.ShellResult();"
       u" boolean ok = System.shellOpenFile(\"\", \"/nonexistent/kavren-f8-program\", null, System.shellExeSync, r);"
       u" return \"\" + ok + r.nFlags;",
       u"false0"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

TEST_F(SystemClassesTest, SerialisationRoundTripsANestedObject) {
  const char16_t* build =
      u"class Point { var x = 1; var y = 2; } "
      u"HashMap m = new HashMap(); Point p = new Point(); p.x = 7; m.put(\"p\", p);"
      u" m.put(\"list\", [1, 2.5, \"s\", null, [true]]); HashMap inner = new HashMap(); inner.put(\"k\", \"v\");"
      u" m.put(\"inner\", inner); ";
  const std::u16string prefix(build);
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
  for (const auto& c : cases) EXPECT_EQ(RunScript(ctx, c.text.c_str()), c.result) << c.text.size();
}

TEST_F(SystemClassesTest, ConsoleOnMemoryStreams) {
  kavren_test::TextSink output;
  vm->SetOutputStream(&output);
  std::string bytes = "h\xC3\xA9llo\r\nnext\n";
  MSystem::SMemoryReferenceFile input;
  input.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  vm->SetInputStream(&input);
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return c.printf(\"%d-%s\", 5, \"x\") == c;"), u"true");
  EXPECT_EQ(output.Text(), u"5-x");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return \"\" + c.printf();"), u"null");
  EXPECT_EQ(output.Text(), u"5-x");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return c.readLine() + \"|\" + c.readLine();"),
            u"h\u00E9llo|next");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); return \"\" + c.setCharEncoding(\"UTF-8\")"
                           u" + c.getCharEncoding() + c.setCharEncoding(\"latin1\") + c.getCharEncoding();"),
            u"trueutf-8falseutf-8");
  EXPECT_EQ(RunScript(ctx, u"Console c = System.console(); c.setCharEncoding(\"shift_jis\"); c.printf(\"あ\");"
                           u" c.flush(); return c.getCharEncoding();"),
            u"shift_jis");
  EXPECT_EQ(output.Size(), 5u);  // "5-x" and the two Shift-JIS bytes
}

}  // namespace
