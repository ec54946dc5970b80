// Arbitrary bytes read as a text file (encoding guessed) and walked with
// every kind of step the string parser offers: tokens, elements, lines,
// numbers, number arrays, comma-separated lines; then matched against a few
// fixed usage patterns and used as a format text. Each walk must end and
// stay inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "system/s_byte_buffer.h"
#include "system/s_parser_error.h"
#include "system/s_string_format.h"
#include "system/s_string_parser.h"
#include "system/s_usage_matcher.h"

using namespace MSystem;

namespace {

void Check(const SStringParser& p) {
  if (p.GetPosition() > p.GetTextLength()) std::abort();
}

// Runs step until the end, forcing one unit of progress where a step made
// none.
template <class Step>
void Walk(SStringParser& p, Step step) {
  p.SetPosition(0);
  while (!p.IsEnd()) {
    uint32_t before = p.GetPosition();
    step();
    Check(p);
    if (p.GetPosition() == before) p.NextChar();
  }
}

const char16_t* const kPatterns[] = {
    u"(%t) = (%x);",
    u"[&!if& (%t)] {a (%t)|b (%s) c|<0-9>*} %n\\",
    u"(%s)\\",
    u"%c; (<-;>*)* (&+end&)",
    u"%s[()]* {(%t)|%x}",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  SByteBuffer bytes;
  bytes.SetLength(static_cast<uint32_t>(size));
  if (size) bytes.WriteAt(0, data, static_cast<uint32_t>(size));
  SStringParser p;
  p.ReadTextFile(&bytes, -1);
  Check(p);

  SString out;
  Walk(p, [&] { p.NextToken(out); });
  Walk(p, [&] { p.ReadElement(out, static_cast<uint32_t>(size & 0x13)); });
  Walk(p, [&] { p.ReadLine(out); });
  Walk(p, [&] { p.ReadWordOrQuoted(out, 0); });
  Walk(p, [&] { p.ReadUntil(out, u";,)", 0x10); });
  Walk(p, [&] {
    int32_t numberClass = 0;
    p.ReadInteger(&numberClass, 0x08);
    p.ReadReal(&numberClass, size & 1 ? 0x04 : 0);
    if (numberClass == -1) p.SkipToken();
  });
  Walk(p, [&] {
    int64_t integers[4];
    double reals[4];
    p.NextIntegerArray(integers, 4, 0, u",");
    p.NextHexIntegerArray(integers, 4, u" ");
    p.NextRealArray(reals, 4, 0x08, nullptr);
    p.SkipElement(0);
  });
  SObjectArray<SString> fields;
  Walk(p, [&] { p.ParseCommaSeparatedValues(fields); });
  uint32_t index = p.GetTextLength() / 2;
  p.GetLineString(out, index);

  SUsageMatcher matcher;
  SParserErrorLogger logger;
  SUsageMatcher::Captures captures;
  for (const char16_t* pattern : kPatterns) {
    p.SetPosition(0);
    matcher.Parse(p, pattern, &captures, &logger);
    Check(p);
    p.SetPosition(0);
    for (int32_t type = 4; type <= 6; ++type) {
      int32_t found = matcher.FindNext(p, type);
      if (found > static_cast<int32_t>(p.GetTextLength())) std::abort();
    }
  }
  // The text as a pattern, on itself.
  SStringParser self(p);
  self.SetPosition(0);
  matcher.Parse(self, p.GetString(), &captures, &logger);

  SStringFormatArgList arguments;
  arguments.AddInteger(-42);
  arguments.AddReal(2.5);
  arguments.AddString(u"text");
  p.FormatString(out, arguments);
  return 0;
}
