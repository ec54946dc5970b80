// The binding frame on hand-built frames: receivers that do not resolve,
// missing arguments, integer widening, texts, structures, constructors
// (replacing, failing allocations), handed-out engine objects and counted
// sizes. The runtime's and the engine heap's counts come back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/virtual_memory.h"
#include "tests/vantor/bindings/binding_test_engine.h"
#include "zsl/zsl_heap.h"

namespace BindingTest {
namespace vantor_binding_frame_test {

// Fixture that brackets each test with the engine heap's used-block count, so a leaked engine
// object fails the test in TearDown even when its own expectations hold. The count is taken after
// the base's SetUp and compared after the base's TearDown, so objects a test leaves to the base
// have been released by then.
class BindingFrame : public BindingFixture {
 protected:
  void SetUp() override {
    BindingFixture::SetUp();
    m_engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    BindingFixture::TearDown();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_engineBlocks);
  }
  uint32_t m_engineBlocks = 0;
};

TEST_F(BindingFrame, ReceiversThatDoNotResolveRaiseAndLeaveTheResult) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  LNativeObj* other = Made(m_otherClass, Quillon4_Other_init);
  // The wrapper is made while the object still lives and the object is deleted afterwards. That
  // leaves a native object whose reference has no target, a different case from bare, which has no
  // native object at all.
  auto* dead = new Shared;
  LNativeObj* overDead = Over(m_sharedClass, dead);
  delete dead;  // the engine deletes it: the reference is cleared
  LNativeObj* bare = Keep(new LNativeObj(m_probeClass));
  LNativeObj* foreignNative = Keep(new LNativeObj(m_probeClass));
  // A native object is present here but it is an LString, so a receiver check that only asks
  // whether one is attached would let it through.
  foreignNative->SetNativeObject(std::make_shared<LString>(u"no reference"));
  LObject* plain = String(u"not native");
  const struct {
    const char* what;
    LObject* receiver;
  } cases[] = {
      {"no receiver", nullptr},          {"a non-native object", plain},
      {"no native object", bare},        {"a native object that is no reference", foreignNative},
      {"a dead target", overDead},       {"a target of another class", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 4242 is planted in the result before each call; a method that wrote its result before it had
    // resolved the receiver would change the type or the slot checked below.
    m_context->rval = LValue(typeInt64, 4242);
    Count().engineCalls = 0;
    // The row without a receiver pushes no words at all, so the method meets an empty frame, not a
    // null word.
    if (c.receiver)
      Call(Quillon4_Probe_getSigned, {Word(c.receiver)});
    else
      Call(Quillon4_Probe_getSigned, {});
    EXPECT_TRUE(RaisedNull()) << LString(ExceptionText()).ToMultiByte();
    EXPECT_EQ(m_context->rval.m_type.m_code, typeInt64);
    EXPECT_EQ(m_context->rval.m_slot, 4242u);
    EXPECT_EQ(Count().engineCalls, 0);
    // Cleared per row, or the next RaisedNull could be met by this row's exception. The last
    // clearing also lets the resolving call below start without one.
    ClearException();
  }
  // The same probe resolves.
  Call(Quillon4_Probe_getSigned, {Word(probe)});
  EXPECT_EQ(m_context->except, nullptr);
  // The last row zeroed the counter and its call did not reach the engine, so the 1 belongs to
  // this call alone.
  EXPECT_EQ(Count().engineCalls, 1);
}

TEST_F(BindingFrame, MissingArgumentsReadAsNeutralValues) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* engine = EngineOf<Probe>(probe);
  ASSERT_NE(engine, nullptr);
  // Only the receiver and the first argument are pushed. The other four are read past the end of
  // the frame and must give 0, 0.0, an empty text and no object, without the exception that a
  // missing receiver raises.
  Call(Quillon4_Probe_echo, {Word(probe), Word(int64_t(5))});
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(engine->readInt, 5);
  EXPECT_EQ(engine->readLong, 0);
  EXPECT_EQ(engine->readDouble, 0.0);
  EXPECT_EQ(engine->readString, u"");
  EXPECT_FALSE(engine->readObject);
  // All given, for contrast.
  Call(Quillon4_Probe_echo, {Word(probe), Word(int64_t(-1)), Word(int64_t(1) << 40), Word(2.5), Word(String(u"a")),
                             Word(probe)});
  EXPECT_EQ(engine->readInt, -1);
  // 1 << 40 has no bits in its low 32, so a read narrowed to 32 bits would give 0 here.
  EXPECT_EQ(engine->readLong, int64_t(1) << 40);
  EXPECT_EQ(engine->readDouble, 2.5);
  EXPECT_EQ(engine->readString, u"a");
  EXPECT_TRUE(engine->readObject);
}

