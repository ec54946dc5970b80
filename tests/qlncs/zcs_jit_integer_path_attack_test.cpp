// Programs against the integer paths of both back ends: a register loaded
// or stored through the general registers and then used as a double, a
// float4 or a pair half (in one block and across a label), a register
// cached in an XMM register then loaded, stored or pushed as an integer,
// pairs pushed and popped, and sp read and written every way the stack
// forms and R14 meet (copies, pops into sp, ranges over sp, returns whose
// popped address lies elsewhere), each on the interpreter and both back
// ends, with the stack block at the ends of the 32-bit offsets as well.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_context.h"
#include "tests/qlncs/jit_runner.h"
#include "support/cpu_clock.h"

namespace zcs_jit_integer_path_attack_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

// M byte of a load or store through r3 (the data block) or sp.
constexpr uint8_t Data(uint8_t type) { return static_cast<uint8_t>(type | 3 << 3); }
constexpr uint8_t Sp(uint8_t type) { return static_cast<uint8_t>(type | 8 << 3); }

CodeWriter& Load(CodeWriter& w, uint8_t m, uint8_t r, uint32_t disp) { return w.B({0x81, m, r}).D(disp); }
CodeWriter& Store(CodeWriter& w, uint8_t m, uint8_t r, uint32_t disp) { return w.B({0x85, m, r}).D(disp); }

// The end of every program: a system call the harness does not serve.
CodeWriter& End(CodeWriter& w) { return w.B({0xD6}).D(0x77); }

struct Program {
  const char* what;
  CodeWriter code;
};

