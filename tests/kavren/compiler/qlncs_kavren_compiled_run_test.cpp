// Code of the Kavren compiler core run by the interpreter: a small shell
// answers its naked calls with the run-time support functions.
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"

namespace qlncs_kavren_compiled_run_test {

using kavren_test::CompiledRunTest;
using Kavren::KSCompiler;
using Kavren::KSObject;

TEST_F(CompiledRunTest, TheAlignmentCheckRaisesForMisalignedValuesOnly) {
  struct Case {
    uint64_t value;
    uint32_t alignment;
    const char16_t* message;
  };
  for (const Case& c : {Case{6, 4, u"アライメントエラー"}, Case{8, 4, u""}, Case{7, 2, u"アライメントエラー"},
                        Case{12, 8, u"アライメントエラー"}, Case{16, 8, u""}}) {
    NewBuilder();
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    maker->EmitLoadInteger(20, static_cast<int64_t>(c.value));
    compiler->EmitAlignmentCheck(20, c.alignment);
    maker->EmitLoadInteger(0, 77);
    compiler->EmitReturn(0);
    compiler->EndFunction();
    bench->R(0) = 5;
    EXPECT_TRUE(Run()) << c.value;
    EXPECT_EQ(TakeMessage(), c.message) << c.value;
    EXPECT_EQ(bench->R(0), *c.message ? 0u : 77u) << c.value;
  }
}

TEST_F(CompiledRunTest, AnExceptionCheckLeavesWithAccZeroAndReleasesLiveTemporaries) {
  KSObject* held = ks->NewInteger(5, 7);
  KSObject::AddRef(held);  // the reference the temporary owns
  ASSERT_EQ(held->GetRefCount(), 2);
  Kavren::KSFunctionPrototype prototype;
  compiler->BeginFunction(nullptr, &prototype, nullptr);
  {
    KSCompiler::Operand operand(compiler);
    const int32_t t = compiler->AllocateTemporary();
    ASSERT_EQ(t, 16);
    operand.inRegister = true;
    operand.reg = operand.releaseRegister = t;
    maker->EmitLoadImmediate(static_cast<uint8_t>(t), reinterpret_cast<uintptr_t>(held));
    const uint8_t argument = KSCompiler::kZero;
    compiler->EmitRuntimeCall(u"__nks_realize_integer", &argument, 1);  // raises for null
    compiler->EmitExceptionCheck(false);
    compiler->ReleaseOperand(operand);
  }
  maker->EmitLoadInteger(0, 77);
  compiler->EmitReturn(0);
  compiler->EndFunction();
  EXPECT_TRUE(Run());
  EXPECT_EQ(bench->R(0), 0u);
  EXPECT_EQ(TakeMessage(), u"整数へ変換できません");
  EXPECT_EQ(held->GetRefCount(), 1);
  ks->ReleaseObject(held);
}

// The object of a member access left pending gives its reference back at
// the end of the statement; an early exit before that end gives it back
// instead, once. A replaced pending object is released at once.
TEST_F(CompiledRunTest, APendingObjectGivesItsReferenceBackOnce) {
  Kavren::KSParenthesis root(nullptr, Kavren::KSParenthesis::kRoot, 0);
  root.AddCode(new Kavren::KSCodeOperator(Kavren::KSCodeOperator::kSemicolon, 0));
  struct Case {
    bool raise;
    bool replace;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    NewBuilder();
    KSObject* held[2] = {ks->NewInteger(5, 7), ks->NewInteger(6, 7)};
    const int used = c.replace ? 2 : 1;
    for (int i = 0; i < used; ++i) KSObject::AddRef(held[i]);  // the references the operands own
    Kavren::KSFunctionPrototype prototype;
    compiler->BeginFunction(nullptr, &prototype, nullptr);
    {
      KSCompiler::Operand objects[2] = {KSCompiler::Operand(compiler), KSCompiler::Operand(compiler)};
      for (int i = 0; i < used; ++i) {
        const int32_t t = compiler->AllocateTemporary();
        objects[i].inRegister = true;
        objects[i].reg = objects[i].releaseRegister = t;
        maker->EmitLoadImmediate(static_cast<uint8_t>(t), reinterpret_cast<uintptr_t>(held[i]));
        compiler->SetPendingObject(objects[i]);
      }
      if (c.raise) {
        const uint8_t argument = KSCompiler::kZero;
        compiler->EmitRuntimeCall(u"__nks_realize_integer", &argument, 1);  // raises for null
        compiler->EmitExceptionCheck(false);
      }
      Kavren::KSCodeStream stream(&root, 0, -1);
      compiler->CompileStatement(stream);
    }
    maker->EmitLoadInteger(0, 77);
    compiler->EmitReturn(0);
    compiler->EndFunction();
    EXPECT_TRUE(Run()) << c.raise << c.replace;
    EXPECT_EQ(bench->R(0), c.raise ? 0u : 77u) << c.raise << c.replace;
    EXPECT_EQ(TakeMessage(), c.raise ? u"整数へ変換できません" : u"");
    for (KSObject* object : held) {
      EXPECT_EQ(object->GetRefCount(), 1) << c.raise << c.replace;
      ks->ReleaseObject(object);
    }
  }
}

// Functions the compiler takes whole (declarations typed by class names,
// empty statements), run compiled and by the Kavren interpreter with the
// same arguments: both give null, raise nothing and leave the arguments'
// reference counts as they were (parameters are borrowed).
TEST_F(CompiledRunTest, CompiledFunctionsAgreeWithTheInterpreter) {
  const char16_t* const kSources[] = {
      u"return function() { };",
      u"return function() { Object b; Integer c, d; ; ; };",
      u"return function(int i, Object o, double d) { String s; Object b; };",
      u"return function(Object a, Object b, long n) { Object c; ; Integer a2; };",
  };
  for (const char16_t* source : kSources) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source);
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* fn = ks->RunCode(code, nullptr);
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    ASSERT_NE(function, nullptr);
    Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
    std::vector<KSObject*> arguments;
    for (uint32_t i = 0; i < prototype->GetParameterCount(); ++i) {
      Kavren::KSClass* type = prototype->GetParameterType(i);
      arguments.push_back(type == ks->GetBuiltinClass(Kavren::kBuiltinInt)    ? ks->NewInteger(40 + i, 5)
                          : type == ks->GetBuiltinClass(Kavren::kBuiltinLong)  ? ks->NewInteger(-3, 7)
                          : type == ks->GetBuiltinClass(Kavren::kBuiltinDouble) ? ks->NewNumber(2.5)
                                                                                 : ks->NewString(u"abc"));
    }
    std::vector<int32_t> counts;
    for (KSObject* a : arguments) counts.push_back(a->GetRefCount());

