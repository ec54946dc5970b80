// The module file reader, relocation, linking and the lookups by offset.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qlncs/qlncs_executable_module.h"
#include "support/heap_balance.h"
#include "system/zsl_stub.h"
#include "tests/qlncs/module_file_writer.h"
#include "support/cpu_clock.h"

namespace qlncs_executable_module_test {

using module_test::Body;
using module_test::ModuleFileWriter;
using module_test::ReadModuleFrom;
using ZCSMirel2::ExecutableModule;
using M = ExecutableModule;

std::u16string Text(const MSystem::SString& s) { return ModuleFileWriter::Text(s); }

// Copies the word with memcpy, so the offset needs no alignment. Nothing checks the range: the
// caller must pass an offset at least 4 bytes before the end of a loaded code image, so 28 is the
// last one for the 32-byte sample.
uint32_t CodeWord(const ExecutableModule& m, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, m.m_imageCode.GetBuffer() + offset, 4);
  return v;
}

// The chunks of a module that uses every table: 32 bytes of code whose
// words at 0/4, 8/12, 16/20 and 24/28 are addresses.
struct Chunk {
  const char* id;
  Body body;
};
// The expected values in several tests depend on these numbers, so a change here has to be carried
// through to the reading, relocation, cut and Clear tests. The offsets in the lists and tables all
// refer to the one 32-byte code image.
std::vector<Chunk> SampleChunks() {
  Body code;
  // Each pass writes one 8-byte address, low word first: 0x100 + i, then 0x04FFFFFF. The low 24
  // bits of the second word are the slot bits that Relocate fills; the top byte 0x04 is kept.
  for (uint32_t i = 0; i < 4; ++i) code.U32(0x100 + i).U32(0x04FFFFFF);
  Body functions;
  functions.U32(2);
  // A function record is flags, offset, size, attribute block size and name, followed by the block
  // itself. The block size 12 covers the tag 7, the length 4 and the 4 data bytes.
  functions.U32(0x20).U32(0).U32(16).U32(12).Str(u"main").U32(7).U32(4).U32(0xAABBCCDD);
  functions.U32(0).U32(16).U32(16).U32(0).Str(u"helper");
  Body symbols;
  // The count is followed by the records, each made of info0, a second info word, the low and high
  // address words and the name. The slot bits start out as zero here, unlike those in the code
  // image.
  symbols.U32(2).U32(1).U32(2).U32(0x40).U32(0x04000000).Str(u"g_value");
  symbols.U32(3).U32(4).U32(0x10).U32(0x06000000).Str(u"s_table");
  Body link;
  // With kLinkHasCode the chunk has four relocation lists, in the order global, const, shared and
  // code, and then four reference tables in a matching order, the last one for functions. Without
  // the flag the code list and the function table are absent.
  link.U32(M::kLinkHasCode).List({0}).List({8}).List({}).List({24});
  link.U32(1).Str(u"g_other").List({16});
  link.U32(0).U32(0);
  link.U32(1).Str(u"helper").List({24});
  return {
      {M::kChunkHeader, Body().U32(1).U32(64).U32(257).U32(0).U32(8192).U32(2048).U32(16).U32(0).U32(5)},
      {M::kChunkImageCode, code},
      {M::kChunkImageGlobal, Body().U32(0x11223344).U32(0x55667788)},
      {M::kChunkImageConst, Body().Str(u"text")},
      {M::kChunkImageShared, Body().U64(0)},
      {M::kChunkInitFunction, Body().List({0, 16}).List({16})},
      {M::kChunkClassInfo, Body().Names({u"Kavren::Object", u"MSystem::Buffer"})},
      {M::kChunkSymbolInfo, symbols},
      {M::kChunkFunctionInfo, functions},
      {M::kChunkClassReference, Body().List({12})},
      {M::kChunkLink, link},
  };
}
// Kept apart from the sample chunks because it is a sub-chunk: it has to be written between Begin
// and End of the import chunk, not at the top level.
const Body kNaked = Body().Names({u"MSystem_Print"}).List({28});

// Writes the naked-function sub-chunk last, or first when reversed. In the reversed file the link
// chunk and the class references come before the code image, so their offsets can be checked
// against the image length only after all chunks are read.
std::vector<uint8_t> WriteChunks(const std::vector<Chunk>& chunks, bool reversed = false) {
  ModuleFileWriter writer;
  if (reversed) writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, kNaked).End();
  for (size_t i = 0; i < chunks.size(); ++i) {
    // Reversed, the index runs from the last chunk down to the first: with the 11 sample chunks, i
    // = 0 picks number 10, the link chunk, and i = 10 picks the header.
    const Chunk& c = chunks[reversed ? chunks.size() - 1 - i : i];
    writer.Chunk(c.id, c.body);
  }
  if (!reversed) writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, kNaked).End();
  return writer.Finish();
}

class ModuleTest : public HeapBalancedTest {};

// --- reading

TEST_F(ModuleTest, AFileWithoutChunksIsAnEmptyModuleWithTheDefaultHeader) {
  ExecutableModule m;
  // A value other than the default, set before the read, makes the comparison below fail if
  // ReadModule left the old header in place.
  m.m_header.offsetMain = 77;
  ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Finish()), 0u);
  const M::MODULE_HEADER defaults;
  EXPECT_EQ(std::memcmp(&m.m_header, &defaults, sizeof defaults), 0);
  EXPECT_EQ(m.m_header.sizeStack, 4096u);
  EXPECT_EQ(m.m_header.sizeHeapBlock, 4096u);
  EXPECT_EQ(m.m_header.offsetMain, -1);
  EXPECT_EQ(m.m_header.offsetStaticInitialize, -1);
  EXPECT_EQ(m.m_header.header8, -1);
  EXPECT_EQ(m.m_imageCode.GetLength(), 0u);
  EXPECT_EQ(m.m_tableFunction.GetLength(), 0u);
  EXPECT_EQ(m.GetStackSize(), 4096u);
}

TEST_F(ModuleTest, HeaderChunksSetTheWordsTheyHold) {
  struct Case {
    uint32_t words;
    uint32_t extraBytes;
  };
  // Nine words fill the header. With {9, 8} the eight surplus bytes must change nothing, and with
  // {5, 3} the three bytes of an incomplete sixth word must be dropped, so that field keeps its
  // default.
  for (Case c : {Case{6, 0}, Case{0, 0}, Case{9, 0}, Case{9, 8}, Case{5, 3}}) {
    Body header;
    for (uint32_t i = 0; i < c.words; ++i) header.U32(100 + i);
    for (uint32_t i = 0; i < c.extraBytes; ++i) header.bytes.push_back(0xEE);
    ExecutableModule m;
    ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkHeader, header).Finish()), 0u);
    M::MODULE_HEADER expected;
    // Views the header as consecutive 32-bit words, in the order the chunk stores them. The fields
    // not overwritten here keep the constructor's defaults, which is what a short chunk must leave
    // behind.
    auto* words = reinterpret_cast<uint32_t*>(&expected);
    for (uint32_t i = 0; i < c.words; ++i) words[i] = 100 + i;
    EXPECT_EQ(std::memcmp(&m.m_header, &expected, sizeof expected), 0) << c.words << " words";
  }
}

