// Diagnostics for developers (the stand-in for OutputDebugStringA).
//
// Texts are Shift-JIS; they are written as UTF-8 to the file named by
// QUILLON_DEBUG_LOG when that is set, else to stderr. Reports (DebugReport)
// are written only when asked for. A test can take the
// output instead with SetDebugOutputSink.
#pragma once

namespace platform {

void DebugOutput(const char* ansiText);
// The same for a text already in UTF-8 (such as a path of the OS, which may
// hold characters that Shift-JIS lacks).
void DebugOutputUtf8(const char* utf8Text);

// A line of report, for a developer who asks for it (the start-up report,
// threads made and retired): given to the sink when one is set, else
// written as DebugOutput writes only while reports are shown, so a clean
// run prints nothing. Reports are shown when QUILLON_TRACE is set to
// anything but "" or "0", or after ShowDebugReports(true); ShowDebugReports
// overrides the variable until ResetDebugReports.
void DebugReport(const char* ansiText);
void ShowDebugReports(bool shown);
void ResetDebugReports();
bool AreDebugReportsShown();

// Receives each text (as UTF-8) in place of the file or stderr while set;
// null restores the default.
using DebugOutputSink = void (*)(const char* utf8Text, void* context);
void SetDebugOutputSink(DebugOutputSink sink, void* context);

// Stops in an attached debugger; without one, reports the place as a debug
// output line and goes on.
void DebugBreak(const char* where);

bool IsDebuggerPresent();

}  // namespace platform
