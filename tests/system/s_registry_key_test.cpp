/*
 * Checks the registry key class against a registry kept as text in a temporary directory. The
 * fixture names its own directory through an environment variable, so each test starts with an
 * empty store. What a key object writes is checked by reading it back through the class, as raw
 * units through the platform calls, or in the text of a root's .reg file. Opens and deletes answer
 * 0 on success and 1 when the key or value is missing, while numeric reads hand back the caller's
 * default instead.
 */
#include "system/s_registry_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"


namespace s_registry_key_test {
using namespace MSystem;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

constexpr char16_t kKey[] = u"SOFTWARE\\Quillon\\Test";

class RegistryKeyTest : public ::testing::Test {
 protected:
  std::string StoreText(const char* root) {
    std::ifstream in(m_store.Path() + "/" + root + ".reg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Goes round the class under test so that terminators stay visible. It looks only at kKey under
  // HKEY_LOCAL_MACHINE and gives an empty vector when that key cannot be opened.
  std::vector<char16_t> RawValue(const char16_t* name) {
    platform::HKEY key;
    std::vector<char16_t> units;
    if (platform::RegOpenKey(HKEY_LOCAL_MACHINE, kKey, platform::KEY_READ, &key) != platform::REG_OK) return units;
    uint32_t size = 0;
    platform::RegQueryValue(key, name, nullptr, nullptr, &size);
    // The size is in bytes, the vector in 2-byte units: 12 bytes make 6 units.
    units.resize(size / 2);
    platform::RegQueryValue(key, name, nullptr, units.data(), &size);
    platform::RegCloseKey(key);
    return units;
  }
  static std::u16string Text(const SString& s) { return std::u16string(s.GetString(), s.GetTextLength()); }
  // Builds the nested list on the heap, with one inner array per group, kept even when the group
  // is empty. The caller deletes the list.
  static SPendingOperationList* List(std::initializer_list<std::initializer_list<const char16_t*>> groups) {
    auto* list = new SPendingOperationList;
    for (const auto& group : groups) {
      auto* g = new SObjectArray<SString>;
      for (const char16_t* text : group) g->Add(new SString(text));
      list->Add(g);
    }
    return list;
  }

  // Must stay above m_env, whose initialiser takes its path; members are built in this order.
  TempDir m_store;
  ScopedEnv m_env{"QUILLON_REGISTRY_DIR", m_store.Path()};
};

TEST_F(RegistryKeyTest, OpenCreateCloseAndDelete) {
  SRegistryKey key;
  EXPECT_FALSE(key.IsOpen());
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kKey, platform::KEY_READ), 1);
  EXPECT_FALSE(key.IsOpen());

  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, kKey), 0);
  EXPECT_TRUE(key.IsOpen());
  EXPECT_EQ(key.WriteDWord(u"n", 7), 0);

  // A failed open closes the key that was open before.
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", platform::KEY_READ), 1);
  EXPECT_FALSE(key.IsOpen());
  // With no key open a read falls back to its default; 99 differs from the stored 7, so the two
  // cannot be confused.
  EXPECT_EQ(key.ReadDWord(u"n", 99), 99u);

  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, kKey, platform::KEY_READ), 0);
  EXPECT_EQ(key.ReadDWord(u"n", 99), 7u);
  key.CloseKey();
  EXPECT_EQ(SRegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, kKey), 0);
  EXPECT_EQ(SRegistryKey::DeleteKey(HKEY_LOCAL_MACHINE, kKey), 1);
}

// The key is created under the parent given (HKEY_LOCAL_MACHINE was forced before).
TEST_F(RegistryKeyTest, CreateKeyUsesItsParent) {
  SRegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_CURRENT_USER, u"Software\\Quillon"), 0);
  EXPECT_EQ(key.WriteString(u"s", u"x"), 0);
  key.CloseKey();
  EXPECT_NE(StoreText("HKEY_CURRENT_USER").find("[HKEY_CURRENT_USER\\Software\\Quillon]"), std::string::npos);
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, u"Software\\Quillon", platform::KEY_READ), 1);
}

