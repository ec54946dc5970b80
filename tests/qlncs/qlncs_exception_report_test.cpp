// The standard machine's exception report: the handler, the call trace in
// the debugger and the box, value and memory formats, and frames that
// forged stack words cannot lead outside VM memory.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/qlncs_thread_object.h"
#include "common/qlncs/zcs_mirel2_block_objects.h"
#include "platform/message_box.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"
#include "tests/qlncs/vm_test_support.h"

namespace qlncs_exception_report_test {

using ZCSMirel2::BufferObject;
using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2::MakeAddress;
using ZCSMirel2::StandardVM;
using ZCSMirel2Processor::Context;

// Hand-assembles small programs, runs them until system call 3 fails, and compares what the
// machine then writes to the debugger and to a message box. The fixture owns the VM, the module
// builder and the list of recorded boxes, and installs RecordBox so that a box becomes an entry in
// that list. A typical test takes a builder from Maker(), emits functions with the callees first,
// calls Load() and then Run(), and reads the DebugCapture text and the boxes. The forged-frame
// tests skip running code: they write stack words into a registered block and call GetCallerFrame
// on it directly.
constexpr uint32_t kCode = 0x01000000;

// System call 3 raises "boom"; the report is the standard machine's.
class ReportVM : public vm_test::TestVM {
 public:
  // A non-null return is the message of the exception that gets reported; the other numbers return
  // null and raise nothing.
  const char16_t* CallNakedFunction(Context*, uint32_t number, uint64_t*) override {
    return number == 3 ? u"boom" : nullptr;
  }
  // The qualified call goes straight to StandardVM, so an override in TestVM cannot stand in for
  // the report under test.
  void ReportException(Context* context, const char16_t* message) override {
    StandardVM::ReportException(context, message);
  }
};

// Stands in for a host's handler. The value in answer decides the outcome: true means the
// exception is taken and no report follows, false lets the normal report go ahead. Messages are
// copied into seen, so they stay comparable after the call, and must not be null.
class Handler : public ZCSMirel2::ExceptionHandler {
 public:
  bool HandleException(ZCSMirel2::VirtualMachine*, Context*, const char16_t* message) override {
    seen.push_back(message);
    return answer;
  }
  bool answer = true;
  std::vector<std::u16string> seen;
};

// Boxes shown, and whether another thread could take the system layer's
// lock while each was up.
struct Box {
  void* owner;
  std::u16string text;
  std::string caption;
  uint32_t type;
  bool systemLockFree;
};

// Guards the vector behind RecordBox's context, because contexts failing on several threads push
// their boxes at the same time.
std::mutex g_boxMutex;

// Replaces the real message box and returns at once with IDOK. The context argument is the
// std::vector<Box> that was handed to SetMessageBoxHandler.
int RecordBox(void* owner, const char* text, const char* caption, uint32_t type, void* context) {
  bool free = false;
  // The probe has to be a separate thread: the lock can be held repeatedly by its owner, so a try
  // from this thread would succeed even if the machine still held it. A timeout of 0 makes the try
  // return at once instead of hanging the test.
  std::thread probe([&] {
    if (MSystem::LockSystem(0) == 0) {
      free = true;
      MSystem::UnlockSystem();
    }
  });
  probe.join();
  MSystem::SString wide(text);
  std::lock_guard<std::mutex> hold(g_boxMutex);
  static_cast<std::vector<Box>*>(context)->push_back(
      {owner, std::u16string(wide.GetString(), wide.GetTextLength()), caption, type, free});
  return platform::IDOK;
}

std::string Hex8(uint32_t v) {
  // Eight digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// "push r9; bp = sp" and "bp = pop; ret".
void EmitEnter(ExecutableModuleMaker& m) {
  // Register 8 is sp and register 9 is bp. After these two instructions the caller's bp lies at
  // bp, the return address at bp + 8 and the first argument slot at bp + 16, which is the layout
  // the trace walks.
  m.EmitPush(9);
  m.EmitMove(9, 8);
}
void EmitLeave(ExecutableModuleMaker& m) {
  m.EmitPop(9);
  m.EmitReturn();
}
// Opcode followed by the absolute code offset of the target, low byte first. The target must
// already be known, which is why the tests emit callees before their callers.
void EmitCall(ExecutableModuleMaker& m, uint32_t target) {
  const uint8_t call[] = {0xD4, uint8_t(target), uint8_t(target >> 8), uint8_t(target >> 16), uint8_t(target >> 24)};
  m.EmitBytes(call, sizeof call);
}
// Opcode and the 32-bit call number 3, low byte first. The instruction is five bytes long and the
// report gives the ip behind it, hence the "raise + 5" in the expected trace.
const uint8_t kRaise[] = {0xD6, 3, 0, 0, 0};

// SetUp and TearDown mirror each other: the system layer is started before the heap check begins
// and finalized after it ends, and the VM and the builder are released while the check is still
// open.
class ReportTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
    vm = new ReportVM;
    platform::SetMessageBoxHandler(&RecordBox, &boxes);
  }
  void TearDown() override {
    // The handler's context points into this fixture, so it is unhooked before anything else goes
    // away.
    platform::SetMessageBoxHandler(nullptr, nullptr);
    // The VM goes before the builder, because LoadModule was given a raw pointer to the module the
    // builder owns.
    delete vm;
    maker.reset();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  // Destroys the previous builder, so a VM that loaded that one must be deleted before this is
  // called again.
  ExecutableModuleMaker& Maker() {
    maker = std::make_unique<ExecutableModuleMaker>();
    return *maker;
  }
  // The images must be finished before the module can be loaded. A failed ASSERT here leaves only
  // this helper; the calling test carries on.
  void Load() {
    ASSERT_EQ(maker->FinishImages(), 0u);
    ASSERT_EQ(vm->LoadModule(maker.get(), -1), nullptr);
  }
  uint64_t Run(const char16_t* name) { return vm->CallFunction(vm->FindFunction(name), nullptr, 0); }
  // A registered memory block of the length at base 0 holding 0, 1, 2, ...
  uint64_t NewBlock(uint32_t length) {
    auto* block = new BufferObject;
    EXPECT_EQ(block->Allocate(length, 0), 0u);
    // The cast keeps the low byte, so the pattern starts over at 0 after 256 bytes.
    for (uint32_t i = 0; i < length; ++i) block->GetBuffer()[i] = static_cast<uint8_t>(i);
    return vm->RegisterObject(block, ZCSMirel2::kKindLocal);
  }
  // Translates a VM address to a host pointer, asking for 8 bytes because Word writes a whole
  // stack slot through it.
  uint8_t* Host(uint64_t address) {
    return static_cast<uint8_t*>(vm->TranslateAddress(ZCSMirel2::OffsetOf(address), ZCSMirel2::SegmentOf(address), 8));
  }

  ReportVM* vm = nullptr;
  std::unique_ptr<ExecutableModuleMaker> maker;
  std::vector<Box> boxes;
};

TEST_F(ReportTest, HandlerThatTakesTheExceptionSuppressesEverything) {
  Handler handler;
  vm->SetExceptionHandler(&handler);
  ZCSMirel2::ThreadObject* thread = vm->GetPrimaryThread();
  ASSERT_NE(thread, nullptr);
  // Set to running beforehand, so that a report that wrongly stopped the thread would show up as a
  // changed state.
  thread->m_runState = ZCSMirel2Processor::RUN_STATE_RUNNING;
  const uint32_t status = thread->GetStatus();
  DebugCapture debug;
  vm->ReportException(thread, u"taken");
  EXPECT_EQ(handler.seen, std::vector<std::u16string>{u"taken"});
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(debug.Text(), "");
  EXPECT_EQ(thread->m_runState.load(), ZCSMirel2Processor::RUN_STATE_RUNNING);
  EXPECT_EQ(thread->GetStatus(), status);

  // Same call with the handler declining: now the box and the debugger text appear, the thread
  // goes idle and its state change flag is set.
  handler.answer = false;
  vm->ReportException(thread, u"left");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(thread->m_runState.load(), ZCSMirel2Processor::RUN_STATE_IDLE);
  EXPECT_NE(thread->GetStatus() & ZCSMirel2Processor::STATUS_STATE_CHANGE, 0u);
  EXPECT_NE(debug.Text().find("unhandle exception error\nleft\n\nip="), std::string::npos);
  // The handler is a local variable while the VM lives until TearDown, so the pointer is taken
  // back here.
  vm->SetExceptionHandler(nullptr);
}

// The table sits on the edges of the rules. Integers from -1000000 to 1000000 print in decimal;
// beyond that a value whose magnitude fits the 32-bit form prints as signed hex, down to
// -0x80000000. One step lower, 0xFFFFFFFF7FFFFFFF, falls through to the high:low form.
TEST_F(ReportTest, ValuesFormatByTheFirstRuleThatApplies) {
  // Copies the representation of the double; a cast would convert the number instead.
  auto bits = [](double x) {
    uint64_t v;
    std::memcpy(&v, &x, 8);
    return v;
  };
  const struct {
    uint64_t value;
    std::u16string text;
  } cases[] = {
      {1000000, u"1000000"},
      {0, u"0"},
      {uint64_t(-1000000), u"-1000000"},
      {1000001, u"0xF4241"},
      {0xFFFFFFFFFFF0BDBF, u"-0xF4241"},
      {0x0000000100000000, u"0x00000001:00000000"},
      {0xFFFFFFFF7FFFFFFF, u"0xFFFFFFFF:7FFFFFFF"},
      {0x8000000000000000, u"0x80000000:00000000"},
      {bits(0.001), u"0x3F50624D:D2F1A9FC"},
      {bits(2e6), u"0x413E8480:00000000"},
      {0xFFFFFFFF80000000, u"-0x80000000"},
      {0xFFFFFFFF7FFFFFFF, u"0xFFFFFFFF:7FFFFFFF"},
      {0x7FF8000000000000, u"0x7FF80000:00000000"},  // NaN
      {0xFFF0000000000000, u"0xFFF00000:00000000"},  // -infinity
      {0x8000000000000001, u"0x80000000:00000001"},
  };
  for (const auto& c : cases) {
    MSystem::SString text = vm->FormatValue(c.value);
    EXPECT_EQ(std::u16string(text.GetString()), c.text) << std::hex << c.value;
  }
  // Both ends of the range printed as numbers are included: 0.01 and 1000000.0 are still numbers,
  // while 0.001 and 2e6 in the table above come out as raw words.
  for (double x : {1.5, -250.25, 0.01, -0.01, 1000000.0, -999999.5}) {
    const MSystem::SString number(x, 0);
    EXPECT_EQ(std::u16string(vm->FormatValue(bits(x)).GetString()), number.GetString()) << x;
  }
  // A double whose high word names an object is no number.
  const uint64_t block = NewBlock(8);
  EXPECT_EQ(std::u16string(vm->FormatValue(block | 1).GetString()).substr(0, 2), u"0x");
}

TEST_F(ReportTest, MemoryDumpShowsOnlyTheBytesOfTheBlock) {
  // Twenty bytes fill one row of 16 and four bytes of the second, so the dump has a full row, a
  // mixed row and two rows with nothing to read. The end in the header line, 00000014, is
  // exclusive.
  const uint64_t handle = NewBlock(20);
  // Starts with text already in it to show that FormatObject appends and does not overwrite.
  MSystem::SString out(u"head:");
  ASSERT_TRUE(vm->FormatObject(out, u"x", handle));
  const std::string h = Hex8(ZCSMirel2::SegmentOf(handle));
  std::u16string expected = u"head:x=";
  auto add = [&](const std::string& ascii) { expected.append(ascii.begin(), ascii.end()); };
  add(h + ":00000000\nObject #" + h + " : MSystem::Buffer; 00000000-00000014\n");
  add("x+00 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n");
  add("x+01 : 10 11 12 13 ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n");
  add("x+02 : ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n");
  add("x+03 : ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\n");
  EXPECT_EQ(std::u16string(out.GetString()), expected);

  // No object: nothing appended. A row across the end of the offsets
  // carries into the segment word and reads nothing there.
  MSystem::SString none;
  // The bit pattern of the double 1.5, whose high word names no registered object.
  EXPECT_FALSE(vm->FormatObject(none, u"x", 0x3FF8000000000000));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(std::u16string(vm->FormatMemoryRow(handle + 0xFFFFFFF8).GetString()),
            u"?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??");
  // An object that is no memory block: its name only.
  ZCSMirel2::ThreadObject* thread = vm->GetPrimaryThread();
  MSystem::SString threadDump;
  EXPECT_TRUE(vm->FormatObject(threadDump, u"tp", MakeAddress(thread->m_handle, 0)));
  EXPECT_NE(std::u16string(threadDump.GetString()).find(u"Object #"), std::u16string::npos);
}

// main -> f1(11) -> f2(22, 33) raising "boom".
TEST_F(ReportTest, ThreeFramesDeepGiveTheGoldenTraceAndBox) {
  ExecutableModuleMaker& m = Maker();
  m.BeginFunction(u"f2");
  const uint32_t f2 = m.GetCodePosition();
  EmitEnter(m);
  const uint32_t raise = m.GetCodePosition();
  m.EmitBytes(kRaise, sizeof kRaise);
  EmitLeave(m);
  m.EndFunction();
  m.BeginFunction(u"f1");
  const uint32_t f1 = m.GetCodePosition();
  EmitEnter(m);
  // The arguments go on the stack as 22, then 33. The one pushed last lies nearest to bp, so the
  // trace prints f2( 33, 22 ).
  m.EmitLoadInteger(1, 22);
  m.EmitPush(1);
  m.EmitLoadInteger(1, 33);
  m.EmitPush(1);
  EmitCall(m, f2);
  // The offset right behind the call is the return address f2 finds on its stack, and so the place
  // the trace gives for f1.
  const uint32_t back1 = m.GetCodePosition();
  // Besides dropping the arguments, this instruction at the return address tells the trace how
  // many there were: 16 / 8 = 2.
  m.EmitAddSP(16);
  EmitLeave(m);
  m.EndFunction();
  m.BeginFunction(u"main");
  EmitEnter(m);
  m.EmitLoadInteger(1, 11);
  m.EmitPush(1);
  EmitCall(m, f1);
  const uint32_t back0 = m.GetCodePosition();
  m.EmitAddSP(8);
  EmitLeave(m);
  m.EndFunction();
  Load();
  (void)f1;

  DebugCapture debug;
  EXPECT_EQ(Run(u"main"), 0u);
  const std::string ip = "01000000:" + Hex8(raise + 5);
  const std::string at1 = "01000000:" + Hex8(back1), at0 = "01000000:" + Hex8(back0);
  const std::string& text = debug.Text();
  EXPECT_NE(text.find("unhandle exception error\nboom\n\nip=" + ip + "\nr0="), std::string::npos) << text;
  // The closing blank line matters: it shows that the trace ends after f1 and that main, which was
  // entered from the host and has no return address in code, gets no line.
  EXPECT_NE(text.find("\ncall trace;\nf2( 33, 22 ) at " + ip + "\nf1( 11 ) at " + at1 + "\n\n"), std::string::npos)
      << text;
  // Every register line is there.
  EXPECT_NE(text.find("\nr252="), std::string::npos);

  ASSERT_EQ(boxes.size(), 1u);
  std::u16string expected = u"例外エラーが発生しました (";
  const std::string rest = ip + ")\nboom\n\ncall trace;\nf2( 33, 22 ) at " + ip + "\nf1( 11 ) at " + at1 + "\n";
  // Widens char by char, which is right only because rest is pure ASCII.
  expected.append(rest.begin(), rest.end());
  EXPECT_EQ(boxes[0].text.substr(0, expected.size()), expected);
  EXPECT_EQ(boxes[0].caption, "Quillon4 - Mirel2VM");
  EXPECT_EQ(boxes[0].type, 0x40u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  (void)at0;
}

TEST_F(ReportTest, BoxIsShownWithTheSystemLockGivenUpAndTakenAgainAfter) {
  ExecutableModuleMaker& m = Maker();
  m.BeginFunction(u"main");
  EmitEnter(m);
  m.EmitBytes(kRaise, sizeof kRaise);
  EmitLeave(m);
  m.EndFunction();
  Load();
  // A host call holds the system layer's lock while its code runs.
  EXPECT_EQ(Run(u"main"), 0u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].systemLockFree);
  // Held twice by this thread: both levels are given back and taken again.
  ASSERT_EQ(MSystem::LockSystem(-1), 0);
  ASSERT_EQ(MSystem::LockSystem(-1), 0);
  EXPECT_EQ(Run(u"main"), 0u);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes[1].systemLockFree);
  // Starts as true so that the check below passes only if the other thread really tried and was
  // refused.
  bool otherGotIt = true;
  std::thread([&] { otherGotIt = MSystem::LockSystem(0) == 0; if (otherGotIt) MSystem::UnlockSystem(); }).join();
  EXPECT_FALSE(otherGotIt);
  // One unlock for each of the two locks above, which works only if the report restored both
  // levels.
  MSystem::UnlockSystem();
  MSystem::UnlockSystem();
}

