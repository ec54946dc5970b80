// EStreamWideString: a wide string with a read position, the old layer's
// scanner for configuration and description texts. It loads text files in
// the engine's encodings and reads them as words, tokens, lines, characters
// and numbers in radixes 2, 8, 10 and 16.
//
// Layout and rules (after the EWideString fields):
//   m_nPosition       index of the next character to read; 0 <= it <= length
//   m_bitsDelimiter   128 bits, bit c of word c/32: characters below 128
//                     that end a word
//   m_bitsToken       128 bits: characters below 128 that are a token by
//                     themselves
// - Every read stops at the end of the text: a character read there is 0, a
//   text read there is empty, a radix -1; the position never passes the
//   length. A 0 inside the text is an ordinary character (it is <= 0x20).
// - Tokens (SkipToken): a token-set character alone is kind 2; a delimiter
//   starts kind 1, which goes on over further delimiters that are printable
//   ASCII and not token characters; anything else (characters from 0x80 up
//   included) starts a kind-0 word, which goes on over non-delimiters.
// - Numbers: an optional sign, digits and a radix letter after them: H 16,
//   O 8, T 10, B 2 (GetNumberRadix); readers consume that letter.
// - Usage patterns (slots 24-32) are compiled into a tree of EUsage nodes
//   and matched at the position; see e_usage_pattern.h.
// - The virtual operations are declared in their slot order; a derived
//   stream (the XML reader's) overrides SkipToChar and SkipToken, and every
//   operation here reaches them through the virtual call. A class that
//   overrides SkipToken(int32_t*) brings the other overload back with
//   `using EStreamWideString::SkipToken;`.
#pragma once
#include <cstdint>
#include <utility>

#include "zsl/e_ptr_array.h"
#include "zsl/e_stream_buffer.h"
#include "zsl/e_string.h"
#include "zsl/zsl_result.h"

class ZSLFileObject;

class EStreamWideString : public EWideString {
  ZSL_DECLARE_CLASS(EStreamWideString, EWideString)

 public:
  // Token kinds of SkipToken and ReadToken.
  enum : int32_t {
    tokenNone = -1,  // the end of the text: nothing was read
    tokenWord = 0,
    tokenDelimiter = 1,
    tokenSymbol = 2,
  };

  // A node of a compiled usage pattern (e_usage_pattern.h).
  class EUsage;
  // Captured texts, in the order of their "(" in the pattern.
  typedef EObjArray<EWideString> ECaptureArray;

