/*
 * Writes EDescription trees with WriteDescription and compares the output byte for byte with
 * golden data or literal strings. The same tree goes to stream buffers, to a callback sink and to
 * file objects, which have to produce identical bytes. Further tests fix the line layout,
 * escaping, wrapping and encodings. The last ones limit the room at the destination and check that
 * a short write is reported as a failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_data.h"
#include "description_support.h"
#include "support/utf8.h"
#include "zsl/e_description.h"
#include "support/temp_dir.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_raw_file.h"
#include "zsl/e_stream_buffer.h"


namespace e_description_writer_test {
using description_test::AddElement;
using description_test::AddText;
using description_test::DescriptionTest;

std::string Fixture(const char* name) { return ReadTestData(std::string("description/") + name); }

// Reading empties the whole buffer into a string, with the size taken from its length beforehand.
std::string Drain(EStreamBuffer& buffer) {
  std::string out(buffer.GetLength(), '\0');
  buffer.Read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// The node written with WriteDescription into a stream buffer.
std::string Written(const EDescription& node, int32_t indent = 0, int32_t mode = 0, int32_t kind = 1) {
  // The defaults write neither indent nor XML declaration, in UTF-8. EXPECT is used because ASSERT
  // would need a function returning void.
  EStreamBuffer buffer;
  EXPECT_EQ(node.WriteDescription(&buffer, indent, mode, kind), ZSL_SUCCESS);
  return Drain(buffer);
}

// The installation log of the fixture uninst.log.
void BuildInstallLog(EDescription* root) {
  // Besides nesting, the paths bring in what the writer must convert: Japanese text for the
  // encoding and an ampersand for escaping.
  EDescription* setup = AddElement(root, u"setup");
  EDescription* game = AddElement(setup, u"directory");
  game->SetString(u"path", u"C:\\Program Files\\ザルヴェン");
  AddElement(game, u"file")->SetString(u"path", u"data\\bgm\\x.ogg");
  AddElement(game, u"file")->SetString(u"path", u"script.qiv");
  EDescription* save = AddElement(game, u"directory");
  save->SetString(u"path", u"save");
  AddElement(save, u"file")->SetString(u"path", u"a&b.dat");
}

// A sink that takes at most its room, like a file on a full disk.
struct LimitedSink {
  std::string bytes;
  size_t room;
  int calls = 0;
  // Takes the part of the data that still fits and returns its size; a result below n is what
  // tells the writer that the sink is full. The stored bytes never exceed room, so the subtraction
  // cannot wrap around.
  static uint32_t Write(void* context, const void* data, uint32_t n) {
    LimitedSink* sink = static_cast<LimitedSink*>(context);
    ++sink->calls;
    uint32_t taken = sink->bytes.size() + n <= sink->room ? n : static_cast<uint32_t>(sink->room - sink->bytes.size());
    sink->bytes.append(static_cast<const char*>(data), taken);
    return taken;
  }
};

using DescriptionWriterTest = DescriptionTest;

TEST_F(DescriptionWriterTest, InstallationLogMatchesTheGoldenFile) {
  EDescription root;
  BuildInstallLog(&root);
  std::string golden = Fixture("uninst.log");
  // An empty fixture stops the test here, before the comparisons.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Written(root, 0, EDescription::modeDocument, 1), golden);

  // The same bytes through a sink.
  LimitedSink sink{{}, SIZE_MAX};
  EXPECT_EQ(root.WriteDescription(&LimitedSink::Write, &sink, 0, EDescription::modeDocument, 1), ZSL_SUCCESS);
  EXPECT_EQ(sink.bytes, golden);
}

TEST_F(DescriptionWriterTest, NodeForms) {
  struct Case {
    const char* name;
    void (*build)(EDescription* root);
    int32_t indent;
    std::string expected;
  };
  // The root itself leaves no tag; its children start at the given indent. In text, spaces and
  // control characters become numeric references. A line feed is written as its reference and then
  // also breaks the line, but one at the very end adds no further empty line. A carriage return
  // gets only its reference.
  const Case cases[] = {
      {"one text child on one line",
       [](EDescription* root) { AddText(AddElement(root, u"a"), u"Hello world"); }, 0,
       "<a>Hello&#32;world</a>\r\n"},
      {"text with a line feed on indented lines",
       [](EDescription* root) { AddText(root, u"one\ntwo\n"); }, 2,
       "\t\tone&#10;\r\n\t\ttwo&#10;\r\n"},
      {"element whose text has a line break",
       [](EDescription* root) { AddText(AddElement(root, u"a"), u"x\ny"); }, 0,
       "<a>\r\n\tx&#10;\r\n\ty\r\n</a>\r\n"},
      {"mixed content and nesting",
       [](EDescription* root) {
         // Because the element has more than a single line of text, each child goes on its own
         // line, one tab deeper.
         EDescription* a = AddElement(root, u"a");
         AddText(a, u"x");
         AddElement(a, u"b");
         AddText(a, u"y");
       },
       1, "\t<a>\r\n\t\tx\r\n\t\t<b/>\r\n\t\ty\r\n\t</a>\r\n"},
      {"comment",
       [](EDescription* root) {
         // Comment contents go out as they are, so the spaces around the word stay spaces, unlike
         // in a text node. The root takes over the new node.
         EDescription* c = new EDescription;
         c->SetComment(u" note ");
         root->AddChild(c);
       },
       1, "\t<!-- note -->\r\n"},
      {"attributes sorted and escaped",
       [](EDescription* root) {
         // The attributes are set as z, a but written as a, z, the order in which the node keeps
         // them. The apostrophe stays as it is, since values are enclosed in double quotes.
         EDescription* e = AddElement(root, u"e");
         e->SetString(u"z", u"<\"&'>");
         e->SetString(u"a", u"tab\there");
       },
       0, "<e a=\"tab&#9;here\" z=\"&lt;&quot;&amp;'&gt;\"/>\r\n"},
      {"characters from U+0021 up unchanged",
       [](EDescription* root) { AddText(root, u"\u3042\x7f!\r"); }, 0, "\xE3\x81\x82\x7F!&#13;\r\n"},
  };
  for (const Case& c : cases) {
    EDescription root;
    c.build(&root);
    EXPECT_EQ(Written(root, c.indent), c.expected) << c.name;
  }
}

TEST_F(DescriptionWriterTest, EmptyRootWritesOneEmptyLine) {
  EDescription root;
  // Without children the declaration is still followed by one line end of its own.
  EXPECT_EQ(Written(root, 0, EDescription::modeDocument, 0), "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n\r\n");
}

TEST_F(DescriptionWriterTest, LongStartTagsWrapBeforeTheAttribute) {
  // "<" + tag + attribute: 70 + 3 + 4 + 3 = 80 wraps; one unit less fits.
  struct Case {
    int tagLength;
    int32_t indent;
    bool wraps;
  };
  // Each tab of the indent counts as two columns. At indent 1, a tag of 67 gives 2 + 1 + 67 + 3 +
  // 4 + 3 = 80 and wraps, while 66 gives 79 and stays on the line.
  const Case cases[] = {{69, 0, true}, {68, 0, false}, {67, 1, true}, {66, 1, false}};
  for (const Case& c : cases) {
    EDescription root;
    std::u16string tag(c.tagLength, u't');
    AddElement(&root, tag.c_str())->SetString(u"abc", u"xyz");
    std::string tabs(c.indent, '\t');
    std::string start = tabs + "<" + std::string(c.tagLength, 't');
    std::string expected = c.wraps ? start + "\r\n" + tabs + "  abc=\"xyz\"/>\r\n" : start + " abc=\"xyz\"/>\r\n";
    EXPECT_EQ(Written(root, c.indent), expected) << c.tagLength << " " << c.indent;
  }

  // Every attribute is checked, the first included, the line length
  // counting from the continuation line.
  EDescription root;
  EDescription* e = AddElement(&root, u"e");
  // The first attribute would end at column 2 + 1 + 4 + 74 = 81, so it moves to a new line. The
  // third follows the second without a break: 2 + 64 columns are used there, and 6 more make 72.
  e->SetString(u"a", std::u16string(74, u'v').c_str());
  e->SetString(u"b", std::u16string(60, u'w').c_str());
  e->SetString(u"c", u"1");
  EXPECT_EQ(Written(root),
            "<e\r\n  a=\"" + std::string(74, 'v') + "\"\r\n  b=\"" + std::string(60, 'w') + "\" c=\"1\"/>\r\n");
}

TEST_F(DescriptionWriterTest, EscapeModeWritesBackslashSequences) {
  EDescription root;
  // The literal is split after \x01 because the compiler would otherwise take the A as another hex
  // digit. The writer faces the same problem: before A it writes the character as \x001 with an
  // extra digit, before z a two-digit \x02 is enough.
  EDescription* e = AddElement(&root, u"e");
  e->SetString(u"v", u"a\"b\\c'\n\x01" u"A\x02z");
  AddText(AddElement(e, u"t"), u"a\\b");
  // Only attribute values change; text keeps XML escaping.
  EXPECT_EQ(Written(root, 0, EDescription::modeEscapes),
            "<e v=\"a\\\"b\\\\c\\'\\n\\x001A\\x02z\">\r\n\t<t>a\\b</t>\r\n</e>\r\n");
}

TEST_F(DescriptionWriterTest, EncodingsAndTheirDeclarations) {
  EDescription root;
  // One full-width and one half-width kana tell the encodings apart: the second takes one byte in
  // Shift_JIS, three in UTF-8 and two in EUC-JP.
  AddText(AddElement(&root, u"a"), u"あｱ");
  struct Case {
    int32_t kind;
    std::string expected;
  };
  const Case cases[] = {
      {0, "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n<a>\x82\xA0\xB1</a>\r\n"},
      {1, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<a>\xE3\x81\x82\xEF\xBD\xB1</a>\r\n"},
      {3, "<?xml version=\"1.0\" encoding=\"euc-jp\"?>\r\n<a>\xA4\xA2\x8E\xB1</a>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Written(root, 0, EDescription::modeDocument, c.kind), c.expected) << c.kind;

  // UTF-16 and unknown kinds are refused before anything is written.
  for (int32_t kind : {4, 5, -1}) {
    // A fresh buffer for each kind, so that a length of 0 shows that not even the declaration was
    // written.
    EStreamBuffer buffer;
    ZSLResult result = root.WriteDescription(&buffer, 0, EDescription::modeDocument, kind);
    EXPECT_EQ(result, ZSLResultFromMessage(EDescription::kInvalidEncodingMessage)) << kind;
    EXPECT_EQ(buffer.GetLength(), 0u);
  }
}

TEST_F(DescriptionWriterTest, ShortWriteFailsTheWrite) {
  // A document larger than one block of the writer, so that it goes out in
  // several writes.
  EDescription root;
  EDescription* setup = AddElement(&root, u"setup");
  // Each file element makes a line of 32 bytes, about 160000 in all, well above the size asserted
  // below.
  for (int i = 0; i < 5000; ++i) {
    std::u16string name = u"data\\file" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) + u".dat";
    AddElement(setup, u"file")->SetString(u"path", name.c_str());
  }
  std::string whole = Written(root, 0, EDescription::modeDocument, 1);
  ASSERT_GT(whole.size(), 100000u);

  LimitedSink all{{}, SIZE_MAX};
  EXPECT_EQ(root.WriteDescription(&LimitedSink::Write, &all, 0, EDescription::modeDocument, 1), ZSL_SUCCESS);
  EXPECT_EQ(all.bytes, whole);
  // More than one call proves that the output really was split; otherwise the limits below would
  // not test a failure between blocks.
  EXPECT_GT(all.calls, 1);

  // The limits fail the first write at once, cut into the declaration, stop the output midway, and
  // lack only the final byte. The last case shows that the result of the closing write is checked
  // too.
  for (size_t room : {size_t{0}, size_t{10}, size_t{70000}, whole.size() - 1}) {
    LimitedSink full{{}, room};
    EXPECT_EQ(root.WriteDescription(&LimitedSink::Write, &full, 0, EDescription::modeDocument, 1), ZSL_FAILURE)
        << room;
    EXPECT_EQ(full.bytes, whole.substr(0, room));
  }
}

TEST_F(DescriptionWriterTest, WritesIntoFilesAndFailsWhenTheFileIsFull) {
  EDescription root;
  BuildInstallLog(&root);
  std::string golden = Fixture("uninst.log");

  // From the file's position on.
  EMemoryFile memory;
  // The initial size of 16 is smaller than the document, so the file has to grow during the write.
  ASSERT_EQ(memory.Create(16), ZSL_SUCCESS);
  memory.Write("head", 4);
  EXPECT_EQ(root.WriteDescription(&memory, 0, EDescription::modeDocument, 1), ZSL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory.GetBuffer()), memory.GetLength()), "head" + golden);

  // A file that cannot grow takes what fits and the write fails.
  std::string block(golden.size() - 1, '\0');
  EMemoryFile full;
  // The attached block is one byte shorter than the document and keeps its size, so everything but
  // the last byte arrives.
  ASSERT_EQ(full.Attach(block.data(), static_cast<uint32_t>(block.size())), ZSL_SUCCESS);
  EXPECT_EQ(root.WriteDescription(&full, 0, EDescription::modeDocument, 1), ZSL_FAILURE);
  EXPECT_EQ(block, golden.substr(0, block.size()));

  // The installer's round: write the log to disk, read it back whole.
  TempDir dir;
  std::string name = dir.Path() + "/uninst.log";
  ERawFile out;
  ASSERT_EQ(out.Open(name.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeWrite), ZSL_SUCCESS);
  EXPECT_EQ(root.WriteDescription(&out, 0, EDescription::modeDocument, 1), ZSL_SUCCESS);
  // Closed before the file is opened again for reading, so that the whole log is on disk by then.
  out.Close();
  ERawFile in;
  ASSERT_EQ(in.Open(name.c_str(), ZSLFileObject::modeRead), ZSL_SUCCESS);
  EStreamBuffer bytes;
  ASSERT_EQ(bytes.ReadFromFile(&in), ZSL_SUCCESS);
  EXPECT_EQ(Drain(bytes), golden);
  // The cast picks the overload for file objects; a bare nullptr would fit the stream buffer one
  // as well.
  EXPECT_EQ(root.WriteDescription(static_cast<ZSLFileObject*>(nullptr), 0, 0, 1), ZSL_INVALID_PARAMETER);
}

}  // namespace
