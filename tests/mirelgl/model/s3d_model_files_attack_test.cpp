// Hostile saves of whole models: names already standing where a save puts
// its temporary file, and loads while another thread saves the same path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "platform/process.h"
#include "platform/special_file.h"
#include "support/heap_balance.h"
#include "support/stub_environment.h"
#include "support/temp_dir.h"
#include "system/s_file.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "support/eventually.h"

namespace MirelGL {
namespace s3d_model_files_attack_test {

using MSystem::SString;
using Bytes = std::vector<uint8_t>;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A texture, a material, `meshes` triangles and a chain of `bones` bones
// (each under the one before), every bone weighting every vertex, skinned.
void Build(S3DModelBuffer& m, uint32_t meshes, uint32_t bones, float x = 0) {
  auto* image = new MGLImage;
  ASSERT_EQ(image->CreateImage(2, 2, 0x4000001, 32, 0), 0);
  ASSERT_EQ(m.GetTextureLibrary().AddNewTextureAs(u"tex", image), 0);
  auto* material = new S3DMaterial;
  ASSERT_EQ(m.GetMaterialLibrary().AddNewMaterialAs(u"mat", material), 0);
  for (uint32_t k = 0; k < meshes; ++k) {
    const float at = x + float(k);
    const S4DFloatVector p[3] = {{at, 0, 0, 1}, {at + 1, 0, 0, 1}, {at, 1, 0, 1}};
    const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    const uint32_t index[3] = {0, 1, 2};
    ASSERT_EQ(m.AddIndexedTriangleList(material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
  }
  S3DScene::Space* parent = &m.GetRootBone();
  const uint32_t n = 3 * meshes;
  std::vector<float> weights(n, bones ? 1.0f / float(bones) : 0.0f);
  for (uint32_t b = 0; b < bones; ++b) {
    auto* bone = new S3DModelBoneSpace;
    const SString name((u"b" + Wide(std::to_string(b))).c_str());
    m.AddBoneAs(name.GetString(), bone);
    bone->SetOwnerModel(&m);
    parent->AddSpace(bone);
    bone->SetLocalPosition(S3DVector{0, 0.5, 0});
    bone->SetBoneHandle(S3DVector{0, 0.5, 0});
    if (b % 2) bone->SetBoneFlags(S3DModelBoneSpace::flagPhysics);
    if (n && b < 8) {
      bone->SetWeightMap(&m, 0, 0, n, weights.data());
      for (uint32_t k = 0; k < meshes; ++k) bone->SetMeshMatrices(int32_t(k), S4DFloatMatrix(), S4DFloatMatrix());
    }
    parent = bone;
  }
  ASSERT_EQ(m.FinishBones(), 0);
  m.RefreshPhysicsFlag();
}

class ModelFilesAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  std::string Os(const std::string& name) const { return dir.Path() + "/" + name; }
  std::u16string P(const std::string& name) const { return Wide(Os(name)); }
  void Put(const std::string& name, const Bytes& bytes, size_t length = SIZE_MAX) const {
    std::ofstream(Os(name), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(std::min(length, bytes.size())));
  }
  Bytes Get(const std::string& name) const {
    std::ifstream in(Os(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  TempDir dir;
};

// ---- Saving beside the old file ----

// A path ending in a folder separator is no model file: a save there
// answers 1 and makes no folder, a load answers 1 and keeps the model.
TEST_F(ModelFilesAttackTest, PathsEndingInASeparatorMakeNoFolders) {
  S3DModelBuffer model;
  Build(model, 2, 2);
  std::filesystem::create_directory(Os("there"));
  for (const char16_t* name : {u"new/", u"sub/deeper/", u"back\\", u"there/", u"there\\"}) {
    const std::u16string path = Wide(dir.Path() + "/") + name;
    EXPECT_EQ(model.SaveModel(path.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(model.LoadModel(path.c_str(), nullptr), 1);
    EXPECT_EQ(model.GetPrimitiveRecordCount(), 2u);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"there"});
}


// Records the names a save asks to open and opens none.
class RecordingSettings : public test_support::StubEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    names.emplace_back(path);
    return nullptr;
  }
  std::vector<std::u16string> names;
};

// The running number the next save of this process gives its temporary.
uint32_t NextSaveNumber(S3DModelBuffer& model, const std::u16string& path) {
  MSystem::SEnvironmentInterface* previous = MSystem::SEnvironmentInterface::GetDefault();
  RecordingSettings recording;
  MSystem::SEnvironmentInterface::SetDefault(&recording);
  EXPECT_EQ(model.SaveModel(path.c_str(), nullptr, nullptr), 1);
  MSystem::SEnvironmentInterface::SetDefault(previous);
  EXPECT_FALSE(recording.names.empty());
  if (recording.names.empty()) return 0;
  // path + "." + process + "." + number + ".tmp"
  const std::u16string& temporary = recording.names.front();
  const size_t end = temporary.size() - 4;
  const size_t dot = temporary.rfind(u'.', end - 1);
  return uint32_t(std::stoul(std::string(temporary.begin() + dot + 1, temporary.begin() + end))) + 1;
}

// Something of someone else's already stands under the name the save
// picks for its temporary file: a link to a file, a link to nowhere, a
// folder, a file. The save must neither write through it nor take it as
// its own.
TEST_F(ModelFilesAttackTest, ANameAlreadyStandingWhereTheTemporaryGoesIsLeftAlone) {
  S3DModelBuffer model;
  Build(model, 2, 2);
  S3DModelBuffer old;
  Build(old, 1, 1);
  enum Kind { kLink, kDangling, kFolder, kFile };
  struct Case {
    const char* what;
    Kind kind;
  };
  const Bytes victim = {'m', 'i', 'n', 'e'};
  for (const Case& c : {Case{"a link to a file", kLink}, Case{"a link to nowhere", kDangling},
                        Case{"a folder", kFolder}, Case{"a file", kFile}}) {
    std::filesystem::remove_all(Os("m.mdfx"));
    ASSERT_EQ(old.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0) << c.what;
    Put("victim", victim);
    std::filesystem::remove(Os("ghost"));
    const uint32_t number = NextSaveNumber(model, P("m.mdfx"));
    const std::string temporary =
        "m.mdfx." + std::to_string(platform::CurrentProcessId()) + "." + std::to_string(number) + ".tmp";
    switch (c.kind) {
      case kLink:
        std::filesystem::create_symlink(Os("victim"), Os(temporary));
        break;
      case kDangling:
        std::filesystem::create_symlink(Os("ghost"), Os(temporary));
        break;
      case kFolder:
        std::filesystem::create_directory(Os(temporary));
        Put(temporary + "/inside", victim);
        break;
      case kFile:
        Put(temporary, victim);
        break;
    }
    EXPECT_EQ(model.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0) << c.what;
    EXPECT_EQ(Get("victim"), victim) << c.what;
    EXPECT_FALSE(std::filesystem::exists(Os("ghost"))) << c.what;
    EXPECT_FALSE(std::filesystem::is_symlink(Os("m.mdfx"))) << c.what;
    switch (c.kind) {
      case kLink:
      case kDangling:
        EXPECT_TRUE(std::filesystem::is_symlink(Os(temporary))) << c.what;
        break;
      case kFolder:
        EXPECT_EQ(Get(temporary + "/inside"), victim) << c.what;
        break;
      case kFile:
        EXPECT_EQ(Get(temporary), victim) << c.what;
        break;
    }
    S3DModelBuffer back;
    ASSERT_EQ(back.LoadModel(P("m.mdfx").c_str(), nullptr), 0) << c.what;
    EXPECT_EQ(back.GetPrimitiveRecordCount(), 2u) << c.what;
    EXPECT_EQ(back.GetBoneCount(), 2u) << c.what;
    std::filesystem::remove_all(Os(temporary));
  }
}

// A reader of the path never finds it missing while a save replaces it.
TEST_F(ModelFilesAttackTest, LoadsWhileAnotherThreadSavesAlwaysFindAWholeModel) {
  S3DModelBuffer model;
  Build(model, 1, 0);
  const std::u16string path = P("m.mdfx");
  ASSERT_EQ(model.SaveModel(path.c_str(), nullptr, nullptr), 0);
  std::atomic<bool> done{false};
  std::atomic<int> saveFailures{0};
  std::thread saver([&] {
    for (int r = 0; r < 300; ++r)
      if (model.SaveModel(path.c_str(), nullptr, nullptr) != 0) ++saveFailures;
    done = true;
  });
  int loads = 0, failures = 0;
  S3DModelBuffer back;
  while (!done || loads < 20) {
    ++loads;
    if (back.LoadModel(path.c_str(), nullptr) != 0 || back.GetPrimitiveRecordCount() != 1) ++failures;
  }
  saver.join();
  EXPECT_EQ(saveFailures, 0);
  EXPECT_EQ(failures, 0) << "of " << loads;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"m.mdfx"});
}


// An opener of the settings object that saves another model over the same
// path from inside its first rename (a callback calling back in).
class ReenteringOpener : public MSystem::SFileOpener {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    return MSystem::SFile::NewOpen(path, flags);
  }
  bool IsExistingFile(const char16_t* path) override { return MSystem::SFile::PlainIsExistingFile(path); }
  int32_t GetFileStatus(const char16_t* path, MSystem::FILE_STATUS& status) override {
    return MSystem::SFile::PlainGetFileStatus(path, status);
  }
  void ListFiles(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(MSystem::SObjectArray<SString>&, const char16_t*) override {}
  int32_t RemoveFile(const char16_t* path) override { return MSystem::SFile::PlainRemoveFile(path); }
  int32_t RenameFile(const char16_t* from, const char16_t* to) override {
    if (inner && !entered) {
      entered = true;
      innerResult = inner->SaveModel(innerPath.c_str(), nullptr, nullptr);
    }
    return MSystem::SFile::PlainRenameFile(from, to);
  }
  int32_t GetRealPath(SString& real, const char16_t* path) override {
    real = path;
    return 0;
  }
  S3DModelBuffer* inner = nullptr;
  std::u16string innerPath;
  bool entered = false;
  int32_t innerResult = -1;
};

class ReenteringSettings : public test_support::StubEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    return opener.OpenFile(path, flags);
  }
  MSystem::SFileOpener* GetDefaultOpener() override { return &opener; }
  ReenteringOpener opener;
};

// The opener's rename runs inside the step where saves take turns: a save
// started from there must not wait for itself.
TEST_F(ModelFilesAttackTest, ASaveStartedFromTheOpenersRenameDoesNotWaitForItself) {
  S3DModelBuffer outer, inner;
  Build(outer, 2, 2);
  Build(inner, 3, 1);
  for (const bool existing : {true, false}) {
    std::filesystem::remove(Os("m.mdfx"));
    if (existing) { ASSERT_EQ(outer.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0); }
    MSystem::SEnvironmentInterface* previous = MSystem::SEnvironmentInterface::GetDefault();
    ReenteringSettings settings;
    settings.opener.inner = &inner;
    settings.opener.innerPath = P("m.mdfx");
    MSystem::SEnvironmentInterface::SetDefault(&settings);
    const int32_t result = outer.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr);
    MSystem::SEnvironmentInterface::SetDefault(previous);
    EXPECT_EQ(result, 0) << existing;
    EXPECT_TRUE(settings.opener.entered) << existing;
    EXPECT_EQ(settings.opener.innerResult, 0) << existing;
    // One of the two models, whole, and nothing beside it.
    S3DModelBuffer back;
    ASSERT_EQ(back.LoadModel(P("m.mdfx").c_str(), nullptr), 0) << existing;
    EXPECT_TRUE(back.GetPrimitiveRecordCount() == 2 || back.GetPrimitiveRecordCount() == 3) << existing;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"m.mdfx"}) << existing;
  }
}

