// A compiler that records the errors, warnings and generic bodies handed to
// it, current on the thread while it lives.
#pragma once
#include <vector>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_namespace.h"

namespace VantorTest {

class RecordingCompiler : public Vantor::LCompiler {
 public:
  struct Report {
    int32_t code;
    int32_t level;  // 0 for an error
    std::u16string param0, param1;
  };
  RecordingCompiler() : LCompiler(nullptr, nullptr), m_saved(GetCurrent()) { SetCurrent(); }
  ~RecordingCompiler() override { LCompiler::SetCurrent(m_saved); }

  void OnError(int32_t code, const char16_t* param0, const char16_t* param1) override {
    m_reports.push_back({code, 0, param0 ? param0 : u"", param1 ? param1 : u""});
    const int32_t before = m_nErrors;
    LCompiler::OnError(code, param0, param1);
    if (m_firstError == 0 && m_nErrors != before) m_firstError = code;
  }
  // Every line output, appended in place.
  void OutputMessage(const Vantor::LString& line) override { m_messages.append(line); }
  void OnWarning(int32_t code, int32_t level, const char16_t* param0, const char16_t* param1) override {
    m_reports.push_back({code, level, param0 ? param0 : u"", param1 ? param1 : u""});
    LCompiler::OnWarning(code, level, param0, param1);
  }
  bool CompileGenericBody(const Vantor::LGenericDecl& generic, Vantor::LNamespace* instance,
                          const std::vector<Vantor::LNamespace*>& searchList) override {
    m_bodies.push_back({generic.name, instance, searchList});
    return true;
  }
  std::vector<int32_t> Codes() const {
    std::vector<int32_t> codes;
    for (const Report& r : m_reports) codes.push_back(r.code);
    return codes;
  }

  struct Body {
    std::u16string name;
    Vantor::LNamespace* instance;
    std::vector<Vantor::LNamespace*> searchList;
  };
  std::vector<Report> m_reports;
  std::vector<Body> m_bodies;
  int32_t m_firstError = 0;  // code of the first error output
  std::u16string m_messages;

 private:
  Vantor::LCompiler* m_saved;
};

}  // namespace VantorTest
