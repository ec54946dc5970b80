// Generated programs, compiled by the generic x86-64 assembler, against the
// interpreter: straight code, forward branches, bounded loops, loads and
// stores in and out of range, pushes and pops, divisions by zero. A
// mismatch is shrunk to the fewest instructions that still differ and
// printed as a listing.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_decoder.h"
#include "platform/jit_arena.h"
#include "tests/qlncs/jit_runner.h"
#include "support/cpu_clock.h"

namespace zcs_jit_generated_programs_test {

using vm_test::CodeWriter;
using vm_test::ProcessorBench;

struct Instruction {
  std::vector<uint8_t> bytes;
  int32_t target = -1;  // branch target: an instruction index (the end: count)
  bool inLoop = false;  // part of a counted loop: no branch lands in it, shrinking keeps it
  int32_t callee = -1;  // a call: the index of the called function
};

struct Program {
  std::vector<Instruction> code;
  // Functions the code calls, after its end; each returns, and calls only
  // functions after itself.
  std::vector<std::vector<Instruction>> callees;
  uint32_t baseOffset = 0;  // where r3 points in the data block
  uint64_t values[6] = {};  // r1 to r6
};

const uint64_t kEdges[] = {0, 1, ~uint64_t{0}, 0x7FFFFFFF, 0xFFFFFFFF80000000ull, uint64_t{1} << 32,
                           0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x3FF8000000000000ull,
                           0x7FF8000000000001ull};
const uint8_t kWritable[] = {1, 2, 4, 5, 6};
const uint8_t kBinary[] = {0xA0, 0xA1, 0xA2, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB0, 0xB1, 0xB2,
                           0xB3, 0xB8, 0xB9, 0xC0, 0xC2, 0xC5, 0xC6, 0xC7, 0xCA};
const uint8_t kDivisions[] = {0xA3, 0xA4, 0xBA, 0xBB, 0xBC, 0xBD};

class Generator {
 public:
  explicit Generator(uint64_t seed) : m_rng(seed) {}

  Program Make() {
    Program p;
    p.baseOffset = static_cast<uint32_t>(Pick(4) == 0 ? Pick(300) : 8 * Pick(30));
    for (uint64_t& v : p.values) v = Pick(3) ? kEdges[Pick(std::size(kEdges))] : m_rng();
    p.callees.resize(Pick(4));
    for (size_t f = p.callees.size(); f-- > 0;) {
      std::vector<Instruction>& body = p.callees[f];
      const size_t length = 1 + Pick(5);
      while (body.size() < length) AddStraight(body, p.callees.size() - f - 1, f + 1);
      body.push_back({{0xD8}});
    }
    m_calls = p.callees.size();
    const uint32_t count = 4 + static_cast<uint32_t>(Pick(24));
    while (p.code.size() < count) Add(p);
    // Forward branches reach any later instruction or the end.
    // Forward branches land on a later instruction outside loops (a jump
    // into a loop's body would skip its counter) or at the end.
    for (size_t i = 0; i < p.code.size(); ++i) {
      if (p.code[i].target != -2) continue;
      size_t t = i + 1 + Pick(p.code.size() - i);
      while (t < p.code.size() && p.code[t].inLoop) ++t;
      p.code[i].target = static_cast<int32_t>(t);
    }
    return p;
  }

 private:
  uint64_t Pick(uint64_t n) { return n ? m_rng() % n : 0; }
  uint8_t Reg() { return kWritable[Pick(std::size(kWritable))]; }
  static std::vector<uint8_t> D(std::vector<uint8_t> b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
  }
  int32_t Disp() {
    switch (Pick(5)) {
      case 0: return static_cast<int32_t>(m_rng());
      case 1: return -8 * static_cast<int32_t>(Pick(4));
      default: return 8 * static_cast<int32_t>(Pick(32)) + static_cast<int32_t>(Pick(2) ? 0 : Pick(8));
    }
  }

