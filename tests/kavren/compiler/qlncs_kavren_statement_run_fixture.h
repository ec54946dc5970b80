// A bench for whole Kavren functions: each is run by the Kavren interpreter
// and compiled (bytecode interpreter, generic and SSE2 native code, a
// loaded module), with the outcome, the exception line and the reference
// and heap counts of every run.
#pragma once
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"
#include "kavren/compiler/qlncs_kavren_corpus.h"

#include <cstdio>

#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_string.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "tests/qlncs/vm_test_support.h"

namespace kavren_statement_run {

using kavren_test::CompiledRunTest;
using Kavren::KSCompiler;
using Kavren::KSObject;

using namespace kavren_corpus;

// A standard machine whose naked calls reach the registered run-time
// functions.
class KavrenMachine : public vm_test::TestVM {
 public:
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context* context, uint32_t number,
                                    uint64_t* arguments) override {
    return ZCSMirel2::StandardVM::CallNakedFunction(context, number, arguments);
  }
};

class StatementRunTest : public CompiledRunTest {
 protected:
  void SetUp() override {
    CompiledRunTest::SetUp();
    g_counter = 0;
    probe = new Kavren::KSClass(ks->GetClassClass(), u"Counter", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"next", u"int", u"", &Count, 0);
    probe->AddNativeFunction(ks, &tracer, u"check", u"int", u"int n", &Fail, 0);
    kvm->RegisterClass(probe, 1);
    m_mappers = Kavren::KSPointerMapper::GetLiveCount();
  }
  void TearDown() override {
    for (KSObject* fn : m_functions) ks->ReleaseObject(fn);
    for (Kavren::KSScript* script : m_scripts) script->Release();
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), m_mappers);
    CompiledRunTest::TearDown();
  }
  Kavren::KSFunctionObject* FunctionOf(const char16_t* source) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0) << Ascii(source);
    m_scripts.push_back(script);
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* value = ks->RunCode(code, nullptr);
    EXPECT_EQ(Ascii(TakeMessage()), "") << Ascii(source);
    if (value) m_functions.push_back(value);
    return Kavren::ks_cast<Kavren::KSFunctionObject>(value);
  }
  std::vector<KSObject*> Make(const std::vector<Arg>& args) {
    std::vector<KSObject*> out;
    for (const Arg& a : args) {
      switch (a.kind) {
        case Arg::kInt: out.push_back(ks->NewInteger(a.i, 5)); break;
        case Arg::kDouble: out.push_back(ks->NewNumber(a.d)); break;
        case Arg::kString: out.push_back(ks->NewString(a.s)); break;
        case Arg::kNull: out.push_back(nullptr); break;
        case Arg::kObject: out.push_back(KSObject::AddRef(a.object)); break;
      }
    }
    return out;
  }
  // Compiles the function (the logger's first message, "(silent)" when it
  // was refused without one, "" when it compiled); the listing is kept.
  std::u16string CompileOnly(Kavren::KSFunctionPrototype* prototype, const std::vector<uint64_t>& words) {
    NewBuilder(words);
    MSystem::SParserErrorLogger logger;
    const uint32_t from = maker->GetCodePosition();
    const bool compiled = compiler->CompileFunction(nullptr, prototype, &logger);
    listing = List(from);
    std::u16string message =
        logger.GetErrorCount() ? std::u16string(logger.GetErrorAt(0)->message.GetString()) : u"";
    EXPECT_FALSE(ks->HasException());
    ks->ClearException();
    if (compiled) return u"";
    return message.empty() ? u"(silent)" : message;
  }
  struct Outcome {
    std::string value;
    std::string message;
    int counter;
    int32_t line;  // of the pending exception, 0 without one
  };
  int32_t ExceptionLine() {
    if (!ks->HasException()) return 0;
    MSystem::SString file, text;
    int32_t offset = 0, line = 0;
    ks->GetExceptionPosition(file, text, offset, line);
    return line;
  }
  Outcome Interpret(Kavren::KSFunctionObject* fn, const std::vector<Arg>& args) {
    std::vector<KSObject*> arguments = Make(args);
    g_counter = 0;
    KSObject* result =
        ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    const int32_t line = ExceptionLine();
    Outcome out{Describe(result), Ascii(TakeMessage()), g_counter, line};
    ks->ReleaseObject(result);
    for (KSObject* a : arguments) ks->ReleaseObject(a);
    return out;
  }
  // Compiled and run on the bytecode interpreter; the arguments' counts
  // are back where they were.
  // Off for a warming run only: the first compiled run of some object
  // operations keeps a few blocks for the rest of the test.
  bool countBlocks = true;
  Outcome RunCompiled(Kavren::KSFunctionObject* fn, const std::vector<Arg>& args, std::u16string* refused) {
    std::vector<KSObject*> arguments = Make(args);
    std::vector<int32_t> counts;
    std::vector<uint64_t> words;
    for (KSObject* a : arguments) {
      counts.push_back(a ? a->GetRefCount() : 0);
      words.push_back(reinterpret_cast<uintptr_t>(a));
    }
    Outcome out{"", "", 0, 0};
    if (jit == kModule) {
      out = RunThroughModule(fn->GetPrimaryPrototype(), words, refused);
    } else {
      *refused = CompileOnly(fn->GetPrimaryPrototype(), words);
    }
    if (refused->empty() && jit != kModule) {
      g_counter = 0;
      bench->R(0) = 5;
      // Every object and mapper the run makes is gone after it, an
      // exception included.
      image.Clear();
      const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
      const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
      struct Balance {
        uint32_t blocks;
        int32_t mappers;
        const std::string& listing;
        bool counted;
        ~Balance() {
          if (!counted) return;
          EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks) << listing;
          EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
        }
      };
      const bool ran = Run();
      EXPECT_TRUE(ran) << "way " << jit << "\n" << listing;
      if (!ran) return Outcome{"(not run)", Ascii(TakeMessage()), g_counter, 0};
      auto* result = reinterpret_cast<KSObject*>(static_cast<uintptr_t>(bench->R(0)));
      const int32_t line = ExceptionLine();
      out = Outcome{Describe(result), Ascii(TakeMessage()), g_counter, line};
      ks->ReleaseObject(result);
      image.Clear();  // the native code's buffers are the bench's, not the run's
      Balance{blocks, mappers, listing, countBlocks};
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (!arguments[i]) continue;
      EXPECT_EQ(arguments[i]->GetRefCount(), counts[i]) << "argument " << i;
      ks->ReleaseObject(arguments[i]);
    }
    return out;
  }

  // The translation's steps: the function opened on a builder, compiled,
  // closed (or cancelled when refused), the images finished, the module
  // loaded into a machine, its address found by name and the function
  // called on a thread object whose Kavren-context word is the context.
  Outcome RunThroughModule(Kavren::KSFunctionPrototype* prototype, const std::vector<uint64_t>& words,
                           std::u16string* refused) {
    Outcome out{"", "", 0, 0};
    auto module = std::make_unique<ZCSMirel2::ExecutableModuleMaker>();
    module->InitializeHeader();
    auto translator = std::make_unique<KSCompiler>(ks, module.get());
    translator->SetOptions(translator->GetOptions() | extraOptions);
    module->BeginFunction(u"f");
    MSystem::SParserErrorLogger logger;
    const bool compiled = translator->CompileFunction(nullptr, prototype, &logger);
    ks->ClearException();
    if (!compiled) {
      module->CancelFunction();
      *refused = logger.GetErrorCount() ? std::u16string(logger.GetErrorAt(0)->message.GetString()) : u"(silent)";
      return out;
    }
    module->EndFunction();
    refused->clear();
    EXPECT_EQ(module->FinishImages(), 0u);
    auto machine = std::make_unique<KavrenMachine>();
    EXPECT_EQ(machine->LoadModule(module.get(), -1), nullptr);
    const uint64_t entry = machine->FindFunction(u"f");
    EXPECT_NE(entry, 0u);
    ZCSMirel2::ThreadObject* thread = machine->LockSystemContext();
    EXPECT_NE(thread, nullptr);
    if (!thread || !entry) return out;
    thread->m_pKavrenContext = ks;
    g_counter = 0;
    const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
    const char16_t* text = thread->CallFunction(entry, words.data(), static_cast<uint32_t>(words.size()));
    EXPECT_EQ(text, nullptr) << Ascii(text ? text : u"");
    auto* result = text ? nullptr
                        : reinterpret_cast<KSObject*>(
                              static_cast<uintptr_t>(thread->m_registers[ZCSMirel2Processor::REG_ACC]));
    thread->m_pKavrenContext = nullptr;
    machine->UnlockSystemContext(thread);
    const int32_t line = ExceptionLine();
    out = Outcome{Describe(result), Ascii(TakeMessage()), g_counter, line};
    ks->ReleaseObject(result);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
    machine.reset();
    return out;
  }

  // A seeded differential of generated functions (a generator made from a
  // seed gives one function a call): each runs interpreted, then compiled,
  // first in a warming run whose heap blocks are not counted (the first
  // compiled run of some object operations keeps a few for the rest of
  // the test), then on the bytecode interpreter and, for every
  // nativeEvery-th function, both native back ends, against the
  // interpreter's value, message and (with lines) exception line. A
  // function left to the interpreter is compared with nothing.
  struct SeededRun {
    uint64_t firstSeed, lastSeed;
    int perSeed;
    std::vector<std::vector<Arg>> argumentSets;  // taken in turn
    int nativeEvery;
    bool lines;
  };
  struct SeededCounts {
    int compared = 0;
    int keptIntegers = 0;  // bytecode compiles that kept an integer local
  };
  template <typename Generator>
  SeededCounts CompareSeeded(const SeededRun& run) {
    SeededCounts counts;
    for (uint64_t seed = run.firstSeed; seed <= run.lastSeed; ++seed) {
      Generator generator(seed);
      for (int n = 0; n < run.perSeed; ++n) {
        const std::u16string source = generator.Function();
        Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
        EXPECT_NE(fn, nullptr) << Ascii(source);
        if (!fn) return counts;
        const std::vector<Arg>& args = run.argumentSets[static_cast<size_t>(n) % run.argumentSets.size()];
        SCOPED_TRACE(Ascii(source));
        const Outcome interpreted = Interpret(fn, args);
        {
          jit = kBytecode;
          countBlocks = false;
          std::u16string refused;
          RunCompiled(fn, args, &refused);
          countBlocks = true;
        }
        for (Execution way : {kBytecode, kGeneric, kSse2}) {
          if (way != kBytecode && n % run.nativeEvery != 0) continue;
          jit = way;
          std::u16string refused;
          const Outcome compiled = RunCompiled(fn, args, &refused);
          if (!refused.empty()) break;  // left to the interpreter
          ++counts.compared;
          if (way == kBytecode && compiler->GetIntegerVarCount() > 0) ++counts.keptIntegers;
          EXPECT_EQ(compiled.value, interpreted.value)
              << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source) << "\n" << listing;
          EXPECT_EQ(compiled.message, interpreted.message)
              << "seed " << seed << " #" << n << " way " << way << "\n" << Ascii(source);
          if (run.lines) {
            EXPECT_EQ(compiled.line, interpreted.line) << "seed " << seed << " #" << n << " way " << way;
          }
        }
      }
    }
    return counts;
  }

  Kavren::KSClass* probe = nullptr;
  std::vector<Kavren::KSScript*> m_scripts;
  std::vector<KSObject*> m_functions;
  std::string listing;
  int32_t m_mappers = 0;
};

}  // namespace kavren_statement_run

using namespace kavren_statement_run;
