// Runs a test under each set of processor features the kernels choose by:
// SSE and MMX (as detected), MMX only, and no SIMD at all.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "zsl/qln_library.h"
#include "zsl/zsl_processor.h"

enum class Forms { Sse, MmxOnly, Plain };

inline std::string FormsName(const ::testing::TestParamInfo<Forms>& info) {
  switch (info.param) {
    case Forms::Sse: return "Sse";
    case Forms::MmxOnly: return "MmxOnly";
    case Forms::Plain: return "Plain";
  }
  return "Unknown";
}

// Narrows the processor flags for its lifetime and restores them after.
class ScopedForms {
 public:
  explicit ScopedForms(Forms forms) {
    qlnInitializeLibrary();
    m_saved = qlnGetEnabledProcessorType();
    if (forms == Forms::MmxOnly) qlnDisableProcessorType(QLN_PROCESSOR_SSE | QLN_PROCESSOR_SSE2 | QLN_PROCESSOR_SSE3);
    if (forms == Forms::Plain) qlnDisableProcessorType(0xFFFFFFFFu);
  }
  ~ScopedForms() {
    qlnEnableProcessorType(m_saved);
    qlnCloseLibrary();
  }
  ScopedForms(const ScopedForms&) = delete;
  ScopedForms& operator=(const ScopedForms&) = delete;

 private:
  uint32_t m_saved = 0;
};

// A test run once per form.
class FormsTest : public ::testing::TestWithParam<Forms> {
 protected:
  bool Sse() const { return GetParam() == Forms::Sse; }
  ScopedForms m_forms{GetParam()};
};

#define INSTANTIATE_FORMS(suite) \
  INSTANTIATE_TEST_SUITE_P(AllForms, suite, ::testing::Values(Forms::Sse, Forms::MmxOnly, Forms::Plain), FormsName)
