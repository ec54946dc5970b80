// Hostile sources for the Kavren compiler core: what it compiles must run
// as the interpreter runs the same function, and what it refuses must be
// left to the interpreter untouched (no pending exception, no side effect,
// no reference taken or lost).
#include <limits>
#include <string>

#include "kavren/ks_class.h"
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"

namespace qlncs_kavren_compiler_attack_test {

using Kavren::KSCompiler;
using Kavren::KSObject;

// Adds to the compiled-run bench what a comparison with the interpreter needs. Evaluate turns a
// source into a function object, Arguments makes one value for each parameter, and
// CheckAgainstInterpreter runs the function interpreted, compiles the same prototype behind a
// fresh caller stub and runs that too. Both runs get the same argument objects, so messages,
// reference counts and live mappers can be compared directly. The caller owns what Evaluate
// returns and releases it; the scripts stay with the test until TearDown.
class CompilerAttackTest : public kavren_test::CompiledRunTest {
 protected:
  // A bigger stack block than the bench's, for large frames.
  void GrowStack(uint32_t length) {
    // Replaces the stack block the fixture's SetUp made, at the bench's own base address. The
    // stub's pushes happen when the code runs, so this may come before or after NewBuilder but has
    // to come before Run.
    bench->stack->Allocate(length, vm_test::ProcessorBench::kStackBase);
    // Pushes move downwards, so an empty stack starts one past the block's last byte: with a
    // length of 4096 the pointer is the base plus 4096. The old pointer belonged to the old block
    // and must not be kept.
    bench->context->m_registers[KSCompiler::kSp] =
        ZCSMirel2::MakeAddress(bench->stackSegment, vm_test::ProcessorBench::kStackBase + length);
    // Drops the address translations cached for the replaced block; the next push would otherwise
    // go through them.
    bench->RefreshStack();
  }
  // The source's result, or null when it does not parse or run; the
  // script is kept until TearDown.
  KSObject* Evaluate(const std::u16string& source) {
    // The script is owned here until one of two things happens: a failed parse releases it at
    // once, or a successful one hands it to m_scripts.
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    // Any non-zero answer counts as a source that does not parse. The pending exception is cleared
    // as well, since later checks read a pending exception as the compiler's doing.
    if (script->CompileParser(ks, parser, &tracer) != 0) {
      ks->ClearException();
      script->Release();
      return nullptr;
    }
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* result = ks->RunCode(code, nullptr);
    // A source that raises while it runs leaves no trace in the context, so the caller learns of
    // it from the result alone.
    ks->ClearException();
    // Reached by parsed scripts only. The failing path has already released its script, and
    // TearDown would release it a second time if it were listed here.
    m_scripts.push_back(script);
    return result;
  }
  void TearDown() override {
    // This has to precede the base TearDown, which deletes the context, resets the machine and
    // then compares the heap's used blocks with the count taken in SetUp. A script still held at
    // that point would show up as a leak.
    for (Kavren::KSScript* script : m_scripts) script->Release();
    CompiledRunTest::TearDown();
  }
  // Arguments for the prototype: the kinds given (t text, i integer,
  // r real, n null, p typed pointer onto a 16-byte buffer), else texts.
  std::vector<KSObject*> Arguments(Kavren::KSFunctionPrototype* prototype) {
    // Each value is made with one reference, which passes to the caller. The compiled function
    // merely borrows it.
    std::vector<KSObject*> arguments;
    for (uint32_t i = 0; i < prototype->GetParameterCount(); ++i) {
      // A kinds string shorter than the parameter list is filled up with texts, so an empty one
      // makes every argument the text "abc". "irt" gives an integer, a real and a text.
      const char kind = i < m_kinds.size() ? m_kinds[i] : 't';
      KSObject* a = nullptr;
      // 2^40 does not fit in 32 bits and its low 32 bits are all zero, so a conversion to a narrow
      // integer parameter really has to drop something.
      if (kind == 'i') a = ks->NewInteger(1LL << 40, 7);
      if (kind == 'r') a = ks->NewNumber(2.75);
      if (kind == 'n') a = ks->NewPointer(nullptr, ks->GetObjectClass());
      if (kind == 'p') {
        // The typed pointer takes over the buffer's first reference. Releasing the argument later
        // frees both, which is why the buffer is not released on its own.
        auto* buffer = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
        EXPECT_TRUE(buffer->Allocate(16));
        a = ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, 0, 16,
                                     ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
      }
      // Kind 't' and letters without a branch above leave a null, which becomes the text here.
      arguments.push_back(a ? a : ks->NewString(u"abc"));
    }
    return arguments;
  }
  // One letter per parameter, read by Arguments. It keeps its value between calls, so a test that
  // loops over cases sets it anew for each case before CheckAgainstInterpreter.
  std::string m_kinds;
  // Compiles the function and, when the compiler takes it, runs it as the
  // interpreter does. A refusal leaves nothing pending.
  // Returns whether it compiled; expectCompiled -1 takes either.
  bool CheckAgainstInterpreter(KSObject* fn, Kavren::KSClass* owner, const std::string& what,
                               int expectCompiled) {
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    EXPECT_NE(function, nullptr) << what;
    // EXPECT_NE records the failure but does not leave the method, so the return is needed before
    // the prototype is read.
    if (!function) return false;
    Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
    std::vector<KSObject*> arguments = Arguments(prototype);
    // Taken before either run, so a mapper left behind by the interpreted or by the compiled run
    // makes the count at the end differ.
    const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
    std::vector<int32_t> counts;
    for (KSObject* a : arguments) counts.push_back(a->GetRefCount());
    // The interpreter goes first and sets the standard. It gets the very objects the compiled code
    // gets afterwards, so it too must leave their counts unchanged.
    KSObject* interpreted = ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    // Taking the message also clears the exception. The compile then starts with nothing pending,
    // and what is pending after it can only be its own.
    const std::u16string interpretedMessage = TakeMessage();
    // The value itself is not compared: the functions passed to this method hold declarations and
    // no return, and the compiled run is expected to give 0, the null object.
    ks->ReleaseObject(interpreted);
    std::vector<uint64_t> words;
    // The arguments travel as plain object addresses. The stub pushes them from last to first,
    // which puts the first one at the lowest address, and takes no references for them.
    for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
    NewBuilder(words);
    // One MiB leaves room for frames with hundreds of parameters and locals, which the fixture's
    // 0x4000 bytes are not meant for.
    GrowStack(1u << 20);
    MSystem::SParserErrorLogger logger;
    const bool compiled = compiler->CompileFunction(owner, prototype, &logger);
    // Callers pass true, false or -1, which arrive as 1, 0 and -1. With -1 either outcome passes
    // and only the checks that follow count.
    if (expectCompiled >= 0) { EXPECT_EQ(compiled, expectCompiled != 0) << what; }
    // Checked for a compiled and a refused function alike: a refused one still goes to the
    // interpreter, which must not find an exception it did not raise.
    EXPECT_FALSE(ks->HasException()) << what << " (left pending after the compile)";
    ks->ClearException();
    if (compiled) {
      EXPECT_EQ(logger.GetErrorCount(), 0u) << what;
      // Register 0 starts at 5, so the 0 expected after the run must have been written by the
      // compiled code and cannot be a leftover.
      bench->R(0) = 5;
      EXPECT_TRUE(Run()) << what;
      EXPECT_EQ(bench->R(0), 0u) << what;
      EXPECT_EQ(TakeMessage(), interpretedMessage) << what;
    }
    // These last checks also cover a refusal: a compiler that gives up halfway may not keep a
    // mapper or an argument's reference.
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers) << what;
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(arguments[i]->GetRefCount(), counts[i]) << what << " argument " << i;
      ks->ReleaseObject(arguments[i]);
    }
    return compiled;
  }
  std::vector<Kavren::KSScript*> m_scripts;
};

