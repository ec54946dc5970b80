/*
 * Checks the file status record's layout, wildcard name matching, counted strings on streams, and
 * how opening a file defers to the installed settings object. MemoryIn feeds chosen bytes to
 * ReadString and MemoryOut collects what WriteString produces, with an optional limit that forces
 * a short write. The opening test installs its settings object through a static pointer and must
 * clear it again before that object goes out of scope. The last test checks that casts from a file
 * reach the right base parts.
 */
#include "system/s_file_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/s_file.h"
#include "support/stub_environment.h"

namespace s_file_interface_test {

using MSystem::SString;

// The three dates start 16 bytes apart and the last ends at 64, so there is no room for another
// field. A change in any field's size or order shows up here.
TEST(SystemFileInterfaceTest, FileStatusIsTheFixedRecord) {
  EXPECT_EQ(sizeof(MSystem::FILE_STATUS), 64u);
  EXPECT_EQ(offsetof(MSystem::FILE_STATUS, nFileSize), 8u);
  EXPECT_EQ(offsetof(MSystem::FILE_STATUS, dateLastAccess), 16u);
  EXPECT_EQ(offsetof(MSystem::FILE_STATUS, dateLastWrite), 32u);
  EXPECT_EQ(offsetof(MSystem::FILE_STATUS, dateCreation), 48u);
}

// Pins the matcher's own rules, which differ from usual globbing, so do not "correct" a row
// without meaning to change which files are found.
TEST(SystemFileInterfaceTest, MatchFileNameTable) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  };
  // '*' stops at the first place where the next pattern character fits and never tries a later
  // one: "a*b" takes "aXb" but leaves "Xb" over in "aXbXb". '?' may also match nothing, as in
  // "a?c" with "ac", but right after '*' it is sought literally, so "*?" matches "x?" and not
  // "xy". A final ".*" also accepts a name without a dot, and case is ignored for ASCII letters
  // only.
  const Case cases[] = {
      {u"*.*", u"", true},          {u"*.*", u"readme", true},      {u"*.*", u"a.b.c", true},
      {u"*", u"", true},            {u"*", u"anything", true},      {u"*.png", u"A.PNG", true},
      {u"*.png", u"a.png.bak", false}, {u"abc.*", u"abc", true},    {u"a?c", u"abc", true},
      {u"a?c", u"ac", true},        {u"a*b", u"aXb", true},         {u"a*b", u"aXbXb", false},
      {u"*bc", u"abcbc", false},    {u"*a", u"xA", true},           {u"*A", u"xa", true},
      {u"a?", u"a", true},          {u"a?", u"ab", true},           {u"a?", u"abc", false},
      {u"a.*", u"a.b", true},       {u"a.*", u"a", true},           {u"a.*", u"ab", false},
      {u"*.txt", u"a.TXT.old", false}, {u"", u"", true},            {u"", u"a", false},
      {u"abc", u"ABC", true},       {u"abc", u"abd", false},        {u"*?", u"x?", true},
      {u"*?", u"xy", false},        {u"\u00e9", u"\u00c9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MSystem::MatchFileName(c.pattern, c.name), c.match)
        << SString(c.pattern).ToUTF8().GetLength() << " pattern/name case failed: "
        << std::string(reinterpret_cast<const char*>(SString(c.pattern).ToUTF8().GetData()),
                       SString(c.pattern).ToUTF8().GetLength())
        << " / "
        << std::string(reinterpret_cast<const char*>(SString(c.name).ToUTF8().GetData()),
                       SString(c.name).ToUTF8().GetLength());
  }
  EXPECT_TRUE(MSystem::IsSameCharNoCase(u'q', u'Q'));
  // '[' is 0x5B and '{' is 0x7B, so they differ by just the 0x20 bit that separates 'Q' from 'q'.
  // Folding by that bit without checking for letters would fail here.
  EXPECT_FALSE(MSystem::IsSameCharNoCase(u'[', u'{'));
}

// Keeps its own copy of the data, and gives a short count, finally 0, once the data runs out.
class MemoryIn : public MSystem::SInputStream {
 public:
  MemoryIn(const void* data, size_t size) : m_data(static_cast<const unsigned char*>(data), size) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // m_pos never passes the size, so the subtraction cannot wrap.
    size_t n = std::min<size_t>(bytes, m_data.size() - m_pos);
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<uint32_t>(n);
  }

 private:
  std::basic_string<unsigned char> m_data;
  size_t m_pos = 0;
};

// Accepts bytes up to the limit and reports how many it took, like a medium that fills up. The
// default limit is in effect none.
class MemoryOut : public MSystem::SOutputStream {
 public:
  explicit MemoryOut(size_t limit = SIZE_MAX) : m_limit(limit) {}
  std::string bytes;
  uint32_t Write(const void* data, uint32_t n) override {
    size_t take = std::min<size_t>(n, m_limit - bytes.size());
    bytes.append(static_cast<const char*>(data), take);
    return static_cast<uint32_t>(take);
  }

 private:
  size_t m_limit;
};

