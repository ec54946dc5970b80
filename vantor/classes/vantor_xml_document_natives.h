// The native methods of the script class XMLDocument: a native-object
// holder whose native object is a shared LXMLDocument node. The records are
// linked at start-up as "XMLDocument_<binding name>".
#pragma once
#include <cstddef>
#include <memory>

#include "vantor/vantor_native_func.h"

namespace Vantor {

class LContext;
class LXMLDocument;

// The 32 records, in the order of the class's methods.
const LNativeFuncRecord* XMLDocumentNativeRecords(size_t& count);

// A new object of the machine's class "XMLDocument" holding node (none
// when node is null), as the result of the running native; a null result
// when the class is missing.
void ReturnXMLDocument(LContext& context, std::shared_ptr<LXMLDocument> node);

}  // namespace Vantor
