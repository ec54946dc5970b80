// Captures the engine's debug output for the lifetime of a scope.
#pragma once
#include <string>

#include "platform/debug_output.h"

class DebugCapture {
 public:
  DebugCapture() {
    platform::SetDebugOutputSink([](const char* text, void* ctx) { static_cast<DebugCapture*>(ctx)->m_text += text; },
                                 this);
  }
  ~DebugCapture() { platform::SetDebugOutputSink(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // UTF-8 text written so far.
  const std::string& Text() const { return m_text; }
  void Clear() { m_text.clear(); }

 private:
  std::string m_text;
};
