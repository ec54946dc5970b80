/*
 * Tests ERegistryKey on top of a registry kept as a text file, one per root key, in a folder named
 * by an environment variable. Each test first builds a Registry, which points that variable at a
 * fresh folder, and only then opens or creates keys. Values go in through the class and are
 * checked two ways: read back through a key, and as the exact text in the file. Later tests damage
 * the file by hand and let two processes write to it at once.
 */
#include "support/test_data.h"
#include "zsl/e_registry_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/forked_child.h"
#include "support/debug_capture.h"
#include "support/temp_dir.h"
#include "support/utf8.h"

namespace e_registry_key_test {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ザルヴェン";

// A registry folder of its own, optionally seeded with the fixture file.
class Registry {
 public:
  // The old value is kept with a separate flag, because a variable that was unset must be removed
  // again afterwards and not set to an empty string.
  explicit Registry(bool seeded = false) {
    if (const char* old = getenv("QUILLON_REGISTRY_DIR")) m_old = old, m_had = true;
    setenv("QUILLON_REGISTRY_DIR", m_dir.Path().c_str(), 1);
    if (seeded) {
      std::filesystem::copy_file(TestDataPath("registry/HKEY_LOCAL_MACHINE.reg"), File());
    }
  }
  // The destructor body runs before the members are destroyed, so the variable stops naming the
  // temporary folder before m_dir goes.
  ~Registry() {
    if (m_had) setenv("QUILLON_REGISTRY_DIR", m_old.c_str(), 1);
    else unsetenv("QUILLON_REGISTRY_DIR");
  }
  std::string File() const { return m_dir.Path() + "/HKEY_LOCAL_MACHINE.reg"; }
  // Reads in binary so that searches for "\n" match the bytes on disk; a file that does not exist
  // yet gives an empty string.
  std::string Read() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
  // Splitting on newlines drops the information whether the last line ended in one.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::stringstream s(Read());
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir m_dir;
  std::string m_old;
  bool m_had = false;
};

std::string Text(const EString& s) { return std::string(s.GetString(), s.GetLength()); }


TEST(ERegistryKey, ReadsTheInstallFolderAndWritesTheVersion) {
  Registry registry(true);
  std::vector<std::string> before = registry.Lines();
  ERegistryKey key;
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS), ZSL_SUCCESS);
  EXPECT_TRUE(key.IsOpen());
  EXPECT_EQ(Text(key.ReadString("InstallLocation", "")), "C:\\Games\\Zalven");
  EXPECT_EQ(Text(key.ReadString("DisplayName", "")), "ザルヴェン");  // Shift-JIS again
  EXPECT_EQ(Text(key.ReadString("Missing", "default")), "default");
  EXPECT_EQ(Text(key.ReadString("Missing", nullptr)), "");

  ASSERT_EQ(key.WriteString("DisplayVersion", "1.01"), ZSL_SUCCESS);
  EXPECT_EQ(Text(key.ReadString("displayversion", "")), "1.01");
  std::vector<std::string> expected = before;
  // Pins the line the write should change. Comparing all lines afterwards shows that the new value
  // replaced the old one in place, with nothing else added, lost or moved.
  ASSERT_EQ(expected[5], "\"DisplayVersion\"=\"1.00\"");
  expected[5] = "\"DisplayVersion\"=\"1.01\"";
  EXPECT_EQ(registry.Lines(), expected);
}

TEST(ERegistryKey, OpeningClosesTheHeldKeyAndMissingKeysStayClosed) {
  Registry registry(true);
  ERegistryKey key;
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zalven", KEY_ALL_ACCESS), ZSL_SUCCESS);
  HKEY first = key.GetHandle();
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ), ZSL_SUCCESS);
  // Closing the old handle must fail, which shows that the second open released it and did not
  // hand out the same handle value again.
  EXPECT_EQ(platform::RegCloseKey(first), platform::REG_ERROR_INVALID_HANDLE);  // closed by the second open

  HKEY second = key.GetHandle();
  // The held key is released even when the new open fails, so the object ends up closed and not on
  // its former key.
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", KEY_ALL_ACCESS), ZSL_FAILURE);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(platform::RegCloseKey(second), platform::REG_ERROR_INVALID_HANDLE);
  // Value operations on a key that is not open fail and read the defaults.
  EXPECT_EQ(key.WriteDWord("x", 1), ZSL_FAILURE);
  EXPECT_EQ(key.ReadDWord("x", 7u), 7u);
  EXPECT_EQ(key.CloseKey(), ZSL_SUCCESS);
  // A key missing from the file is not made by opening it.
  EXPECT_EQ(registry.Read().find("Missing"), std::string::npos);
}

