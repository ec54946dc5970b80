// Keyword tables and the key-name table of GetVirtualKeyCode.
#include <cstdint>

#include "system/s_xml_document.h"

namespace MSystem {

namespace {

struct KeyName {
  const char* name;  // ASCII
  uint8_t code;
};

// 94 entries; letters and digits are added in front by the lookup.
const KeyName kKeyNames[] = {
    {"LClick", 1},          {"LButton", 1},          {"RClick", 2},           {"RButton", 2},
    {"MClick", 4},          {"MButton", 4},          {"BackSpace", 8},        {"Tab", 9},
    {"Return", 13},         {"Shift", 16},           {"Control", 17},         {"Menu", 18},
    {"Pause", 19},          {"Capital", 20},         {"Escape", 27},          {"Space", 32},
    {"PageUp", 33},         {"PageDown", 34},        {"End", 35},             {"Home", 36},
    {"Left", 37},           {"Up", 38},              {"Right", 39},           {"Down", 40},
    {"Insert", 45},         {"Delete", 46},          {"Help", 47},            {"NumPad0", 96},
    {"NumPad1", 97},        {"NumPad2", 98},         {"NumPad3", 99},         {"NumPad4", 100},
    {"NumPad5", 101},       {"NumPad6", 102},        {"NumPad7", 103},        {"NumPad8", 104},
    {"NumPad9", 105},       {"NumPadMultiply", 106}, {"NumPadAdd", 107},      {"NumPadSeparator", 108},
    {"NumPadSubtract", 109}, {"NumPadDecimal", 110}, {"NumPadDivide", 111},   {"Function1", 112},
    {"Function2", 113},     {"Function3", 114},      {"Function4", 115},      {"Function5", 116},
    {"Function6", 117},     {"Function7", 118},      {"Function8", 119},      {"Function9", 120},
    {"Function10", 121},    {"Function11", 122},     {"Function12", 123},     {"NumLock", 144},
    {"Scroll", 145},        {"Play", 250},
};
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) + 26 + 10 == 94, "the key-name table has 94 entries");

char16_t FoldUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool EqualsNoCase(const char16_t* text, const char* name) {
  uint32_t i = 0;
  for (; name[i]; ++i)
    if (FoldUpper(text[i]) != FoldUpper(static_cast<char16_t>(name[i]))) return false;
  return text[i] == 0;
}

}  // namespace

int64_t GetKeywordValue(const KEYWORD_ENTRY* table, const char16_t* word, int64_t def, int32_t* index) {
  if (word && table) {
    for (int32_t i = 0; table[i].pwszKeyword; ++i) {
      if (SString::CompareText(table[i].pwszKeyword, word) == 0) {
        if (index) *index = i;
        return table[i].nValue;
      }
    }
  }
  if (index) *index = -1;
  return def;
}

const char16_t* GetKeywordOfValue(const KEYWORD_ENTRY* table, int64_t value) {
  if (!table) return nullptr;
  for (int32_t i = 0; table[i].pwszKeyword; ++i)
    if (table[i].nValue == value) return table[i].pwszKeyword;
  return nullptr;
}

uint32_t GetVirtualKeyCode(const char16_t* name) {
  if (!name || !name[0]) return 0;
  // "A"-"Z" and "0"-"9": the code of the upper-case character.
  if (!name[1]) {
    char16_t c = FoldUpper(name[0]);
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return c;
  }
  for (const KeyName& key : kKeyNames)
    if (EqualsNoCase(name, key.name)) return key.code;
  return 0;
}

}  // namespace MSystem