  // A call to one of `count` functions from `first` on.
  void AddCall(std::vector<Instruction>& c, size_t count, size_t first) {
    Instruction call{{0xD4, 0, 0, 0, 0}};
    call.callee = static_cast<int32_t>(first + Pick(count));
    c.push_back(call);
  }
  // A system call to the harness's naked function, mostly with its two
  // arguments pushed before and popped after.
  void AddSystemCall(std::vector<Instruction>& c) {
    const bool arguments = Pick(3) != 0;
    if (arguments) c.push_back({{0xDE, static_cast<uint8_t>(Pick(2) ? 1 : 4), 2}});
    c.push_back({D({0xD6}, jit_test::kTestNakedNumber)});
    if (arguments) c.push_back({{0x9A, 16, 0, 0, 0}});
  }
  // Code of a called function: no branches; its pushes are dropped again.
  void AddStraight(std::vector<Instruction>& c, size_t calls, size_t first) {
    switch (Pick(8)) {
      case 0: c.push_back({{0x90, Reg(), Reg()}}); break;
      case 1: c.push_back({D({0x98, Reg(), Reg()}, static_cast<uint32_t>(kEdges[Pick(std::size(kEdges))]))}); break;
      case 2: c.push_back({{kBinary[Pick(std::size(kBinary))], Reg(), Reg()}}); break;
      case 3: c.push_back({{kDivisions[Pick(std::size(kDivisions))], Reg(), Reg()}}); break;
      case 4: c.push_back({D({0x81, static_cast<uint8_t>(Pick(8) | 3 << 3), Reg()}, static_cast<uint32_t>(Disp()))}); break;
      case 5: c.push_back({D({0x85, static_cast<uint8_t>(Pick(8) | 3 << 3), Reg()}, static_cast<uint32_t>(Disp()))}); break;
      case 6:
        if (calls) {
          AddCall(c, calls, first);
          break;
        }
        [[fallthrough]];
      default: AddSystemCall(c); break;
    }
  }

  void Add(Program& p) {
    auto& c = p.code;
    switch (Pick(13)) {
      case 0: c.push_back({{0x90, Reg(), Reg()}}); break;
      case 1: c.push_back({D({0x98, Reg(), Reg()}, static_cast<uint32_t>(kEdges[Pick(std::size(kEdges))]))}); break;
      case 2: {
        const uint8_t counts[] = {0, 1, 17, 31, 32, 33, 63, 64, 127, 255};
        c.push_back({{static_cast<uint8_t>(0x94 + Pick(3)), Reg(), Reg(), counts[Pick(std::size(counts))]}});
        break;
      }
      case 3: c.push_back({{kBinary[Pick(std::size(kBinary))], Reg(), Reg()}}); break;
      case 4: c.push_back({{kDivisions[Pick(std::size(kDivisions))], Reg(), Reg()}}); break;
      case 5: {
        Instruction i{{0x9B, Reg()}};
        const uint64_t v = kEdges[Pick(std::size(kEdges))];
        for (int k = 0; k < 8; ++k) i.bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
        c.push_back(i);
        break;
      }
      case 6: c.push_back({D({0x81, static_cast<uint8_t>(Pick(8) | 3 << 3), Reg()}, static_cast<uint32_t>(Disp()))}); break;
      case 7: c.push_back({D({0x85, static_cast<uint8_t>(Pick(8) | 3 << 3), Reg()}, static_cast<uint32_t>(Disp()))}); break;
      case 8: {
        // A push and, mostly, its pop later on.
        // Ranges from r1 or r4 stay clear of the loop counter and sp.
        const uint8_t n = static_cast<uint8_t>(1 + Pick(3));
        c.push_back({{0xDE, static_cast<uint8_t>(Pick(2) ? 1 : 4), n}});
        if (Pick(4)) c.push_back({{0xDF, static_cast<uint8_t>(Pick(2) ? 1 : 4), n}});
        break;
      }
      case 9: c.push_back({D({static_cast<uint8_t>(0xD2 + Pick(2)), Reg()}, 0), -2}); break;
      case 10:
        if (m_calls) {
          AddCall(c, m_calls, 0);
          break;
        }
        [[fallthrough]];
      case 11: AddSystemCall(c); break;
      default: {
        // r7 counts down a short loop whose body leaves r7 alone:
        // move r7, n; body; add r7, r7, -1; move r6, r7; cmp.ne r6, #zero;
        // jump-if-set r6 to the body.
        Instruction count{{0x9B, 7}};
        const uint64_t n = 1 + Pick(4);
        for (int k = 0; k < 8; ++k) count.bytes.push_back(static_cast<uint8_t>(n >> (8 * k)));
        c.push_back(count);
        const auto body = static_cast<int32_t>(c.size());
        c.push_back({{kBinary[Pick(std::size(kBinary))], Reg(), Reg()}});
        if (Pick(2)) c.push_back({D({0x81, static_cast<uint8_t>(3 << 3), Reg()}, 8 * static_cast<uint32_t>(Pick(8)))});
        c.push_back({D({0x98, 7, 7}, 0xFFFFFFFF)});
        c.push_back({{0x90, 6, 7}});
        c.push_back({{0xC0, 6, 240}});
        c.push_back({D({0xD3, 6}, 0), body});
        for (size_t k = static_cast<size_t>(body) - 1; k < c.size(); ++k) c[k].inLoop = true;
        break;
      }
    }
  }