TEST(ERegistryKey, ValuesOfEveryTypeRoundTripThroughTheFile) {
  Registry registry;
  ERegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon\\Test", KEY_ALL_ACCESS), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteDWord("DWord", 0xDEADBEEF), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteQWord("QWord", 0x0123456789ABCDEFull), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteDouble("Double", 1.5), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteString("String", "ゲーム \"1\""), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteString("Empty", ""), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteBinary("Binary", "\x01\x02\x03", 3), ZSL_SUCCESS);

  std::string text = registry.Read();
  // The 64-bit value is stored lowest byte first, so 0x01 comes last. The double 1.5 has the bit
  // pattern 0x3FF8000000000000 and is written as plain bytes in the same order. Adding the newline
  // to each search makes sure nothing follows the expected text.
  for (const std::string& line : {std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillon\\Test]"),
                                  std::string("\"DWord\"=dword:deadbeef"),
                                  std::string("\"QWord\"=hex(b):ef,cd,ab,89,67,45,23,01"),
                                  std::string("\"Double\"=hex:00,00,00,00,00,00,f8,3f"),
                                  U8(u8"\"String\"=\"ゲーム \\\"1\\\"\""), std::string("\"Empty\"=\"\""),
                                  std::string("\"Binary\"=hex:01,02,03")})
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line;

  // A fresh key object reads everything back from the file.
  ERegistryKey reader;
  ASSERT_EQ(reader.OpenKey(HKEY_LOCAL_MACHINE, "software\\quillon\\test", KEY_READ), ZSL_SUCCESS);
  EXPECT_EQ(reader.ReadDWord("DWord", 0), 0xDEADBEEFu);
  EXPECT_EQ(reader.ReadQWord("QWord", 0), 0x0123456789ABCDEFull);
  EXPECT_EQ(reader.ReadDouble("Double", 0), 1.5);
  EXPECT_EQ(Text(reader.ReadString("String", "")), "ゲーム \"1\"");
  EXPECT_EQ(Text(reader.ReadString("Empty", "default")), "");
  uint32_t size = 0;
  // Null type and data pointers ask for the size alone. An empty string still stores its
  // terminator, so it differs from a missing value, which would have given the default above.
  ASSERT_EQ(platform::RegQueryValue(reader.GetHandle(), "Empty", nullptr, nullptr, &size), platform::REG_OK);
  EXPECT_EQ(size, 1u);  // one NUL

  // Reads of a value of another size give the default, or widen.
  EXPECT_EQ(reader.ReadDouble("DWord", 2.5), 2.5);
  // Eight stored bytes are not cut down to four; the caller gets the default. The other way round,
  // four bytes widen to eight with zeros, and 0xDEADBEEF, whose top bit is set, shows that no sign
  // is carried over.
  EXPECT_EQ(reader.ReadDWord("QWord", 9u), 9u);
  EXPECT_EQ(reader.ReadQWord("DWord", 9u), 0xDEADBEEFull);
  EXPECT_EQ(reader.ReadDWord("Missing", 9u), 9u);
  EXPECT_EQ(reader.ReadDouble("Missing", 2.5), 2.5);
  EXPECT_EQ(reader.WriteDWord("x", 1), ZSL_FAILURE);  // opened for reading only

  EXPECT_EQ(key.DeleteValue("DWord"), ZSL_SUCCESS);
  // The reader was opened before the deletion and still sees it, so an open key does not answer
  // from values copied at open time.
  EXPECT_EQ(reader.ReadDWord("DWord", 9u), 9u);
  EXPECT_EQ(key.DeleteValue("DWord"), ZSL_FAILURE);
  // Keys go from the innermost outwards: a key with a subkey is refused, and its subkey can be
  // deleted.
  EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon"), ZSL_FAILURE);  // has a subkey
  EXPECT_EQ(ERegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon\\Test"), ZSL_SUCCESS);
  EXPECT_EQ(reader.OpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon\\Test", KEY_READ), ZSL_FAILURE);
}

TEST(ERegistryKey, BinaryValuesMoveTheGivenNumberOfBytes) {
  Registry registry;
  ERegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillon", KEY_ALL_ACCESS), ZSL_SUCCESS);
  // Heap buffers of the exact size: a fixed 8-byte move would overrun them.
  std::unique_ptr<unsigned char[]> three(new unsigned char[3]{7, 8, 9});
  ASSERT_EQ(key.WriteBinary("Three", three.get(), 3), ZSL_SUCCESS);
  ASSERT_EQ(key.WriteBinary("Twelve", "0123456789ab", 12), ZSL_SUCCESS);
  // A null pointer is accepted together with a size of 0 and creates an empty value.
  ASSERT_EQ(key.WriteBinary("None", nullptr, 0), ZSL_SUCCESS);

  std::unique_ptr<unsigned char[]> out(new unsigned char[3]{0, 0, 0});
  EXPECT_EQ(key.ReadBinary("Three", out.get(), 3), 3u);
  EXPECT_EQ(memcmp(out.get(), "\x07\x08\x09", 3), 0);
  // Twelve bytes do not fit into three, so the result is 0 and the buffer keeps its former bytes;
  // the value is not cut to fit.
  EXPECT_EQ(key.ReadBinary("Twelve", out.get(), 3), 0u);  // does not fit
  EXPECT_EQ(memcmp(out.get(), "\x07\x08\x09", 3), 0);
  char big[16];
  EXPECT_EQ(key.ReadBinary("Twelve", big, sizeof(big)), 12u);
  EXPECT_EQ(std::string(big, 12), "0123456789ab");
  // An empty value also returns 0, so the count alone does not tell it from a value that is too
  // large or from a null buffer.
  EXPECT_EQ(key.ReadBinary("None", big, sizeof(big)), 0u);
  EXPECT_EQ(key.ReadBinary("Twelve", nullptr, 16), 0u);
  EXPECT_NE(registry.Read().find("\"Three\"=hex:07,08,09\n"), std::string::npos);
}

TEST(ERegistryKey, ACorruptFileIsReportedAndLeftUntouched) {
  Registry registry(true);
  ERegistryKey key;
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS), ZSL_SUCCESS);
  // Cut off inside the quoted text of a value.
  std::string damaged = registry.Read();
  // Keeps the text up to "Zal", so the file ends inside the quotes, with no closing quote and no
  // newline.
  damaged.resize(damaged.find("Zalven\"") + 3);
  registry.Write(damaged);

  // The capture has to start before the calls that fail, since their messages are what the last
  // check looks at.
  DebugCapture capture;
  EXPECT_EQ(key.WriteString("DisplayVersion", "1.01"), ZSL_FAILURE);
  EXPECT_EQ(Text(key.ReadString("InstallLocation", "none")), "none");
  // The failed write must not save what little could be parsed, because that would lose the rest
  // of the file.
  EXPECT_EQ(registry.Read(), damaged);
  EXPECT_NE(capture.Text().find("HKEY_LOCAL_MACHINE.reg: line 7"), std::string::npos) << capture.Text();
}

