// The context's set-up, address caches, run state, messages and dumps.
#include <gtest/gtest.h>


#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/qlncs/zcs_mirel2_processor.h"
#include "common/qlncs/zcs_mirel2_instructions.h"
#include "platform/clock.h"
#include "system/s_string.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/support/temp_dir.h"
#include "zsl/zsl_result.h"

namespace zcs_mirel2_context_test {

using namespace vm_test;
using ZCSMirel2::MakeAddress;

class ContextTest : public ProcessorTest {};

TEST_F(ContextTest, InitializeSetsConstantsSpAndCodeSegment) {
  C().m_registers[5] = 77;
  C().m_ip.offset = 0x44;
  C().Initialize(0x0000000200001000);
  EXPECT_EQ(C().m_registers[5], 0u);
  EXPECT_EQ(C().m_registers[REG_SP], 0x0000000200001000u);
  EXPECT_EQ(C().m_registers[REG_ZERO], 0u);
  EXPECT_EQ(C().m_registers[REG_ONE], 1u);
  EXPECT_EQ(C().m_registers[REG_FILL], 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(C().m_registers[REG_FFFFFFFF], 0xFFFFFFFFu);
  EXPECT_EQ(C().m_registers[REG_FFFF], 0xFFFFu);
  EXPECT_EQ(C().m_registers[REG_FF], 0xFFu);
  EXPECT_EQ(C().m_registers[REG_DOUBLE_ONE], 0x3FF0000000000000u);
  EXPECT_EQ(C().m_registers[REG_DOUBLE_PI], 0x400921FB54442D18u);
  EXPECT_EQ(C().m_ip.segment, kInitialCodeSegment);
  EXPECT_EQ(C().m_ip.offset, 0x44u);  // the offset is left as it was
  EXPECT_EQ(C().GetStatus(), 0u);
  EXPECT_EQ(C().m_runState, RUN_STATE_IDLE);
  EXPECT_EQ(C().m_pCodeImage, nullptr);
  EXPECT_EQ(C().m_maskCache2, 0u);
  EXPECT_EQ(C().m_stack.length, 0u);
}

TEST_F(ContextTest, ResetRegistersRestoresTheConstants) {
  C().m_registers[REG_FILL] = 3;
  C().m_registers[7] = 9;
  C().ResetRegisters();
  EXPECT_EQ(C().m_registers[REG_FILL], 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(C().m_registers[7], 0u);
}

TEST_F(ContextTest, TranslateCachedFindsTheBlockAndChecksEightBytes) {
  const uint32_t seg = bench->dataSegment;
  EXPECT_EQ(C().TranslateCached(ProcessorBench::kDataBase, seg), bench->DataHost(ProcessorBench::kDataBase));
  const uint32_t last8 = ProcessorBench::kDataBase + ProcessorBench::kDataLength - 8;
  EXPECT_EQ(C().TranslateCached(last8, seg), bench->DataHost(last8));
  EXPECT_EQ(C().TranslateCached(last8 + 1, seg), nullptr);
  EXPECT_EQ(C().TranslateCached(ProcessorBench::kDataBase - 1, seg), nullptr);
  EXPECT_EQ(C().TranslateCached(0, 0x07FFFFFF), nullptr);
}

TEST_F(ContextTest, TranslateLockedChecksTheSize) {
  const uint32_t seg = bench->dataSegment;
  const uint32_t end = ProcessorBench::kDataBase + ProcessorBench::kDataLength;
  EXPECT_EQ(C().TranslateLocked(end - 1, seg, 1), bench->DataHost(end - 1));
  EXPECT_EQ(C().TranslateLocked(end - 1, seg, 2), nullptr);
  EXPECT_EQ(C().TranslateLocked(ProcessorBench::kDataBase, seg, 0xFFFFFFFF), nullptr);
  C().m_pMachine = nullptr;
  EXPECT_EQ(C().TranslateLocked(ProcessorBench::kDataBase, seg, 1), nullptr);
}

TEST_F(ContextTest, SecondLevelCacheKeepsAnEntryAndItsMaskBit) {
  const uint32_t seg = bench->dataSegment;
  const uint32_t e = ((seg >> 21) ^ seg) & 31;
  BlockRecord record{};
  ASSERT_TRUE(Context::RefillAddress(&C(), &record, ProcessorBench::kDataBase, seg));
  EXPECT_TRUE(C().m_maskCache2 >> e & 1);
  EXPECT_EQ(C().m_cache2[e].segment, seg);
  EXPECT_EQ(record.host, bench->DataHost(ProcessorBench::kDataBase));
  // A hit needs no machine.
  C().m_pMachine = nullptr;
  BlockRecord again{};
  EXPECT_TRUE(Context::RefillAddress(&C(), &again, ProcessorBench::kDataBase, seg));
  EXPECT_EQ(again.host, record.host);
  C().FlushAddressCache();
  EXPECT_EQ(C().m_maskCache2, 0u);
  EXPECT_FALSE(Context::RefillAddress(&C(), &again, ProcessorBench::kDataBase, seg));
  EXPECT_EQ(again.length, 0u);
}

TEST_F(ContextTest, FailedRefillOfAnUnknownSegmentLeavesAnEmptyRecord) {
  BlockRecord record{bench->dataSegment, 0, 100, 0, nullptr};
  const uint32_t seg = 0x07000777;
  EXPECT_FALSE(Context::RefillAddress(&C(), &record, 0, seg));
  EXPECT_EQ(record.length, 0u);
  EXPECT_FALSE(C().m_maskCache2 >> (((seg >> 21) ^ seg) & 31) & 1);
}

TEST_F(ContextTest, SetErrorMessageStoresACopyAndNullClears) {
  std::u16string text = u"ゼロ";
  C().SetErrorMessage(text.c_str());
  text[0] = u'x';
  EXPECT_EQ(std::u16string(C().m_pszException), u"ゼロ");
  EXPECT_EQ(C().GetStatus(), STATUS_MESSAGE);
  C().SetErrorMessage(C().m_pszException);  // its own text
  EXPECT_EQ(std::u16string(C().m_pszException), u"ゼロ");
  C().SetErrorMessage(nullptr);
  EXPECT_EQ(C().m_pszException, nullptr);
  EXPECT_EQ(C().GetStatus(), 0u);
}

TEST_F(ContextTest, SetRunStateReturnsThePreviousStateAndRaisesTheStateChange) {
  EXPECT_EQ(C().SetRunState(RUN_STATE_RUNNING), RUN_STATE_IDLE);
  EXPECT_EQ(C().GetStatus(), STATUS_STATE_CHANGE);
  EXPECT_EQ(C().SetRunState(RUN_STATE_SUSPENDED), RUN_STATE_RUNNING);
  C().ClearStatus(STATUS_STATE_CHANGE);
  C().SleepFrames(-1);
  EXPECT_EQ(C().m_runState, RUN_STATE_SLEEPING);
  EXPECT_EQ(C().m_countSleep, -1);
  EXPECT_EQ(C().GetStatus(), STATUS_STATE_CHANGE);
}

TEST_F(ContextTest, FormatRegistersGolden) {
  C().SetIP(0x01000000000000ABu);
  C().m_registers[0] = 0x123456789ABCDEF0u;
  MSystem::SString out;
  C().FormatRegisters(out);
  std::u16string text(out.GetString(), out.GetTextLength());
  const std::u16string head =
      u"ip=01000000:000000AB\n"
      u"r0=12345678:9ABCDEF0 r1=00000000:00000000 r2=00000000:00000000 r3=00000000:00000000\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  const std::u16string tail =
      u"r240=00000000:00000000 r241=00000000:00000001 r242=FFFFFFFF:FFFFFFFF r243=00000000:FFFFFFFF\r\n"
      u"r244=00000000:0000FFFF r245=00000000:000000FF r246=00000000:00000000 r247=00000000:00000000\r\n"
      u"r248=00000000:00000000 r249=3FF00000:00000000 r250=400921FB:54442D18 r251=00000000:00000000\r\n"
      u"r252=00000000:00000000 r253=00000000:00000000 r254=00000000:00000000 r255=00000000:00000000\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // 21 for ip; per register "r", "=", 17 hex and colon, its digits; 192 blanks, 64 line ends.
  EXPECT_EQ(text.size(), 21u + 256u * 19u + (10u + 90u * 2u + 156u * 3u) + 192u + 64u * 2u);
}

TEST_F(ContextTest, TraceRegistersWritesIpAndSixtyFourLines) {
  TempDir dir;
  const std::string path = dir.Path() + "/trace.log";
  C().SetIP(0x0100000200000010u);
  C().m_registers[5] = 0xAB;
  zslSetTraceFile(path.c_str());
  C().TraceRegisters();
  zslSetTraceFile(nullptr);
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::remove(path.c_str());
  const std::string trace = s.str();
  EXPECT_EQ(trace.rfind("ip=01000002:00000010\r\n", 0), 0u) << trace;
  EXPECT_NE(trace.find("r4=00000000:00000000 r5=00000000:000000AB r6=00000000:00000000 r7=00000000:00000000\r\n"),
            std::string::npos);
  size_t lines = 0;
  for (char ch : trace) lines += ch == '\n';
  EXPECT_EQ(lines, 65u);
}

TEST_F(ContextTest, NonZeroStatusRunsNothing) {
  bench->Load(CodeWriter().B({0x9C, 1}).B({0xFD}));
  C().OrStatus(STATUS_MISALIGNED_STACK);
  EXPECT_EQ(bench->Run(), STATUS_MISALIGNED_STACK);
  EXPECT_EQ(bench->R(1), 0u);
  EXPECT_EQ(C().m_ip.offset, 0u);
}

TEST_F(ContextTest, SetGlobalMaskReturnsWithTheInterruptBit) {
  bench->Load(CodeWriter().B({0x9C, 1}).B({0xFD}));
  maskGlobalInterrupt.fetch_or(STATUS_GLOBAL_INTERRUPT);
  const uint32_t flags = bench->Run();
  maskGlobalInterrupt.fetch_and(~STATUS_GLOBAL_INTERRUPT);
  EXPECT_EQ(flags, STATUS_GLOBAL_INTERRUPT);
  EXPECT_EQ(C().m_ip.offset, 0u);
  EXPECT_EQ(countRuningContext.load(), 0u);
}

// A world lock released between a run's preparation and its counting in
// may have changed the code block read (a recompile giving back the bitmap
// and patching new 0xFF bytes): the run answers 0, to be prepared again.
TEST_F(ContextTest, ReleaseSinceThePreparationRunsNothing) {
  bench->Load(CodeWriter().B({0x9C, 1}).B({0xFD}));
  const uint64_t released = countWorldReleases.load();
  LockAllContexts();
  UnlockAllContexts();
  ASSERT_NE(countWorldReleases.load(), released);
  EXPECT_EQ(C().ExecuteCore(&released), 0u);
  EXPECT_EQ(C().m_ip.offset, 0u);
  EXPECT_EQ(countRuningContext.load(), 0u);
  // Nothing released since: the run goes on as without the check.
  const uint64_t now = countWorldReleases.load();
  const uint32_t flags = C().ExecuteCore(&now);
  EXPECT_NE(flags, 0u);
  EXPECT_NE(C().m_ip.offset, 0u);
  EXPECT_EQ(countRuningContext.load(), 0u);
}

// A run prepared while a world lock is held counts itself in with the bit
// still set, and the lock is released at once (a recompile has just patched
// new 0xFF bytes): the bit seen once counted in is no promise that the loop
// will stop at its first instruction, so nothing may run on the stale
// preparation. Each round releases the lock just as the runner counts in.
TEST_F(ContextTest, ReleaseJustAfterCountingInRunsNothing) {
  bench->Load(CodeWriter().B({0x9C, 1}).B({0xFD}));
  // Round r is handed over by held = r and answered by finished = r; held
  // = kStop ends the runner.
  constexpr uint32_t kStop = ~0u;
  std::atomic<uint32_t> held{0}, finished{0}, ran{0};
  std::thread runner([&] {
    for (uint32_t round = 1;; ++round) {
      uint32_t h;
      while ((h = held.load()) != round && h != kStop) std::this_thread::yield();
      if (h == kStop) return;
      const uint64_t released = countWorldReleases.load();
      C().SetStatus(0);
      C().m_ip.offset = 0;
      C().ExecuteCore(&released);
      if (C().m_ip.offset != 0) ++ran;
      finished.store(round);
    }
  });
  const uint64_t start = platform::TickCount64();
  for (uint32_t round = 1; round <= 20000 && ran.load() == 0 && platform::TickCount64() - start < 3000; ++round) {
    LockAllContexts();
    held.store(round);
    while (countRuningContext.load() == 0 && finished.load() != round) {
    }
    UnlockAllContexts();
    while (finished.load() != round) std::this_thread::yield();
  }
  held.store(kStop);
  runner.join();
  EXPECT_EQ(ran.load(), 0u);
  EXPECT_EQ(countRuningContext.load(), 0u);
  EXPECT_EQ(countAssertLocked.load(), 0u);
  EXPECT_EQ(maskGlobalInterrupt.load() & STATUS_GLOBAL_INTERRUPT, 0u);
}

TEST_F(ContextTest, ThrowingHandlerGivesAnInvalidInstruction) {
  bench->Load(CodeWriter().B({0x8C}));
  C().m_handlers[0x8C] = [](Context*) { throw 1; };
  EXPECT_EQ(bench->Run(), STATUS_INVALID_INSTRUCTION);
  EXPECT_EQ(countRuningContext.load(), 0u);
}

// --- the loop's inline forms

// Runs each instruction through its standard handler: a table with no
// standard entry, so the loop runs no inline form.
void ThroughHandler(Context* c) { g_handlers[c->m_pCodeImage[c->m_ip.offset]](c); }

// What a run leaves: everything an instruction may change, the status and
// the message.
struct RunResult {
  Snapshot state;
  uint32_t flags;
  bool message;
  bool operator==(const RunResult&) const = default;
};

RunResult RunOnce(const CodeWriter& code, const std::function<void(ProcessorBench&)>& prepare, bool handlers) {
  ProcessorBench bench;
  if (handlers)
    for (Handler& h : bench.context->m_handlers) h = ThroughHandler;
  if (prepare) prepare(bench);
  bench.RefreshStack();
  bench.Load(code);
  const uint32_t flags = bench.Run();
  return {Snapshot(bench), flags, bench.context->m_pszException != nullptr};
}

TEST_F(ContextTest, InlineFormsDoWhatTheirHandlersDo) {
  const uint64_t values[] = {0, 1, ~uint64_t{0}, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFF, 3};
  auto at = [](uint32_t low) {
    return [low](ProcessorBench& b) { b.R(REG_SP) = MakeAddress(b.stackSegment, low); };
  };
  struct Row {
    const char* name;
    CodeWriter code;
    std::function<void(ProcessorBench&)> prepare;
  };
  std::vector<Row> rows;
  for (uint8_t op : {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7})
    for (uint64_t x : values)
      for (uint64_t y : values)
        rows.push_back({"binary", CodeWriter().B({op, 1, 2, 0xFD}), [x, y](ProcessorBench& b) {
                          b.R(1) = x;
                          b.R(2) = y;
                        }});
  auto two = [](ProcessorBench& b) {
    b.R(1) = 0x8000000000000001ull;
    b.R(2) = 5;
  };
  rows.push_back({"move", CodeWriter().B({0x90, 3, 1, 0xFD}), two});
  rows.push_back({"add imm", CodeWriter().B({0x98, 3, 1}).D(0xFFFFFFFE).B({0xFD}), two});
  rows.push_back({"mul imm", CodeWriter().B({0x99, 3, 1}).D(0x80000000).B({0xFD}), two});
  rows.push_back({"move imm", CodeWriter().B({0x9B, 3}).Q(0x1122334455667788ull).B({0xFD}), two});
  for (uint8_t op : {0x94, 0x95, 0x96})
    for (uint8_t n : {0, 1, 63, 64, 200})
      rows.push_back({"shift", CodeWriter().B({op, 3, 1, n, 0xFD}), two});
  const uint64_t reals[] = {0x7FF8000000000001ull, 0x7FF0000000000002ull, 0x8000000000000000ull, 0,
                            0x3FF8000000000000ull, 0x7FF0000000000000ull};
  for (uint8_t op : {0xB0, 0xB1, 0xB2, 0xB3})
    for (uint64_t x : reals)
      for (uint64_t y : reals)
        rows.push_back({"double", CodeWriter().B({op, 1, 2, 0xFD}), [x, y](ProcessorBench& b) {
                          b.R(1) = x;
                          b.R(2) = y;
                        }});
  rows.push_back({"jump", CodeWriter().B({0xD0}).D(1).B({0xFD, 0x90, 3, 1, 0xFD}), two});
  rows.push_back({"jump if set, set", CodeWriter().B({0xD3, 1}).D(1).B({0xFD, 0xFD}), two});
  rows.push_back({"jump if set, clear", CodeWriter().B({0xD3, 2}).D(1).B({0xFE, 0xFD}), two});
  rows.push_back({"jump if clear", CodeWriter().B({0xD2, 2}).D(1).B({0xFD, 0xFD}), two});
  // Calls, returns, pushes and pops with sp inside, at both ends and
  // outside the stack block, and a return into another segment.
  for (uint32_t low : {0x1100u, 0x1008u, 0x1000u, 0x0FF8u, 0x1108u}) {
    rows.push_back({"call", CodeWriter().B({0xD4}).D(6).B({0xFD, 0x90, 3, 1, 0xFD}), at(low)});
    rows.push_back({"call and return", CodeWriter().B({0xD4}).D(6).B({0xFD, 0xD8}), at(low)});
    rows.push_back({"push", CodeWriter().B({0xDC, 1, 0xFD}), at(low)});
    rows.push_back({"pop", CodeWriter().B({0xDD, 3, 0xFD}), at(low)});
    rows.push_back({"return", CodeWriter().B({0xD8}), at(low)});
    for (uint32_t move : {8u, 0xFFFFFFF8u, 4u, 0x200u})
      rows.push_back({"add.sp", CodeWriter().B({0x9A}).D(move).B({0xFD}), at(low)});
    rows.push_back({"local load", CodeWriter().B({0x90, 9, 8, 0x88, 0, 3}).D(8).B({0xFD}), at(low)});
    rows.push_back({"local store", CodeWriter().B({0x90, 9, 8, 0x8A, 1, 1}).D(0xFFFFFFFC).B({0xFD}), at(low)});
  }
  // sp written by an instruction that is no stack form, then used by one.
  auto moved = [](ProcessorBench& b) {
    b.R(5) = MakeAddress(b.stackSegment, 0x1080);
    b.R(1) = 0x55;
  };
  rows.push_back({"sp moved, push", CodeWriter().B({0x90, 8, 5, 0xDC, 1, 0xFD}), moved});
  rows.push_back({"sp moved, pop", CodeWriter().B({0x90, 8, 5, 0xDD, 3, 0xFD}), moved});
  rows.push_back({"sp moved, call", CodeWriter().B({0x90, 8, 5, 0xD4}).D(9).B({0xFD, 0xFD}), moved});
  rows.push_back({"sp moved, add.sp", CodeWriter().B({0x98, 8, 8}).D(16).B({0x9A}).D(8).B({0xFD}), moved});
  rows.push_back({"sp moved, load via sp", CodeWriter().B({0x90, 8, 5, 0x81, 8 << 3, 3}).D(8).B({0xFD}), moved});
  rows.push_back({"pop into sp, push", CodeWriter().B({0xDC, 5, 0xDD, 8, 0xDC, 1, 0xFD}), moved});
  rows.push_back({"return far", CodeWriter().B({0xDC, 4, 0xD8, 0xFD}), [](ProcessorBench& b) {
                    b.R(4) = MakeAddress(b.dataSegment, 2);
                  }});
  // Loads and stores of each width at and past both ends of the data block,
  // through the stack's segment and through no block.
  for (uint8_t w = 0; w < 8; ++w) {
    for (int32_t disp : {0, 248, 252, 255, 256, -1}) {
      auto base = [](ProcessorBench& b) {
        b.R(2) = b.DataAddress(ProcessorBench::kDataBase);
        b.R(5) = 0xFEDCBA9876543210ull;
        b.R(6) = 2;
        b.DataHost(ProcessorBench::kDataBase)[3] = 0x81;
      };
      const auto d = static_cast<uint32_t>(disp);
      rows.push_back({"load", CodeWriter().B({0x81, static_cast<uint8_t>(w | 2 << 3), 3}).D(d).B({0xFD}), base});
      rows.push_back({"store", CodeWriter().B({0x85, static_cast<uint8_t>(w | 2 << 3), 5}).D(d).B({0xFD}), base});
      rows.push_back({"indexed load", CodeWriter().B({0x83, static_cast<uint8_t>(w | 2 << 3), 0x86, 3}).D(d).B({0xFD}),
                      base});
      rows.push_back({"indexed store",
                      CodeWriter().B({0x87, static_cast<uint8_t>(w | 2 << 3), 0x86, 5}).D(d).B({0xFD}), base});
    }
    rows.push_back({"load via sp", CodeWriter().B({0x81, static_cast<uint8_t>(w | 8 << 3), 3}).D(0xFFFFFFF8).B({0xFD}),
                    nullptr});
    rows.push_back({"load from no block", CodeWriter().B({0x80, static_cast<uint8_t>(w | 4 << 3), 3, 0xFD}),
                    [](ProcessorBench& b) { b.R(4) = MakeAddress(0x07FFFFFF, 0); }});
  }
  // An instruction that runs past the end of the image, and one that ends
  // exactly at it.
  rows.push_back({"cut off", CodeWriter().B({0xFE, 0x9B, 3, 1, 2}), nullptr});
  rows.push_back({"ends at the end", CodeWriter().B({0xFE, 0x90, 3, 1}), nullptr});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(RunOnce(row.code, row.prepare, false) == RunOnce(row.code, row.prepare, true));
  }
}

// Replaced entries stay in force: one replaced before the run, one that a
// replaced handler puts in during the run, and a replaced load routine.
int g_countedMoves = 0;
int g_countedLoads = 0;
void CountedMove(Context* c) {
  ++g_countedMoves;
  g_handlers[0x90](c);
}
void NopThatReplacesMove(Context* c) {
  c->m_handlers[0x90] = CountedMove;
  g_handlers[0xFE](c);
}
void NegateThatReplacesMove(Context* c) {
  c->m_handlers[0x90] = CountedMove;
  g_handlers[0x9C](c);
}
uint64_t CountedLoad(Context* c, uint64_t address) noexcept {
  ++g_countedLoads;
  return g_loadRoutines[0](c, address);
}

TEST_F(ContextTest, ReplacedHandlersAndRoutinesAreAlwaysCalled) {
  const CodeWriter moves = CodeWriter().B({0x90, 1, 2, 0xFE, 0x90, 1, 2, 0x90, 3, 1, 0xFD});
  g_countedMoves = 0;
  bench->Load(moves);
  C().m_handlers[0xFE] = NopThatReplacesMove;
  EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
  EXPECT_EQ(g_countedMoves, 2);

  // The same from a handler of an opcode the loop never runs inline.
  g_countedMoves = 0;
  C().m_handlers[0xFE] = g_handlers[0xFE];
  C().m_handlers[0x90] = g_handlers[0x90];
  C().m_handlers[0x9C] = NegateThatReplacesMove;
  bench->Load(CodeWriter().B({0x90, 1, 2, 0x9C, 1, 0x90, 1, 2, 0x90, 3, 1, 0xFD}));
  EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
  EXPECT_EQ(g_countedMoves, 2);

  g_countedMoves = 0;
  C().m_handlers[0x9C] = g_handlers[0x9C];
  C().m_handlers[0x90] = CountedMove;
  bench->Load(moves);
  EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
  EXPECT_EQ(g_countedMoves, 3);

  std::memcpy(C().m_handlers, g_handlers.data(), sizeof C().m_handlers);
  C().m_load[0] = CountedLoad;
  g_countedLoads = 0;
  bench->R(2) = bench->DataAddress(ProcessorBench::kDataBase);
  bench->Load(CodeWriter().B({0x81, 2 << 3, 3}).D(0).B({0x81, 2 << 3, 3}).D(8).B({0xFD}));
  EXPECT_EQ(bench->Run(), STATUS_MACHINE_INTERRUPT);
  EXPECT_EQ(g_countedLoads, 2);
}

}  // namespace