  std::mt19937_64 m_rng;
  size_t m_calls = 0;
};

uint32_t SizeOf(const std::vector<Instruction>& code) {
  uint32_t n = 0;
  for (const Instruction& i : code) n += static_cast<uint32_t>(i.bytes.size());
  return n;
}

// The program's bytes with its branches and calls resolved, a syscall at
// the end, the called functions after it.
CodeWriter Assemble(const Program& p) {
  std::vector<uint32_t> functions;
  uint32_t next = SizeOf(p.code) + 5;
  for (const auto& f : p.callees) functions.push_back(next), next += SizeOf(f);
  CodeWriter w;
  auto put = [&](const std::vector<Instruction>& code, uint32_t start) {
    std::vector<uint32_t> at(code.size() + 1, start);
    for (size_t i = 0; i < code.size(); ++i) at[i + 1] = at[i] + static_cast<uint32_t>(code[i].bytes.size());
    for (size_t i = 0; i < code.size(); ++i) {
      std::vector<uint8_t> b = code[i].bytes;
      if (code[i].target >= 0) {
        const uint32_t target = at[std::min<size_t>(code[i].target, code.size())];
        const uint32_t rel = target - (at[i] + 6);
        for (int k = 0; k < 4; ++k) b[2 + k] = static_cast<uint8_t>(rel >> (8 * k));
      }
      if (code[i].callee >= 0) {
        for (int k = 0; k < 4; ++k) b[1 + k] = static_cast<uint8_t>(functions[code[i].callee] >> (8 * k));
      }
      for (uint8_t x : b) w.B({x});
    }
  };
  put(p.code, 0);
  w.B({0xD6}).D(0x77);
  for (size_t f = 0; f < p.callees.size(); ++f) put(p.callees[f], functions[f]);
  return w;
}

std::string Listing(const CodeWriter& w) {
  std::string out;
  const auto& bytes = w.Bytes();
  for (uint32_t p = 0; p < bytes.size();) {
    ZCSMirel2Processor::DECODED_INSTRUCTION d{};
    d.flags = ZCSMirel2Processor::DECODE_WANT_TEXT;
    std::vector<uint8_t> padded(bytes.begin() + p, bytes.end());
    padded.resize(padded.size() + 16, 0);
    ZCSMirel2Processor::g_decoderRoutines[padded[0]](&d, padded.data());
    char line[160];
    snprintf(line, sizeof line, "\n  %04x  %s %s", p, d.textMnemonic, d.textOperands);
    out += line;
    p += d.length ? d.length : 1;
  }
  return out;
}

// The process's mappings as read from /proc/self/maps: the lines that are
// writable and executable at once, and whether an executable one lies in
// the JIT arena (so the scan sees the compiled code at all).
struct MappingScan {
  std::string writableExecutable;
  bool arenaExecutable = false;
};

MappingScan ScanMappings() {
  MappingScan scan;
  std::ifstream maps("/proc/self/maps");
  const auto arena = reinterpret_cast<uintptr_t>(platform::JitArenaBase());
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, perms;
    fields >> range >> perms;
    if (perms.size() < 3 || perms[2] != 'x') continue;
    if (perms[1] == 'w') scan.writableExecutable += "\n  " + line;
    const uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    if (start >= arena && start < arena + platform::kJitArenaBytes) scan.arenaExecutable = true;
  }
  return scan;
}