TEST_F(ModuleTest, ASampleModuleReadsEveryTable) {
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, WriteChunks(SampleChunks())), 0u);
  EXPECT_EQ(m.m_header.sizeStack, 8192u);
  EXPECT_EQ(m.m_header.offsetMain, 16);
  EXPECT_EQ(m.m_imageCode.GetLength(), 32u);
  EXPECT_EQ(m.m_imageGlobal.GetLength(), 8u);
  // The 12 bytes are the 4-byte length that Str writes and four UTF-16 units of 2 bytes for
  // "text".
  EXPECT_EQ(m.m_imageConst.GetLength(), 12u);
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayInitFunction), (std::vector<uint32_t>{0, 16}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayFinalFunction), (std::vector<uint32_t>{16}));
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayClassName), (std::vector<std::u16string>{u"Kavren::Object", u"MSystem::Buffer"}));
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayNakedFunction), (std::vector<std::u16string>{u"MSystem_Print"}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayNakedReference), (std::vector<uint32_t>{28}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayCodeRelocation), (std::vector<uint32_t>{24}));
  ASSERT_EQ(m.m_tableFunction.GetLength(), 2u);
  EXPECT_EQ(Text(m.m_tableFunction.GetKeyAt(0)), u"helper");  // name order
  const M::FUNCTION_INFO* main = m.m_tableFunction.FindValue(u"main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->flags, 0x20u);
  ASSERT_EQ(main->arrayAttribute.GetLength(), 1u);
  EXPECT_EQ(main->arrayAttribute[0].tag, 7u);
  // Attribute data is addressed by byte, and the word was written in little-endian order, so byte
  // 0 of 0xAABBCCDD is 0xDD.
  EXPECT_EQ(main->GetAttributeByte(main->arrayAttribute[0], 0), 0xDD);
  const M::SYMBOL_INFO* symbol = m.m_tableSymbol.FindValue(u"s_table");
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(symbol->info0, 3u);
  EXPECT_EQ(symbol->addrHigh, 0x06000000u);
  ASSERT_NE(m.m_tableGlobalReference.FindValue(u"g_other"), nullptr);
  EXPECT_EQ(m.m_tableConstReference.GetLength(), 0u);
  ASSERT_NE(m.m_tableFunctionReference.FindValue(u"helper"), nullptr);
}

// Compares whole modules, so it covers the tables that depend on each other: the offsets in the
// link, class reference and naked-function chunks must pass whether the code image comes before or
// after them.
TEST_F(ModuleTest, ChunksInAnotherOrderGiveTheSameModule) {
  ExecutableModule forward, backward;
  ASSERT_EQ(ReadModuleFrom(forward, WriteChunks(SampleChunks())), 0u);
  ASSERT_EQ(ReadModuleFrom(backward, WriteChunks(SampleChunks(), true)), 0u);
  module_test::ExpectSameModule(forward, backward);
}

TEST_F(ModuleTest, UnknownChunksAndSubChunksAreSkipped) {
  ModuleFileWriter writer;
  // The first word would be a huge count if the body were parsed as a table. A load that succeeds
  // shows that the bytes were passed over by the chunk's length.
  writer.Chunk("unknown ", Body().U32(0xFFFFFFFF).U32(1));
  writer.Chunk("classinf", Body().Names({u"A"}));
  writer.Begin(M::kChunkImportNative)
      .Chunk("otherfnc", Body().U32(0xFFFFFFFF))
      .Chunk(M::kChunkNakedFunction, Body().Names({u"f"}).List({}))
      .Chunk("zzzzzzzz", Body())
      .Begin(M::kChunkImportNative)  // nested: only direct sub-chunks count
      .Chunk(M::kChunkNakedFunction, Body().Names({u"nested"}).List({}))
      .End()
      .End();
  // Shares the start of its id with the image chunks. Ids have to match in full, otherwise these 4
  // bytes would turn up in an image.
  writer.Chunk("imageXXX", Body().U32(5));
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayClassName), (std::vector<std::u16string>{u"A"}));
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayNakedFunction), (std::vector<std::u16string>{u"f"}));
  EXPECT_EQ(m.m_imageCode.GetLength(), 0u);
}

TEST_F(ModuleTest, NamesOutsideTheBmpSortByCodeUnits) {
  // In UTF-16 the emoji is the pair D83D DE00, so by units the order is D800, D83D, FFFF. Sorted
  // by code point, U+1F600 would come after U+FFFF, and a lookup using the other order would miss
  // names.
  const std::u16string emoji = u"\U0001F600", lone = u"\xD800", high = u"\xFFFF";
  Body f;
  f.U32(3);
  f.U32(0).U32(0).U32(4).U32(0).Str(high);
  f.U32(0).U32(4).U32(4).U32(0).Str(emoji);
  f.U32(0).U32(8).U32(4).U32(0).Str(lone);
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkFunctionInfo, f).Finish()), 0u);
  ASSERT_EQ(m.m_tableFunction.GetLength(), 3u);
  EXPECT_EQ(Text(m.m_tableFunction.GetKeyAt(0)), lone);
  EXPECT_EQ(Text(m.m_tableFunction.GetKeyAt(1)), emoji);
  EXPECT_EQ(Text(m.m_tableFunction.GetKeyAt(2)), high);
  // Offset 5 lies in the emoji's range, 4 up to but not including 8. The name comes back with both
  // units of the pair.
  EXPECT_EQ(std::u16string(m.FindFunctionByOffset(5)), emoji);
  MSystem::SSortedStringArray classes, naked;
  ModuleFileWriter writer;
  // The operands hold the module's own class numbers: 1 for the emoji at offset 0 and 0 for U+FFFF
  // at offset 4. The machine already has the emoji as number 0, so relocation swaps the two
  // values.
  writer.Chunk(M::kChunkImageCode, Body().U32(1).U32(0));
  writer.Chunk(M::kChunkClassInfo, Body().Names({high, emoji})).Chunk(M::kChunkClassReference, Body().List({0, 4}));
  ExecutableModule c;
  ASSERT_EQ(ReadModuleFrom(c, writer.Finish()), 0u);
  classes.Add(new MSystem::SString(emoji.c_str()));
  c.Relocate(0, classes, naked);
  EXPECT_EQ(CodeWord(c, 0), 0u);  // the emoji's machine number
  EXPECT_EQ(CodeWord(c, 4), 1u);  // U+FFFF appended
}