std::vector<Program> Programs() {
  std::vector<Program> out;
  auto add = [&](const char* what, CodeWriter w) { out.push_back({what, End(w)}); };
  {
    // Loaded as integers of every width, then used as doubles, stored as
    // a float, loaded again as a byte and multiplied as a double.
    CodeWriter w;
    Load(w, Data(1), 16, 0);
    w.B({0xB0, 16, 17});
    Store(w, Data(4), 16, 8);
    Load(w, Data(7), 16, 9);
    w.B({0xB2, 16, 16});
    Store(w, Data(0), 16, 16);
    Load(w, Data(0), 18, 24);
    w.B({0xB1, 18, 16});
    Store(w, Data(2), 18, 32);
    Load(w, Data(4), 19, 8);
    Store(w, Data(0), 19, 40);
    Load(w, Data(6), 19, 12);
    Store(w, Data(4), 19, 44);
    add("integer loads used as doubles in one block", w);
  }
  for (const uint8_t condition : {uint8_t{1}, uint8_t{4}}) {
    // The kind changes across a label, taken (r1 = 5) or not (r4 = 0).
    CodeWriter w;
    Load(w, Data(0), 16, 16);
    Load(w, Data(3), 20, 17);
    CodeWriter between;
    between.B({0xB0, 16, 17}).B({0xB3, 20, 16});
    w.B({0xD3, condition}).D(between.Size());
    for (const uint8_t b : between.Bytes()) w.B({b});
    Store(w, Data(4), 16, 24);
    w.B({0xB0, 16, 18});
    Store(w, Data(2), 16, 32);
    Store(w, Data(0), 20, 40);
    w.B({0xA0, 20, 16});
    Store(w, Data(1), 20, 48);
    add(condition == 1 ? "kinds across a taken label" : "kinds across a label not taken", w);
  }
  {
    // Cached and modified as a double, then loaded and stored as integers
    // (the XMM forms), pushed and popped through the general registers.
    CodeWriter w;
    w.B({0xB0, 16, 17});
    Load(w, Data(5), 16, 40);
    Store(w, Data(2), 16, 48);
    w.B({0xB0, 17, 18});
    Store(w, Data(3), 17, 56);
    Store(w, Data(0), 17, 64);
    w.B({0xB0, 18, 19}).B({0xDC, 18}).B({0xDD, 21});
    w.B({0xB0, 21, 17});
    Store(w, Data(0), 21, 72);
    w.B({0xB2, 22, 23}).B({0xDC, 22}).B({0x90, 22, 1}).B({0xDD, 23});
    add("cached doubles loaded, stored, pushed and popped as integers", w);
  }
  {
    // More doubles than XMM registers: the first ones are evicted, then
    // stored as integers of every width from their cells.
    CodeWriter w;
    for (uint8_t r = 16; r < 28; ++r) w.B({0xB0, r, static_cast<uint8_t>(r + 1)});
    for (uint8_t r = 16; r < 24; ++r) Store(w, Data(static_cast<uint8_t>(r & 7) == 4 ? 0 : r & 7), r, 8u * (r - 16));
    for (uint8_t r = 16; r < 20; ++r) w.B({0xDC, r});
    w.B({0xDF, 24, 4});
    add("evicted doubles stored as integers", w);
  }
  {
    // A fused integer pair in one XMM register, its halves pushed alone,
    // popped into the other half, pushed and popped as ranges, then used
    // as a float4 and its odd half pushed.
    CodeWriter w;
    w.B({0xA0, 16, 18, 0xA0, 17, 19});
    w.B({0xDC, 17}).B({0xDD, 16});
    w.B({0xDE, 16, 2}).B({0xDF, 20, 2});
    w.B({0xE4, 0x00, 20, 22});
    w.B({0xDC, 21}).B({0xDD, 23});
    w.B({0xA0, 24, 26, 0xA0, 25, 27});
    w.B({0xDE, 24, 2}).B({0xDD, 28}).B({0xDD, 29});
    w.B({0xB0, 28, 29});
    Store(w, Data(0), 23, 0);
    Store(w, Data(0), 28, 8);
    add("pairs pushed and popped by halves and as ranges", w);
  }
  {
    // A float4 pair whose halves are loaded as integers: the high half in
    // place, the low half as a byte (the pair split), then float4 again.
    CodeWriter w;
    w.B({0xE4, 0x00, 16, 18});
    Load(w, Data(0), 17, 24);
    Load(w, Data(7), 16, 3);
    Store(w, Data(5), 17, 32);
    Store(w, Data(0), 16, 40);
    w.B({0xE4, 0x00, 16, 18});
    Load(w, Data(1), 19, 4);
    w.B({0xE4, 0x00, 18, 16});
    w.B({0xDC, 19}).B({0xDD, 30});
    add("float4 halves loaded as integers", w);
  }
  {
    // Integer loads into a pair's registers one at a time (odd first),
    // then the pair as doubles and as integers.
    CodeWriter w;
    Load(w, Data(0), 17, 8);
    Load(w, Data(1), 16, 12);
    w.B({0xB0, 16, 18, 0xB0, 17, 19});
    Load(w, Data(5), 17, 20);
    w.B({0xA0, 16, 18, 0xA0, 17, 19});
    Store(w, Data(0), 16, 48);
    Store(w, Data(0), 17, 56);
    add("pair halves loaded one at a time", w);
  }
  {
    // sp copied, pushed, read through, moved by a general instruction (so
    // R14 must be given up), then pushed from and read again.
    CodeWriter w;
    w.B({0x90, 16, 8}).B({0xDC, 16});
    Load(w, Sp(0), 17, 0);
    w.B({0xDD, 18}).B({0xA1, 18, 8});
    w.B({0x98, 8, 8}).D(static_cast<uint32_t>(-16));
    w.B({0xDC, 1});
    Load(w, Sp(0), 19, 0);
    Load(w, Sp(1), 20, 8);
    w.B({0x98, 8, 8}).D(24);
    w.B({0xDC, 2});
    Load(w, Sp(0), 21, 0);
    w.B({0x9A}).D(8);
    add("sp copied, pushed and moved by a general instruction", w);
  }
  {
    // sp as a double and back: cached in an XMM register, written there,
    // then pushed from and read through.
    CodeWriter w;
    w.B({0xB0, 16, 17}).B({0xA0, 16, 8});
    w.B({0x90, 20, 8}).B({0x98, 20, 20}).D(static_cast<uint32_t>(-32));
    w.B({0x90, 8, 20});
    w.B({0xDC, 16});
    Load(w, Sp(0), 21, 0);
    w.B({0xA0, 22, 8}).B({0x90, 8, 22}).B({0xA1, 8, 16}).B({0xA0, 8, 16});
    Load(w, Sp(0), 23, 0);
    w.B({0xDD, 24});
    add("sp written in the XMM cache, then pushed and read through", w);
  }
  {
    // Pops into sp itself (a range of one: "pop sp" stays interpreted) and
    // ranges over sp and bp.
    CodeWriter w;
    w.B({0xDC, 8}).B({0xDF, 8, 1});
    w.B({0xDC, 1}).B({0xDD, 20});
    w.B({0xDE, 7, 3}).B({0xDF, 20, 3});
    w.B({0xDE, 6, 4}).B({0x98, 9, 9}).D(8).B({0xDF, 6, 4});
    Load(w, Sp(0), 24, 0);
    w.B({0xDC, 24});
    add("pops into sp and ranges over sp and bp", w);
  }
  {
    // A pop into sp of a value in another segment: sp's high word from the
    // popped value, the low word from the old one; the next push faults.
    CodeWriter w;
    w.B({0xDC, 3}).B({0xDF, 8, 1}).B({0xDC, 1});
    add("a pop into sp of another segment's address", w);
  }
  for (const uint64_t high : {0xFFFFFFFF00000000ull, 0x8000000000000000ull, 0x7FFFFFFF00000000ull}) {
    // sp's high word negative or at the segment bits' ends: pushes,
    // returns' pops and "add.sp" keep it, an access through sp finds no
    // segment there.
    CodeWriter w;
    w.B({0x9B, 20}).Q(high).B({0xDC, 20}).B({0xDF, 8, 1});
    w.B({0xDC, 1}).B({0xDD, 21}).B({0x9A}).D(static_cast<uint32_t>(-16)).B({0x9A}).D(8);
    w.B({0x90, 22, 8}).B({0xDE, 16, 2}).B({0xDF, 23, 2});
    Load(w, Sp(0), 25, 0);
    add("sp's high word negative or at the ends of the segment bits", w);
  }
  {
    // Calls and returns: a return right after a general write of sp, one
    // after a pop into sp, and one whose popped address lies in another
    // segment (the far jump).
    CodeWriter w;
    w.B({0xD4}).D(23);                          // 0: call 23
    w.B({0xD4}).D(37);                          // 5: call 37
    w.B({0xD4}).D(47);                          // 10: call 47
    w.B({0x90, 26, 8});                         // 15: r26 = sp
    w.B({0xD0}).D(35);                          // 18: to 58
    w.B({0x90, 20, 8}).B({0x90, 8, 20});        // 23: sp = a copy of sp
    w.B({0x98, 21, 8}).D(0).B({0xD8});          // 29: r21 = sp; 36: ret
    w.B({0xDD, 22}).B({0xDC, 22}).B({0xDC, 8}).B({0xDF, 8, 1}).B({0xD8});  // 37: pop, push, push sp, pop sp; 46: ret
    w.B({0xDD, 23}).B({0xDC, 3});               // 47: drop the return, push a data address
    w.B({0xD8});                                // 51: ret to another segment
    w.B({0x90, 0, 0}).B({0x90, 0, 0});          // 52: padding
    w.B({0x90, 27, 8});                         // 58:
    add("returns after sp written every way", w);
  }
  {
    // Locals through bp next to pushes.
    CodeWriter w;
    w.B({0x98, 9, 8}).D(static_cast<uint32_t>(-64));
    w.B({0x8A, 0, 16}).D(8);
    w.B({0x88, 1, 17}).D(8);
    w.B({0xB0, 17, 18});
    w.B({0x8A, 4, 17}).D(16);
    w.B({0x88, 0, 18}).D(16);
    w.B({0xDC, 18}).B({0xDD, 19});
    w.B({0x8A, 2, 19}).D(24);
    add("locals next to pushes", w);
  }
  return out;
}