class GeneratedProgramTest : public jit_test::DifferentialTest {
 protected:
  bool Agrees(const Program& p) {
    return Same(Assemble(p), [&p](ProcessorBench& b) {
      b.R(3) = b.DataAddress(ProcessorBench::kDataBase + p.baseOffset);
      for (int i = 0; i < 6; ++i)
        if (i != 2) b.R(1 + i) = p.values[i];
      for (uint32_t i = 0; i < ProcessorBench::kDataLength; ++i) b.data->GetBuffer()[i] = static_cast<uint8_t>(i * 13);
    });
  }

  // Drops instructions while the program still differs; branch targets
  // move along, loops stay whole. A hanging program costs a run bound per
  // try, so shrinking stops after a while (of processor time) with what it
  // has.
  Program Shrink(Program p) {
    const uint64_t start = test_support::ThreadCpuMs();
    for (bool progress = true; progress && test_support::ThreadCpuMs() - start < 20000;) {
      progress = false;
      for (size_t i = 0; i < p.code.size() && p.code.size() > 1; ++i) {
        if (p.code[i].inLoop) continue;
        Program q = p;
        q.code.erase(q.code.begin() + static_cast<std::ptrdiff_t>(i));
        for (Instruction& ins : q.code)
          if (ins.target > static_cast<int32_t>(i)) --ins.target;
        if (!Agrees(q)) {
          p = q;
          progress = true;
          break;
        }
      }
    }
    return p;
  }

  // Runs the fixed seeds; the number of calls between generated functions
  // the programs held.
  uint32_t RunSeeds() {
    const uint64_t start = test_support::ThreadCpuMs();
    uint32_t calls = 0;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
      // A bound of processor time for slow (sanitized) builds: the seeds are
      // fixed, a shorter run covers a prefix of them.
      if (test_support::ThreadCpuMs() - start > 4000) break;
      const Program p = Generator(seed).Make();
      for (const Instruction& i : p.code) calls += i.callee >= 0;
      if (Agrees(p)) continue;
      const std::string first = Difference();
      const Program small = Shrink(p);
      Agrees(small);
      ADD_FAILURE() << "seed " << seed << first << "\nshrunk to:" << Listing(Assemble(small)) << Difference()
                    << "\nwhole program:" << Listing(Assemble(p));
      break;
    }
    return calls;
  }
};

TEST_F(GeneratedProgramTest, FixedSeedsAgreeWithTheInterpreter) {
  const uint32_t calls = RunSeeds();
  // The generator reaches calls between its functions and system calls.
  EXPECT_GT(calls, 0u);
  EXPECT_GT(servedSystemCalls, 0u);
}

// The same programs with the SSE2 assemblers (the XMM register cache).
TEST_F(GeneratedProgramTest, FixedSeedsAgreeWithTheInterpreterOnSse2) {
  image.sse2 = true;
  EXPECT_GT(RunSeeds(), 0u);
}

// Compiled code is sealed before it runs: no mapping of the process is
// ever writable and executable, after compiling or after running.
TEST_F(GeneratedProgramTest, NoMappingIsWritableAndExecutable) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const Program p = Generator(seed).Make();
    ASSERT_TRUE(Agrees(p)) << "seed " << seed << Difference();
    const MappingScan scan = ScanMappings();
    EXPECT_TRUE(scan.arenaExecutable) << "seed " << seed;
    EXPECT_EQ(scan.writableExecutable, "") << "seed " << seed;
  }
}

// A wrong compile of a counted loop must fail the run, not hang the test.
TEST_F(GeneratedProgramTest, AnEndlessLoopIsStoppedAndReported) {
  runBoundMs = 50;
  CodeWriter endless;
  endless.B({0xD3, 241}).D(0xFFFFFFFA).B({0xD6}).D(0x77);  // jump-if-set r241 (one) to itself
  const uint64_t start = test_support::ThreadCpuMs();
  EXPECT_FALSE(Same(endless, nullptr));
  EXPECT_LT(test_support::ThreadCpuMs() - start, 5000u);
  const std::string difference = Difference();
  EXPECT_NE(difference.find("interpreter run stopped"), std::string::npos) << difference;
  EXPECT_NE(difference.find("native run stopped"), std::string::npos) << difference;
  EXPECT_GT(image.patched, 0u);
}

}  // namespace