TEST_F(RegistryKeyTest, TypedValues) {
  SRegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, kKey), 0);
  EXPECT_EQ(key.WriteDWord(u"d", 5), 0);
  EXPECT_EQ(key.WriteQWord(u"q", 0x123456789ull), 0);
  EXPECT_EQ(key.WriteDouble(u"f", 2.5), 0);
  EXPECT_EQ(key.WriteString(u"s", u"テキスト"), 0);
  EXPECT_EQ(key.WriteString(u"empty", u""), 0);
  EXPECT_EQ(key.WriteString(u"null", nullptr), 0);
  const unsigned char blob[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(key.WriteBinary(u"b", blob, sizeof blob), 0);

  EXPECT_EQ(key.ReadDWord(u"d", 0), 5u);
  EXPECT_EQ(key.ReadDWord(u"q", 42), 42u);  // 8 bytes do not fit in 4
  EXPECT_EQ(key.ReadQWord(u"d", 0), 5u);    // zero-extended
  EXPECT_EQ(key.ReadQWord(u"q", 0), 0x123456789ull);
  EXPECT_EQ(key.ReadDouble(u"f", 0), 2.5);
  EXPECT_EQ(key.ReadDouble(u"d", -1), -1);  // 4 bytes, not 8
  EXPECT_EQ(key.ReadDouble(u"missing", -2), -2);
  EXPECT_EQ(Text(key.ReadString(u"s")), u"テキスト");
  EXPECT_TRUE(key.ReadString(u"missing").IsNull());
  EXPECT_TRUE(key.ReadString(u"empty").IsEmpty());
  EXPECT_EQ(RawValue(u"empty").size(), 1u);  // the terminator alone: 2 bytes
  // A null text is stored like an empty one, as a lone terminator.
  EXPECT_EQ(RawValue(u"null").size(), 1u);

  SArray<unsigned char> bytes;
  EXPECT_EQ(key.ReadBinary(u"b", bytes), 16u);
  EXPECT_EQ(std::memcmp(bytes.GetData(), blob, 16), 0);
  // A longer array keeps its length and the bytes past the value.
  SArray<unsigned char> longer;
  longer.SetLength(100);
  std::memset(longer.GetData(), 0xEE, 100);
  // The result is the array's length after the read, not the value's size: 100 here, though the
  // value has 16 bytes.
  EXPECT_EQ(key.ReadBinary(u"b", longer), 100u);
  EXPECT_EQ(std::memcmp(longer.GetData(), blob, 16), 0);
  EXPECT_EQ(longer.GetData()[16], 0xEE);
  SArray<unsigned char> none;
  EXPECT_EQ(key.ReadBinary(u"missing", none), 0u);

  EXPECT_EQ(key.DeleteValue(u"d"), 0);
  EXPECT_EQ(key.DeleteValue(u"d"), 1);
  EXPECT_EQ(key.ReadDWord(u"d", 3), 3u);
}

