// The join of the engine's files and Vantor's: flag and state tables,
// engine files as Vantor files and directories, Vantor files as engine
// files, engine references held by scripts, the engine's open function and
// the include directories.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/special_file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_environment.h"
#include "system/s_file.h"
#include "system/s_memory_file.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_text_file.h"
#include "vantor_test_machine.h"


namespace vantor_engine_file_test {
using Vantor::LFileState;
using Vantor::LPureFile;
using Vantor::LString;

// Widens byte by byte, so it is right for ASCII only; a UTF-8 path with bytes above 0x7f would
// come out as wrong code units. The temp folder's path has to be plain ASCII for these tests.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The unnamed stream closes at the end of the statement, so the bytes are in the file when the
// call returns. A failed open or write is not reported here and would show up later as wrong
// content.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so an
// expectation of "" would not prove that the file exists.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}


// The two directions are checked apart because they are no exact inverses. The low nine bits move
// up by 16, so 0x1a4 becomes 0x1a40000, and modeRead adds 0x12 to give 0x1a40012. Flags combine by
// OR: 0x1000 gives 0x12 and 0x2000 gives 0x24, together 0x36.
TEST(VantorEngineFile, OpenFlagTables) {
  struct Case {
    uint32_t vantor, engine;
  } to[] = {
      {Vantor::modeCreate, 0xa5},          {Vantor::modeRead | 0x1a4, 0x1a40012},
      {0x1000 | 0x2000, 0x36},             {0x8000 | 0x2000 | 0x10000, 0xa5},
      {Vantor::modeRead, 0x12},            {Vantor::modeWrite, 0x24},
      {Vantor::modeStreamingFlag, 0x100},  {Vantor::modeCreateDirsFlag, 0x80},
      {0x1ff, 0x1ff0000},                  {0, 0},
  };
  for (const Case& c : to) EXPECT_EQ(Vantor::ToEngineOpenFlags(c.vantor), c.engine) << std::hex << c.vantor;
  // The Vantor value stays in the first column, so here the second column is the input. Engine 0x7
  // splits into 1, 2 and 4, which give 0x8000, 0x1000 and 0x2000, together 0xb000. The bits 0x8,
  // 0x10 and 0x20 have no Vantor counterpart and vanish, which is why 0x12 comes back as plain
  // 0x1000.
  Case from[] = {
      {0xb000, 0x7},    {0x1000, 0x12},   {0x2000, 0x24},   {0x10000, 0x80},
      {0x4000, 0x100},  {0x1a4, 0x1a40000}, {0, 0x10 | 0x20 | 0x8},
  };
  for (const Case& c : from) EXPECT_EQ(Vantor::FromEngineOpenFlags(c.engine), c.vantor) << std::hex << c.engine;
}

TEST(VantorEngineFile, FileStatusTables) {
  MSystem::FILE_STATUS engine{};
  // The extra 0x8 matches none of the fields expected below, so it must be dropped instead of
  // being copied through.
  engine.dwFlags = MSystem::statusHasAttribute | MSystem::statusHasSize | MSystem::statusHasLastWrite | 0x8;
  // The low nine bits 0x1ed pass unchanged, while the two top bits 0xc0000000 arrive as 0x30000,
  // so the Vantor word is 0x301ed. The way back has to restore the same 0xc00001ed.
  engine.dwAttribute = 0xc00001ed;
  engine.nFileSize = 0x123456789ull;
  // Each part has a value of its own, so two swapped fields would fail. The fourth number is the
  // day of the week counted from Sunday as 0: 29 February 2024 was a Thursday, hence 4.
  engine.dateLastWrite = {2024, 2, 29, 4, 23, 59, 58, 999};
  LFileState state;
  // A non-zero fill shows which members the conversion writes. It also forces the field word to be
  // assigned: OR-ing bits into 0xeeeeeeee would leave stray ones. The engine date has no
  // microseconds, so usec keeps the fill.
  std::memset(&state, 0xee, sizeof state);
  Vantor::FromEngineFileStatus(state, engine);
  EXPECT_EQ(state.fields, Vantor::stateHasAttribute | Vantor::stateHasFileSize | Vantor::stateHasModifiedDate);
  EXPECT_EQ(state.attributes, 0x301edu);
  EXPECT_EQ(state.fileSizeInBytes, 0x123456789ull);
  const Vantor::LDateTime& m = state.dateModified;
  EXPECT_EQ(m.year, 2024);
  EXPECT_EQ(m.month, 2);
  EXPECT_EQ(m.day, 29);
  EXPECT_EQ(m.week, 4);
  EXPECT_EQ(m.hour, 23);
  EXPECT_EQ(m.minute, 59);
  EXPECT_EQ(m.second, 58);
  EXPECT_EQ(m.msec, 999);
  EXPECT_EQ(m.usec, 0xeeee);  // left as it was

  // And back: the flag word holds exactly the translated bits.
  MSystem::FILE_STATUS back;
  std::memset(&back, 0xcc, sizeof back);
  Vantor::ToEngineFileStatus(back, state);
  EXPECT_EQ(back.dwFlags, MSystem::statusHasAttribute | MSystem::statusHasSize | MSystem::statusHasLastWrite);
  EXPECT_EQ(back.dwAttribute, 0xc00001edu);
  EXPECT_EQ(back.nFileSize, 0x123456789ull);
  // Compares the whole date in one go, so each part must survive the trip there and back.
  EXPECT_EQ(std::memcmp(&back.dateLastWrite, &engine.dateLastWrite, sizeof engine.dateLastWrite), 0);

  // Without the attribute bit the attribute word is not written.
  LFileState dates{};
  // The field bits decide what counts, not the values: attributes holds a directory flag below,
  // yet its bit is missing here, so the 0xcc fill must remain in the engine's word.
  dates.fields = Vantor::stateHasCreatedDate | Vantor::stateHasAccessedDate;
  dates.attributes = Vantor::attrDirectory;
  dates.dateCreated = {1999, 12, 31, 5, 1, 2, 3, 4, 5};
  dates.dateAccessed = {2001, 1, 1, 1, 0, 0, 0, 0, 0};
  std::memset(&back, 0xcc, sizeof back);
  Vantor::ToEngineFileStatus(back, dates);
  EXPECT_EQ(back.dwFlags, MSystem::statusHasCreation | MSystem::statusHasLastAccess);
  EXPECT_EQ(back.dwAttribute, 0xccccccccu);
  EXPECT_EQ(back.dateCreation.year, 1999);
  EXPECT_EQ(back.dateCreation.millisecond, 4);
  EXPECT_EQ(back.dateLastAccess.year, 2001);
  LFileState again{};
  // The source still has the 0xcc fill wherever nothing was written, so the result is right only
  // if the reader goes by the flag word and takes just the two dates.
  Vantor::FromEngineFileStatus(again, back);
  EXPECT_EQ(again.fields, dates.fields);
  EXPECT_EQ(again.dateCreated.day, 31);
}

TEST(VantorEngineFile, EngineFileAsVantorFileAndDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/sub");
  WriteBytes(dir.Path() + "/a.txt", "0123456789");
  WriteBytes(dir.Path() + "/b.txt", "b");
  std::u16string path = Wide(dir.Path() + "/a.txt");
  auto file = Vantor::MakeQLN4File(MSystem::SFile::NewOpen(path.c_str(), MSystem::openRead | MSystem::openWrite));
  ASSERT_TRUE(file);
  // Null in gives an empty pointer, not a wrapper around nothing, so callers can test the result
  // alone.
  EXPECT_FALSE(Vantor::MakeQLN4File(nullptr));
  // The wrapper is its own directory: both roles are bases of one object, and the cast picks the
  // directory side for the comparison.
  EXPECT_EQ(file->GetDirectory(), static_cast<Vantor::LDirectory*>(file.get()));
  LString name;
  file->GetFilePath(name);
  EXPECT_EQ(name, path);

  char bytes[4];
  EXPECT_TRUE(file->IsSeekable());
  EXPECT_EQ(file->GetLength(), 10);
  // One position serves reading and writing. Seek to 6 and back by 2 gives 4; reading "45" moves
  // it to 6; writing "xy" there moves it to 8; Truncate then cuts at the current position, which
  // leaves 8 of the 10 bytes.
  file->Seek(6);
  file->Skip(-2);
  EXPECT_EQ(file->GetPosition(), 4);
  EXPECT_EQ(file->Read(bytes, 2), 2u);
  EXPECT_EQ(std::string(bytes, 2), "45");
  EXPECT_EQ(file->Write("xy", 2), 2u);
  file->Truncate();
  EXPECT_EQ(file->GetLength(), 8);

  // Paths resolve relative to the engine file: sub-folders list first.
  std::vector<LString> names;
  // The empty path stands for the folder that a.txt lies in, not for the file itself.
  file->ListFiles(names, u"");
  auto sub = std::find(names.begin(), names.end(), LString(u"sub"));
  auto b = std::find(names.begin(), names.end(), LString(u"b.txt"));
  ASSERT_TRUE(sub != names.end() && b != names.end());
  EXPECT_LT(sub - names.begin(), b - names.begin());
  // The file that is open at this moment is listed like its neighbours, and just once.
  EXPECT_EQ(std::count(names.begin(), names.end(), LString(u"a.txt")), 1);

  std::shared_ptr<LPureFile> other;
  file->OpenFile(other, u"b.txt", Vantor::modeRead);
  ASSERT_TRUE(std::dynamic_pointer_cast<Vantor::LQLN4File>(other));
  // Four bytes are asked for but b.txt has one; a short read returns the count it got.
  EXPECT_EQ(other->Read(bytes, 4), 1u);
  // The pointer still holds b.txt from the call above, so a failed open has to clear it; a caller
  // that checks only the pointer would otherwise go on with the old file.
  file->OpenFile(other, u"missing.txt", Vantor::modeRead);
  EXPECT_FALSE(other);
  std::shared_ptr<Vantor::LDirectory> copy;
  file->Duplicate(copy);
  EXPECT_TRUE(std::dynamic_pointer_cast<Vantor::LQLN4File>(copy));

  LFileState state{};
  ASSERT_TRUE(file->QueryState(&state, u"b.txt"));
  EXPECT_TRUE(state.fields & Vantor::stateHasFileSize);
  EXPECT_EQ(state.fileSizeInBytes, 1u);
  EXPECT_TRUE(file->IsDirectory(u"sub"));
  EXPECT_FALSE(file->IsExisting(u"missing.txt"));
  // b.txt exists, so the false comes from the null state pointer alone.
  EXPECT_FALSE(file->QueryState(nullptr, u"b.txt"));

  EXPECT_TRUE(file->CreateDirectory(u"made"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/made"));
  EXPECT_TRUE(file->DeleteDirectory(u"made"));
  // These calls build on each other: b.txt becomes c.txt, the first delete removes it, and the
  // second must report false because nothing is left. The queries on b.txt therefore have to come
  // earlier.
  EXPECT_TRUE(file->RenameFile(u"b.txt", u"c.txt"));
  EXPECT_EQ(ReadBytes(dir.Path() + "/c.txt"), "b");
  EXPECT_TRUE(file->DeleteFile(u"c.txt"));
  EXPECT_FALSE(file->DeleteFile(u"c.txt"));
  // The wrapper is let go before the file is read from disk, so the check sees what remains after
  // closing: six old bytes and the two written ones.
  file.reset();
  EXPECT_EQ(ReadBytes(dir.Path() + "/a.txt"), "012345xy");

  // An engine file that is no system file has no path.
  auto memory = Vantor::MakeQLN4File(new MSystem::SMemoryReferenceFile);
  // name still holds the path of a.txt, so the call must empty it and not just return.
  memory->GetFilePath(name);
  EXPECT_EQ(name, u"");
}

TEST(VantorEngineFile, VantorFileAsEngineFile) {
  auto buffered = std::make_shared<Vantor::LBufferedFile>(Vantor::modeReadWrite);
  buffered->Write("0123456789", 10);
  // The wrapper shares ownership of the buffered file, and the count at the end of the wrapper's
  // use checks that the share is given back. The wrapper itself is a raw object that this test
  // deletes.
  auto* engine = new Vantor::SVantorFile(buffered);
  EXPECT_STREQ(engine->GetClassName(), "Vantor::SVantorFile");
  // The runtime class chain runs up to SFileInterface and SInputStream but leaves out SFile, so
  // code that asks for an SFile must not be given this object.
  EXPECT_TRUE(engine->IsKindOf(&Vantor::SVantorFile::m_RuntimeClass));
  EXPECT_TRUE(engine->IsKindOf(&MSystem::SFileInterface::m_RuntimeClass));
  EXPECT_TRUE(engine->IsKindOf(&MSystem::SInputStream::m_RuntimeClass));
  EXPECT_FALSE(engine->IsKindOf(&MSystem::SFile::m_RuntimeClass));
  // Starts from the opener base and has to come back to the very same object, although the pointer
  // may have been adjusted on the way up.
  EXPECT_EQ(MSystem::zsl_file_cast<Vantor::SVantorFile>(static_cast<MSystem::SFileOpener*>(engine)), engine);

  // The rows run in order on one file, and each starts where the last one ended. Origin 0 counts
  // from the start, 1 from the current position and 2 from the end: -4 from the end of 10 bytes
  // gives 6, then 3, then 3 + 2 = 5. The unknown origin 7 leaves the position at 5.
  struct SeekCase {
    int64_t distance;
    int32_t origin;
    uint64_t to;
  } seeks[] = {{-4, 2, 6}, {3, 0, 3}, {2, 1, 5}, {1, 7, 5}, {0, 2, 10}, {-1, 1, 9}};
  for (const SeekCase& c : seeks) EXPECT_EQ(engine->Seek(c.distance, c.origin), c.to) << c.distance << " " << c.origin;
  EXPECT_EQ(engine->GetLength(), 10u);
  EXPECT_TRUE(engine->IsSeekable());

  // From 8 only two of the four bytes asked for are left. The write then starts at 10 and makes
  // the file 12 bytes long, and SetEndOfFile cuts at the current position, here 4.
  engine->Seek(8, 0);
  char bytes[4];
  EXPECT_EQ(engine->Read(bytes, 4), 2u);
  EXPECT_EQ(engine->Write("ab", 2), 2u);
  engine->Seek(4, 0);
  EXPECT_EQ(engine->SetEndOfFile(), 0);
  EXPECT_EQ(buffered->GetLength(), 4);

  // A duplicate serves the same file object: one position.
  MSystem::SFileInterface* twin = engine->Duplicate();
  twin->Seek(1, 0);
  EXPECT_EQ(engine->GetPosition(), 1u);
  EXPECT_EQ(twin->GetFileInterface(), twin);

  // Without a directory: nothing opens, no state, an emptied listing.
  MSystem::SObjectArray<MSystem::SString> names;
  names.Add(new MSystem::SString(u"stale"));
  engine->ListFiles(names, u"");
  EXPECT_EQ(names.GetLength(), 0u);
  // The call before emptied the array, so it needs a stale entry again; without one the second
  // check would pass even if ListDirectories did nothing.
  names.Add(new MSystem::SString(u"stale"));
  engine->ListDirectories(names, u"");
  EXPECT_EQ(names.GetLength(), 0u);
  MSystem::FILE_STATUS status{};
  // These status calls answer 0 for success and 1 for failure, the reverse of the bool methods
  // beside them.
  EXPECT_EQ(engine->GetFileStatus(u"x", status), 1);
  EXPECT_FALSE(engine->IsExistingFile(u"x"));
  EXPECT_EQ(engine->OpenFile(u"x", MSystem::openRead), nullptr);
  EXPECT_EQ(engine->CreateDirectory(u"x", 0), 1);
  delete twin;
  delete engine;
  // The twin and the first wrapper each gave up their share, which leaves the test's own pointer
  // as the single owner.
  EXPECT_EQ(buffered.use_count(), 1);

  // Served without any file: every operation answers nothing.
  Vantor::SVantorFile empty(nullptr);
  EXPECT_EQ(empty.Read(bytes, 4), 0u);
  // The answer is 0 and not the 5 that was asked for, since there is no file whose position could
  // move.
  EXPECT_EQ(empty.Seek(5, 0), 0u);
  EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(VantorEngineFile, VantorSystemFileAsEngineOpener) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() + "/sub");
  WriteBytes(dir.Path() + "/a.txt", "a");
  WriteBytes(dir.Path() + "/b.txt", "bb");
  auto file = Vantor::OpenFile(Wide(dir.Path() + "/a.txt").c_str(), Vantor::modeRead);
  ASSERT_TRUE(file);
  Vantor::SVantorFile engine(file);
  std::u16string folder = Wide(dir.Path());

  MSystem::SObjectArray<MSystem::SString> names;
  engine.ListFiles(names, folder.c_str());
  std::vector<std::u16string> files;
  for (uint32_t i = 0; i < names.GetLength(); i++) files.emplace_back(names[i]->GetString());
  // The order in which a folder lists its entries is not promised, so both listings are sorted
  // before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::u16string>{u"a.txt", u"b.txt"}));
  // The array still holds the two file names, so this also checks that a listing replaces the old
  // content. Folders come with "." and "..", which a caller that walks down a tree has to skip.
  engine.ListDirectories(names, folder.c_str());
  std::vector<std::u16string> folders;
  for (uint32_t i = 0; i < names.GetLength(); i++) folders.emplace_back(names[i]->GetString());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::u16string>{u".", u"..", u"sub"}));

