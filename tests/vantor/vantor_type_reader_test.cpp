// Reading type expressions from text, and the literal constants the reader
// takes array lengths from.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_type_reader_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;

// Runs the reader against a fresh machine while a recording compiler stands on the thread.
// NextTypeExpr is given no compiler, so its reports reach m_compiler as the current one. The
// reports pile up over a test, which is why the tests clear m_reports before checking the codes of
// the next text.
class VantorTypeReader : public BalancedTest {
 protected:
  void SetUp() override {
    // The base class is set up first and torn down last, so the machine and the compiler live
    // entirely within the span it covers.
    BalancedTest::SetUp();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
    m_compiler = new RecordingCompiler();
  }
  void TearDown() override {
    // The compiler goes before the machine, in reverse order of creation.
    delete m_compiler;
    LPtr<LVirtualMachine>::Release(m_vm);
    BalancedTest::TearDown();
  }
  // Reads text; ok tells success, index where the parser stopped.
  struct Read {
    bool ok;
    uint32_t index;
    LType type;
  };
  // Reads one type from the start of the text, with no scope list. The index and the type are
  // returned after a failure too, so a test can check that the parser went back to 0. With arrays
  // off, brackets are left unread; with instantiate off, a generic instance that does not exist
  // yet is not made.
  Read ReadType(const char16_t* text, bool report = true, bool arrays = true, bool instantiate = true) {
    LStringParser parser(text);
    Read read{false, 0, LType()};
    read.ok = parser.NextTypeExpr(read.type, report, m_vm, nullptr, arrays, instantiate);
    read.index = parser.GetIndex();
    return read;
  }
  // A type without class gives an empty name, so a failed read shows up as a mismatch and not as a
  // null access.
  std::u16string ClassName(const LType& type) { return type.m_class ? std::u16string(type.m_class->m_name) : u""; }
  LVirtualMachine* m_vm = nullptr;
  RecordingCompiler* m_compiler = nullptr;
};

TEST_F(VantorTypeReader, PrimitivesPointersAndConst) {
  Read r = ReadType(u"int");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_code, typeInt32);
  r = ReadType(u"const int*");
  ASSERT_TRUE(r.ok);
  // A const before the type belongs to the pointed int and selects another pointer class, leaving
  // the modifiers empty. A const after the star keeps the class int* and is stored as a modifier
  // of the type itself.
  EXPECT_EQ(r.type.m_class, m_vm->GetClassAs(u"const int*"));
  EXPECT_EQ(r.type.m_modifiers, 0u);
  r = ReadType(u"int* const");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_class, m_vm->GetClassAs(u"int*"));
  EXPECT_EQ(r.type.m_modifiers, modifierConst);
  r = ReadType(u"void*");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_class, m_vm->GetBuiltInClassAt(builtInVoidPointer));
  // "void" ends the expression: the brackets are the caller's.
  r = ReadType(u"void[]");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.index, 4u);
  EXPECT_TRUE(r.type.IsPlainObject());
  EXPECT_TRUE(m_compiler->m_reports.empty());
}

