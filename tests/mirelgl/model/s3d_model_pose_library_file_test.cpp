// The pose library's files: the binary chunk file written and read back,
// crafted files (few names, wrong format, records out of place, broken pose
// bodies), the records inside another container, the XML document and the
// savers that replace a file only once it is whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "library_test_support.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "system/s_chunk_file.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace s3d_model_pose_library_file_test {

using namespace LibraryTest;

using Bytes = std::vector<uint8_t>;
using MSystem::SChunkFile;
using MSystem::SXMLDocument;

// The duration goes into the meta info and also into the joint's offset.x, so a test can tell that
// the pose body came through and not only its metainfo. The pose is made with new because the
// library it is added to owns it and deletes it.
S3DModelPose* PoseOf(uint32_t duration, const char16_t* joint = u"j") {
  S3DModelPose* pose = new S3DModelPose;
  pose->SetMetaInfo({0, duration, 0});
  pose->SetJointPoseAs(joint, new JointPose)->offset.x = duration;
  return pose;
}

// A missing pose and a pose of duration 0 both give 0, so the tests use non-zero durations
// wherever the difference matters.
uint32_t DurationAt(S3DModelPoseLibrary& lib, uint32_t i) {
  S3DModelPose* pose = lib.GetPoseAt(i);
  return pose ? pose->GetMetaInfo().duration : 0;
}

// Names and durations in table order.
std::vector<std::pair<std::u16string, uint32_t>> Contents(S3DModelPoseLibrary& lib) {
  std::vector<std::pair<std::u16string, uint32_t>> out;
  for (uint32_t i = 0; i < lib.GetPoseCount(); ++i) out.emplace_back(Text(lib.GetPoseIdentityAt(i)), DurationAt(lib, i));
  return out;
}

// EXPECT is used here because gtest's ASSERT macros return without a value and so cannot stand in
// a function that returns one.
Bytes Written(S3DModelPoseLibrary& lib) {
  test_support::MemoryFile out;
  EXPECT_EQ(lib.WriteLibrary(&out), 0);
  return out.Contents();
}

// Hands back the result code unchecked, since many callers expect a refusal. The stream ends with
// this call, so the library can keep nothing that points into it.
int32_t Read(S3DModelPoseLibrary& lib, const Bytes& bytes) {
  test_support::MemoryFile in(bytes);
  return lib.ReadLibrary(&in);
}

// Builds a chunk file record by record.
class Crafted {
 public:
  // The format can be chosen so that a case can pose as another kind of file. The calls chain even
  // on a temporary, because Finish returns the bytes by value and they outlive it.
  explicit Crafted(uint32_t format = S3DModelPoseLibrary::kFileFormat) {
    SChunkFile::Header header;
    header.Initialize(format, "crafted");
    EXPECT_EQ(m_writer.Open(&m_out, false, 0x85, &header), 0);
  }
  // Record ids are eight characters padded with blanks, as in "pose    ". Each Begin needs its own
  // End, and records nest when a second Begin comes before the first End.
  Crafted& Begin(const char* id) {
    EXPECT_EQ(m_writer.Descend(id), 0);
    return *this;
  }
  Crafted& End() {
    EXPECT_EQ(m_writer.Ascend(), 0);
    return *this;
  }
  Crafted& Strings(std::initializer_list<const char16_t*> names) {
    Begin("strings ");
    // Names are stored one after another, each with its terminating zero, at two bytes a
    // character: {"x", "y"} takes 2 * (1 + 1) bytes twice, 8 in all.
    for (const char16_t* n : names) m_writer.Write(n, uint32_t(2 * (std::char_traits<char16_t>::length(n) + 1)));
    return End();
  }
  // The pose is only written, not taken over, so the same stack pose can serve in several files.
  Crafted& Pose(S3DModelPose& pose) {
    Begin("pose    ");
    EXPECT_EQ(pose.WritePoseChunks(&m_writer), 0);
    return End();
  }
  Crafted& Raw(const char* id, const Bytes& body) {
    Begin(id);
    // An empty body leaves a record with an id and no content; data() of an empty vector may be
    // null and is not passed on.
    if (!body.empty()) m_writer.Write(body.data(), uint32_t(body.size()));
    return End();
  }
  // Lets a library write its own records between a Begin and an End of this file.
  SChunkFile& Writer() { return m_writer; }
  Bytes Finish() {
    // The writer is closed before the contents are taken, so the bytes are those of a finished
    // file. No record can follow.
    m_writer.Close();
    return m_out.Contents();
  }

