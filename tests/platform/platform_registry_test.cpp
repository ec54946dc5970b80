/*
 * Checks a registry that is kept as text, one .reg file for each root key, by comparing both the
 * answers of the Reg calls and the bytes of the files. A RegistryFolder points
 * QUILLON_REGISTRY_DIR at a temporary folder and has to live as long as the calls that use it.
 * Wide calls give UTF-16 data and narrow ones Shift-JIS, while the files written here hold UTF-8;
 * Query, Bytes and Utf16Bytes put expected and actual data into one form. The first tests cover
 * parsing, writing and the rules of keys and values. The later ones cover other processes, links,
 * odd files, a large store and rewrites from outside.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/special_file.h"
#include "platform/text.h"
#include "platform/forked_child.h"
#include "support/debug_capture.h"
#include "support/temp_dir.h"
#include "support/utf8.h"


namespace platform_registry_test {
using namespace platform;

// A registry folder of its own for each test.
class RegistryFolder {
 public:
  // m_had tells a variable that was unset from one that was set to an empty text, so the
  // destructor can restore either state.
  RegistryFolder() {
    if (const char* old = getenv("QUILLON_REGISTRY_DIR")) m_old = old, m_had = true;
    setenv("QUILLON_REGISTRY_DIR", m_dir.Path().c_str(), 1);
  }
  // The body runs before m_dir is destroyed, so the variable no longer names the folder when that
  // is removed.
  ~RegistryFolder() {
    if (m_had) setenv("QUILLON_REGISTRY_DIR", m_old.c_str(), 1);
    else unsetenv("QUILLON_REGISTRY_DIR");
  }
  std::string File(const char* root = "HKEY_LOCAL_MACHINE") const { return m_dir.Path() + "/" + root + ".reg"; }
  // Replaces the whole file. Binary mode keeps line ends and byte order marks exactly as given.
  void Write(const std::string& bytes, const char* root = "HKEY_LOCAL_MACHINE") const {
    std::ofstream(File(root), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, just like an empty one.
  std::string Read(const char* root = "HKEY_LOCAL_MACHINE") const {
    std::ifstream in(File(root), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir m_dir;
  std::string m_old;
  bool m_had = false;
};

// Takes ints so that bytes above 0x7f, such as 0xff, can be listed without a cast.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Copies the units as they lie in memory, low byte first on the machines this runs on. No
// terminator is added: a caller that wants one must count it in.
std::string Utf16Bytes(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// The value's type and bytes through the wide call; type ~0 when it fails.
std::pair<uint32_t, std::string> Query(HKEY key, const char16_t* name) {
  // Asks for the size first, then fetches the data into a buffer of that size. A store that
  // changes between the two calls can make the second one fail.
  uint32_t type = 0, size = 0;
  if (RegQueryValue(key, name, &type, nullptr, &size) != REG_OK) return {~0u, ""};
  std::string data(size, '\0');
  if (RegQueryValue(key, name, &type, data.data(), &size) != REG_OK) return {~0u, ""};
  // The second call reports the length it really filled in.
  data.resize(size);
  return {type, data};
}

// Drops the CR of a CR LF, and a final line end adds no empty entry: "a", CR LF, "b", CR LF gives
// two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Holds what a person may type but the program does not write itself: blanks around the equals
// sign, capital hex digits, bytes of one digit, indented continuation lines and a key that occurs
// twice. Count is 42 in the first section and 7 in the second.
const std::string kHandWritten = U8(u8R"(Windows Registry Editor Version 5.00

; written by hand
[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Game]
@="default"
"Path"="C:\\Games\\\"Q\""
"Name" = "ザルヴェン"
"Count"=dword:0000002A
"Big"=hex(b):2a,00,00,00,01,00,00,00
"Blob"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a,1b,1c,1d,1e,\
    1F
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"Empty"=hex:
"Odd"=hex(5):1,2

[HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Game]
"Count"=dword:7
)");


TEST(PlatformRegistry, HandWrittenFilesAreReadInEveryEncoding) {
  std::string crlf;
  for (char c : kHandWritten) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The byte order mark is added as a unit of its own, before the text is split into bytes.
  std::u16string units = u"\xFEFF" + Utf8ToUtf16(crlf.data(), crlf.size());
  // The same text four times: UTF-8 with LF, UTF-8 with CR LF, UTF-8 with a byte order mark, and
  // UTF-16 with a mark and CR LF.
  const std::string files[] = {kHandWritten, crlf, "\xEF\xBB\xBF" + kHandWritten, Utf16Bytes(units)};

  std::string blob;
  // The bytes 0 to 31, which the file spreads over three lines; a lost continuation shows as a
  // short value.
  for (int i = 0; i < 32; ++i) blob.push_back(static_cast<char>(i));
  // A null name stands for the default value. The lengths count the terminator: "default" has 7
  // letters, so 8 units. Giving the length also keeps the nulls inside Multi: a, null, b, null,
  // null.
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {nullptr, REG_SZ, Utf16Bytes(std::u16string(u"default", 8))},
      {u"path", REG_SZ, Utf16Bytes(std::u16string(u"C:\\Games\\\"Q\"", 13))},
      {u"Name", REG_SZ, Utf16Bytes(std::u16string(u"ザルヴェン", 6))},
      {u"Count", REG_DWORD, Bytes({7, 0, 0, 0})},  // the later line wins
      {u"Big", REG_QWORD, Bytes({0x2a, 0, 0, 0, 1, 0, 0, 0})},
      {u"Blob", REG_BINARY, blob},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%A%", 4))},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b\0", 5))},
      {u"Empty", REG_BINARY, ""},
      {u"Odd", REG_DWORD_BIG_ENDIAN, Bytes({1, 2})},
  };
  for (size_t f = 0; f < std::size(files); ++f) {
    SCOPED_TRACE(f);
    RegistryFolder folder;
    folder.Write(files[f]);
    HKEY key;
    // The path differs in case from the file at each level and must still be found.
    ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"software\\VENDOR\\game", KEY_READ, &key), REG_OK);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name ? Utf16ToUtf8(c.name) : "@");
      auto [type, data] = Query(key, c.name);
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(data, c.data);
    }
    // Parents exist through the key below them.
    HKEY parent;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", KEY_READ, &parent), REG_OK);
    char16_t name[16];
    // Goes in as the room in the buffer and comes out as the name's length without the terminator,
    // 6 for Vendor. That is why it is set again before the next call.
    uint32_t length = 16;
    EXPECT_EQ(RegEnumKey(parent, 0, name, &length), REG_OK);
    EXPECT_EQ(std::u16string(name, length), u"Vendor");
    length = 16;
    // Vendor is listed once, although two sections of the file lie below it.
    EXPECT_EQ(RegEnumKey(parent, 1, name, &length), REG_ERROR_NO_MORE_ITEMS);
    RegCloseKey(parent);
    RegCloseKey(key);
  }
}

TEST(PlatformRegistry, EveryTypeRoundTripsThroughTheFileInTheEditorsForm) {
  RegistryFolder folder;
  // Forty bytes take about 120 columns as hex, so the value has to wrap. Its case holds only the
  // first of the lines.
  std::string longBlob(40, '\x5a');
  // Text is written in quotes only if it ends in a null and has no line break; TwoLines and NoNul
  // fall back to hex(1). In the same way a dword needs exactly four bytes, so ShortDword with
  // three becomes hex(4).
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::string data;
    std::string line;  // as it must appear in the file
  } cases[] = {
      {u"Text", REG_SZ, Utf16Bytes(std::u16string(u"a\\b\"c ザ", 8)), U8(u8R"("Text"="a\\b\"c ザ")")},
      {u"Quo\"te", REG_SZ, Utf16Bytes(std::u16string(u"", 1)), R"("Quo\"te"="")"},
      {nullptr, REG_SZ, Utf16Bytes(std::u16string(u"d", 2)), R"(@="d")"},
      {u"TwoLines", REG_SZ, Utf16Bytes(std::u16string(u"a\nb", 4)), "\"TwoLines\"=hex(1):61,00,0a,00,62,00,00,00"},
      {u"NoNul", REG_SZ, Bytes({'x', 0}), "\"NoNul\"=hex(1):78,00"},
      {u"Dword", REG_DWORD, Bytes({0x2a, 0, 0, 0}), "\"Dword\"=dword:0000002a"},
      {u"HighDword", REG_DWORD, Bytes({0xEF, 0xBE, 0xAD, 0xDE}), "\"HighDword\"=dword:deadbeef"},
      {u"ShortDword", REG_DWORD, Bytes({1, 2, 3}), "\"ShortDword\"=hex(4):01,02,03"},
      {u"Qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 0x80}), "\"Qword\"=hex(b):01,02,03,04,05,06,07,80"},
      {u"Binary", REG_BINARY, Bytes({0, 0xff}), "\"Binary\"=hex:00,ff"},
      {u"Expand", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%A%", 4)), "\"Expand\"=hex(2):25,00,41,00,25,00,00,00"},
      {u"Multi", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0\0", 3)), "\"Multi\"=hex(7):61,00,00,00,00,00"},
      {u"None", REG_NONE, "", "\"None\"=hex(0):"},
      {u"Custom", 0x20000, Bytes({9}), "\"Custom\"=hex(20000):09"},
      {u"Long", REG_BINARY, longBlob,
       "\"Long\"=hex:5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,5a,\\"},
  };
  HKEY key;
  uint32_t disposition = 0;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Software\\Quillon", KEY_ALL_ACCESS, &key, &disposition), REG_OK);
  // The key is new because the folder starts out without a file.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValue(key, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), REG_OK);

  std::string text = folder.Read("HKEY_CURRENT_USER");
  std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Windows Registry Editor Version 5.00");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "[HKEY_CURRENT_USER\\Software\\Quillon]");
  // The file ends with a blank line after the last value.
  EXPECT_EQ(lines.back(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Compares whole lines, so a form that merely contains the expected text does not pass.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    // Queries read the file again, so this is the round trip.
    auto [type, data] = Query(key, c.name);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // The long value wraps into continuation lines no wider than 80 columns.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  RegCloseKey(key);
}

TEST(PlatformRegistry, ChangesKeepEveryOtherLine) {
  RegistryFolder folder;
  const std::string original =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; settings\r\n"
      "[HKEY_LOCAL_MACHINE\\A]\r\n"
      "\"x\" = dword:1\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\r\n"
      "; about y\r\n"
      "\"y\"=hex:01,\\\r\n"
      "   02\r\n"
      "\"z\"=\"old\"\r\n"
      "\r\n"
      "[HKEY_LOCAL_MACHINE\\C]\r\n";
  folder.Write(original);
  std::vector<std::string> before = Lines(original);

  HKEY key;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "a\\b", KEY_ALL_ACCESS, &key), REG_OK);
  // Writing what is there already leaves the file alone.
  EXPECT_EQ(RegSetValue(key, "Z", REG_SZ, "old", 4), REG_OK);
  // Compared byte for byte, so the blanks in the line of x and the indented continuation must
  // survive as well.
  EXPECT_EQ(folder.Read(), original);

  EXPECT_EQ(RegSetValue(key, "Z", REG_SZ, "new", 4), REG_OK);
  // Four bytes, lowest first, which the file shows as dword:00000005.
  EXPECT_EQ(RegSetValue(key, "w", REG_DWORD, "\x05\0\0\0", 4), REG_OK);
  std::vector<std::string> expected = before;
  expected[10] = "\"z\"=\"new\"";  // the stored name keeps its case
  // A new value goes behind the last one of its section and before the blank line, which moves on
  // to 12.
  expected.insert(expected.begin() + 11, "\"w\"=dword:00000005");
  EXPECT_EQ(Lines(folder.Read()), expected);

  // A new key goes after its relatives, separated by a blank line.
  HKEY child;
  ASSERT_EQ(RegCreateKey(key, "D", KEY_ALL_ACCESS, &child), REG_OK);
  // With w added, the key C stands at 13; the new section and its blank line go in front of it.
  expected.insert(expected.begin() + 13, {"[HKEY_LOCAL_MACHINE\\A\\B\\D]", ""});
  EXPECT_EQ(Lines(folder.Read()), expected);
  EXPECT_EQ(RegDeleteValue(key, "Y"), REG_OK);
  // Both lines of y go, but the comment above it is not part of the value and stays.
  expected.erase(expected.begin() + 8, expected.begin() + 10);
  std::string text = folder.Read();
  EXPECT_EQ(Lines(text), expected);
  // The file keeps its CR LF line ends.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(text.begin(), text.end(), '\r'));
  RegCloseKey(child);
  RegCloseKey(key);
}

TEST(PlatformRegistry, KeysAreCreatedOpenedAndDeletedLikeATree) {
  RegistryFolder folder;
  // Set to a root beforehand, to show that a failed open clears the handle instead of leaving the
  // old value.
  HKEY key = HKEY_LOCAL_MACHINE;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Missing", KEY_READ, &key), REG_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, HKEY{});

  uint32_t disposition = 0;
  // Makes both missing parents on the way, without sections of their own.
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Game", KEY_ALL_ACCESS, &key, &disposition), REG_OK);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again;
  // Neither the different case nor the closing backslash makes this another key.
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\vendor\\GAME\\", KEY_READ, &again, &disposition), REG_OK);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // A sibling under a differently spelt parent keeps the parent's spelling.
  HKEY sibling;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\VENDOR\\Other", KEY_ALL_ACCESS, &sibling), REG_OK);
  EXPECT_NE(folder.Read().find("[HKEY_LOCAL_MACHINE\\Software\\Vendor\\Other]"), std::string::npos);

  HKEY vendor;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "software\\vendor", KEY_ALL_ACCESS, &vendor), REG_OK);
  char name[8];
  uint32_t length = sizeof(name);
  // Subkeys come in the order of the file: Game was made before Other.
  ASSERT_EQ(RegEnumKey(vendor, 0, name, &length), REG_OK);
  EXPECT_STREQ(name, "Game");
  length = 4;
  EXPECT_EQ(RegEnumKey(vendor, 1, name, &length), REG_ERROR_MORE_DATA);  // "Other" needs 6
  length = sizeof(name);
  // The index alone picks the key, so the same call can be repeated with more room after
  // REG_ERROR_MORE_DATA.
  ASSERT_EQ(RegEnumKey(vendor, 1, name, &length), REG_OK);
  EXPECT_STREQ(name, "Other");

  // Bad paths; roots and keys with subkeys stay.
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "\\Software", KEY_READ, &again), REG_ERROR_BAD_PATHNAME);
  // The doubled backslash leaves an empty name between Software and X.
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\\\X", KEY_READ, &again), REG_ERROR_BAD_PATHNAME);
  // Refused because Game and Other still lie below it; a delete never takes a whole branch.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Vendor"), REG_ERROR_ACCESS_DENIED);
  // An empty path means the root itself.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), REG_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Software\\Nothing"), REG_ERROR_FILE_NOT_FOUND);

  // Deleting the leaves keeps the parent that existed only through them.
  ASSERT_EQ(RegSetValue(key, "v", REG_DWORD, "\1\0\0\0", 4), REG_OK);
  // Goes through another handle than key, which stays open on the deleted key for the checks
  // below.
  EXPECT_EQ(RegDeleteKey(vendor, "game"), REG_OK);
  EXPECT_EQ(RegDeleteKey(vendor, "Other"), REG_OK);
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Game", KEY_READ, &again), REG_ERROR_FILE_NOT_FOUND);
  HKEY kept;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Vendor", KEY_READ, &kept), REG_OK);
  RegCloseKey(kept);
  // A handle to a deleted key answers so; creating below it is refused.
  uint32_t size = 4;
  char data[4];
  // The value was stored before the delete, so the answer speaks of the key and not of a missing
  // value.
  EXPECT_EQ(RegQueryValue(key, "v", nullptr, data, &size), REG_ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValue(key, "v", REG_DWORD, "\1\0\0\0", 4), REG_ERROR_KEY_DELETED);
  // Otherwise a stale handle could bring the deleted key back through its child.
  EXPECT_EQ(RegCreateKey(key, "Sub", KEY_ALL_ACCESS, &again), REG_ERROR_KEY_DELETED);

  EXPECT_EQ(RegCloseKey(key), REG_OK);
  // The first close works even for a deleted key but ends the handle. A root is no handle of that
  // kind: closing it changes nothing and succeeds.
  EXPECT_EQ(RegCloseKey(key), REG_ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), REG_OK);
  RegCloseKey(vendor);
  RegCloseKey(sibling);
}

TEST(PlatformRegistry, ValueQueriesFollowTheBufferRules) {
  RegistryFolder folder;
  HKEY key;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\ザルヴェン", KEY_ALL_ACCESS, &key), REG_OK);
  // Narrow names and texts are Shift-JIS; the file holds UTF-8 and UTF-16LE data.
  ASSERT_EQ(RegSetValue(key, "名前", REG_SZ, "ザルヴェン", 11), REG_OK);
  // The new file uses plain LF line ends and has the value directly below its key.
  EXPECT_NE(folder.Read("HKEY_CURRENT_USER").find(U8(u8"[HKEY_CURRENT_USER\\Software\\ザルヴェン]\n\"名前\"=\"ザルヴェン\"")),
            std::string::npos);
  auto [type, data] = Query(key, u"名前");
  EXPECT_EQ(type, REG_SZ);
  // Five characters and the terminator, 6 units, though the value was stored through the narrow
  // call.
  EXPECT_EQ(data, Utf16Bytes(std::u16string(u"ザルヴェン", 6)));

  uint32_t size = 0;
  ASSERT_EQ(RegQueryValue(key, "名前", &type, nullptr, &size), REG_OK);
  // The size is that of the caller's form: five characters of two bytes and a null make 11, not
  // the 12 bytes of the UTF-16 data.
  EXPECT_EQ(size, 11u);
  char buffer[16];
  memset(buffer, '#', sizeof(buffer));
  // One byte too few. The call must report the full size and write nothing rather than a cut text,
  // which could end inside a character.
  size = 10;
  EXPECT_EQ(RegQueryValue(key, "名前", nullptr, buffer, &size), REG_ERROR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(buffer[0], '#');  // untouched
  size = sizeof(buffer);
  ASSERT_EQ(RegQueryValue(key, "名前", nullptr, buffer, &size), REG_OK);
  EXPECT_EQ(std::string(buffer, size), std::string("ザルヴェン", 11));
  // A buffer without a size is refused, since the call could not know how much fits.
  EXPECT_EQ(RegQueryValue(key, "名前", nullptr, buffer, nullptr), REG_ERROR_INVALID_PARAMETER);

  // The default value is the null or the empty name; missing values fail.
  EXPECT_EQ(RegQueryValue(key, "", nullptr, nullptr, &size), REG_ERROR_FILE_NOT_FOUND);
  // The cast picks the narrow call; a bare nullptr would fit the wide one as well.
  ASSERT_EQ(RegSetValue(key, static_cast<const char*>(nullptr), REG_SZ, "", 1), REG_OK);
  // The assignment yields size itself, so its address can be passed and the size is reset in the
  // same line.
  ASSERT_EQ(RegQueryValue(key, "", &type, buffer, &(size = sizeof(buffer))), REG_OK);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(RegDeleteValue(key, "missing"), REG_ERROR_FILE_NOT_FOUND);

  uint32_t length = 8;
  char name[8];
  ASSERT_EQ(RegEnumValue(key, 0, name, &length, &type), REG_OK);
  EXPECT_STREQ(name, "名前");
  EXPECT_EQ(type, REG_SZ);
  length = 8;
  ASSERT_EQ(RegEnumValue(key, 1, name, &length, &type), REG_OK);
  // The default value is listed like the others, with an empty name, at index 1 because it was
  // stored second.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(RegEnumValue(key, 2, name, &(length = 8), &type), REG_ERROR_NO_MORE_ITEMS);

  // Rights of the handle; values with line breaks in their names cannot be kept.
  HKEY readOnly;
  // An empty path opens the same key again, here with fewer rights.
  ASSERT_EQ(RegOpenKey(key, "", KEY_READ, &readOnly), REG_OK);
  // The rights belong to the handle: key can still write to the same place.
  EXPECT_EQ(RegSetValue(readOnly, "x", REG_BINARY, "", 0), REG_ERROR_ACCESS_DENIED);
  HKEY sub;
  EXPECT_EQ(RegCreateKey(readOnly, "Sub", KEY_ALL_ACCESS, &sub), REG_ERROR_ACCESS_DENIED);
  RegCloseKey(readOnly);
  EXPECT_EQ(RegSetValue(key, "a\nb", REG_BINARY, "", 0), REG_ERROR_INVALID_PARAMETER);
  // No data is fine for a length of 0, as above, but not for 4 bytes.
  EXPECT_EQ(RegSetValue(key, "x", REG_BINARY, nullptr, 4), REG_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValue(static_cast<HKEY>(12345), "x", nullptr, nullptr, &size), REG_ERROR_INVALID_HANDLE);
  RegCloseKey(key);
}

TEST(PlatformRegistry, CorruptFilesAreReportedAndNeverRewritten) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n";
  // Each text has one fault in a form the parser must refuse as a whole, rather than skip the line
  // and go on with the rest.
  struct Case {
    const char* what;
    std::string text;
    const char* line;  // where the report points
  } cases[] = {
      {"empty file", "", "line 1"},
      {"wrong header", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n", "line 1"},
      {"unterminated text", head + "\"a\"=\"abc\n", "line 4"},
      {"bad escape", head + "\"a\"=\"a\\nb\"\n", "line 4"},
      {"text after the quote", head + "\"a\"=\"x\" y\n", "line 4"},
      {"truncated continuation", head + "\"a\"=hex:01,02,\\\n", "line 4"},
      {"truncated list", head + "\"a\"=hex:01,02,\n", "line 4"},
      {"bad byte", head + "\"a\"=hex:01,0g\n", "line 4"},
      {"long dword", head + "\"a\"=dword:123456789\n", "line 4"},
      {"unknown form", head + "\"a\"=str:x\n", "line 4"},
      {"no equals", head + "\"a\" \"x\"\n", "line 4"},
      {"unquoted name", head + "a=\"x\"\n", "line 4"},
      {"value deletion", head + "\"a\"=-\n", "line 4"},
      {"key deletion", head + "[-HKEY_LOCAL_MACHINE\\K]\n", "line 4"},
      {"other root", head + "[HKEY_CURRENT_USER\\K]\n", "line 4"},
      {"empty key name", head + "[HKEY_LOCAL_MACHINE\\K\\\\L]\n", "line 4"},
      {"unclosed key", head + "[HKEY_LOCAL_MACHINE\\L\n", "line 4"},
      {"value before a key", "Windows Registry Editor Version 5.00\n\"a\"=\"x\"\n", "line 2"},
      {"invalid UTF-8", head + "\"a\"=\"\xC3\x28\"\n", "line 4"},
      {"odd UTF-16", std::string("\xFF\xFEW\0i\0n", 7), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryFolder folder;
    folder.Write(c.text);
    DebugCapture capture;
    HKEY key = HKEY_LOCAL_MACHINE;
    // Even a read fails: the sound part before the fault is not offered, so no caller works with
    // half a store.
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "K", KEY_ALL_ACCESS, &key), REG_ERROR_CORRUPT);
    // Were the file taken for an empty store instead, this write would replace it and lose what it
    // held.
    EXPECT_EQ(RegSetValue(HKEY_LOCAL_MACHINE, "v", REG_DWORD, "\1\0\0\0", 4), REG_ERROR_CORRUPT);
    EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "New", KEY_ALL_ACCESS, &key), REG_ERROR_CORRUPT);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "K"), REG_ERROR_CORRUPT);
    // The bytes are the same after three attempts to change the store.
    EXPECT_EQ(folder.Read(), c.text);
    // The report has to name the file as well as the place in it, so that a person can mend it by
    // hand.
    EXPECT_NE(capture.Text().find(folder.File()), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find(c.line), std::string::npos) << capture.Text();
    // Other roots are files of their own.
    EXPECT_EQ(RegCreateKey(HKEY_CURRENT_USER, "New", KEY_ALL_ACCESS, &key), REG_OK);
    RegCloseKey(key);
  }
}

TEST(PlatformRegistry, ConcurrentWritersKeepEachOthersValues) {
  RegistryFolder folder;
  HKEY key;
  // Made before the children start, so all three writers use the same open key.
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Shared", KEY_ALL_ACCESS, &key), REG_OK);
  constexpr int kWriters = 3, kValues = 12;
  // Returns the number of failed writes, which a child hands back through Wait; 0 means that each
  // write was accepted.
  auto writer = [key](int w) {
    int failures = 0;
    for (int v = 0; v < kValues; ++v) {
      std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
      // Different for each pair, since v stays below 100: writer 2 stores 205 as its value 5.
      uint32_t value = static_cast<uint32_t>(w * 100 + v);
      failures += RegSetValue(key, name.c_str(), REG_DWORD, &value, 4) != REG_OK;
    }
    return failures;
  };
  {
    platform::ForkedChild first([&] { return writer(1); });
    platform::ForkedChild second([&] { return writer(2); });
    ASSERT_TRUE(first.Started() && second.Started());
    // This process writes while the children do. A write reads the store, changes it and puts it
    // back, so without a lock across processes one writer would undo what another has just stored.
    EXPECT_EQ(writer(0), 0);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int v = 0; v < kValues; ++v) {
      std::string name = "w" + std::to_string(w) + "v" + std::to_string(v);
      uint32_t value = 0, size = 4;
      // All 36 values must be there; a lost update shows as a missing name even though its write
      // had reported success.
      EXPECT_EQ(RegQueryValue(key, name.c_str(), nullptr, &value, &size), REG_OK) << name;
      EXPECT_EQ(value, static_cast<uint32_t>(w * 100 + v));
    }
  }
  RegCloseKey(key);
}

// ---------------------------------------------------------------- the store against odd files


namespace fs = std::filesystem;

// The smallest store the tests below need: one key with one text value, which they change and look
// for again.
const char kStore[] =
    "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Game]\n\"DisplayVersion\"=\"1.00\"\n";

// Sets DisplayVersion of SOFTWARE\Game to text (narrow).
RegistryResult SetVersion(const char* text) {
  // Creating opens the key if it is there, so this works on an empty folder too. The first error
  // is returned as it is, which lets the tests see why a store was refused.
  HKEY key;
  RegistryResult r = RegCreateKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_ALL_ACCESS, &key);
  if (r != REG_OK) return r;
  // The length includes the terminator; without it the value would be written as hex and not as
  // quoted text.
  r = RegSetValue(key, "DisplayVersion", REG_SZ, text, static_cast<uint32_t>(strlen(text) + 1));
  RegCloseKey(key);
  return r;
}


TEST(PlatformRegistryStore, TemporariesOfAWriterKilledInItsMiddleGoAtTheNextWrite) {
  RegistryFolder folder;
  folder.Write(kStore);
  const fs::path dir = fs::path(folder.File()).parent_path();
  // A leftover is the store's own name, .tmp, a number, a hyphen and another number. Names that
  // only resemble this, such as tmp12- with no second number, belong to someone else and must
  // stay.
  const struct {
    const char* name;
    bool stale;
  } files[] = {
      {"HKEY_LOCAL_MACHINE.reg.tmp12345-0", true},
      {"HKEY_LOCAL_MACHINE.reg.tmp7-42", true},
      {"HKEY_LOCAL_MACHINE.reg.tmpnotours", false},
      {"HKEY_LOCAL_MACHINE.reg.tmp12-", false},
      {"HKEY_CURRENT_USER.reg.tmp1-1", false},  // another root's, not this write's
      {"notes.txt", false},
  };
  for (const auto& f : files) std::ofstream(dir / f.name) << "x";
  // A single successful write does the clearing.
  EXPECT_EQ(SetVersion("1.01"), REG_OK);
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.stale) << f.name;
}

TEST(PlatformRegistryStore, AStoreThatIsALinkIsWrittenWhereItLeads) {
  RegistryFolder folder;
  const fs::path dir = fs::path(folder.File()).parent_path();
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "store.reg") << kStore;
  // Putting a finished temporary in place of this name would turn the link into a plain file and
  // leave the real store old.
  fs::create_symlink(dir / "real" / "store.reg", folder.File());
  EXPECT_EQ(SetVersion("1.01"), REG_OK);
  // symlink_status looks at the link itself and does not follow it; Read does follow it and so
  // shows the file behind.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.File())));
  EXPECT_NE(folder.Read().find("\"DisplayVersion\"=\"1.01\""), std::string::npos) << folder.Read();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "real")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"store.reg"});  // no temporary left beside it

  // A link that leads nowhere is refused; it stays as it is.
  fs::remove(dir / "real" / "store.reg");
  DebugCapture debug;
  EXPECT_NE(SetVersion("1.02"), REG_OK);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder.File())));
  // The write must not create the missing target either.
  EXPECT_FALSE(fs::exists(dir / "real" / "store.reg"));
  EXPECT_NE(debug.Text().find("HKEY_LOCAL_MACHINE.reg: a link that leads nowhere"), std::string::npos) << debug.Text();
}

TEST(PlatformRegistryStore, OnlyARegularStoreFileOfBoundedSizeIsRead) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { platform::MakeFifo(p.c_str()); }, "not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"a folder", [](const std::string& p) { fs::create_directories(p); }, "not a regular file"},
      {"65 MiB", [](const std::string& p) {
         // The file starts as a valid store and is then stretched to 65 MiB, 1 MiB over the limit,
         // so its size is the reason for the refusal and not a bad first line.
         std::ofstream(p) << kStore;
         fs::resize_file(p, uintmax_t{65} << 20);
       }, "larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    RegistryFolder folder;
    c.make(folder.File());
    DebugCapture debug;
    // In a child that is ended after a while: a store that blocks must not
    // hang the test.
    platform::ForkedChild child([&] {
      HKEY key;
      // Opening must name the read failure; for the write any error will do, as long as it does
      // not report success.
      RegistryResult open = RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_ALL_ACCESS, &key);
      RegistryResult set = SetVersion("1.01");
      return open == REG_ERROR_CANT_READ && set != REG_OK ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(20000), 0) << c.name;
    HKEY key;
    EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_ALL_ACCESS, &key), REG_ERROR_CANT_READ) << c.name;
    // The three kinds that are no plain file share one reason, and the size has its own.
    EXPECT_NE(debug.Text().find("HKEY_LOCAL_MACHINE.reg: " + std::string(c.reason)), std::string::npos)
        << c.name << "\n" << debug.Text();
  }
}

TEST(PlatformRegistryStore, ALockFileThatIsALinkIsRefused) {
  RegistryFolder folder;
  folder.Write(kStore);
  const fs::path dir = fs::path(folder.File()).parent_path();
  // The link points at a name that does not exist. Opening the lock file through it with the right
  // to create would make that file, which is what the check of planted looks for.
  fs::create_symlink(dir / "planted", folder.File() + ".lock");
  DebugCapture debug;
  // Without the lock no write may take place, so the store keeps its old text.
  EXPECT_EQ(SetVersion("1.01"), REG_ERROR_CANT_WRITE);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "planted")));
  EXPECT_EQ(folder.Read(), kStore);
  EXPECT_NE(debug.Text().find(".reg.lock: the lock file is a link"), std::string::npos) << debug.Text();
}

// The keys of a large store: parsed once per change and looked up through
// an index, so the patch's few calls take a moment. CI runs 200,000 keys;
// QUILLON_REGISTRY_KEYS=1000000 measures a million (see the README).
TEST(PlatformRegistryStore, ALargeStoreIsParsedOnceAndIndexed) {
  size_t keys = 200000;
  if (const char* n = getenv("QUILLON_REGISTRY_KEYS")) keys = strtoul(n, nullptr, 10);
  RegistryFolder folder;
  {
    std::string text = "Windows Registry Editor Version 5.00\n";
    // An entry with a six-digit number takes 51 bytes, so 60 for each key saves the text from
    // being copied as it grows.
    text.reserve(keys * 60);
    for (size_t i = 0; i < keys; ++i)
      text += "\n[HKEY_LOCAL_MACHINE\\S\\K" + std::to_string(i) + "]\n\"V\"=dword:0000002a\n";
    // Game comes last, so a search from the top would have to pass all the other keys first.
    text += "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Game]\n\"DisplayVersion\"=\"1.00\"\n";
    folder.Write(text);
  }
  // The bound is on the processor time the calls take, not the wall time,
  // so a machine loaded by other builds does not fail it.
  const std::clock_t cpuStart = std::clock();
  uint64_t start = platform::TickCount64();
  HKEY key;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "software\\game", KEY_ALL_ACCESS, &key), REG_OK);
  // Utf16Bytes leaves out the terminator here, so its two bytes are added by hand.
  EXPECT_EQ(Query(key, u"DisplayVersion").second, Utf16Bytes(u"1.00") + std::string(2, '\0'));
  // Changes the store, so the query after it also covers what a large file costs once it has been
  // written.
  EXPECT_EQ(RegSetValue(key, "DisplayVersion", REG_SZ, "1.01", 5), REG_OK);
  EXPECT_EQ(Query(key, u"DisplayVersion").second, Utf16Bytes(u"1.01") + std::string(2, '\0'));
  RegCloseKey(key);
  HKEY last;
  // The highest number, in small letters: with 200000 keys this is s\k199999.
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, ("s\\k" + std::to_string(keys - 1)).c_str(), KEY_READ, &last), REG_OK);
  EXPECT_EQ(Query(last, u"v").first, uint32_t{REG_DWORD});
  RegCloseKey(last);
  uint64_t elapsed = platform::TickCount64() - start;
  const double cpuMs = 1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  printf("%zu keys: opened, read, written and read again in %llu ms (%.0f ms of processor time)\n", keys,
         static_cast<unsigned long long>(elapsed), cpuMs);
  // Ten seconds is a wide bound; it is meant to catch work that grows much faster than the number
  // of keys.
  EXPECT_LT(cpuMs, 10000.0) << keys << " keys";
}

// Another program's rewrite of the store with the same length, within one
// step of the file system's clock (so size and times may all stay the
// same), is read, never the document parsed before it.
TEST(PlatformRegistryStore, ARewriteOfTheSameLengthWithinOneClockStepIsRead) {
  struct Case {
    const char* name;
    std::function<void(const RegistryFolder&, const std::string&)> rewrite;
  };
  const Case cases[] = {
      {"in place", [](const RegistryFolder& f, const std::string& text) { f.Write(text); }},
      {"in place, times put back",
       [](const RegistryFolder& f, const std::string& text) {
         // With the old time put back and the length unchanged, neither of the two tells that the
         // text is new.
         const auto modified = fs::last_write_time(f.File());
         f.Write(text);
         fs::last_write_time(f.File(), modified);
       }},
      {"replaced by rename",
       [](const RegistryFolder& f, const std::string& text) {
         // The new text is complete before it takes the name, and the store is then another file
         // under the old path.
         std::ofstream(f.File() + ".new", std::ios::binary) << text;
         fs::rename(f.File() + ".new", f.File());
       }},
  };
  // Gives the value's UTF-16 bytes with the terminator, or a text that no version equals if the
  // key cannot be opened.
  auto version = [] {
    HKEY key;
    if (RegOpenKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Game", KEY_READ, &key) != REG_OK) return std::string("(none)");
    std::string data = Query(key, u"DisplayVersion").second;
    RegCloseKey(key);
    return data;
  };
  const std::string stored = kStore;
  for (const Case& c : cases) {
    // Whether two writes fall into one clock step is a matter of chance, so many rounds make it
    // likely that some do.
    for (int round = 0; round < 20; ++round) {
      RegistryFolder folder;
      folder.Write(stored);
      // This read matters for the next one: it gives the program a parsed document that it could
      // wrongly use again.
      ASSERT_EQ(version(), Utf16Bytes(u"1.00") + std::string(2, '\0')) << c.name;
      std::string next = stored;
      // Four characters for four, so the file keeps its length.
      next.replace(next.find("1.00"), 4, "1.07");
      c.rewrite(folder, next);
      ASSERT_EQ(version(), Utf16Bytes(u"1.07") + std::string(2, '\0')) << c.name << ", round " << round;
      // A write of this program after it keeps the other program's value.
      ASSERT_EQ(SetVersion("1.08"), REG_OK) << c.name;
      // Read is called twice, once for the text to change and once to find the place in it; both
      // give the same bytes, as nothing writes in between. The store now goes from 1.08 to 1.09
      // behind the program's own last write.
      c.rewrite(folder, folder.Read().replace(folder.Read().find("1.08"), 4, "1.09"));
      ASSERT_EQ(version(), Utf16Bytes(u"1.09") + std::string(2, '\0')) << c.name << ", round " << round;
    }
  }
}

}  // namespace platform_registry_test
