// Shared helpers of the composer tests: a value holder over every value kind
// and the engine heap's block count.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/zsl_stub.h"
#include "zsl/zsl_heap.h"

namespace composer_test {

inline uint32_t HeapBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

inline std::u16string Text(const MSystem::SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }

// One value of each kind, at every index alike; the raw value is a byte
// vector whose size GetVectorX reports and of which it writes at most
// rawWrite bytes (-1: all).
class ValueHolder : public MirelGL::S3DSceneComposer::Parameter {
 public:
  MirelGL::S3DMatrix matrix;
  MirelGL::S3DVector vector;
  double scalar = 0.0;
  int32_t integer = 0;
  bool boolean = false;
  std::u16string text;
  bool hasText = false;
  MirelGL::S3DPoseBlendValue pose;
  std::vector<uint8_t> raw;
  int64_t rawWrite = -1;
  int64_t rawReport = -1;  // the size a null buffer is told (-1: the real one)
  int setCalls = 0;

  MirelGL::S3DMatrix& GetMatrix(MirelGL::S3DMatrix& out, uint32_t) override { return out = matrix; }
  MirelGL::S3DVector& GetVector(MirelGL::S3DVector& out, uint32_t) override { return out = vector; }
  double GetScalar(uint32_t) override { return scalar; }
  int32_t GetInteger(uint32_t) override { return integer; }
  bool GetBoolean(uint32_t) override { return boolean; }
  const char16_t* GetString(uint32_t) override { return hasText ? text.c_str() : nullptr; }
  MirelGL::S3DPoseBlendValue& GetPose(MirelGL::S3DPoseBlendValue& out, uint32_t) override { return out = pose; }
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t) override {
    if (!buffer) return static_cast<uint32_t>(rawReport < 0 ? raw.size() : static_cast<size_t>(rawReport));
    size_t n = rawWrite < 0 ? raw.size() : static_cast<size_t>(rawWrite);
    if (n > size) n = size;
    if (n > raw.size()) n = raw.size();
    if (n) std::memcpy(buffer, raw.data(), n);
    return static_cast<uint32_t>(n);
  }
  void SetMatrix(uint32_t, const MirelGL::S3DMatrix& v) override { matrix = v, ++setCalls; }
  void SetVector(uint32_t, const MirelGL::S3DVector& v) override { vector = v, ++setCalls; }
  void SetScalar(uint32_t, double v) override { scalar = v, ++setCalls; }
  void SetInteger(uint32_t, int32_t v) override { integer = v, ++setCalls; }
  void SetBoolean(uint32_t, bool v) override { boolean = v, ++setCalls; }
  void SetString(uint32_t, const char16_t* v) override {
    hasText = v != nullptr;
    text = v ? v : u"";
    ++setCalls;
  }
  void SetPose(uint32_t, const MirelGL::S3DPoseBlendValue& v) override { pose = v, ++setCalls; }
  uint32_t SetVectorX(uint32_t, const void* buffer, uint32_t size) override {
    const auto* b = static_cast<const uint8_t*>(buffer);
    raw.assign(b, b + size);
    ++setCalls;
    return size;
  }
};

// Allocator hooks that refuse every block above 1 MB and note the largest
// block asked for, as long as they are in force.
class LargestRequest {
 public:
  LargestRequest() {
    s_realloc = zsl_stub_relloc;
    s_largest = 0;
    zsl_stub_relloc = Realloc;
  }
  ~LargestRequest() { zsl_stub_relloc = s_realloc; }
  LargestRequest(const LargestRequest&) = delete;
  LargestRequest& operator=(const LargestRequest&) = delete;
  size_t Get() const { return s_largest; }

 private:
  static void* Realloc(void* block, size_t n) {
    if (n > s_largest) s_largest = n;
    return n > (size_t{1} << 20) ? nullptr : s_realloc(block, n);
  }
  static inline void* (*s_realloc)(void*, size_t) = nullptr;
  static inline size_t s_largest = 0;
};

}  // namespace composer_test