  MSystem::FILE_STATUS status{};
  EXPECT_EQ(engine.GetFileStatus((folder + u"/b.txt").c_str(), status), 0);
  EXPECT_EQ(status.nFileSize, 2u);
  EXPECT_EQ(status.dwAttribute & MSystem::attributeDirectory, 0u);
  // Existing covers folders as well as files; whoever needs a real file has to look at the
  // attribute bit too.
  EXPECT_TRUE(engine.IsExistingFile((folder + u"/sub").c_str()));
  MSystem::SFileInterface* opened = engine.OpenFile((folder + u"/b.txt").c_str(), MSystem::openRead);
  ASSERT_NE(opened, nullptr);
  char bytes[4];
  EXPECT_EQ(opened->Read(bytes, 4), 2u);
  // OpenFile hands out a raw pointer that belongs to the caller.
  delete opened;
}


// Counts the notices that the last reference is gone in an int owned by the test, which must
// outlive the object. The notice does not destroy the object, so the tests still delete it or keep
// it on the stack.
class Target : public MSystem::SObject {
 public:
  explicit Target(int* released) : m_released(released) { HearLastReference(); }
  void OnReleasedLastReference() override { ++*m_released; }
  int* m_released;
};


TEST(VantorEngineFile, References) {
  int released = 0;
  auto* target = new Target(&released);
  {
    std::shared_ptr<Vantor::Object> held = Vantor::MakeReference(target);
    std::shared_ptr<Vantor::Object> copy = held;
    // Takes the pointer by move and turns it into the derived type without adding an owner, so the
    // count of 2 below is held and reference.
    std::shared_ptr<Vantor::LReference> reference = Vantor::ReferenceOf(std::move(copy));
    ASSERT_TRUE(reference);
    EXPECT_FALSE(copy);  // the ownership moved
    EXPECT_EQ(reference.use_count(), 2);
    EXPECT_EQ(reference->GetObjectAs<MSystem::SObject>(), target);
    // The target is alive but is no SFile, so a null answer can mean the wrong kind as well as a
    // dead object.
    EXPECT_EQ(reference->GetObjectAs<MSystem::SFile>(), nullptr);

    // Not a reference: null, and the argument keeps its object.
    std::shared_ptr<Vantor::Object> plain = std::make_shared<Vantor::LString>(u"x");
    // A failed conversion must not swallow the argument: plain is moved from only when the
    // conversion succeeds.
    EXPECT_FALSE(Vantor::ReferenceOf(std::move(plain)));
    EXPECT_TRUE(plain);
    EXPECT_FALSE(Vantor::ReferenceOf(nullptr));
  }
  // The last reference let go.
  EXPECT_EQ(released, 1);
  // Letting go of the last reference left the object alive, so it is deleted by hand. The count
  // stays at 1 through the rest of the test.
  delete target;

  // The object dies first: the reference reads null from then on.
  auto* dying = new Target(&released);
  std::shared_ptr<Vantor::LReference> reference = Vantor::MakeReference(dying);
  delete dying;
  EXPECT_EQ(reference->GetObjectAs<MSystem::SObject>(), nullptr);
  EXPECT_EQ(reference->GetTarget(), nullptr);
  // Here the order is reversed: the target is already gone when its last reference goes. No notice
  // may be sent, as it would run on a destroyed object, so the count keeps the 1 from the first
  // half.
  reference.reset();
  EXPECT_EQ(released, 1);
}

