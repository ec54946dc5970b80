// Streams and a machine for the tests of the machine's objects.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "system/s_stream.h"
#include "tests/qlncs/probe_object.h"

namespace vm_test {

class VectorWriter : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    uint32_t n = bytes < room ? bytes : room;
    room -= n;
    bytes_.insert(bytes_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return n;
  }
  std::vector<uint8_t> bytes_;
  uint32_t room = UINT32_MAX;
};

class VectorReader : public MSystem::SInputStream {
 public:
  explicit VectorReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    size_t left = bytes_.size() - position;
    uint32_t n = bytes < left ? bytes : static_cast<uint32_t>(left);
    if (n) std::memcpy(buffer, bytes_.data() + position, n);
    position += n;
    return n;
  }
  std::vector<uint8_t> bytes_;
  size_t position = 0;
};

// A standard machine whose slots of later parts do nothing.
class TestVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t, uint64_t*) override { return nullptr; }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override {}
};

}  // namespace vm_test