// Writes the pattern n times, replacing each '#' with the index of the copy. Repeat(u"Object p#",
// 3, true) gives "Object p0, Object p1, Object p2"; without the comma flag the copies simply
// follow each other.
std::u16string Repeat(const std::u16string& pattern, int n, bool comma) {
  std::u16string text;
  for (int i = 0; i < n; ++i) {
    if (comma && i) text += u", ";
    std::u16string item = pattern;
    // Writes the index in decimal by putting each lower digit behind the higher ones: 12 gives
    // "2", then "12". The do loop runs once even for 0, so the first copy gets "0" and not an
    // empty number.
    const std::u16string number = std::u16string(u"") + [](int v) {
      std::u16string s;
      do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
      } while (v);
      return s;
    }(i);
    // The search goes on behind the number just put in, so a pattern with several marks gets the
    // same index in each: "Object a#, b#; " becomes "Object a7, b7; " in copy 7.
    for (size_t at = item.find(u'#'); at != std::u16string::npos; at = item.find(u'#', at + number.size()))
      item.replace(at, 1, number);
    text += item;
  }
  return text;
}

// Hundreds of parameters and locals: frame offsets far from bp, the
// register cache evicted, every reference word released.
TEST_F(CompilerAttackTest, HundredsOfParametersAndLocalsRunAsInterpreted) {
  // This makes 300 parameters and 850 locals: 400 texts, 200 pairs of objects and 50 typed
  // pointers. The '#' numbering keeps the names apart, which matters because a name repeated in
  // one scope is refused.
  const std::u16string source = u"return function(" + Repeat(u"Object p#", 300, true) + u") { " +
                                Repeat(u"String s#; ", 400, false) + Repeat(u"Object a#, b#; ", 200, false) +
                                Repeat(u"Uint8Pointer q#; ", 50, false) + u"};";
  KSObject* fn = Evaluate(source);
  // m_kinds is empty here, so all 300 arguments are texts and the stub pushes 300 words.
  CheckAgainstInterpreter(fn, nullptr, "hundreds", true);
  ks->ReleaseObject(fn);
}

// A class name outside the BMP and names that repeat: a repeated name in
// one scope is refused, everything else compiles.
TEST_F(CompilerAttackTest, NamesOutsideTheBasicPlaneAndRepeatedNames) {
  // Each character above U+FFFF takes two char16_t units. The first source declares U+20B9F and
  // the same character followed by "a", so a compare that stops at the shorter name would take
  // them for repeats. The refused sources repeat a name among locals, between a parameter and a
  // local, and among parameters, with an empty and a non-empty body.
  struct Case {
    const char16_t* source;
    bool compiled;
  };
  for (const Case& c : {
           Case{u"return function() { Object \U00020B9F; Object \U00020B9Fa; String \U0001F600; };", true},
           Case{u"return function() { Object \U00020B9F; Object \U00020B9F; };", false},
           Case{u"return function(Object a, Object b) { Object a; };", false},
           Case{u"return function() { Object x, y, x; };", false},
           Case{u"return function(Object a, Object a) { };", false},
           Case{u"return function(Object a, Object a) { Object b; };", false},
       }) {
    KSObject* fn = Evaluate(c.source);
    // The label replaces each unit of the source with '?', since the names cannot be written as
    // narrow text; its length still tells the cases apart.
    CheckAgainstInterpreter(fn, nullptr, std::string(std::u16string(c.source).size(), '?'), c.compiled);
    ks->ReleaseObject(fn);
  }
}

// A method of a script class: compiling it must not run the class's
// constructor (the interpreter does not), nor keep its exception.
TEST_F(CompilerAttackTest, CompilingAMethodRunsNoConstructor) {
  // The constructor throws, so running it during the compile would leave "built" pending, and
  // CheckAgainstInterpreter looks for just that. Method m has a local to compile and e has an
  // empty body, which covers both shapes.
  KSObject* cls = Evaluate(u"class C { C() { throw \"built\"; } function m() { Object o; } function e() { } } return C;");
  auto* klass = Kavren::ks_cast<Kavren::KSClass>(cls);
  ASSERT_NE(klass, nullptr);
  for (const char16_t* name : {u"m", u"e"}) {
    KSObject* method = klass->GetMethod(name);  // a reference of its own
    ASSERT_NE(method, nullptr);
    // The class goes in as the owner, so the compiler handles the function as one of its methods.
    CheckAgainstInterpreter(method, klass, "method", true);
    ks->ReleaseObject(method);
  }
  // Releasing the class alone would not break that cycle; both objects would stay alive and the
  // block count in TearDown would differ.
  klass->ClearMembers();  // the method's scope refers back to its class
  ks->ReleaseObject(cls);
}

// Parameters of every kind given the arguments a call lets through (the
// call matches them against the prototype first): the compiled prologue
// converts them as the interpreter does and gives back every reference
// and mapping it took.
TEST_F(CompilerAttackTest, ParametersOfEveryKindConvertAsInterpreted) {
  // Each kinds string has one letter per parameter of its source. In "irt" the double d receives
  // the text "abc", in "ninn" and "pn" a typed pointer parameter receives a null, and in "pppp"
  // plain Object parameters receive typed pointers. Whatever message the interpreter ends with, an
  // empty one included, the compiled run must end with the same.
  struct Case {
    const char16_t* source;
    const char* kinds;
  };
  for (const Case& c : {
           Case{u"return function(int i, Object o, double d) { Object b; };", "irt"},
           Case{u"return function(Object a, int i, Uint8Pointer p, Object b) { };", "tipt"},
           Case{u"return function(Object a, int i, Uint8Pointer p, Object b) { };", "ninn"},
           Case{u"return function(Object a, Uint8Pointer p, Uint8Pointer q, Object b) { Uint8Pointer r; };", "pppp"},
           Case{u"return function(Uint8Pointer p, Uint8Pointer q) { String s; };", "pp"},
           Case{u"return function(Uint8Pointer p, Uint8Pointer q) { String s; };", "pn"},
           Case{u"return function(byte b, short s, char c, long l, float f) { };", "iiiir"},
       }) {
    m_kinds = c.kinds;
    KSObject* fn = Evaluate(c.source);
    // Every case has to compile: a refusal would pass the remaining checks without running the
    // prologue at all.
    CheckAgainstInterpreter(fn, nullptr, std::string(c.kinds), true);
    ks->ReleaseObject(fn);
  }
}

// Declarations of every kind of type, a script class and a structure
// among them, nested blocks 10,000 deep and names the interpreter would
// look up at run time: compiled and run as interpreted, or refused.
TEST_F(CompilerAttackTest, DeclarationsOfEveryTypeCompileOrAreRefused) {
  // Far beyond the 256 levels of braces a source may nest. This row is about getting through such
  // a text in an orderly way, whatever the answer is.
  const std::u16string deep = std::u16string(10000, u'{') + std::u16string(10000, u'}');
  const std::u16string sources[] = {
      u"return function() { Object a; String b; Array c; Function d; Boolean e; Integer f; Number g; };",
      u"return function() { Int8Pointer a; Int16Pointer b; Int32Pointer c; Int64Pointer d; Uint16Pointer e; "
      u"Uint32Pointer f; Float32Pointer g; Float64Pointer h; };",
      u"return function() { Object[] a; String[][] b; Array<String> c; };",
      u"class K { } return function() { K k; K k2, k3; };",
      u"struct S { int x; } return function() { S s; };",
      u"return function() { Nope n; };",
      u"return function() { Object a; { Object a; } };",
      u"return function() { " + deep + u" };",
      u"return function() { Object o; Object; };",
      u"return function() { Object o, ; };",
      u"return function() { Object o Object p; };",
      u"return function() { Object f() { } };",
  };
  for (const std::u16string& source : sources) {
    KSObject* fn = Evaluate(source);
    // A source that gives no object has nothing to compile and is skipped. The others may compile
    // or be refused, hence -1. The label stops after 60 units so that a failure does not print
    // 20,000 braces.
    if (fn) CheckAgainstInterpreter(fn, nullptr, std::string(source.begin(), source.begin() + std::min<size_t>(source.size(), 60)), -1);
    ks->ReleaseObject(fn);
  }
}

