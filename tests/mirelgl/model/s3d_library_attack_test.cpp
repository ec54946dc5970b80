// Hostile use of the texture, material and pose libraries and their files:
// saves racing for one path or started inside each other, unusual targets,
// materials whose slots have gaps, names that are long, outside the basic
// plane or broken, files cut at every byte, linked libraries deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_material_library.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/model/s3d_texture_library.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/special_file.h"
#include "library_test_support.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "system/s_chunk_file.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace s3d_library_attack_test {

using namespace LibraryTest;

using Bytes = std::vector<uint8_t>;
using MSystem::SXMLDocument;

S3DModelPose* PoseOf(uint32_t duration) {
  S3DModelPose* pose = new S3DModelPose;
  pose->SetMetaInfo({0, duration, 0});
  pose->SetJointPoseAs(u"j", new JointPose)->offset.x = duration;
  return pose;
}

std::vector<std::pair<std::u16string, uint32_t>> Contents(S3DModelPoseLibrary& lib) {
  std::vector<std::pair<std::u16string, uint32_t>> out;
  for (uint32_t i = 0; i < lib.GetPoseCount(); ++i) {
    S3DModelPose* pose = lib.GetPoseAt(i);
    out.emplace_back(Text(lib.GetPoseIdentityAt(i)), pose ? pose->GetMetaInfo().duration : 0);
  }
  return out;
}

class LibraryAttackTest : public HeapBalancedTest {};

// Two threads saving different libraries to one path many times: every
// save either succeeds or fails cleanly, the file left is whole and one of
// the two libraries, and no temporary or backup file stays beside it.
TEST_F(LibraryAttackTest, SavesRacingForOnePathLeaveOneWholeFile) {
  TempDir folder;
  const std::u16string path = Wide(folder.Path() + "/race.poses");
  S3DModelPoseLibrary libs[2];
  for (uint32_t i = 0; i < 200; ++i) {
    libs[0].AddPoseAs((u"a" + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(i, u'x')).c_str(), PoseOf(i));
    libs[1].AddPoseAs((u"b" + std::u16string(i, u'y')).c_str(), PoseOf(1000 + i));
  }
  const auto want0 = Contents(libs[0]);
  const auto want1 = Contents(libs[1]);
  std::atomic<int> successes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n)
        if (libs[t].SaveLibrary(path.c_str()) == 0) ++successes;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(successes.load(), 0);
  S3DModelPoseLibrary loaded;
  ASSERT_EQ(loaded.LoadLibrary(path.c_str()), 0);
  const auto got = Contents(loaded);
  EXPECT_TRUE(got == want0 || got == want1) << got.size() << " poses read";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"race.poses"});
}

// A pose whose writing first saves another library to the same path, as a
// second thread could at that moment.
class InterruptingPose : public S3DModelPose {
 public:
  InterruptingPose(S3DModelPoseLibrary* other, std::u16string path) : m_pOther(other), m_path(std::move(path)) {
    SetMetaInfo({0, 5, 0});
  }
  int32_t WritePoseChunks(MSystem::SChunkFile* file) override {
    if (m_pOther) {
      S3DModelPoseLibrary* other = m_pOther;
      m_pOther = nullptr;
      m_nInner = other->SaveLibrary(m_path.c_str());
    }
    return S3DModelPose::WritePoseChunks(file);
  }
  int32_t m_nInner = -1;

 private:
  S3DModelPoseLibrary* m_pOther;
  std::u16string m_path;
};

// A save started while another one of the same path is writing: both
// finish, the outer one last, and its file is the one left whole.
TEST_F(LibraryAttackTest, ASaveInsideAnotherSaveOfThePathKeepsBothWhole) {
  TempDir folder;
  const std::u16string path = Wide(folder.Path() + "/nested.poses");
  S3DModelPoseLibrary inner;
  for (uint32_t i = 0; i < 50; ++i) inner.AddPoseAs((u"inner" + std::u16string(i, u'i')).c_str(), PoseOf(i));
  for (int existing = 0; existing < 2; ++existing) {
    SCOPED_TRACE(existing);
    if (existing) {
      ASSERT_EQ(inner.SaveLibrary(path.c_str()), 0);
    }
    S3DModelPoseLibrary outer;
    auto* pose = new InterruptingPose(&inner, path);
    outer.AddPoseAs(u"outer", pose);
    ASSERT_EQ(outer.SaveLibrary(path.c_str()), 0);
    EXPECT_EQ(pose->m_nInner, 0);
    S3DModelPoseLibrary loaded;
    ASSERT_EQ(loaded.LoadLibrary(path.c_str()), 0);
    EXPECT_EQ(Contents(loaded), Contents(outer));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
  }
}

