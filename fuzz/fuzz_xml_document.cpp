// Arbitrary bytes read as an XML document (encoding from the declaration),
// then written, read back from the written text, copied and searched. Every
// step must end without a crash, hang or sanitizer report.
#include <cstddef>
#include <cstdint>

#include "system/s_byte_buffer.h"
#include "system/s_parser_error.h"
#include "system/s_smart_buffer.h"
#include "system/s_xml_document.h"

using namespace MSystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SSmartBuffer input;
  input.Write(data, static_cast<uint32_t>(size));
  input.Seek(0, 0);
  SParserErrorInterface silent;
  SXMLDocument doc;
  doc.ReadDocument(static_cast<SInputStream*>(&input), &silent);

  SString text;
  doc.WriteToString(text);
  SXMLDocument again;
  again.ParseText(text.GetString(), &silent, static_cast<int32_t>(text.GetTextLength()));

  SSmartBuffer output;
  doc.WriteDocument(static_cast<SOutputStream*>(&output));
  SXMLDocument copy(doc);
  copy.FindValueByPath(u"a\\b\\c");
  copy.GetContentsText();
  if (SXMLDocument* first = copy.GetChildAt(0)) {
    first->GetAttrInteger(u"x", 0);
    first->GetAttrLiteralReal(u"x", 0);
    first->WriteElement(static_cast<SOutputStream*>(&output), -1, 0);
  }
  return 0;
}