TEST(VantorEngineFile, ReferencesHeldByNativeObjects) {
  VantorTest::TestMachine vm;
  int released = 0;
  Target target(&released);
  Vantor::LPtr<Vantor::LNativeObj> holder(new Vantor::LNativeObj(vm->GetNativeObjectClass()));
  // The holder has no native object yet, which reads as no reference, just like the string put in
  // next.
  EXPECT_FALSE(Vantor::ReferenceOfNative(holder.Ptr()));
  holder->SetNativeObject(std::make_shared<Vantor::LString>(u"not a reference"));
  EXPECT_FALSE(Vantor::ReferenceOfNative(holder.Ptr()));
  holder->SetNativeObject(Vantor::MakeReference(&target));
  // Unlike ReferenceOf, this adds an owner and leaves the holder's pointer in place, because the
  // script object goes on using it.
  auto reference = Vantor::ReferenceOfNative(holder.Ptr());
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->GetObjectAs<MSystem::SObject>(), &target);
  EXPECT_TRUE(holder->m_native);  // the holder keeps its share
  EXPECT_FALSE(Vantor::ReferenceOfNative(nullptr));
  EXPECT_FALSE(Vantor::ReferenceOfNative(nullptr, u"x"));
  // An unknown member name gives null, even though the holder itself does carry a reference.
  EXPECT_FALSE(Vantor::ReferenceOfNative(holder.Ptr(), u"missing"));
  // Two owners are left, this pointer and the holder. The notice is due only when both have let
  // go, so both are cleared before the count is read.
  reference.reset();
  holder->SetNativeObject(nullptr);
  EXPECT_EQ(released, 1);
}


