// String-table chunks: runs of UTF-16LE units split at zero units, the
// unterminated last run, and tables written and read back.
#include "common/mirelgl/modelfile/mgl_string_table_chunk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"

namespace MirelGL {
namespace mgl_string_table_chunk_test {

using MSystem::SChunkFile;
using MSystem::SObjectArray;
using MSystem::SString;

std::vector<std::u16string> Texts(const SObjectArray<SString>& strings) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < strings.GetLength(); ++i)
    out.emplace_back(strings.GetAt(i)->GetString(), strings.GetAt(i)->GetTextLength());
  return out;
}

// A chunk file holding one chunk "STRTBL" with body.
std::vector<uint8_t> FileWithBody(const std::vector<uint8_t>& body) {
  test_support::MemoryFile out;
  SChunkFile writer;
  SChunkFile::Header header;
  header.Initialize(1, "strings");
  EXPECT_EQ(writer.Open(&out, false, 1, &header), 0);
  EXPECT_EQ(writer.Descend("STRTBL"), 0);
  if (!body.empty()) { EXPECT_EQ(writer.Write(body.data(), uint32_t(body.size())), body.size()); }
  writer.Close();
  return out.Contents();
}

// Writes table as the chunk "STRTBL" of a new chunk file in out; *result
// is what the table's write returned.
void WriteTable(test_support::MemoryFile& out, const MSystem::SPointerArray<SString>& table, int32_t* result) {
  SChunkFile writer;
  SChunkFile::Header header;
  header.Initialize(1, "strings");
  ASSERT_EQ(writer.Open(&out, false, 1, &header), 0);
  ASSERT_EQ(writer.Descend("STRTBL"), 0);
  *result = mglWriteStringTableChunk(&writer, table);
  writer.Close();
}

// The strings of the chunk's body, appended after one string already there.
std::vector<std::u16string> ReadBody(const std::vector<uint8_t>& file, int32_t* result = nullptr) {
  test_support::MemoryFile in(file);
  SChunkFile reader;
  EXPECT_EQ(reader.Open(&in, false, 0, nullptr), 0);
  EXPECT_EQ(reader.Descend("STRTBL"), 0);
  SObjectArray<SString> strings;
  strings.Add(new SString(u"before"));
  const int32_t r = mglReadStringTableChunk(&reader, strings);
  if (result) *result = r;
  reader.Close();
  std::vector<std::u16string> texts = Texts(strings);
  texts.erase(texts.begin());
  return texts;
}

std::vector<uint8_t> Units(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t u : text) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return out;
}

using StringTableChunkTest = HeapBalancedTest;

TEST_F(StringTableChunkTest, RunsSplitAtZeroUnits) {
  struct Case {
    std::u16string body;
    std::vector<std::u16string> strings;
  };
  const Case cases[] = {
      {std::u16string(u"ab\0cd\0", 6), {u"ab", u"cd"}},
      {std::u16string(u"ab\0cd", 5), {u"ab", u"cd"}},  // the last run unterminated
      {std::u16string(u"\0\0x", 3), {u"", u"", u"x"}},
      {u"", {}},
      {std::u16string(u"\U0001F600\u00E9\0", 4), {u"\U0001F600\u00E9"}},
  };
  for (const Case& c : cases) {
    int32_t result = -1;
    EXPECT_EQ(ReadBody(FileWithBody(Units(c.body)), &result), c.strings);
    EXPECT_EQ(result, 0);
  }
  // An odd last byte is no unit.
  std::vector<uint8_t> odd = Units(std::u16string(u"ab\0c", 4));
  odd.push_back(0x41);
  EXPECT_EQ(ReadBody(FileWithBody(odd)), (std::vector<std::u16string>{u"ab", u"c"}));
  // A body longer than one block of reading.
  std::u16string longRun(10000, u'z');
  EXPECT_EQ(ReadBody(FileWithBody(Units(longRun + std::u16string(1, u'\0') + u"end"))),
            (std::vector<std::u16string>{longRun, u"end"}));
}

TEST_F(StringTableChunkTest, WrittenTablesReadBackEqual) {
  MSystem::SPointerArray<SString> table;
  SString a(u"first"), empty, wide(u"\U0001F600 \u65E5\u672C");
  table.Add(&a);
  table.Add(nullptr);  // skipped
  table.Add(&empty);
  table.Add(&wide);
  test_support::MemoryFile out;
  int32_t result = -1;
  ASSERT_NO_FATAL_FAILURE(WriteTable(out, table, &result));
  EXPECT_EQ(result, 0);
  const std::vector<uint8_t> file = out.Contents();
  // One zero unit after each string present: (5 + 1) + (0 + 1) + (5 + 1) units.
  EXPECT_EQ(file.size(), 64u + 16u + 26u);
  EXPECT_EQ(ReadBody(file), (std::vector<std::u16string>{u"first", u"", u"\U0001F600 \u65E5\u672C"}));
  // An empty table writes an empty body.
  MSystem::SPointerArray<SString> none;
  test_support::MemoryFile out2;
  ASSERT_NO_FATAL_FAILURE(WriteTable(out2, none, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out2.Contents().size(), 64u + 16u);
  // A write that falls short is a failure.
  test_support::MemoryFile full;
  full.capacity = 64 + 16 + 4;
  ASSERT_NO_FATAL_FAILURE(WriteTable(full, table, &result));
  EXPECT_EQ(result, 1);
}


TEST_F(StringTableChunkTest, AStringHoldingAZeroUnitKeepsTheTableCount) {
  // Readers find strings by their place in the table: a zero unit inside a
  // string would split it and move every later string one place on. The
  // string is written as its text, up to that unit.
  SString split(u"ab\0cd", 5), next(u"next");
  ASSERT_EQ(split.GetTextLength(), 5u);
  MSystem::SPointerArray<SString> table;
  table.Add(&split);
  table.Add(&next);
  test_support::MemoryFile out;
  int32_t result = -1;
  ASSERT_NO_FATAL_FAILURE(WriteTable(out, table, &result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBody(out.Contents()), (std::vector<std::u16string>{u"ab", u"next"}));
}

}  // namespace
}  // namespace MirelGL
