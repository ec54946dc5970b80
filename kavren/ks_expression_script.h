// Expressions compiled once and evaluated later: KSExpressionScript keeps
// the value of one evaluation; KSCompiledExpression is evaluated again and
// again with a context of its own.
#pragma once
#include <cstdint>

#include "kavren/ks_code.h"
#include "kavren/ks_script.h"
#include "system/s_parser_error.h"

namespace Kavren {

class KSContext;
class KSObject;
class KSVirtualMachine;

// Its maker lets it go with Discard, never delete: a function the text
// defined (stored elsewhere, or the kept value itself) holds the script
// while it lives.
class KSExpressionScript : public KSScript {
  ZSL_DECLARE_CLASS(KSExpressionScript, KSScript)
 public:
  KSExpressionScript() = default;

  // Drops the kept value, then the maker's hold.
  void Discard();

  // Compiles the text (under the machine's lock) and evaluates it once in a
  // context of its own: 0, or 1 when the evaluation raised an exception,
  // which has been reported to errors.
  virtual int32_t Prepare(KSVirtualMachine* machine, const char16_t* text, MSystem::SParserErrorInterface* errors);
  // The kept value (borrowed); may be null.
  KSObject* GetValue() const { return m_pValue; }

 protected:
  ~KSExpressionScript() override;

 private:
  KSObject* m_pValue = nullptr;  // one reference
};

class KSCompiledExpression {
 public:
  KSCompiledExpression() = default;
  KSCompiledExpression(const KSCompiledExpression&) = delete;
  KSCompiledExpression& operator=(const KSCompiledExpression&) = delete;
  ~KSCompiledExpression();

  // Makes the context (with no owner) unless there is one.
  void PrepareContext(KSVirtualMachine* machine);
  // Compiles the text into a new script, which replaces the old one: 0, or
  // non-zero when it failed (the old script is gone either way).
  int32_t Compile(KSVirtualMachine* machine, const char16_t* text);
  // The value with a reference for the caller; a pending exception is
  // reported to errors when given.
  KSObject* Evaluate(KSObject* thisObject, MSystem::SParserErrorInterface* errors);
  KSObject* CompileAndEvaluate(KSVirtualMachine* machine, const char16_t* text, KSObject* thisObject,
                               MSystem::SParserErrorInterface* errors);
  bool HasException() const;
  KSContext* GetContext() const { return m_pContext; }
  KSScript* GetScript() const { return m_pScript; }

 private:
  void DropScript();

  KSScript* m_pScript = nullptr;  // one hold
  bool m_bScriptHeld = false;
  KSCodeStream m_stream;
  KSContext* m_pContext = nullptr;
  bool m_bContextHeld = false;
};

}  // namespace Kavren