// f0 -> f1 -> ... -> f(depth-1), the last raising; the names of the
// functions in call order.
std::vector<std::string> EmitChain(ExecutableModuleMaker& m, int depth) {
  std::vector<std::string> names(depth);
  std::vector<uint32_t> entry(depth);
  // Runs from the last function to the first, so that entry[i + 1] is filled in before the call
  // that needs it.
  for (int i = depth - 1; i >= 0; --i) {
    names[i] = "f" + std::to_string(i);
    const std::u16string name(names[i].begin(), names[i].end());
    m.BeginFunction(name.c_str());
    entry[i] = m.GetCodePosition();
    EmitEnter(m);
    if (i == depth - 1) {
      m.EmitBytes(kRaise, sizeof kRaise);
    } else {
      EmitCall(m, entry[i + 1]);
      // An add.sp of 0 marks a call without arguments, and the trace then prints an empty list, "(
      // )".
      m.EmitAddSP(0);
    }
    EmitLeave(m);
    m.EndFunction();
  }
  return names;
}

TEST_F(ReportTest, TraceEndsAfter256Frames) {
  ExecutableModuleMaker& m = Maker();
  // f299 raises and is traced first, so 256 frames end at f44 (299 - 255) and f43 must be missing.
  const std::vector<std::string> names = EmitChain(m, 300);
  Load();
  DebugCapture debug;
  EXPECT_EQ(Run(u"f0"), 0u);
  const std::string& text = debug.Text();
  const size_t start = text.find("\ncall trace;\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = text.find("\n\n", start + 1);
  const std::string trace = text.substr(start, end - start);
  size_t lines = 0;
  // Each frame line contains " ) at " once, so counting it counts the frames.
  for (size_t at = trace.find(" ) at "); at != std::string::npos; at = trace.find(" ) at ", at + 1)) ++lines;
  EXPECT_EQ(lines, 256u);
  EXPECT_NE(trace.find("\nf299(  ) at "), std::string::npos);
  EXPECT_NE(trace.find("\nf44(  ) at "), std::string::npos);
  EXPECT_EQ(trace.find("\nf43(  ) at "), std::string::npos);
}

TEST_F(ReportTest, ContextsFailingTogetherEachShowTheirBox) {
  ExecutableModuleMaker& m = Maker();
  EmitChain(m, 3);
  Load();
  // Looked up once and shared: four threads calling it five times each must give 20 boxes.
  const uint64_t entry = vm->FindFunction(u"f0");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) EXPECT_EQ(vm->CallFunctionPooled(entry, nullptr, 0), 0u);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(boxes.size(), 20u);
  for (const Box& box : boxes) EXPECT_NE(box.text.find(u"\nf2(  ) at "), std::u16string::npos) << MSystem::SString(box.text.c_str()).ToUTF8().GetData();
}