// A string is stored as a 4-byte count, low byte first, then two bytes per character.
TEST(SystemFileInterfaceTest, StringBytes) {
  struct Case {
    std::string bytes;
    int32_t result;
    const char16_t* text;
  };
  // Counts 0 and -1 both read as empty. Once the count has been read, a failure leaves the text
  // empty; if the count itself is cut short, the old text stays.
  const Case cases[] = {
      {std::string("\x00\x00\x00\x00", 4), 0, u""},
      {std::string("\xff\xff\xff\xff", 4), 0, u""},
      {std::string("\x02\x00\x00\x00" "A\x00" "B\x00", 8), 0, u"AB"},
      {std::string("\x02\x00\x00\x00" "A\x00" "B", 7), 1, u""},    // ends inside the characters
      {std::string("\xfe\xff\xff\xff" "A\x00", 6), 1, u""},        // below -1
      {std::string("\xff\xff\xff\x7f" "A\x00", 6), 1, u""},        // far beyond the data
      {std::string("\x01\x00\x00", 3), 1, u"keep"},                // no whole count
  };
  for (const Case& c : cases) {
    // A non-empty start value tells a text that was emptied from one that was not touched.
    SString text(u"keep");
    MemoryIn in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(in.ReadString(text), c.result) << c.bytes.size();
    EXPECT_EQ(text.Compare(c.text), 0) << c.bytes.size();
  }

  MemoryOut out;
  EXPECT_EQ(out.WriteString(SString()), 0);
  // An empty string is written as count 0, never as -1, though reading accepts both.
  EXPECT_EQ(out.bytes, std::string(4, '\0'));
  MemoryOut two;
  EXPECT_EQ(two.WriteString(SString(u"AB")), 0);
  EXPECT_EQ(two.bytes, std::string("\x02\x00\x00\x00" "A\x00" "B\x00", 8));
  // "AB" needs 8 bytes: a limit of 6 cuts off the last character, and the limit of 2 below already
  // cuts the count.
  MemoryOut shortSink(6);
  EXPECT_EQ(shortSink.WriteString(SString(u"AB")), 1);
  MemoryOut noRoom(2);
  EXPECT_EQ(noRoom.WriteString(SString(u"AB")), 1);
}

TEST(SystemFileInterfaceTest, LongStringReadsInSteps) {
  const uint32_t count = 200000;
  // Every byte after the count is 'z', 0x7a, so each character is 0x7a7a. Checking the last of the
  // 200000 shows that the read went all the way through its 400000 bytes.
  std::string bytes(4 + count * 2, 'z');
  std::memcpy(bytes.data(), &count, 4);
  SString text;
  MemoryIn in(bytes.data(), bytes.size());
  ASSERT_EQ(in.ReadString(text), 0);
  EXPECT_EQ(text.GetTextLength(), count);
  EXPECT_EQ(text.GetCharAt(count - 1), static_cast<char16_t>(0x7a7a));
}

// A settings object that offers no files and refuses writing outside its
// mounts.
class RefusingEnvironment : public test_support::StubEnvironment {
 public:
  // Counts requests, to show that the settings object is asked even when the open is then refused.
  int opens = 0;
  bool acceptAll = false;
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override {
    ++opens;
    return nullptr;
  }
  int32_t ListFiles(MSystem::SObjectArray<SString>&, const char16_t*) override { return 0; }
  bool CanOpenAllFileForWriting() override { return acceptAll; }
  void AcceptAllFileForWriting(bool accept) override { acceptAll = accept; }
};

TEST(SystemFileInterfaceTest, OpenFileHonoursTheSettingsObject) {
  RefusingEnvironment env;
  // A plain pointer to a local object. The checks below are EXPECTs, which carry on after a
  // failure, so the line that clears it is still reached.
  MSystem::SEnvironmentInterface::m_pDefault = &env;
  // Writing is refused before the plain file system is asked; reading falls
  // through to it.
  EXPECT_EQ(MSystem::OpenFile(u"<stdout>", MSystem::openWrite), nullptr);
  EXPECT_EQ(env.opens, 1);
  MSystem::SFileInterface* in = MSystem::OpenFile(u"<stdin>", MSystem::openRead);
  EXPECT_NE(in, nullptr);
  delete in;
  // The same write that was refused above now gets through to the plain file system, so the
  // refusal came from this flag alone.
  env.acceptAll = true;
  MSystem::SFileInterface* out = MSystem::OpenFile(u"<stdout>", MSystem::openWrite);
  EXPECT_NE(out, nullptr);
  delete out;
  MSystem::SEnvironmentInterface::m_pDefault = nullptr;
}

TEST(SystemFileInterfaceTest, FileCastsToItsStreamParts) {
  MSystem::SFile* file = MSystem::SFile::NewOpen(u"<stdin>", MSystem::openRead);
  ASSERT_NE(file, nullptr);
  // Goes through the SFileOpener part on purpose: the casts below must find the other parts of the
  // object from there.
  ZSLObject* object = static_cast<MSystem::SFileOpener*>(file);
  EXPECT_STREQ(object->GetClassName(), "MSystem::SFile");
  EXPECT_TRUE(object->IsKindOf(&MSystem::SInputStream::m_RuntimeClass));
  EXPECT_TRUE(object->IsKindOf(&MSystem::SObject::m_RuntimeClass));
  // The parts of one object can lie at different addresses, so the result is compared with the
  // compiler's own conversion.
  EXPECT_EQ(zsl_cast<MSystem::SInputStream>(object), static_cast<MSystem::SInputStream*>(file));
  EXPECT_EQ(zsl_cast<MSystem::SOutputStream>(object), static_cast<MSystem::SOutputStream*>(file));
  EXPECT_EQ(MSystem::zsl_file_cast<MSystem::SFileInterface>(object), file);
  // A class that the file does not derive from gives null rather than a wrong pointer.
  EXPECT_EQ(zsl_cast<MSystem::SReference>(object), nullptr);
  delete file;
}

}  // namespace