TEST_F(ModuleTest, LinkFlagsZeroCarryThreeListsAndThreeTables) {
  Body link;
  link.U32(0).List({0}).List({8}).List({16});
  link.U32(1).Str(u"a").List({0}).U32(1).Str(u"b").List({8}).U32(1).Str(u"c").List({16});
  // Offset 24 fits the 32-byte image. If the reader took this table after all, it would show up as
  // an entry in the function table below and not as a failed load.
  link.U32(1).Str(u"f").List({0}).List({24});  // past the chunk's meaning: ignored
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, Body().U64(0).U64(0).U64(0).U64(0)).Chunk(M::kChunkLink, link);
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayGlobalRelocation), (std::vector<uint32_t>{0}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayConstRelocation), (std::vector<uint32_t>{8}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arraySharedRelocation), (std::vector<uint32_t>{16}));
  EXPECT_EQ(m.m_arrayCodeRelocation.GetLength(), 0u);
  EXPECT_NE(m.m_tableGlobalReference.FindValue(u"a"), nullptr);
  EXPECT_NE(m.m_tableConstReference.FindValue(u"b"), nullptr);
  EXPECT_NE(m.m_tableSharedReference.FindValue(u"c"), nullptr);
  EXPECT_EQ(m.m_tableFunctionReference.GetLength(), 0u);
}

TEST_F(ModuleTest, ImportNativeWithoutSubChunksGivesNoNakedFunctions) {
  ModuleFileWriter writer;
  writer.Begin(M::kChunkImportNative).End();
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  EXPECT_EQ(m.m_arrayNakedFunction.GetLength(), 0u);
}

// Three rules for repeated chunks are checked together: class names are added to those already
// read, a non-empty offset list takes the place of the earlier one, and a symbol with a known name
// overwrites the earlier record.
TEST_F(ModuleTest, StringTablesAppendListsReplaceTableEntriesReplaceByName) {
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, Body().U64(0).U64(0));
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"A", u"B"}));
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"C"}));
  writer.Chunk(M::kChunkClassReference, Body().List({0, 4}));
  writer.Chunk(M::kChunkClassReference, Body().List({}));  // count 0 keeps the list
  writer.Chunk(M::kChunkInitFunction, Body().List({1}).List({2}));
  // The two lists in the chunk are handled one by one: {3, 4} replaces {1}, while the empty second
  // list leaves {2} from the chunk before.
  writer.Chunk(M::kChunkInitFunction, Body().List({3, 4}).List({}));
  // Both records are in the same chunk and named "x", so the later one must win inside one chunk
  // as well as across chunks.
  writer.Chunk(M::kChunkSymbolInfo, Body().U32(2).U32(1).U32(1).U32(1).U32(1).Str(u"x").U32(2).U32(2).U32(2).U32(2).Str(u"x"));
  writer.Chunk(M::kChunkSymbolInfo, Body().U32(1).U32(3).U32(3).U32(3).U32(3).Str(u"y"));
  writer.Chunk(M::kChunkImageCode, Body().U64(0).U64(0).U64(0));  // a repeated image replaces
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayClassName), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayClassReference), (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayInitFunction), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(ModuleFileWriter::Offsets(m.m_arrayFinalFunction), (std::vector<uint32_t>{2}));
  ASSERT_EQ(m.m_tableSymbol.GetLength(), 2u);
  EXPECT_EQ(m.m_tableSymbol.FindValue(u"x")->info0, 2u);  // the later record
  EXPECT_EQ(m.m_imageCode.GetLength(), 24u);
}

// Names in descending order, split over two chunks that interleave, with
// repeats: the table ends sorted with the later records, and loading stays
// linear (one at a time into a sorted array it took seconds).
TEST_F(ModuleTest, LargeTablesInAnyOrderLoadInLinearTime) {
  constexpr uint32_t kCount = 30000;
  // Fills seven digits from the right, so 123 becomes "s0000123". With the leading zeros the order
  // by name is the order by number, and the checks below rely on that. A value of more than seven
  // digits would overwrite the "s".
  auto name = [](uint32_t v) {
    std::u16string text = u"s0000000";
    for (size_t k = text.size() - 1; v; --k, v /= 10) text[k] = char16_t(u'0' + v % 10);
    return text;
  };
  Body even, odd;
  even.U32(kCount);
  // Two more than the loop adds, for the repeats of name(10) that follow it. The count must equal
  // the number of records written, or the reader would stop early or run past the body.
  odd.U32(kCount + 2);
  for (uint32_t i = 0; i < kCount; ++i) {
    // Runs 60000, 59998 and so on down to 2. The even chunk gets v and the odd chunk v - 1, so
    // sorting has to interleave them. The low address word holds the number and info0 tells which
    // chunk a record came from.
    const uint32_t v = 2 * (kCount - i);
    even.U32(1).U32(0).U32(v).U32(0).Str(name(v));
    odd.U32(2).U32(0).U32(v - 1).U32(0).Str(name(v - 1));
  }
  odd.U32(3).U32(0).U32(10).U32(0).Str(name(10));  // repeats of the first chunk's
  odd.U32(4).U32(0).U32(10).U32(0).Str(name(10));
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkSymbolInfo, even).Chunk(M::kChunkSymbolInfo, odd);
  const std::vector<uint8_t> file = writer.Finish();
  ExecutableModule m;
  // Time is counted for this thread, not by the wall clock, so waiting for other processes does
  // not use up the limit. The file is built before the clock starts.
  const uint64_t start = test_support::ThreadCpuMs();  // processor time
  ASSERT_EQ(ReadModuleFrom(m, file), 0u);
  EXPECT_LT(test_support::ThreadCpuMs() - start, 3000u);
  // The two repeats add no entries: 30000 even and 30000 odd names remain. The repeats also carry
  // 10 as their low address, so the loop below holds for them too, and info0 alone shows which
  // record was kept.
  ASSERT_EQ(m.m_tableSymbol.GetLength(), 2 * kCount);
  for (uint32_t i = 0; i < 2 * kCount; ++i) {
    ASSERT_EQ(Text(m.m_tableSymbol.GetKeyAt(i)), name(i + 1));
    ASSERT_EQ(m.m_tableSymbol.GetValueAt(i).addrLow, i + 1);
  }
  EXPECT_EQ(m.m_tableSymbol.FindValue(name(10).c_str())->info0, 4u);
  EXPECT_EQ(m.m_tableSymbol.FindValue(name(12).c_str())->info0, 1u);
  EXPECT_EQ(m.m_tableSymbol.FindValue(name(11).c_str())->info0, 2u);
}

