#include "system/s_stream.h"

#include "system/s_text_encoding.h"

namespace MSystem {

ZSL_IMPLEMENT_NAMED_CLASS(SInputStream, "MSystem::SInputStream")
ZSL_IMPLEMENT_NAMED_CLASS(SOutputStream, "MSystem::SOutputStream")

uint32_t SOutputStream::WriteText(const char16_t* text, int32_t length, int32_t encoding) {
  SArray<unsigned char> bytes;
  int32_t count = EncodeText(bytes, encoding, text, length);
  return Write(bytes.GetData(), static_cast<uint32_t>(count));
}

uint32_t SOutputStream::WriteText(const SString& text, int32_t encoding) {
  return WriteText(text.GetString(), static_cast<int32_t>(text.GetLength()), encoding);
}

}  // namespace MSystem
