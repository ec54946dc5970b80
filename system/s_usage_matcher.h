// MSystem::SUsageMatcher: matches text against a usage pattern (書式).
//
// A pattern compiles into a tree of SUsageElement nodes; the root and each
// alternative of a "{...|...}" are sequences (type 15), a "[...]" group
// holds its elements as children (13), and "{...}" holds one sequence per
// alternative (14). Pattern syntax, element by element:
//   white space     2  skips white space
//   word            0  the next token equals it (&!text& ignores case)
//   &text& &+text&  1  the next units equal it (&+ ignores ASCII case);
//                      also \u (one unit) and %HH (the unit with that code)
//   %c u            3  moves to the next u, not passing it
//   %t %s %x %n     4 5 6 7: a token; any text (searched unit or token-wise);
//                      any text (searched element-wise); a decimal number
//   \ at the end    8  only white space may remain
//   <set> <-set>*   9  one unit of the set (or of its complement); with '*'
//                      after the '>' one or more
//   *               10 the element before it again, as often as it can
//   ( )             11 12 a capture of the text between them
//
// Captures keep fixed numbers: an optional group that fails, and every
// alternative that is not the one taken, add one empty capture for each
// capture inside them. Matching never moves the parser on failure; searches
// leave it where it was. Groups nest at most kMaxNesting deep, which bounds
// the recursion of compiling and matching; searches nest at most
// kMaxSeekDepth deep. A search remembers the states it has settled, so
// patterns of many alternatives or empty groups take polynomial time.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_parser_error.h"
#include "system/s_string.h"
#include "system/s_string_parser.h"
#include "zsl/zsl_object.h"

namespace MSystem {

struct SUsageElement {
  enum : int32_t {
    typeToken = 0,
    typeLiteral = 1,
    typeSpace = 2,
    typeSeekChar = 3,
    utWildCardToken = 4,
    utWildCardUsage = 5,
    utWildCardExpression = 6,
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
    flagNoCase = 0x1,
    flagNegate = 0x2,
    flagRepeat = 0x4,
  };

  SUsageElement(int32_t elementType, SUsageElement* parentElement) : type(elementType), parent(parentElement) {}
  // Type, flags, parent, text and set; not the children.
  SUsageElement(const SUsageElement& other);
  SUsageElement& operator=(const SUsageElement&) = delete;

  // 1 for a capture start, else the sum over the children.
  int32_t CountCaptures() const;
  // The child's index, or -1.
  int32_t IndexOfChild(const SUsageElement* child) const { return children.IndexOf(child); }
  bool IsMember(char16_t unit) const;
  void AddMember(char16_t unit);

  int32_t type;
  uint32_t flags = 0;
  SUsageElement* parent;
  SString text;
  uint32_t set[4] = {0, 0, 0, 0};
  SObjectArray<SUsageElement> children;
};

class SUsageMatcher : public ZSLObject {
  ZSL_DECLARE_CLASS(SUsageMatcher, ZSLObject)
 public:
  using Captures = SObjectArray<SString>;
  // Nesting of groups and alternatives a pattern may have.
  static constexpr int32_t kMaxNesting = 200;
  // Nested searches (SeekWildcardEnd within SeekElement) before a search
  // gives up with -1.
  static constexpr int32_t kMaxSeekDepth = 1000;
  // Elements one match or search may try (repetitions nested in
  // repetitions multiply); past it the match fails and the search gives -1.
  static constexpr uint32_t kMaxSteps = uint32_t{1} << 20;

  SUsageMatcher() = default;
  SUsageMatcher(const SUsageMatcher&) = delete;
  SUsageMatcher& operator=(const SUsageMatcher&) = delete;
  ~SUsageMatcher() override;

  // Results are 0 matched, 1 not (or a compile error); searches give a
  // position or -1. Captures and receiver may be null.
  virtual int32_t Parse(SStringParser& parser, const char16_t* pattern, Captures* captures,
                        SParserErrorInterface* receiver);
  virtual int32_t Find(SStringParser& parser, const char16_t* pattern, int32_t wildcardType,
                       SParserErrorInterface* receiver);
  virtual int32_t SetUsage(const char16_t* pattern, SParserErrorInterface* receiver);
  virtual void ClearUsage();
  virtual int32_t ParseNext(SStringParser& parser, Captures* captures, SParserErrorInterface* receiver);
  virtual int32_t FindNext(SStringParser& parser, int32_t wildcardType);
  virtual int32_t MatchElement(SStringParser& parser, SUsageElement* element, Captures* captures,
                               SParserErrorInterface* receiver);
  virtual int32_t MatchSequence(SStringParser& parser, SUsageElement* element, int32_t first, Captures* captures,
                                SParserErrorInterface* receiver);
  virtual int32_t SeekWildcardEnd(SStringParser& parser, SUsageElement* element, int32_t index,
                                  int32_t wildcardType);
  virtual int32_t SeekElement(SStringParser& parser, SUsageElement* element, int32_t index, SUsageElement* child,
                              int32_t wildcardType);

  // Matches text against "pass (%t)\"; the token after "pass" becomes the
  // only capture.
  static int32_t ParsePassCommand(const char16_t* text, Captures& captures);

  SUsageElement* GetRoot() const { return m_pRoot; }
  bool IsCompiled() const { return m_nCompiled != 0; }

 private:
  // Results of the searches of one outermost search, so that a state met
  // again by another path (alternatives or empty groups in a row) is not
  // searched again.
  struct SeekMemo;

  SUsageElement* m_pRoot = nullptr;
  int32_t m_nCompiled = 0;
  int32_t m_nSeekDepth = 0;
  uint32_t m_nSteps = 0;
  SeekMemo* m_pSeekMemo = nullptr;
};

}  // namespace MSystem
