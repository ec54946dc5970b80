// Resolving naked and new-object import numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_heap_buffer.h"
#include "common/qlncs/qlncs_native_calls.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "tests/support/heap_balance.h"

namespace qlncs_native_calls_test {

// Checks how a machine turns an imported name into a native function. A name such as a::b is
// converted to a_b, looked up under a prefix among the functions registered on the machine, then
// among the program's exports, then in the static rows. Tests enter names to get numbers, and
// calling a number resolves it; a success is kept for that number, while a failure is tried again
// at the next call. Stub natives with distinguishable results show which source won, and the last
// two tests make calls from several threads at once.
std::atomic<int> g_calls{0};
const char16_t* RowFunction(ZCSMirel2Processor::Context*, uint64_t* arguments) {
  if (arguments) arguments[0] = 1;
  return u"row";
}
// Each stub writes its own value to slot 0 (row 1, registered 2, export 3), so a test can tell
// from the slot as well as from the text which one ran.
const char16_t* RegisteredFunction(ZCSMirel2Processor::Context*, uint64_t* arguments) {
  if (arguments) arguments[0] = 2;
  return u"registered";
}
const char16_t* OtherFunction(ZCSMirel2Processor::Context*, uint64_t*) { return u"other"; }

// Row names are in converted form and carry no zcs_nakedcall_ prefix. QlncsTest_Exported is also
// defined as an export below, so the two sources compete for it; QlncsTest_RowOnly can be found
// only here.
constexpr ZCSMirel2::NakedCallRow kTestRows[] = {
    {u"QlncsTest_Exported", &RowFunction},
    {u"QlncsTest_RowOnly", &RowFunction},
};
ZCS_ADD_NAKED_CALL_ROWS(kTestRows)


extern "C" const char16_t* zcs_nakedcall_QlncsTest_Exported(ZCSMirel2Processor::Context*, uint64_t* arguments) {
  ++g_calls;
  if (arguments) arguments[0] = 3;
  return u"export";
}


// A machine whose naked and class names can be entered directly.
class NativeVM : public ZCSMirel2::StandardVM {
 public:
  // Returns the existing number for a name already entered, so one name never gets two numbers.
  // Find answers a negative index when the name is absent. No lock is taken here: a test that adds
  // names while other threads use the machine must hold the machine's lock.
  uint32_t AddNakedName(const char16_t* name) {
    int32_t found = m_importNaked.arrayName.Find(name);
    if (found >= 0) return static_cast<uint32_t>(found);
    return m_importNaked.arrayName.Add(new MSystem::SString(name));
  }
  uint32_t GetNakedCount() const { return m_importNaked.arrayName.GetLength(); }
  const MSystem::SString* GetNakedName(uint32_t n) const { return m_importNaked.arrayName.GetAt(n); }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

using NativeCallsTest = HeapBalancedTest;

// A pair of colons gives one underscore and a colon left over gives one of its own, so ":::"
// becomes "__" and "a::b:c" becomes "a_b_c". Other characters, surrogate pairs included, pass
// through, and a null name converts to an empty one.
TEST_F(NativeCallsTest, ConvertWritesColonsAsUnderscores) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  for (const Case& c : {Case{u"a::b:c", u"a_b_c"}, Case{u"MSystem::Thread::Wait", u"MSystem_Thread_Wait"},
                        Case{u":::", u"__"}, Case{u"", u""}, Case{u"x\U0001F600::y", u"x\U0001F600_y"}})
    EXPECT_EQ(ZCSMirel2::ConvertImportName(c.in), c.out) << std::string(c.in, c.in + 0);
  EXPECT_EQ(ZCSMirel2::ConvertImportName(nullptr), u"");
}

TEST_F(NativeCallsTest, ThreadNativesAndHeapBufferAreFoundByTheirRows) {
  NativeVM vm;
  EXPECT_EQ(ZCSMirel2::FindNakedCallEntry(u"MSystem_Thread_Wait"), &zcs_nakedcall_MSystem_Thread_Wait);
  // One character short and one too many both miss: a row must match over its full length, not by
  // prefix.
  EXPECT_EQ(ZCSMirel2::FindNakedCallEntry(u"MSystem_Thread_Wai"), nullptr);
  EXPECT_EQ(ZCSMirel2::FindNakedCallEntry(u"MSystem_Thread_WaitX"), nullptr);
  // The export of the test program and the row agree here; with a
  // registered null entry only the rows are left.
  vm.AddExternalFunction(u"zcs_nakedcall_MSystem_Thread_Wait", nullptr);
  EXPECT_EQ(vm.FindExternalFunction(u"zcs_nakedcall_MSystem_Thread_Wait"), nullptr);
  EXPECT_EQ(vm.FindNakedFunction(u"MSystem::Thread::Wait"), reinterpret_cast<void*>(&zcs_nakedcall_MSystem_Thread_Wait));
  EXPECT_EQ(vm.FindNewObjectFunction(u"MSystem::HeapBuffer"),
            reinterpret_cast<void*>(&zcs_new_object_MSystem_HeapBuffer));
  EXPECT_EQ(vm.FindNewObjectFunction(u"MSystem::Nothing"), nullptr);
}

TEST_F(NativeCallsTest, RegisteredThenExportThenRows) {
  NativeVM vm;
  EXPECT_EQ(vm.FindNakedFunction(u"QlncsTest::RowOnly"), reinterpret_cast<void*>(&RowFunction));
  // The row of this name holds RowFunction, so getting the export's address shows that exports are
  // asked before rows.
  EXPECT_EQ(vm.FindNakedFunction(u"QlncsTest::Exported"),
            reinterpret_cast<void*>(&zcs_nakedcall_QlncsTest_Exported));
  // The number exists before anything is registered but is first called further down, so it
  // resolves to what is registered at that moment.
  const uint32_t n = vm.AddNakedName(u"QlncsTest::Exported");
  EXPECT_GE(vm.AddExternalFunction(u"zcs_nakedcall_QlncsTest_Exported", reinterpret_cast<void*>(&RegisteredFunction)),
            0);
  // Registering again replaces, at the same position.
  const int32_t at = vm.AddExternalFunction(u"zcs_nakedcall_QlncsTest_Exported", reinterpret_cast<void*>(&OtherFunction));
  EXPECT_EQ(vm.AddExternalFunction(u"zcs_nakedcall_QlncsTest_Exported", reinterpret_cast<void*>(&RegisteredFunction)),
            at);
  uint64_t slots[1] = {0};
  EXPECT_EQ(std::u16string(vm.CallNakedFunction(nullptr, n, slots)), u"registered");
  EXPECT_EQ(slots[0], 2u);
  // Resolved once: a later registration does not change the number's function.
  vm.AddExternalFunction(u"zcs_nakedcall_QlncsTest_Exported", reinterpret_cast<void*>(&OtherFunction));
  EXPECT_EQ(std::u16string(vm.CallNakedFunction(nullptr, n, slots)), u"registered");
}

TEST_F(NativeCallsTest, AddExternalFunctionsTakesACountOrRunsToANullName) {
  NativeVM vm;
  // The entry with the null name has a real function and is followed by another entry, so a loop
  // that ran past the terminator would register "c" and be noticed.
  const NativeVM::EXTERNAL_DEFINITION entries[] = {
      {u"b", reinterpret_cast<void*>(&OtherFunction)},
      {u"a", reinterpret_cast<void*>(&RowFunction)},
      {nullptr, reinterpret_cast<void*>(&RegisteredFunction)},
      {u"c", reinterpret_cast<void*>(&RegisteredFunction)},
  };
  vm.AddExternalFunctions(entries, 1);
  EXPECT_EQ(vm.FindExternalFunction(u"b"), reinterpret_cast<void*>(&OtherFunction));
  EXPECT_EQ(vm.FindExternalFunction(u"a"), nullptr);
  // A count of -1 reads up to the null name: "b" is registered a second time, "a" is new, and "c"
  // is not reached.
  vm.AddExternalFunctions(entries, -1);
  EXPECT_EQ(vm.FindExternalFunction(u"a"), reinterpret_cast<void*>(&RowFunction));
  EXPECT_EQ(vm.FindExternalFunction(u"c"), nullptr);
  EXPECT_EQ(vm.FindExternalFunction(u""), nullptr);
}

TEST_F(NativeCallsTest, UnknownNamesFailAtEveryCallAndSharedNamesShareOneNumber) {
  NativeVM vm;
  const uint32_t n = vm.AddNakedName(u"No::Such::Call");
  EXPECT_EQ(vm.AddNakedName(u"No::Such::Call"), n);
  // Called twice because a failure must not be remembered as a result. The message shows the name
  // as imported, with its colons, not the converted form.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(std::u16string(vm.CallNakedFunction(nullptr, n, nullptr)), u"system call empty vector (No::Such::Call)");
  EXPECT_EQ(std::u16string(vm.CallNakedFunction(nullptr, vm.GetNakedCount() + 5, nullptr)),
            u"system call empty vector ()");
  // Registered after failures: the next call resolves it.
  vm.AddExternalFunction(u"zcs_nakedcall_No_Such_Call", reinterpret_cast<void*>(&OtherFunction));
  EXPECT_EQ(std::u16string(vm.CallNakedFunction(nullptr, n, nullptr)), u"other");
  // Classes: unknown and past the names give null; a known one makes its object.
  const int32_t unknown = vm.GetImportIndex(u"MSystem::Nothing");
  EXPECT_EQ(vm.NewObject(nullptr, static_cast<uint32_t>(unknown)), nullptr);
  EXPECT_EQ(vm.NewObject(nullptr, 1000), nullptr);
  const int32_t heap = vm.GetImportIndex(u"MSystem::HeapBuffer");
  EXPECT_EQ(vm.GetImportIndex(u"MSystem::HeapBuffer"), heap);
  ZCSMirel2::Object* object = vm.NewObject(nullptr, static_cast<uint32_t>(heap));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(std::u16string(object->GetTypeName()), u"MSystem::HeapBuffer");
  // The object was made without being registered on the machine, so the test deletes it itself.
  delete object;
}

// The error text contains the import's name, so threads failing at the same time would see each
// other's names if they shared one message buffer. Each of 8 threads compares its own text 300
// times.
TEST_F(NativeCallsTest, ThreadsWithDifferentUnresolvedImportsSeeTheirOwnNames) {
  NativeVM vm;
  std::vector<uint32_t> numbers;
  for (int t = 0; t < 8; ++t) {
    std::u16string name = u"Missing::Name" + std::u16string(1, static_cast<char16_t>(u'A' + t));
    // All names are entered before the first thread starts, so the name array does not change
    // while the threads read it.
    numbers.push_back(vm.AddNakedName(name.c_str()));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const std::u16string expected =
          u"system call empty vector (Missing::Name" + std::u16string(1, static_cast<char16_t>(u'A' + t)) + u")";
      for (int i = 0; i < 300; ++i)
        if (std::u16string(vm.CallNakedFunction(nullptr, numbers[t], nullptr)) != expected) ++wrong;
    });
  // The threads use the machine, the numbers and the counter by reference, so they must end before
  // the count is read and those locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}



std::atomic<int> g_fastCalls{0};
// Null means the call succeeded, while an unresolved number returns an error text; the test below
// tells the two apart by that alone.
const char16_t* FastFunction(ZCSMirel2Processor::Context*, uint64_t*) {
  ++g_fastCalls;
  return nullptr;
}

// A resolved number is called without the machine's lock while another
// thread resolves new numbers and so grows the function array; numbers past
// the unlocked slots resolve under the lock as before.
TEST_F(NativeCallsTest, ResolvedCallsStaySoundWhileTheTableGrows) {
  NativeVM vm;
  vm.AddExternalFunction(u"zcs_nakedcall_Fast_Call", reinterpret_cast<void*>(&FastFunction));
  const uint32_t fast = vm.AddNakedName(u"Fast::Call");
  g_fastCalls = 0;
  // Resolves the number before the caller thread exists, so that thread only repeats a resolved
  // call. It also brings the counter to 1, which is why the wait for 2 below proves the caller has
  // run.
  EXPECT_EQ(vm.CallNakedFunction(nullptr, fast, nullptr), nullptr);
  std::atomic<bool> growing{true};
  std::atomic<int> wrong{0};
  std::thread caller([&] {
    while (growing)
      if (vm.CallNakedFunction(nullptr, fast, nullptr) != nullptr) ++wrong;
  });
  // The table grows only once the caller runs, so its calls overlap the growth on a loaded machine too.
  while (g_fastCalls.load() < 2) std::this_thread::yield();
  uint32_t last = 0;
  for (int i = 0; i < 1500; ++i) {
    // Three letters written as base-26 digits, lowest first, keep all 1500 names distinct, so each
    // one takes a new number. For i = 700 they are Y (700 % 26 = 24), A (26 % 26 = 0) and B (700 /
    // 676 = 1).
    const std::u16string name = u"Grow::Name" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i / 26 % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'A' + i / 676));
    {
      // The name array is shared with the calling thread and AddNakedName does not lock, so the
      // lock is taken here. The braces release it before the call that resolves the number.
      MSystem::SCriticalSection::AutoLock lock(&vm.GetLock());
      last = vm.AddNakedName(name.c_str());
    }
    vm.CallNakedFunction(nullptr, last, nullptr);  // unknown: resolved to nothing, the array grows
  }
  // Must come before the join, since the caller loops until it sees this flag cleared.
  growing = false;
  caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(g_fastCalls.load(), 1);
  // The remaining steps are about a number beyond the unlocked slots, so the test stops here if
  // the table did not grow that far.
  ASSERT_GE(last, 1024u);
  // A number past the unlocked slots: unresolved, then resolved once registered.
  EXPECT_NE(vm.CallNakedFunction(nullptr, last, nullptr), nullptr);
  MSystem::SString lastName(*vm.GetNakedName(last));
  // The key is the prefix plus the converted name: the last name, Grow::NameRFC for i = 1499, is
  // registered as zcs_nakedcall_Grow_NameRFC.
  vm.AddExternalFunction((u"zcs_nakedcall_" + ZCSMirel2::ConvertImportName(lastName.GetString())).c_str(),
                         reinterpret_cast<void*>(&FastFunction));
  // Read after the caller has joined, so nothing else raises the counter and the two calls below
  // must add exactly 2: one that resolves the number and one that finds it resolved.
  const int before = g_fastCalls.load();
  EXPECT_EQ(vm.CallNakedFunction(nullptr, last, nullptr), nullptr);
  EXPECT_EQ(vm.CallNakedFunction(nullptr, last, nullptr), nullptr);
  EXPECT_EQ(g_fastCalls.load(), before + 2);
}

}  // namespace qlncs_native_calls_test