// Two threads, each with a context of its own over one machine, compile
// the same function again and again: every compile gives the same code.
TEST_F(CompilerAttackTest, TwoThreadsCompilingOneFunctionWriteTheSameCode) {
  // The function mixes an object, a primitive and a typed pointer parameter with locals, so the
  // compared code includes prologue conversions as well as declarations.
  KSObject* fn = Evaluate(u"return function(Object a, int i, Uint8Pointer p) { String s; Object b, c; ; };");
  auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
  ASSERT_NE(function, nullptr);
  Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
  // Everything a compile writes to is local to this call: builder, compiler, logger and result.
  // The threads share only the machine and the prototype. A refusal returns an empty vector, which
  // can never equal the non-empty expected code and therefore counts as a difference.
  auto compileOnce = [&](Kavren::KSContext* context) {
    ZCSMirel2::ExecutableModuleMaker builder;
    builder.InitializeHeader();
    builder.BeginFunction(u"f");
    // Declared after the builder it writes into, so it is destroyed first; NewBuilder and TearDown
    // of the fixture delete the two in the same order.
    KSCompiler compiler(context, &builder);
    MSystem::SParserErrorLogger logger;
    std::vector<uint8_t> code;
    if (!compiler.CompileFunction(nullptr, prototype, &logger)) return code;
    code.resize(builder.GetCodePosition());
    builder.m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
    return code;
  };
  // Made on the main thread before the others start, so it is a result no second compile could
  // have disturbed. The assertion after it rules out that all compiles agree merely because all
  // are refused.
  const std::vector<uint8_t> expected = compileOnce(ks);
  ASSERT_FALSE(expected.empty());
  // Atomic because both workers add to it; the test's expectations stay on the main thread.
  std::atomic<int> differing{0};
  auto worker = [&] {
    // Each worker makes a context of its own over the shared machine, so a pending exception in
    // one thread cannot reach the other. It compiles 200 times, which gives 400 comparisons in
    // all.
    auto* context = new Kavren::KSContext(kvm, nullptr);
    for (int i = 0; i < 200; ++i)
      if (compileOnce(context) != expected) differing.fetch_add(1);
    context->ClearException();
    delete context;
  };
  std::thread first(worker), second(worker);
  // Both threads must have ended before the function is released, because its prototype is what
  // they compile.
  first.join();
  second.join();
  EXPECT_EQ(differing.load(), 0);
  ks->ReleaseObject(fn);
}

// A valid source cut after every unit: each prefix that still makes a
// function compiles and runs as interpreted, or is refused cleanly.
TEST_F(CompilerAttackTest, EveryPrefixOfASourceCompilesOrIsRefusedCleanly) {
  // U+20B9F takes two units, so one of the cuts falls between them and leaves half a character at
  // the end of the source.
  const std::u16string source =
      u"return function(Object o, Object p) { String s; Object b, c; Uint8Pointer q; ; Object \U00020B9F; };";
  for (size_t cut = 1; cut <= source.size(); ++cut) {
    KSObject* fn = Evaluate(source.substr(0, cut));
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    // Most cuts end inside the function and may give no object, something else, or a function
    // without a body; those have nothing to compile and are passed over.
    if (function && function->GetPrimaryPrototype()->GetBody()) {
      auto* prototype = function->GetPrimaryPrototype();
      std::vector<KSObject*> arguments = Arguments(prototype);
      std::vector<uint64_t> words;
      for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
      NewBuilder(words);
      GrowStack(4096);
      MSystem::SParserErrorLogger logger;
      const bool compiled = compiler->CompileFunction(nullptr, prototype, &logger);
      // Holds for a refused prefix too. The clear that follows keeps one bad cut from failing all
      // later ones.
      EXPECT_FALSE(ks->HasException()) << cut;
      ks->ClearException();
      if (compiled) {
        // The valid source consists of declarations only, so a compiled prefix has nothing to
        // raise: it must come back to the stub's stop byte with an empty message.
        EXPECT_TRUE(Run()) << cut;
        EXPECT_EQ(TakeMessage(), u"") << cut;
      }
      for (KSObject* a : arguments) {
        // The arguments were made for this cut and have one owner, so any other count means that
        // the compile or the run took or lost a reference.
        EXPECT_EQ(a->GetRefCount(), 1) << cut;
        ks->ReleaseObject(a);
      }
    }
    ks->ReleaseObject(fn);
  }
}

// A value stored into a narrow primitive local reads back as the
// interpreter narrows it ("byte b = 300" is 44, "boolean t = 256" is
// true; a float keeps its double,
// "float f = 0.1" equals 0.1; a real keeps 32 bits of its rounded value,
// "long l = 1e10" is 1410065408), whether the read finds the local in its
// cache register or in the frame.
TEST_F(CompilerAttackTest, AValueStoredIntoANarrowLocalReadsBackNarrowed) {
  // The source is a double for integers as well; it is converted to int64_t when the value's class
  // is not double. The expected field is the whole 64-bit register, so negative results are
  // written sign-extended and reals as their bit pattern.
  struct Case {
    Kavren::KSBuiltinClass local;
    Kavren::KSBuiltinClass value;
    double source;
    uint64_t expected;
  };
  // Integers keep the low bits: 200 into a byte is 200 - 256 = -56, and 70000 into a short is
  // 70000 - 65536 = 4464. Reals are rounded first, halves to even: 3.5 gives 4, -2.5 gives -2, and
  // 70000.7 becomes 70001 and then 4465 as a char. Booleans are tested before anything is cut off,
  // so 256 with its zero low byte and 0.5 are both true, stored as all ones. 16777217 is 2^24 + 1,
  // which a 32-bit float could not hold.
  const Case cases[] = {
      {Kavren::kBuiltinByte, Kavren::kBuiltinInt, 300, 44},
      {Kavren::kBuiltinByte, Kavren::kBuiltinInt, 200, static_cast<uint64_t>(-56)},
      {Kavren::kBuiltinShort, Kavren::kBuiltinInt, 70000, 4464},
      {Kavren::kBuiltinChar, Kavren::kBuiltinInt, -1, 65535},
      {Kavren::kBuiltinInt, Kavren::kBuiltinLong, 3000000000.0, static_cast<uint64_t>(-1294967296LL)},
      {Kavren::kBuiltinByte, Kavren::kBuiltinDouble, 2900, 84},
      {Kavren::kBuiltinLong, Kavren::kBuiltinInt, -5, static_cast<uint64_t>(-5)},
      {Kavren::kBuiltinFloat, Kavren::kBuiltinDouble, 0.1, vm_test::Bits(0.1)},
      {Kavren::kBuiltinFloat, Kavren::kBuiltinInt, 16777217, vm_test::Bits(16777217.0)},
      {Kavren::kBuiltinDouble, Kavren::kBuiltinDouble, 0.1, vm_test::Bits(0.1)},
      {Kavren::kBuiltinPrimitiveBoolean, Kavren::kBuiltinInt, 2, ~0ull},
      {Kavren::kBuiltinPrimitiveBoolean, Kavren::kBuiltinInt, 256, ~0ull},
      {Kavren::kBuiltinPrimitiveBoolean, Kavren::kBuiltinDouble, 0.5, ~0ull},
      {Kavren::kBuiltinPrimitiveBoolean, Kavren::kBuiltinInt, 0, 0},
      {Kavren::kBuiltinInt, Kavren::kBuiltinDouble, -2.5, static_cast<uint64_t>(-2)},
      {Kavren::kBuiltinInt, Kavren::kBuiltinDouble, 1e10, 1410065408},
      {Kavren::kBuiltinInt, Kavren::kBuiltinDouble, 2.7, 3},
      {Kavren::kBuiltinInt, Kavren::kBuiltinDouble, 3.5, 4},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, 1e10, 1410065408},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, 3e9, static_cast<uint64_t>(-1294967296LL)},
      {Kavren::kBuiltinChar, Kavren::kBuiltinDouble, 70000.7, 4465},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, 1e19, 0},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, -1e19, 0},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    // Each case is built twice. A store that narrows the frame copy but leaves the full value in
    // the cache register, or the other way round, fails in one of the two.
    for (const bool fromFrame : {false, true}) {
      NewBuilder();
      Kavren::KSFunctionPrototype prototype;
      compiler->BeginFunction(nullptr, &prototype, nullptr);
      KSCompiler::LocalVariable* local = compiler->DeclareLocal(u"v", ks->GetBuiltinClass(c.local));
      compiler->InitLocalEmpty(local);
      {
        // The operands live in a scope of their own, so they are gone before the code that reads
        // the local back is written.
        KSCompiler::Operand value(compiler);
        const int32_t t = compiler->AllocateTemporary();
        // Temporaries are numbered from 16, well away from register 0, which carries the result.
        ASSERT_GE(t, 16);
        if (c.value == Kavren::kBuiltinDouble)
          maker->EmitLoadReal(static_cast<uint8_t>(t), c.source);
        else
          maker->EmitLoadInteger(static_cast<uint8_t>(t), static_cast<int64_t>(c.source));
        // Only a class and a register are set and no release register: the temporary holds a bare
        // number, and there is no reference to give back.
        value.SetRegister(ks->GetBuiltinClass(c.value), t);
        KSCompiler::Operand target(compiler);
        target.SetLocalVariable(local);
        // The conversion under test is written here: the target's class differs from the value's,
        // and the assignment has to narrow between the two.
        ASSERT_TRUE(compiler->CompileAssignment(target, value));
        compiler->ReleaseOperand(target);
        compiler->ReleaseOperand(value);
      }
      // Writes cached locals to the frame and forgets their registers, so the LoadLocal below has
      // to read memory. Without this call it may use the register the assignment left.
      if (fromFrame) compiler->FlushAndResetCache();
      compiler->LoadLocal(local, 0);
      compiler->EmitReturn(0);
      compiler->EndFunction();
      EXPECT_TRUE(Run());
      EXPECT_EQ(bench->R(0), c.expected) << c.source << " from the frame " << fromFrame;
      EXPECT_EQ(TakeMessage(), u"");
    }
  }
}

