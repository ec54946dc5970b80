// The script classes "System" (with "System.ShellResult") and "Console",
// and the registration of the host classes System, Console, Math and Date.
#pragma once
#include <atomic>
#include <cstdint>

#include "kavren/ks_class.h"

namespace Kavren {

class KSVirtualMachine;

// Only static members: constants, the nested ShellResult class and the
// functions of time, tracing, evaluation, file paths, shell and
// serialisation.
class KSSystemClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSSystemClass(KSClass* cls, const char16_t* name = u"System", uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

// System.ShellResult: a prototype with the integers nFlags and nExitCode.
class KSShellResultClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSShellResultClass(KSClass* cls, const char16_t* name = u"ShellResult", uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;
};

// Text input and output on the machine's console streams, in the
// console's character encoding (also given to the streams that are
// buffered files).
class KSConsoleClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSConsoleClass(KSClass* cls, const char16_t* name = u"Console", uint32_t attributes = 0)
      : KSClass(cls, name, attributes) {}
  void DefineMembers(KSContext* context) override;

  int32_t GetEncoding() const { return m_nEncoding.load(std::memory_order_relaxed); }
  void SetEncoding(int32_t code) { m_nEncoding.store(code, std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> m_nEncoding{1};  // utf-8
};

}  // namespace Kavren
