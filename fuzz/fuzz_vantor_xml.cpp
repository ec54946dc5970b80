// The lenient XML reader on arbitrary text, then the writer on what it
// read. The first byte picks the strict-text flag (bit 0), the text's form
// (bit 1: UTF-16 units, else UTF-8 bytes) and the line width (bits 2-7,
// times 4); the rest is the text. The tree is written with an empty and
// with a null indent, and each output is read again. Every node must be
// freed once the tree is dropped.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vantor/vantor_xml_parser.h"

using namespace Vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool strict = data[0] & 1;
  const int32_t width = (data[0] >> 2) * 4;
  LString text;
  if (data[0] & 2) {
    std::vector<uint16_t> units((size - 1) / 2);
    for (size_t i = 0; i < units.size(); i++) units[i] = uint16_t(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    text.FromUTF16(units);
  } else {
    text.FromUTF8(data + 1, size - 1);
  }
  const int64_t live = Object::LiveBlocks();
  {
    LXMLDocParser parser(text.c_str());
    parser.SetStrictText(strict);
    LXMLNodePtr document = parser.ParseDocument();
    if (!document || parser.GetErrorCount() < 0) std::abort();
    for (const char16_t* indent : {u"", static_cast<const char16_t*>(nullptr)}) {
      const LString written = LXMLDocParser::SerializeToString(document.get(), width, indent);
      LXMLDocParser again(written.c_str());
      again.SetStrictText(strict);
      again.ParseDocument();
    }
  }
  if (Object::LiveBlocks() != live) std::abort();
  return 0;
}