// Primitive parameters read back as the interpreter converted them: a
// float parameter keeps its double, narrow integers wrap.
TEST_F(CompilerAttackTest, PrimitiveParametersReadBackTheirConvertedValues) {
  // The body is empty because the conversions under test belong to the prologue, which is written
  // from the prototype.
  KSObject* fn = Evaluate(u"return function(float f, byte b, int i, double d, long l, char c) { };");
  auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
  ASSERT_NE(function, nullptr);
  Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
  // The values are chosen to change on the way in: 300 becomes 300 - 256 = 44 as a byte,
  // 3000000000 becomes -1294967296 as an int, and -1 becomes 65535 as a char. The float parameter
  // gets 0.1, whose double bits would differ after a trip through 32 bits.
  std::vector<KSObject*> arguments = {ks->NewNumber(0.1), ks->NewInteger(300, 7), ks->NewInteger(3000000000LL, 7),
                                      ks->NewNumber(0.1),  ks->NewInteger(-7, 7),  ks->NewInteger(-1, 7)};
  struct Case {
    const char16_t* name;
    uint64_t expected;
  };
  // Each row builds a function of its own that returns one parameter, because a run hands back a
  // single register.
  for (const Case& c : {Case{u"f", vm_test::Bits(0.1)}, Case{u"b", 44}, Case{u"i", static_cast<uint64_t>(-1294967296LL)},
                        Case{u"d", vm_test::Bits(0.1)}, Case{u"l", static_cast<uint64_t>(-7)}, Case{u"c", 65535}}) {
    std::vector<uint64_t> words;
    for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
    // The stub with its argument pushes belongs to the builder, so the words have to be given
    // again for every row. The argument objects themselves are reused.
    NewBuilder(words);
    GrowStack(4096);
    // Given a prototype with parameters, BeginFunction declares them as locals; that is why
    // FindLocal can find them with no body compiled.
    compiler->BeginFunction(nullptr, prototype, nullptr);
    KSCompiler::LocalVariable* local = compiler->FindLocal(c.name);
    ASSERT_NE(local, nullptr);
    compiler->LoadLocal(local, 0);
    compiler->EmitReturn(0);
    compiler->EndFunction();
    EXPECT_TRUE(Run());
    EXPECT_EQ(bench->R(0), c.expected) << std::string(1, static_cast<char>(c.name[0]));
    EXPECT_EQ(TakeMessage(), u"");
  }
  for (KSObject* a : arguments) {
    // After six runs on the same objects the test's own reference must be the only one left, so
    // the prologue gave back whatever it took each time.
    EXPECT_EQ(a->GetRefCount(), 1);
    ks->ReleaseObject(a);
  }
  ks->ReleaseObject(fn);
}

}  // namespace

namespace qlncs_kavren_compiler_attack_test {

// Names that order differently by code unit and by code point, lone
// surrogates and the empty name, declared in a shuffled order: each is
// found again as its own local and a second declaration of each is seen.
TEST_F(CompilerAttackTest, EveryOddNameIsFoundAgainAndSeenTwice) {
  // Built from numbers because a lone surrogate cannot be written as a character in a string
  // literal.
  const std::u16string hi(1, static_cast<char16_t>(0xD800)), lo(1, static_cast<char16_t>(0xDC00));
  // U+10000 is stored as D800 DC00. By code unit it sorts before U+E000 and U+FF21, by code point
  // after them, so a lookup that orders names one way and searches the other way loses some. The
  // lone halves are also prefixes or reversals of whole pairs, which would show a compare that
  // stops early.
  std::vector<std::u16string> names = {u"a",      u"\U00010000", u"\uFF21",   hi,      lo,
                                       u"\U0010FFFF", u"\U00010000x", u"\uE000", u"ab",  hi + u"a",
                                       lo + hi, u"\u00E9", u"z\U0001F600", u"z\uFFFF", u"Z", u"b" + hi, u"b" + lo};
  for (int round = 0; round < 8; ++round) {
    // The orders come from fixed rotations and reversals and not from chance, so a failing round
    // fails again in the next run.
    std::rotate(names.begin(), names.begin() + 3, names.end());
    if (round & 1) std::reverse(names.begin(), names.end());
    NewBuilder();
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    std::vector<KSCompiler::LocalVariable*> locals;
    // The pointers are kept and compared later, so a local must stay at its address while further
    // ones are declared.
    for (const std::u16string& name : names) locals.push_back(compiler->DeclareLocal(name.c_str(), ks->GetObjectClass()));
    ASSERT_FALSE(compiler->HasError()) << round;
    // Looked up only after all names are in, when an insertion in the wrong place would already
    // have hidden an earlier name.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(compiler->FindLocal(names[i].c_str()), locals[i]) << round << " " << i;
    for (size_t i = 0; i < names.size(); ++i) {
      // Cleared before each second declaration, so the exception seen afterwards belongs to this
      // name and not to the one before it.
      ks->ClearException();
      compiler->DeclareLocal(names[i].c_str(), ks->GetObjectClass());
      EXPECT_TRUE(ks->HasException()) << round << " " << i;
    }
    // The last repeat left its exception pending; it must not reach the next round. The code of
    // this function is not run, only its table of names is used.
    ks->ClearException();
    compiler->EndFunction();
  }
}

}  // namespace

