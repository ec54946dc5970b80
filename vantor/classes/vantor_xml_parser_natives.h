// The native methods of the script class XMLDocParser (derived from
// StringParser): a native-object holder whose native object is a shared
// LXMLDocParserObj, the reader and writer with the text of the errors
// reported. The records are linked at start-up as
// "XMLDocParser_<binding name>".
#pragma once
#include <cstddef>

#include "vantor/vantor_native_func.h"
#include "vantor/vantor_xml_parser.h"

namespace Vantor {

class LXMLDocParserObj : public LXMLDocParser {
 public:
  LXMLDocParserObj() = default;
  // Everything, the error text included.
  LXMLDocParserObj& operator=(const LXMLDocParserObj& other) {
    LXMLDocParser::operator=(other);
    m_errorText = other.m_errorText;
    return *this;
  }

  // Counts the error, then appends the message and a line feed.
  void OnError(const LString& message) override;

  LString m_errorText;
};

// The records, in the order of the class's methods.
const LNativeFuncRecord* XMLDocParserNativeRecords(size_t& count);

}  // namespace Vantor
