// Arbitrary bytes through the system layer's decoders: the encoding guess,
// DecodeText with every code (and one that does not exist), and the Base64,
// hexadecimal and C-escape decoders on the bytes read as UTF-16 units. What
// DecodeText gives is encoded again with the same code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/s_text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  int32_t count = static_cast<int32_t>(size);
  // Exactly the input, so that a read past its end is caught.
  std::vector<uint8_t> bytes(data, data + size);
  MSystem::DetectTextEncoding(bytes.data(), count);
  for (int32_t code = -1; code <= 5; ++code) {
    MSystem::SString text;
    MSystem::DecodeText(text, code, bytes.data(), count);
    MSystem::SArray<unsigned char> again;
    MSystem::EncodeText(again, code, text.GetData(), static_cast<int32_t>(text.GetLength()));
  }
  std::vector<char16_t> units(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) units[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  int32_t n = static_cast<int32_t>(size / 2);
  MSystem::SArray<unsigned char> decoded;
  MSystem::DecodeBase64(decoded, units.data(), n);
  MSystem::DecodeBase64FileName(decoded, units.data(), n);
  MSystem::DecodeHex(decoded, units.data(), n);
  MSystem::SString text;
  MSystem::DecodeCLangString(text, units.data());  // terminated by the extra unit
  MSystem::SString escaped;
  MSystem::EncodeCLangString(escaped, units.data());
  MSystem::DecodeCLangString(text, escaped.GetData());
  MSystem::DecodeCSVString(text);
  return 0;
}
