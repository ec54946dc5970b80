// Values that must answer alike interpreted, as bytecode and as native
// code.
#include <gtest/gtest.h>

#include <string>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/natives/ks_native_frame.h"
#include "natives_test_support.h"
#include "system/s_parser_error.h"


namespace ks_compiled_values_test {
using namespace Kavren;

// Image and the 2D values.
class CompiledValues : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x50; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    bytecode = new ZCSMirel2::StandardVM;
  }
  // The compiled threads and modules go back before the machine goes,
  // and all of it before the heaps are counted.
  void TearDown() override {
    delete ctx;
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    delete bytecode;
    HeapBalancedTest::TearDown();
  }

  struct Row {
    const char16_t* name;
    const char16_t* body;
    const char16_t* result;
  };
  // Each row as a function of its own, run interpreted, then translated
  // (bytecode, then native code) and run again: the same answer each way.
  void ExpectAlike(const Row* rows, size_t count, const char16_t* preamble = u"") {
    auto function = [&](const std::u16string& name) {
      KSObject* value = vm->GetMember(ctx, name.c_str());
      auto* found = ks_cast<KSFunctionObject>(value ? value->GetObject() : nullptr);
      ctx->ReleaseObject(value);
      return found;
    };
    auto call = [&](const std::u16string& name) {
      KSFunctionObject* called = function(name);
      if (!called) return std::u16string(u"(none)");
      KSObject* result = ctx->InvokeFunction(called, nullptr, nullptr, 0, 0, nullptr);
      std::u16string text = ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
      ctx->ClearException();
      ctx->ReleaseObject(result);
      return text;
    };
    vm->AttachBytecodeMachine(bytecode);
    for (uint8_t jit : {0, 1}) {
      const std::u16string suffix = jit ? u"Native" : u"Bytecode";
      // The preamble's declarations once: the second pass uses them too.
      std::u16string script = jit ? u"" : preamble;
      for (size_t i = 0; i < count; ++i)
        script += u"var " + std::u16string(rows[i].name) + suffix + u" = function() { " + rows[i].body + u" };\n";
      ASSERT_NE(vm->CompileScript(ctx, script.c_str(), (u"values" + suffix + u".ks").c_str()), nullptr);
      ASSERT_FALSE(ctx->HasException()) << kavren_test::PendingMessage(ctx).size();
      for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(call(rows[i].name + suffix), rows[i].result) << "interpreted " << i;
      MSystem::SParserErrorLogger logger;
      vm->SetCompileEveryFunction(true);
      ASSERT_EQ(vm->TranslateToModule(0, jit, &logger), 0) << int{jit};
      for (size_t i = 0; i < count; ++i) {
        KSFunctionObject* compiled = function(rows[i].name + suffix);
        ASSERT_NE(compiled, nullptr);
        EXPECT_NE(compiled->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode) << i;
        EXPECT_EQ(call(rows[i].name + suffix), rows[i].result) << i << " jit " << int{jit};
      }
    }
  }

  ZCSMirel2::StandardVM* bytecode = nullptr;
};

