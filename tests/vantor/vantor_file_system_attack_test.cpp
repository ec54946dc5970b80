// Hostile paths and edges against the standard directory and buffered
// files: names a path cannot stand for exactly, FIFOs, links, folders of
// many entries, and positions at the integer edges. Everything happens in a
// temporary folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/special_file.h"
#include "support/temp_dir.h"
#include "vantor_memory_file.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_file.h"


namespace vantor_file_system_attack_test {
using Vantor::LFileState;
using Vantor::LPureFile;
using Vantor::LString;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class VantorFileSystemAttack : public ::testing::Test {
 protected:
  std::u16string Path(const std::u16string& name) { return Wide(m_dir.Path() + "/") + name; }
  std::string Native(const std::string& name) { return m_dir.Path() + "/" + name; }
  std::shared_ptr<LPureFile> Open(const std::u16string& name, uint32_t mode) {
    std::shared_ptr<LPureFile> file;
    m_files.OpenFile(file, Path(name).c_str(), mode);
    return file;
  }

  TempDir m_dir;
  Vantor::LStdFileDirectory m_files;
};


// A lone surrogate has no UTF-8 form. Were it replaced by U+FFFD on the
// way to the system, the path would name another file, which every
// operation would then read, empty, rename or delete.
TEST_F(VantorFileSystemAttack, LoneSurrogatesNameNoOtherFile) {
  const std::string replaced = "x\xEF\xBF\xBD";  // "x" U+FFFD in UTF-8
  const std::u16string lone[] = {u"x\xD800", u"x\xDC00", u"x\xDBFF"};
  for (const std::u16string& name : lone) {
    SCOPED_TRACE(testing::Message() << "unit " << std::hex << unsigned(name[1]));
    WriteBytes(Native(replaced), "kept");
    std::filesystem::create_directory(Native(replaced + "d"));
    std::u16string path = Path(name), dir = path + u"d";

    EXPECT_FALSE(Open(name, Vantor::modeRead));
    EXPECT_FALSE(Open(name, Vantor::modeWrite | Vantor::modeCreateFlag));
    EXPECT_FALSE(Open(name + u"/y", Vantor::modeWrite | Vantor::modeCreateFlag | Vantor::modeCreateDirsFlag));
    LFileState state{};
    EXPECT_FALSE(m_files.QueryState(&state, path.c_str()));
    EXPECT_FALSE(m_files.IsExisting(path.c_str()));
    std::vector<LString> names;
    m_files.ListFiles(names, dir.c_str());
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(m_files.RenameFile(path.c_str(), Path(u"moved").c_str()));
    EXPECT_FALSE(m_files.RenameFile(Path(u"absent").c_str(), path.c_str()));
    EXPECT_FALSE(m_files.DeleteFile(path.c_str()));
    EXPECT_FALSE(m_files.DeleteDirectory(dir.c_str()));
    EXPECT_FALSE(m_files.CreateDirectory((path + u"e").c_str()));

    EXPECT_EQ(ReadBytes(Native(replaced)), "kept");
    EXPECT_TRUE(std::filesystem::is_directory(Native(replaced + "d")));
    EXPECT_FALSE(std::filesystem::exists(Native("moved")));
    EXPECT_FALSE(std::filesystem::exists(Native(replaced + "e")));
    EXPECT_FALSE(std::filesystem::exists(Native(replaced + "/y")));
  }
  // A proper pair still names its file.
  std::u16string pair = u"p\xD83D\xDE00";
  auto file = Open(pair, Vantor::modeWrite | Vantor::modeCreateFlag);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Write("ok", 2), 2u);
  file.reset();
  EXPECT_EQ(ReadBytes(Native("p\xF0\x9F\x98\x80")), "ok");
}

// A listed name that is not UTF-8 cannot come back as a path (its bytes
// would turn into U+FFFD); it is left out rather than shown as the name of
// another file.
TEST_F(VantorFileSystemAttack, NamesNotInUtf8AreNotListedAsOtherNames) {
  WriteBytes(Native("raw\xFF"), "raw");
  WriteBytes(Native("plain"), "plain");
  std::vector<LString> names;
  m_files.ListFiles(names, Wide(m_dir.Path()).c_str());
  for (const LString& name : names) EXPECT_EQ(name.find(u'\xFFFD'), LString::npos);
  EXPECT_NE(std::find(names.begin(), names.end(), LString(u"plain")), names.end());
}

