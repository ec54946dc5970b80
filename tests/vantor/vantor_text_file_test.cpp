// Text files: decoding, the buffer read, the text-file parser's directory,
// the source file's comments, the source cache and the file layer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/special_file.h"
#include "support/temp_dir.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_text_file.h"
#include "vantor_memory_file.h"


namespace vantor_text_file_test {
using Vantor::LString;
using Vantor::LStringParser;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The process's working folder for the scope (relative paths reach the
// default opener through it).
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& path) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(m_old); }

 private:
  std::filesystem::path m_old;
};


TEST(VantorTextFile, Decoding) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"\xEF\xBB\xBF" "a", u"a"},
      {"\xEF\xBB\xBF", u""},
      {std::string("\xFF\xFE" "a\0b\0", 6), u"ab"},
      {std::string("\xFF\xFE" "a\0b", 5), u"a"},
      {"\x82\xA0", u"あ"},
      {"a\xC3\xA9", u"a\u00E9"},
      // No big-endian mark: code page 932.
      {std::string("\xFE\xFF\0a", 4), LString().FromMultiByte(std::string("\xFE\xFF\0a", 4))},
      {"", u""},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string path = dir.Path() + "/t" + std::to_string(i++);
    WriteFile(path, c.bytes);
    LStringParser p(u"old text");
    p.SeekIndex(5);
    ASSERT_TRUE(p.LoadTextFile(Wide(path).c_str(), nullptr)) << path;
    EXPECT_EQ(p, c.text) << path;
    EXPECT_EQ(p.GetEnd(), p.GetLength());
    EXPECT_LE(p.GetIndex(), p.GetLength());
  }
  LStringParser p(u"kept");
  EXPECT_FALSE(p.LoadTextFile(Wide(dir.Path() + "/missing").c_str(), nullptr));
  EXPECT_EQ(p, u"kept");
}

TEST(VantorTextFile, OversizedFileIsRefusedBeforeReading) {
  auto file = std::make_shared<MemoryFile>("abc", int64_t(3) << 30);
  LStringParser p(u"kept");
  EXPECT_FALSE(p.ReadTextFile(file));
  EXPECT_EQ(p, u"kept");
  EXPECT_TRUE(file->m_requests.empty());
  auto storage = std::make_shared<Vantor::LArrayBufStorage>(size_t(16));
  EXPECT_FALSE(Vantor::ReadFileToBuffer(storage, file));
  EXPECT_EQ(storage->capacity(), 0u);
}

TEST(VantorTextFile, ReadFileToBufferGrowsByDoubling) {
  auto file = std::make_shared<MemoryFile>(std::string(3000, 'x'), -1);
  auto storage = std::make_shared<Vantor::LArrayBufStorage>();
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, file));
  EXPECT_EQ(storage->GetBufferBytes(), 3000u);
  EXPECT_EQ(file->m_requests, (std::vector<size_t>{1024, 2048, 4096, 4096}));
  // A length that lies short: only that many bytes are read.
  auto shortFile = std::make_shared<MemoryFile>("abcdef", 2);
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, shortFile));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), "ab");
  // A length that lies long: the bytes there are.
  auto longFile = std::make_shared<MemoryFile>("abc", 100);
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, longFile));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), "abc");
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, nullptr));
  EXPECT_EQ(storage->size(), 0u);
}

// A reported length below the cap that lies long is a bound, not an
// allocation: three bytes behind a length of 256 MiB cost no more than the
// first step of the buffer. A true length above that step is read whole.
TEST(VantorTextFile, ALengthThatLiesAllocatesOnlyWhatIsRead) {
  auto liar = std::make_shared<MemoryFile>("abc", int64_t(256) << 20);
  auto storage = std::make_shared<Vantor::LArrayBufStorage>();
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, liar));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), "abc");
  EXPECT_LE(storage->capacity(), size_t(1) << 20);

  std::string bytes((size_t(3) << 20) + 5, 'x');
  bytes.back() = 'y';
  auto large = std::make_shared<MemoryFile>(bytes);
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, large));
  EXPECT_EQ(storage->size(), bytes.size());
  EXPECT_EQ(storage->back(), 'y');
  // Read no further than the length, also where the file holds more.
  auto longer = std::make_shared<MemoryFile>(bytes + "zz", int64_t(bytes.size()));
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, longer));
  EXPECT_EQ(storage->size(), bytes.size());
  EXPECT_EQ(longer->m_position, bytes.size());
}