TEST_F(CompiledValues, StructureEqualsAnswersAsInterpreted) {
  const Row rows[] = {
      {u"pointsDiffer", u"return new Point(1, 2).equals(new Point(1, 3));", u"false"},
      {u"pointsSame", u"return new Point(1, 2).equals(new Point(1, 2));", u"true"},
      {u"sizes", u"return \"\" + new Size(4, 5).equals(new Size(4, 5)) + new Size(4, 5).equals(new Size(5, 4));",
       u"truefalse"},
      {u"rects", u"return \"\" + new Rect(1, 2, 3, 4).equals(new Rect(1, 2, 3, 4)) + "
                 u"new Rect(1, 2, 3, 4).equals(new Rect(1, 2, 3, 5));",
       u"truefalse"},
      {u"colors", u"return \"\" + new RGBColor(1, 2, 3, 4).equals(new RGBColor(1, 2, 3, 4)) + "
                  u"new RGBColor(1, 2, 3, 4).equals(new RGBColor(1, 2, 3, 5));",
       u"truefalse"},
      {u"rectPoint", u"return new Rect(1, 2, 3, 4).equals(new Point(1, 2));",
       u"!Point から Rect へキャストできません"},
      {u"vectorPoint", u"return new Vector2D(7, 9).equals(new Point(1, 2));", u"!Point から Vector2D へキャストできません"},
      {u"vectors", u"return \"\" + new Vector2D(7, 9).equals(new Vector2D(7, 9)) + new Vector2D(7, 9).equals(new Vector2D(7, 8));",
       u"truefalse"},
      {u"scripted", u"Pair p = new Pair(); p.a = 1; p.b = 2; Pair q = new Pair(); q.a = 1; q.b = 2; Pair r = new Pair(); "
                    u"r.a = 2; r.b = 1; return \"\" + p.equals(q) + p.equals(r);",
       u"truefalse"},
      {u"pointNull", u"return new Point(1, 2).equals(null);", u"false"},
  };
  ExpectAlike(rows, RowCount(rows),
              u"struct Pair { int a; int b; }\n");
}

// A view of engine memory that was revoked counts no elements, however
// it was revoked.
TEST_F(CompiledValues, ARevokedViewHasNoLength) {
  const Row rows[] = {
      {u"locked", u"Image i = new Image(); i.createImage(8, 8); Uint8Pointer p = i.lockBuffer(new Image.BufferInfo()); "
                  u"int n = p.length(); i.unlockBuffer(); return n;",
       u"256"},
      {u"unlocked", u"Image i = new Image(); i.createImage(8, 8); Uint8Pointer p = i.lockBuffer(new Image.BufferInfo()); "
                    u"i.unlockBuffer(); return p.length();",
       u"0"},
      {u"disposed", u"Image i = new Image(); i.createImage(8, 8); Uint8Pointer p = i.lockBuffer(new Image.BufferInfo()); "
                    u"i.dispose(); return p.length();",
       u"0"},
      {u"plain", u"Uint8Pointer p = new Uint8Pointer(12); p++; return p.length();", u"11"},
  };
  ExpectAlike(rows, RowCount(rows));
}

// A 64-bit integer put in a double keeps its whole value.
TEST_F(CompiledValues, LongsPutInDoublesKeepTheirValue) {
  const Row rows[] = {
      {u"big", u"long big = 4294934528; double d = big; return d;", u"4294934528."},
      {u"two31", u"long v = 2147483648; double d = v; return d;", u"2147483648."},
      {u"two32", u"long v = 4294967296; double d = v; return d;", u"4294967296."},
      {u"min", u"long v = -9223372036854775807 - 1; double d = v; return d == -9223372036854775807.0 - 1024.0;",
       u"true"},
      {u"two53", u"long v = 9007199254740993; double d = v; return d == 9007199254740992.0;", u"true"},
      {u"small", u"long v = -5; double d = v; return d == -5.0;", u"true"},
      {u"native", u"double d = new RGBColor(255, 128, 0, 255).getInt(); return d;", u"4294934528."},
  };
  ExpectAlike(rows, RowCount(rows));
}

// A structure value prints its form without a host address: equal values
// print equal texts.
TEST_F(CompiledValues, StructureTextsNameNoAddress) {
  const Row rows[] = {
      {u"equalTexts", u"return (\"\" + new Point(1, 2)) == (\"\" + new Point(1, 2));", u"true"},
      {u"pointText", u"return \"\" + new Point(1, 2);",
       u"pointer:{buffer:{8bytes},offset:0,length:8,type:Point}"},
      {u"noMark", u"return (\"\" + new Rect(1, 2, 3, 4)).indexOf(\"#\");", u"-1"},
  };
  ExpectAlike(rows, RowCount(rows));
}

}  // namespace