TEST_F(VantorTypeReader, DataArraysAndTheirLengths) {
  Read r = ReadType(u"int[3][2]");
  ASSERT_TRUE(r.ok);
  auto* data = dynamic_cast<LDataArrayClass*>(r.type.m_class);
  ASSERT_NE(data, nullptr);
  // The dimensions keep the order of the text, with the outermost first.
  EXPECT_EQ(data->GetDimensions(), (std::vector<uint32_t>{3, 2}));
  EXPECT_EQ(data->GetElementTypeRef().m_code, typeInt32);
  // The class name is rebuilt with the length in decimal, so 0x10 and 16 name the same class.
  EXPECT_EQ(ClassName(ReadType(u"int[0x10]").type), u"int[16]");
  EXPECT_TRUE(m_compiler->m_reports.empty());

  // param1 is the offending length as the report prints it. For int[65536][65536] the whole is
  // 65536 * 65536 * 4 bytes, or 2^34, and for long[0x7FFFFFFF] it is just below 2^34, so both pass
  // 32 bits although each single length fits.
  struct Case {
    const char16_t* text;
    int32_t code;
    const char16_t* param1;
  } cases[] = {
      {u"int[0]", 22, u"0"},
      {u"int[-1]", 22, u"-1"},
      {u"int[4", 61, u""},
      // Cut to 32 bits first: the low half is 0.
      {u"int[0x100000000]", 22, u"4294967296"},
      // The whole would pass a 32-bit layout.
      {u"int[65536][65536]", 22, u"65536"},
      {u"long[0x7FFFFFFF]", 22, u"2147483647"},
  };
  for (const Case& c : cases) {
    m_compiler->m_reports.clear();
    r = ReadType(c.text);
    // Six units can be taken from every text: the shortest, "int[4", has five and its terminator.
    EXPECT_FALSE(r.ok) << std::string(c.text, c.text + 6);
    EXPECT_EQ(r.index, 0u);
    ASSERT_FALSE(m_compiler->m_reports.empty());
    // The last report is compared, since a warning about the length may come before the error that
    // ends the reading.
    EXPECT_EQ(m_compiler->m_reports.back().code, c.code);
    EXPECT_EQ(m_compiler->m_reports.back().param1, c.param1);
  }
  // A length above 0xFFFFFFF warns, then stands with its low 32 bits.
  m_compiler->m_reports.clear();
  // With one-byte elements the array takes 0x10000010 bytes, which still fits a 32-bit layout, so
  // the warning is the only report.
  r = ReadType(u"byte[0x10000010]");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{23});
  // Without reporting, a non-positive length counts as 1.
  m_compiler->m_reports.clear();
  r = ReadType(u"int[0]", false);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_class, m_vm->GetClassAs(u"int[1]"));
  // Being quiet relaxes the non-positive length but not the size limit: an array too large for the
  // layout fails either way.
  EXPECT_FALSE(ReadType(u"int[65536][65536]", false).ok);
  EXPECT_TRUE(m_compiler->m_reports.empty());
  // Arrays not allowed: the brackets stay.
  r = ReadType(u"int[3]", true, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.index, 3u);
}

TEST_F(VantorTypeReader, ObjectArraysMapsAndGenerics) {
  // Array elements must be objects. A primitive argument fails the whole expression, and the
  // report names it in param1.
  Read r = ReadType(u"Array<int>");
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(m_compiler->Codes(), std::vector<int32_t>{69});
  EXPECT_EQ(m_compiler->m_reports[0].param1, u"int");
  m_compiler->m_reports.clear();
  // The const of an element type is reported but does not stop the reading. It is dropped, so the
  // result is the very class that Array<String> has.
  r = ReadType(u"Array<const String>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{86});
  EXPECT_EQ(r.type.m_class, m_vm->GetArrayClassOf(m_vm->GetStringClass()));
  m_compiler->m_reports.clear();
  r = ReadType(u"Map<String>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"Map<String>");
  r = ReadType(u"String[]");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"String[]");
  r = ReadType(u"String[][]");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"String[][]");
  // An array of arrays derives directly from the generic Array class, not from String[].
  EXPECT_EQ(r.type.m_class->GetSuperClass(), m_vm->GetArrayClass());
  r = ReadType(u"Array");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_class, m_vm->GetArrayClass());
  // Unlike Array, Task accepts a primitive as its argument.
  r = ReadType(u"Task<int>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"Task<int>");
  r = ReadType(u"Thread<String>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"Thread<String>");
  EXPECT_TRUE(m_compiler->m_reports.empty());
  r = ReadType(u"Map<String");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{63});
  m_compiler->m_reports.clear();
  r = ReadType(u"Undefined");
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(m_compiler->Codes(), std::vector<int32_t>{55});
  EXPECT_EQ(m_compiler->m_reports[0].param0, u"Undefined");
}