TEST(VantorTextFile, LoadTextFileRemembersFileAndDirectory) {
  MemoryDirectory d;
  d.m_files[u"lib/util.src"] = "text";
  d.m_files[u"util.src"] = "plain";
  Vantor::LTextFileParser p;
  ASSERT_TRUE(p.LoadTextFile(u"lib/util.src", &d));
  EXPECT_EQ(p, u"text");
  EXPECT_EQ(p.GetFileName(), u"lib/util.src");
  auto sub = std::dynamic_pointer_cast<Vantor::LSubDirectory>(p.GetDirectory());
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->m_path, u"lib");
  auto parent = std::dynamic_pointer_cast<MemoryDirectory>(sub->m_parent);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->m_original, &d);
  EXPECT_EQ(d.m_duplicates, 1);

  ASSERT_TRUE(p.LoadTextFile(u"util.src", &d));
  sub = std::dynamic_pointer_cast<Vantor::LSubDirectory>(p.GetDirectory());
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->m_path, u"");

  TempDir dir;
  WriteFile(dir.Path() + "/lib/util.src", "on disk");
  std::u16string path = Wide(dir.Path() + "/lib/util.src");
  p.SeekIndex(3);
  ASSERT_TRUE(p.LoadTextFile(path.c_str(), &d));
  EXPECT_EQ(p, u"on disk");
  EXPECT_EQ(p.GetIndex(), 0u);
  EXPECT_EQ(p.GetFileName(), path);
  sub = std::dynamic_pointer_cast<Vantor::LSubDirectory>(p.GetDirectory());
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->m_path, Wide(dir.Path() + "/lib"));
  EXPECT_FALSE(sub->m_parent);
  // The sub-directory opens its neighbours.
  WriteFile(dir.Path() + "/lib/other.src", "x");
  std::shared_ptr<Vantor::LPureFile> other;
  sub->OpenFile(other, u"other.src", Vantor::modeRead);
  EXPECT_TRUE(other);

  EXPECT_FALSE(p.LoadTextFile(u"missing.src", &d));
  EXPECT_EQ(p, u"on disk");
  EXPECT_EQ(p.GetFileName(), path);

  // Copies take the text, never the file's name and directory.
  Vantor::LTextFileParser copy(p);
  EXPECT_EQ(copy, u"on disk");
  EXPECT_EQ(copy.GetFileName(), u"");
  EXPECT_FALSE(copy.GetDirectory());
  Vantor::LSourceFile source(u"// c\nx"), sourceCopy;
  source.PassSpace();
  source.AddCodeRange(nullptr, 0, 1);
  sourceCopy = source;
  EXPECT_EQ(sourceCopy.GetIndex(), source.GetIndex());
  EXPECT_EQ(sourceCopy.m_comment, u"");
  EXPECT_TRUE(sourceCopy.m_codeRanges.empty());
}

