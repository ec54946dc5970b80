#include "system/s_http_file_interface.h"

#include <cstring>

#include "system/s_string_parser.h"
#include "system/s_text_encoding.h"

namespace MSystem {

SFILE_IMPLEMENT_NAMED_CLASS(SHttpFileInterface, "MSystem::SHttpFileInterface")

uint64_t SHttpFileInterface::GetLength() {
  uint64_t length = 0;
  return QueryContentLength(length) == 0 ? length : ~uint64_t{0};
}

int32_t SHttpFileInterface::QueryContentCharset(SString& charset) {
  SString type;
  if (int32_t result = QueryContentType(type)) return result;
  int32_t semicolon = type.Find(u';');
  if (semicolon < 0) return 1;
  SStringParser parser(type);
  parser.SetPosition(static_cast<uint32_t>(semicolon));
  if (parser.PassCharIn(u";") != u';' || !parser.HasNextToken(u"charset") || parser.PassCharIn(u"=") != u'=')
    return 1;
  SString value;
  if (!parser.NextStringTermBySpace(value) || value.IsEmpty()) return 1;
  charset = value;
  return 0;
}

int32_t SHttpFileInterface::OpenRequest(const char16_t* url, const char16_t* userAgent, const void* body,
                                        int32_t size, const char16_t* contentType, uint32_t connectFlags) {
  int32_t result;
  if (body && size != 0) {
    if ((result = SetRequest(url, u"POST"))) return result;
    if ((result = SetSendData(body, size))) return result;
    SString line(u"Content-Type: ");
    line += contentType ? contentType : u"application/x-www-form-urlencoded; charset=utf-8";
    if ((result = AddHeader(line.GetString()))) return result;
  } else if ((result = SetRequest(url, u"GET"))) {
    return result;
  }
  if (userAgent) {
    SString line(u"User-Agent: ");
    line += userAgent;
    if ((result = AddHeader(line.GetString()))) return result;
  }
  if ((result = Connect(connectFlags))) return result;
  return SendRequest();
}

int32_t SHttpFileInterface::SetSendText(const char16_t* text, int32_t encoding) {
  SArray<unsigned char> bytes;
  int32_t count = EncodeText(bytes, encoding, text ? text : u"", -1);
  return SetSendData(bytes.GetData() ? bytes.GetData() : reinterpret_cast<const unsigned char*>(""), count);
}

// ---------------------------------------------------------------- URLs

int32_t SHttpFileInterface::SplitURL(const char16_t* url, SString& scheme, SString& host, SString& port,
                                     SString& user, SString& password, SString& path) {
  SString text(url ? url : u"");
  int32_t mark = text.Find(u"://");
  if (mark < 0) return 1;
  scheme = text.Left(static_cast<uint32_t>(mark));
  uint32_t hostStart = static_cast<uint32_t>(mark) + 3;
  int32_t slash = text.Find(u'/', hostStart);
  SString hostPart = slash < 0 ? text.Middle(hostStart) : text.Middle(hostStart, slash - static_cast<int32_t>(hostStart));
  path = slash < 0 ? SString() : text.Middle(static_cast<uint32_t>(slash));
  if (path.IsEmpty()) path = u"/";
  int32_t at = hostPart.Find(u'@');
  if (at >= 0) {
    int32_t colon = hostPart.Find(u':');
    if (colon >= 0 && colon < at) {
      DecodeURL(user, hostPart.Left(static_cast<uint32_t>(colon)).GetString());
      DecodeURL(password, hostPart.Middle(static_cast<uint32_t>(colon) + 1, at - colon - 1).GetString());
    } else {
      DecodeURL(user, hostPart.Left(static_cast<uint32_t>(at)).GetString());
      password = u"";
    }
    hostPart = hostPart.Middle(static_cast<uint32_t>(at) + 1);
  } else {
    user = u"";
    password = u"";
  }
  int32_t colon = hostPart.Find(u':');
  if (colon >= 0) {
    port = hostPart.Middle(static_cast<uint32_t>(colon) + 1);
    host = hostPart.Left(static_cast<uint32_t>(colon));
  } else {
    port = u"";
    host = hostPart;
  }
  return 0;
}

void AppendUTF8(SArray<unsigned char>& bytes, const char16_t* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t c = text[i];
    if (SString::IsHighSurrogate(c) && i + 1 < count && SString::IsLowSurrogate(text[i + 1]))
      c = SString::CombineSurrogates(c, text[++i]);
    if (c < 0x80) {
      bytes.Add(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
      bytes.Add(static_cast<unsigned char>(0xC0 | c >> 6));
      bytes.Add(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      bytes.Add(static_cast<unsigned char>(0xE0 | c >> 12));
      bytes.Add(static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)));
      bytes.Add(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else {
      bytes.Add(static_cast<unsigned char>(0xF0 | c >> 18));
      bytes.Add(static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F)));
      bytes.Add(static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F)));
      bytes.Add(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    }
  }
}

namespace {

int32_t HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes that stay as they are in an encoded URL.
bool IsKeptURLByte(unsigned char c) {
  static const char kMarks[] = ";:/?=&$-_.+!*'(),\"";
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  for (const char* m = kMarks; *m; ++m)
    if (static_cast<unsigned char>(*m) == c) return true;
  return false;
}

}  // namespace

