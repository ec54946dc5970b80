// Diagnostic trace output of the runtime and the compiler. The engine's
// trace shows nothing; an embedder or a test may install a sink that
// receives each formatted line (narrow text, code page 932).
#pragma once
#include <string>

namespace Vantor {

using LTraceSink = void (*)(const std::string& text);

// printf-style; formats only while a sink is installed.
void TraceOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether a sink is installed: callers skip building text nobody receives.
bool HasTraceSink();
// Installs sink (null: none) and returns the one installed before.
LTraceSink SetTraceSink(LTraceSink sink);

}  // namespace Vantor
