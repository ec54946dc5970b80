// The system layer's debug trace: printf-style narrow text (Shift-JIS) sent
// to the debug output. Every trace line's format ends with "\n".
#pragma once

namespace MSystem {

// Formats into a 4,096-byte buffer; longer output is cut at 4,095 bytes.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a line of report (the start-up report, threads made and
// retired): written only when reports are asked for (platform::DebugReport).
void ReportTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace MSystem