// The stack blocks a program runs in: where the bench puts it, ending at
// 2^31 and at 2^32 (sp's low word wraps to 0 at its top).
struct StackPlace {
  const char* what;
  uint32_t base;
};
constexpr StackPlace kPlaces[] = {
    {"at its place", ProcessorBench::kStackBase},
    {"ending at 2^31", 0x80000000u - ProcessorBench::kStackLength},
    {"ending at 2^32", 0u - ProcessorBench::kStackLength},
};

class IntegerPathAttackTest : public jit_test::DifferentialTest {
 protected:
  // Runs the random stack-form programs, sp starting spBelowTop(seed)
  // bytes below the top of the stack block.
  void RunRandomPrograms(uint32_t (*spBelowTop)(uint64_t seed));
};

TEST_F(IntegerPathAttackTest, ProgramsAgreeWithTheInterpreterOnBothBackEnds) {
  const uint64_t values[16] = {0x3FF8000000000000ull, 0x4004000000000000ull, 0xC010000000000000ull,
                               0x3F8000003F800000ull, 0x7FF8000000000001ull, 0x8000000000000000ull,
                               0x40490FDB3FC00000ull, 0x0000000100000000ull, 0xFFFFFFFF80000000ull,
                               0x7FFFFFFF, 5, ~uint64_t{0}, 0x43E0000000000000ull, 0x4000000040400000ull,
                               0x0102030405060708ull, 0xBFF0000000000000ull};
  for (const StackPlace& place : kPlaces) {
    for (const Program& program : Programs()) {
      for (const bool sse2 : {false, true}) {
        image.sse2 = sse2;
        const std::string label = std::string(program.what) + ", stack " + place.what + (sse2 ? ", SSE2" : ", generic");
        Compare(program.code,
                [&](ProcessorBench& b) {
                  b.stack->Allocate(ProcessorBench::kStackLength, place.base);
                  b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, place.base + ProcessorBench::kStackLength);
                  b.R(9) = b.R(8) - 64;
                  b.R(1) = 5;
                  b.R(2) = 0x1234;
                  b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
                  b.R(4) = 0;
                  for (uint32_t i = 0; i < 16; ++i) b.R(16 + i) = values[i];
                  for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i)
                    b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 37 + 11);
                },
                label);
      }
    }
  }
}