TEST_F(ModuleTest, AttributesRunningPastTheirBlockOrChunk) {
  // Block of 24 bytes: {1, 4, 4 bytes}, then {2, 100, 4 bytes present}:
  // the second keeps its size word and reads zero past its bytes.
  Body f;
  f.U32(2);
  // The block of "a" is 24 bytes: 8 + 4 for the first attribute and 8 + 4 for the second, which
  // declares 100 bytes but has 4. Index 3 is the last byte present, 0x0D, and from index 4 on the
  // result is zero.
  f.U32(0).U32(0).U32(4).U32(24).Str(u"a").U32(1).U32(4).U32(0x04030201).U32(2).U32(100).U32(0x0D0C0B0A);
  // Block of 11 bytes: {3, 1, 1 byte} and a head cut off after 2 bytes.
  f.U32(0).U32(4).U32(4).U32(11).Str(u"b").U32(3).U32(1).Raw({0x77, 0x55, 0x66});
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkFunctionInfo, f).Finish()), 0u);
  const M::FUNCTION_INFO* a = m.m_tableFunction.FindValue(u"a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->arrayAttribute.GetLength(), 2u);
  EXPECT_EQ(a->arrayAttribute[1].size, 100u);
  EXPECT_EQ(a->arrayAttribute[1].present, 4u);
  EXPECT_EQ(a->GetAttributeByte(a->arrayAttribute[1], 3), 0x0D);
  EXPECT_EQ(a->GetAttributeByte(a->arrayAttribute[1], 4), 0);
  EXPECT_EQ(a->GetAttributeByte(a->arrayAttribute[1], 99), 0);
  EXPECT_EQ(a->bytesAttribute.GetLength(), 24u);  // nothing allocated for the missing 96 bytes
  const M::FUNCTION_INFO* b = m.m_tableFunction.FindValue(u"b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->arrayAttribute.GetLength(), 1u);
  EXPECT_EQ(b->GetAttributeByte(b->arrayAttribute[0], 0), 0x77);

  // The last function's block declared past the chunk's end: parsed from
  // the bytes there, not a failure; a huge size word allocates nothing.
  Body g;
  // The chunk ends 12 bytes into the declared block: tag, length and 4 data bytes. The record
  // keeps both declared sizes as read, and "present" tells how many bytes are really there.
  g.U32(1).U32(0).U32(0).U32(4).U32(0xFFFFFFF0).Str(u"c").U32(9).U32(0xFFFFFFFF).U32(0x11);
  ExecutableModule n;
  ASSERT_EQ(ReadModuleFrom(n, ModuleFileWriter().Chunk(M::kChunkFunctionInfo, g).Finish()), 0u);
  const M::FUNCTION_INFO* c = n.m_tableFunction.FindValue(u"c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sizeAttribute, 0xFFFFFFF0u);
  ASSERT_EQ(c->arrayAttribute.GetLength(), 1u);
  EXPECT_EQ(c->arrayAttribute[0].size, 0xFFFFFFFFu);
  EXPECT_EQ(c->arrayAttribute[0].present, 4u);
}

// --- refusals

// Every table chunk of the sample cut anywhere inside its body fails.
TEST_F(ModuleTest, EveryTableChunkCutShortFails) {
  std::vector<Chunk> chunks = SampleChunks();
  // This entry only adds a pass to the loop. The files are built from a fresh sample, and the
  // naked-function table is written separately in its import chunk, cut when its turn comes.
  chunks.push_back({"nakedfnc", kNaked});
  for (size_t c = 0; c < chunks.size(); ++c) {
    const std::string id = chunks[c].id;
    // The header accepts any length and the images are plain bytes, so cutting them still gives a
    // valid chunk. The remaining ones start with a count or flags and have to be complete.
    if (id == M::kChunkHeader || id.rfind("im", 0) == 0) continue;
    // The last function has no attributes, so no cut leaves a whole table.
    const size_t end = chunks[c].body.bytes.size();
    for (size_t n = 0; n < end; ++n) {
      std::vector<Chunk> cut = SampleChunks();
      ModuleFileWriter writer;
      // One chunk is cut per file and the others stay whole, so a failure can be put down to that
      // chunk. A cut to 0 bytes counts too, since even the first word is then missing.
      for (const Chunk& k : cut) writer.Chunk(k.id, k.id == id ? k.body.Cut(n) : k.body);
      writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, id == "nakedfnc" ? kNaked.Cut(n) : kNaked).End();
      ExecutableModule m;
      EXPECT_EQ(ReadModuleFrom(m, writer.Finish()), 1u) << id << " cut to " << n;
    }
  }
}

// While alive, the allocator hooks refuse (and count) any request above
// 1 MiB: the reader of a small file never needs one.
class AllocationCap {
 public:
  // The old hooks have to be saved before the new ones are set, because the new ones forward to
  // them. One object may be alive at a time: a second would save the first one's hook as s_malloc,
  // and that hook would then call itself without end.
  AllocationCap() {
    s_malloc = zsl_stub_malloc;
    s_relloc = zsl_stub_relloc;
    s_refused = 0;
    zsl_stub_malloc = [](size_t size) { return size > kCap ? Refuse() : s_malloc(size); };
    zsl_stub_relloc = [](void* block, size_t size) { return size > kCap ? Refuse() : s_relloc(block, size); };
  }
  // Puts the saved hooks back, so the cap ends with the scope. The counter is not touched and can
  // be read until the next object sets it to zero.
  ~AllocationCap() {
    zsl_stub_malloc = s_malloc;
    zsl_stub_relloc = s_relloc;
  }
  static uint32_t Refused() { return s_refused; }

 private:
  // The limit itself still passes: a request is refused when it is larger than 1048576 bytes.
  static constexpr size_t kCap = size_t{1} << 20;
  static void* Refuse() {
    ++s_refused;
    return nullptr;
  }
  // The hooks are plain function pointers, so their lambdas cannot capture anything. What they
  // need is therefore static and shared by the whole class.
  static inline void* (*s_malloc)(size_t) = nullptr;
  static inline void* (*s_relloc)(void*, size_t) = nullptr;
  static inline uint32_t s_refused = 0;
};

TEST_F(ModuleTest, HugeCountsInSmallChunksFailWithoutAllocating) {
  AllocationCap cap;
  const Body huge = Body().U32(0xFFFFFFFF).U64(0);  // 12 bytes
  const char* ids[] = {M::kChunkInitFunction, M::kChunkClassInfo, M::kChunkSymbolInfo, M::kChunkFunctionInfo,
                       M::kChunkClassReference};
  for (const char* id : ids) {
    ExecutableModule m;
    EXPECT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(id, huge).Finish()), 1u) << id;
  }
  // The text would take 2 * (2^31 - 1) = 2^32 - 2 bytes, and 2 more for a terminator make 2^32,
  // which is 0 in 32 bits. The length has to be compared with the bytes left before any size is
  // computed from it.
  Body string = Body().U32(1).U32(0x7FFFFFFF).U32(0);  // one name of 2^31 - 1 units
  ExecutableModule m;
  EXPECT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkClassInfo, string).Finish()), 1u);
  Body link = Body().U32(0).U32(0xFFFFFFFF).U32(0);
  EXPECT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkLink, link).Finish()), 1u);
  // The three empty lists are valid, so the reader gets as far as the count of the first reference
  // table, and that is the one refused.
  Body references = Body().U32(0).List({}).List({}).List({}).U32(0xFFFFFFFF).U32(0);
  EXPECT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkLink, references).Finish()), 1u);
  ModuleFileWriter naked;
  naked.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, huge).End();
  EXPECT_EQ(ReadModuleFrom(m, naked.Finish()), 1u);
  // The failed reads alone do not show this: they could also come from a refused allocation. A
  // count of zero means that no request above the cap was made.
  EXPECT_EQ(AllocationCap::Refused(), 0u);
}