// A material whose filled slots have empty ones between them keeps every
// texture in its slot through the library document: the slot index says
// what a texture is for (the polygon renderer takes slot 0 as the main or
// environment texture).
TEST_F(LibraryAttackTest, MaterialTexturesKeepTheirSlotsThroughTheDocument) {
  PlainImage sub, mask;
  S3DTextureLibrary textures;
  textures.AddTextureAs(u"sub", &sub);
  textures.AddTextureAs(u"mask", &mask);
  S3DMaterialLibrary lib;
  S3DMaterial* m = new S3DMaterial;
  m->SetTexture(&sub, 2, textureLuminous, 0.5f, 1.5f, u"sub");
  m->SetTexture(nullptr, 4, textureNormal, 1.0f, 0.0f, u"bumps");
  m->EnableBackSurfaceAttribute(true);
  m->SetBackTexture(&mask, 1, textureAlpha, 1.0f, 0.0f, u"mask");
  ASSERT_EQ(lib.AddNewMaterialAs(u"m", m), 0);

  const auto expectSlots = [&](S3DMaterial* got) {
    ASSERT_NE(got, nullptr);
    for (int32_t s = 0; s < textureMaxCount; ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(Text(got->GetTextureIdentity(s).GetString()), Text(m->GetTextureIdentity(s).GetString()));
      EXPECT_EQ(got->GetTexture(s), m->GetTexture(s));
      EXPECT_EQ(got->GetTextureFlags(s), m->GetTextureFlags(s));
      EXPECT_EQ(got->GetTextureApplication(s), m->GetTextureApplication(s));
      EXPECT_EQ(Text(got->GetBackTextureIdentity(s).GetString()), Text(m->GetBackTextureIdentity(s).GetString()));
      EXPECT_EQ(got->GetBackTexture(s), m->GetBackTexture(s));
      EXPECT_EQ(got->GetBackTextureFlags(s), m->GetBackTextureFlags(s));
    }
  };
  SXMLDocument document;
  SXMLDocument* root = document.CreateElement();
  root->SetTag(u"materials");
  document.AddChild(root);
  ASSERT_EQ(lib.WriteLibraryXML(root, &textures), 0);
  S3DMaterialLibrary read;
  ASSERT_EQ(read.LoadLibraryXML(root, &textures), 0);
  expectSlots(read.GetMaterialAs(u"m", true));

  // An unnamed texture in the library does not fill the empty slots.
  PlainImage unnamed;
  textures.AddTextureAs(u"", &unnamed);
  S3DMaterialLibrary again;
  ASSERT_EQ(again.LoadLibraryXML(root, &textures), 0);
  expectSlots(again.GetMaterialAs(u"m", true));
}

// Names that are empty, very long, outside the basic plane, lone halves of
// surrogate pairs or full of '#' come back unchanged from the binary file.
TEST_F(LibraryAttackTest, OddPoseNamesReadBackFromTheBinaryFile) {
  const std::u16string names[] = {
      u"",
      std::u16string(100000, u'n'),
      u"\U0001F600walk\U00010000",
      std::u16string(1, char16_t(0xD800)) + u"lone",
      u"tail" + std::u16string(1, char16_t(0xDFFF)),
      u"#",
      u"##a#b#",
      u"L#walk",
  };
  S3DModelPoseLibrary lib;
  uint32_t d = 1;
  for (const std::u16string& name : names) lib.AddPoseAs(name.c_str(), PoseOf(d++));
  test_support::MemoryFile out;
  ASSERT_EQ(lib.WriteLibrary(&out), 0);
  S3DModelPoseLibrary read;
  test_support::MemoryFile in(out.Contents());
  ASSERT_EQ(read.ReadLibrary(&in), 0);
  EXPECT_EQ(Contents(read), Contents(lib));
}