TEST(VantorTextFile, Comments) {
  struct Case {
    const char16_t* text;
    std::u16string comment;
    bool flag;
    bool result;
    char16_t at;
  } cases[] = {
      {u"// a\r\n// b\n\nx", u"a\r\nb\n", true, true, u'x'},
      {u"/** doc **/x", u"doc", true, true, u'x'},
      {u"//\nx", u"", false, true, u'x'},
      {u"/q", u"", false, true, u'/'},
      {u"/", u"", false, true, u'/'},
      {u"///  two\nx", u" two\n", true, true, u'x'},
      {u"/* a */ /* b */x", u"ab", true, true, u'x'},
      {u"// a\n\n  x", u"a\n", true, true, u'x'},
      {u"/* open", u"open", true, false, 0},
      {u"/**/x", u"", true, true, u'x'},
      {u"// end", u"end", true, false, 0},
  };
  for (const Case& c : cases) {
    Vantor::LSourceFile s(c.text);
    EXPECT_EQ(s.PassSpace(), c.result) << std::u16string(c.text).size();
    EXPECT_EQ(s.m_comment, c.comment);
    EXPECT_EQ(s.m_commentFlag, c.flag);
    EXPECT_EQ(s.CurrentChar(), c.at);
  }
  // A line end before any comment starts the gathering anew.
  Vantor::LSourceFile s(u"// a\nx\n// b\ny");
  s.PassSpace();
  LString token;
  s.NextToken(token);
  EXPECT_EQ(token, u"x");
  EXPECT_EQ(s.m_comment, u"a\n");
  s.NextToken(token);
  EXPECT_EQ(token, u"y");
  EXPECT_EQ(s.m_comment, u"b\n");
  s.ClearComment();
  EXPECT_EQ(s.m_comment, u"");
  EXPECT_FALSE(s.m_commentFlag);

  Vantor::LSourceFile inLine(u" /* c */ \nx");
  EXPECT_FALSE(inLine.PassSpaceInLine());
  EXPECT_EQ(inLine.CurrentChar(), u'x');
  EXPECT_EQ(inLine.m_comment, u"c");
  Vantor::LSourceFile lineComment(u" // c\nx");
  EXPECT_FALSE(lineComment.PassSpaceInLine());
  EXPECT_TRUE(lineComment.m_commentFlag);
  EXPECT_EQ(lineComment.CurrentChar(), u'x');
}

TEST(VantorTextFile, CodeRanges) {
  Vantor::LSourceFile s(u"abc");
  auto* a = reinterpret_cast<const Vantor::LCodeBuffer*>(uintptr_t(16));
  auto* b = reinterpret_cast<const Vantor::LCodeBuffer*>(uintptr_t(32));
  s.AddCodeRange(a, 0, 10);
  s.AddCodeRange(b, 5, 20);
  EXPECT_EQ(s.FindCodeRange(7)->code, a);
  EXPECT_EQ(s.FindCodeRange(15)->code, b);
  EXPECT_EQ(s.FindCodeRange(20), nullptr);
}

TEST(VantorSourceProducer, KeysFollowTheRealFile) {
  TempDir dir;
  WriteFile(dir.Path() + "/a/b.src", "ab");
  WriteFile(dir.Path() + "/Util.src", "upper");
  WriteFile(dir.Path() + "/util.src", "lower");
  Vantor::LSourceProducer producer;
  auto first = producer.LoadSourceFile(Wide(dir.Path() + "/A\\B.src").c_str(), nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, u"ab");
  EXPECT_EQ(producer.LoadSourceFile(Wide(dir.Path() + "/a/b.src").c_str(), nullptr), first);
  EXPECT_EQ(producer.FindSourceFile(Wide(dir.Path() + "/a/B.src").c_str(), nullptr), first);

  auto upper = producer.LoadSourceFile(Wide(dir.Path() + "/Util.src").c_str(), nullptr);
  auto lower = producer.LoadSourceFile(Wide(dir.Path() + "/util.src").c_str(), nullptr);
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(upper, lower);
  EXPECT_EQ(*upper, u"upper");
  EXPECT_EQ(*lower, u"lower");
  EXPECT_EQ(producer.m_sources.size(), 3u);
  EXPECT_EQ(producer.GetSourceKey(Wide(dir.Path() + "/Util.src").c_str(), nullptr),
            Wide(std::filesystem::canonical(dir.Path() + "/Util.src").string()));
  // Without a file the key is the path as passed, lower-cased, with '/'.
  EXPECT_EQ(producer.GetSourceKey(u"No\\Such.SRC", nullptr), u"no/such.src");
  EXPECT_EQ(producer.LoadSourceFile(u"No\\Such.SRC", nullptr), nullptr);

  // Include directories are searched; the copy shares the sources.
  auto include = std::make_shared<MemoryDirectory>();
  include->m_files[u"inc.src"] = "included";
  producer.m_directories.AddDirectory(include);
  auto inc = producer.LoadSourceFile(u"inc.src", nullptr);
  ASSERT_TRUE(inc);
  EXPECT_EQ(*inc, u"included");
  Vantor::LSourceProducer copy;
  copy = producer;
  EXPECT_EQ(copy.LoadSourceFile(u"inc.src", nullptr), inc);
  copy = copy;
  EXPECT_EQ(copy.m_sources.size(), 4u);

  EXPECT_EQ(producer.GetSourceFileOf(first.get()), first);
  LStringParser parser(u"text");
  parser.SeekIndex(2);
  auto fresh = producer.GetSourceFileOf(&parser);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, u"text");
  EXPECT_EQ(fresh->GetIndex(), 0u);
  EXPECT_NE(producer.GetSourceFileOf(&parser), fresh);
}

