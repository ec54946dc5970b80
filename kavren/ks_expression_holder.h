// KSExpressionHolder: one Kavren expression compiled once and run in a
// context of the holder's own, the form the scene layer's controllers
// embed: {script, code stream over the script's code, context}.
//
// Rules that hold throughout:
// - The holder is empty (no script, stream at nothing) until a Compile
//   succeeds; a failed Compile leaves it empty (the old script is gone).
// - The script is compiled under the machine's compile lock; the holder
//   keeps one hold of it, given back by the next Compile or the holder's
//   end. The context is the holder's own (deleted with it), made on the
//   machine CreateContext names.
#pragma once
#include <cstdint>

#include "kavren/ks_code.h"
#include "system/s_parser_error.h"

namespace Kavren {

class KSContext;
class KSObject;
class KSScript;
class KSVirtualMachine;

class KSExpressionHolder {
 public:
  KSExpressionHolder() = default;
  KSExpressionHolder(const KSExpressionHolder&) = delete;
  KSExpressionHolder& operator=(const KSExpressionHolder&) = delete;
  ~KSExpressionHolder();

  // A context on machine unless the holder has one.
  void CreateContext(KSVirtualMachine* machine);
  // Parses text with a source parser, builds the script under the
  // machine's lock and points the stream at its code: 0; non-zero when it
  // failed or reported any error (the errors went to errors, or to a
  // tracer without), the holder then left empty.
  int32_t Compile(KSVirtualMachine* machine, const char16_t* text, MSystem::SParserErrorInterface* errors = nullptr);
  // The compiled code run in the holder's context with thisObject (may be
  // null): the value with a reference for the caller, or null (no code, no
  // context, or an exception left pending on the context).
  KSObject* Run(KSObject* thisObject);
  // Drops the script and the context.
  void Clear();

  bool IsCompiled() const { return m_pScript != nullptr; }
  KSScript* GetScript() const { return m_pScript; }
  KSCodeStream& GetCodeStream() { return m_stream; }
  KSContext* GetContext() const { return m_pContext; }

 private:
  void DropScript();

  KSScript* m_pScript = nullptr;  // one hold
  KSCodeStream m_stream;
  KSContext* m_pContext = nullptr;  // owned
};

}  // namespace Kavren