// A written file cut at every byte: the read fails with the library as it
// was, or succeeds with a prefix of the poses; nothing leaks either way.
TEST_F(LibraryAttackTest, AFileCutAtEveryByteFailsCleanly) {
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"walk", PoseOf(1));
  lib.AddPoseAs(u"run", PoseOf(2));
  lib.AddPoseAs(u"walk", PoseOf(3));
  test_support::MemoryFile out;
  ASSERT_EQ(lib.WriteLibrary(&out), 0);
  const Bytes whole = out.Contents();
  const auto want = Contents(lib);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    S3DModelPoseLibrary read;
    read.AddPoseAs(u"old", PoseOf(9));
    test_support::MemoryFile in(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    const int32_t result = read.ReadLibrary(&in);
    const auto got = Contents(read);
    if (result != 0) {
      EXPECT_EQ(got, (std::vector<std::pair<std::u16string, uint32_t>>{{u"old", 9}}));
    } else {
      ASSERT_LE(got.size(), want.size());
      for (const auto& entry : got)
        EXPECT_NE(std::find(want.begin(), want.end(), entry), want.end())
            << std::string(entry.first.begin(), entry.first.end()) << " " << entry.second;
    }
  }
}

// The same names through the XML document, written as text and read back.
TEST_F(LibraryAttackTest, OddPoseNamesReadBackFromTheXMLFile) {
  const std::u16string names[] = {
      u"", std::u16string(100000, u'n'), u"\U0001F600walk\U00010000", u"#", u"##a#b#", u"a\"<&>'b",
      u"tab\tand\nnew line",
  };
  S3DModelPoseLibrary lib;
  uint32_t d = 1;
  for (const std::u16string& name : names) lib.AddPoseAs(name.c_str(), PoseOf(d++));
  TempDir folder;
  const std::u16string path = Wide(folder.Path() + "/odd.xml");
  ASSERT_EQ(lib.SaveLibraryXMLFile(path.c_str()), 0);
  S3DModelPoseLibrary read;
  ASSERT_EQ(read.LoadLibraryXMLFile(path.c_str()), 0);
  EXPECT_EQ(Contents(read), Contents(lib));
}

// Libraries deleted while others still name them as parent or reference:
// the links go empty, every walk ends, nothing is left dangling.
TEST_F(LibraryAttackTest, DeletedLinkedLibrariesLeaveEmptyLinks) {
  PlainImage image;
  S3DTextureLibrary textures;
  auto* textureParent = new S3DTextureLibrary;
  auto* textureReferenced = new S3DTextureLibrary;
  textureParent->AddTextureAs(u"p", &image);
  textureReferenced->AddTextureAs(u"r", &image);
  textures.SetParentLibrary(textureParent);
  textures.AddReferenceLibrary(textureReferenced);
  textureReferenced->SetParentLibrary(&textures);  // a cycle as well
  EXPECT_EQ(textures.GetTextureCount(), 2);
  delete textureParent;
  delete textureReferenced;
  EXPECT_EQ(textures.GetTextureCount(), 0);
  EXPECT_EQ(textures.GetTextureAs(u"p", false), nullptr);
  EXPECT_EQ(textures.GetTextureAt(0), nullptr);
  EXPECT_EQ(textures.GetParentLibrary(), nullptr);
  EXPECT_EQ(textures.GetReferenceLibraryAt(0), nullptr);
  EXPECT_EQ(textures.DetachReferenceLibraryAt(0), nullptr);
  textures.ReleaseAllDeviceResources();

  S3DMaterialLibrary materials;
  auto* materialParent = new S3DMaterialLibrary;
  S3DMaterial material;
  materialParent->AddMaterialAs(u"m", &material);
  materials.SetParentLibrary(materialParent);
  materials.AddReferenceLibrary(materialParent);
  materials.SetTextureLibrary(&textures);
  EXPECT_EQ(materials.GetMaterialAs(u"m", false), &material);
  delete materialParent;
  EXPECT_EQ(materials.GetMaterialAs(u"m", false), nullptr);
  EXPECT_EQ(materials.GetMaterialIdentityOf(&material), nullptr);
  materials.ResolveTextures(&textures);

  S3DModelPoseLibrary poses;
  auto* poseParent = new S3DModelPoseLibrary;
  auto* poseReferenced = new S3DModelPoseLibrary;
  poseParent->AddPoseAs(u"p", PoseOf(1));
  poseReferenced->AddPoseAs(u"r", PoseOf(2));
  poses.SetParentLibrary(poseParent);
  poses.AddReferenceLibrary(poseReferenced);
  poseReferenced->AddReferenceLibrary(&poses);
  delete poseParent;
  delete poseReferenced;
  EXPECT_EQ(poses.GetPoseAs(u"p", false), nullptr);
  EXPECT_EQ(poses.GetPoseAs(u"#r", false), nullptr);
  MSystem::SObjectArray<MSystem::SString> names;
  S3DModelPoseLibrary::EnumPoseNames(names, &poses);
  EXPECT_EQ(names.GetLength(), 0u);
  poses.ResetPoseTarget(true);
  EXPECT_EQ(poses.DetachReferenceLibraryAt(0), nullptr);
}

