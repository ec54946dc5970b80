// Module files and builders used the way a hostile caller would: files
// that deliver their bytes in short reads, modules attached more than once,
// patches aimed outside the code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/qlncs_executable_module.h"
#include "common/qlncs/qlncs_executable_module_maker.h"
#include "support/heap_balance.h"
#include "tests/qlncs/module_file_writer.h"

namespace {

using module_test::Body;
using module_test::ModuleFileWriter;
using module_test::ReadModuleFrom;
using ZCSMirel2::ExecutableModule;
using ZCSMirel2::ExecutableModuleMaker;
using M = ExecutableModule;

uint32_t CodeWord(const ExecutableModule& m, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, m.m_imageCode.GetBuffer() + offset, 4);
  return v;
}

// A file whose reads stop at every multiple of step (as a pipe or a
// buffered stream hands out what it has): every byte arrives, never more
// than the rest of the current step in one read.
class ShortReadFile : public test_support::MemoryFile {
 public:
  ShortReadFile(const std::vector<uint8_t>& bytes, uint32_t step) : MemoryFile(bytes), m_step(step) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const uint32_t room = m_step - static_cast<uint32_t>(GetPosition() % m_step);
    return MemoryFile::Read(buffer, bytes < room ? bytes : room);
  }

 private:
  uint32_t m_step;
};

class HostileModuleTest : public HeapBalancedTest {};

// The sample's tables, read whole from a file that hands out its bytes in
// short reads of any step: the same module as from one that reads in full.
TEST_F(HostileModuleTest, ShortReadsGiveTheWholeModule) {
  ModuleFileWriter writer;
  Body code;
  for (uint32_t i = 0; i < 8; ++i) code.U32(0x04000000 | i);
  writer.Chunk(M::kChunkHeader, Body().U32(1).U32(2).U32(3).U32(4).U32(8192).U32(2048).U32(16).U32(0).U32(5));
  writer.Chunk(M::kChunkImageCode, code);
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"Alpha", u"Beta"}));
  writer.Chunk(M::kChunkClassReference, Body().List({0, 8}));
  writer.Chunk(M::kChunkFunctionInfo, Body().U32(1).U32(0x20).U32(0).U32(32).U32(12).Str(u"main").U32(7).U32(4).U32(9));
  writer.Chunk(M::kChunkSymbolInfo, Body().U32(1).U32(0).U32(0).U32(4).U32(0x04000000).Str(u"g"));
  writer.Chunk(M::kChunkLink, Body().U32(0).List({16}).List({}).List({}).U32(1).Str(u"h").List({24}).U32(0).U32(0));
  writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({u"print"}).List({4})).End();
  writer.Chunk(M::kChunkImageGlobal, Body().U64(0x1122334455667788));
  const std::vector<uint8_t> bytes = writer.Finish();
  ExecutableModule whole;
  ASSERT_EQ(ReadModuleFrom(whole, bytes), 0u);
  for (uint32_t step = 1; step <= bytes.size(); ++step) {
    ShortReadFile file(bytes, step);
    ExecutableModule m;
    ASSERT_EQ(m.ReadModule(&file), 0u) << "step " << step;
    module_test::ExpectSameModule(whole, m);
    if (HasFailure()) {
      ADD_FAILURE() << "step " << step;
      break;
    }
  }
}

