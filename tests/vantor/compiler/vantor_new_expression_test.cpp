// new expressions and class names in expressions compiled from sources and
// run: buffers of by-value types with their initialising loop, instances
// with their constructors, typed array and map literals, construction by
// Class(arguments), and the messages of each form.
#include "vantor_function_test.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_pointer.h"

namespace VantorCompilerTest {
namespace vantor_new_expression_test {

// Compiles script sources and single expressions that create objects, runs them and checks what
// they did. Source takes a whole text whose put calls leave numbers in Trace, while Evaluate
// compiles one expression, runs it and hands back the object for a closer look. Wrong forms are
// checked by the first error number, where 0 means that the text compiled. Classes declared by a
// Source stay known to later expressions of the same test.
class VantorNewExpression : public FunctionFixture {
 protected:
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors()[0]; }
  // The first error of a source, 0 when it compiled.
  int32_t ErrorOf(const std::u16string& text) {
    Source(text);
    return FirstError();
  }
  // The value of an expression compiled alone and run.
  LValue Evaluate(const std::u16string& text) {
    LFunctionObj* function = Expression(text);
    if (!function) {
      // ADD_FAILURE does not stop the test, so the caller goes on with a null value and has to
      // check the object before using it.
      ADD_FAILURE() << "not compiled: " << LString(m_messages).ToMultiByte();
      return LValue();
    }
    const auto run = Run(function);
    EXPECT_FALSE(run.exception);
    return run.value;
  }
  // A null object or one without a class gives "?", so a comparison fails instead of crashing.
  static std::u16string ClassNameOf(const LObject* object) {
    return object && object->m_class ? std::u16string(object->m_class->m_name) : u"?";
  }
};

TEST_F(VantorNewExpression, BuffersOfValues) {
  // sizeof of such a pointer is the byte size of its buffer: 1 * 4, 5 * 4, 3 * 8, and 0 for a
  // count of zero, which is allowed.
  Source(
      u"{ int* a = new int; put(sizeof(a));\n"
      u"  long n = 5; int* b = new int[n]; put(sizeof(b));\n"
      u"  double* d = new double[3]; put(sizeof(d));\n"
      u"  ubyte* e = new ubyte[0]; put(sizeof(e)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{4, 20, 24, 0}));
}

TEST_F(VantorNewExpression, FurtherDimensionsMakeADataArrayElement) {
  const LValue value = Evaluate(u"new int[2][3][4]");
  auto* pointer = dynamic_cast<LPointerObj*>(value.m_object.Ptr());
  ASSERT_NE(pointer, nullptr);
  // The count is in bytes. Only the first dimension counts elements; the others belong to the
  // element type, so 2 elements of int[3][4] at 48 bytes make 96.
  EXPECT_EQ(pointer->GetElementCount(), 96);
  auto* pointerClass = dynamic_cast<LPointerClass*>(pointer->m_class);
  ASSERT_NE(pointerClass, nullptr);
  LString name;
  pointerClass->GetElementTypeRef().GetTypeName(name);
  EXPECT_EQ(std::u16string(name), u"int[3][4]");
}

TEST_F(VantorNewExpression, TheInitialisingLoopStoresEveryElement) {
  // 8 * 7 = 56 shows that every element was set, p[7] that the last one was, and d[2] * 2 = 5 that
  // the value keeps its fraction. A count of zero must pass the loop without a store.
  Source(
      u"{ int* p = new int[8](7); long s = 0; for (int i = 0; i < 8; i++) s += p[i]; put(s); put(p[7]);\n"
      u"  long k = 3; double* d = new double[k](2.5); put((long)(d[2] * 2)); put(sizeof(d));\n"

      u"  long z = 0; int* none = new int[z](9); put(sizeof(none)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{56, 7, 5, 24, 0}));
  // Every innermost element of a data-array element.
  const LValue value = Evaluate(u"new int[2][3](9)");
  auto* pointer = dynamic_cast<LPointerObj*>(value.m_object.Ptr());
  ASSERT_NE(pointer, nullptr);
  ASSERT_EQ(pointer->GetElementCount(), 24);
  // LoadInteger takes a byte offset, so the six ints lie at 0, 4 and so on up to 20.
  for (int64_t i = 0; i < 6; i++) EXPECT_EQ(pointer->LoadInteger(i * 4, typeInt32), 9) << i;
}

TEST_F(VantorNewExpression, StructureElementsRunTheirConstructorInPlace) {
  // The constructor itself calls put, so the four leading 3s prove one run per element. Then 30 +
  // 30 = 60 and p[1].a = 3, and the single S adds 5 and 50.
  Source(
      u"struct S { long a; long b; S(long x) { a = x; b = x * 10; put(x); } }\n"
      u"{ long v = 3; S* p = new S[4](v); put(p[0].b + p[3].b); put(p[1].a); S* one = new S(5); put(one[0].b); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{3, 3, 3, 3, 60, 3, 5, 50}));
  // A structure without a fitting constructor names itself.
  Source(u"namespace Ns { struct T { long a; T(long x) { a = x; } } }\n{ Ns::T* p = new Ns::T[2](\"text\"); }");
  EXPECT_EQ(FirstError(), 100) << LString(Text()).ToMultiByte();
  EXPECT_TRUE(Said(u"Ns.T")) << LString(Text()).ToMultiByte();
}

TEST_F(VantorNewExpression, ClassInstancesAndTheirConstructors) {
  // E declares no constructor and can be made with or without parentheses. C[] makes an empty
  // array, hence the length 0.
  Source(
      u"class C { public long v; public C(long x) { v = x; } public long get() { return v; } }\n"
      u"class E { public long w() { return 8; } }\n"
      u"{ C c = new C(4); put(c.get()); E e = new E; put(e.w()); E f = new E(); put(f.w()); C[] list = new C[];\n"
      u"  put(list.length()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{4, 8, 8, 0}));
  const LValue list = Evaluate(u"new C[]");
  EXPECT_EQ(ClassNameOf(list.m_object.Ptr()), u"C[]");
}

TEST_F(VantorNewExpression, Messages) {
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // Error 68 covers each bad count: negative, fractional, a string, or a variable in a further
  // dimension. 61 and 60 are the missing closing bracket and parenthesis, 100 an initialiser that
  // does not fit, and empty parentheses count as one. M2[5] gives 61 because an array of class
  // instances takes no count. Among the large counts, 0x2000000000000000 * 8 is 2^64 and would
  // wrap to 0, and 0x20000000 * 4 is 2^31, one more than a signed 32-bit size holds.
  const Case cases[] = {
      {u"{ int* p = new int[-1]; }", 68},
      {u"{ long k = 2; int* p = new int[2][k]; }", 68},
      {u"{ int* p = new int[2.5]; }", 68},
      {u"{ int* p = new int[\"3\"]; }", 68},
      {u"{ int* p = new int[3; }", 61},
      {u"{ int* p = new int[8](1, 2); }", 100},
      {u"{ int* p = new int[8](); }", 100},
      {u"{ int* p = new int[8](1; }", 60},
      {u"class M1 { } { M1 m = new M1(3); }", 100},
      {u"class M2 { } { M2[] m = new M2[5]; }", 61},
      {u"{ Object o = new Nowhere(); }", 55},
      // Counts whose byte count would wrap or pass the largest buffer.
      {u"{ long* p = new long[0x2000000000000000]; }", 68},
      {u"{ int* p = new int[0x40000000][0x40000000]; }", 68},
      {u"{ int* p = new int[0x20000000]; }", 68},
      {u"{ int* p = new int[0xFFFFFFFFFFFFFFFF]; }", 68},
      {u"{ int* p = new int[2][0x7FFFFFFF][0x7FFFFFFF][0x7FFFFFFF]; }", 68},
      {u"{ int* p = new int[0x1000]; }", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(ErrorOf(c.text), c.error) << LString(Text()).ToMultiByte();
  }
}

TEST_F(VantorNewExpression, ARunTimeCountBeyondTheBufferRaises) {
  // The count sits in a variable, so the compiler cannot refuse it as it does the same constant;
  // the check has to raise when f runs.
  Source(u"long big = 0x2000000000000000;\nlong f() { long* p = new long[big]; return p[0]; }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  ASSERT_NE(Global(u"f"), nullptr);
  const auto run = Run(Global(u"f"));
  EXPECT_TRUE(run.exception);
}

TEST_F(VantorNewExpression, TypedArrayAndMapLiterals) {
  // Foo has to be declared before the expressions below are compiled.
  Source(u"class Foo { public long n; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  const LValue array = Evaluate(u"Array<Foo>[Foo(), Foo()]");
  ASSERT_TRUE(array.m_object);
  EXPECT_EQ(ClassNameOf(array.m_object.Ptr()), u"Foo[]");
  EXPECT_EQ(array.m_object->GetElementCount(), 2);
  // Without a bracket after it the type name is a value itself: the very class object that
  // GetArrayClassOf returns.
  const LValue named = Evaluate(u"Array<Foo>");
  EXPECT_EQ(named.m_object.Ptr(), m_vm->GetArrayClassOf(m_vm->m_globalNamespace->GetLocalClassAs(u"Foo")));
  const LValue map = Evaluate(u"Map<Foo>{a: Foo()}");
  ASSERT_TRUE(map.m_object);
  EXPECT_EQ(map.m_object->GetElementCount(), 1);
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // The element type must be a known class: int and Nowhere are refused with 69 for Array, and int
  // with 70 for Map. 63 is the missing closing angle bracket.
  const Case cases[] = {
      {u"Array<int>", 69},
      {u"Map<int>", 70},
      {u"Map<Foo", 63},
      {u"Array<Nowhere>", 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    EXPECT_EQ(Expression(c.text), nullptr);
    EXPECT_TRUE(HasMessage(c.error)) << LString(m_messages).ToMultiByte();
  }
}

TEST_F(VantorNewExpression, ConstructionByClassName) {
  // Naming a structure like a function yields a pointer to a new one: 1 * 10 + 2 = 12, and two
  // longs take 16 bytes. Plain has no constructor, so its x comes from the field initialiser.
  Source(
      u"struct Point { long x; long y; Point(long a, long b) { x = a; y = b; } }\n"
      u"struct Plain { long x = 4; }\n"
      u"{ Point* p = Point(1, 2); put(p[0].x * 10 + p[0].y); put(sizeof(p)); Plain* q = Plain(); put(q[0].x); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{12, 16, 4}));
  // One argument for two parameters fits no constructor, and the message must name the structure.
  Source(u"struct Pt1 { long x; Pt1(long a, long b) { x = a; } }\n{ Pt1* p = Pt1(1); }");
  EXPECT_EQ(FirstError(), 100);
  EXPECT_TRUE(Said(u"Pt1")) << LString(Text()).ToMultiByte();
}

TEST_F(VantorNewExpression, AnAbstractClassIsReportedAndStillMade) {
  Source(u"class Shape { public abstract long area(); }\nObject made() { return Shape(); }");
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], 137) << LString(Text()).ToMultiByte();
  // The function exists in spite of the error, since reporting 137 does not drop the code around
  // it.
  ASSERT_NE(Global(u"made"), nullptr);
  // The statement went on to its object: only 137 was reported.
  EXPECT_EQ(Errors().size(), 1u) << LString(Text()).ToMultiByte();
}

TEST_F(VantorNewExpression, TaskBlocks) {
  LClass* task = m_vm->GetTaskClassAs(LType(typeInt32));
  ASSERT_NE(task, nullptr);
  // What a task block compiles to depends on the task class having a begin function, so the test
  // asks the class first and expects either a clean compile or error 102 naming begin.
  const bool hasBegin = task->m_functionTable.FindVariation(u"begin") != nullptr;
  Source(u"Object start() { return Task<int>{ return 1; }; }");
  if (!hasBegin) {
    EXPECT_EQ(FirstError(), 102) << LString(Text()).ToMultiByte();
    EXPECT_TRUE(Said(u"begin")) << LString(Text()).ToMultiByte();
  } else {
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  }
  // A capture list before the block; a bad result type.
  Source(u"Object start2() { long a = 1; return Task<long>[a]{ return a; }; }");
  if (!hasBegin) {
    EXPECT_EQ(FirstError(), 102) << LString(Text()).ToMultiByte();
  }
  // Any error will do for an unknown result type.
  EXPECT_NE(ErrorOf(u"Object start3() { return Task<Nowhere>{ return 1; }; }"), 0);
  // The unclosed type gives 63 whether or not begin exists, so it has to be noticed before begin
  // is looked up.
  EXPECT_EQ(ErrorOf(u"Object start4() { return Task<int{ return 1; }; }"), 63);
}

}  // namespace
}  // namespace VantorCompilerTest
