// sp's host address held in a register by compiled code: random programs
// that move sp through every stack form while it is held (pushes and pops
// across either end of the block, ranges over sp, "add.sp" alone and fused,
// sp set by a general instruction or loaded from memory and then pushed
// through, stores into the stack block through another register read back
// at sp, calls and returns, jumps over chunks), with the block at its
// place, at a base no multiple of 8 and at the ends of the 32-bit offsets,
// on the interpreter and both back ends; and deep recursions near the host
// call limit stopped again and again by the machine interrupt and the
// world lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "tests/qlncs/jit_runner.h"

namespace zcs_jit_sp_host_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// M byte of a word access through base register b.
constexpr uint8_t Through(uint8_t b, uint8_t type = 0) { return static_cast<uint8_t>(type | b << 3); }

CodeWriter& Load(CodeWriter& w, uint8_t m, uint8_t r, uint32_t disp) { return w.B({0x81, m, r}).D(disp); }
CodeWriter& Store(CodeWriter& w, uint8_t m, uint8_t r, uint32_t disp) { return w.B({0x85, m, r}).D(disp); }
CodeWriter& End(CodeWriter& w) { return w.B({0xD6}).D(0x77); }

struct StackPlace {
  const char* what;
  uint32_t base;
};
constexpr StackPlace kPlaces[] = {
    {"at its place", ProcessorBench::kStackBase},
    {"at a base 4 past a multiple of 8", ProcessorBench::kStackBase + 4},
    {"at an odd base", ProcessorBench::kStackBase + 3},
    {"ending at 2^31", 0x80000000u - ProcessorBench::kStackLength},
    {"ending 4 below 2^32", 0u - ProcessorBench::kStackLength - 4},
    {"ending at 2^32", 0u - ProcessorBench::kStackLength},
};

// sp's offset from the block's base at the start: near either end, at
// them, and outside on both sides.
constexpr int64_t kSpOffsets[] = {ProcessorBench::kStackLength,
                                  ProcessorBench::kStackLength - 8,
                                  ProcessorBench::kStackLength - 24,
                                  ProcessorBench::kStackLength - 4,
                                  ProcessorBench::kStackLength / 2,
                                  16,
                                  8,
                                  0,
                                  ProcessorBench::kStackLength + 8,
                                  -8};

class SpFormsGenerator {
 public:
  explicit SpFormsGenerator(uint64_t seed) : m_rng(seed) {}