TEST_F(RegistryKeyTest, ListingsAppend) {
  SRegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, kKey), 0);
  SObjectArray<SString> names;
  names.Add(new SString(u"earlier"));
  EXPECT_EQ(key.EnumKeys(names), 0);
  ASSERT_EQ(names.GetLength(), 1u);

  SRegistryKey child;
  ASSERT_EQ(child.CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quillon\\Test\\Beta"), 0);
  // Beta is made first but listed second, which shows that subkeys come back by name and not by
  // creation.
  ASSERT_EQ(child.CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quillon\\Test\\Alpha"), 0);
  EXPECT_EQ(key.WriteDWord(u"one", 1), 0);
  EXPECT_EQ(key.WriteDWord(u"two", 2), 0);
  EXPECT_EQ(key.EnumKeys(names), 0);
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_EQ(Text(*names.GetAt(0)), u"earlier");
  EXPECT_EQ(Text(*names.GetAt(1)), u"Alpha");
  EXPECT_EQ(Text(*names.GetAt(2)), u"Beta");

  SObjectArray<SString> values;
  EXPECT_EQ(key.EnumValues(values), 0);
  ASSERT_EQ(values.GetLength(), 2u);
  EXPECT_EQ(Text(*values.GetAt(0)), u"one");
  EXPECT_EQ(Text(*values.GetAt(1)), u"two");
}

TEST_F(RegistryKeyTest, PendingOperationsStoredForm) {
  struct Case {
    std::initializer_list<std::initializer_list<const char16_t*>> groups;
    // Built with an explicit length because of the NULs inside. Every string ends with one NUL and
    // every group adds another: P and Q as two groups give P,0,0,Q,0,0, six units, and an empty
    // group is a single 0.
    std::u16string stored;
  };
  const Case cases[] = {
      {{{u"P"}, {u"Q"}}, std::u16string(u"P\0\0Q\0\0", 6)},
      {{{u"A", u"B"}}, std::u16string(u"A\0B\0\0", 5)},
      {{{}, {u"C:\\x"}}, std::u16string(u"\0C:\\x\0\0", 7)},
      {{}, std::u16string()},
  };
  for (const Case& c : cases) {
    SRegistryKey key;
    // The key remains from the round before, so CreateKey must also succeed on an existing key,
    // and the write below replaces the earlier value.
    ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, kKey), 0);
    SPendingOperationList* list = List(c.groups);
    EXPECT_EQ(key.WritePendingFileRenameOperations(*list), 0);
    const std::vector<char16_t> raw = RawValue(u"PendingFileRenameOperations");
    EXPECT_EQ(std::u16string(raw.begin(), raw.end()), c.stored);

    SPendingOperationList read;
    read.Add(new SObjectArray<SString>);  // replaced by what is read
    EXPECT_EQ(key.ReadPendingFileRenameOperations(read), 0);
    // For the empty list this expects 0, so the placeholder group must be gone as well.
    ASSERT_EQ(read.GetLength(), list->GetLength());
    for (uint32_t g = 0; g < list->GetLength(); ++g) {
      ASSERT_EQ(read.GetAt(g)->GetLength(), list->GetAt(g)->GetLength());
      for (uint32_t s = 0; s < list->GetAt(g)->GetLength(); ++s)
        EXPECT_EQ(Text(*read.GetAt(g)->GetAt(s)), Text(*list->GetAt(g)->GetAt(s)));
    }
    delete list;
    if (&c == &cases[0]) {
      // The prefix hex(7) marks a multi-string, and the units are listed low byte first: P is 0x50
      // and becomes 50,00.
      EXPECT_NE(StoreText("HKEY_LOCAL_MACHINE").find("hex(7):50,00,00,00,00,00,51,00,00,00,00,00"), std::string::npos);
    }
  }
}

TEST_F(RegistryKeyTest, PendingOperationsEdgeForms) {
  SRegistryKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, kKey), 0);
  SPendingOperationList list;
  list.Add(new SObjectArray<SString>);
  // A missing value fails and leaves the list as it was.
  EXPECT_EQ(key.ReadPendingFileRenameOperations(list), 1);
  EXPECT_EQ(list.GetLength(), 1u);

  // Null groups and strings write nothing.
  SPendingOperationList holes;
  // A null group differs from an empty one: it does not even leave the NUL that an empty group
  // writes.
  holes.Add(nullptr);
  auto* group = new SObjectArray<SString>;
  group->Add(new SString(u"a"));
  group->Add(nullptr);
  holes.Add(group);
  EXPECT_EQ(key.WritePendingFileRenameOperations(holes), 0);
  const std::vector<char16_t> raw = RawValue(u"PendingFileRenameOperations");
  EXPECT_EQ(std::u16string(raw.begin(), raw.end()), std::u16string(u"a\0\0", 3));

  // Units without a closing NUL still end the last string and group.
  const char16_t open[] = {u'a', 0, u'b'};
  // SetValue stores these 6 bytes as given, going past the writer that would add the closing NULs.
  EXPECT_EQ(key.SetValue(u"PendingFileRenameOperations", platform::REG_MULTI_SZ, open, sizeof open), 0);
  EXPECT_EQ(key.ReadPendingFileRenameOperations(list), 0);
  // One NUL between a and b separates strings, not groups, so a single group of two comes back.
  ASSERT_EQ(list.GetLength(), 1u);
  ASSERT_EQ(list.GetAt(0)->GetLength(), 2u);
  EXPECT_EQ(Text(*list.GetAt(0)->GetAt(1)), u"b");
}

}  // namespace