TEST(ERegistryKey, TwoProcessesWritingTheSameKeyKeepBothValues) {
  Registry registry(true);
  constexpr int kValues = 10;
  // Parent and child write values of their own to the same key at once.
  auto writer = [](const char* prefix) {
    int failures = 0;
    ERegistryKey key;
    failures += key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_ALL_ACCESS) != ZSL_SUCCESS;
    for (int i = 0; i < kValues; ++i)
      failures += key.WriteDWord((prefix + std::to_string(i)).c_str(), static_cast<uint32_t>(i)) != ZSL_SUCCESS;
    return failures;
  };
  {
    // The child starts before the parent's own writes so that the two can overlap. A writer that
    // saved an older copy of the file would wipe out values of the other one.
    platform::ForkedChild child([&] { return writer("Child"); });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(writer("Parent"), 0);
    EXPECT_EQ(child.Wait(), 0);
  }

  ERegistryKey key;
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ), ZSL_SUCCESS);
  // The default of 999 lies outside the written range 0 to 9, so a lost value cannot pass for a
  // stored one.
  for (const char* p : {"Child", "Parent"})
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(key.ReadDWord((p + std::to_string(i)).c_str(), 999u), static_cast<uint32_t>(i)) << p << i;
  // A value from the seeded file must survive all twenty writes too.
  EXPECT_EQ(Text(key.ReadString("InstallLocation", "")), "C:\\Games\\Zalven");
}

}  // namespace e_registry_key_test
