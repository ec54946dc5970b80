/*
 * Formats a message into a buffer on the caller's stack, so threads share no text, and passes it
 * to the platform layer; a null format gives empty text.
 */
#include "system/s_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

namespace MSystem {

void Trace(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format ? format : "", args);
  va_end(args);
  platform::DebugOutput(text);
}

void ReportTrace(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format ? format : "", args);
  va_end(args);
  platform::DebugReport(text);
}

}  // namespace MSystem
