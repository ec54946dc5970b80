/*
 * Turns result codes into message texts and sends formatted trace text to a file or to the debug
 * output. g_traceFile holds the route: zslSetTraceFile changes it and zslTrace tests it on each
 * call.
 */
#include "zsl/zsl_result.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "platform/file.h"

namespace {

// Indexed by result code, 0 to 6, so the order must follow the ZSL_ constants.
const char* const kMessages[] = {
    "関数は成功しました。",
    "関数は失敗しました。",
    "処理が中断されました。",
    "不正なパラメータが指定されました。",
    "関数はタイムアウトしました。",
    "処理がペンディング状態です。",
    "処理は継続中です。",
};

platform::FileHandle g_traceFile = platform::kInvalidFile;

void WriteTraceLines(const char* text) {
  // Each line end (LF, CR, or CR LF) becomes CR LF; the file is flushed
  // after every line.
  const char* p = text;
  while (*p) {
    // One turn per line: "a\nb" writes a, CR LF, then b with no line end added.
    const char* start = p;
    while (*p && *p != '\n' && *p != '\r') ++p;
    platform::WriteFile(g_traceFile, start, static_cast<size_t>(p - start), nullptr);
    if (*p) {
      // Steps over the CR of a CR LF pair, so that its LF does not count as a second, empty line.
      if (*p == '\r' && p[1] == '\n') ++p;
      ++p;
      platform::WriteFile(g_traceFile, "\r\n", 2, nullptr);
    }
    platform::FlushFile(g_traceFile);
  }
}

}  // namespace

extern "C" {

const char* zslGetResultMessage(ZSLResult code) {
  if (code < sizeof(kMessages) / sizeof(kMessages[0])) return kMessages[code];
  // Tested before the address case, since 0xFFFFFFFF is above 0x10000 and would otherwise be
  // returned as a pointer.
  if (code == ZSL_NOT_SUPPORTED) return "未対応の機能を利用しようとしました。";
  if (code < ZSL_FIRST_MESSAGE_ADDRESS) return "未知のエラーコードです。";
  return reinterpret_cast<const char*>(code);
}

void zslTrace(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (g_traceFile == platform::kInvalidFile) {
    platform::DebugOutput(buffer);
    return;
  }
  WriteTraceLines(buffer);
}

void zslSetTraceFile(const char* fileName) {
  if (g_traceFile != platform::kInvalidFile) {
    platform::CloseFile(g_traceFile);
    // Resetting the handle sends tracing back to the debug output when no name follows.
    g_traceFile = platform::kInvalidFile;
  }
  if (fileName)
    g_traceFile = platform::OpenFile(fileName, platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
}

void zslDebugTraceHook(const char*, ...) {}

void zslNullTrace(const char*, ...) {}

}  // extern "C"
