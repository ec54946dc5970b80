// A VM object for the tests that logs its Close and its destruction.
#pragma once
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_object.h"

namespace vm_test {

// An object that logs its Close and its destruction.
class ProbeObject : public ZCSMirel2::Object {
 public:
  explicit ProbeObject(std::vector<std::string>* log = nullptr, std::string name = "") : m_log(log), m_name(name) {}
  ~ProbeObject() override {
    if (m_log) m_log->push_back("delete " + m_name);
  }
  const char16_t* GetTypeName() override { return u"Test::Probe"; }
  void Close(ZCSMirel2::VirtualMachine*, ZCSMirel2Processor::Context*) override {
    if (m_log) m_log->push_back("close " + m_name);
  }

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

}  // namespace vm_test