namespace qlncs_kavren_compiler_attack_test {

// A conversion that raises while other operands hold references in live
// temporaries (one below a freed gap) and an object local holds one: the
// exit gives every reference back once, the result is 0.
TEST_F(CompilerAttackTest, AConversionRaisingAmongLiveReferencesGivesEachBackOnce) {
  // Five ways to ask for a conversion. All of them are applied to the same operand, an array,
  // which is neither a number nor an instance of K, so every one has to raise when the code runs.
  enum Step { kUnboxToInt, kUnboxToReal, kCastToInteger, kCastToScriptClass, kAssignToIntLocal };
  KSObject* script = Evaluate(u"class K { } return K;");
  auto* k = Kavren::ks_cast<Kavren::KSClass>(script);
  ASSERT_NE(k, nullptr);
  for (const Step step : {kUnboxToInt, kUnboxToReal, kCastToInteger, kCastToScriptClass, kAssignToIntLocal}) {
    // Each object is made with the test's own reference and gets a second one below for the
    // compiled code. held[0] and held[1] go into temporaries, held[2] into the object local.
    KSObject* held[3] = {ks->NewString(u"held0"), ks->NewArray(2, nullptr), ks->NewString(u"held2")};
    for (KSObject* h : held) KSObject::AddRef(h);  // the operands' and the local's references
    NewBuilder();
    GrowStack(4096);
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    KSCompiler::LocalVariable* local = compiler->DeclareLocal(u"o", ks->GetObjectClass());
    compiler->InitLocalEmpty(local);
    // Puts the local's reference into its frame word by hand, as an assignment would have done.
    // From here on the function's exit is responsible for releasing it.
    maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(held[2]));
    maker->EmitStore(20, KSCompiler::kWidth64, KSCompiler::kBp, local->referenceOffset);
    // Tells the compiler that register 20 now stands for the local, so that its cache agrees with
    // the store written by hand.
    compiler->CacheLocalForWrite(local, 20);
    {
      KSCompiler::Operand a(compiler), gap(compiler), b(compiler);
      // Three temporaries are taken and the middle one is freed again below, so the live ones are
      // not a plain run of registers. An exit that released them by count would miss the last one
      // or release whatever the gap holds.
      const int32_t ta = compiler->AllocateTemporary();
      const int32_t tg = compiler->AllocateTemporary();
      const int32_t tb = compiler->AllocateTemporary();
      maker->EmitLoadImmediate(static_cast<uint8_t>(ta), reinterpret_cast<uintptr_t>(held[0]));
      a.SetRegister(ks->GetObjectClass(), ta);
      // Naming the release register is what makes the operand own its reference. Without it the
      // exit would leave held[0] with a count of 2.
      a.releaseRegister = ta;
      compiler->FreeTemporary(tg);
      maker->EmitLoadImmediate(static_cast<uint8_t>(tb), reinterpret_cast<uintptr_t>(held[1]));
      b.SetRegister(ks->GetObjectClass(), tb);
      b.releaseRegister = tb;
      bool compiled = true;
      switch (step) {
        case kUnboxToInt:
          // The class is only what the compiler believes about the register. It writes an unboxing
          // for an int, and the code finds the array when it runs.
          b.klass = ks->GetBuiltinClass(Kavren::kBuiltinInt);  // a boxed int that is an array
          compiled = compiler->UnboxOperand(b);
          break;
        case kUnboxToReal:
          b.klass = ks->GetBuiltinClass(Kavren::kBuiltinDouble);
          compiled = compiler->UnboxOperand(b);
          break;
        case kCastToInteger:
          compiled = compiler->CastOperand(b, ks->GetBuiltinClass(Kavren::kBuiltinInteger), false);
          break;
        case kCastToScriptClass:
          compiled = compiler->CastOperand(b, k, false);
          break;
        // The target is an int local, so the conversion has to come before the store. When it
        // raises, the exit also passes a scope with one more local that holds no object.
        case kAssignToIntLocal: {
          KSCompiler::Operand target(compiler);
          target.SetLocalVariable(compiler->DeclareLocal(u"n", ks->GetBuiltinClass(Kavren::kBuiltinInt)));
          compiled = compiler->CompileAssignment(target, b);
          compiler->ReleaseOperand(target);
          break;
        }
      }
      // The mismatch is a matter for run time: a refusal to compile here would mean that the exit
      // path is not tested.
      ASSERT_TRUE(compiled) << step;
      compiler->ReleaseOperand(b);
      compiler->ReleaseOperand(a);
    }
    // Three values tell the outcomes apart: 5 in register 0 means nothing was written, 77 means
    // the code went on past the failed conversion, and 0 means it left through the exception exit.
    maker->EmitLoadInteger(0, 77);
    compiler->EmitReturn(0);
    compiler->EndFunction();
    bench->R(0) = 5;
    EXPECT_TRUE(Run()) << step;
    EXPECT_EQ(bench->R(0), 0u) << step;
    EXPECT_NE(TakeMessage(), u"") << step;
    for (KSObject* h : held) {
      // One reference is the test's own. A count of 2 would mean the exit skipped this object, and
      // a lower count that it released it twice.
      EXPECT_EQ(h->GetRefCount(), 1) << step;
      ks->ReleaseObject(h);
    }
  }
  // Breaks the references between the class and its members before the last release, as for class
  // C above.
  k->ClearMembers();
  ks->ReleaseObject(script);
}

}  // namespace

namespace qlncs_kavren_compiler_attack_test {

// Explicit casts of register values give what the interpreter's casts give
// ("(long) 1e10" keeps the whole value, "(long) 1e19" is -2^63).
TEST_F(CompilerAttackTest, ExplicitCastsOfRegisterValuesGiveTheInterpretersValues) {
  struct Case {
    Kavren::KSBuiltinClass to;
    Kavren::KSBuiltinClass from;
    double source;
    uint64_t expected;
  };
  // An explicit cast to long keeps all 64 bits where an assignment keeps 32: 1e10 stays
  // 10000000000 here but is stored as 1410065408 into a long local. 1ull << 63 is the bit pattern
  // of -2^63, the answer for a real too large for 64 bits. Narrower targets behave as in an
  // assignment: 2900 is 11 * 256 + 84, so the byte is 84.
  const Case cases[] = {
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, 1e10, 10000000000ull},
      {Kavren::kBuiltinLong, Kavren::kBuiltinDouble, 1e19, 1ull << 63},
      {Kavren::kBuiltinInt, Kavren::kBuiltinDouble, 2.7, 3},
      {Kavren::kBuiltinByte, Kavren::kBuiltinInt, 300, 44},
      {Kavren::kBuiltinChar, Kavren::kBuiltinInt, -1, 65535},
      {Kavren::kBuiltinByte, Kavren::kBuiltinDouble, 2900, 84},
      {Kavren::kBuiltinPrimitiveBoolean, Kavren::kBuiltinInt, 2, ~0ull},
      {Kavren::kBuiltinDouble, Kavren::kBuiltinInt, -7, vm_test::Bits(-7.0)},
  };
  for (const Case& c : cases) {
    NewBuilder();
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    {
      KSCompiler::Operand value(compiler);
      const int32_t t = compiler->AllocateTemporary();
      if (c.from == Kavren::kBuiltinDouble)
        maker->EmitLoadReal(static_cast<uint8_t>(t), c.source);
      else
        maker->EmitLoadInteger(static_cast<uint8_t>(t), static_cast<int64_t>(c.source));
      value.SetRegister(ks->GetBuiltinClass(c.from), t);
      // The true marks an explicit cast; the conversions among live references pass false.
      ASSERT_TRUE(compiler->CastOperand(value, ks->GetBuiltinClass(c.to), true));
      // Read from the operand and not from t, since the cast may have moved the value to another
      // register. The copy must come before ReleaseOperand, which gives the register up.
      maker->EmitMove(0, static_cast<uint8_t>(value.reg));
      compiler->ReleaseOperand(value);
    }
    compiler->EmitReturn(0);
    compiler->EndFunction();
    EXPECT_TRUE(Run());
    EXPECT_EQ(bench->R(0), c.expected) << c.source;
    EXPECT_EQ(TakeMessage(), u"");
  }
}

}  // namespace

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_compiler_attack_test {

// Operators and statements at their edges, run interpreted and compiled
// every way: the compiled function gives the interpreter's value,
// exception, exception line and call count, or is left to the
// interpreter (refused) without running anything.
class OperatorEdgeTest : public StatementRunTest {
 protected:
  void SetUp() override {
    StatementRunTest::SetUp();
    // The context's recycle caches take their first blocks here, not in
    // a measured run.
    KSObject* made[] = {ks->NewInteger(1, 5), ks->NewInteger(2, 5), ks->NewBoolean(1), ks->NewBoolean(0),
                        ks->NewNumber(0.5), ks->NewNumber(1.5)};
    // Released only after all six exist, so two integers, two booleans and two reals have been
    // alive at the same time.
    for (KSObject* o : made) ks->ReleaseObject(o);
  }
  // Each program agrees with the interpreter in every way it compiles;
  // mustCompile programs may not be refused.
  void ExpectAgreement(const Program& p, bool mustCompile) {
    // Names the program in each failure below. The cut at 160 characters matters for the generated
    // sources, some of which are very long.
    SCOPED_TRACE(Ascii(p.source).substr(0, 160));
    Kavren::KSFunctionObject* fn = FunctionOf(p.source);
    // ASSERT leaves this helper only, so the caller's loop goes on with the next program.
    ASSERT_NE(fn, nullptr) << Ascii(p.source);
    const Outcome interpreted = Interpret(fn, p.args);
    // A null value or message means that no fixed result is stated and the interpreter alone sets
    // the standard. An empty message is different: it demands that nothing was raised.
    if (p.value) {
      EXPECT_EQ(interpreted.value, p.value);
    }
    if (p.message) {
      EXPECT_EQ(interpreted.message, p.message);
    }
    // RunCompiled reads the way from the jit member. The bytecode run comes first, so a fault in
    // the compiler itself is seen before the native assemblers play a part.
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      const Outcome compiled = RunCompiled(fn, p.args, &refused);
      if (mustCompile) {
        EXPECT_EQ(Ascii(refused), "");
      }
      // A refused program is left to the interpreter, so there is nothing to compare and the
      // remaining ways are not tried.
      if (!refused.empty()) break;
      // Value and message alone would miss an exception reported at the wrong line, or a call made
      // twice or left out before it; the line and the call counter catch those.
      const bool same = compiled.value == interpreted.value && compiled.message == interpreted.message &&
                        compiled.line == interpreted.line && compiled.counter == interpreted.counter;
      EXPECT_TRUE(same) << "way " << way << ": " << Ascii(p.source).substr(0, 160) << "\n  interpreted " << interpreted.value
                        << " [" << interpreted.message << "] line " << interpreted.line << " calls "
                        << interpreted.counter << "\n  compiled    " << compiled.value << " [" << compiled.message
                        << "] line " << compiled.line << " calls " << compiled.counter;
    }
  }
};