TEST_F(BindingFrame, IntegersWidenAfterTheEngineTypeAndNullTextIsEmpty) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* engine = EngineOf<Probe>(probe);
  ASSERT_NE(engine, nullptr);
  // One 32-bit number is expected in two 64-bit forms. The signed getter extends the sign, so -1
  // becomes 0xFFFFFFFFFFFFFFFF; the unsigned one fills with zeros, so the same bits become
  // 0x00000000FFFFFFFF, which is 4294967295. For 7 both agree.
  const struct {
    int32_t number;
    uint64_t asSigned;
    uint64_t asUnsigned;
  } cases[] = {
      {-1, ~uint64_t(0), 4294967295u},
      {INT32_MIN, uint64_t(int64_t(INT32_MIN)), 0x80000000u},
      {7, 7, 7},
  };
  for (const auto& c : cases) {
    engine->number = c.number;
    Call(Quillon4_Probe_getSigned, {Word(probe)});
    EXPECT_EQ(m_context->rval.m_type.m_code, typeInt64);
    EXPECT_EQ(m_context->rval.m_slot, c.asSigned) << c.number;
    Call(Quillon4_Probe_getUnsigned, {Word(probe)});
    // The unsigned getter's result is typed typeInt64 too; only the upper bits tell the two apart.
    EXPECT_EQ(m_context->rval.m_type.m_code, typeInt64);
    EXPECT_EQ(m_context->rval.m_slot, c.asUnsigned) << c.number;
  }
  const struct {
    const char16_t* engineText;
    const char16_t* result;
  } texts[] = {{nullptr, u""}, {u"", u""}, {u"名前", u"名前"}};
  for (const auto& t : texts) {
    engine->text = t.engineText;
    Call(Quillon4_Probe_getText, {Word(probe)});
    auto* text = dynamic_cast<LStringObj*>(m_context->rval.m_object.Ptr());
    // Holds for the null engine text as well: the script receives an empty string object, not a
    // null object.
    ASSERT_NE(text, nullptr);
    LString value;
    text->AsString(value);
    EXPECT_EQ(std::u16string(value), t.result);
  }
}

TEST_F(BindingFrame, StructureResultsNeedTheirClass) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  g_infoPath = u"Quillon4.Missing.Info";
  // A number is planted first, so the null object seen below must have been written by the call.
  m_context->rval = LValue(typeInt64, 1);
  Call(Quillon4_Probe_getInfo, {Word(probe)});
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_TRUE(m_context->rval.IsNullObject());
  EXPECT_EQ(Count().engineCalls, 1);  // filled nothing
  // A declared class: a new instance, filled.
  g_infoPath = u"Probe";
  Call(Quillon4_Probe_getInfo, {Word(probe)});
  ASSERT_FALSE(m_context->rval.IsNullObject());
  EXPECT_EQ(m_context->rval.m_object->m_class, m_probeClass);
  // The counter is not reset between the two calls: this one adds 101 to the earlier 1, and the
  // surplus shows that the structure was filled.
  EXPECT_EQ(Count().engineCalls, 102);
  g_infoPath = u"Info";
  // Arrays are made and filled the same way.
  Binding::ReturnArray(*m_context, m_vm->GetStringClass(), [this](LObject& array) {
    // Writing indexes 0 to 2 gives the element count of 3 checked below. The object that
    // SetElementAt returns is released here.
    for (int64_t i = 0; i < 3; i++) LPtr<LObject>::Release(array.SetElementAt(i, m_context->NewString(u"e")));
  });
  ASSERT_FALSE(m_context->rval.IsNullObject());
  EXPECT_EQ(m_context->rval.m_object->GetElementCount(), 3);
}