TEST_F(ModuleTest, ImageChunksThatLieAboutTheirLengthFail) {
  const char* images[] = {M::kChunkImageCode, M::kChunkImageGlobal, M::kChunkImageConst, M::kChunkImageShared};
  for (const char* id : images)
    for (uint64_t length : {uint64_t{1} << 32, (uint64_t{1} << 32) + 8, uint64_t{9}, UINT64_MAX}) {
      // A body of 8 bytes: declared 2^32 would read as 0 bytes, 2^32 + 8
      // as 8, when cut to 32 bits.
      std::vector<uint8_t> file = ModuleFileWriter().Chunk(id, Body().U64(0x0807060504030201)).Finish();
      module_test::ForgeChunkLength(file, id, length);
      ExecutableModule m;
      EXPECT_EQ(ReadModuleFrom(m, file), 1u) << id << " " << length;
    }
}

TEST_F(ModuleTest, AnImageWithoutMemoryFailsTheLoad) {
  Body big;
  big.bytes.assign(2u << 20, 0x5A);
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageConst, big).Chunk(M::kChunkClassInfo, Body().Names({u"A"}));
  test_support::MemoryFile file(writer.Finish());
  ExecutableModule m;
  {
    AllocationCap cap;
    EXPECT_EQ(m.ReadModule(&file), 1u);
    // One refusal means the reader asked once for the image and gave up, with no second attempt.
    EXPECT_EQ(AllocationCap::Refused(), 1u);
  }
  EXPECT_EQ(m.m_imageConst.GetBuffer(), nullptr);
  EXPECT_EQ(m.m_arrayClassName.GetLength(), 0u);  // the load stopped there
  // The failed read left the position somewhere in the file, and ReadModule starts where the file
  // stands, so it has to be set back to the start.
  file.Seek(0, 0);
  ASSERT_EQ(m.ReadModule(&file), 0u);
  EXPECT_EQ(m.m_imageConst.GetLength(), 2u << 20);
  EXPECT_EQ(m.m_imageConst.GetBuffer()[(2u << 20) - 1], 0x5A);
}

TEST_F(ModuleTest, PlacesOutsideTheCodeImageFail) {
  // 16 bytes of code: an address needs 8 bytes, an operand 4.
  struct Case {
    const char* what;
    Body chunk;
    const char* id;
    uint32_t ok;
    uint32_t bad;
  };
  // Builds a link chunk in which one of the four relocation lists holds the offset and the rest,
  // tables included, are empty.
  auto relocation = [](uint32_t list, uint32_t o) {
    Body b;
    b.U32(M::kLinkHasCode);
    for (uint32_t i = 0; i < 4; ++i) b.List(i == list ? std::vector<uint32_t>{o} : std::vector<uint32_t>{});
    return b.U32(0).U32(0).U32(0).U32(0);
  };
  // Puts the same offset into one of the four reference tables, so relocations and references are
  // held to the same limit.
  auto reference = [](uint32_t table, uint32_t o) {
    Body b;
    b.U32(M::kLinkHasCode).List({}).List({}).List({}).List({});
    for (uint32_t i = 0; i < 4; ++i)
      if (i == table)
        b.U32(1).Str(u"name").List({o});
      else
        b.U32(0);
    return b;
  };
  for (uint32_t list = 0; list < 4; ++list)
    for (uint32_t o : {8u, 9u, 0xFFFFFFFCu}) {
      const uint32_t expected = o == 8 ? 0 : 1;
      for (const Body& link : {relocation(list, o), reference(list, o)}) {
        ModuleFileWriter writer;
        writer.Chunk(M::kChunkLink, link).Chunk(M::kChunkImageCode, Body().U64(0).U64(0));
        ExecutableModule m;
        EXPECT_EQ(ReadModuleFrom(m, writer.Finish()), expected) << list << " " << o;
      }
    }
  // An operand has 4 bytes, so 12 is the last valid place. 0xFFFFFFFE + 4 would wrap to 2 in 32
  // bits.
  for (uint32_t o : {12u, 13u, 0xFFFFFFFEu}) {
    const uint32_t expected = o == 12 ? 0 : 1;
    ExecutableModule m;
    ModuleFileWriter classes;
    // The valid 0 comes first, so the check must look beyond the first entry of the list.
    classes.Chunk(M::kChunkImageCode, Body().U64(0).U64(0)).Chunk(M::kChunkClassReference, Body().List({0, o}));
    EXPECT_EQ(ReadModuleFrom(m, classes.Finish()), expected) << o;
    ModuleFileWriter naked;
    naked.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({}).List({o})).End();
    naked.Chunk(M::kChunkImageCode, Body().U64(0).U64(0));
    EXPECT_EQ(ReadModuleFrom(m, naked.Finish()), expected) << o;
  }
}

TEST_F(ModuleTest, TrustedNakedNamesAreRefused) {
  // The first two names begin with "__nks_" and fail, even the one with nothing after it. The
  // others show that a shorter start, the prefix further inside the name and another letter case
  // do not count. "ok" stands first, so later names must be checked too.
  for (const char16_t* name : {u"__nks_add_ref", u"__nks_", u"__nk", u"x__nks_add_ref", u"__NKS_add_ref"}) {
    const std::u16string n = name;
    ModuleFileWriter writer;
    writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({u"ok", n}).List({})).End();
    ExecutableModule m;
    EXPECT_EQ(ReadModuleFrom(m, writer.Finish()), n.rfind(u"__nks_", 0) == 0 ? 1u : 0u);
  }
}

