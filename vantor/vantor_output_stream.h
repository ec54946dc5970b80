// Text output streams: each turns the strings written to it into the bytes
// of one fixed encoding and hands them to a byte file, one file Write per
// text, with no terminator, no byte-order mark and no line-end translation.
//
//   LOutputUTF8Stream    code points, 1-4 bytes each (an unpaired surrogate
//                        is the three-byte form of its own value)
//   LOutputUTF16Stream   the stored code units, little-endian
//   LOutputUTF32Stream   code points, 4 bytes each, little-endian
//   LOutputStringStream  code page 932 ('?' for what it lacks); the base
//                        class writes the same
//
// A stream is held by a shared pointer and shares ownership of its file,
// which therefore stays open while any stream over it lives. The file never
// changes after construction. Streams take no locks: one thread at a time.
#pragma once
#include <cstdint>
#include <memory>

#include "vantor/vantor_file.h"
#include "vantor/vantor_string.h"

namespace Vantor {

class LObject;

class LOutputStream : public Object {
 public:
  // file must not be null (the creators check it first).
  explicit LOutputStream(std::shared_ptr<LPureFile> file) : m_file(std::move(file)) {}
  ~LOutputStream() override = default;

  // Encodes text and writes it with one file Write; the count the file
  // reports written (a short write is not detected).
  virtual uint32_t Write(const LString& text);

  // A new owner of the stream's file.
  std::shared_ptr<LPureFile> GetFile() const { return m_file; }

  // The stream a script native holder keeps, else null.
  static std::shared_ptr<LOutputStream> FromObject(LObject* object);

  LOutputStream& operator<<(const LString& text);
  // Null is the empty text.
  LOutputStream& operator<<(const char16_t* text);
  LOutputStream& operator<<(int32_t value);
  LOutputStream& operator<<(uint32_t value);
  LOutputStream& operator<<(int64_t value);
  // At most 9 digits after the point, no exponent (see FormatStreamNumber).
  LOutputStream& operator<<(double value);

 protected:
  // Writes the bytes in one call (also when there are none).
  uint32_t WriteBytes(const void* bytes, size_t count);

  std::shared_ptr<LPureFile> m_file;
};

class LOutputUTF8Stream : public LOutputStream {
 public:
  using LOutputStream::LOutputStream;
  uint32_t Write(const LString& text) override;
};

class LOutputUTF16Stream : public LOutputStream {
 public:
  using LOutputStream::LOutputStream;
  uint32_t Write(const LString& text) override;
};

class LOutputUTF32Stream : public LOutputStream {
 public:
  using LOutputStream::LOutputStream;
  uint32_t Write(const LString& text) override;
};

class LOutputStringStream : public LOutputStream {
 public:
  using LOutputStream::LOutputStream;
  uint32_t Write(const LString& text) override;
};

// The text of a double as the streams write it: NumberOf with precision 0
// and no exponent. Where that would be "nan" for a finite value (from about
// 9.2e9) the largest lower precision that gives digits is taken, and beyond
// every fixed form the exponent form (1e20 "1.E+20"); infinities are "inf"
// and "-inf".
void FormatStreamNumber(LString& text, double value);

}  // namespace Vantor
