#include "vantor/vantor_output_stream.h"

#include <cmath>
#include <new>
#include <string>

#include "vantor/vantor_generic_obj.h"

namespace Vantor {

namespace {

// The code point starting at unit i, which advances past it: a high
// surrogate followed by a low one is the pair's code point, any other unit
// (an unpaired surrogate too) stands for its own value.
uint32_t NextCodePoint(const LString& text, size_t& i) {
  uint32_t unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size()) {
    uint32_t low = text[i];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      i++;
      return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return unit;
}

void PutLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int b = 0; b < bytes; b++) out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
}

}  // namespace

uint32_t LOutputStream::WriteBytes(const void* bytes, size_t count) {
  // Texts are capped far below 4 GiB of bytes; a larger count is a bug.
  if (!m_file || count > UINT32_MAX) return 0;
  return m_file->Write(bytes, static_cast<uint32_t>(count));
}

uint32_t LOutputStream::Write(const LString& text) {
  std::string bytes;
  try {
    text.ToMultiByte(bytes);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return WriteBytes(bytes.data(), bytes.size());
}

uint32_t LOutputStringStream::Write(const LString& text) { return LOutputStream::Write(text); }

uint32_t LOutputUTF8Stream::Write(const LString& text) {
  std::string bytes;
  try {
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      uint32_t c = NextCodePoint(text, i);
      if (c < 0x80) {
        bytes.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        bytes.push_back(static_cast<char>(0xC0 | (c >> 6)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        bytes.push_back(static_cast<char>(0xE0 | (c >> 12)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        bytes.push_back(static_cast<char>(0xF0 | (c >> 18)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        bytes.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return WriteBytes(bytes.data(), bytes.size());
}

uint32_t LOutputUTF16Stream::Write(const LString& text) {
  std::string bytes;
  try {
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) PutLittleEndian(bytes, unit, 2);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return WriteBytes(bytes.data(), bytes.size());
}

uint32_t LOutputUTF32Stream::Write(const LString& text) {
  std::string bytes;
  try {
    bytes.reserve(text.size() * 4);
    for (size_t i = 0; i < text.size();) PutLittleEndian(bytes, NextCodePoint(text, i), 4);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return WriteBytes(bytes.data(), bytes.size());
}

std::shared_ptr<LOutputStream> LOutputStream::FromObject(LObject* object) {
  auto* holder = dynamic_cast<LNativeObj*>(object);
  if (!holder) return nullptr;
  std::shared_ptr<Object> native = holder->GetNativeObject();
  return std::dynamic_pointer_cast<LOutputStream>(native);
}

LOutputStream& LOutputStream::operator<<(const LString& text) {
  Write(text);
  return *this;
}

LOutputStream& LOutputStream::operator<<(const char16_t* text) {
  Write(LString(text ? text : u""));
  return *this;
}

LOutputStream& LOutputStream::operator<<(int32_t value) { return *this << static_cast<int64_t>(value); }

LOutputStream& LOutputStream::operator<<(uint32_t value) { return *this << static_cast<int64_t>(value); }

LOutputStream& LOutputStream::operator<<(int64_t value) {
  LString text;
  text.IntegerOf(value, 0, 10);
  Write(text);
  return *this;
}

LOutputStream& LOutputStream::operator<<(double value) {
  LString text;
  FormatStreamNumber(text, value);
  Write(text);
  return *this;
}

void FormatStreamNumber(LString& text, double value) {
  if (std::isinf(value)) {
    text = std::u16string(value < 0 ? u"-inf" : u"inf");
    return;
  }
  text.NumberOf(value, 0, false);
  if (std::isnan(value) || text != u"nan") return;
  // Precision 0 keeps 9 places; fewer places reach larger magnitudes.
  for (int32_t places = 8; places >= 1; places--) {
    text.NumberOf(value, places, false);
    if (text != u"nan") return;
  }
  text.NumberOf(value, 0, true);
}

}  // namespace Vantor