TEST_F(BindingFrame, AConstructorTwiceReplacesTheEngineObject) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  Probe* first = EngineOf<Probe>(probe);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Count().constructed, 1);
  // The same script object is constructed again. The counts go from one made and none destroyed to
  // two made and one destroyed, and first dangles from here on, so only second may be used.
  Call(Quillon4_Probe_init, {Word(probe)});
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(Count().constructed, 2);
  EXPECT_EQ(Count().destroyed, 1);  // the first one's destructor ran
  Probe* second = EngineOf<Probe>(probe);
  ASSERT_NE(second, nullptr);
  // The script object's release ends the second.
  m_objects.clear();
  EXPECT_EQ(Count().destroyed, 2);
}

TEST_F(BindingFrame, AConstructorOnANonNativeReceiverRaisesAndLeavesNothing) {
  LObject* plain = String(u"plain");
  Call(Quillon4_Probe_init, {Word(plain)});
  EXPECT_TRUE(RaisedNull());
  // This constructor makes its Probe before it finds that the receiver cannot hold one, hence one
  // made and one destroyed instead of none.
  EXPECT_EQ(Count().constructed, 1);
  EXPECT_EQ(Count().destroyed, 1);  // made, then dropped with its holder
}

TEST_F(BindingFrame, FailedAllocationsInAConstructorMakeLaterCallsRaise) {
  // Made would run the constructor at once; it has to run for the first time under the failing
  // heap, so the object is kept bare.
  LNativeObj* probe = Keep(new LNativeObj(m_probeClass));
  // A default heap that refuses everything.
  ZSLHeapHandle small = zslHeapCreate(0, 4096, ZSL_HEAP_NO_MESSAGE, nullptr);
  ASSERT_NE(small, nullptr);
  zslHeapReleasesWhole(small);
  ZSLHeapHandle saved = zslExchangeGlobalHeap(small);
  zslHeapHookNoMemory([](int32_t) { return 1; });
  // Commits must fail before the loop below runs, or the heap could grow instead of running out.
  platform::FailNextCommits(1000000);
  // Uses up what the heap has already committed, in 64-byte blocks, until an allocation returns
  // null; the bound of 100000 ends the loop in any case. The blocks' pointers are dropped, and
  // they go when the heap is destroyed.
  for (int i = 0; i < 100000 && zslHeapAllocate(small, 64, 0); ++i) {
  }
  Call(Quillon4_Probe_init, {Word(probe)});
  // Everything is undone before the checks, and the saved heap is back in place before small is
  // destroyed; otherwise later engine allocations would go to a destroyed heap.
  platform::FailNextCommits(0);
  zslHeapHookNoMemory(nullptr);
  zslExchangeGlobalHeap(saved);
  zslHeapDestroy(small);
  // The constructor raised nothing; the object is attached to an empty
  // reference.
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_EQ(Count().constructed, 0);
  EXPECT_NE(ReferenceOf(probe->GetNativeObject()), nullptr);
  // The failed allocation shows only now: an empty reference is treated like one whose target is
  // dead.
  Call(Quillon4_Probe_getSigned, {Word(probe)});
  EXPECT_TRUE(RaisedNull());
  EXPECT_EQ(Count().engineCalls, 0);
}