// A path that turns from a regular file into a FIFO between the check and
// the opening (a link swapped by another thread) is refused, never waited
// on. Should an opening wait, the FIFO gets a writer so the test ends.
TEST(VantorFileLayer, APathSwappedToAFifoNeverHoldsTheOpening) {
  TempDir dir;
  std::string target = dir.Path() + "/t.src", fifo = dir.Path() + "/fifo";
  WriteFile(dir.Path() + "/regular", "x");
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    std::error_code ec;
    for (int k = 0; !stop; k++) {
      std::filesystem::remove(target + ".new", ec);
      std::filesystem::create_symlink(k & 1 ? fifo : dir.Path() + "/regular", target + ".new", ec);
      std::filesystem::rename(target + ".new", target, ec);
    }
  });
  std::atomic<int> opened{0};
  std::thread opener([&] {
    std::u16string path = Wide(target);
    for (int i = 0; i < 2000; i++) {
      std::shared_ptr<Vantor::LPureFile> file = Vantor::DefaultFileOpener(path.c_str(), Vantor::modeRead);
      if (file) { EXPECT_EQ(file->GetLength(), 1); }
      opened++;
    }
  });
  for (int wait = 0; wait < 200 && opened < 2000; wait++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  swapper.join();
  EXPECT_EQ(opened, 2000) << "an opening waits on the FIFO";
  if (opened < 2000) std::ofstream(fifo) << "";
  opener.join();
}

// Sources are shared: threads that read a cached source (each through a
// share of its own) keep it alive while the cache that handed it out is
// dropped and its copies are assigned over.
TEST(VantorSourceProducer, SourcesOutliveTheCachesThatDropThem) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 2000; i++) text += "// line " + std::to_string(i) + "\nx" + std::to_string(i) + " = (a, [b]);\n";
  WriteFile(dir.Path() + "/big.src", text);
  std::u16string path = Wide(dir.Path() + "/big.src");
  auto producer = std::make_unique<Vantor::LSourceProducer>();
  ASSERT_TRUE(producer->LoadSourceFile(path.c_str(), nullptr));
  std::vector<Vantor::LSourceProducer> copies(4);
  for (Vantor::LSourceProducer& copy : copies) copy = *producer;
  std::atomic<int> ready{0};
  std::vector<std::thread> readers;
  for (Vantor::LSourceProducer& copy : copies) {
    std::shared_ptr<Vantor::LSourceFile> source = copy.FindSourceFile(path.c_str(), nullptr);
    ASSERT_TRUE(source);
    readers.emplace_back([source = std::move(source), &ready] {
      ready++;
      // Each reader walks a parser of its own over the shared text.
      Vantor::LSourceFile walker(static_cast<const LStringParser&>(*source));
      LString token, last;
      int tokens = 0;
      for (; walker.NextToken(token) != 0; tokens++)
        if (token.size() > 1) last = token;
      EXPECT_EQ(tokens, 2000 * 10);
      EXPECT_EQ(last, u"x1999");
    });
  }
  while (ready < 4) std::this_thread::yield();
  producer.reset();
  for (Vantor::LSourceProducer& copy : copies) copy = Vantor::LSourceProducer();
  for (std::thread& reader : readers) reader.join();
}

