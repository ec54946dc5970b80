// Arbitrary UTF-16 units parsed as an HTTP date; the parse must end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "system/s_http_file_interface.h"

using namespace MSystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SString text;
  char16_t* units = text.GetBuffer(static_cast<uint32_t>(size / 2));
  if (size / 2) std::memcpy(units, data, size / 2 * 2);
  text.ReleaseBuffer(static_cast<int32_t>(size / 2));
  SDateTime date{};
  SHttpFileInterface::ParseHTTPDate(date, text.GetString());
  // The same bytes as narrow text, where day and month names are likelier.
  SString narrow(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  SHttpFileInterface::ParseHTTPDate(date, narrow.GetString());
  return 0;
}
