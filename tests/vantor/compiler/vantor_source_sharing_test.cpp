// The source text recorded with compiled code: a whole source the machine's
// cache does not know is copied once for all of its function bodies, and
// the copy belongs to that compile only.
#include <cstdint>
#include <set>
#include <string>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_source_sharing_test {

class VantorSourceSharing : public FunctionFixture {
 protected:
  const LSourceFile* SourceOf(const char16_t* name) {
    LFunctionObj* function = Global(name);
    return function && function->m_code ? function->m_code->m_source.get() : nullptr;
  }
};

TEST_F(VantorSourceSharing, BodiesOfOneUnknownSourceShareOneCopyOfItsText) {
  std::u16string text;
  const int count = 200;
  for (int i = 0; i < count; i++) {
    const std::u16string n(LString().IntegerOf(i));
    text += u"long f" + n + u"(long a) { long s = a; for (long i = 0; i < 3; i++) s += i; return s + " + n + u"; }\n";
  }
  Source(text);
  ASSERT_EQ(m_compiler->errors.size(), 0u) << LString(Text()).ToMultiByte();
  std::set<const LSourceFile*> sources;
  for (int i = 0; i < count; i++) {
    const std::u16string name = u"f" + std::u16string(LString().IntegerOf(i));
    const LSourceFile* source = SourceOf(name.c_str());
    ASSERT_NE(source, nullptr) << LString(name).ToMultiByte();
    sources.insert(source);
  }
  EXPECT_EQ(sources.size(), 1u);
  // The shared copy holds the whole text, and the bodies still run.
  const LSourceFile* source = *sources.begin();
  EXPECT_NE(std::u16string(*source).find(u"long f199(long a)"), std::u16string::npos);
  LValue argument(typeInt64, 10);
  const auto run = m_context->SyncCallFunction(Global(u"f150"), &argument, 1);
  ASSERT_FALSE(run.exception);
  EXPECT_EQ(int64_t(run.value.m_slot), 163);
}

// Each fixture source is a parser on the stack, so the next one may stand
// at the same address: it must get its own text, not the last copy.
TEST_F(VantorSourceSharing, ALaterSourceAtTheSameAddressGetsItsOwnText) {
  Source(u"long first() { return 1; }\nlong second() { return 2; }\n");
  Source(u"long third() { return 3; }\n");
  const LSourceFile* earlier = SourceOf(u"first");
  const LSourceFile* later = SourceOf(u"third");
  ASSERT_NE(earlier, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_NE(earlier, later);
  EXPECT_EQ(SourceOf(u"second"), earlier);
  EXPECT_NE(std::u16string(*later).find(u"third"), std::u16string::npos);
  EXPECT_EQ(std::u16string(*later).find(u"first"), std::u16string::npos);
}

}  // namespace
}  // namespace VantorCompilerTest