// Whatever stands at the path instead of a regular file is refused at once:
// a FIFO without peer, a folder, a link ring, a link to a folder; a dangling
// link has no state.
TEST_F(VantorFileSystemAttack, SpecialThingsAtThePathAreRefusedWithoutWaiting) {
  ASSERT_TRUE(platform::MakeFifo(Native("fifo").c_str()));
  std::filesystem::create_directory(Native("dir"));
  std::filesystem::create_symlink(Native("ring1"), Native("ring2"));
  std::filesystem::create_symlink(Native("ring2"), Native("ring1"));
  std::filesystem::create_directory_symlink(Native("dir"), Native("todir"));
  std::filesystem::create_symlink(Native("nothing"), Native("dangling"));
  const uint32_t modes[] = {Vantor::modeRead, Vantor::modeWrite, Vantor::modeRead | Vantor::modeWrite,
                            Vantor::modeWrite | Vantor::modeCreateFlag};
  for (const char16_t* name : {u"fifo", u"dir", u"ring1", u"todir", u"dir/", u"todir/."}) {
    for (uint32_t mode : modes) {
      SCOPED_TRACE(testing::Message() << "mode " << mode);
      EXPECT_FALSE(Open(name, mode));
    }
  }
  LFileState state{};
  EXPECT_FALSE(m_files.QueryState(&state, Path(u"dangling").c_str()));
  EXPECT_FALSE(m_files.QueryState(&state, Path(u"ring1").c_str()));
  ASSERT_TRUE(m_files.QueryState(&state, Path(u"todir").c_str()));
  EXPECT_TRUE(state.attributes & Vantor::attrDirectory);
  // A directory where a file stands, and a file below a file, fail.
  WriteBytes(Native("file"), "f");
  EXPECT_FALSE(m_files.CreateDirectory(Path(u"file").c_str()));
  EXPECT_FALSE(m_files.CreateDirectory(Path(u"file/sub").c_str()));
  EXPECT_FALSE(Open(u"file/sub/x", Vantor::modeWrite | Vantor::modeCreateFlag | Vantor::modeCreateDirsFlag));
  EXPECT_EQ(ReadBytes(Native("file")), "f");
  // A rename onto itself keeps the file.
  EXPECT_FALSE(m_files.RenameFile(Path(u"file").c_str(), Path(u"file").c_str()));
  EXPECT_EQ(ReadBytes(Native("file")), "f");
}

TEST_F(VantorFileSystemAttack, FolderOfTenThousandEntriesListsThemAll) {
  std::filesystem::create_directory(Native("many"));
  for (int i = 0; i < 10000; i++) std::ofstream(Native("many/" + std::to_string(i)));
  std::vector<LString> names;
  m_files.ListFiles(names, Path(u"many").c_str());
  EXPECT_EQ(names.size(), 10002u);  // with "." and ".."
}

// A file cut short by someone else while open reads what remains.
TEST_F(VantorFileSystemAttack, FileTruncatedWhileOpenReadsWhatRemains) {
  WriteBytes(Native("f"), std::string(1000, 'a'));
  auto file = Open(u"f", Vantor::modeRead);
  ASSERT_TRUE(file);
  file->Seek(500);
  std::filesystem::resize_file(Native("f"), 100);
  char bytes[16];
  EXPECT_EQ(file->Read(bytes, sizeof bytes), 0u);
  EXPECT_EQ(file->GetLength(), 100);
  auto loaded = std::make_shared<Vantor::LArrayBufStorage>();
  file->Seek(0);
  ASSERT_TRUE(Vantor::ReadFileToBuffer(loaded, file));
  EXPECT_EQ(loaded->size(), 100u);
  ASSERT_TRUE(std::filesystem::remove(Native("f")));
  file->Seek(0);
  EXPECT_EQ(file->Read(bytes, sizeof bytes), sizeof bytes);  // the open file lives on
}

// Positions at the integer edges never read or write outside the buffer.
TEST(VantorBufferedFileAttack, PositionsAtIntegerEdges) {
  struct Case {
    int64_t seek;
    int64_t skip;
    uint32_t position;
  } cases[] = {
      {0, INT64_MIN, 0},  {3, INT64_MIN + 1, 0}, {3, -3, 0},        {3, -4, 0},
      {INT64_MAX, 0, 0xFFFFFFFFu}, {INT64_MIN, 0, 0}, {-1, 0, 0xFFFFFFFFu}, {0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seek << " " << c.skip);
    Vantor::LBufferedFile file(Vantor::modeRead | Vantor::modeWrite);
    ASSERT_EQ(file.Write("0123456789", 10), 10u);
    file.Seek(c.seek);
    file.Skip(c.skip);
    EXPECT_EQ(file.GetPosition(), c.position);
    char byte = 0;
    uint32_t read = file.Read(&byte, 1);
    if (c.position < 10) {
      EXPECT_EQ(read, 1u);
      EXPECT_EQ(byte, '0' + char(c.position));
    } else {
      EXPECT_EQ(read, 0u);
      // Past the 2^31-1 cap nothing is written and the file keeps its size.
      EXPECT_EQ(file.Write("z", 1), 0u);
      EXPECT_EQ(file.GetLength(), 10);
    }
    file.Seek(0);
    EXPECT_EQ(file.Write("x", 0), 0u);
    EXPECT_EQ(file.GetLength(), 10);
  }
}