TEST_F(BindingFrame, ConstructorsThatReadTheirArgumentsFirst) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  // Other(Probe): the reference is attached before the argument is read;
  // a missing argument raises and leaves it empty.
  LNativeObj* other = Keep(new LNativeObj(m_otherClass));
  Call(Quillon4_Other_init_1, {Word(other)});
  EXPECT_TRUE(RaisedNull());
  ClearException();
  EXPECT_NE(ReferenceOf(other->GetNativeObject()), nullptr);
  EXPECT_EQ(EngineOf<Other>(other), nullptr);
  // The empty reference left by the failed run does not stand in the way of constructing the same
  // object again.
  Call(Quillon4_Other_init_1, {Word(other), Word(probe)});
  EXPECT_EQ(m_context->except, nullptr);
  EXPECT_NE(EngineOf<Other>(other), nullptr);
  // On a receiver that is no native object nothing is read or made.
  Count().engineCalls = 0;
  Call(Quillon4_Other_init_1, {Word(String(u"plain")), Word(probe)});
  EXPECT_TRUE(RaisedNull());
  ClearException();
  EXPECT_EQ(Count().engineCalls, 0);

  // Probe(int) reading the receiver with NextNativeObj: the first declared
  // argument follows it.
  LNativeObj* numbered = Keep(new LNativeObj(m_probeClass));
  Call(Quillon4_Probe_init_1, {Word(numbered), Word(int64_t(41))});
  ASSERT_NE(EngineOf<Probe>(numbered), nullptr);
  EXPECT_EQ(EngineOf<Probe>(numbered)->number, 41);
  // Earlier constructions are already counted, so the count is compared with this snapshot. Unlike
  // Quillon4_Probe_init, this constructor makes nothing when the receiver is unusable.
  const int32_t made = Count().constructed;
  Call(Quillon4_Probe_init_1, {Word(String(u"plain")), Word(int64_t(41))});
  EXPECT_TRUE(RaisedNull());
  EXPECT_EQ(Count().constructed, made);
}

TEST_F(BindingFrame, HandedOutEngineObjectsAreNewScriptObjectsThatDoNotOwn) {
  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  auto* shared = new Shared;
  g_shared = shared;
  Call(Quillon4_Probe_getShared, {Word(probe)});
  // Held by a counted pointer because the next call overwrites rval. If the first script object
  // were released, its address could be reused and the inequality below would prove nothing.
  LPtr<LObject> first = m_context->rval.m_object;
  Call(Quillon4_Probe_getShared, {Word(probe)});
  LPtr<LObject> second = m_context->rval.m_object;
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.Ptr(), second.Ptr());
  EXPECT_EQ(first->m_class, m_sharedClass);
  auto* holder = dynamic_cast<LNativeObj*>(first.Ptr());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(EngineOf<Shared>(holder), shared);
  // Dropping every script object leaves the engine's object alone.
  first = nullptr;
  second = nullptr;
  // rval still holds the second script object, so it must be cleared too before the engine object
  // can be free of references.
  m_context->rval = LValue();
  EXPECT_EQ(shared->GetFirstReference(), nullptr);
  delete shared;
  // Nothing to hand out, or no class to hand it out as: null.
  g_shared = nullptr;
  m_context->rval = LValue(typeInt64, 3);
  Call(Quillon4_Probe_getShared, {Word(probe)});
  EXPECT_TRUE(m_context->rval.IsNullObject());
}

TEST_F(BindingFrame, NewEngineObjectsWithoutAClassAreDeleted) {
  const struct {
    const char16_t* path;
    bool wrapped;
  } cases[] = {{u"Probe", true}, {u"Quillon4.Undeclared", false}, {nullptr, false}};
  for (const auto& c : cases) {
    Count() = Counters();
    // The new Probe is given away in every row: the script object owns it when the path names a
    // class, otherwise it is destroyed within the call. The caller must not delete it.
    Binding::ReturnNewEngineObject(*m_context, c.path, new Probe);
    EXPECT_EQ(!m_context->rval.IsNullObject(), c.wrapped);
    EXPECT_EQ(Count().destroyed, c.wrapped ? 0 : 1);
    m_context->rval = LValue();
    EXPECT_EQ(Count().destroyed, 1);  // owned by the script object
  }
}

