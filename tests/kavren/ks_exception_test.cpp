/*
 * Checks how a context raises, replaces, reports and clears its pending exception, and how it
 * finds a class from a path. A throw leaves the exception and its code position on the fixture's
 * ctx, where the getters read them until a clear or a report takes them away. Classes made for
 * thrown names stay with vm.
 */
#include "kavren/ks_exception.h"

#include <gtest/gtest.h>

#include "kavren/ks_number.h"
#include "kavren_test_support.h"
#include "system/s_parser_error.h"


namespace ks_exception_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

using Exceptions = MachineTest;

// A throw while another exception is pending changes nothing, so the IOException is lost.
// SetException is the way to rethrow, as it overwrites what is pending.
TEST_F(Exceptions, TheFirstExceptionWinsAndSetExceptionReplaces) {
  int marker = 0;
  ctx->SetCurrentPosition(&marker, 12);
  ctx->ThrowException(u"first");
  ctx->ThrowException(u"second", u"IOException");
  EXPECT_EQ(PendingMessage(ctx), u"first");
  EXPECT_EQ(ctx->GetExceptionCode(), &marker);
  EXPECT_EQ(ctx->GetExceptionOffset(), 12);
  auto* pending = ks_cast<KSException>(ctx->GetPendingException());
  EXPECT_EQ(pending->GetCodeObject(), &marker);
  ctx->SetException(ctx->NewException(u"rethrown"));
  EXPECT_EQ(PendingMessage(ctx), u"rethrown");
  ctx->ClearException();
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ctx->GetExceptionCode(), nullptr);
  // The marker is a local, so the context must stop pointing at it before the test returns.
  ctx->SetCurrentPosition(nullptr, 0);
}

TEST_F(Exceptions, AnUnknownClassNameMakesOneExceptionClass) {
  EXPECT_EQ(vm->FindClass(u"MadeUpException"), nullptr);
  ctx->ThrowException(u"x", u"MadeUpException");
  // Clearing drops the context's hold; this extra reference keeps the object for the checks below.
  KSObject* first = KSObject::AddRef(ctx->GetPendingException());
  ctx->ClearException();
  KSClass* made = vm->FindClass(u"MadeUpException");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(first->GetClass(), made);
  // The type name stays that of the built-in kind while the class carries the made-up name, and a
  // cast accepts either of the two.
  EXPECT_EQ(std::u16string(first->GetTypeName()), u"Exception");
  EXPECT_EQ(made->GetBaseClass(), ctx->GetExceptionClass());
  EXPECT_TRUE(made->IsDefined());
  EXPECT_EQ(first->CastToTypeName(u"MadeUpException"), first);
  EXPECT_EQ(first->CastToTypeName(u"Exception"), first);
  EXPECT_EQ(first->CastToTypeName(u"IOException"), nullptr);
  // Counted after the first throw, so a second class made for the same name would show.
  int32_t classes = vm->GetClassCount();
  ctx->ThrowException(u"y", u"MadeUpException");
  EXPECT_EQ(ctx->GetPendingException()->GetClass(), made);
  EXPECT_EQ(vm->GetClassCount(), classes);
  ctx->ClearException();
  ctx->ReleaseObject(first);
}

TEST_F(Exceptions, ReportingHandsTheMessageToTheLoggerAndClears) {
  MSystem::SParserErrorLogger logger;
  ctx->ReportException(&logger);  // nothing pending: nothing reported
  EXPECT_EQ(logger.GetErrorCount(), 0u);
  ctx->ThrowException(u"broken");
  ctx->ReportException(&logger);
  ASSERT_EQ(logger.GetErrorCount(), 1u);
  EXPECT_EQ(Text(logger.GetErrorAt(0)->message), u"broken");
  EXPECT_FALSE(ctx->HasException());
  ctx->ThrowException(u"");  // no text: the type name
  ctx->ReportExceptionWithSource(&logger, u"line one\nline two");
  ASSERT_EQ(logger.GetErrorCount(), 2u);
  EXPECT_EQ(Text(logger.GetErrorAt(1)->message), u"Exception");
  EXPECT_EQ(logger.GetErrorAt(1)->line, 1);
  // Both logged errors go to the machine in order, and an index equal to the count gives null.
  vm->AddLoggerMessages(&logger, u"<inline>");
  ASSERT_EQ(vm->GetMessageCount(), 2);
  EXPECT_EQ(Text(vm->GetMessage(0)->message), u"broken");
  EXPECT_EQ(Text(vm->GetMessage(1)->source), u"<inline>");
  EXPECT_EQ(vm->GetMessage(2), nullptr);
}

TEST_F(Exceptions, ClassesAreFoundByPath) {
  auto* outer = new KSClass(ctx->GetClassClass(), u"Outer", 0);
  outer->Initialize(ctx);
  auto* inner = new KSClass(ctx->GetClassClass(), u"Inner", 0);
  inner->Initialize(ctx);
  ctx->ReleaseObject(outer->CreateMember(ctx, u"Inner", inner));
  ctx->ReleaseObject(outer->CreateMember(ctx, u"x", ctx->NewInteger(1, kIntegerInt64)));
  vm->RegisterClass(outer, 1);
  // A dot and a double colon both separate names. A single colon, a dangling separator or a member
  // that holds no class (x is an integer) gives null without raising.
  const struct {
    const char16_t* path;
    KSClass* expected;
  } rows[] = {
      {u"Outer", outer},         {u"Outer.Inner", inner}, {u"Outer::Inner", inner}, {u"Outer . Inner", inner},
      {u"Outer.x", nullptr},     {u"Outer.", nullptr},    {u"Outer::", nullptr},    {u"Outer:Inner", nullptr},
      {u"Outer.Inner(", nullptr}, {u"", nullptr},          {u".Inner", nullptr},     {u"Nowhere.Inner", nullptr},
      {u"Outer.Missing", nullptr}, {u"String", ctx->GetStringClass()},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ctx->GetClassByPath(row.path), row.expected) << std::string(row.path, row.path + std::char_traits<char16_t>::length(row.path));
  EXPECT_EQ(ctx->GetClassByPath(nullptr), nullptr);
  EXPECT_FALSE(ctx->HasException());
}

}  // namespace