 private:
  // Declared before the writer that was opened on it, so it is destroyed after the writer.
  test_support::MemoryFile m_out;
  SChunkFile m_writer;
};

// A pose whose binary body cannot be written.
class UnwritablePose : public S3DModelPose {
 public:
  // Fails at once without writing anything, as a write error in the middle of a library would look
  // to its caller.
  int32_t WritePoseChunks(SChunkFile*) override { return 1; }
};

class PoseLibraryFileTest : public HeapBalancedTest {};

TEST_F(PoseLibraryFileTest, AWrittenLibraryReadsBackInOrderWithEqualNamesReversed) {
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"walk", PoseOf(1));
  lib.AddPoseAs(u"run", PoseOf(2, u"leg"));
  lib.AddPoseAs(u"walk", PoseOf(3));
  lib.AddPoseAs(u"", PoseOf(4));
  // Equal names are inserted before each other, so the table is "" (4), "run" (2), "walk" (3),
  // "walk" (1). Reading inserts in file order by the same rule: "walk" (3) comes first and "walk"
  // (1) then lands in front of it, which swaps the two.
  const auto before = Contents(lib);
  ASSERT_EQ(before.size(), 4u);

  S3DModelPoseLibrary read;
  // A successful read replaces what the library held; were "stale" kept, the count below would be
  // 5.
  read.AddPoseAs(u"stale", PoseOf(9));
  ASSERT_EQ(Read(read, Written(lib)), 0);
  auto after = Contents(read);
  ASSERT_EQ(after.size(), 4u);
  // The two "walk" poses come back the other way round; the rest as written.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[3]);
  EXPECT_EQ(after[3], before[2]);
  S3DModelPose* run = read.GetPoseAs(u"run", true);
  ASSERT_NE(run, nullptr);
  ASSERT_NE(run->GetJointPoseAs(u"leg"), nullptr);
  EXPECT_EQ(run->GetJointPoseAs(u"leg")->offset.x, 2.0);

  // The file is the header, "strings " and one "pose    " per element.
  test_support::MemoryFile in(Written(lib));
  SChunkFile chunks;
  ASSERT_EQ(chunks.Open(&in, false, 0, nullptr), 0);
  EXPECT_EQ(chunks.GetHeader().GetFormat(), 0x03001400u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunks.GetHeader().bytes + 16)), "Quillon4 pose library file");
  std::vector<std::string> ids;
  // A null id takes the next record whatever it is. Ascend must follow each Descend, so that the
  // next one finds the following sibling and not a record inside this pose.
  while (chunks.Descend(nullptr) == 0) {
    ids.emplace_back(reinterpret_cast<const char*>(chunks.GetCurrentChunkID()), 8);
    chunks.Ascend();
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"strings ", "pose    ", "pose    ", "pose    ", "pose    "}));
}

