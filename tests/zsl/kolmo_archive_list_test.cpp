/*
 * Checks the XML listing of an archive as a tree that is parsed, written and walked. ReadText and
 * WriteText pass text through a memory file, so the tests compare plain strings and need no files
 * on disk. The list object is itself the root directory and also keeps a current directory:
 * AddFile and AddDirectory add to that one, so the order of Enter, Leave and Change calls decides
 * where an entry lands. Names are Shift-JIS bytes, which matters wherever a path is split at
 * backslashes.
 */
#include "zsl/kolmo_archive_list.h"

#include <gtest/gtest.h>

#include <string>

#include "zsl/e_memory_file.h"

namespace kolmo_archive_list_test {

// Reads text as a list through a memory file.
ZSLResult ReadText(KolmoArchiveList* list, const std::string& text) {
  // Gives Attach writable memory that lasts until ReadList returns. The tests look at names and
  // passwords after it is gone, so the list must not depend on this buffer.
  std::string copy = text;
  EMemoryFile file;
  file.Attach(copy.data(), static_cast<uint32_t>(copy.size()));
  return list->ReadList(&file);
}

std::string WriteText(const KolmoArchiveList& list) {
  EMemoryFile file;
  file.Create(16);
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(list.WriteList(&file), ZSL_SUCCESS);
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

TEST(KolmoArchiveListTest, KeywordsIgnoreCaseAndUnknownOrMissingIsRaw) {
  struct Case {
    const char* attribute;
    // The combined keywords are the bitwise OR of their parts: 0x80000010 | 0x40000000 =
    // 0xC0000010 for kolmo_crypt, and 0x80000010 | 0x20000000 = 0xA0000010 for kolmo_crypt32.
    uint32_t encoding;
  } cases[] = {
      {" encoding=\"raw\"", 0x00000000},
      {" encoding=\"kolmo_code\"", 0x80000010},
      {" encoding=\"bshf_crypt\"", 0x40000000},
      {" encoding=\"kolmo_crypt\"", 0xC0000010},
      {" encoding=\"crypt32\"", 0x20000000},
      {" encoding=\"kolmo_crypt32\"", 0xA0000010},
      {" encoding=\"KOLMO_CODE\"", 0x80000010},
      {" encoding=\"Crypt32\"", 0x20000000},
      {" encoding=\"zip\"", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    KolmoArchiveList list;
    std::string text = std::string(
                           "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\n<file "
                           "name=\"a.txt\"") +
                       c.attribute + "/>\n";
    ASSERT_EQ(ReadText(&list, text), ZSL_SUCCESS) << c.attribute;
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0)->m_nEncoding, c.encoding) << c.attribute;
    EXPECT_STREQ(list.GetAt(0)->m_strName.GetString(), "a.txt");
    EXPECT_TRUE(list.GetAt(0)->m_strPassword.IsEmpty());
  }
}

TEST(KolmoArchiveListTest, ReadsNestedDirectoriesAndSkipsOtherElements) {
  KolmoArchiveList list;
  // The text has two top-level elements, which strict XML forbids but this format accepts. Element
  // names are matched without case, and the note element leaves no entry, so the first directory
  // ends up with two children.
  ASSERT_EQ(ReadText(&list,
                     "<?xml version=\"1.0\"?>\n"
                     "<DIRECTORY name=\"a\"><file name=\"x\" encoding=\"crypt32\" "
                     "password=\"pw\"/>"
                     "<note/><directory name=\"b\"/></DIRECTORY>\n<File name=\"y\"/>\n"),
            ZSL_SUCCESS);
  ASSERT_EQ(list.GetCount(), 2u);
  const KolmoArchiveList::EFileEntry* a = list.GetAt(0);
  EXPECT_EQ(a->m_nAttributes, 0x10u);
  ASSERT_NE(a->m_pDirectory, nullptr);
  ASSERT_EQ(a->m_pDirectory->GetCount(), 2u);
  EXPECT_STREQ(a->m_pDirectory->GetAt(0)->m_strPassword.GetString(), "pw");
  EXPECT_EQ(a->m_pDirectory->GetAt(0)->m_nEncoding, 0x20000000u);
  EXPECT_EQ(a->m_pDirectory->GetAt(1)->m_nAttributes, 0x10u);
  // The parent of a top-level directory is the list object itself, not a separate root node.
  EXPECT_EQ(a->m_pDirectory->m_pParent, &list);
  EXPECT_STREQ(list.GetAt(1)->m_strName.GetString(), "y");
}

TEST(KolmoArchiveListTest, BadTextLeavesTheTreeAsItWas) {
  KolmoArchiveList list;
  list.AddFile("keep", 0x80000010, nullptr);
  // The first element breaks off after a complete name attribute, so a reader that added entries
  // while parsing would leave "a" behind or lose "keep".
  EXPECT_NE(ReadText(&list, "<?xml version=\"1.0\"?>\n<file name=\"a\" <<"), ZSL_SUCCESS);
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_STREQ(list.GetAt(0)->m_strName.GetString(), "keep");
}

TEST(KolmoArchiveListTest, WriteAndReadBackGiveTheSameTree) {
  KolmoArchiveList list;
  list.AddFile("top.bin", 0xC0000010, "key");
  list.AddDirectory("dir");
  ASSERT_EQ(list.EnterDirectory("dir"), ZSL_SUCCESS);
  list.AddFile("one.txt", 0x80000010, nullptr);
  list.AddFile("二.txt", 0xA0000010, "パスワード");
  list.AddFile("odd", 0x12345678, "");
  // The list is written while "dir" is the current directory, yet top.bin must be in the text:
  // writing starts at the root, not at the current directory.
  std::string text = WriteText(list);
  // With a start position of 0, rfind can match at index 0 alone, so this tests for a prefix.
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("shift_jis"), std::string::npos);
  // The entry "odd" has an empty password, which must be left out and not written as an empty
  // attribute.
  EXPECT_EQ(text.find("password=\"\""), std::string::npos);