// Import resolution turns ":" and "::" into "_": names that become a
// trusted one there are refused as well.
TEST_F(ModuleTest, NamesThatResolveToTrustedNakedNamesAreRefused) {
  struct Case {
    const char16_t* name;
    uint32_t result;
  };
  // A pair of colons gives one underscore: "::::nks_x" becomes "__nks_x" and is refused.
  // ":nks_add_ref" has a single underscore after resolution, and "a::_nks_add_ref" becomes
  // "a__nks_add_ref", where the prefix is not at the start, so both are accepted.
  for (const Case& c : {Case{u":_nks_add_ref", 1}, Case{u"::_nks_add_ref", 1}, Case{u"_:nks_add_ref", 1},
                        Case{u"_::nks_add_ref", 1}, Case{u"::::nks_x", 1}, Case{u":nks_add_ref", 0},
                        Case{u"a::_nks_add_ref", 0}}) {
    ModuleFileWriter writer;
    writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names({u"ok", c.name}).List({})).End();
    ExecutableModule m;
    EXPECT_EQ(ReadModuleFrom(m, writer.Finish()), c.result) << std::u16string(c.name).size();
  }
}

TEST_F(ModuleTest, TheModuleStartsAtTheFilesPositionAndTheFileStaysOpen) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  const std::vector<uint8_t> module = ModuleFileWriter().Chunk(M::kChunkClassInfo, Body().Names({u"A"})).Finish();
  bytes.insert(bytes.end(), module.begin(), module.end());
  test_support::MemoryFile file(bytes);
  // The five bytes in front are not part of the module, so positions inside it must be counted
  // from here and not from the start of the file.
  file.Seek(5, 0);
  ExecutableModule m;
  ASSERT_EQ(m.ReadModule(&file), 0u);
  EXPECT_EQ(m.m_arrayClassName.GetLength(), 1u);
  file.Seek(0, 0);  // still the caller's, still usable
  EXPECT_EQ(m.ReadModule(&file), 1u);
}

TEST_F(ModuleTest, FilesThatAreNoChunkFileFail) {
  ExecutableModule m;
  std::vector<uint8_t> file = ModuleFileWriter().Finish();
  // The same file without this change loads as an empty module, so the result depends on the first
  // byte alone.
  file[0] = 'X';
  EXPECT_EQ(ReadModuleFrom(m, file), 1u);
  EXPECT_EQ(ReadModuleFrom(m, std::vector<uint8_t>(63, 0)), 1u);
  EXPECT_EQ(ReadModuleFrom(m, {}), 1u);
  EXPECT_EQ(m.ReadModule(nullptr), 1u);
}

// --- relocation and linking

// The machine's two import-name tables.
struct MachineNames {
  // A name's position is its number in the whole machine. Relocate adds unknown names at the end
  // and leaves the others where they are, because earlier modules already have those numbers in
  // their code.
  MSystem::SSortedStringArray classes;
  MSystem::SSortedStringArray naked;
};

TEST_F(ModuleTest, AModuleWithoutListsAttachesUnchanged) {
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, Body().U32(0x04FFFFFF).U32(0x05FFFFFF).U32(0x01000002));
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"A"}));
  const std::vector<uint8_t> file = writer.Finish();
  // The code words look like addresses, but no list names them, so no slot value may alter them.
  // The last slot has all bits set and is stored as -1.
  for (uint32_t slot : {0u, 3u, 0xFFFFFFu, 0xFFFFFFFFu}) {
    ExecutableModule m;
    ASSERT_EQ(ReadModuleFrom(m, file), 0u);
    MachineNames names;
    m.Relocate(slot, names.classes, names.naked);
    EXPECT_EQ(m.m_indexModule, static_cast<int32_t>(slot));
    EXPECT_EQ(CodeWord(m, 0), 0x04FFFFFFu);
    EXPECT_EQ(CodeWord(m, 4), 0x05FFFFFFu);
    EXPECT_EQ(CodeWord(m, 8), 0x01000002u);
    ExecutableModule::ModuleArray modules;
    modules.Add(&m);
    EXPECT_EQ(m.LinkReferences(modules), 0u);
  }
}

// An entry in a list is the offset of an address's low word, and the slot goes into the word 4
// bytes later: entry 8 changes the word at 12. The low word stays as it was.
TEST_F(ModuleTest, RelocateFillsTheSlotBitsOfAddressesAndSymbols) {
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, WriteChunks(SampleChunks())), 0u);
  MachineNames names;
  m.Relocate(3, names.classes, names.naked);
  // Lists: global {0}, const {8}, code {24}; 16 (a reference) stays.
  EXPECT_EQ(CodeWord(m, 0), 0x100u);
  EXPECT_EQ(CodeWord(m, 4), 0x04000003u);
  EXPECT_EQ(CodeWord(m, 12), 0x04000003u);
  // Offset 16 occurs only in the reference table for "g_other". Its slot bits are not filled here,
  // since LinkReferences writes the whole address once the defining module is known.
  EXPECT_EQ(CodeWord(m, 20), 0x04FFFFFFu);
  EXPECT_EQ(CodeWord(m, 28), 0x04000003u);  // the code list's; as a naked number past the count it stays
  EXPECT_EQ(m.m_tableSymbol.FindValue(u"g_value")->addrHigh, 0x04000003u);
  EXPECT_EQ(m.m_tableSymbol.FindValue(u"s_table")->addrHigh, 0x06000003u);
  // A second call replaces the old slot bits. There is room for 24 bits, so 0x1234567 is cut to
  // 0x234567 below the top byte 0x04.
  m.Relocate(0x1234567, names.classes, names.naked);
  EXPECT_EQ(CodeWord(m, 4), 0x04234567u);
}

TEST_F(ModuleTest, ClassAndNakedNumbersAreMachineWide) {
  // Operands at 0, 4, 8, 12: class 1, class 2 (= count: stays), naked 0,
  // naked 7 (past the count: stays).
  auto file = [](std::vector<std::u16string> classes, std::vector<std::u16string> naked) {
    ModuleFileWriter writer;
    writer.Chunk(M::kChunkImageCode, Body().U32(1).U32(2).U32(0).U32(7));
    writer.Chunk(M::kChunkClassInfo, Body().Names(classes)).Chunk(M::kChunkClassReference, Body().List({0, 4}));
    writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names(naked).List({8, 12})).End();
    return writer.Finish();
  };
  MachineNames names;
  // Takes number 0 before any module comes, so that the modules' own numbers differ from the
  // machine's. After the first module Alpha is 1 and Beta 2; the second finds Beta there and adds
  // Gamma as 3.
  names.classes.Add(new MSystem::SString(u"Zeta"));
  ExecutableModule first, second;
  ASSERT_EQ(ReadModuleFrom(first, file({u"Alpha", u"Beta"}, {u"print"})), 0u);
  ASSERT_EQ(ReadModuleFrom(second, file({u"Beta", u"Gamma"}, {u"exit", u"print"})), 0u);
  // The order of these two calls decides the numbers, because each call adds its new names after
  // those already in the tables.
  first.Relocate(0, names.classes, names.naked);
  second.Relocate(1, names.classes, names.naked);
  EXPECT_EQ(ModuleFileWriter::Names(names.classes), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Beta", u"Gamma"}));
  EXPECT_EQ(CodeWord(first, 0), 2u);   // Beta
  EXPECT_EQ(CodeWord(first, 4), 2u);   // the count: left
  EXPECT_EQ(CodeWord(second, 0), 3u);  // Gamma
  EXPECT_EQ(CodeWord(second, 4), 2u);  // local 2 = count: left, not Beta's number by chance
  EXPECT_EQ(ModuleFileWriter::Names(names.naked), (std::vector<std::u16string>{u"print", u"exit"}));
  EXPECT_EQ(CodeWord(first, 8), 0u);
  EXPECT_EQ(CodeWord(second, 8), 1u);  // exit
  EXPECT_EQ(CodeWord(second, 12), 7u);
  EXPECT_FALSE(names.classes.IsIndexDirty());  // the machine's index is current after each module
  EXPECT_EQ(names.classes.Find(u"Alpha"), 1);
}