// Files of the settings object that note the permission bits their own
// name has when the first bytes are written.
class PermissionNotingFile : public MSystem::SFile {
 public:
  uint32_t Write(const void* data, uint32_t bytes) override {
    if (!noted && noted_perms) {
      *noted_perms = std::filesystem::status(name).permissions() & std::filesystem::perms::all;
      noted = true;
    }
    return SFile::Write(data, bytes);
  }
  std::string name;
  std::filesystem::perms* noted_perms = nullptr;
  bool noted = false;
};

class PermissionNotingSettings : public test_support::StubEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    auto* file = new PermissionNotingFile;
    if (file->Open(path, flags) != 0) {
      delete file;
      return nullptr;
    }
    file->name = std::string(path, path + std::char_traits<char16_t>::length(path));
    if (flags & MSystem::openWrite) file->noted_perms = &perms;
    return file;
  }
  std::filesystem::perms perms = std::filesystem::perms::unknown;
};

// A private file stays private while its replacement is written: the
// temporary holds the model before it takes the file's place.
TEST_F(ModelFilesAttackTest, APrivateFilesReplacementIsPrivateWhileItIsWritten) {
  S3DModelBuffer model;
  Build(model, 2, 2);
  ASSERT_EQ(model.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr), 0);
  const auto owner = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  std::filesystem::permissions(Os("m.mdfx"), owner);
  MSystem::SEnvironmentInterface* previous = MSystem::SEnvironmentInterface::GetDefault();
  PermissionNotingSettings settings;
  MSystem::SEnvironmentInterface::SetDefault(&settings);
  const int32_t result = model.SaveModel(P("m.mdfx").c_str(), nullptr, nullptr);
  MSystem::SEnvironmentInterface::SetDefault(previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(settings.perms, owner);
  EXPECT_EQ(std::filesystem::status(Os("m.mdfx")).permissions() & std::filesystem::perms::all, owner);
}