  CodeWriter Make() {
    // 0: jump over the functions; a function calls only later ones.
    const uint32_t functions = 1 + Pick(3);
    std::vector<std::vector<uint8_t>> bodies(functions);
    m_starts.assign(functions, 0);
    uint32_t at = 5;
    for (uint32_t f = functions; f-- > 0;) {
      m_callable = f + 1;
      CodeWriter w;
      const uint32_t count = 1 + Pick(5);
      for (uint32_t i = 0; i < count; ++i) Chunk(w, false);
      w.B({0xD8});
      bodies[f] = w.Bytes();
    }
    for (uint32_t f = 0; f < functions; ++f) {
      m_starts[f] = at;
      at += static_cast<uint32_t>(bodies[f].size());
    }
    CodeWriter out;
    out.B({0xD0}).D(at - 5);
    for (uint32_t f = 0; f < functions; ++f) Append(out, Patched(bodies[f]));
    m_callable = 0;
    CodeWriter main;
    const uint32_t count = 4 + Pick(20);
    for (uint32_t i = 0; i < count; ++i) Chunk(main, true);
    Append(out, Patched(main.Bytes()));
    return End(out);
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  uint8_t Reg() { return static_cast<uint8_t>(16 + Pick(12)); }
  uint8_t Source() { return Pick(8) ? Reg() : uint8_t{8}; }
  static void Append(CodeWriter& w, const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) w.B({b});
  }
  // A call is 0xD4, the function's number and the marker CA FE 7E until
  // the functions are laid out.
  std::vector<uint8_t> Patched(std::vector<uint8_t> bytes) const {
    for (size_t at = 0; at + 5 <= bytes.size(); ++at) {
      if (bytes[at] != 0xD4 || bytes[at + 2] != 0xCA || bytes[at + 3] != 0xFE || bytes[at + 4] != 0x7E) continue;
      const uint32_t target = m_starts[bytes[at + 1]];
      for (int k = 0; k < 4; ++k) bytes[at + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
    }
    return bytes;
  }
  uint32_t Amount() { return Pick(12) ? 8 * (1 + Pick(4)) : 4; }

  void Chunk(CodeWriter& w, bool main) {
    const uint8_t rd = Reg(), rs = Source();
    switch (Pick(main ? 15 : 13)) {
      case 0: w.B({0xDC, rs}); break;
      case 1: w.B({0xDD, rd}); break;
      case 2: w.B({0xDC, rs}).B({0xDC, Reg()}).B({0xDD, rd}).B({0xDD, Reg()}); break;
      case 3: {
        // Ranges, now and then over sp (and bp).
        const auto n = static_cast<uint8_t>(1 + Pick(4));
        const uint8_t from = Pick(4) ? rd : static_cast<uint8_t>(5 + Pick(4));
        w.B({static_cast<uint8_t>(0xDE + Pick(2)), from, n});
        break;
      }
      case 4: w.B({0x9A}).D(Pick(2) ? Amount() : 0u - Amount()); break;
      case 5: w.B({0x9A}).D(8).B({static_cast<uint8_t>(0xDC + Pick(2)), rd}); break;
      case 6: {
        // sp moved by a general instruction, then pushed and popped through.
        const uint32_t k = Amount();
        w.B({0x98, 8, 8}).D(Pick(2) ? k : 0u - k).B({0xDC, rs}).B({0xDD, rd});
        break;
      }
      case 7: {
        // sp copied out, moved there, and copied back by a general move.
        w.B({0x98, rd, 8}).D(0u - Amount()).B({0x90, 8, rd}).B({0xDC, rs});
        break;
      }
      case 8: {
        // sp's word stored into the data block and loaded back into sp,
        // moved on the way.
        const uint32_t disp = 8 * Pick(16);
        Store(w, Through(3), 8, disp);
        w.B({0x98, rd, 8}).D(0u - Amount());
        if (Pick(2)) Store(w, Through(3), rd, disp);
        Load(w, Through(3), 8, disp);
        w.B({0xDC, rs}).B({0xDD, rd});
        break;
      }
      case 9: {
        // A store into the stack block through r9 (a copy of sp made at
        // the start), read back at sp and popped.
        Store(w, Through(9), rs, 8 * Pick(8));
        Load(w, Through(8), rd, 8 * Pick(3));
        w.B({0xDD, rd});
        break;
      }
      case 10: {
        // Through sp, at, below and past it, of every width.
        static const uint32_t kDisps[] = {0, 8, 16, 0u - 8, 0u - 16, 4, 0x7FFFFFF8u};
        const uint32_t disp = kDisps[Pick(std::size(kDisps))];
        const auto type = static_cast<uint8_t>(Pick(4) ? 0 : Pick(8));
        if (Pick(3))
          Load(w, Through(8, type), rd, disp);
        else
          Store(w, Through(8, type), rs, disp);
        break;
      }
      case 11: {
        // A push of an argument, a call when there is a function to call,
        // the argument dropped.
        w.B({0xDC, rs});
        if (m_callable < m_starts.size() && Pick(4)) {
          const uint32_t f = m_callable + Pick(static_cast<uint32_t>(m_starts.size()) - m_callable);
          w.B({0xD4, static_cast<uint8_t>(f), 0xCA, 0xFE, 0x7E});
        }
        w.B({0x9A}).D(8);
        break;
      }
      case 12: {
        // A conditional jump over the next chunk: a block edge with sp held
        // or, after a general write of sp, not.
        CodeWriter next;
        Chunk(next, false);
        w.B({static_cast<uint8_t>(0xD2 + Pick(2)), Reg()}).D(next.Size());
        Append(w, next.Bytes());
        break;
      }
      default: {
        // A call from the main program into a function.
        if (!m_starts.empty()) w.B({0xD4, static_cast<uint8_t>(Pick(static_cast<uint32_t>(m_starts.size()))), 0xCA, 0xFE, 0x7E});
        break;
      }
    }
  }
  std::mt19937_64 m_rng;
  std::vector<uint32_t> m_starts;
  uint32_t m_callable = 0;
};

class SpHostRegisterTest : public jit_test::DifferentialTest {};

TEST_F(SpHostRegisterTest, RandomStackFormsWithSpHeldAgreeWithTheInterpreterOnBothBackEnds) {
  const char* env = std::getenv("QLNCS_SP_HOST_ROUNDS");
  const uint32_t rounds = env ? static_cast<uint32_t>(std::atoi(env)) : 360;
  const char* seedEnv = std::getenv("QLNCS_SP_HOST_SEED");
  const uint64_t first = seedEnv ? std::strtoull(seedEnv, nullptr, 0) : 1;
  runBoundMs = 200;
  uint32_t compiled = 0, failures = 0;
  for (uint64_t seed = first; seed < first + rounds && failures < 5; ++seed) {
    const CodeWriter w = SpFormsGenerator(seed).Make();
    const StackPlace& place = kPlaces[seed % std::size(kPlaces)];
    const int64_t spOffset = kSpOffsets[(seed / std::size(kPlaces)) % std::size(kSpOffsets)];
    std::mt19937_64 values(seed * 7919);
    uint64_t v[16];
    for (uint64_t& x : v) x = values() % 3 ? values() : values() % 64;
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      const bool same = Same(w, [&](ProcessorBench& b) {
        b.stack->Allocate(ProcessorBench::kStackLength, place.base);
        b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, static_cast<uint32_t>(place.base + spOffset));
        b.R(9) = b.R(8) - 64;
        b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
        for (uint32_t i = 0; i < 16; ++i) b.R(16 + i) = v[i];
        for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i)
          b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 37 + 11);
      });
      if (m_note.find("not compiled") != std::string::npos || m_note.find("no entry") != std::string::npos) continue;
      // A program whose return lands in its own code may loop for ever:
      // both engines are stopped wherever each happened to be.
      if (m_note.find("interpreter run stopped") != std::string::npos) continue;
      ++compiled;
      if (!same) {
        ++failures;
        std::string hex;
        char b[4];
        for (const uint8_t x : w.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
        ADD_FAILURE() << "seed " << seed << (sse2 ? " SSE2" : " generic") << ", stack " << place.what << ", sp at "
                      << spOffset << ": " << hex << Difference();
      }
    }
  }
  EXPECT_GT(compiled, 200u);
}