TEST_F(ModuleTest, RepeatedAndCutNamesMapToOneNumber) {
  // Class names X, Y, X, Z, Y, "Y<NUL>Q" (read as Y); operands 0 to 5 hold 0 to 5.
  Body code;
  for (uint32_t i = 0; i < 6; ++i) code.U32(i);
  ModuleFileWriter writer;
  writer.Chunk(M::kChunkImageCode, code);
  // The length 3 keeps the NUL in the text written to the file; without it the string would end at
  // "Y". The reader stops at the NUL, which makes this a third "Y".
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"X", u"Y", u"X", u"Z", u"Y", std::u16string(u"Y\0Q", 3)}));
  writer.Chunk(M::kChunkClassReference, Body().List({0, 4, 8, 12, 16, 20}));
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, writer.Finish()), 0u);
  EXPECT_EQ(Text(*m.m_arrayClassName.GetAt(5)), u"Y");
  MachineNames names;
  names.classes.Add(new MSystem::SString(u"Z"));
  m.Relocate(0, names.classes, names.naked);
  EXPECT_EQ(ModuleFileWriter::Names(names.classes), (std::vector<std::u16string>{u"Z", u"X", u"Y"}));
  // Z is already number 0, X is added as 1 and Y as 2. The operands 0 to 5 therefore become X = 1,
  // Y = 2, X = 1, Z = 0, Y = 2, Y = 2. Each of the six local numbers needs its own mapping,
  // although just three names are distinct.
  const uint32_t expected[] = {1, 2, 1, 0, 2, 2};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(CodeWord(m, 4 * i), expected[i]) << i;
}

// Many names new to the machine, in descending order: read and relocated
// in linear time (each one inserted into a sorted index took seconds).
TEST_F(ModuleTest, ManyNewNamesRelocateInLinearTime) {
  constexpr uint32_t kCount = 60000;
  std::vector<std::u16string> list;
  for (uint32_t i = 0; i < kCount; ++i) {
    std::u16string text = u"c0000000";
    for (uint32_t v = kCount - i, k = 7; v; --k, v /= 10) text[k] = char16_t(u'0' + v % 10);
    list.push_back(text);
  }
  ModuleFileWriter writer;
  // The operands are the last and the first local class number. The machine starts empty, so after
  // the first module its numbers equal the local ones, and the second module adds nothing.
  writer.Chunk(M::kChunkImageCode, Body().U32(kCount - 1).U32(0));
  writer.Chunk(M::kChunkClassInfo, Body().Names(list)).Chunk(M::kChunkClassReference, Body().List({0, 4}));
  writer.Begin(M::kChunkImportNative).Chunk(M::kChunkNakedFunction, Body().Names(list).List({})).End();
  const std::vector<uint8_t> file = writer.Finish();
  ExecutableModule first, second;
  MachineNames names;
  const uint64_t start = test_support::ThreadCpuMs();  // processor time
  ASSERT_EQ(ReadModuleFrom(first, file), 0u);
  ASSERT_EQ(ReadModuleFrom(second, file), 0u);
  first.Relocate(0, names.classes, names.naked);
  second.Relocate(1, names.classes, names.naked);
  EXPECT_LT(test_support::ThreadCpuMs() - start, 3000u);
  EXPECT_EQ(names.classes.GetLength(), kCount);
  EXPECT_EQ(names.naked.GetLength(), kCount);
  EXPECT_EQ(CodeWord(first, 0), kCount - 1);
  EXPECT_EQ(CodeWord(second, 0), kCount - 1);
  EXPECT_EQ(CodeWord(second, 4), 0u);
  // "c0000001" is last in the file and first in sorted order. Find must return its position as
  // added, 59999, and not its place in the index.
  EXPECT_EQ(names.classes.Find(u"c0000001"), int32_t(kCount - 1));
  EXPECT_EQ(names.classes.Find(list[0].c_str()), 0);
}

TEST_F(ModuleTest, LinkReferencesTakesTheFirstDefiningSlotAndCountsTheRest) {
  // The user: code 32 bytes; function "f" at 0, symbol "g" at 8, "nothing"
  // at 16 (unresolved), function "f" also at 24.
  Body link;
  link.U32(M::kLinkHasCode).List({}).List({}).List({}).List({});
  link.U32(1).Str(u"g").List({8});
  link.U32(1).Str(u"nothing").List({16});
  link.U32(0);
  link.U32(2).Str(u"f").List({0, 24}).Str(u"missing").List({});
  ModuleFileWriter user;
  user.Chunk(M::kChunkImageCode, Body().U64(1).U64(2).U64(0x1111111122222222).U64(4)).Chunk(M::kChunkLink, link);
  // Both definers have an "f" and a "g" but at different places, so the linked address tells which
  // module was chosen.
  auto definer = [](uint32_t offset, uint32_t addrLow) {
    ModuleFileWriter writer;
    writer.Chunk(M::kChunkFunctionInfo, Body().U32(1).U32(0x20).U32(offset).U32(4).U32(0).Str(u"f"));
    writer.Chunk(M::kChunkSymbolInfo, Body().U32(1).U32(0).U32(0).U32(addrLow).U32(0x04FFFFFF).Str(u"g"));
    return writer.Finish();
  };
  ExecutableModule u, one, two;
  ASSERT_EQ(ReadModuleFrom(u, user.Finish()), 0u);
  ASSERT_EQ(ReadModuleFrom(one, definer(0x40, 0x10)), 0u);
  ASSERT_EQ(ReadModuleFrom(two, definer(0x80, 0x20)), 0u);
  MachineNames names;
  ExecutableModule::ModuleArray modules;
  // An empty slot has to be passed over in the search. The array gets pointers to modules on the
  // stack, so it must not delete them.
  modules.Add(nullptr);
  modules.Add(&one);
  modules.Add(&two);
  modules.Add(&u);
  // This has to come before linking: the address of "g" is taken from the definer's symbol table,
  // and its slot bits are still 0xFFFFFF until that module is relocated. Slot 0 is empty, so the
  // loop starts at 1.
  for (uint32_t slot = 1; slot < 4; ++slot) modules[slot]->Relocate(slot, names.classes, names.naked);
  // The result counts names, not places: "missing" has an empty list and still adds one, while "f"
  // with its two places is resolved.
  EXPECT_EQ(u.LinkReferences(modules), 2u);  // "nothing" and "missing"
  EXPECT_EQ(CodeWord(u, 0), 0x40u);
  // A function address has 0x01 in its top byte and the defining slot below, here 1. The low word
  // is the function's offset. For a symbol both words come from its record, which is why "g" keeps
  // 0x04.
  EXPECT_EQ(CodeWord(u, 4), 0x01000001u);
  EXPECT_EQ(CodeWord(u, 24), 0x40u);
  EXPECT_EQ(CodeWord(u, 28), 0x01000001u);
  EXPECT_EQ(CodeWord(u, 8), 0x10u);
  EXPECT_EQ(CodeWord(u, 12), 0x04000001u);
  EXPECT_EQ(CodeWord(u, 16), 0x22222222u);  // unresolved: its 8 bytes stay
  EXPECT_EQ(CodeWord(u, 20), 0x11111111u);
}