// ---- Files a model names ----

// An XML model whose texture names a pipe (or a folder): the load answers
// without waiting for a writer that never comes.
TEST_F(ModelFilesAttackTest, TexturesNamingAPipeOrAFolderDoNotHoldTheLoad) {
  S3DModelBuffer source;
  Build(source, 1, 1);
  ASSERT_EQ(source.SaveModel(P("m.xmlmdf").c_str(), u"application/x-xmlmdf", nullptr), 0);
  const Bytes saved = Get("m.xmlmdf");
  std::string text(saved.begin(), saved.end());
  const size_t at = text.find("src=\"tex.zri\"");
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_TRUE(platform::MakeFifo(Os("pipe.zri").c_str()));
  std::filesystem::create_directory(Os("fold.zri"));
  for (const char* name : {"pipe.zri", "fold.zri"}) {
    std::string changed = text;
    changed.replace(at, std::strlen("src=\"tex.zri\""), std::string("src=\"") + name + "\"");
    Put("m.xmlmdf", Bytes(changed.begin(), changed.end()));
    std::atomic<bool> finished{false};
    int32_t result = -1;
    std::thread loader([&] {
      S3DModelBuffer model;
      result = model.LoadModel(P("m.xmlmdf").c_str(), nullptr);
      finished = true;
    });
    test_support::Eventually("the load to answer", [&] { return finished.load(); });
    const bool answered = finished;
    if (!answered) {
      // A writer opening and closing the pipe lets the waiting load go on.
      std::ofstream writer(Os("pipe.zri"));
    }
    loader.join();
    EXPECT_TRUE(answered) << name;
    EXPECT_EQ(result, 1) << name;
  }
}

}  // namespace
}  // namespace MirelGL