TEST_F(VantorTypeReader, FunctionTypes) {
  Read r = ReadType(u"Function<int(int,int)>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"Function<int(int,int)>");
  EXPECT_EQ(r.type.m_class->GetSuperClass(), m_vm->GetFunctionClass());
  EXPECT_TRUE(m_compiler->m_reports.empty());
  // The missing comma is reported, yet the reading goes on and succeeds. A true result therefore
  // does not mean that nothing was reported.
  r = ReadType(u"Function<int(int int)>");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{79});
  m_compiler->m_reports.clear();
  r = ReadType(u"Function<long()>");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(ClassName(r.type), u"Function<long()>");
  // A prototype that does not read is passed over up to its '>'.
  r = ReadType(u"Function<int>");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.type.m_class, m_vm->GetFunctionClass());
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{78});
  m_compiler->m_reports.clear();
  // With no '>' left to skip to, there is no fallback to the plain Function class: the reading
  // fails and the index returns to the start.
  r = ReadType(u"Function<int;");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.index, 0u);
  // A prototype with an owner class and captured types.
  LStringParser parser(u"void(int)[long] const String rest");
  LPrototype prototype;
  // The parts come in a fixed order: return type, arguments, captured types in brackets, const,
  // owner class. The const here marks the method and is not part of the owner's type.
  ASSERT_TRUE(parser.ParsePrototype(prototype, true, m_vm, nullptr));
  EXPECT_EQ(prototype.m_ownerClass, m_vm->GetStringClass());
  EXPECT_TRUE(prototype.IsConstMethod());
  ASSERT_EQ(prototype.m_captureTypes.size(), 1u);
  EXPECT_EQ(prototype.m_captureTypes[0].m_code, typeInt64);
  ASSERT_EQ(prototype.m_arguments.size(), 1u);
  // Brackets not followed by a class are left for the caller.
  LStringParser open(u"void()[int] 5");
  LPrototype second;
  ASSERT_TRUE(open.ParsePrototype(second, true, m_vm, nullptr));
  // Index 6 is just behind "void()". The list [int] reads well by itself, but as no class follows
  // it the parser steps back in front of the bracket.
  EXPECT_EQ(open.GetIndex(), 6u);
  EXPECT_EQ(second.m_ownerClass, nullptr);
}

TEST_F(VantorTypeReader, GenericInstancesAndNames) {
  LGenericDecl pair;
  pair.scope = LPtr<LNamespace>(m_vm->GetGlobalNamespace());
  pair.name = u"Pair";
  pair.parameterNames = {LString(u"A"), LString(u"B")};
  pair.kind = 5;
  // Defined in the global namespace, the generic is found by its plain name even though ReadType
  // passes no scopes.
  m_vm->m_globalNamespace->DefineGenericAs(u"Pair", pair);
  // Inside element types and generic arguments instances are made as the
  // outer type's are: not at all without instantiation, else with it.
  Read r = ReadType(u"Array<Pair<int,String>>", true, true, false);
  EXPECT_FALSE(r.ok);
  // The first report is the one that matters here: it tells that Pair<int,String> does not exist
  // and may not be made. The failure of the outer Array can add others after it.
  EXPECT_EQ(m_compiler->m_reports.front().code, 76);
  m_compiler->m_reports.clear();
  Read made = ReadType(u"Array<Pair<int,String>>");
  EXPECT_TRUE(made.ok);
  EXPECT_TRUE(made.type.IsArrayObject());
  // The inner instance is now registered with the machine under its full name, so later reads can
  // find it.
  EXPECT_NE(m_vm->GetClassAs(u"Pair<int,String>"), nullptr);
  EXPECT_TRUE(m_compiler->m_reports.empty());
  std::vector<LType> types;
  LString instance;
  LStringParser parser(u"<int, String>");
  ASSERT_TRUE(parser.ParseGenericArgs(types, instance, true, LString(u"Pair"), m_vm, nullptr));
  // The instance name is built from the types read and not copied from the text, so the blank
  // after the comma disappears and the spelling matches the registered class.
  EXPECT_EQ(std::u16string(instance), u"Pair<int,String>");
  EXPECT_EQ(types.size(), 2u);
  LStringParser none(u"int");
  EXPECT_FALSE(none.ParseGenericArgs(types, instance, true, LString(u"Pair"), m_vm, nullptr));
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{74});
  // Qualified names reach classes inside namespaces.
  auto* outer = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Outer");
  m_vm->m_globalNamespace->AddObjectAs(u"Outer", outer);
  // Gives up the reference from new. The namespace that took the object keeps it alive, and outer
  // is still used below, so this must come after AddObjectAs. The same order holds for inner.
  LPtr<LNamespace>::Release(outer);
  auto* inner = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"Inner");
  outer->AddClassAs(u"Inner", inner);
  LPtr<LClass>::Release(inner);
  EXPECT_EQ(ReadType(u"Outer.Inner").type.m_class, inner);
  EXPECT_EQ(ReadType(u"Outer::Inner").type.m_class, inner);
  EXPECT_EQ(ReadType(u"const Outer.Inner").type.m_modifiers, modifierConst);
  EXPECT_FALSE(ReadType(u"Outer.Missing").ok);
  // A type alias.
  m_vm->m_globalNamespace->DefineTypeAs(u"Size", LType(typeUint64));
  // The alias is resolved while reading: the result has the code of the target type and no trace
  // of the name Size.
  EXPECT_EQ(ReadType(u"Size").type.m_code, typeUint64);
}

