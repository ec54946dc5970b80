// Helpers of the Kavren tests: a machine with a context, the pending
// exception's message, and a text output that collects what is written.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_exception.h"
#include "kavren/ks_script.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_parser_error.h"
#include "system/s_stream.h"
#include "system/s_string.h"
#include "system/zsl_stub.h"

namespace kavren_test {

inline std::u16string Text(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// The pending exception's message; empty when none is pending.
inline std::u16string PendingMessage(Kavren::KSContext* context) {
  auto* exception = Kavren::ks_cast<Kavren::KSException>(context->GetPendingException());
  return exception ? Text(exception->GetMessage()) : std::u16string();
}

inline std::u16string ObjectText(Kavren::KSObject* object) {
  MSystem::SString text;
  if (!object || !object->ToString(text)) return u"<none>";
  return Text(text);
}

// Compiles the text and runs it: the text of the value its return gives
// ("<none>" without one), or "!" and the message of the exception left
// pending (which is cleared).
inline std::u16string RunScript(Kavren::KSContext* context, const char16_t* text) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(text);
  MSystem::SParserErrorTracer tracer;
  if (script->CompileParser(context, parser, &tracer) != 0) {
    script->Release();
    return u"<compile error>";
  }
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = context->RunCode(stream, nullptr);
  script->Release();
  std::u16string out;
  if (context->HasException()) {
    std::u16string message = PendingMessage(context);
    out = u"!" + (message.empty() ? ObjectText(context->GetPendingException()) : message);
    context->ClearException();
  } else {
    out = ObjectText(value);
  }
  context->ReleaseObject(value);
  return out;
}

// Compiles the text into a script the caller runs (RunCompiledScript) and
// releases; null when it does not compile.
inline Kavren::KSScript* CompileScript(Kavren::KSContext* context, const char16_t* text) {
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(text);
  MSystem::SParserErrorTracer tracer;
  if (script->CompileParser(context, parser, &tracer) != 0) {
    script->Release();
    return nullptr;
  }
  return script;
}

// Runs a compiled script once (it may run again); the text as RunScript
// gives it.
inline std::u16string RunCompiledScript(Kavren::KSContext* context, Kavren::KSScript* script) {
  Kavren::KSCodeStream stream(script, 0, -1);
  Kavren::KSObject* value = context->RunCode(stream, nullptr);
  std::u16string out;
  if (context->HasException()) {
    const std::u16string message = PendingMessage(context);
    out = u"!" + (message.empty() ? ObjectText(context->GetPendingException()) : message);
    context->ClearException();
  } else {
    out = ObjectText(value);
  }
  context->ReleaseObject(value);
  return out;
}

// A script and the text RunScript gives for it.
struct ScriptCase {
  const char16_t* text;
  const char16_t* result;
};

// Runs each case on the context; a mismatch names the case's index.
inline void ExpectScriptResults(Kavren::KSContext* context, const ScriptCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(RunScript(context, cases[i].text), cases[i].result) << i;
}

// Collects the UTF-8 bytes written to it; Text() gives them as UTF-16.
class TextSink : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    m_bytes.append(static_cast<const char*>(data), bytes);
    return bytes;
  }
  std::u16string Text() const {
    MSystem::SString s;
    s.SetUTF8(m_bytes.data(), static_cast<int32_t>(m_bytes.size()));
    return std::u16string(s.GetString(), s.GetTextLength());
  }
  size_t Size() const { return m_bytes.size(); }

 private:
  std::string m_bytes;
};

// Allocator hooks that refuse every block above 1 MB, as an exhausted heap
// would; smaller ones pass on to the hooks in force.
class RefusingLargeBlocks {
 public:
  static constexpr size_t kLimit = size_t{1} << 20;
  RefusingLargeBlocks() {
    s_malloc = zsl_stub_malloc;
    s_realloc = zsl_stub_relloc;
    s_largest = 0;
    zsl_stub_malloc = Malloc;
    zsl_stub_relloc = Realloc;
  }
  ~RefusingLargeBlocks() {
    zsl_stub_malloc = s_malloc;
    zsl_stub_relloc = s_realloc;
  }
  // The largest block asked for since construction, granted or not.
  size_t GetLargestRequest() const { return s_largest; }

 private:
  static void* Malloc(size_t n) {
    Note(n);
    return n > kLimit ? nullptr : s_malloc(n);
  }
  static void* Realloc(void* block, size_t n) {
    Note(n);
    return n > kLimit ? nullptr : s_realloc(block, n);
  }
  static void Note(size_t n) {
    if (n > s_largest) s_largest = n;
  }
  static inline void* (*s_malloc)(size_t) = nullptr;
  static inline void* (*s_realloc)(void*, size_t) = nullptr;
  static inline size_t s_largest = 0;
};

// An initialised machine (core classes only, unless a test asks for more
// groups) with a context of its own.
class MachineTest : public ::testing::Test {
 protected:
  virtual int32_t GroupMask() const { return 0; }
  void SetUp() override {
    vm = new Kavren::KSVirtualMachine;
    vm->Initialize(GroupMask());
    ctx = new Kavren::KSContext(vm, nullptr);
  }
  void TearDown() override {
    delete ctx;
    vm->Reset();
    Kavren::KSObject::ReleaseWithoutContext(vm);
  }

  Kavren::KSVirtualMachine* vm = nullptr;
  Kavren::KSContext* ctx = nullptr;
};

}  // namespace kavren_test