TEST_F(PoseLibraryFileTest, CraftedFilesLoadWhatTheirRecordsHold) {
  S3DModelPose a, b, c;
  a.SetMetaInfo({0, 11, 0});
  b.SetMetaInfo({0, 12, 0});
  c.SetMetaInfo({0, 13, 0});
  using Contents_t = std::vector<std::pair<std::u16string, uint32_t>>;
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t result;
    Contents_t expected;  // after the read; the library starts with {"old", 1}
  };
  // The first pose holds a metainfo of 3 bytes, too short to be read, and fails after "x" was
  // assigned to it. The second has an empty body, which is no failure: it becomes a default pose
  // under "y" with duration 0.
  const Bytes shortMeta = [] {
    Crafted f;
    f.Strings({u"x", u"y"});
    f.Begin("pose    ").Raw("metainfo", {1, 2, 3}).End();
    f.Raw("pose    ", {});
    return f.Finish();
  }();
  // Result 0 means the old contents are replaced, even by nothing; result 1 means they are
  // untouched, so "old" must still be there. In the first case pose b finds no name left and is
  // dropped without failing the read.
  const Case cases[] = {
      {"fewer names than pose records", Crafted().Strings({u"n"}).Pose(a).Pose(b).Finish(), 0, {{u"n", 11}}},
      {"records before the names are passed over, other records ignored",
       Crafted().Pose(c).Raw("other   ", {1}).Strings({u"p", u"q"}).Raw("note    ", {2}).Pose(a).Pose(b).Finish(), 0,
       {{u"p", 11}, {u"q", 12}}},
      {"a pose body that fails is dropped, its name used up", shortMeta, 0, {{u"y", 0}}},
      {"names without records empty the library", Crafted().Strings({u"n", u"m"}).Finish(), 0, {}},
      {"a single pose file is refused", Crafted(0x03001300).Strings({u"n"}).Pose(a).Finish(), 1, {{u"old", 1}}},
      {"no names record is refused", Crafted().Pose(a).Finish(), 1, {{u"old", 1}}},
      {"not a chunk file", Bytes(100, 0x41), 1, {{u"old", 1}}},
      {"an empty file", Bytes(), 1, {{u"old", 1}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    S3DModelPoseLibrary lib;
    lib.AddPoseAs(u"old", PoseOf(1));
    EXPECT_EQ(Read(lib, tc.bytes), tc.result);
    EXPECT_EQ(Contents(lib), tc.expected);
  }
  S3DModelPoseLibrary lib;
  EXPECT_EQ(lib.ReadLibrary(nullptr), 1);
  EXPECT_EQ(lib.ReadLibraryChunks(nullptr), 1);
  EXPECT_EQ(lib.WriteLibrary(nullptr), 1);
  EXPECT_EQ(lib.WriteLibraryChunks(nullptr), 1);
}

TEST_F(PoseLibraryFileTest, TheRecordsInsideAnotherContainerReadBackTheSame) {
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"idle", PoseOf(5));
  lib.AddPoseAs(u"jump", PoseOf(6));
  // The container has a format of its own, which the chunk calls must not mind; only the
  // whole-file read checks the format. The caller opens and closes the "poses   " record around
  // them.
  Crafted model(0x03001000);
  model.Raw("header  ", {1, 2, 3, 4});
  model.Begin("poses   ");
  EXPECT_EQ(lib.WriteLibraryChunks(&model.Writer()), 0);
  model.End();
  model.Raw("trailer ", {5});
  const Bytes bytes = model.Finish();

  test_support::MemoryFile in(bytes);
  SChunkFile chunks;
  ASSERT_EQ(chunks.Open(&in, false, 0, nullptr), 0);
  ASSERT_EQ(chunks.Descend("poses   "), 0);
  S3DModelPoseLibrary read;
  EXPECT_EQ(read.ReadLibraryChunks(&chunks), 0);
  chunks.Ascend();
  // The names differ, so no equal names change places and the order is the same after reading.
  EXPECT_EQ(Contents(read), Contents(lib));
  // The same library as a file of its own reads back alike.
  S3DModelPoseLibrary fromFile;
  ASSERT_EQ(Read(fromFile, Written(lib)), 0);
  EXPECT_EQ(Contents(fromFile), Contents(read));
}

TEST_F(PoseLibraryFileTest, XmlLoadsPoseElementsWithAnIdOnly) {
  // Tag names are compared whole and with their case, so "Pose" and "poses" are passed over. A
  // pose without an id is skipped, but one with an empty id loads under the empty name.
  SXMLDocument document;
  ASSERT_EQ(document.ParseText(u"<library>"
                               u"<pose id=\"walk\"><meta duration=\"7\"/></pose>"
                               u"<Pose id=\"case\"><meta duration=\"8\"/></Pose>"
                               u"<pose><meta duration=\"9\"/></pose>"
                               u"<poses id=\"longer\"/>"
                               u"<pose id=\"\"><meta duration=\"10\"/></pose>"
                               u"</library>",
                               nullptr),
            0);
  SXMLDocument* element = document.GetChildTag(SXMLDocument::tagElement, u"library");
  ASSERT_NE(element, nullptr);
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"old", PoseOf(1));
  EXPECT_EQ(lib.LoadLibraryXML(element), 0);
  EXPECT_EQ(Contents(lib), (std::vector<std::pair<std::u16string, uint32_t>>{{u"", 10}, {u"walk", 7}}));
  // A null element is refused before anything is cleared, so both poses stay.
  EXPECT_EQ(lib.LoadLibraryXML(nullptr), 1);
  EXPECT_EQ(lib.GetPoseCount(), 2u);

  // Written poses read back with their names and contents.
  S3DModelPoseLibrary source;
  source.AddPoseAs(u"a", PoseOf(3, u"arm"));
  source.AddPoseAs(u"b", PoseOf(4));
  SXMLDocument out;
  SXMLDocument* root = out.CreateElement();
  root->SetTag(u"library");
  out.AddChild(root);
  EXPECT_EQ(source.SaveLibraryXML(root), 0);
  S3DModelPoseLibrary read;
  EXPECT_EQ(read.LoadLibraryXML(root), 0);
  EXPECT_EQ(Contents(read), Contents(source));
  ASSERT_NE(read.GetPoseAs(u"a", true)->GetJointPoseAs(u"arm"), nullptr);
  EXPECT_EQ(read.GetPoseAs(u"a", true)->GetJointPoseAs(u"arm")->offset.x, 3.0);
}