TEST_F(ReportTest, MessageOutsideTheBmpIsReportedWithoutHarm) {
  ZCSMirel2::ThreadObject* thread = vm->GetPrimaryThread();
  DebugCapture debug;
  // A surrogate pair and an unpaired surrogate go through the conversion to the box text; only the
  // plain part between them is compared.
  vm->ReportException(thread, u"\U0001F600 and \xD800 alone");
  // A null message is reported as an empty one, leaving three line breaks between the closing
  // bracket and the trace heading.
  vm->ReportException(thread, nullptr);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].text.find(u" and "), std::u16string::npos);
  EXPECT_NE(boxes[1].text.find(u")\n\n\ncall trace;\n"), std::u16string::npos);
}

// g0 -> g1 -> ... -> g11 raising: g11 to g1 are frames with a return
// address in code.
TEST_F(ReportTest, DeepTraceShowsEightFramesInTheBoxAndAllInTheDebugger) {
  ExecutableModuleMaker& m = Maker();
  constexpr int kDepth = 12;
  uint32_t entry[kDepth];
  for (int i = kDepth - 1; i >= 0; --i) {
    // The names run from "ga" for index 0 to "gl" for index 11.
    std::u16string name = u"g" + std::u16string(1, char16_t(u'a' + i));
    m.BeginFunction(name.c_str());
    entry[i] = m.GetCodePosition();
    EmitEnter(m);
    if (i == kDepth - 1) {
      m.EmitBytes(kRaise, sizeof kRaise);
    } else {
      EmitCall(m, entry[i + 1]);
      m.EmitAddSP(0);
    }
    EmitLeave(m);
    m.EndFunction();
  }
  Load();
  DebugCapture debug;
  EXPECT_EQ(Run(u"ga"), 0u);
  // Starts at 1 because ga is entered from the host and has no frame line, as the check after the
  // loop confirms.
  for (int i = 1; i < kDepth; ++i) {
    const std::string line = std::string("\ng") + char('a' + i) + "(  ) at ";
    EXPECT_NE(debug.Text().find(line), std::string::npos) << line;
  }
  EXPECT_EQ(debug.Text().find("\nga("), std::string::npos);
  ASSERT_EQ(boxes.size(), 1u);
  const std::u16string& box = boxes[0].text;
  for (int i = kDepth - 1; i >= 1; --i) {
    const std::u16string line = u"\ng" + std::u16string(1, char16_t(u'a' + i)) + u"(  ) at ";
    // With 12 functions the box keeps indexes 4 to 11, the eight innermost; indexes 1 to 3 appear
    // in the debugger text alone.
    EXPECT_EQ(box.find(line) != std::u16string::npos, i >= kDepth - 8) << i;
  }
  EXPECT_NE(box.find(u"\n..."), std::u16string::npos);
  // The dots have to be the end of the trace text, with no further line after them.
  EXPECT_EQ(box.find(u"...\n"), std::u16string::npos);
}

