// Uses one library of the engine alone (the system library's texts):
// prints how many UTF-16 units a few UTF-8 texts take, one outside the BMP.
//   text_units <folder> <work folder>
#include <cstdio>

#include "system/s_string.h"

int main() {
  const char* texts[] = {"plain", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9D\x84\x9E clef"};
  for (const char* utf8 : texts) {
    MSystem::SString text;
    text.SetUTF8(utf8);
    std::printf("%u units\n", text.GetTextLength());
  }
  return 0;
}