// A relative path that both the working folder and the given directory
// hold: the source is read through the default opener, so its key is that
// file's, and the directory's file stays a source of its own.
TEST(VantorSourceProducer, KeyNamesTheFileRead) {
  TempDir dir;
  WriteFile(dir.Path() + "/work/util.src", "from work");
  WriteFile(dir.Path() + "/inc/util.src", "from inc");
  std::u16string included = Wide(dir.Path() + "/inc/util.src");
  Vantor::LSourceProducer producer;
  Vantor::LSubDirectory inc(nullptr, Wide(dir.Path() + "/inc").c_str());
  std::shared_ptr<Vantor::LSourceFile> relative, absolute;
  {
    ScopedWorkingFolder work(dir.Path() + "/work");
    relative = producer.LoadSourceFile(u"util.src", &inc);
    EXPECT_EQ(producer.FindSourceFile(u"util.src", &inc), relative);
  }
  absolute = producer.LoadSourceFile(included.c_str(), nullptr);
  ASSERT_TRUE(relative && absolute);
  EXPECT_EQ(*relative, u"from work");
  EXPECT_EQ(*absolute, u"from inc");
  EXPECT_EQ(producer.m_sources.size(), 2u);
}

// Real paths that are not UTF-8 (links to names in another encoding) have
// no UTF-16 form: two such files must not meet under one key.
TEST(VantorSourceProducer, RealPathsOutsideUtf8StayApart) {
  TempDir dir;
  WriteFile(dir.Path() + "/\xFF.src", "first");
  WriteFile(dir.Path() + "/\xFE.src", "second");
  std::filesystem::create_symlink(dir.Path() + "/\xFF.src", dir.Path() + "/a.src");
  std::filesystem::create_symlink(dir.Path() + "/\xFE.src", dir.Path() + "/b.src");
  Vantor::LSourceProducer producer;
  auto a = producer.LoadSourceFile(Wide(dir.Path() + "/a.src").c_str(), nullptr);
  auto b = producer.LoadSourceFile(Wide(dir.Path() + "/b.src").c_str(), nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, u"first");
  EXPECT_EQ(*b, u"second");
  auto file = Vantor::DefaultFileOpener(Wide(dir.Path() + "/a.src").c_str(), Vantor::modeRead);
  ASSERT_TRUE(file);
  LString path(u"old");
  file->GetFilePath(path);
  EXPECT_EQ(path, u"");
}

TEST(VantorFileLayer, JoinFilePath) {
  struct Case {
    const char16_t *directory, *name;
    std::u16string joined;
  } cases[] = {
      {u"", u"n", u"n"},         {nullptr, nullptr, u""},        {u"d//", u"n", u"d/n"},
      {u"d\\", u"n", u"d/n"},    {u"d", u"/n", u"/n"},           {u"d", u"\\n", u"\\n"},
      {u"d", u"c:x", u"c:x"},    {u"d", u"http://x", u"http://x"}, {u"d", u"", u"d"},
      {u"d", nullptr, u"d"},     {u"/", u"n", u"/n"},            {u"a/b", u"c/d", u"a/b/c/d"},
  };
  for (const Case& c : cases) {
    LString joined(u"old");
    Vantor::JoinFilePath(joined, c.directory, c.name, u'/');
    EXPECT_EQ(joined, c.joined);
  }
}

