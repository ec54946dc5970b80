// The bytecode machine's benchmark kernels, hand-encoded, with the same
// kernels in Lua for the Lua peers: recursive fib(27) (call, ret, push,
// pop), a 10^8-step add/compare/branch loop and a sieve of 10^6 with byte
// loads and stores.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace qlncs_bench {

constexpr int64_t kFibArgument = 27;
constexpr int64_t kLoopSteps = 100000000;
constexpr int64_t kSieveSize = 1000000;

class Code {
 public:
  Code& B(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  Code& D(int64_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
    return *this;
  }
  Code& Q(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// M byte: width code, base register.
constexpr uint8_t Mode(uint8_t width, uint8_t base) { return static_cast<uint8_t>(width | base << 3); }

// fib(n), n at [sp + 8]; the offsets are in the comments.
inline Code FibCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 1}).D(8);             // 0: load r1 = n
  c.B({0x90, 3, 1});                           // 7: move r3 = r1
  c.B({0x98, 3, 1}).D(-2);                     // 10: r3 = n - 2
  c.B({0xC2, 3, 240});                         // 17: r3 = r3 < 0
  c.B({0xD3, 3}).D(79 - 26);                   // 20: n < 2 -> 79
  c.B({0x98, 4, 1}).D(-1);                     // 26: r4 = n - 1
  c.B({0xDC, 4});                              // 33: push r4
  c.B({0xD4}).D(0);                            // 35: call fib
  c.B({0x9A}).D(8);                            // 40: drop the argument
  c.B({0xDC, 0});                              // 45: push fib(n - 1)
  c.B({0x81, Mode(0, 8), 1}).D(16);            // 47: load r1 = n
  c.B({0x98, 4, 1}).D(-2);                     // 54: r4 = n - 2
  c.B({0xDC, 4});                              // 61: push r4
  c.B({0xD4}).D(0);                            // 63: call fib
  c.B({0x9A}).D(8);                            // 68: drop the argument
  c.B({0xDD, 5});                              // 73: pop fib(n - 1)
  c.B({0xA0, 0, 5});                           // 75: acc += r5
  c.B({0xD8});                                 // 78: ret
  c.B({0x90, 0, 1});                           // 79: acc = n
  c.B({0xD8});                                 // 82: ret
  return c;
}

// Instructions fib(n) executes: 7 per base call, 18 per other call.
inline int64_t FibInstructions(int64_t n) {
  int64_t a = 0, b = 1;  // F(0), F(1)
  for (int64_t i = 0; i < n + 1; ++i) {
    const int64_t t = a + b;
    a = b;
    b = t;
  }
  const int64_t leaves = a;  // F(n + 1)
  return 7 * leaves + 18 * (leaves - 1);
}

// while (i < n) ++i; n at [sp + 8].
inline Code LoopCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 2}).D(8);  // 0: load r2 = n
  c.B({0x9B, 1}).Q(0);              // 7: r1 = 0
  c.B({0x98, 1, 1}).D(1);           // 17: r1 += 1
  c.B({0x90, 3, 1});                // 24: r3 = r1
  c.B({0xC2, 3, 2});                // 27: r3 = r1 < n
  c.B({0xD3, 3}).D(17 - 36);        // 30: -> 17
  c.B({0x90, 0, 1});                // 36: acc = r1
  c.B({0xD8});                      // 39: ret
  return c;
}

// Primes up to n; flags at the address [sp + 8], n at [sp + 16].
inline Code SieveCode() {
  Code c;
  c.B({0x81, Mode(0, 8), 10}).D(8);   // 0: r10 = flags
  c.B({0x81, Mode(0, 8), 11}).D(16);  // 7: r11 = n
  c.B({0x9B, 0}).Q(0);                // 14: count = 0
  c.B({0x9B, 2}).Q(2);                // 24: i = 2
  c.B({0x90, 3, 11});                 // 34: r3 = n
  c.B({0xC2, 3, 2});                  // 37: r3 = n < i
  c.B({0xD3, 3}).D(105 - 46);         // 40: -> 105
  c.B({0x82, Mode(7, 10), 2, 4});     // 46: r4 = flags[i]
  c.B({0xD3, 4}).D(93 - 56);          // 50: composite -> 93
  c.B({0x98, 0, 0}).D(1);             // 56: count += 1
  c.B({0x90, 5, 2});                  // 63: j = i
  c.B({0xA2, 5, 2});                  // 66: j *= i
  c.B({0x90, 6, 11});                 // 69: r6 = n
  c.B({0xC2, 6, 5});                  // 72: r6 = n < j
  c.B({0xD3, 6}).D(93 - 81);          // 75: -> 93
  c.B({0x86, Mode(7, 10), 5, 241});   // 81: flags[j] = 1
  c.B({0xA0, 5, 2});                  // 85: j += i
  c.B({0xD0}).D(69 - 93);             // 88: -> 69
  c.B({0x98, 2, 2}).D(1);             // 93: i += 1
  c.B({0xD0}).D(34 - 105);            // 100: -> 34
  c.B({0xD8});                        // 105: ret
  return c;
}

inline int64_t SieveInstructions(int64_t n) {
  std::vector<uint8_t> flags(n + 1, 0);
  int64_t count = 4 + 3;  // set-up, and the last test
  for (int64_t i = 2; i <= n; ++i) {
    count += 5 + 2;
    if (flags[i]) continue;
    count += 3;
    for (int64_t j = i * i; j <= n; j += i) flags[j] = 1, count += 6;
    count += 3;
  }
  return count + 1;
}

constexpr const char* kLuaKernels = R"(
function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
function loop(n) local i = 0 while i < n do i = i + 1 end return i end
function sieve(n)
  local flags, count = {}, 0
  for i = 2, n do
    if not flags[i] then
      count = count + 1
      for j = i * i, n, i do flags[j] = true end
    end
  end
  return count
end
)";

}  // namespace qlncs_bench