TEST_F(BindingFrame, CountedSizesAreCheckedBeforeAnyPointerRead) {
  // The result is count * element + extra, or -1 if a part is negative or the total exceeds
  // 0x7FFFFFFF. 3 * 8 + 0 gives 24, and a count of 0 is valid and gives 0. 0x7FFFFFFF bytes pass,
  // but one extra byte is refused. The rows with the int64 maximum would overflow 64 bits, so a
  // wrapped total must not be taken for a small one.
  const struct {
    int64_t count, element, extra, bytes;
  } sizes[] = {
      {3, 8, 0, 24},
      {0, 8, 0, 0},
      {-1, 8, 0, -1},
      {int64_t(1) << 31, 8, 0, -1},
      {0x7FFFFFFF, 1, 0, 0x7FFFFFFF},
      {0x7FFFFFFF, 1, 1, -1},
      {std::numeric_limits<int64_t>::max(), 2, 0, -1},
      {1, std::numeric_limits<int64_t>::max(), 1, -1},
      {2, -4, 0, -1},
  };
  for (const auto& s : sizes)
    EXPECT_EQ(Binding::RequireBytes(s.count, s.element, s.extra), s.bytes) << s.count << " x " << s.element;

  LNativeObj* probe = Made(m_probeClass, Quillon4_Probe_init);
  LPtr<LObject> values(m_context->NewPointer(64));
  // The buffer has 64 bytes and fill takes eight per element: 8 elements fit exactly, 9 would need
  // 72. The other two counts have no valid byte size. Each refusal raises and leaves the engine
  // uncalled.
  const struct {
    int64_t count;
    bool filled;
  } calls[] = {{8, true}, {9, false}, {-1, false}, {int64_t(1) << 31, false}};
  for (const auto& c : calls) {
    Count().engineCalls = 0;
    Call(Quillon4_Probe_fill, {Word(probe), Word(c.count), Word(values.Ptr())});
    EXPECT_EQ(RaisedNull(), !c.filled) << c.count;
    EXPECT_EQ(Count().engineCalls, c.filled ? 1 : 0) << c.count;
    ClearException();
  }
}

TEST_F(BindingFrame, NextPointerKeepsTheRangeInsideThePointersBounds) {
  // A 64-byte buffer seen through a window of 16 bytes at 8.
  auto buffer = std::make_shared<LArrayBufStorage>(size_t(64));
  auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClass()));
  pointer->SetPointer(buffer, 8, 16);
  // The limit is the window, not the buffer: 17 bytes from offset 8 would end at 25, well inside
  // the 64, and are still refused. 1 << 63 turns into the lowest int64 and fails like -1. A
  // request for 0 bytes still yields the pointer.
  const struct {
    int64_t bytes;
    bool inside;
  } cases[] = {{16, true}, {17, false}, {int64_t(uint64_t(1) << 63), false}, {-1, false}, {0, true}};
  for (const auto& c : cases) {
    uint8_t* got = nullptr;
    LStackBuffer& stack = *m_context->m_stack;
    // Builds a frame by hand: the word goes on top of the stack and m_ap is set to the old top, so
    // the reader's first argument is that word.
    const int32_t below = stack.m_sp;
    ASSERT_TRUE(stack.PushWord(Word(static_cast<LObject*>(pointer))));
    const int32_t savedAp = stack.m_ap;
    stack.m_ap = below;
    {
      LNativeArguments arguments(*m_context);
      got = arguments.NextPointer(c.bytes);
    }
    // Both positions are put back for every row, after the reader's block has ended, so each row
    // starts from the same stack.
    stack.m_ap = savedAp;
    stack.m_sp = below;
    EXPECT_EQ(got != nullptr, c.inside) << c.bytes;
    if (got) {
      EXPECT_EQ(got, buffer->data() + 8);
    }
  }
}

TEST_F(BindingFrame, PeekReadsAWordWithoutMovingTheReader) {
  LStackBuffer& stack = *m_context->m_stack;
  const int32_t below = stack.m_sp;
  ASSERT_TRUE(stack.PushWord(Word(int64_t(11))));
  ASSERT_TRUE(stack.PushWord(Word(int64_t(-22))));
  const int32_t savedAp = stack.m_ap;
  stack.m_ap = below;
  {
    LNativeArguments arguments(*m_context);
    // Indexes count from the reader's position: 0 is the word 11 and 1 is -22. Index 2 lies past
    // the last pushed word and -1 before the first, and both read as 0.
    EXPECT_EQ(arguments.PeekInt64(1), -22);
    EXPECT_EQ(arguments.PeekInt64(2), 0);
    EXPECT_EQ(arguments.PeekInt64(-1), 0);
    EXPECT_EQ(arguments.NextInt64(), 11);
  }
  stack.m_ap = savedAp;
  stack.m_sp = below;
}

}  // namespace
}  // namespace BindingTest