// Loading a buffered file from a file that reads this very buffered file
// (served to the engine and back) keeps its bytes, as loading from itself
// directly is refused.
TEST(VantorBufferedFileAttack, LoadingFromAWrapperOfItselfKeepsItsBytes) {
  auto buffered = std::make_shared<Vantor::LBufferedFile>(Vantor::modeRead | Vantor::modeWrite);
  ASSERT_EQ(buffered->Write("hello", 5), 5u);
  buffered->Seek(0);
  std::shared_ptr<LPureFile> wrapper = Vantor::MakeQLN4File(new Vantor::SVantorFile(buffered));
  ASSERT_TRUE(wrapper);
  EXPECT_TRUE(buffered->LoadFrom(wrapper));
  ASSERT_EQ(buffered->GetLength(), 5);
  char bytes[5];
  buffered->Seek(0);
  ASSERT_EQ(buffered->Read(bytes, 5), 5u);
  EXPECT_EQ(std::string(bytes, 5), "hello");
}

// A file that cannot tell its length (a stream) is read whole also when it
// comes back from the engine side, where an unknown length reads as 0.
TEST(VantorBufferedFileAttack, StreamServedToTheEngineAndBackIsReadWhole) {
  std::string bytes(3000, 's');
  auto stream = std::make_shared<MemoryFile>(bytes, -1);
  std::shared_ptr<LPureFile> back = Vantor::MakeQLN4File(new Vantor::SVantorFile(stream));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->IsSeekable());
  auto storage = std::make_shared<Vantor::LArrayBufStorage>();
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, back));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), bytes);
  Vantor::LBufferedFile buffered(Vantor::modeRead);
  stream->m_position = 0;
  ASSERT_TRUE(buffered.LoadFrom(back));
  EXPECT_EQ(buffered.GetLength(), 3000);
}


// Counts the calls that reach it; past a cut-off it takes the ring out of
// the list so that a run that would not end still does.
class RingCutter : public MemoryDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override {
    Count();
    MemoryDirectory::OpenFile(file, path, mode);
  }
  bool QueryState(LFileState* state, const char16_t* path) override {
    Count();
    return MemoryDirectory::QueryState(state, path);
  }
  void ListFiles(std::vector<LString>& names, const char16_t* path) override {
    Count();
    MemoryDirectory::ListFiles(names, path);
  }
  void Count() {
    if (++m_calls == kCutOff)
      while (m_list->RemoveDirectory(m_ring)) {
      }
  }
  static constexpr long kCutOff = 1 << 21;
  long m_calls = 0;
  Vantor::LDirectories* m_list = nullptr;
  std::shared_ptr<Vantor::LDirectory> m_ring;
};


// A list that holds itself twice branches at every level: bounding the
// depth alone would leave 2^depth calls. The whole operation is bounded.
TEST(VantorFileSystemAttackRings, ABranchingRingEndsSoon) {
  enum Operation { kOpen, kQuery, kList };
  for (Operation operation : {kOpen, kQuery, kList}) {
    SCOPED_TRACE(testing::Message() << "operation " << operation);
    auto list = std::make_shared<Vantor::LDirectories>();
    auto cutter = std::make_shared<RingCutter>();
    cutter->m_list = list.get();
    cutter->m_ring = list;
    list->AddDirectory(cutter);
    list->AddDirectory(list);
    list->AddDirectory(list);
    std::shared_ptr<LPureFile> file;
    LFileState state{};
    std::vector<LString> names;
    switch (operation) {
      case kOpen: list->OpenFile(file, u"x", Vantor::modeRead); break;
      case kQuery: EXPECT_FALSE(list->QueryState(&state, u"x")); break;
      case kList: list->ListFiles(names, u"x"); break;
    }
    EXPECT_FALSE(file);
    EXPECT_LT(cutter->m_calls, RingCutter::kCutOff);
    while (list->RemoveDirectory(list)) {
    }
    cutter->m_ring.reset();  // the cutter and the list hold each other
  }
  // A ring before an entry that holds the file still finds it.
  auto list = std::make_shared<Vantor::LDirectories>();
  auto files = std::make_shared<MemoryDirectory>();
  files->m_files[u"x"] = "found";
  auto view = std::make_shared<Vantor::LSubDirectory>(files, u"");
  list->AddDirectory(list);
  list->AddDirectory(view);
  std::shared_ptr<LPureFile> file;
  list->OpenFile(file, u"x", Vantor::modeRead);
  EXPECT_TRUE(file);
  list->RemoveDirectory(list);
}

}  // namespace vantor_file_system_attack_test
