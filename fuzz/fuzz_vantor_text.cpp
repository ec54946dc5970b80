// Vantor texts from arbitrary bytes: decoded as a text file (through a
// memory file that sometimes hides its length), tokenised to the end and
// passed as statements with comments gathered; string literals encoded and
// decoded back; numbers read and written; placeholders formatted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vantor/vantor_text_file.h"
#include "vantor_memory_file.h"

using Vantor::LString;
using Vantor::LStringParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = std::make_shared<MemoryFile>(std::string(reinterpret_cast<const char*>(data), size),
                                           size % 2 ? -1 : -2);
  Vantor::LSourceFile source;
  if (!source.ReadTextFile(file)) std::abort();

  LString token;
  while (source.NextToken(token) != 0) {
  }
  source.SeekIndex(0);
  while (source.GetIndex() < source.GetEnd()) {
    uint32_t before = source.GetIndex();
    source.PassStatement();
    if (source.GetIndex() == before) source.SkipIndex(1);
  }
  source.FindLineContainingIndexAt(source.GetLength() / 2);

  const LString& text = source;
  uint32_t length = static_cast<uint32_t>(text.size());
  if (length) {
    LString encoded = LStringParser::EncodeStringLiteral(text.data(), length);
    LString decoded = LStringParser::DecodeStringLiteral(encoded.data(), static_cast<uint32_t>(encoded.size()));
    if (decoded != text) std::abort();
    LStringParser::DecodeStringLiteral(text.data(), length);
  }

  bool has = false;
  int32_t radix = size ? static_cast<int32_t>(data[0] % 40) : 10;
  int64_t integer = text.AsInteger(&has, radix);
  double number = text.AsNumber(&has);
  LString written;
  written.IntegerOf(integer, size > 1 ? static_cast<int8_t>(data[1]) : 0, radix);
  written.NumberOf(number, size > 2 ? static_cast<int8_t>(data[2]) : 0, size > 3 && (data[3] & 1));
  std::vector<LString> values{LString(u"a"), LString(u"b")};
  LString::Format(text.c_str(), values);
  return 0;
}
