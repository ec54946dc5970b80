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
#include "support/cpu_clock.h"

namespace qlncs_executable_module_hostile_test {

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
  // (local 0 = print); an address at 16/20, whose high word is also listed
  // as a class operand (a number past the names: only the slot changes it).
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, Body().U32(0).U32(1).U32(0).U32(5).U32(0x10).U32(0x04000000));
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"Alpha", u"Beta"})).Chunk(M::kChunkClassReference, Body().List({0, 4, 20}));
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

// Empty names, names outside the BMP and unpaired surrogates are names
// like any other: each maps to one machine number in every module, and an
// empty name defines and resolves functions and symbols.
TEST_F(HostileModuleTest, EmptyAndSurrogateNamesMapAndLink) {
  const std::u16string pair = u"\U0001F600x", lone = std::u16string(1, char16_t(0xD800));
  auto file = [&](std::vector<std::u16string> classes) {
    Body code;
    for (uint32_t i = 0; i < classes.size(); ++i) code.U32(i);
    code.U64(0).U64(0);
    std::vector<uint32_t> operands;
    for (uint32_t i = 0; i < classes.size(); ++i) operands.push_back(4 * i);
    const uint32_t at = 4 * static_cast<uint32_t>(classes.size());
    Body link;
    link.U32(M::kLinkHasCode).List({}).List({}).List({}).List({});
    link.U32(1).Str(u"").List({at}).U32(0).U32(0).U32(1).Str(u"").List({at + 8});
    ModuleFileWriter writer;
    writer.Chunk(M::kChunkImageCode, code).Chunk(M::kChunkClassInfo, Body().Names(classes));
    writer.Chunk(M::kChunkClassReference, Body().List(operands)).Chunk(M::kChunkLink, link);
    writer.Chunk(M::kChunkFunctionInfo, Body().U32(1).U32(0x20).U32(4).U32(4).U32(0).Str(u""));
    writer.Chunk(M::kChunkSymbolInfo, Body().U32(1).U32(0).U32(0).U32(0x30).U32(0x04000000).Str(u""));
    return writer.Finish();
  };
  ExecutableModule a, b;
  ASSERT_EQ(ReadModuleFrom(a, file({u"", pair, lone, u"", pair})), 0u);
  ASSERT_EQ(ReadModuleFrom(b, file({lone, pair, u""})), 0u);
  MSystem::SSortedStringArray classes, naked;
  a.Relocate(0, classes, naked);
  b.Relocate(1, classes, naked);
  EXPECT_EQ(ModuleFileWriter::Names(classes), (std::vector<std::u16string>{u"", pair, lone}));
  const uint32_t aNumbers[] = {0, 1, 2, 0, 1}, bNumbers[] = {2, 1, 0};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(CodeWord(a, 4 * i), aNumbers[i]) << i;
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(CodeWord(b, 4 * i), bNumbers[i]) << i;
  // Each links to the other first (slot order, b in slot 0 here): a cycle
  // of references resolves in one pass each.
  ExecutableModule::ModuleArray modules;
  modules.Add(&b);
  modules.Add(&a);
  EXPECT_EQ(a.LinkReferences(modules), 0u);
  EXPECT_EQ(b.LinkReferences(modules), 0u);
  EXPECT_EQ(CodeWord(a, 20), 0x30u);
  EXPECT_EQ(CodeWord(a, 24), 0x04000001u);  // b's symbol after b's Relocate (slot 1)
  EXPECT_EQ(CodeWord(a, 28), 4u);
  EXPECT_EQ(CodeWord(a, 32), 0x01000000u);  // b's function, found in slot 0
}

// A chunk whose head declares more bytes than the file holds swallows the
// chunks behind it (the chunk file cuts it at the file's end): the load
// fails instead of succeeding without them. Declared at the real length,
// one past it, 2^32 more and all ones.
TEST_F(HostileModuleTest, AChunkLongerThanTheFileFailsTheLoad) {
  const char* ids[] = {M::kChunkHeader, M::kChunkClassInfo, M::kChunkFunctionInfo, M::kChunkLink, "unknown!",
                       M::kChunkImportNative, M::kChunkNakedFunction};
  for (const char* id : ids) {
    const Body body = std::string(id) == M::kChunkLink ? Body().U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0)
                                                       : Body().U32(0);
    ModuleFileWriter writer;
    if (std::string(id) == M::kChunkImportNative || std::string(id) == M::kChunkNakedFunction)
      writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({}).List({})).End();
    else
      writer.Chunk(id, body);
    writer.Chunk(M::kChunkImageCode, Body().U64(0x0102030405060708));
    std::vector<uint8_t> file = writer.Finish();
    // The chunk's real length: everything from its data to the image head.
    uint64_t real = 0;
    for (size_t at = 64; at + 16 <= file.size(); ++at)
      if (std::memcmp(file.data() + at, id, 8) == 0) {
        std::memcpy(&real, file.data() + at + 8, 8);
        break;
      }
    const uint64_t rest = real + 16 + 8;  // this chunk and the image behind it
    for (uint64_t length : {real, real + 1, real + (uint64_t{1} << 32), rest + 100, UINT64_MAX}) {
      std::vector<uint8_t> forged = file;
      module_test::ForgeChunkLength(forged, id, length);
      ExecutableModule m;
      const uint32_t result = ReadModuleFrom(m, forged);
      if (length == real) {
        EXPECT_EQ(result, 0u) << id;
        EXPECT_EQ(m.m_imageCode.GetLength(), 8u) << id;
      } else if (length > rest) {
        EXPECT_EQ(result, 1u) << id << " declared " << length;
      }  // one past reads the next head one byte late: any result, no harm
    }
  }
}

// Many small chunks of one table (each a single symbol, function or
// reference) load in time linear in the entries: each chunk must not copy
// and sort the whole table again.
TEST_F(HostileModuleTest, ManySmallTableChunksLoadInLinearTime) {
  constexpr uint32_t kChunks = 20000;
  ModuleFileWriter writer;
  for (uint32_t i = 0; i < kChunks; ++i) {
    std::u16string name = u"n00000";
    for (uint32_t v = kChunks - i, k = 5; v; --k, v /= 10) name[k] = char16_t(u'0' + v % 10);
    writer.Chunk(M::kChunkSymbolInfo, Body().U32(1).U32(i).U32(0).U32(0).U32(0x04000000).Str(name));
    writer.Chunk(M::kChunkFunctionInfo, Body().U32(1).U32(0x20).U32(i).U32(1).U32(0).Str(name));
    writer.Chunk(M::kChunkLink, Body().U32(0).U32(0).U32(0).U32(0).U32(1).Str(name).U32(0).U32(0).U32(0));
  }
  const std::vector<uint8_t> file = writer.Finish();
  ExecutableModule m;
  const uint64_t start = test_support::ThreadCpuMs();
  ASSERT_EQ(ReadModuleFrom(m, file), 0u);
  EXPECT_LT(test_support::ThreadCpuMs() - start, 3000u);
  EXPECT_EQ(m.m_tableSymbol.GetLength(), kChunks);
  EXPECT_EQ(m.m_tableFunction.GetLength(), kChunks);
  EXPECT_EQ(m.m_tableGlobalReference.GetLength(), kChunks);
  EXPECT_EQ(m.m_tableSymbol.GetValueAt(0).info0, kChunks - 1);  // "n00001", the last one written
}

}  // namespace
