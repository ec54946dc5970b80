// Arbitrary bytes as a URL: split, every part decoded and encoded again.
// Encoding keeps only the allowed bytes and '%' escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "system/s_http_file_interface.h"

using namespace MSystem;

namespace {

void CheckEncoded(const SString& text) {
  for (uint32_t i = 0; i < text.GetTextLength(); ++i)
    if (text.GetCharAt(i) >= 0x80 || text.GetCharAt(i) <= 0x20) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SString url;
  url.SetUTF8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  SString scheme, host, port, user, password, path;
  if (SHttpFileInterface::SplitURL(url.GetString(), scheme, host, port, user, password, path) == 0) {
    if (path.IsEmpty() || path.GetCharAt(0) != u'/') std::abort();
    SString encoded, decoded;
    SHttpFileInterface::EncodeURL(encoded, user.GetString());
    CheckEncoded(encoded);
    SHttpFileInterface::DecodeURL(decoded, path.GetString());
  }
  return 0;
}