void SHttpFileInterface::DecodeURL(SString& out, const char16_t* text) {
  SArray<unsigned char> bytes;
  AppendUTF8(bytes, text ? text : u"", SString::GetTextLength(text ? text : u""));
  const unsigned char* in = bytes.GetData();
  uint32_t n = bytes.GetLength(), w = 0;
  SArray<unsigned char> decoded;
  decoded.SetLength(n);
  unsigned char* o = decoded.GetData();
  for (uint32_t i = 0; i < n;) {
    unsigned char c = in[i++];
    if (c == '%' && i < n && HexValue(in[i]) >= 0) {
      int32_t value = HexValue(in[i++]);
      if (i < n && HexValue(in[i]) >= 0) value = value * 16 + HexValue(in[i++]);
      c = value == 0 ? '%' : static_cast<unsigned char>(value);
    }
    o[w++] = c;
  }
  DecodeText(out, encodingUTF8, o, static_cast<int32_t>(w));
}

void SHttpFileInterface::EncodeURL(SString& out, const char16_t* text) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  out = u"";
  SArray<unsigned char> bytes;
  AppendUTF8(bytes, text ? text : u"", SString::GetTextLength(text ? text : u""));
  for (uint32_t i = 0; i < bytes.GetLength(); ++i) {
    unsigned char c = bytes[i];
    if (IsKeptURLByte(c)) {
      out.AppendChar(static_cast<char16_t>(c));
    } else {
      out.AppendChar(u'%');
      out.AppendChar(kHex[c >> 4]);
      out.AppendChar(kHex[c & 15]);
    }
  }
}

// ---------------------------------------------------------------- dates

namespace {

int32_t FindName(const char16_t* text, const char* const* names, int32_t count) {
  if (!text) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (SString::CompareTextNoCase(SString(names[i]).GetString(), text) == 0) return i;
  return -1;
}

const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

int32_t SHttpFileInterface::FindDayOfWeek(const char16_t* text, bool abbreviated) {
  return FindName(text, abbreviated ? kShortDays : kDays, 7);
}

int32_t SHttpFileInterface::FindMonth(const char16_t* text) {
  int32_t i = FindName(text, kMonths, 12);
  return i < 0 ? -1 : i + 1;
}

int32_t SHttpFileInterface::ParseHTTPDate(SDateTime& date, const char16_t* text) {
  SStringParser parser(text ? text : u"");
  auto integer = [&parser]() { return static_cast<uint16_t>(parser.NextInteger(SStringParser::numberDefault)); };
  auto sign = [&parser](char16_t c) {
    const char16_t set[2] = {c, 0};
    return parser.PassCharIn(set) == c;
  };
  auto month = [&parser]() {
    SString token;
    parser.NextToken(token);
    return static_cast<uint16_t>(FindMonth(token.GetString()));
  };
  auto clock = [&]() {
    date.hour = integer();
    if (!sign(u':')) return false;
    date.minute = integer();
    if (!sign(u':')) return false;
    date.second = integer();
    return true;
  };
  parser.SkipSpace();
  SString word;
  parser.NextToken(word);
  int32_t day = FindDayOfWeek(word.GetString(), true);
  if (day >= 0) {
    date.dayOfWeek = static_cast<uint16_t>(day);
    if (sign(u',')) {  // Sun, 06 Nov 1994 08:49:37 GMT
      date.day = integer();
      date.month = month();
      date.year = static_cast<int16_t>(integer());
      if (!clock()) return 1;
    } else {  // Sun Nov  6 08:49:37 1994
      date.month = month();
      date.day = integer();
      if (!clock()) return 1;
      date.year = static_cast<int16_t>(integer());
    }
    date.millisecond = 0;
    return 0;
  }
  day = FindDayOfWeek(word.GetString(), false);
  if (day < 0) return 1;
  // Sunday, 06-Nov-94 08:49:37 GMT
  if (!sign(u',')) return 1;
  date.day = integer();
  if (!sign(u'-')) return 1;
  date.month = month();
  if (!sign(u'-')) return 1;
  int64_t year = parser.NextInteger(SStringParser::numberDefault);
  // Unsigned arithmetic: a year of any size wraps like the other fields.
  date.year = static_cast<int16_t>(static_cast<uint64_t>(year) + (year >= 80 ? 1900u : 2000u));
  date.dayOfWeek = static_cast<uint16_t>(day);
  if (!clock()) return 1;
  date.millisecond = 0;
  return 0;
}

int32_t SHttpFileInterface::PrepareSendData(const SString& verb, SArray<unsigned char>& body, const void* bytes,
                                            int32_t count, SString& lengthLine) {
  if (verb.CompareNoCase(u"POST") != 0) return 1;
  if (!bytes) count = 0;
  else if (count < 0) count = static_cast<int32_t>(std::strlen(static_cast<const char*>(bytes)));
  body.SetLength(static_cast<uint32_t>(count));
  if (count) std::memcpy(body.GetData(), bytes, static_cast<size_t>(count));
  lengthLine = u"Content-Length: ";
  lengthLine += SString(static_cast<int64_t>(count), 0, 10);
  return 0;
}

int32_t SHttpFileInterface::StoreHeader(SStrSortObjectArray<SString>& headers, const char16_t* line) {
  if (!line) return 1;
  SString text(line);
  int32_t colon = text.Find(u':');
  if (colon < 0) return 1;
  headers.SetAt(text.Left(static_cast<uint32_t>(colon)).GetString(), new SString(text));
  return 0;
}

}  // namespace MSystem