  KolmoArchiveList again;
  ASSERT_EQ(ReadText(&again, text), ZSL_SUCCESS) << text;
  ASSERT_EQ(again.GetCount(), 2u);
  EXPECT_STREQ(again.GetAt(0)->m_strName.GetString(), "top.bin");
  EXPECT_EQ(again.GetAt(0)->m_nEncoding, 0xC0000010u);
  EXPECT_STREQ(again.GetAt(0)->m_strPassword.GetString(), "key");
  const KolmoArchiveList::EDirectory* dir = again.GetAt(1)->m_pDirectory;
  ASSERT_NE(dir, nullptr);
  ASSERT_EQ(dir->GetCount(), 3u);
  EXPECT_STREQ(dir->GetAt(0)->m_strName.GetString(), "one.txt");
  EXPECT_EQ(dir->GetAt(0)->m_nEncoding, 0x80000010u);
  EXPECT_STREQ(dir->GetAt(1)->m_strName.GetString(), "二.txt");
  EXPECT_STREQ(dir->GetAt(1)->m_strPassword.GetString(), "パスワード");
  EXPECT_EQ(dir->GetAt(1)->m_nEncoding, 0xA0000010u);
  // An encoding without a keyword is written without one and reads as raw.
  EXPECT_EQ(dir->GetAt(2)->m_nEncoding, 0u);
}

TEST(KolmoArchiveListTest, CurrentPathEnterLeaveAndChange) {
  KolmoArchiveList list;
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "");
  list.AddFile("f", 0, nullptr);
  list.AddDirectory("a");
  EXPECT_EQ(list.EnterDirectory("f"), ZSL_FAILURE);
  EXPECT_EQ(list.EnterDirectory("missing"), ZSL_FAILURE);
  // Lookup ignores case, but the path below shows the stored spelling "a".
  ASSERT_EQ(list.EnterDirectory("A"), ZSL_SUCCESS);
  list.AddDirectory("b");
  ASSERT_EQ(list.EnterDirectory("b"), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "a\\b\\");
  EXPECT_EQ(list.LeaveDirectory(), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "a\\");
  list.LeaveDirectory();
  // The second leave has already reached the root; a further one stays there and still succeeds.
  EXPECT_EQ(list.LeaveDirectory(), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "");

  // A failed change is not undone: "a" was entered before "x" was missed, so the current directory
  // is now "a".
  EXPECT_EQ(list.ChangeDirectory("a\\x\\"), ZSL_FAILURE);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "a\\");
  // Starts from inside "a" and still finds "A\B", so paths are resolved from the root and not from
  // the current directory.
  EXPECT_EQ(list.ChangeDirectory("A\\B\\"), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "a\\b\\");
  EXPECT_EQ(list.ChangeDirectory("a"), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "a\\");
  EXPECT_EQ(list.ChangeDirectory(""), ZSL_SUCCESS);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "");

  list.AddFile("g", 0, nullptr);
  list.ClearList();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCurrentDirectory(), &list);
}

TEST(KolmoArchiveListTest, ChangeDirectoryKeepsDoubleByteCharactersWhole) {
  // ソ is 83 5C in Shift-JIS: its trail byte is the separator's code.
  const char kSo[] = "ソフト";
  // Makes sure that the compiler encoded the literal as Shift-JIS. In UTF-8 the second byte would
  // be 0x82 and the test would prove nothing.
  ASSERT_EQ(static_cast<uint8_t>(kSo[1]), 0x5C);
  KolmoArchiveList list;
  list.AddDirectory(kSo);
  ASSERT_EQ(list.EnterDirectory(kSo), ZSL_SUCCESS);
  list.AddDirectory("sub");
  // A split at every 0x5C byte would cut the name after 0x83 and look for a directory that does
  // not exist.
  EXPECT_EQ(list.ChangeDirectory((std::string(kSo) + "\\sub\\").c_str()), ZSL_SUCCESS);
  EXPECT_EQ(std::string(list.GetCurrentPath().GetString()), std::string(kSo) + "\\sub\\");
  // The bytes 83 5C form one character, not a name with a separator, and no directory has that
  // name. The path is empty afterwards because the change had gone back to the root before it
  // failed.
  EXPECT_EQ(list.ChangeDirectory("\x83\\"), ZSL_FAILURE);
  EXPECT_STREQ(list.GetCurrentPath().GetString(), "");
}

}  // namespace