TEST(VantorFileLayer, SchemesAndOpening) {
  TempDir dir;
  WriteFile(dir.Path() + "/f.txt", "bytes");
  auto& schemer = Vantor::LURLSchemer::s_schemer;
  auto plain = schemer.FindDirectory(LString(u""));
  ASSERT_TRUE(plain);
  EXPECT_EQ(schemer.FindDirectory(LString(u"file")), plain);
  EXPECT_FALSE(schemer.FindDirectory(LString(u"FILE")));

  std::u16string path = Wide(dir.Path() + "/f.txt");
  auto a = Vantor::DefaultFileOpener((u"file://" + path).c_str(), Vantor::modeRead);
  auto b = Vantor::DefaultFileOpener(path.c_str(), Vantor::modeRead);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->GetLength(), 5);
  char bytes[8] = {};
  EXPECT_EQ(a->Read(bytes, 8), 5u);
  EXPECT_EQ(std::string(bytes), "bytes");
  EXPECT_EQ(a->Read(bytes, 8), 0u);
  LString real;
  b->GetFilePath(real);
  EXPECT_EQ(real, Wide(std::filesystem::canonical(dir.Path() + "/f.txt").string()));

  EXPECT_FALSE(Vantor::DefaultFileOpener(u"zz://x", Vantor::modeRead));
  // A name outside the BMP reaches the system as one UTF-8 character and
  // comes back as one pair.
  WriteFile(dir.Path() + "/\xF0\x9F\x98\x80.txt", "smile");
  std::u16string smile = Wide(dir.Path() + "/") + u"\U0001F600.txt";
  auto emoji = Vantor::DefaultFileOpener(smile.c_str(), Vantor::modeRead);
  ASSERT_TRUE(emoji);
  emoji->GetFilePath(real);
  EXPECT_EQ(real, Wide(std::filesystem::canonical(dir.Path()).string() + "/") + u"\U0001F600.txt");
  // Writing opens the existing file; neither reading nor writing opens nothing.
  EXPECT_TRUE(Vantor::DefaultFileOpener(path.c_str(), Vantor::modeWrite));
  EXPECT_FALSE(Vantor::DefaultFileOpener(path.c_str(), 0));
  EXPECT_FALSE(Vantor::DefaultFileOpener(u"", Vantor::modeRead));
  EXPECT_FALSE(Vantor::DefaultFileOpener(nullptr, Vantor::modeRead));
  EXPECT_FALSE(Vantor::DefaultFileOpener(Wide(dir.Path()).c_str(), Vantor::modeRead));
  // A FIFO without a writer would block the opening for ever.
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/fifo").c_str()));
  EXPECT_FALSE(Vantor::DefaultFileOpener(Wide(dir.Path() + "/fifo").c_str(), Vantor::modeRead));
  LStringParser fifoText(u"kept");
  EXPECT_FALSE(fifoText.LoadTextFile(Wide(dir.Path() + "/fifo").c_str(), nullptr));

  // A duplicate of the schemer is a live view of it.
  std::shared_ptr<Vantor::LDirectory> view;
  schemer.Duplicate(view);
  std::shared_ptr<Vantor::LPureFile> file;
  view->OpenFile(file, path.c_str(), Vantor::modeRead);
  EXPECT_TRUE(file);

  // A list of directories: the first that opens.
  Vantor::LDirectories list;
  auto first = std::make_shared<MemoryDirectory>(), second = std::make_shared<MemoryDirectory>();
  second->m_files[u"x"] = "second";
  first->m_files[u"y"] = "first";
  list.AddDirectory(nullptr);
  list.AddDirectory(first);
  list.AddDirectory(second);
  list.OpenFile(file, u"x", Vantor::modeRead);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetLength(), 6);
  list.OpenFile(file, u"z", Vantor::modeRead);
  EXPECT_FALSE(file);
}

TEST(VantorFileLayer, Buffers) {
  Vantor::LArrayBufStorage zeros(size_t(4));
  EXPECT_EQ(zeros.GetBufferBytes(), 4u);
  EXPECT_EQ(zeros[3], 0);
  Vantor::LArrayBufStorage copy("abc", 3);
  Vantor::LArrayBufStorage again(copy);
  EXPECT_EQ(std::string(again.begin(), again.end()), "abc");
  EXPECT_EQ(again.m_pFirstPointer, nullptr);
  Vantor::LArrayBufStorage huge(size_t(1) << 31);
  EXPECT_EQ(huge.GetBufferBytes(), 0u);
  EXPECT_FALSE(zeros.SetBufferBytes(size_t(1) << 31));
  EXPECT_EQ(zeros.GetBufferBytes(), 4u);
  char memory[8];
  Vantor::LArrayBufAlias alias(memory, 8);
  EXPECT_EQ(alias.GetBuffer(), reinterpret_cast<uint8_t*>(memory));
  EXPECT_EQ(alias.GetBufferBytes(), 8u);
}

}  // namespace vantor_text_file_test
