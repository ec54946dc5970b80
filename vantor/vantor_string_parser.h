// The tokeniser of the Vantor runtime: a string with a current index and a
// parse range.
//
// Invariants: end <= length (only SetRange, OnModified, copy assignment and
// the constructors change it); the current character is the unit at index
// when index < end, else 0 ("at the end"; index may lie beyond end, and
// every comparison with end is unsigned). begin is kept but never read by
// the reading operations. The operations call one another through the
// virtual slots, so a derived class's white-space skipping (the comments
// of LSourceFile) applies to all of them.
//
// Token classes: 0 nothing (end of the range), 1 word, 2 number (a word
// starting with '0'-'9'), 3 symbol.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vantor/vantor_string.h"

namespace Vantor {

class LDirectory;
class LNamespace;
class LPrototype;
class LPureFile;
class LType;
class LVirtualMachine;

class LStringParser : public LString {
 public:
  // Where a text position lies: 1-based line, index of its first character,
  // index just after its separator (or the text length).
  struct LineInfo {
    int64_t line;
    int64_t start;
    int64_t end;
  };
  static_assert(sizeof(LineInfo) == 24, "scripts receive LineInfo as 24 bytes");

  enum TokenClass : int32_t { tokenNothing = 0, tokenWord = 1, tokenNumber = 2, tokenSymbol = 3 };

  LStringParser() = default;
  LStringParser(const char16_t* text);
  explicit LStringParser(const LString& text);
  LStringParser(const LStringParser& other) = default;
  // The text, then the position: the copy stands where the source stood.
  LStringParser& operator=(const LStringParser& other);
  ~LStringParser() override = default;

  void OnModified() override;

  // Slots in order after OnModified.
  virtual bool PassSpace();
  virtual bool PassSpaceInLine();
  virtual int32_t PassToken();
  virtual int32_t NextToken(LString& token);
  virtual char16_t NextStringTermBy(LString& text, const std::function<bool(char16_t)>& isTerminator);
  virtual char16_t NextStringTermBySpace(LString& text);
  virtual char16_t NextStringTermByChars(LString& text, const char16_t* terminators);
  virtual char16_t NextLine(LString& line);
  virtual bool PassEnclosedString(char16_t closing, const char16_t* stops);
  virtual bool NextEnclosedString(LString& text, char16_t closing, const char16_t* stops);
  virtual char16_t PassExpression(const char16_t* terminators, const char16_t* stops);
  virtual char16_t PassStatement();
  virtual LString GetFileName() const;
  virtual std::shared_ptr<LDirectory> GetDirectory() const;

  uint32_t GetIndex() const { return m_index; }
  uint32_t GetBegin() const { return m_begin; }
  uint32_t GetEnd() const { return m_end; }
  // Clamped to the text; an end of 0xFFFFFFFF is the end of the text.
  void SetRange(uint32_t begin, uint32_t end);
  void SeekIndex(uint32_t index) { m_index = index; }
  uint32_t SkipIndex(int32_t delta);
  char16_t CurrentChar() const { return m_index < m_end ? (*this)[m_index] : 0; }

  char16_t CheckNextChars(const char16_t* set);
  char16_t HasNextChars(const char16_t* set);
  bool HasNextString(const char16_t* text);
  bool SeekString(const char16_t* text);
  bool HasNextToken(const char16_t* text);

  static bool IsCharSpace(char16_t c) { return c <= 0x20 || c == 0xA0 || c == 0xFEFF; }
  static bool IsCharNumber(char16_t c) { return c >= u'0' && c <= u'9'; }
  static bool IsCharSeparator(char16_t c) { return c < 128 && (s_separatorMask[c >> 5] >> (c & 31) & 1); }
  static bool IsCharSingleToken(char16_t c) { return c < 128 && (s_singleTokenMask[c >> 5] >> (c & 31) & 1); }
  static bool IsCharInSet(char16_t c, const char16_t* set);
  static bool IsValidSymbolName(const char16_t* text);

  // Backslash escapes of string literals. count 0: up to the terminator.
  static LString EncodeStringLiteral(const char16_t* text, uint32_t count = 0);
  static LString DecodeStringLiteral(const char16_t* text, uint32_t count = 0);

  LineInfo FindLineContainingIndexAt(uint32_t index, char16_t separator = u'\n') const;

  // Reading a whole text file (decoded by its byte-order mark or content).
  bool LoadTextFile(const char16_t* path, LDirectory* directory);
  bool ReadTextFile(const std::shared_ptr<LPureFile>& file);

  // Type expressions. scopes: the namespaces the current scope searches
  // (null entries skipped; the global namespace is searched last). Every
  // failure of NextTypeExpr restores the index; with report off nothing is
  // reported, a non-positive array length counts as 1 and a missing type
  // leaves the type unchanged. Nesting beyond 64 levels fails as a missing
  // type.
  bool NextTypeExpr(LType& type, bool report, LVirtualMachine* machine, const std::vector<LNamespace*>* scopes,
                    bool allowArrays, bool allowInstantiation);
  // Resolves a name already read (with '.'/"::" continuations and generic
  // arguments); reports only msgGenericInGenericArgument and what the arguments report.
  bool ParseTypeName(LType& type, bool report, const LString& name, LVirtualMachine* machine,
                     const std::vector<LNamespace*>* scopes, uint32_t modifiers, bool allowInstantiation);
  // "<" type {"," type} ">", the instance name "base<T1,T2>".
  bool ParseGenericArgs(std::vector<LType>& types, LString& instanceName, bool report, const LString& baseName,
                        LVirtualMachine* machine, const std::vector<LNamespace*>* scopes);
  // "type(args)[captures] [const] Owner".
  bool ParsePrototype(LPrototype& prototype, bool report, LVirtualMachine* machine,
                      const std::vector<LNamespace*>* scopes);

  // Bit (c mod 32) of word (c / 32) stands for code unit c.
  static const uint32_t s_separatorMask[4];
  static const uint32_t s_singleTokenMask[4];

 protected:
  uint32_t m_index = 0;
  uint32_t m_begin = 0;
  uint32_t m_end = 0;
};

}  // namespace Vantor