    KSObject* interpreted = ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    EXPECT_EQ(interpreted, nullptr);
    EXPECT_EQ(TakeMessage(), u"");
    ks->ReleaseObject(interpreted);

    std::vector<uint64_t> words;
    for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
    NewBuilder(words);
    MSystem::SParserErrorLogger logger;
    ASSERT_TRUE(compiler->CompileFunction(nullptr, prototype, &logger));
    bench->R(0) = 5;
    EXPECT_TRUE(Run());
    EXPECT_EQ(bench->R(0), 0u);
    EXPECT_EQ(TakeMessage(), u"");
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(arguments[i]->GetRefCount(), counts[i]) << i;
      ks->ReleaseObject(arguments[i]);
    }
    ks->ReleaseObject(fn);
    script->Release();
  }
}

TEST_F(CompiledRunTest, AReturnFromNestedScopesReleasesEveryLocal) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  KSObject* held[3];
  for (KSObject*& object : held) {
    object = ks->NewInteger(1, 7);
    KSObject::AddRef(object);  // the reference each local's reference word owns
  }
  // A typed pointer onto a 16-byte buffer: its local maps it.
  auto* buffer = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  KSObject* pointer = ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, 0, 16,
                                               ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  ASSERT_NE(pointer, nullptr);
  Kavren::KSFunctionPrototype prototype;
  compiler->BeginFunction(nullptr, &prototype, nullptr);
  const char16_t* names[3] = {u"a", u"b", u"c"};
  for (int i = 0; i < 3; ++i) {
    compiler->PushScope();
    KSCompiler::LocalVariable* local = compiler->DeclareLocal(names[i], ks->GetObjectClass());
    compiler->InitLocalEmpty(local);
    maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(held[i]));
    maker->EmitStore(20, KSCompiler::kWidth64, KSCompiler::kBp, local->referenceOffset);
  }
  KSCompiler::LocalVariable* p =
      compiler->DeclareLocal(u"p", ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  ASSERT_TRUE(p->isPointer);
  maker->EmitLoadImmediate(20, reinterpret_cast<uintptr_t>(pointer));
  compiler->InitLocalFromRegister(p, 20);
  maker->EmitLoadInteger(0, 0);
  compiler->EmitReturn(0);
  compiler->EndFunction();
  EXPECT_TRUE(Run());
  EXPECT_FALSE(ks->HasException()) << std::string(TakeMessage().size(), '?');
  for (KSObject* object : held) {
    EXPECT_EQ(object->GetRefCount(), 1);
    ks->ReleaseObject(object);
  }
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  EXPECT_EQ(buffer->GetRefCount(), 1);
  ks->ReleaseObject(pointer);
}

