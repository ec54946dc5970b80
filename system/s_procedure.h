// Procedures: the unit of work that threads, queues and windows run.
//
// A runner calls BeginProcedure, Run and EndProcedure in that order on the
// thread doing the work; AbortProcedure comes from another thread to ask a
// running procedure to stop early.
//
// SProcedure is an interface of its own, not a ZSLObject. Classes that
// combine ZSLObject with it answer IsKindOf for SProcedure::m_RuntimeClass
// and hand out their SProcedure part from DynamicCast for any record whose
// class-name text is "MSystem::SProcedure" (SProcedure::FromObject reads it
// back).
#pragma once
#include <cstdint>

#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"
#include "zsl/zsl_object.h"

namespace MSystem {

class SProcedure {
 public:
  SProcedure() = default;
  SProcedure(const SProcedure&) = default;
  SProcedure& operator=(const SProcedure&) = default;
  virtual ~SProcedure() = default;

  virtual int32_t Run() = 0;
  virtual void BeginProcedure() {}
  virtual void EndProcedure() {}
  virtual void AbortProcedure(int32_t /*code*/) {}

  static ZSLRuntimeClass m_RuntimeClass;
  // True for a record that names this interface (compared by its text).
  static bool IsProcedureRecord(const ZSLRuntimeClass* rc);
  // The SProcedure part of an object that has one, else null.
  static SProcedure* FromObject(ZSLObject* object);

 protected:
  // What a combining class's DynamicCast returns for the interface.
  ZSLObject* AsObjectPointer() { return reinterpret_cast<ZSLObject*>(this); }
};

// Calls function(argument).
class SProcedureCaller : public ZSLObject, public SProcedure {
  ZSL_DECLARE_CLASS(SProcedureCaller, ZSLObject)
 public:
  using Function = int32_t (*)(intptr_t argument);
  SProcedureCaller(Function function, intptr_t argument) : m_pfnFunction(function), m_argument(argument) {}
  int32_t Run() override { return m_pfnFunction ? m_pfnFunction(m_argument) : 0; }

 private:
  Function m_pfnFunction;
  intptr_t m_argument;
};

// Wraps a procedure so that other threads can wait until it has run.
// The flags and the waiter count change only under m_cs; waits happen
// outside it. Whichever of EndProcedure, Release and the last Wait makes
// "finished and released, nobody waiting" true deletes the wrapper, once.
// With owns set, the wrapped procedure is deleted right after its
// EndProcedure, before the finish event wakes the waiters.
class SSyncProcedure : public ZSLObject, public SProcedure {
  ZSL_DECLARE_CLASS(SSyncProcedure, ZSLObject)
 public:
  SSyncProcedure(SProcedure* procedure, bool owns);
  SSyncProcedure(const SSyncProcedure&) = delete;
  SSyncProcedure& operator=(const SSyncProcedure&) = delete;
  ~SSyncProcedure() override = default;

  int32_t Run() override { return m_pProcedure ? m_pProcedure->Run() : 0; }
  void BeginProcedure() override {
    if (m_pProcedure) m_pProcedure->BeginProcedure();
  }
  void EndProcedure() override;
  // Not passed on: the wrapped procedure is asked through its own runner.
  void AbortProcedure(int32_t) override {}

  // 0 once the procedure has ended, 4 on time-out, 1 on failure.
  int32_t Wait(int64_t timeoutMs);
  // The creator gives the wrapper up and must not touch it afterwards.
  void Release();

  int32_t GetWaiterCount() {
    SCriticalSection::AutoLock lock(&m_cs);
    return m_nWaiters;
  }

 private:
  bool m_bReleased = false;
  bool m_bFinished = false;
  bool m_bOwns;
  int32_t m_nWaiters = 0;
  SProcedure* m_pProcedure;
  SSignalEvent m_evFinish;
  SCriticalSection m_cs;
};

// The engine's one exception class.
class SException : public ZSLObject {
  ZSL_DECLARE_CLASS(SException, ZSLObject)
 public:
  SException() = default;
  SException(int64_t code, const char16_t* message) : m_nCode(code), m_strMessage(message ? message : u"") {}
  SException(const SException& other) : ZSLObject(), m_nCode(other.m_nCode), m_strMessage(other.m_strMessage) {}
  SException& operator=(const SException&) = delete;

  int64_t GetCode() const { return m_nCode; }
  const SString& GetMessage() const { return m_strMessage; }

 private:
  int64_t m_nCode = 0;
  SString m_strMessage;
};

}  // namespace MSystem
