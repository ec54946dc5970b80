// The reserved words and operators: both tables against their
// transcriptions, the lookups against a plain scan of the rows, and the
// values the declarations and the lister read from them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_compiler_tables.h"
#include "vantor/vantor_function_obj.h"

namespace VantorCompilerTest {
namespace vantor_reserved_words_test {

using Vantor::LCompiler;

// Checks the compiler's reserved word and operator tables and the lookups over them. Two tests
// compare the rows field by field with transcription files, where a row's position must equal its
// code and OrEmpty lets a null text match an empty column. The others look texts up through
// compilers made with null arguments, then read the values of the codes found or compare the
// answers with a linear scan. A text that is not in a table gives -1.
std::u16string OrEmpty(const char16_t* text) { return text ? text : u""; }

TEST(VantorReservedWords, TableEqualsItsTranscription) {
  const auto rows = ReadTableFile("reserved_words.txt");
  // The count is asserted, not just expected, because the loop indexes the file's rows by code and
  // a shorter file would be read past its end.
  ASSERT_EQ(rows.size(), size_t(LCompiler::kReservedWordCount));
  for (int32_t code = 0; code < LCompiler::kReservedWordCount; code++) {
    const LCompiler::ReservedWordDesc& row = LCompiler::s_reservedWordTable[code];
    ASSERT_EQ(rows[code].size(), 3u);
    EXPECT_EQ(row.code, code);
    EXPECT_EQ(Number(rows[code][0]), code);
    EXPECT_EQ(std::u16string(row.word), rows[code][1]) << code;
    EXPECT_EQ(int64_t(row.value), Number(rows[code][2])) << code;
    EXPECT_EQ(LCompiler::GetReservedWordValue(code), row.value);
  }
  // Codes outside the table give 0. That is also the value of "boolean", so a caller has to test
  // the code for -1 and cannot rely on the value.
  EXPECT_EQ(LCompiler::GetReservedWordValue(-1), 0u);
  EXPECT_EQ(LCompiler::GetReservedWordValue(71), 0u);
}

TEST(VantorReservedWords, OperatorTableEqualsItsTranscription) {
  const auto rows = ReadTableFile("operator_table.txt");
  ASSERT_EQ(rows.size(), size_t(LCompiler::kOperatorCount));
  for (int32_t code = 0; code < LCompiler::kOperatorCount; code++) {
    const LCompiler::OperatorDesc& row = LCompiler::s_operatorTable[code];
    // The columns are code, symbol, flags, closing text, name, the binary, unary and postfix
    // priorities, and the base operator.
    const auto& t = rows[code];
    ASSERT_EQ(t.size(), 9u);
    EXPECT_EQ(row.code, code);
    EXPECT_EQ(Number(t[0]), code);
    EXPECT_EQ(std::u16string(row.symbol), t[1]) << code;
    EXPECT_EQ(int64_t(row.flags), Number(t[2])) << code;
    EXPECT_EQ(OrEmpty(row.closing), t[3]) << code;
    EXPECT_EQ(OrEmpty(row.name), t[4]) << code;
    EXPECT_EQ(row.binaryPriority, Number(t[5])) << code;
    EXPECT_EQ(row.unaryPriority, Number(t[6])) << code;
    EXPECT_EQ(row.postfixPriority, Number(t[7])) << code;
    EXPECT_EQ(row.baseOperator, Number(t[8])) << code;
    // The address is compared, so the description has to be the table row itself and not a copy.
    EXPECT_EQ(LCompiler::GetOperatorDesc(code), &row);
    // The compiler reads the flags as their first and second byte.
    EXPECT_EQ((row.flags & 0xFF) != 0, (row.flags & LCompiler::operatorAssigns) != 0);
    // The byte and the named flag have to agree in each row. Other bits set in this byte without
    // the flag would make the operator overloadable for a reader of the byte alone.
    EXPECT_EQ(((row.flags >> 8) & 0xFF) != 0, (row.flags & LCompiler::operatorOverloadable) != 0);
    // Only "[" closes.
    EXPECT_EQ(row.closing != nullptr, code == 40) << code;
  }
  EXPECT_EQ(LCompiler::GetOperatorDesc(-1), nullptr);
  EXPECT_EQ(LCompiler::GetOperatorDesc(49), nullptr);
  // Compound assignments apply their base operator: 25 -> 24, 26-33 -> 0-7,
  // 34 -> 9, 35 -> 10.
  const int32_t bases[][2] = {{25, 24}, {26, 0}, {27, 1}, {28, 2}, {29, 3}, {30, 4},
                              {31, 5},  {32, 6}, {33, 7}, {34, 9}, {35, 10}};
  // For example "<<=" has code 35 and "<<" has code 10, which is the last pair.
  for (const auto& b : bases) EXPECT_EQ(LCompiler::s_operatorTable[b[0]].baseOperator, b[1]) << b[0];
}

TEST(VantorReservedWords, LookupsByWholeCaseSensitiveText) {
  LCompiler compiler(nullptr, nullptr);
  // Each text has an expected code in both tables, with -1 for absent. "function" is in both, as
  // word 10 and operator 44, so a hit in one table does not rule out the other. Changed case or a
  // trailing space makes a text unknown.
  const struct {
    std::u16string text;
    int32_t word, op;
  } cases[] = {
      {u"instanceof", -1, 41}, {u"Instanceof", -1, -1}, {u"function", 10, 44}, {u"sizeof", -1, 42},
      {u"new", -1, 43},        {u"@import", 0, -1},     {u"import", -1, -1},   {u"true", 70, -1},
      {u"True", -1, -1},       {u"int ", -1, -1},       {u"", -1, -1},         {u"<<=", -1, 35},
      {u"<<", -1, 10},         {u"<", -1, 14},          {u"===", -1, 17},      {u"[", -1, 40},
      {u"]", -1, -1},          {u";", -1, 48},          {u"::", -1, 36},       {u":", -1, 46},
      {u"int8", 57, -1},       {u"uint64", 64, -1},     {u"@deprecated", 43, -1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(compiler.FindReservedWord(k.text), k.word) << std::string(k.text.begin(), k.text.end());
    EXPECT_EQ(compiler.FindOperator(k.text), k.op) << std::string(k.text.begin(), k.text.end());
  }
  // A text with an embedded zero is not its prefix.
  EXPECT_EQ(compiler.FindReservedWord(std::u16string(u"if\0x", 4)), -1);
}

TEST(VantorReservedWords, TypeWordsAndModifiersGiveTheirValues) {
  LCompiler compiler(nullptr, nullptr);
  auto value = [&](const char16_t* word) {
    // An unknown word gives -1, whose value is 0 and would pass for "boolean". The check on the
    // code reports it, since the value could not.
    const int32_t code = compiler.FindReservedWord(word);
    EXPECT_GE(code, 0) << std::u16string(word).size();
    return LCompiler::GetReservedWordValue(code);
  };
  // Both spellings are rows of their own and share only the value: "int8" has word code 57 but
  // type code 1.
  const struct {
    const char16_t *alias, *word;
    uint32_t code;
  } aliases[] = {{u"int8", u"byte", 1},    {u"uint8", u"ubyte", 2}, {u"int16", u"short", 3}, {u"uint16", u"ushort", 4},
                 {u"int32", u"int", 5},    {u"uint32", u"uint", 6}, {u"int64", u"long", 7},  {u"uint64", u"ulong", 8}};
  for (const auto& a : aliases) {
    EXPECT_EQ(value(a.alias), a.code);
    EXPECT_EQ(value(a.word), a.code);
  }
  EXPECT_EQ(value(u"float"), 9u);
  EXPECT_EQ(value(u"double"), 10u);
  EXPECT_EQ(value(u"boolean"), 0u);
  // The modifier words OR into one word of the runtime's bits.
  EXPECT_EQ(value(u"public") | value(u"protected"), 0x3u);
  // Private is both access bits together, so access has to be compared as a two-bit field. Testing
  // the public bit alone would also accept private.
  EXPECT_EQ(value(u"public") | value(u"protected"), value(u"private"));
  EXPECT_EQ(value(u"private"), uint32_t(Vantor::accessPrivate));
  EXPECT_EQ(value(u"const"), uint32_t(Vantor::modifierConst));
  // The seven words are combined and compared as one union, 0x33B00. Which word owns which bit is
  // settled by the table transcription.
  EXPECT_EQ(value(u"static") | value(u"native") | value(u"synchronized") | value(u"fetch_addr") |
                value(u"abstract") | value(u"@override") | value(u"@deprecated"),
            0x100u | 0x800u | 0x1000u | 0x2000u | 0x200u | 0x10000u | 0x20000u);
}

// The shared index answers as a scan of the rows would, for every row and
// for random texts built from the tables' characters.
TEST(VantorReservedWords, IndexAnswersEqualALinearScan) {
  LCompiler first(nullptr, nullptr), second(nullptr, nullptr);
  EXPECT_EQ(first.m_mapReservedWords, second.m_mapReservedWords);  // built once
  EXPECT_EQ(first.m_mapOperators, second.m_mapOperators);
  auto scanWord = [](const std::u16string& text) {
    for (const auto& row : LCompiler::s_reservedWordTable)
      if (text == row.word) return row.code;
    return -1;
  };
  auto scanOperator = [](const std::u16string& text) {
    for (const auto& row : LCompiler::s_operatorTable)
      if (text == row.symbol) return row.code;
    return -1;
  };
  // Characters are drawn from the concatenated entries, so those frequent in the tables come up
  // more often and random texts hit real entries now and then.
  std::u16string alphabet;
  for (const auto& row : LCompiler::s_reservedWordTable) alphabet += row.word;
  for (const auto& row : LCompiler::s_operatorTable) alphabet += row.symbol;
  alphabet += u"ABZ_0";
  std::vector<std::u16string> texts;
  for (const auto& row : LCompiler::s_reservedWordTable) texts.push_back(row.word);
  for (const auto& row : LCompiler::s_operatorTable) texts.push_back(row.symbol);
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(122);
  for (int i = 0; i < 1000; i++) {
    std::u16string text;
    const int length = int(random() % 5);
    if (i % 2) {
      // A neighbour of a real entry: cut, extended or with one unit changed.
      text = texts[random() % texts.size()];
      const int change = int(random() % 3);
      // An empty text is left alone here and in the third change: there is nothing to cut, and the
      // random index would be taken modulo zero.
      if (change == 0 && !text.empty()) text.pop_back();
      if (change == 1) text += alphabet[random() % alphabet.size()];
      if (change == 2 && !text.empty()) text[random() % text.size()] = alphabet[random() % alphabet.size()];
    } else {
      for (int j = 0; j < length; j++) text += alphabet[random() % alphabet.size()];
    }
    // Generated texts join the pool, so a later neighbour can be several changes away from a real
    // entry.
    texts.push_back(text);
  }
  for (const std::u16string& text : texts) {
    EXPECT_EQ(first.FindReservedWord(text), scanWord(text));
    EXPECT_EQ(first.FindOperator(text), scanOperator(text));
  }
  // Each row has to find its own code, which also rules out two rows with the same text.
  for (int32_t code = 0; code < LCompiler::kReservedWordCount; code++)
    EXPECT_EQ(first.FindReservedWord(LCompiler::s_reservedWordTable[code].word), code);
  for (int32_t code = 0; code < LCompiler::kOperatorCount; code++)
    EXPECT_EQ(first.FindOperator(LCompiler::s_operatorTable[code].symbol), code);
}

}  // namespace
}  // namespace VantorCompilerTest
