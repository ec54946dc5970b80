// Every test of this executable must hand the processor's floating-point
// controls back as it found them: the SSE rounding, flush-to-zero and
// denormals-are-zero bits and the x87 precision and rounding. A kernel that
// leaves them changed makes every later test compute differently, so a test
// passes or fails by the order the tests run in. This listener fails the test
// that changed them and puts the old controls back for the next one.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>

namespace fp_state_check {

struct FpControls {
  uint32_t mxcsr;    // control bits only: the sticky exception flags may change
  uint16_t x87Word;  // the x87 control word
  bool operator==(const FpControls&) const = default;
};

constexpr uint32_t kMxcsrFlagBits = 0x3Fu;

FpControls ReadControls() {
  FpControls c{};
  c.mxcsr = _mm_getcsr() & ~kMxcsrFlagBits;
  __asm__ volatile("fnstcw %0" : "=m"(c.x87Word));
  return c;
}

void WriteControls(const FpControls& c) {
  _mm_setcsr((_mm_getcsr() & kMxcsrFlagBits) | c.mxcsr);
  __asm__ volatile("fldcw %0" ::"m"(c.x87Word));
}

class FpStateCheck : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override { m_before = ReadControls(); }

  void OnTestEnd(const testing::TestInfo&) override {
    const FpControls after = ReadControls();
    if (after == m_before) return;
    ADD_FAILURE() << std::hex << "the test left the floating-point controls changed: MXCSR 0x" << m_before.mxcsr
                  << " -> 0x" << after.mxcsr << ", x87 control word 0x" << m_before.x87Word << " -> 0x"
                  << after.x87Word;
    WriteControls(m_before);
  }

 private:
  FpControls m_before{};
};

[[maybe_unused]] const bool kFpStateCheckInstalled =
    (testing::UnitTest::GetInstance()->listeners().Append(new FpStateCheck), true);

}  // namespace
