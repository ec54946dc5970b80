// Usage patterns: a small pattern language over the tokens and characters
// of an EStreamWideString, compiled into a tree of EUsage nodes that the
// stream's slots 24-32 match, search for and replace with.
//
// Pattern syntax (node type in brackets):
//   word            [0]  the next token equals the word
//   &!text&         [0]  the same, ASCII letters without case
//   &text&          [1]  the next characters equal the text ("&+text&":
//                        without case); \c and %HH (two hexadecimal digits,
//                        the second upper case) are one-character literals
//   spaces          [2]  skip spaces; always matches
//   %c<char>        [3]  move to the next <char> (not consumed)
//   %t              [4]  skip one token
//   %s, %x          [5, 6] any text (characters) or any tokens, up to where
//                        the rest of the pattern matches
//   %n              [7]  a decimal number: sign, spaces, digits
//   \ at the end    [8]  only spaces until the end of the text
//   <set>, <-set>   [9]  one character of the set (or not of it); "<set>*"
//                        one or more. Ranges a-z, \c, %HH inside
//   *               [10] repeats the element before it while it matches
//   ( )             [11, 12] a capture
//   [ ... ]         [13] an optional group
//   { a | b }       [14] alternatives, each a sequence [15]
// The root and every alternative are sequences (type 15). An unclosed
// literal, set, group or alternative runs to the end of the pattern,
// without its last character. Inside groups and alternatives brackets of
// the same kind nest, and every '|' inside braces separates alternatives.
//
// Node invariants:
// - A node owns its children (it is their array); m_pParent is the node
//   whose children hold it, null for the root.
// - A character set keeps the characters below 0x80 in m_bitsSet and the
//   others in m_strText.
// - Nesting is at most kMaxDepth levels, so matching recursion is bounded.
#pragma once
#include <cstdint>

#include "zsl/e_ptr_array.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/e_string.h"

class EStreamWideString::EUsage : public EObjArray<EStreamWideString::EUsage> {
 public:
  enum : int32_t {
    typeToken = 0,
    typeLiteral = 1,
    typeSpace = 2,
    typeToChar = 3,
    typeSkipToken = 4,
    typeAnyText = 5,
    typeAnyTokens = 6,
    typeNumber = 7,
    typeEnd = 8,
    typeCharSet = 9,
    typeRepeat = 10,
    typeCaptureBegin = 11,
    typeCaptureEnd = 12,
    typeOptional = 13,
    typeAlternatives = 14,
    typeSequence = 15,
  };
  enum : uint32_t {
    flagIgnoreCase = 1,  // types 0 and 1
    flagNegated = 2,     // type 9
    flagRepeated = 4,    // type 9
  };
  static constexpr uint32_t kMaxDepth = 200;

  explicit EUsage(int32_t type = typeSequence, EUsage* parent = nullptr);
  EUsage(const EUsage&) = delete;
  EUsage& operator=(const EUsage&) = delete;
  ~EUsage() override;

  // A new child of this node; the process ends when memory runs out.
  EUsage* AddChild(int32_t type);
  EUsage* GetChild(uint32_t index) const { return GetAt(index); }
  // Membership in a character set.
  bool Contains(char16_t c) const;
  void AddToSet(char16_t c);
  // The "(" in this node's subtree.
  uint32_t CountCaptures() const;
  // Levels above this node.
  uint32_t GetDepth() const;

  int32_t m_nType;
  uint32_t m_nFlags = 0;
  EUsage* m_pParent;
  EWideString m_strText;
  uint32_t m_bitsSet[4] = {0, 0, 0, 0};
};