// Puts the engine's opener in place for one test and restores two process-wide pointers
// afterwards. Tests point the environment at a settings object on their own stack, and putting the
// old pointer back keeps later tests from using it after it is gone. The URL opener and the scheme
// table are not covered, so a test that changes them must undo that itself.
class ScopedEngineOpener {
 public:
  // Both globals are read in the initializer list, before the body changes anything, so the
  // destructor gets the values from before the scope.
  ScopedEngineOpener() : m_opener(Vantor::DefaultFileOpener), m_environment(MSystem::SEnvironmentInterface::m_pDefault) {
    // The install runs once per process and this scope's end undoes it,
    // so a later scope puts the engine's opener in place itself.
    Vantor::InstallEngineFileOpener();
    Vantor::DefaultFileOpener = &Vantor::OpenEngineFile;
  }
  ~ScopedEngineOpener() {
    Vantor::DefaultFileOpener = m_opener;
    MSystem::SEnvironmentInterface::m_pDefault = m_environment;
  }
  Vantor::FileOpener m_opener;
  MSystem::SEnvironmentInterface* m_environment;
};


// Refuses every path, so a failed open of a file that does exist shows that this opener was the
// one asked.
std::shared_ptr<LPureFile> NoFile(const char16_t*, uint32_t) { return nullptr; }

