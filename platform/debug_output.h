// Diagnostics for developers (the stand-in for OutputDebugStringA).
//
// Texts are Shift-JIS; they are written as UTF-8 to the file named by
// QUILLON_DEBUG_LOG when that is set, else to stderr. A test can take the
// output instead with SetDebugOutputSink.
#pragma once

namespace platform {

void DebugOutput(const char* ansiText);
// The same for a text already in UTF-8 (such as a path of the OS, which may
// hold characters that Shift-JIS lacks).
void DebugOutputUtf8(const char* utf8Text);

// Receives each text (as UTF-8) in place of the file or stderr while set;
// null restores the default.
using DebugOutputSink = void (*)(const char* utf8Text, void* context);
void SetDebugOutputSink(DebugOutputSink sink, void* context);

// Stops in an attached debugger; without one, reports the place as a debug
// output line and goes on.
void DebugBreak(const char* where);

bool IsDebuggerPresent();

}  // namespace platform
