// A program of its own character set: compiled with the default flags
// (UTF-8 narrow literals) and <chrono>, against the installed engine. Text
// reaches the engine as u"" literals or UTF-8 through SString::SetUTF8, and
// comes back as UTF-8 through ToUTF8; the engine's narrow texts (code page
// 932) come out through ToMultiByteString. A clean run writes nothing to
// standard error.
//   utf8_host <folder> <work folder>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "system/s_string.h"
#include "system/s_system.h"

namespace {

std::string Utf8(const MSystem::SString& text) {
  MSystem::SArray<unsigned char> bytes = text.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// The engine's strings and arrays live in its heaps: all of them go before
// MSystem::Finalize.
int Run() {
  int status = 0;
  // The same texts as UTF-8 literals and as UTF-16 literals.
  const char* utf8[] = {"café", "日本語"};
  const char16_t* utf16[] = {u"café", u"日本語"};
  for (int i = 0; i < 2; ++i) {
    MSystem::SString fromUtf8;
    fromUtf8.SetUTF8(utf8[i]);
    MSystem::SString fromUtf16(utf16[i]);
    if (fromUtf8 != fromUtf16) status = 1;
    const bool back = Utf8(fromUtf8) == utf8[i];
    if (!back) status = 1;
    std::printf("%s: %u units, back as UTF-8 %s\n", utf8[i], fromUtf8.GetTextLength(),
                back ? "the same" : "DIFFERENT");
  }
  // A character outside the BMP: two units (a surrogate pair) either way.
  MSystem::SString clef;
  clef.SetUTF8("𝄞 clef");
  if (clef != MSystem::SString(u"𝄞 clef")) status = 1;
  std::printf("𝄞 clef: %u units\n", clef.GetTextLength());
  // Code page 932, the engine's narrow texts: "日本語" is six bytes there.
  MSystem::SString japanese(u"日本語");
  MSystem::SArray<unsigned char> cp932 = japanese.ToMultiByteString();
  const unsigned char expected[] = {0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea};
  const bool same =
      cp932.GetLength() >= sizeof(expected) && std::memcmp(cp932.GetData(), expected, sizeof(expected)) == 0;
  std::printf("code page 932: %s\n", same ? "93 fa 96 7b 8c ea" : "OTHER BYTES");
  if (!same) status = 1;
  return status;
}

}  // namespace

int main() {
  const auto start = std::chrono::steady_clock::now();
  // Quiet: the start-up report is written only when asked for (QUILLON_TRACE).
  MSystem::Initialize();
  const int status = Run();
  // <chrono> compiles and runs beside the engine's headers.
  const bool forward = std::chrono::steady_clock::now() >= start;
  MSystem::Finalize();
  return status != 0 || !forward ? 1 : 0;
}
