// A parser narrowed to a range of its text for one compile step.
#pragma once
#include <algorithm>
#include <cstdint>

#include "vantor/vantor_string_parser.h"

namespace Vantor {

// The parser narrowed to [begin, end) and put back on every way out.
class ParserRangeScope {
 public:
  ParserRangeScope(LStringParser& parser, uint32_t begin, uint32_t end)
      : m_parser(parser), m_index(parser.GetIndex()), m_begin(parser.GetBegin()), m_end(parser.GetEnd()) {
    m_parser.SetRange(0, 0xFFFFFFFFu);
    m_parser.SetRange(begin, std::max(begin, end));
    m_parser.SeekIndex(std::min(begin, m_parser.GetEnd()));
  }
  ~ParserRangeScope() {
    m_parser.SetRange(0, 0xFFFFFFFFu);
    m_parser.SetRange(m_begin, m_end);
    m_parser.SeekIndex(m_index);
  }
  ParserRangeScope(const ParserRangeScope&) = delete;
  ParserRangeScope& operator=(const ParserRangeScope&) = delete;

 private:
  LStringParser& m_parser;
  uint32_t m_index;
  uint32_t m_begin;
  uint32_t m_end;
};

}  // namespace Vantor