// The install runs once: a second call (another manager's start-up) never
// undoes an opener put in place since. Before, every call stored the
// engine's opener again.
TEST(VantorEngineFile, TheEngineOpenerIsInstalledOnce) {
  const Vantor::FileOpener saved = Vantor::DefaultFileOpener;
  // Uses up the one install in case no earlier test has done so, which makes the call after the
  // swap a repeat whatever order the tests run in.
  Vantor::InstallEngineFileOpener();
  Vantor::DefaultFileOpener = &NoFile;
  Vantor::InstallEngineFileOpener();
  EXPECT_EQ(static_cast<Vantor::FileOpener>(Vantor::DefaultFileOpener), &NoFile);
  EXPECT_FALSE(Vantor::OpenFile(u"/dev/null", Vantor::modeRead));
  Vantor::DefaultFileOpener = nullptr;
  EXPECT_FALSE(Vantor::DefaultFileOpener(u"/dev/null", Vantor::modeRead));  // none set: nothing opens
  // The opener is shared by the whole process, so the saved one has to return before another test
  // opens files.
  Vantor::DefaultFileOpener = saved;
}

// Records what reaches it and opens nothing.
class CountingURLOpener : public MSystem::SFileOpener {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t*, uint32_t) override {
    // Null tells the caller that nothing was opened; the count is the only trace that the call got
    // here.
    ++opens;
    return nullptr;
  }
  bool IsExistingFile(const char16_t*) override { return false; }
  int32_t GetFileStatus(const char16_t*, MSystem::FILE_STATUS&) override { return 1; }
  void ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override {}
  int opens = 0;
};

