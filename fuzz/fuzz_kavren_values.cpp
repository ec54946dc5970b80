// Arbitrary bytes as serialised Kavren values: with the first byte even,
// the rest is read as value records one after another (ReadValue); odd,
// the rest is decoded as text, parsed as XML and every top-level element
// read as a value element (ReadValueElement). A value read back is written
// again in both forms. Reading must end in bounded memory, give values or
// null, and free everything.
#include <cstddef>
#include <cstdint>

#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_system_classes.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_memory_file.h"
#include "system/s_parser_error.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"
#include "system/s_xml_document.h"

namespace {

Kavren::KSVirtualMachine* g_machine = nullptr;
Kavren::KSContext* g_context = nullptr;

void WriteBack(Kavren::KSObject* value) {
  MSystem::SSmartBuffer bytes;
  Kavren::KSObject::WriteValue(value, g_context, &bytes);
  MSystem::SXMLDocument element;
  Kavren::KSObject::WriteValueElement(g_context, value, &element);
  g_context->ReleaseObject(value);
  g_context->ClearException();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  g_machine = new Kavren::KSVirtualMachine;
  g_machine->Initialize(0x01);
  g_context = new Kavren::KSContext(g_machine, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  if ((data[0] & 1) == 0) {
    MSystem::SMemoryReferenceFile file;
    file.AttachMemory(const_cast<uint8_t*>(data + 1), static_cast<uint32_t>(size - 1));
    for (int records = 0; records < 64 && file.GetPosition() < file.GetLength(); ++records) {
      const uint64_t before = file.GetPosition();
      WriteBack(Kavren::KSObject::ReadValue(g_context, &file));
      if (file.GetPosition() <= before) break;
    }
    return 0;
  }
  const int32_t count = static_cast<int32_t>(size - 1);
  int32_t encoding = count > 0 ? MSystem::DetectTextEncoding(data + 1, count) : MSystem::encodingUTF8;
  if (encoding < 0) encoding = MSystem::encodingUTF8;
  MSystem::SString text;
  MSystem::DecodeText(text, encoding, data + 1, count);
  MSystem::SXMLDocument document;
  MSystem::SParserErrorInterface quiet;
  document.ParseText(text.GetString(), &quiet, static_cast<int32_t>(text.GetTextLength()));
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = document.GetChildAt(i);
    if (child && child->GetTagType() == MSystem::SXMLDocument::tagElement)
      WriteBack(Kavren::KSObject::ReadValueElement(g_context, child));
  }
  return 0;
}
