// KSExpressionHolder: a text compiled once and run in the holder's own
// context, syntax errors refused with the holder left empty, and nothing
// left on the heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_context.h"
#include "kavren/ks_expression_holder.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren_test_support.h"
#include "system/s_string_parser.h"
#include "zsl/zsl_heap.h"


namespace ks_expression_holder_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;

class Errors : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser& parser, const char16_t* message) override {
    messages.emplace_back(message);
    MSystem::SString line;
    uint32_t column = parser.GetPosition();
    lines.push_back(parser.GetLineString(line, column));
  }
  std::vector<std::u16string> messages;
  std::vector<int32_t> lines;
};

uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

class ExpressionHolderTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    KSObject* forty = ctx->EvaluateSource(u"40", nullptr);
    ctx->ReleaseObject(vm->CreateMember(ctx, u"n", forty));
  }
};

TEST_F(ExpressionHolderTest, AValidTextRunsInTheHoldersContextAgainAndAgain) {
  const uint32_t before = HeapBlocks();
  {
    KSExpressionHolder holder;
    EXPECT_EQ(holder.Run(nullptr), nullptr);  // nothing compiled, no context
    holder.CreateContext(vm);
    KSContext* context = holder.GetContext();
    ASSERT_NE(context, nullptr);
    holder.CreateContext(vm);  // kept
    EXPECT_EQ(holder.GetContext(), context);
    ASSERT_EQ(holder.Compile(vm, u"n += 2"), 0);
    EXPECT_TRUE(holder.IsCompiled());
    EXPECT_EQ(holder.GetCodeStream().GetOwner(), static_cast<KSParenthesis*>(holder.GetScript()));
    // A global of the machine changes from run to run: the same code runs
    // each time, in the holder's context.
    for (const char16_t* expected : {u"42", u"44", u"46"}) {
      KSObject* value = holder.Run(nullptr);
      EXPECT_EQ(ObjectText(value), expected);
      EXPECT_FALSE(context->HasException());
      context->ReleaseObject(value);
    }
    // Compiling again replaces the code.
    ASSERT_EQ(holder.Compile(vm, u"\"a\" + \"b\""), 0);
    KSObject* value = holder.Run(nullptr);
    EXPECT_EQ(ObjectText(value), u"ab");
    context->ReleaseObject(value);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST_F(ExpressionHolderTest, ASyntaxErrorIsReportedAndLeavesTheHolderEmpty) {
  const uint32_t before = HeapBlocks();
  {
    KSExpressionHolder holder;
    holder.CreateContext(vm);
    ASSERT_EQ(holder.Compile(vm, u"1 + 1"), 0);
    Errors errors;
    const char16_t* const broken[] = {u"a;\nb;\n   }\n", u"(1 + 2))", u"#pragma\nx"};
    for (const char16_t* text : broken) {
      errors.messages.clear();
      EXPECT_NE(holder.Compile(vm, text, &errors), 0);
      EXPECT_FALSE(errors.messages.empty());
      EXPECT_FALSE(holder.IsCompiled());
      EXPECT_EQ(holder.Run(nullptr), nullptr);
    }
    errors.lines.clear();
    holder.Compile(vm, u"a;\nb;\n   }\n", &errors);
    ASSERT_EQ(errors.lines.size(), 1u);
    EXPECT_EQ(errors.lines[0], 3);
    // Without a sink the errors are traced and the result is the same.
    EXPECT_NE(holder.Compile(vm, u"(1))"), 0);
    EXPECT_NE(holder.Compile(nullptr, u"1"), 0);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