TEST_F(VantorTypeReader, FailuresRestoreTheIndexAndStayQuietWithoutReport) {
  // The texts fail at different depths, from the first character to well inside the brackets, and
  // each must leave the index at 0 so that a caller can try another reading of the same text.
  for (const char16_t* text : {u"123", u"(", u"", u"Undefined", u"Array<int>", u"int[4"}) {
    Read r = ReadType(text, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.index, 0u);
  }
  EXPECT_TRUE(m_compiler->m_reports.empty());
  // With report: a missing type is 72 and the type becomes the plain object.
  LStringParser parser(u"123");
  // Starts as int so that the change to the plain object can be seen. A failed read does not leave
  // the old type in place.
  LType type(typeInt32);
  EXPECT_FALSE(parser.NextTypeExpr(type, true, m_vm, nullptr, true, true));
  EXPECT_TRUE(type.IsPlainObject());
  EXPECT_EQ(m_compiler->Codes(), std::vector<int32_t>{72});
}

TEST_F(VantorTypeReader, DeepNestingFailsWithoutCrashing) {
  std::u16string text;
  // The nesting limit lies somewhere between the 20 levels that read below and these 100. Going
  // past it is reported first as a missing type, 72.
  for (int32_t i = 0; i < 100; i++) text += u"Array<";
  text += u"String";
  for (int32_t i = 0; i < 100; i++) text += u">";
  Read r = ReadType(text.c_str());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.index, 0u);
  EXPECT_EQ(m_compiler->m_reports.front().code, 72);
  // Within the limit the same shape reads.
  std::u16string shallow;
  for (int32_t i = 0; i < 20; i++) shallow += u"Array<";
  shallow += u"String";
  for (int32_t i = 0; i < 20; i++) shallow += u">";
  m_compiler->m_reports.clear();
  EXPECT_TRUE(ReadType(shallow.c_str()).ok);
  EXPECT_TRUE(m_compiler->m_reports.empty());
  // Nested Function prototypes as well.
  std::u16string functions;
  // These prototypes are never closed, so the text cannot read in any case. What counts is that
  // the parser returns at all, and does not use up the stack with one set of calls for each of the
  // 2000 levels.
  for (int32_t i = 0; i < 2000; i++) functions += u"Function<int(";
  EXPECT_FALSE(ReadType(functions.c_str(), false).ok);
}

// --- literal constants ---