TEST_F(PoseLibraryFileTest, SavedFilesLoadBackAndFailedSavesKeepTheOldFile) {
  TempDir folder;
  const std::u16string binary = Wide(folder.Path() + "/lib.poses");
  const std::u16string xml = Wide(folder.Path() + "/lib.xml");
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"walk", PoseOf(1));
  lib.AddPoseAs(u"run", PoseOf(2));
  ASSERT_EQ(lib.SaveLibrary(binary.c_str()), 0);
  ASSERT_EQ(lib.SaveLibraryXMLFile(xml.c_str()), 0);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "xml" : "binary");
    S3DModelPoseLibrary loaded;
    ASSERT_EQ(text ? loaded.LoadLibraryXMLFile(xml.c_str()) : loaded.LoadLibrary(binary.c_str()), 0);
    EXPECT_EQ(Contents(loaded), Contents(lib));
  }
  const auto size = std::filesystem::file_size(folder.Path() + "/lib.poses");

  // A pose that cannot be written fails the save and leaves the old file.
  S3DModelPoseLibrary failing;
  failing.AddPoseAs(u"a", PoseOf(5));
  // "a" sorts before "b", so one good pose is written before the save fails. The old file survives
  // only if that partial output went somewhere else.
  failing.AddPoseAs(u"b", new UnwritablePose);
  EXPECT_EQ(failing.SaveLibrary(binary.c_str()), 1);
  EXPECT_EQ(std::filesystem::file_size(folder.Path() + "/lib.poses"), size);
  S3DModelPoseLibrary again;
  ASSERT_EQ(again.LoadLibrary(binary.c_str()), 0);
  EXPECT_EQ(Contents(again), Contents(lib));
  // Just the two saved files may be left, so the failed save has removed its partial output too.
  // This count has to come before the files and folders made below.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);

  // Missing files, documents without "library", folders in the way.
  const std::string other = folder.Path() + "/other.xml";
  if (FILE* f = std::fopen(other.c_str(), "wb")) {
    // Well-formed XML whose root is not "library", so the loader has to refuse it by its content.
    std::fputs("<pose id=\"x\"/>", f);
    std::fclose(f);
  }
  const std::string busy = folder.Path() + "/busy";
  // A folder under the target's name cannot be replaced by a file, so both savers must report
  // failure and leave it standing.
  std::filesystem::create_directory(busy);
  EXPECT_EQ(again.LoadLibrary(Wide(folder.Path() + "/missing").c_str()), 1);
  EXPECT_EQ(again.LoadLibraryXMLFile(Wide(folder.Path() + "/missing").c_str()), 1);
  EXPECT_EQ(again.LoadLibraryXMLFile(Wide(other).c_str()), 1);
  EXPECT_EQ(again.LoadLibrary(xml.c_str()), 1);
  EXPECT_EQ(again.LoadLibrary(nullptr), 1);
  EXPECT_EQ(again.LoadLibraryXMLFile(nullptr), 1);
  EXPECT_EQ(again.SaveLibrary(Wide(busy).c_str()), 1);
  EXPECT_EQ(again.SaveLibraryXMLFile(Wide(busy).c_str()), 1);
  EXPECT_EQ(again.SaveLibrary(nullptr), 1);
  EXPECT_TRUE(std::filesystem::is_directory(busy));
  // None of the failed loads above may have cleared the library first.
  EXPECT_EQ(Contents(again), Contents(lib));
}

}  // namespace
}  // namespace MirelGL