class CountingDirectory : public Vantor::LDirectory {
 public:
  void OpenFile(std::shared_ptr<LPureFile>& file, const char16_t* path, uint32_t mode) override {
    // A null path is stored as an empty one, since a string cannot be built from null. Each call
    // adds one entry to paths and one to modes, so equal indexes belong to the same call.
    paths.emplace_back(path ? path : u"");
    modes.push_back(mode);
    // Clearing the pointer is how a directory reports that nothing was opened.
    file.reset();
  }
  void Duplicate(std::shared_ptr<Vantor::LDirectory>& directory) override { directory.reset(); }
  bool QueryState(LFileState*, const char16_t*) override { return false; }
  void ListFiles(std::vector<LString>&, const char16_t*) override {}
  bool DeleteFile(const char16_t*) override { return false; }
  bool RenameFile(const char16_t*, const char16_t*) override { return false; }
  bool CreateDirectory(const char16_t*) override { return false; }
  bool DeleteDirectory(const char16_t*) override { return false; }
  std::vector<std::u16string> paths;
  std::vector<uint32_t> modes;
};

// A write that the settings object refuses (no writing outside its
// mounts) reaches neither the URL opener nor the plain file, only the
// scheme table; a scheme nobody registered opens nothing.
TEST(VantorEngineFile, ARefusedWriteGoesOnlyToTheSchemeTable) {
  TempDir dir;
  ScopedEngineOpener scope;
  MSystem::SEnvironment settings;
  settings.AcceptAllFileForWriting(false);
  // Comes after the scope was built, so the scope has already saved the former environment and
  // will put it back.
  MSystem::SEnvironmentInterface::m_pDefault = &settings;
  CountingURLOpener url;
  // The scope does not look after the URL opener, so it is saved here and restored by hand at the
  // end.
  MSystem::SFileOpener* savedURL = MSystem::g_pURLOpener;
  MSystem::g_pURLOpener = &url;
  auto schemed = std::make_shared<CountingDirectory>();
  Vantor::LURLSchemer::s_schemer.SetDirectory(u"wr", schemed);
  const std::string plain = dir.Path() + "/written.txt";
  struct Case {
    std::u16string path;
    uint32_t mode;
    bool toScheme;
  } cases[] = {
      {Wide(plain), Vantor::modeWrite | Vantor::modeCreateFlag, false},
      {u"wr://" + Wide(plain), Vantor::modeWrite | Vantor::modeCreateFlag, true},
      {u"nosuch://x", Vantor::modeRead, false},
      {u"nosuch://x", Vantor::modeWrite, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.path).ToMultiByte());
    const int before = url.opens;
    const size_t reached = schemed->paths.size();
    // No row may yield a file, not even the one that reaches the scheme, because the counting
    // directory opens nothing. What differs is who was asked.
    EXPECT_FALSE(Vantor::OpenFile(c.path.c_str(), c.mode));
    EXPECT_FALSE(std::filesystem::exists(plain));
    // Only writes are held to this; a read may well pass through the URL opener before the scheme
    // table is tried.
    if (c.mode & Vantor::modeWrite) {
      EXPECT_EQ(url.opens, before);  // refused before the URL opener
    }
    // Stops the test if the count is off, since back() below must not run on an empty list.
    ASSERT_EQ(schemed->paths.size(), reached + (c.toScheme ? 1 : 0));
    if (c.toScheme) {
      EXPECT_EQ(schemed->paths.back(), Wide(plain));
      EXPECT_EQ(schemed->modes.back(), c.mode);  // the caller's own flags
    }
  }
  // The table outlives the test, so the entry is taken out again by setting null.
  Vantor::LURLSchemer::s_schemer.SetDirectory(u"wr", nullptr);
  MSystem::g_pURLOpener = savedURL;
}

