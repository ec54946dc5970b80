// Task and thread objects: generic objects of their class that own an
// execution context of 256 words. A thread also keeps its running state
// (three pointers, null until it runs). Running them comes with the
// standard classes.
#pragma once
#include <memory>

#include "vantor/vantor_context.h"
#include "vantor/vantor_generic_obj.h"

namespace Vantor {

class LTaskObj : public LGenericObj {
 public:
  explicit LTaskObj(LClass* taskClass);
  // A new context of its own; the instance data is copied.
  LTaskObj(const LTaskObj& other);
  LObject* CloneObject() override { return new LTaskObj(*this); }
  LObject* DuplicateObject() override { return new LTaskObj(*this); }

  std::unique_ptr<LContext> m_context;
};

class LThreadObj : public LTaskObj {
 public:
  explicit LThreadObj(LClass* threadClass) : LTaskObj(threadClass) {}
  LThreadObj(const LThreadObj& other) : LTaskObj(other) {}
  LObject* CloneObject() override { return new LThreadObj(*this); }
  LObject* DuplicateObject() override { return new LThreadObj(*this); }

  void* m_thread = nullptr;
  void* m_finished = nullptr;
  void* m_owner = nullptr;
};

}  // namespace Vantor