// Random programs of stack forms next to cached kinds: loads and stores
// through sp of every width, pushes and pops of single registers and of
// ranges (over sp and bp too), copies of sp, "add.sp", calls into small
// functions that read their arguments through sp, and double, float4 and
// fused pair operations on the registers pushed and popped.
class StackFormsGenerator {
 public:
  explicit StackFormsGenerator(uint64_t seed) : m_rng(seed) {}

  CodeWriter Make() {
    // 0: jump over the functions; each function's chunks end in a return.
    const uint32_t functions = 1 + Pick(3);
    std::vector<std::vector<uint8_t>> bodies(functions);
    m_starts.assign(functions, 0);
    uint32_t at = 5;
    for (uint32_t f = functions; f-- > 0;) {
      // A function calls only later ones: no recursion.
      m_callable = f + 1;
      CodeWriter w;
      const uint32_t count = 1 + Pick(6);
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
    const uint32_t count = 4 + Pick(24);
    for (uint32_t i = 0; i < count; ++i) Chunk(main, true);
    Append(out, Patched(main.Bytes()));
    return End(out);
  }

 private:
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
  uint8_t Reg() {
    static const uint8_t kOdd[] = {7, 9, 6, 1, 2, 30, 31};
    return Pick(10) ? static_cast<uint8_t>(16 + Pick(12)) : kOdd[Pick(std::size(kOdd))];
  }
  uint8_t Source() { return Pick(8) ? Reg() : uint8_t{8}; }
  uint8_t Even() { return static_cast<uint8_t>(16 + 2 * Pick(6)); }
  uint8_t Type() { return static_cast<uint8_t>(Pick(8)); }
  static void Append(CodeWriter& w, const std::vector<uint8_t>& bytes) {
    for (const uint8_t b : bytes) w.B({b});
  }
  // A call is written as 0xD4, the function's number and the marker
  // CA FE 7E; once the functions are laid out the marker and number
  // become the function's offset.
  std::vector<uint8_t> Patched(std::vector<uint8_t> bytes) const {
    for (size_t at = 0; at + 5 <= bytes.size(); ++at) {
      if (bytes[at] != 0xD4 || bytes[at + 2] != 0xCA || bytes[at + 3] != 0xFE || bytes[at + 4] != 0x7E) continue;
      const uint32_t target = m_starts[bytes[at + 1]];
      for (int k = 0; k < 4; ++k) bytes[at + 1 + k] = static_cast<uint8_t>(target >> (8 * k));
    }
    return bytes;
  }

  void Chunk(CodeWriter& w, bool main) {
    const uint8_t rd = Reg(), rs = Source(), e = Even();
    switch (Pick(main ? 16 : 14)) {
      case 0: Load(w, Sp(Type()), rd, 8 * Pick(4) + (Pick(6) ? 0 : 4)); break;
      case 1: Store(w, Sp(Type()), Pick(6) ? rd : uint8_t{8}, 8 * Pick(4)); break;
      case 2: Load(w, Data(Type()), rd, 8 * Pick(30) + Pick(2) * 4); break;
      case 3: Store(w, Data(Type()), rs, 8 * Pick(30)); break;
      case 4: w.B({0xDC, rs}).B({0xDD, rd}); break;
      case 5: {
        const auto n = static_cast<uint8_t>(1 + Pick(4));
        const uint8_t from = Pick(5) ? rd : static_cast<uint8_t>(5 + Pick(4));
        const uint8_t to = Pick(6) ? static_cast<uint8_t>(16 + Pick(12)) : static_cast<uint8_t>(6 + Pick(3));
        w.B({0xDE, from, n}).B({0xDF, to, n});
        break;
      }
      case 6: w.B({static_cast<uint8_t>(0xB0 + Pick(3)), rd, rs}); break;
      case 7: w.B({0xB0, e, static_cast<uint8_t>(e + 2), 0xB0, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(e + 3)}); break;
      case 8: w.B({0xA0, e, static_cast<uint8_t>(e + 2), 0xA0, static_cast<uint8_t>(e + 1), static_cast<uint8_t>(e + 3)}); break;
      case 9: w.B({0xE4, 0x00, e, static_cast<uint8_t>(e + 2)}); break;
      case 10: w.B({static_cast<uint8_t>(Pick(2) ? 0x90 : 0xA0), rd, uint8_t{8}}); break;
      case 11: w.B({static_cast<uint8_t>(0x92 + Pick(2)), rd, rs}); break;
      case 12: {
        // sp through a general instruction and back.
        const auto k = static_cast<uint32_t>(8 * Pick(3));
        w.B({0x98, 8, 8}).D(0u - k).B({0xDC, rs});
        Load(w, Sp(Type()), rd, 0);
        w.B({0x98, 8, 8}).D(k + 8);
        break;
      }
      case 13: {
        // The push of an argument, a call (when there is a function to
        // call), the argument dropped.
        w.B({0xDC, rs});
        if (m_callable < m_starts.size() && Pick(4)) {
          const uint32_t f = m_callable + Pick(static_cast<uint32_t>(m_starts.size()) - m_callable);
          w.B({0xD4, static_cast<uint8_t>(f), 0xCA, 0xFE, 0x7E});
        }
        w.B({0x9A}).D(8);
        break;
      }
      case 14: {
        // A conditional jump over the next chunk.
        CodeWriter next;
        Chunk(next, false);
        w.B({static_cast<uint8_t>(0xD2 + Pick(2)), Reg()}).D(next.Size());
        Append(w, next.Bytes());
        break;
      }
      default: {
        const auto k = static_cast<uint32_t>(8 * (1 + Pick(3)));
        w.B({0x9A}).D(0u - k);
        Store(w, Sp(0), rs, 0);
        w.B({0x9A}).D(k);
        break;
      }
    }
  }
  std::mt19937_64 m_rng;
  std::vector<uint32_t> m_starts;
  uint32_t m_callable = 0;
};

TEST_F(IntegerPathAttackTest, RandomStackFormsAgreeWithTheInterpreterOnBothBackEnds) {
  RunRandomPrograms([](uint64_t) { return 64u; });
}

// sp starts 0 to 56 bytes above the block's base: pushes, calls and their
// argument pushes run across the block's end, alone and fused.
TEST_F(IntegerPathAttackTest, RandomStackFormsNearTheBlocksEndAgreeOnBothBackEnds) {
  RunRandomPrograms([](uint64_t seed) { return ProcessorBench::kStackLength - 8 * static_cast<uint32_t>(seed % 8); });
}

void IntegerPathAttackTest::RunRandomPrograms(uint32_t (*spBelowTop)(uint64_t seed)) {
  const char* env = std::getenv("QLNCS_STACK_FORMS_ROUNDS");
  const uint32_t rounds = env ? static_cast<uint32_t>(std::atoi(env)) : 400;
  const char* seedEnv = std::getenv("QLNCS_STACK_FORMS_SEED");
  const uint64_t first = seedEnv ? std::strtoull(seedEnv, nullptr, 0) : 1;
  runBoundMs = 200;
  uint32_t compiled = 0, failures = 0;
  const uint64_t start = test_support::ThreadCpuMs();
  for (uint64_t seed = first; seed < first + rounds && failures < 5; ++seed) {
    if (!env && test_support::ThreadCpuMs() - start > 4000) break;  // processor time
    const CodeWriter w = StackFormsGenerator(seed).Make();
    const StackPlace& place = kPlaces[seed % std::size(kPlaces)];
    std::mt19937_64 values(seed * 7919);
    uint64_t v[16];
    for (uint64_t& x : v) x = values() % 3 ? values() : values() % 64;
    for (const bool sse2 : {false, true}) {
      image.sse2 = sse2;
      const bool same = Same(w, [&](ProcessorBench& b) {
        b.stack->Allocate(ProcessorBench::kStackLength, place.base);
        b.R(8) = ZCSMirel2::MakeAddress(b.stackSegment, place.base + ProcessorBench::kStackLength - spBelowTop(seed));
        b.R(9) = b.R(8) - 64;
        b.R(1) = 5;
        b.R(2) = 0;
        b.R(3) = b.DataAddress(ProcessorBench::kDataBase);
        for (uint32_t i = 0; i < 16; ++i) b.R(16 + i) = v[i];
        for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i)
          b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 37 + 11);
      });
      if (m_note.find("not compiled") != std::string::npos || m_note.find("no entry") != std::string::npos) continue;
      // A program that loops for ever (a return into its own code) is
      // stopped on both engines wherever each happened to be.
      if (m_note.find("interpreter run stopped") != std::string::npos) continue;
      ++compiled;
      if (!same) {
        ++failures;
        std::string hex;
        char b[4];
        for (const uint8_t x : w.Bytes()) snprintf(b, sizeof b, "%02x ", x), hex += b;
        ADD_FAILURE() << "seed " << seed << (sse2 ? " SSE2" : " generic") << ", stack " << place.what << ": " << hex
                      << Difference();
      }
    }
  }
  printf("compiled %u\n", compiled);
  EXPECT_GT(compiled, 50u);
}

