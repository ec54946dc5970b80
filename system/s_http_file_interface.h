// MSystem::SHttpFileInterface: a file that is one HTTP exchange. The caller
// sets the URL, verb, headers and body, connects and sends, queries the
// status and the response headers, then reads the body through the input
// stream. Slots after the file interface's 22:
//   23 SetRequest 24 SetSendData 25 AddHeader 26 Connect 27 SendRequest
//   28 QueryStatusCode 29 QueryContentLength 30 QueryContentType
//   31 QueryContentCharset 32 QueryContentTransferEncoding
//   33 QueryContentDate 34 QueryContentLastModified 35 OpenRequest
//   36 SetSendText
// Results are 0 for success and 1 for failure unless stated. The static
// helpers (URL splitting, percent coding, HTTP dates) serve every
// implementation.
#pragma once
#include <cstdint>

#include "system/s_date_time.h"
#include "system/s_file_interface.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MSystem {

class SHttpFileInterface : public SFileInterface {
  ZSL_DECLARE_CLASS(SHttpFileInterface, SFileInterface)
 public:
  // Connect's flag: bypass caches.
  static constexpr uint32_t connectReload = 0x01;

  bool IsSeekable() override { return false; }
  // QueryContentLength's value, or all bits set when it has none.
  uint64_t GetLength() override;
  uint64_t Seek(int64_t, int32_t) override { return ~uint64_t{0}; }
  uint64_t GetPosition() override { return ~uint64_t{0}; }
  int32_t SetEndOfFile() override { return 1; }
  uint32_t Write(const void*, uint32_t) override { return 0; }

  virtual int32_t SetRequest(const char16_t* url, const char16_t* verb) = 0;
  // count < 0: bytes is a zero-terminated text.
  virtual int32_t SetSendData(const void* bytes, int32_t count) = 0;
  virtual int32_t AddHeader(const char16_t* line) = 0;
  virtual int32_t Connect(uint32_t flags) = 0;
  virtual int32_t SendRequest() = 0;
  virtual int32_t QueryStatusCode(int32_t& status) { return Unused(status); }
  virtual int32_t QueryContentLength(uint64_t& length) { return Unused(length); }
  virtual int32_t QueryContentType(SString& type) { return Unused(type); }
  virtual int32_t QueryContentCharset(SString& charset);
  virtual int32_t QueryContentTransferEncoding(SString& encoding) { return Unused(encoding); }
  virtual int32_t QueryContentDate(SDateTime& date) { return Unused(date); }
  virtual int32_t QueryContentLastModified(SDateTime& date) { return Unused(date); }
  // A GET, or a POST when body is given with a non-zero size; then Connect
  // and SendRequest. Returns the first failing step's result.
  virtual int32_t OpenRequest(const char16_t* url, const char16_t* userAgent, const void* body, int32_t size,
                              const char16_t* contentType, uint32_t connectFlags);
  virtual int32_t SetSendText(const char16_t* text, int32_t encoding);

  // ---- helpers
  // 1 (outputs untouched) without "://". Host part "user:password@host:port".
  static int32_t SplitURL(const char16_t* url, SString& scheme, SString& host, SString& port, SString& user,
                          SString& password, SString& path);
  static void EncodeURL(SString& out, const char16_t* text);
  static void DecodeURL(SString& out, const char16_t* text);
  // RFC 1123, RFC 850 and asctime forms; the zone is ignored.
  static int32_t ParseHTTPDate(SDateTime& date, const char16_t* text);
  // 0-6 (Sunday 0) for "Sunday".."Saturday", or with abbreviated for
  // "Sun".."Sat"; else -1.
  static int32_t FindDayOfWeek(const char16_t* text, bool abbreviated = false);
  // 1-12 for "Jan".."Dec", else -1.
  static int32_t FindMonth(const char16_t* text);

  // What the requests share: a POST's body and its Content-Length line
  // (1 for other verbs; a negative count measures a zero-terminated
  // text), and a header line stored under its name ("Name: value"; 1
  // without a colon).
  static int32_t PrepareSendData(const SString& verb, SArray<unsigned char>& body, const void* bytes, int32_t count,
                                 SString& lengthLine);
  static int32_t StoreHeader(SStrSortObjectArray<SString>& headers, const char16_t* line);

 private:
  template <class T>
  static int32_t Unused(T&) {
    return 1;
  }
};

// Bytes of text as UTF-8, a surrogate pair as one 4-byte sequence (a lone
// surrogate as three bytes).
void AppendUTF8(SArray<unsigned char>& bytes, const char16_t* text, uint32_t count);

}  // namespace MSystem