// outer -> inner -> code outside every function, raising at its first
// byte: no frame there, so the trace goes on from the return address at sp.
TEST_F(ReportTest, IpOutsideEveryFunctionStartsFromTheReturnAddressAtSp) {
  ExecutableModuleMaker& m = Maker();
  // Emitted before the first BeginFunction, so no function covers this offset; the ASSERT after
  // Load makes sure of it.
  const uint32_t stray = m.GetCodePosition();
  m.EmitBytes(kRaise, sizeof kRaise);
  m.EmitReturn();
  m.BeginFunction(u"inner");
  const uint32_t inner = m.GetCodePosition();
  EmitEnter(m);
  // The stray code does not save bp, so when it raises, the return address from this call is still
  // on top of the stack and bp is still that of inner.
  EmitCall(m, stray);
  const uint32_t back = m.GetCodePosition();
  m.EmitAddSP(0);
  EmitLeave(m);
  m.EndFunction();
  m.BeginFunction(u"outer");
  EmitEnter(m);
  EmitCall(m, inner);
  m.EmitAddSP(0);
  EmitLeave(m);
  m.EndFunction();
  Load();
  ASSERT_EQ(maker->FindFunctionByOffset(stray), nullptr);
  DebugCapture debug;
  EXPECT_EQ(Run(u"outer"), 0u);
  EXPECT_NE(debug.Text().find("\ncall trace;\ninner(  ) at 01000000:" + Hex8(back) + "\n\n"), std::string::npos)
      << debug.Text();
}