TEST(VantorEngineFile, EngineOpenerWrapsEngineFiles) {
  TempDir dir;
  WriteBytes(dir.Path() + "/src.vt", "source");
  std::filesystem::create_directories(dir.Path() + "/mounted/lib");
  WriteBytes(dir.Path() + "/mounted/anchor", "");
  WriteBytes(dir.Path() + "/mounted/lib/a.vt", "mount!");
  ScopedEngineOpener scope;
  // The landed settings object with one mount: a system file whose folder
  // resolves the mount's relative paths.
  MSystem::SEnvironment environment;
  // Names under "lib" are looked up relative to the folder of the anchor file and keep their
  // prefix: "lib/a.vt" becomes mounted/lib/a.vt. The anchor itself is empty and serves only to
  // give the folder.
  environment.AddMount(MSystem::SFile::NewOpen(Wide(dir.Path() + "/mounted/anchor").c_str(), MSystem::openRead),
                       u"lib", nullptr);
  MSystem::SEnvironmentInterface::m_pDefault = &environment;
  EXPECT_EQ(Vantor::DefaultFileOpener, &Vantor::OpenEngineFile);

  // A plain system file and a mounted one both arrive as engine files.
  auto file = Vantor::OpenFile(Wide(dir.Path() + "/src.vt").c_str(), Vantor::modeRead);
  ASSERT_TRUE(std::dynamic_pointer_cast<Vantor::LQLN4File>(file));
  auto storage = std::make_shared<Vantor::LArrayBufStorage>();
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, file));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), "source");
  auto mounted = Vantor::OpenFile(u"lib/a.vt", Vantor::modeRead);
  ASSERT_TRUE(std::dynamic_pointer_cast<Vantor::LQLN4File>(mounted));
  // Uses the storage of the first read again, so it must be replaced and not appended to: the
  // result is "mount!" alone.
  ASSERT_TRUE(Vantor::ReadFileToBuffer(storage, mounted));
  EXPECT_EQ(std::string(storage->begin(), storage->end()), "mount!");
  mounted.reset();
  file.reset();

  // What the engine cannot open goes to the schemer's directories.
  Vantor::LURLSchemer::s_schemer.SetDirectory(u"vt", std::make_shared<Vantor::LSubDirectory>(nullptr, Wide(dir.Path()).c_str()));
  auto schemed = Vantor::OpenFile(u"vt://src.vt", Vantor::modeRead);
  // The entry is removed before the checks, because a failing ASSERT leaves the test at once and
  // would keep the scheme registered for later tests. The file already opened stays usable.
  Vantor::LURLSchemer::s_schemer.SetDirectory(u"vt", nullptr);
  ASSERT_TRUE(schemed);
  // The type tells the layers apart: an engine file here would mean that the scheme table was not
  // what answered.
  EXPECT_FALSE(std::dynamic_pointer_cast<Vantor::LQLN4File>(schemed));
  EXPECT_FALSE(Vantor::OpenFile(u"", Vantor::modeRead));
  EXPECT_FALSE(Vantor::OpenFile(nullptr, Vantor::modeRead));
}

// Source and include files come through the engine's file system as well:
// only regular files, opened without waiting, so a device or a FIFO
// without a writer that a script names fails the load instead of holding
// it (or reading a device's endless bytes).
TEST(VantorEngineFile, SourceFilesThroughTheEngineAreRegularFilesOnly) {
  TempDir dir;
  WriteBytes(dir.Path() + "/plain.vt", "long x;");
  // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the whole test
  // run.
  ASSERT_TRUE(platform::MakeFifo((dir.Path() + "/fifo.vt").c_str()));
  std::filesystem::create_directory(dir.Path() + "/folder.vt");
  ScopedEngineOpener scope;
  Vantor::LStringParser plain;
  // Shows first that a regular file loads under the same opener, so the failures below come from
  // the kind of file and not from a broken setup.
  ASSERT_TRUE(plain.LoadTextFile(Wide(dir.Path() + "/plain.vt").c_str(), nullptr));
  // /dev/null would read as an empty text and /dev/zero would not end; both must fail, so the
  // decision has to rest on the kind of file and not on its content.
  for (const std::u16string& path : {std::u16string(u"/dev/zero"), std::u16string(u"/dev/null"),
                                     Wide(dir.Path() + "/fifo.vt"), Wide(dir.Path() + "/folder.vt")}) {
    Vantor::LStringParser parser;
    EXPECT_FALSE(parser.LoadTextFile(path.c_str(), nullptr)) << Vantor::LString(path).ToMultiByte();
    VantorTest::TestMachine vm;
    // The same path goes through the machine's source producer too, since scripts and includes are
    // loaded that way and not only through the parser.
    EXPECT_FALSE(vm->GetSourceProducer().LoadSourceFile(path.c_str(), nullptr)) << Vantor::LString(path).ToMultiByte();
  }
}

