/*
 * Checks the texts for result codes and where trace output goes. Traces go to the file named by
 * zslSetTraceFile, or to the debugger when no file is in use. That setting outlasts a test, so the
 * tests that change it pass nullptr afterwards. DebugCapture collects what reaches the debugger.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/debug_capture.h"
#include "support/temp_dir.h"
#include "zsl/zsl_result.h"

TEST(ZslResult, EveryCodeHasItsMessage) {
  const struct {
    ZSLResult code;
    const char* text;
  } cases[] = {
      {0, "関数は成功しました。"},
      {1, "関数は失敗しました。"},
      {2, "処理が中断されました。"},
      {3, "不正なパラメータが指定されました。"},
      {4, "関数はタイムアウトしました。"},
      {5, "処理がペンディング状態です。"},
      {6, "処理は継続中です。"},
      {7, "未知のエラーコードです。"},
      {0xFFFF, "未知のエラーコードです。"},
      {0xFFFFFFFF, "未対応の機能を利用しようとしました。"},
  };
  for (const auto& c : cases) EXPECT_STREQ(zslGetResultMessage(c.code), c.text) << c.code;
  static const char own[] = "独自のメッセージ";
  // Compares addresses, not text: the caller's own string comes back, so it must outlive the
  // result.
  EXPECT_EQ(zslGetResultMessage(ZSLResultFromMessage(own)), own);
}

namespace zsl_result_test {
// Binary mode keeps the line ends as they were written.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ZslTrace, TraceFileGetsCrLfLinesAndTheDebuggerGetsTheRest) {
  TempDir dir;
  std::string path = dir.Path() + "/trace.log";
  zslSetTraceFile(path.c_str());
  zslTrace("one\ntwo");
  zslTrace("one\rtwo");
  zslTrace("one\r\ntwo");
  zslTrace("%s", "");
  zslTrace("a\n\r\nb\r\r");
  zslTrace("%d-%s\n", 42, "x");
  zslSetTraceFile(nullptr);
  // A lone LF, a lone CR and a CR LF pair each become one CR LF, so the two CRs after "b" make two
  // line ends. Nothing is added between calls, which is why "two" runs into the next "one".
  EXPECT_EQ(ReadAll(path), "one\r\ntwoone\r\ntwoone\r\ntwoa\r\n\r\nb\r\n\r\n42-x\r\n");

  DebugCapture capture;
  zslTrace("to the debugger %d\n", 7);
  EXPECT_EQ(capture.Text(), "to the debugger 7\n");
}

TEST(ZslTrace, LongOutputIsCutTo4095Characters) {
  std::string text(5000, 'x');
  DebugCapture capture;
  zslTrace("%s", text.c_str());
  EXPECT_EQ(capture.Text(), std::string(4095, 'x'));
}

TEST(ZslTrace, UncreatableTraceFileFallsBackToTheDebugger) {
  zslSetTraceFile("/nonexistent-folder/trace.log");
  DebugCapture capture;
  zslTrace("still here");
  EXPECT_EQ(capture.Text(), "still here");
  zslSetTraceFile(nullptr);
}

}  // namespace zsl_result_test