// sum(n) = n + sum(n - 1), n at [sp + 8], entered at offset 0 with n in r5:
// recursions below, at and past the 2048 nested host calls, with the stack
// block at a base no multiple of 8, stopped by the machine interrupt and
// by the world lock from other threads again and again. Each stop leaves
// native code and each resumption derives sp's host address afresh; the
// sum and sp at the end are those of an undisturbed run.
class SpHostRecursionTest : public HeapBalancedTest {};

TEST_F(SpHostRecursionTest, DeepRecursionsSurviveInterruptsAndTheWorldLock) {
  CodeWriter w;
  w.B({0xDC, 5}).B({0xD4}).D(17).B({0x9A}).D(8);  // 0: push n; call sum; drop n
  End(w);                                          // 12
  Load(w, Through(8), 1, 8);                       // 17: sum: r1 = n
  w.B({0x90, 3, 1}).B({0xC0, 3, 6});               // 24: r3 = n != 0
  w.B({0xD2, 3}).D(30);                            // 30: to 66 when n == 0
  w.B({0x98, 4, 1}).D(static_cast<uint32_t>(-1));  // 36: r4 = n - 1
  w.B({0xDC, 4}).B({0xD4}).D(17).B({0x9A}).D(8);   // 43: push; call sum; drop
  Load(w, Through(8), 1, 8);                       // 55: r1 = n
  w.B({0xA0, 0, 1}).B({0xD8});                     // 62: acc += n; ret
  w.B({0x9B, 0}).Q(0).B({0xD8});                   // 66: acc = 0; ret
  ASSERT_EQ(w.Size(), 77u);
  constexpr uint32_t kStackBytes = 96 * 1024;
  constexpr uint32_t kBase = ProcessorBench::kStackBase + 4;
  for (const bool sse2 : {false, true}) {
    for (const uint64_t n : {uint64_t{2046}, uint64_t{2048}, uint64_t{2050}, uint64_t{4000}}) {
      SCOPED_TRACE(std::string(sse2 ? "SSE2" : "generic") + ", n " + std::to_string(n));
      auto bench = std::make_unique<ProcessorBench>();
      bench->stack->Allocate(kStackBytes, kBase);
      const uint64_t top = ZCSMirel2::MakeAddress(bench->stackSegment, kBase + kStackBytes);
      bench->R(8) = top;
      bench->R(5) = n;
      bench->R(6) = 0;
      bench->Load(w);
      bench->RefreshStack();
      jit_test::NativeImage image;
      image.sse2 = sse2;
      ASSERT_TRUE(image.Compile(*bench));
      std::atomic<bool> done{false};
      std::atomic<uint32_t> ticks{0};
      std::thread interrupter([&] {
        while (!done.load()) {
          bench->context->OrStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
          ++ticks;
          std::this_thread::yield();
        }
      });
      // A bounded number of locks: taken back to back for ever they would
      // keep the run from any progress.
      std::atomic<uint32_t> locks{0};
      std::thread locker([&] {
        for (; locks.load() < 300 && !done.load(); ++locks) {
          { ZCSMirel2Processor::AutoLockAllContexts world; }
          std::this_thread::yield();
        }
      });
      while (ticks.load() == 0 || locks.load() == 0) std::this_thread::yield();
      const uint32_t stops = ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT | ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT;
      // Bounded by a deadline of seconds: while a lock is held each run
      // returns at once, for as long as the locker keeps it.
      uint32_t status = 0, runs = 0;
      for (const uint64_t begin = platform::TickCount64();
           platform::TickCount64() - begin < test_support::kWaitTimeoutMs; ++runs) {
        status = bench->Run();
        if (!(status & stops)) break;
        bench->context->ClearStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
        if (status & ZCSMirel2Processor::STATUS_GLOBAL_INTERRUPT) std::this_thread::yield();
      }
      done.store(true);
      interrupter.join();
      locker.join();
      EXPECT_GT(runs, 0u);
      EXPECT_EQ(status, ZCSMirel2Processor::STATUS_SYSTEM_CALL);
      EXPECT_EQ(bench->context->m_numberSystemCall, 0x77u);
      EXPECT_EQ(bench->R(0), n * (n + 1) / 2);
      EXPECT_EQ(bench->R(8), top);
      image.Clear();
    }
  }
}

}  // namespace zcs_jit_sp_host_test
