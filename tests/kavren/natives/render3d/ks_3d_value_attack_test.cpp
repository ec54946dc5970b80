// Hostile calls on the 3D value classes: constructors run on receivers of
// other structure classes, and operands past the float range.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/natives/natives_test_support.h"
#include "system/s_parser_error.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"


namespace ks_3d_value_attack_test {
using namespace Kavren;
using kavren_test::ScriptCase;

// Fixture for the 3D tests. The machine vm and context ctx come from NativesMachineTest, whose
// heap check runs after each test, so a test must release every reference it takes, including
// results it only discards.
class Attack3D : public natives_test::NativesMachineTest {
 protected:
  // 0x30 is 0x10 | 0x20: the graphics and 3D classes, without the sprite bit 0x40.
  int32_t GroupMask() const override { return 0x30; }
};

// A constructor called directly on a value of a shorter structure class
// (8-byte Color3D, or the empty Structure for Color3D itself) must refuse
// it: the fresh buffer comes from the receiver's class, too small for the
// record the constructor writes.
TEST_F(Attack3D, ConstructorsRefuseAShorterReceiver) {
  // The values index kKindClasses below, so both lists must keep the same order.
  enum Kind { kNumber, kVector, kVector4, kQuaternion, kMatrix3 };
  struct Row {
    const char16_t* cls;
    // Which constructor overload a row reaches depends on the number and kinds of these arguments;
    // Quaternion, for instance, is tried with four numbers, with a Quaternion and with a Matrix3D.
    std::vector<Kind> arguments;
  } rows[] = {
      {u"Vector3D", {kNumber, kNumber, kNumber}},
      {u"Vector3D4", {kNumber, kNumber, kNumber, kNumber}},
      {u"Vector3D4", {kNumber, kNumber, kNumber}},
      {u"Color3D", {kNumber, kNumber}},
      {u"Quaternion", {kNumber, kNumber, kNumber, kNumber}},
      {u"Quaternion", {kQuaternion}},
      {u"Quaternion", {kMatrix3}},
      {u"Matrix3D", std::vector<Kind>(9, kNumber)},
      {u"Matrix3D", {kVector, kVector, kVector}},
      {u"Matrix3D", {kQuaternion}},
      {u"Matrix4D", {kMatrix3, kVector}},
      {u"Matrix4D", {kVector4, kVector4, kVector4, kVector4}},
      {u"Matrix4D", {kVector4}},
  };
  // The null entry belongs to kNumber and is never looked up, because numbers are made with
  // NewInteger instead.
  const char16_t* kKindClasses[] = {nullptr, u"Vector3D", u"Vector3D4", u"Quaternion", u"Matrix3D"};
  for (const Row& row : rows) {
    const std::u16string name(row.cls);
    KSClass* cls = vm->FindClass(row.cls);
    ASSERT_NE(cls, nullptr);
    // Color3D is the short receiver for the other classes, so its own constructor needs something
    // shorter still: a Structure of length 0.
    const bool colour = name == u"Color3D";
    KSObject* self = ctx->NewObjectByClassName(colour ? u"Structure" : u"Color3D", colour ? 0 : 1);
    ASSERT_NE(self, nullptr);
    std::vector<KSObject*> args;
    for (Kind k : row.arguments)
      args.push_back(k == kNumber ? ctx->NewInteger(7, 7) : ctx->NewObjectByClassName(kKindClasses[k], 1));
    // The constructor is looked up in cls, not in the receiver's own class, which is how a
    // Vector3D constructor comes to run with a Color3D as its this.
    KSObject* result =
        ctx->CallMethodOfClass(self, cls, u"<init>", args.data(), static_cast<int32_t>(args.size()), 0, nullptr);
    EXPECT_TRUE(ctx->HasException()) << row.arguments.size();
    // The message starts with the name of the class whose constructor ran, so a refusal for
    // another reason, such as a bad argument, would not pass.
    EXPECT_EQ(kavren_test::PendingMessage(ctx), name + u" の this ポインタが有効ではありません");
    // Cleared before the next row, whose HasException check would otherwise be met by this row's
    // exception.
    ctx->ClearException();
    ctx->ReleaseObject(result);
    // The Structure receiver was made with length 0 and has no 8-byte record to look at.
    if (!colour) {
      // The receiver keeps its own record.
      const uint8_t* record = StructureRecord(self, 8);
      ASSERT_NE(record, nullptr);
      uint32_t words[2];
      std::memcpy(words, record, sizeof words);
      // These are the two words of a Color3D that no constructor call has changed. The number
      // arguments are all 7, so a constructor that wrote its record before refusing would show
      // here.
      EXPECT_EQ(words[0], 0xFFFFFFu);
      EXPECT_EQ(words[1], 0u);
    }
    for (KSObject* a : args) ctx->ReleaseObject(a);
    ctx->ReleaseObject(self);
  }
}

// The nine elements of m, or q's four, as text.
#define MATRIX_TEXT(m) \
  u"\"\" + " m u".m[0] + \",\" + " m u".m[1] + \",\" + " m u".m[2] + \",\" + " m u".m[3] + \",\" + " m u".m[4] + \",\" + " m u".m[5] + \",\" + " m u".m[6] + \",\" + " m u".m[7] + \",\" + " m u".m[8]"
// The argument must be a u"" literal, since it is joined to its neighbours by literal
// concatenation. The empty script string in front makes each + join text instead of adding the
// numbers.
#define QUATERNION_TEXT(q) u"\"\" + " q u".q0 + \",\" + " q u".q1 + \",\" + " q u".q2 + \",\" + " q u".q3"

// Vectors whose float sum of squares overflows (1e20 here) act as the unit
// vectors of their direction in every turn the scripts reach, as the
// double forms would; they once gave zero or NaN matrices and a zero axis.
TEST_F(Attack3D, HugeDirectionsActAsTheirUnitOnes) {
  // Both scripts of a row differ only in the length of the vector or quaternion. 1e20 squared is
  // 1e40, past the float maximum of about 3.4e38.
  struct Row {
    const char16_t* huge;
    const char16_t* unit;
  } rows[] = {
      {u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateForAngle(new Vector3D(1e20, 0, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateForAngle(new Vector3D(1, 0, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateForAngle(new Vector3D(0, -1e20, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateForAngle(new Vector3D(0, -1, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateByAngleOn(new Vector3D(0, 1e20, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1).rotateByAngleOn(new Vector3D(0, 1, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(5, 0, 0, 0, 5, 0, 0, 0, 5).vectorRotationOf(new Vector3D(1e20, 0, 0), new Vector3D(-1e20, 0, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(5, 0, 0, 0, 5, 0, 0, 0, 5).vectorRotationOf(new Vector3D(1, 0, 0), new Vector3D(-1, 0, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var e = m.cameraAngleOf(new Vector3D(0, 0, 10), new Vector3D(0, 0, 0), new Vector3D(0, 1e20, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var e = m.cameraAngleOf(new Vector3D(0, 0, 10), new Vector3D(0, 0, 0), new Vector3D(0, 1, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var e = m.cameraAngleOf(new Vector3D(0, 0, 1e20), new Vector3D(0, 0, 0), new Vector3D(0, 1, 0)); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(0, 0, 0, 0, 0, 0, 0, 0, 0); var e = m.cameraAngleOf(new Vector3D(0, 0, 1), new Vector3D(0, 0, 0), new Vector3D(0, 1, 0)); return " MATRIX_TEXT(u"m") u";"},
      {u"var m = new Matrix3D(5, 0, 0, 0, 5, 0, 0, 0, 5).magnifyOnVectorOf(new Vector3D(0, 1e20, 0), 2); return " MATRIX_TEXT(u"m") u";",
       u"var m = new Matrix3D(5, 0, 0, 0, 5, 0, 0, 0, 5).magnifyOnVectorOf(new Vector3D(0, 1, 0), 2); return " MATRIX_TEXT(u"m") u";"},
      {u"var q = new Quaternion(1, 0, 0, 0).setRodriguesRotaion(new Vector3D(0, 0, 1e20), 3.141592653589793); return " QUATERNION_TEXT(u"q") u";",
       u"var q = new Quaternion(1, 0, 0, 0).setRodriguesRotaion(new Vector3D(0, 0, 1), 3.141592653589793); return " QUATERNION_TEXT(u"q") u";"},
      {u"var q = new Quaternion(0, 1e20, 0, 0).normalize(); return " QUATERNION_TEXT(u"q") u";",
       u"var q = new Quaternion(0, 1, 0, 0).normalize(); return " QUATERNION_TEXT(u"q") u";"},
  };
  for (size_t i = 0; i < RowCount(rows); ++i) {
    const std::u16string unit = kavren_test::RunScript(ctx, rows[i].unit);
    // Both results are compared as text, so two equal NaN texts would pass the next check; this
    // one rules that out.
    EXPECT_EQ(unit.find(u"NAN"), std::u16string::npos) << i;
    EXPECT_EQ(kavren_test::RunScript(ctx, rows[i].huge), unit) << i;
  }
  // The quaternion's norm and inverse keep such a length too.
  const ScriptCase cases[] = {
      {u"var h = 1024.0 * 1024 * 1024 * 1024 * 1024 * 1024 * 1024; return new Quaternion(h, 0, 0, 0).norm() == h;", u"true"},
      {u"var k = 1024.0 * 1024 * 1024 * 1024 * 1024; var q = new Quaternion(1 / (k * k), 0, 0, 0).inverse(); return q.q0;",
       u"1."},
  };
  // In the first case h is 2^70: its square, 2^140, is past the float range, but h itself is exact
  // in a float, so == can be used. The second goes the other way: 2^-100 squared is 2^-200, which
  // a float rounds to zero.
  ExpectResults(cases, RowCount(cases));
}

// One matrix and one vector array used by two script threads (a context
// each) at once, the test's own references dropped while they run: each
// thread's references keep the records alive, every call finishes, and the
// heap count comes back balanced (the fixture).
TEST_F(Attack3D, TwoThreadsShareOneMatrixAndArray) {
  KSClass* cls = vm->FindClass(u"Matrix3D");
  ASSERT_NE(cls, nullptr);
  KSObject* matrix = ctx->NewObjectByClassName(u"Matrix3D", 1);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Nine floats of 4 bytes make the 36-byte record.
  std::memcpy(StructureRecord(matrix, 36), identity, sizeof identity);
  KSObject* points = ctx->NewObjectByClassName(u"Vector3D4", 4);
  ASSERT_NE(StructureRecord(points, 64), nullptr);
  std::atomic<int> started{0};
  std::atomic<int> failures{0};
  // Takes over one reference to each of m and p and releases both through its own context, which
  // therefore has to be deleted last.
  auto work = [&](KSObject* m, KSObject* p) {
    auto* own = new KSContext(vm, nullptr);
    started.fetch_add(1);
    for (int i = 0; i < 200; ++i) {
      KSObject* n = own->NewInteger(4, 7);
      // The same array is passed twice, and the count 4 in n is its full length.
      KSObject* args[] = {p, p, n};
      own->ReleaseObject(own->CallMethodOfClass(m, cls, u"transformVectors", args, 3, 0, nullptr));
      // The matrix is copied onto itself, while the other thread may be using the same record.
      KSObject* copyArgs[] = {m};
      own->ReleaseObject(own->CallMethodOfClass(m, cls, u"copy", copyArgs, 1, 0, nullptr));
      KSObject* vector = own->NewObjectByClassName(u"Vector3D", 1);
      KSObject* mulArgs[] = {vector};
      own->ReleaseObject(own->CallMethodOfClass(m, cls, u"mul", mulArgs, 1, 0, nullptr));
      // Checked once for the three calls, so a round adds at most one failure, and cleared so that
      // it is not counted again in the next round.
      if (own->HasException()) failures.fetch_add(1);
      own->ClearException();
      own->ReleaseObject(vector);
      own->ReleaseObject(n);
    }
    own->ReleaseObject(p);
    own->ReleaseObject(m);
    delete own;
  };
  std::vector<std::thread> threads;
  // AddRef runs here, on the test's thread, before the new thread starts, so each thread already
  // owns its references when the test drops its own below.
  for (int t = 0; t < 2; ++t) threads.emplace_back(work, KSObject::AddRef(matrix), KSObject::AddRef(points));
  while (started.load() < 2) std::this_thread::yield();
  ctx->ReleaseObject(matrix);
  ctx->ReleaseObject(points);
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The 3D natives give the same results to interpreted code and to code
// translated to bytecode and to native code: records, short operands,
// counts and the const rule pass through the compiled calls alike.
class Compiled3D : public Attack3D {
 protected:
  void SetUp() override {
    Attack3D::SetUp();
    bytecode = new ZCSMirel2::StandardVM;
  }
  // Stands in for NativesMachineTest's TearDown instead of calling it: the bytecode machine was
  // made inside the heap count and attached to vm, so it has to be deleted after vm is released
  // and before the count is checked.
  void TearDown() override {
    delete ctx;
    ctx = nullptr;
    vm->Reset();
    KSObject::ReleaseWithoutContext(vm);
    vm = nullptr;
    delete bytecode;
    HeapBalancedTest::TearDown();
  }
  ZCSMirel2::StandardVM* bytecode = nullptr;
};

TEST_F(Compiled3D, CompiledCallsMatchInterpretedOnes) {
  struct Row {
    const char16_t* name;
    const char16_t* body;
    // Worked examples: chain gives b = (1,2,3) + (1,2,3) - (1,1,1) = (1,3,5), so a.x + b.x is 2;
    // keepsW divides only x, y and z by 5, giving 0.6 as a float plus the untouched 9;
    // selfProduct's last element is 7*3 + 8*6 + 9*9 = 150. A leading ! marks the message of a
    // raised exception.
    const char16_t* result;
  } rows[] = {
      {u"length", u"Vector3D v = new Vector3D(3, 4, 0); return v.absolute();", u"5."},
      {u"chain", u"Vector3D a = new Vector3D(1, 2, 3); Vector3D b = a.clone(); b.add(a).sub(new Vector3D(1, 1, 1)); return a.x + b.x;",
       u"2."},
      {u"nullArgument", u"Vector3D a = new Vector3D(1, 2, 3); a.add(null); return 1;", u"!Vector3D.add 関数の引数が不正です"},
      {u"keepsW", u"Vector3D4 v = new Vector3D4(3, 4, 0, 9); v.normalize(); return v.x + v.w;", u"9.600000024"},
      {u"quaternion", u"Quaternion q = new Quaternion(new Matrix3D(-1, 0, 0, 0, -1, 0, 0, 0, 1)); return q.q3 + q.q0;", u"1."},
      {u"selfProduct", u"Matrix3D m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9); m.mul(m); return m.m[8];", u"150."},
      {u"matrix4", u"Matrix4D m = new Matrix4D(new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1), new Vector3D(1, 2, 3)); "
                   u"Vector3D4 v = m.mul(new Vector3D4(0, 0, 0, 1)); return v.x + v.y * 10 + v.z * 100 + v.w * 1000;",
       u"321."},
      {u"singular", u"Matrix3D m = new Matrix3D(1, 2, 3, 4, 5, 6, 7, 8, 9); m.inverse(); return m.m[0] + m.m[4];", u"0."},
      {u"huge", u"Matrix3D m = new Matrix3D(1, 0, 0, 0, 1, 0, 0, 0, 1); m.rotateForAngle(new Vector3D(1e20, 0, 0)); return m.m[2];",
       u"1."},
  };
  // Returns a borrowed pointer: the reference from GetMember is released here, and the script's
  // global variable keeps the function alive. Null if the name is missing or holds no function.
  auto function = [&](const std::u16string& name) {
    KSObject* value = vm->GetMember(ctx, name.c_str());
    auto* found = ks_cast<KSFunctionObject>(value ? value->GetObject() : nullptr);
    ctx->ReleaseObject(value);
    return found;
  };
  auto call = [&](const std::u16string& name) {
    KSFunctionObject* called = function(name);
    // Matches no row's result, so a missing function fails the comparison instead of crashing.
    if (!called) return std::u16string(u"(none)");
    KSObject* result = ctx->InvokeFunction(called, nullptr, nullptr, 0, 0, nullptr);
    // The text is taken before the exception is cleared and the result released.
    std::u16string text = ctx->HasException() ? u"!" + kavren_test::PendingMessage(ctx) : kavren_test::ObjectText(result);
    ctx->ClearException();
    ctx->ReleaseObject(result);
    return text;
  };
  vm->AttachBytecodeMachine(bytecode);
  for (uint8_t jit : {0, 1}) {
    // Each pass defines its own functions, such as lengthBytecode and lengthNative, so the second
    // does not run code compiled in the first.
    const std::u16string suffix = jit ? u"Native" : u"Bytecode";
    std::u16string script;
    for (const Row& row : rows) script += u"var " + std::u16string(row.name) + suffix + u" = function() { " + row.body + u" };\n";
    ASSERT_NE(vm->CompileScript(ctx, script.c_str(), u"values3d.ks"), nullptr);
    ASSERT_FALSE(ctx->HasException());
    // Run before the translation below, this checks the interpreter against the same expected
    // texts that the compiled code must give.
    for (size_t i = 0; i < RowCount(rows); ++i) EXPECT_EQ(call(rows[i].name + suffix), rows[i].result) << i;
    MSystem::SParserErrorLogger logger;
    vm->SetCompileEveryFunction(true);
    ASSERT_EQ(vm->TranslateToModule(0, jit, &logger), 0) << int{jit};
    for (size_t i = 0; i < RowCount(rows); ++i) {
      KSFunctionObject* compiled = function(rows[i].name + suffix);
      ASSERT_NE(compiled, nullptr);
      // Without this check, a function left untranslated would still give the right result through
      // the interpreter, and the comparison below would prove nothing.
      EXPECT_NE(compiled->GetPrototype(0)->GetCompiledCode(), KSFunctionPrototype::kNoCompiledCode) << i;
      EXPECT_EQ(call(rows[i].name + suffix), rows[i].result) << i << " jit " << int{jit};
    }
  }
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef MATRIX_TEXT
#undef QUATERNION_TEXT