// A stack block of 32 bytes with bp at offset 16; code where "f" starts
// with "push r9..r9+m-1" and a return address may point at "add.sp n".
class ForgedFrameTest : public ReportTest {
 protected:
  // m is the number of registers f pushes on entry, which puts the return address at bp + 8 * m:
  // bp + 8 for m = 1, bp + 1600 for m = 200. Function g begins with the add.sp that serves as a
  // forged return target.
  void Build(uint8_t m, uint32_t addSp) {
    ExecutableModuleMaker& maker = Maker();
    maker.BeginFunction(u"f");
    const uint8_t enter[] = {0xDE, 9, m};
    maker.EmitBytes(enter, sizeof enter);
    maker.EmitReturn();
    maker.EndFunction();
    maker.BeginFunction(u"g");
    caller = maker.GetCodePosition();
    // Encoded by hand, low byte first, so that extreme operands such as 0xFFFFFFF8 reach the code
    // unchanged.
    const uint8_t add[] = {0x9A, uint8_t(addSp), uint8_t(addSp >> 8), uint8_t(addSp >> 16), uint8_t(addSp >> 24)};
    maker.EmitBytes(add, sizeof add);
    maker.EmitReturn();
    maker.EndFunction();
    Load();
    stack = NewBlock(32);
  }
  // Writes one 8-byte slot; in the 32-byte block the offset can be at most 24.
  void Word(uint32_t offset, uint64_t value) { std::memcpy(Host(stack + offset), &value, 8); }
  uint32_t caller = 0;
  uint64_t stack = 0;
};

