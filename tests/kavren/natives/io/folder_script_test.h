// The file class tests' machine with a fresh folder: scripts name files in
// it by "$", and files can be written there directly.
#pragma once
#include <fstream>
#include <string>

#include "../natives_test_support.h"
#include "support/temp_dir.h"
#include "system/s_string.h"

namespace natives_test {

class FolderScriptTest : public NativesMachineTest {
 protected:
  // The script text with every "$" replaced by the folder's path.
  std::u16string RunIn(const std::string& script) {
    std::string text;
    for (char c : script) text += c == '$' ? dir.Path() : std::string(1, c);
    MSystem::SString s;
    s.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
    return Run(s.GetString());
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.Path() + "/" + name, std::ios::binary) << bytes;
  }
  TempDir dir;
};

}  // namespace natives_test