// Saving over what is not a plain writable file: a read-only file is
// refused and stays, a private one stays private, a pipe is refused and stays, a symbolic link is replaced
// by the saved file (the file it pointed at keeps its contents).
TEST_F(LibraryAttackTest, SavingOverUnusualTargets) {
  TempDir folder;
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"walk", PoseOf(7));
  const auto loadsAsLib = [&](const std::string& path) {
    S3DModelPoseLibrary read;
    return read.LoadLibrary(Wide(path).c_str()) == 0 && Contents(read) == Contents(lib);
  };
  const std::string readOnly = folder.Path() + "/read-only.poses";
  { std::ofstream(readOnly) << "old"; }
  namespace fs = std::filesystem;
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(lib.SaveLibrary(Wide(readOnly).c_str()), 1);
  EXPECT_EQ(lib.SaveLibraryXMLFile(Wide(readOnly).c_str()), 1);
  {
    std::ifstream kept(readOnly);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
  }
  const auto mode = [](const std::string& path) { return unsigned(fs::status(path).permissions()); };
  EXPECT_EQ(mode(readOnly), 0444u);

  // A private file stays private when a save replaces it.
  const std::string secret = folder.Path() + "/secret.poses";
  { std::ofstream(secret) << "old"; }
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lib.SaveLibrary(Wide(secret).c_str()), 0);
  EXPECT_TRUE(loadsAsLib(secret));
  EXPECT_EQ(mode(secret), 0600u);

  const std::string pipe = folder.Path() + "/pipe.poses";
  ASSERT_TRUE(platform::MakeFifo(pipe.c_str()));
  EXPECT_EQ(lib.SaveLibrary(Wide(pipe).c_str()), 1);
  EXPECT_EQ(lib.SaveLibraryXMLFile(Wide(pipe).c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_fifo(pipe));

  const std::string real = folder.Path() + "/real.poses";
  const std::string link = folder.Path() + "/link.poses";
  { std::ofstream(real) << "old"; }
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(lib.SaveLibrary(Wide(link).c_str()), 0);
  EXPECT_TRUE(loadsAsLib(link));
  std::ifstream untouched(real);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(untouched), {}), "old");

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"link.poses", "pipe.poses", "read-only.poses", "real.poses", "secret.poses"}));
}

// The XML file cut at every byte: the load fails with the library as it
// was, or reads what the cut left (the reader takes a document that ends
// inside an element as ended there); nothing leaks either way, and every
// pose read is one that was written.
TEST_F(LibraryAttackTest, AnXMLFileCutAtEveryByteReadsCleanly) {
  S3DModelPoseLibrary lib;
  lib.AddPoseAs(u"walk", PoseOf(1));
  lib.AddPoseAs(u"run", PoseOf(2));
  TempDir folder;
  const std::string whole = folder.Path() + "/whole.xml";
  ASSERT_EQ(lib.SaveLibraryXMLFile(Wide(whole).c_str()), 0);
  std::ifstream in(whole, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::string cutPath = folder.Path() + "/cut.xml";
  const std::u16string cutWide = Wide(cutPath);
  for (size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    { std::ofstream(cutPath, std::ios::binary) << text.substr(0, cut); }
    S3DModelPoseLibrary read;
    read.AddPoseAs(u"old", PoseOf(9));
    if (read.LoadLibraryXMLFile(cutWide.c_str()) != 0) {
      EXPECT_EQ(Contents(read), (std::vector<std::pair<std::u16string, uint32_t>>{{u"old", 9}}));
      continue;
    }
    for (uint32_t i = 0; i < read.GetPoseCount(); ++i)
      EXPECT_NE(lib.GetPoseAs(read.GetPoseIdentityAt(i), true), nullptr);
  }
}

}  // namespace
}  // namespace MirelGL