TEST_F(ForgedFrameTest, ReturnSlotBeyondTheStackBlockGivesNoFrame) {
  Build(200, 8);  // the return slot at bp + 1600
  StandardVM::FRAME_INFO frame;
  // The saved bp is made valid, so the return slot outside the block is what makes the lookup
  // fail. GetCallerFrame returns 1 for no frame and 0 when it has filled one in.
  Word(16, stack + 0);
  EXPECT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 0), stack + 16), 1u);
  // bp itself near the end: 16 bytes do not fit.
  EXPECT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 0), stack + 24), 1u);
  EXPECT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 0), stack + 0xFFFFFFF8), 1u);
}

TEST_F(ForgedFrameTest, ForgedArgumentCountIsClampedToTheStackBlock) {
  // An operand of 0xFFFFFFF8 claims 0x1FFFFFFF arguments, but behind the return address the block
  // has room for the single slot at 24 to 31, so the count becomes 1. The operands 8 and 0 show
  // that honest counts pass unchanged.
  const struct {
    uint32_t addSp;
    uint32_t count;
  } cases[] = {{0xFFFFFFF8, 1}, {0x7FFFFFF8, 1}, {8, 1}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addSp);
    Build(1, c.addSp);
    // bp = 8: caller's bp at 8, return address at 16, one slot at 24.
    Word(8, stack + 0);
    Word(16, MakeAddress(kCode, caller));
    Word(24, 0x1234);
    StandardVM::FRAME_INFO frame;
    ASSERT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 1), stack + 8), 0u);
    EXPECT_EQ(std::u16string(frame.name), u"f");
    EXPECT_EQ(frame.addressReturn, MakeAddress(kCode, caller));
    EXPECT_EQ(frame.frameCaller, stack);
    EXPECT_EQ(frame.countArgument, c.count);
    // 4660 is 0x1234, the word placed in the one argument slot.
    EXPECT_EQ(std::u16string(vm->FormatArguments(frame).GetString()), c.count ? u"4660" : u"");
    // The next Build replaces the builder, so the VM that loaded the current one has to go first.
    // The last new VM is left for TearDown.
    delete vm;
    vm = new ReportVM;
  }
}

TEST_F(ForgedFrameTest, ReturnAddressMustLeaveRoomForAnAddSpInItsCode) {
  Build(1, 8);
  Word(8, stack);
  StandardVM::FRAME_INFO frame;
  const uint32_t length = maker->m_imageCode.GetLength();
  // An add.sp takes five bytes, so length - 4 is one byte too far. The others lie at the very top
  // of the offsets, under different segment words, or are 0.
  const uint64_t returns[] = {MakeAddress(kCode, length - 4), MakeAddress(kCode, 0xFFFFFFFF),
                              MakeAddress(0x01000007, 0), MakeAddress(0x07000000, 0), 0};
  for (uint64_t r : returns) {
    Word(16, r);
    EXPECT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 1), stack + 8), 1u) << std::hex << r;
  }
  // Exactly five bytes remain, so the address is accepted. It points one byte into g's add.sp,
  // where there is no such opcode, so the frame is valid but has no arguments.
  Word(16, MakeAddress(kCode, length - 5));
  EXPECT_EQ(vm->GetCallerFrame(frame, MakeAddress(kCode, 1), stack + 8), 0u);
  EXPECT_EQ(frame.arguments, nullptr);
}

}  // namespace