TEST(VantorConstExpr, NumberLiterals) {
  RecordingCompiler compiler;
  // The code is the type chosen for the literal. 4294967296 is 2^32 and needs int64, while
  // -2147483648 stays int32 because the sign is taken into account before the width is chosen. A
  // plain leading 0 means octal, so 017 is 15, whereas 0t19 is decimal.
  struct Case {
    const char16_t* text;
    int32_t code;
    int64_t value;
  } cases[] = {
      {u"0", typeInt32, 0},          {u"-1", typeInt32, -1},        {u"+7", typeInt32, 7},
      {u"0x10", typeInt32, 16},      {u"0X1f", typeInt32, 31},      {u"0b101", typeInt32, 5},
      {u"0B11", typeInt32, 3},       {u"0o17", typeInt32, 15},      {u"017", typeInt32, 15},
      {u"0t19", typeInt32, 19},      {u"4294967296", typeInt64, 4294967296LL},
      {u"-2147483648", typeInt32, INT32_MIN},
  };
  for (const Case& c : cases) {
    LValue value;
    const std::u16string text = c.text;
    ASSERT_TRUE(LCompiler::ParseNumberLiteral(value, text.data(), text.size())) << std::string(text.begin(), text.end());
    EXPECT_EQ(value.m_type.m_code, c.code) << std::string(text.begin(), text.end());
    EXPECT_EQ(value.AsInteger(), c.value) << std::string(text.begin(), text.end());
  }
  EXPECT_TRUE(compiler.m_reports.empty());
  LValue value;
  const std::u16string fraction = u"2.5e1";
  ASSERT_TRUE(LCompiler::ParseNumberLiteral(value, fraction.data(), fraction.size()));
  EXPECT_EQ(value.m_type.m_code, typeDouble);
  // 25 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(value.AsDouble(), 25.0);
  // A wrong digit is not a false result: the call returns true with the value 0, and only report
  // 91 tells that the literal was bad. 09 belongs here because its leading 0 makes it octal.
  for (const char16_t* bad : {u"0b2", u"09", u"0xG", u"12a"}) {
    compiler.m_reports.clear();
    const std::u16string text = bad;
    ASSERT_TRUE(LCompiler::ParseNumberLiteral(value, text.data(), text.size()));
    EXPECT_EQ(value.AsInteger(), 0);
    EXPECT_EQ(compiler.Codes(), std::vector<int32_t>{91});
  }
  // False is kept for text that is no number at all, and for an empty one.
  EXPECT_FALSE(LCompiler::ParseNumberLiteral(value, u"x", 1));
  EXPECT_FALSE(LCompiler::ParseNumberLiteral(value, nullptr, 0));
}

TEST(VantorConstExpr, ConstantTexts) {
  RecordingCompiler compiler;
  LValue value;
  // All calls write into the same value, so each check must come before the next eval.
  auto eval = [&](const std::u16string& text) { return LCompiler::EvalConstExpr(value, text.data(), text.size()); };
  EXPECT_TRUE(eval(u" true "));
  EXPECT_EQ(value.m_type.m_code, typeBoolean);
  EXPECT_TRUE(value.AsBoolean());
  EXPECT_TRUE(eval(u"null"));
  EXPECT_TRUE(value.IsNullObject());
  // The script text holds a backslash and a t, which the evaluator turns into one tab character.
  EXPECT_TRUE(eval(u"\"a\\tb\""));
  LString text;
  value.AsString(text);
  EXPECT_EQ(std::u16string(text), u"a\tb");
  EXPECT_TRUE(eval(u"1.5e-1"));
  EXPECT_EQ(value.AsDouble(), 0.15);
  EXPECT_TRUE(eval(u"-0x10"));
  EXPECT_EQ(value.AsInteger(), -16);
  // Whole expressions fold now, through the current machine.
  VantorTest::TestMachine machine;
  EXPECT_TRUE(eval(u"1 + 2 * 3"));
  EXPECT_EQ(value.AsInteger(), 7);
  // A failure also overwrites the value: the 7 from the sum is gone and a null object that reads
  // as 0 stands in its place. In the last text the closing quote is escaped, so the string never
  // ends.
  for (const char16_t* other : {u"x", u"\"a\" \"b\"", u"", u"\"open\\\""}) {
    EXPECT_FALSE(eval(other));
    EXPECT_TRUE(value.IsNullObject());
    EXPECT_EQ(value.AsInteger(), 0);
  }
}

}  // namespace