TEST(VantorEngineFile, IncludeDirectoriesFromTheEnvironment) {
  VantorTest::TestMachine vm;
  Vantor::LDirectories& directories = vm->GetSourceProducer().m_directories;
  // A machine may start with directories of its own, so the test counts from here and looks only
  // at what was added.
  size_t before = directories.m_directories.size();
  {
    ScopedEnv env("VANTOR_INCLUDE_PATH", "a;;b;");
    Vantor::AddIncludeDirectoriesFromEnvironment(vm.Ptr());
  }
  ASSERT_EQ(directories.m_directories.size(), before + 2);
  std::vector<std::u16string> bases;
  for (size_t i = before; i < directories.m_directories.size(); i++) {
    auto* sub = dynamic_cast<Vantor::LSubDirectory*>(directories.m_directories[i].get());
    ASSERT_NE(sub, nullptr);
    // With no parent the stored path is the whole base and is not resolved against another
    // directory.
    EXPECT_FALSE(sub->m_parent);
    bases.push_back(sub->m_path);
  }
  EXPECT_EQ(bases, (std::vector<std::u16string>{u"a", u"b"}));
  // Only separators, a null list, a null machine and an empty variable each add nothing, so the
  // size checked below is still two more than at the start.
  Vantor::AddIncludeDirectories(vm.Ptr(), u";;");
  Vantor::AddIncludeDirectories(vm.Ptr(), nullptr);
  Vantor::AddIncludeDirectories(nullptr, u"x");
  {
    ScopedEnv env("VANTOR_INCLUDE_PATH", "");
    Vantor::AddIncludeDirectoriesFromEnvironment(vm.Ptr());
  }
  EXPECT_EQ(directories.m_directories.size(), before + 2);
  directories.m_directories.resize(before);
}

// The variable's entries as they stand (blanks kept, only ';' separates),
// appended again by a repeated call; nothing when unset or empty.
TEST(VantorEngineFile, IncludePathEntriesAreTakenAsTheyStandAndAppended) {
  VantorTest::TestMachine vm;
  Vantor::LDirectories& directories = vm->GetSourceProducer().m_directories;
  const size_t before = directories.m_directories.size();
  // Collects the added paths and removes them again, so each case starts from the same list. An
  // entry of another type shows up as "?" and fails the comparison instead of being read through a
  // null pointer.
  auto added = [&]() {
    std::vector<std::u16string> paths;
    for (size_t i = before; i < directories.m_directories.size(); i++) {
      auto* sub = dynamic_cast<Vantor::LSubDirectory*>(directories.m_directories[i].get());
      paths.push_back(sub ? sub->m_path : u"?");
    }
    directories.m_directories.resize(before);
    return paths;
  };
  // Only ';' splits: "x:y,z" stays one entry and " a " keeps its blanks. Two calls with "a;b" give
  // a, b, a, b, as repeated entries are not merged.
  struct Case {
    const char* value;  // null: unset
    int calls;
    std::vector<std::u16string> paths;
  } cases[] = {
      {"a;;b;", 1, {u"a", u"b"}},
      {" a ; b", 1, {u" a ", u" b"}},
      {";x:y,z;", 1, {u"x:y,z"}},
      {"a;b", 2, {u"a", u"b", u"a", u"b"}},
      {"", 1, {}},
      {";;;", 1, {}},
      {nullptr, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    {
      ScopedEnv env("VANTOR_INCLUDE_PATH", c.value ? c.value : "");
      // The scope is set up first even for the unset case, so that it is there to put the
      // variable's former state back; only then is the variable removed. An unset variable and an
      // empty one are different inputs and both must add nothing.
      if (!c.value) unsetenv("VANTOR_INCLUDE_PATH");
      for (int i = 0; i < c.calls; i++) Vantor::AddIncludeDirectoriesFromEnvironment(vm.Ptr());
    }
    EXPECT_EQ(added(), c.paths);
  }
}

TEST(VantorEngineFile, RingsThroughBothLayersEnd) {
  // An engine file serving a Vantor file whose directory leads back to it.
  auto list = std::make_shared<Vantor::LDirectories>();
  auto served = std::make_shared<Vantor::LBufferedFile>(Vantor::modeRead, list.get());
  auto ring = Vantor::MakeQLN4File(new Vantor::SVantorFile(served));
  // Closes the ring: the engine-side file asks the served file, whose directory is this list, and
  // the list asks the engine-side file again.
  list->AddDirectory(ring);
  std::shared_ptr<LPureFile> file;
  // The search for "x" comes back to where it began. It has to end with no file instead of calling
  // itself until the stack runs out; the listing and the existence check go round the same way.
  ring->OpenFile(file, u"x", Vantor::modeRead);
  EXPECT_FALSE(file);
  std::vector<LString> names;
  ring->ListFiles(names, u"");
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(ring->IsExisting(u"x"));
  // Takes the ring apart by hand, so the list and the file no longer lead to each other when they
  // are destroyed.
  list->ClearDirectories();
}

}  // namespace vantor_engine_file_test