// A module attached again (the same machine after a detach, or another
// machine) maps its operands from its own numbers every time: a second
// Relocate must not read the machine-wide numbers of the first as local.
TEST_F(HostileModuleTest, RelocatingAgainMapsFromTheModulesOwnNumbers) {
  // Class operands at 0 and 4 (local 0 = Alpha, 1 = Beta), naked at 8
  // (local 0 = print); an address at 16/20.
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, Body().U32(0).U32(1).U32(0).U32(5).U32(0x10).U32(0x04000000));
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"Alpha", u"Beta"})).Chunk(M::kChunkClassReference, Body().List({0, 4}));
  writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({u"print"}).List({8})).End();
  writer.Chunk(M::kChunkLink, Body().U32(0).List({16}).List({}).List({}).U32(0).U32(0).U32(0));
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  MSystem::SSortedStringArray classes, naked, otherClasses, otherNaked;
  for (const char16_t* name : {u"Z0", u"Z1", u"Beta"}) classes.Add(new MSystem::SString(name));
  naked.Add(new MSystem::SString(u"exit"));
  for (int round = 0; round < 3; ++round) {
    m.Relocate(4, classes, naked);
    EXPECT_EQ(CodeWord(m, 0), 3u) << round;  // Alpha, appended after Beta
    EXPECT_EQ(CodeWord(m, 4), 2u) << round;  // Beta
    EXPECT_EQ(CodeWord(m, 8), 1u) << round;  // print
    EXPECT_EQ(CodeWord(m, 12), 5u) << round;  // no operand
    EXPECT_EQ(CodeWord(m, 20), 0x04000004u) << round;
  }
  EXPECT_EQ(classes.GetLength(), 4u);
  EXPECT_EQ(naked.GetLength(), 2u);
  // Another machine, other numbers; then back to the first.
  m.Relocate(7, otherClasses, otherNaked);
  EXPECT_EQ(CodeWord(m, 0), 0u);
  EXPECT_EQ(CodeWord(m, 4), 1u);
  EXPECT_EQ(CodeWord(m, 8), 0u);
  EXPECT_EQ(CodeWord(m, 20), 0x04000007u);
  m.Relocate(4, classes, naked);
  EXPECT_EQ(CodeWord(m, 0), 3u);
  EXPECT_EQ(CodeWord(m, 4), 2u);
  EXPECT_EQ(CodeWord(m, 8), 1u);
  EXPECT_EQ(otherClasses.GetLength(), 2u);
  EXPECT_EQ(classes.GetLength(), 4u);
}

std::vector<uint8_t> CodeOf(ExecutableModuleMaker& m) {
  std::vector<uint8_t> code(m.m_streamCode.GetLength());
  if (!code.empty()) m.m_streamCode.ReadAt(0, code.data(), static_cast<uint32_t>(code.size()));
  return code;
}

// Patches aimed past the code written so far (a wrong offset, a jump
// patched with an "after" below 4) change nothing: the code keeps its
// bytes and length, and the next instruction still goes to its end.
TEST_F(HostileModuleTest, PatchesOutsideTheCodeChangeNothing) {
  ExecutableModuleMaker m;
  m.EmitLoadInteger(1, 1000);  // 7 bytes
  m.EmitReturn();
  const std::vector<uint8_t> before = CodeOf(m);
  const uint8_t bytes[] = {0xAA, 0xBB, 0xCC, 0xDD};
  m.PatchUInt32(8, 0x11111111);           // from the end on
  m.PatchUInt32(5, 0x22222222);           // straddles the end
  m.PatchUInt32(0xFFFFFFFE, 0x33333333);  // at the top of the offsets
  m.PatchUInt32(0xFFFFFFFC, 0x44444444);
  m.PatchBytes(7, bytes, 2);
  m.PatchBytes(0x80000000u, bytes, 4);
  const uint8_t many[16] = {};
  m.PatchBytes(4, many, sizeof many);  // runs past the end
  m.PatchJump(2, 0);  // the word would lie at 0xFFFFFFFE
  m.PatchJump(0, 0);
  EXPECT_EQ(CodeOf(m), before);
  EXPECT_EQ(m.GetCodePosition(), 8u);
  // Inside the code they still write, up to the last byte.
  m.PatchBytes(6, bytes, 2);
  m.PatchUInt32(4, 0x55667788);
  m.EmitReturn();
  const std::vector<uint8_t> expected = {0x98, 1, 0xF0, 0xE8, 0x88, 0x77, 0x66, 0x55, 0xD8};
  EXPECT_EQ(CodeOf(m), expected);
  ASSERT_EQ(m.FinishImages(), 0u);
  EXPECT_EQ(m.m_imageCode.GetLength(), 9u);
}

}  // namespace