TEST_F(ModuleTest, FindFunctionByOffset) {
  Body f;
  f.U32(3);
  f.U32(0).U32(16).U32(8).U32(0).Str(u"b");
  f.U32(0).U32(0).U32(0xFFFFFFFF).U32(0).Str(u"a");  // negative size: found by name only
  f.U32(0).U32(12).U32(8).U32(0).Str(u"c");          // overlaps b: b comes first by name
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Chunk(M::kChunkFunctionInfo, f).Finish()), 0u);
  EXPECT_NE(m.m_tableFunction.FindValue(u"a"), nullptr);
  EXPECT_EQ(m.m_tableFunction.Find(u"a"), 0);
  struct Case {
    uint32_t offset;
    const char16_t* name;
  };
  // The range ends before offset + size: "b" covers 16 to 23 and "c" 12 to 19. At 16 and 19 both
  // match and "b" wins by name. Offset 0 gives nothing, since a size of -1 covers no bytes; read
  // as unsigned it would match here.
  for (Case c : {Case{0, nullptr}, Case{11, nullptr}, Case{12, u"c"}, Case{16, u"b"}, Case{23, u"b"}, Case{24, nullptr},
                 Case{19, u"b"}, Case{0xFFFFFFFF, nullptr}}) {
    // A pointer that is not null and is never followed. It shows that a failed lookup sets the
    // record to null and does not leave the caller's value.
    const M::FUNCTION_INFO* record = reinterpret_cast<const M::FUNCTION_INFO*>(1);
    const char16_t* name = m.FindFunctionByOffset(c.offset, &record);
    if (!c.name) {
      EXPECT_EQ(name, nullptr) << c.offset;
      EXPECT_EQ(record, nullptr);
    } else {
      ASSERT_NE(name, nullptr) << c.offset;
      EXPECT_EQ(std::u16string(name), c.name);
      // Compares addresses, so the lookup has to hand out the record in the table itself and not a
      // copy.
      EXPECT_EQ(record, m.m_tableFunction.FindValue(c.name));
    }
  }
}

TEST_F(ModuleTest, ClearKeepsTheHeaderAndSlotReadModuleResetsTheHeader) {
  ExecutableModule m;
  ASSERT_EQ(ReadModuleFrom(m, WriteChunks(SampleChunks())), 0u);
  MachineNames names;
  m.Relocate(2, names.classes, names.naked);
  m.Clear();
  EXPECT_EQ(m.m_header.offsetMain, 16);
  // The sample stores 0 in this field while the default is -1, so the value shows that Clear did
  // not reset the header.
  EXPECT_EQ(m.m_header.offsetStaticInitialize, 0);
  EXPECT_EQ(m.m_indexModule, 2);
  EXPECT_EQ(m.m_imageCode.GetLength(), 0u);
  EXPECT_EQ(m.m_imageCode.GetBuffer(), nullptr);
  EXPECT_EQ(m.m_tableFunction.GetLength(), 0u);
  EXPECT_EQ(m.m_arrayClassName.GetLength(), 0u);
  EXPECT_EQ(m.m_tableFunctionReference.GetLength(), 0u);
  // An empty file sets no header field, so the defaults seen afterwards come from the start of
  // ReadModule.
  ASSERT_EQ(ReadModuleFrom(m, ModuleFileWriter().Finish()), 0u);
  EXPECT_EQ(m.m_header.offsetMain, -1);
  EXPECT_EQ(m.m_header.offsetStaticInitialize, -1);
}

TEST_F(ModuleTest, AFailedReadKeepsWhatCameBeforeAndTheNextReadStartsAfresh) {
  ModuleFileWriter writer;
  // The symbol chunk promises two records and ends there. Chunks are applied as they are read, so
  // the class name before it stays in the module after the failure.
  writer.Chunk(M::kChunkClassInfo, Body().Names({u"A"})).Chunk(M::kChunkSymbolInfo, Body().U32(2));
  ExecutableModule m;
  EXPECT_EQ(ReadModuleFrom(m, writer.Finish()), 1u);
  EXPECT_EQ(m.m_arrayClassName.GetLength(), 1u);
  ASSERT_EQ(ReadModuleFrom(m, WriteChunks(SampleChunks())), 0u);
  // Class names are added to the existing ones within a read, so an "A" left from the failed load
  // would show up in front of these two.
  EXPECT_EQ(ModuleFileWriter::Names(m.m_arrayClassName), (std::vector<std::u16string>{u"Kavren::Object", u"MSystem::Buffer"}));
}

TEST_F(ModuleTest, ClassNameAndCastsAnswerForTheModule) {
  ExecutableModule m;
  EXPECT_STREQ(m.GetClassName(), "ZCSMirel2::ExecutableModule");
  EXPECT_TRUE(m.IsKindOf(&ExecutableModule::m_RuntimeClass));
  EXPECT_TRUE(m.IsKindOf(&ZSLObject::m_RuntimeClass));
  // A module that has not been relocated has no slot yet, and -1 stands for that.
  EXPECT_EQ(m.m_indexModule, -1);
  EXPECT_EQ(m.CompileNativeCode(0, ~uint64_t{0}), 1u);
}

}  // namespace