// A loop adding 1 to the first 64-bit word of a mapped buffer while another
// thread keeps growing (and so moving) the buffer's storage. The context
// runs as a context shell runs it: at the world lock it leaves the
// interpreter loop, waits and flushes its address caches before going on.
// No access through a stale address (the sanitizer would see it) and no
// lost add.
TEST_F(CompiledRunTest, ALoopThroughAMappedPointerSurvivesTheBufferMovingUnderIt) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  ZCSMirel2Processor::Context* c = bench->context.get();
  std::vector<uint64_t> slots(4, 0);
  slots[0] = 16;
  ASSERT_EQ(zcs_nakedcall___nks_create_pointer(c, slots.data()), nullptr);
  const uint64_t pointer = c->m_registers[0];
  ASSERT_NE(pointer, 0u);
  auto* mapper = static_cast<Kavren::KSPointerMapper*>(bench->vm.GetObject(ZCSMirel2::SegmentOf(pointer)));
  ASSERT_NE(mapper, nullptr);
  Kavren::KSArrayBuffer* buffer = mapper->GetBuffer();
  constexpr uint32_t kRounds = 200000;
  maker->EmitLoadImmediate(1, pointer);
  maker->EmitLoadImmediate(2, kRounds);
  const uint32_t loop = maker->GetCodePosition();
  maker->EmitLoad(3, KSCompiler::kWidth64, 1, 0, -1);
  maker->EmitAddImmediate(3, 3, 1);
  maker->EmitStore(3, KSCompiler::kWidth64, 1, 0);
  maker->EmitAddImmediate(2, 2, -1);
  // r4 = all ones while the count is not 0 (the packed not-equal test).
  maker->EmitMove(4, 2);
  maker->EmitBytes4(0xE2, 0x42, 4, static_cast<uint8_t>(ZCSMirel2Processor::REG_ZERO));
  maker->EmitJumpIfTrue(4, loop);
  maker->EmitReturn();
  maker->PatchUInt32(2, m_stop);
  std::vector<uint8_t> code(maker->GetCodePosition());
  maker->PatchUInt32(6, bench->codeSegment);
  maker->m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
  bench->Load(code);

  std::atomic<bool> done{false}, moverEnded{false};
  std::atomic<uint32_t> moves{0};
  std::thread mover([&] {
    for (uint32_t n = 32; !done.load() && n < 32 + 150 * 256; n += 256) {
      uint8_t* before = buffer->GetMemory();
      ASSERT_TRUE(buffer->Allocate(n));
      if (buffer->GetMemory() != before) moves.fetch_add(1);
      std::this_thread::yield();
    }
    moverEnded.store(true);
  });
  // The loop is short next to a thread's start on a loaded machine: run it
  // once the mover is moving, so that its moves fall inside the run.
  while (moves.load() == 0 && !moverEnded.load()) std::this_thread::yield();
  uint32_t status = 0;
  do {
    while (ZCSMirel2Processor::maskGlobalInterrupt.load() & ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT)
      std::this_thread::yield();
    bench->RefreshStack();  // flushes the address caches
    status = bench->Run();
  } while (status & ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT);
  done.store(true);
  mover.join();
  EXPECT_EQ(status, ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);  // at the stop byte
  EXPECT_EQ(c->GetIP(), ZCSMirel2::MakeAddress(bench->codeSegment, m_stop));
  uint64_t counted = 0;
  std::memcpy(&counted, buffer->GetMemory(), 8);
  EXPECT_EQ(counted, kRounds);
  EXPECT_GT(moves.load(), 0u);
  slots[0] = pointer;
  ASSERT_EQ(zcs_nakedcall___nks_release_ptr_ref(c, slots.data()), nullptr);
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
}