  // The default sets: delimiters are 0x00-0x20, 0x7F and the ASCII
  // punctuation except '?', '@' and '_'; tokens are " ' ( ) , ; < > [ ] { }.
  static constexpr uint32_t kDefaultDelimiters[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
  static constexpr uint32_t kDefaultTokens[4] = {0, 0x58001384, 0x28000000, 0x28000000};

  EStreamWideString();
  EStreamWideString(const EWideString& text);
  EStreamWideString(const char16_t* text);
  EStreamWideString(const char16_t* text, int32_t n);
  // Converted from the ANSI code page; n < 0 up to the terminator.
  EStreamWideString(const char* text, int32_t n);
  // Copies the text, the position and the delimiter set; the token set is
  // the default one.
  EStreamWideString(const EStreamWideString& source);
  ~EStreamWideString() override;

  // Copies the text, the position and both sets.
  EStreamWideString& operator=(const EStreamWideString& source);
  // These set the text and position 0 and keep the sets.
  EStreamWideString& operator=(const EWideString& text);
  EStreamWideString& operator=(const char16_t* text);
  EStreamWideString& operator=(const char* text);

  // Character access.
  uint32_t GetPosition() const { return m_nPosition; }
  // Clamped to the length; returns the new position.
  uint32_t SetPosition(uint32_t position) {
    m_nPosition = position < m_nLength ? position : m_nLength;
    return m_nPosition;
  }
  char16_t GetNextChar() { return m_nPosition < m_nLength ? m_pBuffer[m_nPosition++] : u'\0'; }
  char16_t PeekChar() const { return m_nPosition < m_nLength ? m_pBuffer[m_nPosition] : u'\0'; }
  bool IsEndOfText() const { return m_nPosition >= m_nLength; }
  static bool IsSpaceChar(char16_t c) { return c <= 0x20; }
  bool IsDelimiterChar(char16_t c) const { return c < 128 && (m_bitsDelimiter[c >> 5] >> (c & 31) & 1); }
  bool IsTokenChar(char16_t c) const { return c < 128 && (m_bitsToken[c >> 5] >> (c & 31) & 1); }
  // Replaces the character sets (four 32-bit words each, bit c of word c/32).
  void SetCharacterSets(const uint32_t delimiters[4], const uint32_t tokens[4]);
  // SkipSpace, then consumes and returns the character at the position when
  // it is one of the given ones; 0 otherwise.
  char16_t ExpectChar(const char16_t* characters);
  // Reads one token; true when it equals the text, else false with the
  // position restored.
  bool PassToken(const char16_t* text);

  // Slot 7: the text becomes the single character 0; position 0.
  virtual void ResetText();

  // Slots 8-10: loading from a file's current position to its end. Each
  // returns 0, or 1 when fewer bytes arrive than the file announced (the
  // text is then unchanged); LoadTextFile falls back to the ANSI code page
  // and always succeeds. The same loaders work on any file type with
  // Read(buffer, bytes), GetLength() and GetPosition() through the
  // ...From templates below.
  //
  // LoadTextFile: a name picks the encoding (an unknown name is Shift-JIS);
  // without one, a UTF-16 (FF FE) or UTF-8 (EF BB BF) mark decides and is
  // dropped, else the encoding is detected.
  virtual ZSLResult LoadTextFile(ZSLFileObject* file, const char* encoding = nullptr);
  virtual ZSLResult LoadAnsiTextFile(ZSLFileObject* file);
  virtual ZSLResult LoadUTF16TextFile(ZSLFileObject* file);

  // Slots 11-19: scanning.
  // Over characters <= 0x20; true when the end is reached.
  virtual bool SkipSpace();
  // Past the next CR, LF, CR LF or LF CR; true when the end is reached.
  virtual bool NextLine();
  // Over characters above 0x20; true when the end is reached.
  virtual bool SkipNonSpace();
  // To the next c (left at the position) or the end; returns the position.
  // The mode is for derived streams (1: quoted text with escapes).
  virtual uint32_t SkipToChar(char16_t c, int32_t mode = 0);
  // Passes one token at the position and returns its kind, also stored
  // through kind when given; tokenNone at the end.
  virtual int32_t SkipToken(int32_t* kind);
  virtual int32_t SkipToken();
  // SkipSpace, then the text up to the next character <= 0x20.
  virtual EWideString ReadNonSpace();
  // The text up to the next c (SkipToChar); the c itself is consumed.
  virtual EWideString ReadToChar(char16_t c, int32_t mode = 0);
  // SkipSpace, then the text of one SkipToken; kind -1 and "" at the end.
  virtual EWideString ReadToken(int32_t* kind = nullptr);

  // Slots 20-23: numbers. A radix of 0 takes the number's own radix
  // (GetNumberRadix; plain decimal is 10). A malformed number reads as 0
  // and leaves the position where it was.
  // The radix of the number at the position without consuming it: 16, 8,
  // 10 or 2 for a suffix H, O, T or B, 0 for plain decimal, -1 for none.
  virtual int32_t GetNumberRadix();
  virtual double ReadReal(int32_t radix = 0);
  virtual int64_t ReadInteger(int32_t radix = 0);
  // The low 32 bits of ReadInteger.
  virtual int32_t ReadInteger32(int32_t radix = 0);

  // Slots 24-32: usage patterns. A pattern text is compiled on every call.
  // Operations that fail return a message (null on success), -1 or
  // non-zero, and leave the position where they started.
  // Matches the whole pattern at the position, which then moves past the
  // match. A syntax error returns "書式構文のエラー：" and the compiler's
  // message (in error when given). Captures, when given, are emptied first.
  virtual const char* MatchUsage(const char16_t* pattern, EString* error = nullptr,
                                 ECaptureArray* captures = nullptr);
  // The first position at or after the position where the pattern can
  // start, or -1 (also for a syntax error).
  virtual int32_t FindUsage(const char16_t* pattern, int32_t mode = 0);
  // Writes the text from the position on into output with every match of
  // the pattern replaced by the replacement, its %N% references expanded.
  // Null, or "書式構文のエラー" for a pattern that does not compile. The
  // position does not move.
  virtual const char* ReplaceUsage(EWideString& output, const char16_t* pattern, const char16_t* replacement,
                                   int32_t mode = 0);
  // Replaces every %N% of the text by capture N (nothing for an index out
  // of range or no number) and %% by '%'. Returns 0.
  virtual ZSLResult ExpandReferences(EWideString& text, const ECaptureArray* captures);
  // Matches one node at the position; null or the failure message (built in
  // error when it is given, else a short constant one).
  virtual const char* MatchElement(const EUsage* node, EString* error, ECaptureArray* captures);
  // Matches the node's children from the index on, in order.
  virtual const char* MatchSequence(const EUsage* node, uint32_t first, EString* error, ECaptureArray* captures);
  // The first position at or after the position where the node's children
  // from the index on can start, or -1. Mode 4 and 6 advance the search by
  // tokens; other modes by characters for literals and character sets.
  virtual int32_t FindSequence(const EUsage* node, uint32_t first, int32_t mode);
  // The first position at or after the position where element (the node's
  // child at index) matches, or -1.
  virtual int32_t FindElement(const EUsage* node, uint32_t index, const EUsage* element, int32_t mode);
  // Compiles the pattern from its position to its end into children of the
  // node. 0, or 1 with the message in error and the pattern's position back
  // where it was.
  virtual int32_t CompileUsage(EUsage* node, EStreamWideString& pattern, EString* error);

  // The loaders over any file type. A ZSLFileObject goes through the
  // virtual slots above.
  template <class File>
  ZSLResult LoadTextFileFrom(File* file, const char* encoding = nullptr);
  template <class File>
  ZSLResult LoadAnsiTextFileFrom(File* file);
  template <class File>
  ZSLResult LoadUTF16TextFileFrom(File* file);

 protected:
  // The start of a number: radix (from its suffix when 0), sign and first
  // character; false, with the position put back, when there is none.
  bool BeginNumber(int32_t* radix, bool* negative, char16_t* first);
  // The end of LoadTextFile: drops a UTF-8 mark when no encoding is named,
  // decodes the bytes (named, detected, or the ANSI code page) into the
  // text and sets position 0.
  void DecodeLoadedText(EString& bytes, const char* encoding);
  // Sets the text to the ANSI-code-page conversion of n bytes.
  void SetAnsiText(const char* bytes, uint32_t n);
  // The alternatives of a type-14 node, with empty captures for those that
  // did not match so that capture numbers stay fixed.
  const char* MatchAlternatives(const EUsage* node, EString* error, ECaptureArray* captures);
  // A file that claims more bytes than were asked for is taken at the
  // asked number.
  static uint32_t ClampRead(uint32_t got, uint32_t asked) { return got < asked ? got : asked; }
  static bool IsUtf16Mark(const char* b) {
    return static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xFE;
  }

  uint32_t m_nPosition = 0;
  uint32_t m_bitsDelimiter[4];
  uint32_t m_bitsToken[4];
};

// ---------------------------------------------------------------------------
// Loader templates

template <class File>
ZSLResult EStreamWideString::LoadTextFileFrom(File* file, const char* encoding) {
  if (!file) return ZSL_INVALID_PARAMETER;
  uint32_t length = file->GetLength();
  uint32_t position = file->GetPosition();
  EString bytes;
  if (position < length) {
    // The announced size, read in two steps: the first two bytes, which may
    // be a UTF-16 mark, then the rest (over the mark when it is dropped).
    uint32_t n = length - position;
    char* buffer = bytes.GetBuffer(n);
    uint32_t head = n < 2 ? n : 2;
    uint32_t got = ClampRead(file->Read(buffer, head), head);
    if (got == 2) {
      if (!encoding && IsUtf16Mark(buffer)) {
        encoding = "utf-16";
        got = 0;
      }
      if (n > 2) got += ClampRead(file->Read(buffer + got, n - 2), n - 2);
    }
    bytes.ReleaseBuffer(static_cast<int32_t>(got));
  } else {
    // A file that announces no size (a stream): read to its end.
    char head[2];
    uint32_t got = ClampRead(file->Read(head, 2), 2);
    if (got == 2 && !encoding && IsUtf16Mark(head)) {
      encoding = "utf-16";
      got = 0;
    }
    EStreamBuffer collected(head, got);
    constexpr uint32_t kBlock = 4096;
    for (;;) {
      uint32_t read = ClampRead(file->Read(collected.PutBuffer(kBlock), kBlock), kBlock);
      collected.Flush(read);
      if (read < kBlock) break;
    }
    uint32_t total = collected.GetLength();
    collected.Read(bytes.GetBuffer(total), total);
    bytes.ReleaseBuffer(static_cast<int32_t>(total));
  }
  DecodeLoadedText(bytes, encoding);
  return ZSL_SUCCESS;
}

template <class File>
ZSLResult EStreamWideString::LoadAnsiTextFileFrom(File* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  uint32_t length = file->GetLength();
  uint32_t position = file->GetPosition();
  uint32_t n = position < length ? length - position : 0;
  EString bytes;
  char* buffer = bytes.GetBuffer(n);
  uint32_t got = n ? ClampRead(file->Read(buffer, n), n) : 0;
  if (got < n) return ZSL_FAILURE;
  bytes.ReleaseBuffer(static_cast<int32_t>(n));
  SetAnsiText(bytes.GetString(), n);
  m_nPosition = 0;
  return ZSL_SUCCESS;
}

template <class File>
ZSLResult EStreamWideString::LoadUTF16TextFileFrom(File* file) {
  if (!file) return ZSL_INVALID_PARAMETER;
  uint32_t length = file->GetLength();
  uint32_t position = file->GetPosition();
  uint32_t units = position < length ? (length - position) / 2 : 0;
  // Read aside, so that a short read leaves the text as it was.
  EWideString text;
  char16_t* buffer = text.GetBuffer(units);
  uint32_t got = units ? ClampRead(file->Read(buffer, units * 2), units * 2) : 0;
  if (got < units * 2) return ZSL_FAILURE;
  text.ReleaseBuffer(static_cast<int32_t>(units));
  EWideString::operator=(std::move(text));
  m_nPosition = 0;
  return ZSL_SUCCESS;
}