// sum(n) = n + sum(n - 1) with n at [sp + 8], called from offset 0 with n
// in r5: recursions at, one past and far past the 2048 nested host calls,
// stopped by the machine interrupt again and again (each stop leaves with
// every host frame dropped, each resumption enters again through an entry
// with its host frames counted afresh) end with the right sum and sp
// where it started, on both back ends.
class IntegerPathHostCallTest : public HeapBalancedTest {};

TEST_F(IntegerPathHostCallTest, RecursionsAroundTheHostCallLimitSurviveInterrupts) {
  CodeWriter w;
  w.B({0xDC, 5}).B({0xD4}).D(17).B({0x9A}).D(8);  // 0: push n; call sum; drop n
  End(w);                                          // 12
  Load(w, Sp(0), 1, 8);                            // 17: sum: r1 = n
  w.B({0x90, 3, 1}).B({0xC0, 3, 6});               // 24: r3 = n != 0
  w.B({0xD2, 3}).D(30);                            // 30: to 66 when n == 0
  w.B({0x98, 4, 1}).D(static_cast<uint32_t>(-1));  // 36: r4 = n - 1
  w.B({0xDC, 4}).B({0xD4}).D(17).B({0x9A}).D(8);   // 43: push; call sum; drop
  Load(w, Sp(0), 1, 8);                            // 55: r1 = n
  w.B({0xA0, 0, 1}).B({0xD8});                     // 62: acc += n; ret
  w.B({0x9B, 0}).Q(0).B({0xD8});                   // 66: acc = 0; ret
  ASSERT_EQ(w.Size(), 77u);
  constexpr uint32_t kStackBytes = 128 * 1024;
  for (const bool sse2 : {false, true}) {
    for (const uint64_t n : {uint64_t{2047}, uint64_t{2048}, uint64_t{2049}, uint64_t{5000}}) {
      for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(std::string(sse2 ? "SSE2" : "generic") + ", n " + std::to_string(n) +
                     (interrupted ? ", interrupted" : ""));
        auto bench = std::make_unique<ProcessorBench>();
        bench->stack->Allocate(kStackBytes, ProcessorBench::kStackBase);
        const uint64_t top = ZCSMirel2::MakeAddress(bench->stackSegment, ProcessorBench::kStackBase + kStackBytes);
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
          while (interrupted && !done.load()) {
            bench->context->OrStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
            ++ticks;
            std::this_thread::yield();
          }
        });
        // The interrupter posts before the run starts, so it stops at least
        // once however soon the recursion ends.
        while (interrupted && ticks.load() == 0) std::this_thread::yield();
        uint32_t status = 0, stops = 0;
        for (; stops < 1000000; ++stops) {
          status = bench->Run();
          if (!(status & ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT)) break;
          bench->context->ClearStatus(ZCSMirel2Processor::STATUS_MACHINE_INTERRUPT);
        }
        done.store(true);
        interrupter.join();
        EXPECT_EQ(status, ZCSMirel2Processor::STATUS_SYSTEM_CALL);
        EXPECT_EQ(bench->context->m_numberSystemCall, 0x77u);
        if (interrupted) {
          EXPECT_GT(stops, 0u);
        }
        EXPECT_EQ(bench->R(0), n * (n + 1) / 2);
        EXPECT_EQ(bench->R(8), top);
        EXPECT_EQ(ZCSMirel2::OffsetOf(bench->context->GetIP()), 17u);
        image.Clear();
      }
    }
  }
}

}  // namespace zcs_jit_integer_path_attack_test