// The rows sit where machine arithmetic and script arithmetic can part. Dividing the smallest
// value by -1 overflows, and the x86 division instruction faults on it as it does on zero. Shift
// counts go around 32 and 64 and below zero, because x86 masks the count. Some rows raise midway:
// a / (b - i) with b = 2 works for i = 0 and 1 and divides by zero at i = 2, and in the Object row
// a fresh text is held by t when s %= 0 is reached.
TEST_F(OperatorEdgeTest, IntegerArithmeticAtTheEdgesWrapsAsInterpreted) {
  const int64_t kMaxInt = 2147483647, kMinInt = -kMaxInt - 1;
  const int64_t kMaxLong = std::numeric_limits<int64_t>::max(), kMinLong = std::numeric_limits<int64_t>::min();
  const Program programs[] = {
      {u"return function(int a, int b) { return a + b; };", {I(kMaxInt), I(1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a - b; };", {I(kMinInt), I(1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a * b; };", {I(kMaxInt), I(kMaxInt)}, nullptr, nullptr},
      {u"return function(int a, int b) { int c = a + b; return c; };", {I(kMaxInt), I(1)}, nullptr, nullptr},
      {u"return function(int a) { a++; return a; };", {I(kMaxInt)}, nullptr, nullptr},
      {u"return function(int a) { a += 1; return a; };", {I(kMaxInt)}, nullptr, nullptr},
      {u"return function(long a, long b) { return a + b; };", {I(kMaxLong), I(1)}, nullptr, nullptr},
      {u"return function(long a, long b) { return a * b; };", {I(kMinLong), I(-1)}, nullptr, nullptr},
      {u"return function(int a) { return -a; };", {I(kMinInt)}, nullptr, nullptr},
      {u"return function(long a) { return -a; };", {I(kMinLong)}, nullptr, nullptr},
      {u"return function(int a) { return ~a; };", {I(kMinInt)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a / b; };", {I(7), I(0)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a % b; };", {I(7), I(0)}, nullptr, nullptr},
      {u"return function(int a, int b) { a /= b; return a; };", {I(7), I(0)}, nullptr, nullptr},
      {u"return function(int a, int b) { a %= b; return a; };", {I(7), I(0)}, nullptr, nullptr},
      {u"return function(int a) { return a / 0; };", {I(7)}, nullptr, nullptr},
      {u"return function(int a) { return a % 0; };", {I(7)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a / b; };", {I(kMinInt), I(-1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a % b; };", {I(kMinInt), I(-1)}, nullptr, nullptr},
      {u"return function(long a, long b) { return a / b; };", {I(kMinLong), I(-1)}, nullptr, nullptr},
      {u"return function(long a, long b) { return a % b; };", {I(kMinLong), I(-1)}, nullptr, nullptr},
      {u"return function(long a) { return a / -1; };", {I(kMinLong)}, nullptr, nullptr},
      {u"return function(long a) { return a % -1; };", {I(kMinLong)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a % b; };", {I(-7), I(-1)}, nullptr, nullptr},
      {u"return function(int a, double b) { return a / b; };", {I(1), D(0)}, nullptr, nullptr},
      {u"return function(double a, int b) { return a % b; };", {D(7.5), I(0)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(31)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(32)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(63)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(64)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(65)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(-1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a << b; };", {I(1), I(256)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a >> b; };", {I(-8), I(70)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a >> b; };", {I(-8), I(-1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a >>> b; };", {I(-8), I(1)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a >>> b; };", {I(-8), I(33)}, nullptr, nullptr},
      {u"return function(int a, int b) { return a >>> b; };", {I(-8), I(64)}, nullptr, nullptr},
      {u"return function(int a) { return a << 40; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { return a << 64; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { return a >>> 1; };", {I(-1)}, nullptr, nullptr},
      {u"return function(long a) { return a >>> 1; };", {I(-1)}, nullptr, nullptr},
      {u"return function(int a, int b) { a <<= b; return a; };", {I(3), I(31)}, nullptr, nullptr},
      {u"return function(int a, int b) { a >>>= b; return a; };", {I(-3), I(2)}, nullptr, nullptr},
      {u"return function(int a, int b) { a >>= b; return a; };", {I(-3), I(100)}, nullptr, nullptr},
      {u"return function(int a, int b) { a <<= b; return a; };", {I(3), I(64)}, nullptr, nullptr},
      {u"return function(long a, int b) { a >>>= b; return a; };", {I(-3), I(320)}, nullptr, nullptr},
      {u"return function(int a, int b) { int s = 0; for (int i = 0; i < 3; i++) s += a / (b - i); return s; };",
       {I(6), I(2)}, nullptr, nullptr},
      {u"return function(Object o, int b) { Object t = o + 1; int s = 7; s %= b; return t; };", {S(u"x"), I(0)},
       nullptr, nullptr},
      {u"return function(byte a) { a++; return a; };", {I(127)}, nullptr, nullptr},
      {u"return function(byte a) { a--; a--; return a; };", {I(-127)}, nullptr, nullptr},
      {u"return function(byte a) { return a + 1; };", {I(127)}, nullptr, nullptr},
      {u"return function(byte a, byte b) { return a * b; };", {I(100), I(100)}, nullptr, nullptr},
      {u"return function(short a) { a *= 1000; return a; };", {I(1000)}, nullptr, nullptr},
      {u"return function(short a) { a <<= 20; return a; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { byte b = a; b >>= 1; return b; };", {I(200)}, nullptr, nullptr},
      {u"return function(int a) { byte b = 0; b -= a; return b; };", {I(129)}, nullptr, nullptr},
      {u"return function(int a) { short s = 0; s = a; s++; return s; };", {I(32767)}, nullptr, nullptr},
      {u"return function(int a) { int x = a; int y = x++ + ++x; return y * 10 + x; };", {I(kMaxInt)}, nullptr,
       nullptr},
  };
  // False accepts a refusal, so a row says only that whatever compiles agrees.
  for (const Program& p : programs) ExpectAgreement(p, false);
}

// With a NaN every ordered comparison is false under IEEE rules, so !(d < 1) is not the same as d
// >= 1, and a compiler that swaps one for the other is caught here. Further rows use -0.0,
// infinity and reals too large for an integer. 2^53 + 1 against 2^53 tells apart comparing as
// doubles, where both are equal, and comparing exactly.
TEST_F(OperatorEdgeTest, RealComparisonsAndConversionsAgree) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Program programs[] = {
      {u"return function(double d) { return d == d; };", {D(1.5)}, nullptr, nullptr},
      {u"return function(double d) { return d == d; };", {D(1.5)}, nullptr, nullptr},
      {u"return function(double d, double e) { return d == e; };", {D(1.5), D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return d == d; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return d != d; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return d < 1; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return !(d < 1); };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return d >= d; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d, int a) { return d > a; };", {D(nan), I(1)}, nullptr, nullptr},
      {u"return function(double d) { if (d < 0) return 1; else if (d >= 0) return 2; return 3; };", {D(nan)},
       nullptr, nullptr},
      {u"return function(double d) { int r = 0; while (d < 1) { r++; break; } return r; };", {D(nan)}, nullptr,
       nullptr},
      {u"return function(double d) { return !d; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return !d; };", {D(-0.0)}, nullptr, nullptr},
      {u"return function(double d) { return -d; };", {D(0.0)}, nullptr, nullptr},
      {u"return function(double d) { return ~d; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { return ~d; };", {D(1e30)}, nullptr, nullptr},
      {u"return function(double d, int a) { return d % a; };", {D(inf), I(3)}, nullptr, nullptr},
      {u"return function(double d, int a) { return d % a; };", {D(nan), I(3)}, nullptr, nullptr},
      {u"return function(double d) { int i = 0; i += d; return i; };", {D(2.5)}, nullptr, nullptr},
      {u"return function(double d) { int i = 0; i += d; return i; };", {D(1e19)}, nullptr, nullptr},
      {u"return function(double d) { int i = 1; i *= d; return i; };", {D(nan)}, nullptr, nullptr},
      {u"return function(double d) { int i = 7; i /= d; return i; };", {D(2.0)}, nullptr, nullptr},
      {u"return function(int i) { double d = 1; d /= i; return d; };", {I(0)}, nullptr, nullptr},
      {u"return function(long l) { l += 0.5; return l; };", {I(5000000000LL)}, nullptr, nullptr},
      {u"return function(long l, double d) { l *= d; return l; };", {I(3), D(1e10)}, nullptr, nullptr},
      {u"return function(int i, double d) { i -= d; return i; };", {I(1), D(-2.5)}, nullptr, nullptr},
      {u"return function(byte b, double d) { b += d; return b; };", {I(100), D(100.4)}, nullptr, nullptr},
      {u"return function(double a, double b) { return a / b; };", {D(1), D(0)}, nullptr, nullptr},
      {u"return function(double d) { return d & 3; };", {D(7.9)}, nullptr, nullptr},
      {u"return function(double d) { return d << 1; };", {D(-2.5)}, nullptr, nullptr},
      {u"return function(int a, double d) { return a == d; };", {I(1), D(1.0)}, nullptr, nullptr},
      {u"return function(long a, double d) { return a == d; };", {I((1LL << 53) + 1), D(9007199254740992.0)},
       nullptr, nullptr},
      {u"return function(boolean b) { return b + 1; };", {I(1)}, nullptr, nullptr},
  };
  for (const Program& p : programs) ExpectAgreement(p, false);
}

// Updates go through typed pointer elements, the pointer itself, objects, array elements and
// unsigned locals. Results are packed so that the old and the new value both show: with n = 5, v =
// p[1]++ should leave v = 5 and p[1] = 6, which v * 100 + p[1] turns into 506. Other rows overflow
// the element, as 3 << 14 = 49152 does in 16 signed bits, or use an index outside the two elements
// allocated.
TEST_F(OperatorEdgeTest, UpdatesOfEveryLvalueKindAgree) {
  const Program programs[] = {
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(3); p[1] = n; int v = p[1]++; "
       u"return v * 100 + p[1]; };", {I(5)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(3); p[1] = n; int v = --p[1]; "
       u"return v * 100 + p[1]; };", {I(5)}, nullptr, nullptr},
      {u"return function(int n) { Int8Pointer p = new Int8Pointer(3); p[n] = 127; p[n]++; return p[n]; };",
       {I(2)}, nullptr, nullptr},
      {u"return function(int n) { Uint8Pointer p = new Uint8Pointer(3); p[n] = 0; p[n]--; return p[n]; };",
       {I(2)}, nullptr, nullptr},
      {u"return function(int n) { Uint16Pointer p = new Uint16Pointer(3); p[n] = 65535; p[n] += 2; "
       u"return p[n]; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int16Pointer p = new Int16Pointer(3); p[n] = 3; p[n] <<= 14; return p[n]; };",
       {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(3); p[n] = 7; p[n] /= 0; return p[n]; };",
       {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(3); p[n] = 7; p[n] %= n - 1; return p[n]; };",
       {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Float64Pointer p = new Float64Pointer(3); p[n] = 7; p[n] /= 2; "
       u"p[n] -= 0.25; return p[n]; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(3); p[n] = 7; p[n] *= 2.5; return p[n]; };",
       {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p++; q[0] = 1; "
       u"p[0] = 2; return q[0] * 10 + q[1]; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(4); Int32Pointer q = ++p; q[0] = 3; "
       u"return p[0]; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(2); return p[n]; };", {I(1LL << 32)},
       nullptr, nullptr},
      {u"return function(int n) { Int32Pointer p = new Int32Pointer(2); p = p + 2147483647; return p[n]; };",
       {I(0)}, nullptr, nullptr},
      {u"return function(Object o) { o++; return o; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { Object v = o++; return v; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { Object v = --o; return v + o; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { o += 2; o *= 3; o -= 1; o /= 2; o %= 5; return o; };", {I(5)}, nullptr,
       nullptr},
      {u"return function(Object o) { o <<= 3; o >>= 1; o >>>= 1; o |= 1; o &= 7; o ^= 2; return o; };", {I(5)},
       nullptr, nullptr},
      {u"return function(Object o) { o /= 0; return o; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { o %= 0; return o; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { return -o; };", {I(-2147483648LL)}, nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; a[0] = o; a[0]++; return a[0]; };", {I(5)},
       nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; a[1] = o; a[1] += 4; a[1] -= 1; return a[1]; };",
       {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; a[1] = o; Object v = a[1]++; return v; };",
       {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; a[1] = o; a[1] += \"x\"; return a[1]; };",
       {S(u"s")}, nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; return a[5]; };", {I(5)}, nullptr, nullptr},
      {u"return function(Object o) { Object[] a = new Object[2]; a[5] += 1; return a; };", {I(5)}, nullptr,
       nullptr},
      {u"return function(int a) { int x = a; x++; ++x; x--; --x; x++; return x; };", {I(5)}, nullptr, nullptr},
      {u"return function(long a) { long x = a; x++; return x; };", {I(std::numeric_limits<int64_t>::max())},
       nullptr, nullptr},
      {u"return function(int a) { uint u = a; u--; return u; };", {I(0)}, nullptr, nullptr},
      {u"return function(int a) { ushort u = a; u -= 2; return u; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { ubyte u = a; u = -u; return u; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { ubyte u = a; return -u; };", {I(1)}, nullptr, nullptr},
      {u"return function(int a) { ubyte u = a; return ~u; };", {I(1)}, nullptr, nullptr},
  };
  for (const Program& p : programs) ExpectAgreement(p, false);
}

// Plain repetition without numbers or commas, for statements that are nested or listed many times.
std::u16string Repeated(const char16_t* text, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The magnitude is taken in unsigned arithmetic, because negating the smallest int64_t would
// overflow. The do loop gives "0" for zero.
std::u16string Decimal(int64_t v) {
  std::u16string t;
  const bool negative = v < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do t.insert(t.begin(), static_cast<char16_t>(u'0' + u % 10)); while (u /= 10);
  return negative ? u"-" + t : t;
}

TEST_F(OperatorEdgeTest, StatementsAtTheirEdgesAgree) {
  // Braces nest at most 256 deep in any source; statements without them
  // nest as deep as the text goes (the interpreter refuses beyond 1000).
  const std::u16string deepIf = u"return function(int n) { int s = 0; " + Repeated(u"if (n > 0) { s++; ", 240) +
                                Repeated(u"}", 240) + u" return s; };";
  // Every level adds 1 on entry and leaves through its own break, so with n = 1 each of the 240
  // bodies runs once and s ends at 240.
  const std::u16string deepWhile = u"return function(int n) { int s = 0; " +
                                   Repeated(u"while (n > 0) { s++; ", 240) + u"n = 0; break; " +
                                   Repeated(u"break; }", 240) + u" return s; };";
  // Each level declares its own i, which makes 240 nested scopes using one name. With n = 1 every
  // loop goes round once, so the single s++ inside runs once and the result is 1.
  const std::u16string deepFor = u"return function(int n) { int s = 0; " +
                                 Repeated(u"for (int i = 0; i < n; i++) { ", 240) + u"s++; " +
                                 Repeated(u"}", 240) + u" return s; };";
  const std::u16string deepSwitch = u"return function(int n) { int s = 0; " +
                                    Repeated(u"switch (n) { case 1: s++; ", 240) + Repeated(u"}", 240) +
                                    u" return s; };";
  // 900 levels stay below the interpreter's limit of 1000, so the values are known. The sources
  // with 5000 and 50000 levels go beyond it and state no result: they ask that the compiler copes
  // with the depth or refuses.
  const std::u16string bareIf900 =
      u"return function(int n) { int s = 0; " + Repeated(u"if (n > 0) ", 900) + u"s++; return s; };";
  const std::u16string bareWhile900 =
      u"return function(int n) { int s = 0; " + Repeated(u"while (n-- > 0) ", 900) + u"s++; return s; };";
  const std::u16string bareDo900 =
      u"return function(int n) { int s = 0; " + Repeated(u"do ", 900) + u"s++;" +
      Repeated(u" while (false);", 900) + u" return s; };";
  const std::u16string bareIf5000 =
      u"return function(int n) { int s = 0; " + Repeated(u"if (n > 0) ", 5000) + u"s++; return s; };";
  const std::u16string bareFor50000 =
      u"return function(int n) { int s = 0; " + Repeated(u"for (;n > 0;) ", 50000) + u"n--; return s; };";
  // The loop body is 6000 statements long, so the jumps over it and back to its start have to span
  // far more code than in an ordinary loop.
  const std::u16string longBody = u"return function(int n) { int s = 0; while (n > 0) { n--; " +
                                  Repeated(u"s += n * 3 + 1; s ^= 5; ", 3000) + u"} return s; };";
  std::u16string cases = u"return function(int n) { int s = 0; switch (n) { ";
  // The labels are 0, 7, 14 and so on up to 2999 * 7 = 20993. The argument 20993 therefore hits
  // the last case and gives 1, while 20994 matches none and gives 2 from the default.
  for (int i = 0; i < 3000; ++i) cases += u"case " + Decimal(i * 7) + u": s = 1; break; ";
  cases += u"default: s = 2; } return s; };";
  // After the generated sources come odd switches (repeated, real and text labels, an empty body,
  // two defaults), break and continue with and without a loop around them, and exits from loops
  // that hold objects. The sources with line breaks are there for the exception line: in the do
  // loop, 6 / (3 - s) divides by zero on the third pass, while t still holds a text.
  const Program programs[] = {
      {deepIf.c_str(), {I(1)}, "i240", ""},
      {deepWhile.c_str(), {I(1)}, "i240", ""},
      {deepFor.c_str(), {I(1)}, "i1", ""},
      {deepSwitch.c_str(), {I(1)}, "i240", ""},
      {bareIf900.c_str(), {I(1)}, "i1", ""},
      {bareWhile900.c_str(), {I(1)}, nullptr, nullptr},
      {bareDo900.c_str(), {I(1)}, "i1", ""},
      {bareIf5000.c_str(), {I(1)}, nullptr, nullptr},
      {bareFor50000.c_str(), {I(1)}, nullptr, nullptr},
      {longBody.c_str(), {I(3)}, nullptr, ""},
      {cases.c_str(), {I(20993)}, "i1", ""},
      {cases.c_str(), {I(20994)}, "i2", ""},
      {u"return function(int n) { switch (n) { case 1: return 1; case 1: return 2; } return 3; };", {I(1)},
       nullptr, nullptr},
      {u"return function(long n) { switch (n) { case 9223372036854775807: return 1; case -9223372036854775807: "
       u"return 2; case 4294967296: return 3; } return 4; };",
       {I(4294967296LL)}, nullptr, nullptr},
      {u"return function(long n) { switch (n) { case 9223372036854775807: return 1; } return 4; };",
       {I(std::numeric_limits<int64_t>::max())}, nullptr, nullptr},
      {u"return function(int n) { switch (n) { case 1.5: return 1; case 2: return 2; } return 3; };", {I(2)},
       nullptr, nullptr},
      {u"return function(int n) { switch (n) { case \"a\": return 1; case 2: return 2; } return 3; };", {I(2)},
       nullptr, nullptr},
      {u"return function(double d) { switch (d) { case 1: return 1; } return 3; };", {D(1.0)}, nullptr, nullptr},
      {u"return function(int n) { switch (n) { } return 3; };", {I(2)}, nullptr, nullptr},
      {u"return function(int n) { switch (n) { default: } return 3; };", {I(2)}, nullptr, nullptr},
      {u"return function(int n) { switch (n) { default: n++; default: n += 10; } return n; };", {I(2)}, nullptr,
       nullptr},
      {u"return function(int n) { int s = 0; for (;;) { switch (n) { case 1: break; } s++; if (s > 3) break; } "
       u"return s; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { int s = 0; while (n-- > 0) { switch (n) { case 1: continue; } s++; } return s; };",
       {I(4)}, nullptr, nullptr},
      {u"return function(int n) { break; return 1; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { continue; return 1; };", {I(1)}, nullptr, nullptr},
      {u"return function(int n) { if (n) break; return 1; };", {I(0)}, nullptr, nullptr},
      {u"return function(int n) { switch (n) { case 1: continue; } return 1; };", {I(2)}, nullptr, nullptr},
      {u"return function(Object o) {\n  int s = 0;\n  for (int i = 0; i < 5; i++) {\n    Object t = o + i;\n"
       u"    s += Counter.check(i);\n  }\n  return s;\n};", {S(u"x")}, nullptr, nullptr},
      {u"return function(Object o) {\n  int s = 0;\n  do {\n    Object t = o + s;\n    s += 1;\n"
       u"    int q = 6 / (3 - s);\n  } while (true);\n};", {S(u"x")}, nullptr, nullptr},
      {u"return function(Object o, int n) {\n  Object a = o;\n  while (n > 0) {\n    Object b = a + n;\n"
       u"    switch (n) {\n      case 2: a = b % 1;\n    }\n    n--;\n  }\n  return a;\n};", {S(u"x"), I(3)},
       nullptr, nullptr},
      {u"return function(int n) { for (int i = 0; i < n; i++) { int j = i; if (j == 2) return j * 10; } "
       u"return -1; };", {I(5)}, nullptr, nullptr},
      {u"return function(int n) { int s = 0; for (int i = 0; i < n; i++) for (int j = 0; j < n; j++) { "
       u"if (j == i) continue; if (i + j > 5) break; s += i * j; } return s; };", {I(5)}, nullptr, nullptr},
  };
  for (const Program& p : programs) ExpectAgreement(p, false);
}

// A true boolean is all ones in a register, as the narrowing test above expects, but the script
// compares it as 1. Comparing the raw register would make (a < 2) == -1 true and (a < 2) == 1
// false, the reverse of what the rows state. A boolean made from 7 must equal 1 for the same
// reason.
TEST_F(OperatorEdgeTest, TruthValuesCompareAsTheInterpretersBooleans) {
  const Program programs[] = {
      {u"return function(int x, int a) { boolean b = x != 0; return b == a; };", {I(1), I(1)}, "b1", ""},
      {u"return function(int x, int a) { boolean b = x != 0; return b == a; };", {I(1), I(2)}, "b0", ""},
      {u"return function(int x, int a) { boolean b = x != 0; return b != a; };", {I(1), I(-1)}, "b1", ""},
      {u"return function(int x, int a) { boolean b = x != 0; return b < a; };", {I(1), I(2)}, "b1", ""},
      {u"return function(int x, int a) { boolean b = x != 0; return a > b; };", {I(0), I(0)}, "b0", ""},
      {u"return function(int x) { boolean b = x != 0; return b == false; };", {I(0)}, "b1", ""},
      {u"return function(int a) { return (a < 2) == 1; };", {I(1)}, "b1", ""},
      {u"return function(int a) { return (a < 2) == -1; };", {I(1)}, "b0", ""},
      {u"return function(int a) { boolean t = a; return t == 1; };", {I(7)}, "b1", ""},
      {u"return function(int a) { if ((a > 0) == 1) return 1; return 0; };", {I(3)}, "i1", ""},
  };
  // True here: a refused row would skip the comparison of registers that this test is about, so
  // each has to compile.
  for (const Program& p : programs) ExpectAgreement(p, true);
}

}  // namespace
