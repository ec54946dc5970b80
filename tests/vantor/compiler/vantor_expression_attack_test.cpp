// Hostile expressions: number literals at the edges of double, doubled
// reports of one malformed map key, maps cloned while another thread
// changes them.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"

#include "vantor_call_fixture.h"
#include "vantor/vantor_string_parser.h"

namespace VantorCompilerTest {
namespace vantor_expression_attack_test {

class VantorExpressionAttack : public CallFixture {
 protected:
  void TearDown() override {
    m_parser.reset();
    CallFixture::TearDown();
  }
  XValue Parse(const std::u16string& text) {
    Restart();
    m_parser = std::make_unique<LStringParser>(LString(text.c_str(), text.size()));
    LCurrentCompilerScope current(&C());
    XValue value;
    C().ParseExpression(value, *m_parser, nullptr, nullptr, 1);
    return value;
  }
  static std::string Label(const std::u16string& text) { return std::string(text.begin(), text.end()); }

  std::unique_ptr<LStringParser> m_parser;
};

// A floating literal is the double nearest its decimal text, also where
// the integer part passes 2^63 or 2^64 and at the ends of the range.
TEST_F(VantorExpressionAttack, FloatingLiteralsAreTheNearestDouble) {
  const char* texts[] = {
      "9223372036854775808.0",     "18446744073709551615.0", "18446744073709551616.5",
      "100000000000000000000.0",   "1.7976931348623157e308", "4.9406564584124654e-324",
      "2.2250738585072014e-308",   "2.2250738585072011e-308", "1e-320.",
      "0.1",                       "123456789012345678901234567890.0e-10", "1.e400",
  };
  for (const char* text : texts) {
    std::string digits = text;
    if (digits.back() == '.') digits.pop_back();
    const std::u16string source(digits.begin(), digits.end());
    // "1e-320" alone is no floating literal: give it a point.
    const std::u16string literal = source.find(u'.') == std::u16string::npos ? u"1.0e-320" : source;
    const std::string shown = Label(literal);
    XValue value = Parse(literal);
    ASSERT_TRUE(Errors().empty()) << shown;
    ASSERT_TRUE(value) << shown;
    EXPECT_EQ(value->m_value.m_type.m_code, typeDouble) << shown;
    EXPECT_EQ(value->m_value.AsDouble(), std::strtod(shown.c_str(), nullptr)) << shown;
    // Negated, the same magnitude.
    XValue negated = Parse(u"-" + literal);
    ASSERT_TRUE(Errors().empty()) << shown;
    EXPECT_EQ(negated->m_value.AsDouble(), -std::strtod(shown.c_str(), nullptr)) << shown;
  }
}

// One malformed key is one message.
TEST_F(VantorExpressionAttack, MalformedMapKeyIsReportedOnce) {
  for (const char16_t* text : {u"{1: 2}", u"{+: 2}", u"{\"open: 1}", u"{"}) {
    Parse(text);
    EXPECT_EQ(Errors(), std::vector<int32_t>{71}) << Label(text);
  }
}

}  // namespace
}  // namespace VantorCompilerTest

namespace VantorCompilerTest {
namespace vantor_expression_attack_test {

// A clone taken while another thread adds and removes elements holds each
// name at its own element.
TEST_F(VantorExpressionAttack, MapClonedWhileChangedKeepsNamesAtTheirElements) {
  LClass* integerClass = m_vm->GetIntegerClass();
  LPtr<LMapObj> map(new LMapObj(m_vm->GetMapClassOf(nullptr)));
  const auto name = [](int64_t i) { return u"k" + std::u16string(LString().IntegerOf(i)); };
  std::atomic<bool> done{false};
  std::thread writer([&]() {
    for (int64_t i = 0; i < 4000; i++) {
      LPtr<LObject>::Release(map->SetElementAs(name(i), new LIntegerObj(integerClass, i)));
      if (i >= 8) map->RemoveAs(name(i - 8 + (i % 3)));
    }
    done = true;
  });
  int64_t mismatches = 0;
  while (!done) {
    LPtr<LObject> copy(map->CloneObject());
    auto* clone = dynamic_cast<LMapObj*>(copy.Ptr());
    ASSERT_TRUE(clone);
    for (const auto& [text, index] : clone->m_names) {
      LPtr<LObject> element(clone->GetElementAt(index));
      int64_t value = -1;
      if (!element || !element->AsInteger(value) || name(value) != text) mismatches++;
    }
    if (clone->m_names.size() != size_t(clone->GetElementCount())) mismatches++;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
  map->RemoveAll();
}

}  // namespace
}  // namespace VantorCompilerTest