// A mapper that cannot be made: 0, the buffer's reference given back, no
// mapper left. With the heap used up the exception itself may not be made
// either; without a machine to map into, the raise is seen.
TEST_F(CompiledRunTest, AMapperThatCannotBeAllocatedGivesZeroAndRaises) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  auto* buffer = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  KSObject* pointer = ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, 0, 16,
                                               ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  ASSERT_NE(pointer, nullptr);
  ZCSMirel2Processor::Context* c = bench->context.get();
  std::vector<uint64_t> slots(4, 0);
  slots[0] = reinterpret_cast<uintptr_t>(pointer);
  c->m_registers[0] = 0x5A5A;
  {
    ZSLHeapHandle small = zslHeapCreate(0, 4096, ZSL_HEAP_NO_MESSAGE, nullptr);
    ASSERT_NE(small, nullptr);
    zslHeapReleasesWhole(small);
    ZSLHeapHandle saved = zslExchangeGlobalHeap(small);
    zslHeapHookNoMemory([](int32_t) { return 1; });
    platform::FailNextCommits(1000000);
    for (int i = 0; i < 100000 && zslHeapAllocate(small, 64, 0); ++i) {
    }
    const char16_t* answer = zcs_nakedcall___nks_realize_pointer(c, slots.data());
    platform::FailNextCommits(0);
    zslHeapHookNoMemory(nullptr);
    zslExchangeGlobalHeap(saved);
    zslHeapDestroy(small);
    EXPECT_EQ(answer, nullptr);
  }
  EXPECT_EQ(c->m_registers[0], 0u);
  const std::u16string message = TakeMessage();
  EXPECT_TRUE(message.empty() || message == u"バッファポインタの構築に失敗しました");
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  EXPECT_EQ(buffer->GetRefCount(), 1);
  ZCSMirel2::VirtualMachine* machine = c->m_pMachine;
  c->m_pMachine = nullptr;
  c->m_registers[0] = 0x5A5A;
  EXPECT_EQ(zcs_nakedcall___nks_realize_pointer(c, slots.data()), nullptr);
  c->m_pMachine = machine;
  EXPECT_EQ(c->m_registers[0], 0u);
  EXPECT_EQ(TakeMessage(), u"バッファポインタの構築に失敗しました");
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  EXPECT_EQ(buffer->GetRefCount(), 1);
  EXPECT_FALSE(buffer->IsMapped());
  ks->ReleaseObject(pointer);
}

}  // namespace