namespace vantor_type_reader_test {

TEST_F(VantorTypeReader, HostileTexts) {
  // A name outside the BMP is one word, reported whole.
  Read r = ReadType(u"\U0001D49C[]");
  EXPECT_FALSE(r.ok);
  ASSERT_FALSE(m_compiler->m_reports.empty());
  EXPECT_EQ(m_compiler->m_reports.back().param0, u"\U0001D49C");
  m_compiler->m_reports.clear();
  // Null entries in the scope list are skipped.
  std::vector<LNamespace*> scopes{nullptr, m_vm->m_globalNamespace.Ptr(), nullptr};
  LStringParser parser(u"String[]");
  LType type;
  EXPECT_TRUE(parser.NextTypeExpr(type, true, m_vm, &scopes, true, true));
  EXPECT_EQ(type.m_class, m_vm->GetArrayClassOf(m_vm->GetStringClass()));
  // No machine: nothing reads, nothing crashes.
  LStringParser alone(u"int*");
  EXPECT_FALSE(alone.NextTypeExpr(type, false, nullptr, nullptr, true, true));
  EXPECT_EQ(alone.GetIndex(), 0u);
  // Huge and negative lengths, a length that is not a literal, text cut
  // anywhere inside an expression.
  for (const char16_t* text : {u"int[99999999999999999999]", u"int[-0x8000000000000000]", u"int[n]", u"int[",
                               u"Map<", u"Function<int(", u"Function<int(int,", u"Task<", u"const", u"int*const*",
                               u"Array<Array<int[2]>>", u"String::", u"String.Array"}) {
    r = ReadType(text);
    // Some of these texts may read and some may not. The loop asks only that the parser returns,
    // and that a failure puts the index back.
    if (!r.ok) {
      EXPECT_EQ(r.index, 0u) << std::string(text, text + 4);
    }
  }
}

// Readers on many threads at once agree on the classes they make.
TEST_F(VantorTypeReader, ThreadsReadingTheSameTypes) {
  // Sized before the threads start, so each thread writes its own element without a lock and the
  // vector never moves.
  std::vector<LClass*> seen(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); t++) {
    // The index is captured by value because the loop goes on changing it. What is captured by
    // reference outlives the threads, since they are joined below.
    threads.emplace_back([&, t] {
      LClass* first = nullptr;
      for (int32_t i = 0; i < 200; i++) {
        LStringParser parser(u"Map<Function<long(int[7][9])>[]>");
        LType type;
        // A failed or differing read just ends the thread and leaves its slot null, which the
        // checks after the join turn into a test failure.
        if (!parser.NextTypeExpr(type, false, m_vm, nullptr, true, false)) return;
        if (!first) first = type.m_class;
        if (type.m_class != first) return;
      }
      seen[t] = first;
    });
  }
  // All threads must have ended before seen is read. Beyond agreeing within itself, each thread
  // must have got the same class as the first one.
  for (std::thread& thread : threads) thread.join();
  for (LClass* cls : seen) {
    EXPECT_NE(cls, nullptr);
    EXPECT_EQ(cls, seen[0]);
  }
}

}  // namespace

namespace vantor_type_reader_test {

// Without a compiler on the thread a generic is instantiated through a
// temporary one, which is gone again afterwards.
TEST(VantorTypeReaderAlone, InstantiationThroughATemporaryCompiler) {
  // Counted before the machine exists and compared after the inner block has destroyed the
  // machine, the declaration and the parser, so a block left over from the temporary compiler or
  // the instance would show.
  const int64_t live = Object::LiveBlocks();
  {
    LPtr<LVirtualMachine> vm(new LVirtualMachine());
    vm->Initialize();
    vm->SetCurrent();
    LGenericDecl box;
    box.scope = LPtr<LNamespace>(vm->GetGlobalNamespace());
    box.name = u"Box";
    box.parameterNames = {LString(u"T")};
    box.kind = 7;
    vm->m_globalNamespace->DefineGenericAs(u"Box", box);
    // The test makes sense only without a current compiler, otherwise the reader would use that
    // one and no temporary compiler would be needed.
    ASSERT_EQ(LCompiler::GetCurrent(), nullptr);
    LStringParser parser(u"Box<int>");
    LType type;
    // The result is not looked at here. The checks that follow are that the thread has no compiler
    // again and that the type got no class.
    parser.NextTypeExpr(type, true, vm.Ptr(), nullptr, true, true);
    EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
    // A namespace instance is no type: the reading fails with the index kept.
    EXPECT_EQ(type.m_class, nullptr);
  }
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
