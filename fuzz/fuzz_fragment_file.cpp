// Arbitrary bytes as a fragment description and its pieces: the text up to
// the first 0 byte is the description "d.xml", the rest is the data of every
// piece file it names (raw or velka coded). The file is opened through
// SFragmentFileOpener, read to the end in odd steps, sought back and read
// again through a duplicate. Reads must end, stay inside the length and
// never pass it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/s_fragment_file.h"
#include "system/s_smart_buffer.h"
#include "system/s_string_parser.h"
#include "system/s_xml_document.h"

using namespace MSystem;

namespace {

// Coded pieces may expand far beyond the input; larger declared sizes are
// skipped so the run measures the reader, not the allocator.
constexpr int64_t kMaxCodedSize = 4 << 20;

class BlobOpener : public SFileOpener {
 public:
  BlobOpener(const uint8_t* description, size_t descriptionSize, const uint8_t* data, size_t dataSize)
      : m_description(description), m_descriptionSize(descriptionSize), m_data(data), m_dataSize(dataSize) {}
  SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    bool isDescription = path && SString::CompareText(path, u"d.xml") == 0;
    const uint8_t* bytes = isDescription ? m_description : m_data;
    size_t size = isDescription ? m_descriptionSize : m_dataSize;
    auto* file = new SSmartBuffer;
    if (size) file->Write(bytes, static_cast<uint32_t>(size));
    file->Seek(0, 0);
    return file;
  }
  bool IsExistingFile(const char16_t*) override { return true; }
  int32_t GetFileStatus(const char16_t*, FILE_STATUS&) override { return 1; }
  void ListFiles(SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(SObjectArray<SString>&, const char16_t*) override {}

 private:
  const uint8_t* m_description;
  size_t m_descriptionSize;
  const uint8_t* m_data;
  size_t m_dataSize;
};

class Quiet : public SParserErrorInterface {
 public:
  void OnError(SStringParser&, const char16_t*) override {}
  void OnWarning(SStringParser&, const char16_t*) override {}
};

// False when a coded piece declares more than kMaxCodedSize.
bool CodedSizesAreSmall(const uint8_t* text, size_t size) {
  SSmartBuffer file;
  if (size) file.Write(text, static_cast<uint32_t>(size));
  file.Seek(0, 0);
  SXMLDocument document;
  Quiet quiet;
  document.ReadDocument(&file, &quiet);
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    SXMLDocument* list = document.GetChildAt(i);
    if (!list || list->GetTagType() != SXMLDocument::tagElement) continue;
    for (uint32_t k = 0; k < list->GetChildCount(); ++k) {
      SXMLDocument* piece = list->GetChildAt(k);
      if (!piece || piece->GetTagType() != SXMLDocument::tagElement) continue;
      const SString* encode = piece->GetAttribute(u"encode");
      const SString* sizeText = piece->GetAttribute(u"size");
      if (!encode || !sizeText || *encode != u"velka") continue;
      SStringParser parser(*sizeText);
      int32_t numberClass = parser.IsNumber(0);
      if (numberClass != SStringParser::numberInvalid && parser.NextInteger(numberClass) > kMaxCodedSize) return false;
    }
  }
  return true;
}

void ReadToEnd(SFileInterface* file, uint32_t step) {
  static uint8_t buffer[70000];
  uint64_t length = file->GetLength();
  uint64_t total = file->GetPosition();
  for (;;) {
    uint32_t got = file->Read(buffer, step);
    if (got > step) std::abort();
    if (got == 0) break;
    total += got;
    if (total > length || file->GetPosition() > length) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  size_t descriptionSize = zero ? static_cast<size_t>(zero - data) : size;
  const uint8_t* pieces = zero ? zero + 1 : data + size;
  size_t piecesSize = static_cast<size_t>(data + size - pieces);
  if (!CodedSizesAreSmall(data, descriptionSize)) return 0;

  SFragmentFileOpener opener(new BlobOpener(data, descriptionSize, pieces, piecesSize));
  SFileInterface* file = opener.OpenFile(u"d.xml", openRead | openShareRead);
  if (!file) return 0;
  ReadToEnd(file, 4093);
  uint64_t length = file->GetLength();
  if (file->Seek(static_cast<int64_t>(length / 2), 0) > length) std::abort();
  SFileInterface* copy = file->Duplicate();
  static_cast<SFragmentFile*>(file)->SetCacheLimit(1);
  ReadToEnd(file, 65537);
  ReadToEnd(copy, 7);
  if (copy->Seek(-1, 2) > length) std::abort();
  delete file;
  ReadToEnd(copy, 1000);
  delete copy;
  return 0;
}
