// The object factory: the built-in table and the creator list, object
// records in streams, the saving mapper and the default materials.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "object_factory_support.h"
#include "platform/virtual_memory.h"
#include "support/memory_file.h"
#include "support/test_data.h"
#include "system/s_thread.h"
#include "zsl/zsl_heap.h"

// The composition library's registrar anchor: null unless it is linked.
extern "C" __attribute__((weak)) void mglxCompositionObjectRegistrars();

namespace MirelGL {
namespace mgl_object_test {

using test_support::MemoryFile;
using Bytes = std::vector<uint8_t>;

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void PutWord(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(Bytes& out, const std::string& name) {
  PutWord(out, static_cast<uint32_t>(name.size()));
  for (char c : name) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
}

// A record as the factory writes it.
Bytes Record(const std::string& name, const Bytes& body, uint32_t length) {
  Bytes out;
  PutName(out, name);
  PutWord(out, length);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Test classes, made by name through the list: one whose WriteData writes
// ten bytes and whose ReadData reads the first six of them.
class TenBytes : public MGLObject {
  ZSL_DECLARE_CLASS(TenBytes, MGLObject)
 public:
  ZSLResult WriteData(MSystem::SFileInterface* file) override {
    const uint8_t body[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    return file->Write(body, 10) == 10 ? 0 : 1;
  }
  ZSLResult ReadData(MSystem::SFileInterface* file) override {
    return file->Read(read, 6) == 6 ? (failRead ? 1 : 0) : 1;
  }
  uint8_t read[6] = {};
  static bool failRead;
};
ZSL_IMPLEMENT_NAMED_CLASS(TenBytes, "Test::TenBytes")
bool TenBytes::failRead = false;

// A ZSLObject that is no MGLObject.
class Stranger : public MSystem::SObject {
  ZSL_DECLARE_CLASS(Stranger, MSystem::SObject)
 public:
  ~Stranger() override { ++deleted; }
  static int deleted;
};
ZSL_IMPLEMENT_NAMED_CLASS(Stranger, "Test::Stranger")
int Stranger::deleted = 0;

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MGLObject::RegisterObjectCreator("Test::TenBytes", &MGLCreateObject<TenBytes>);
    MGLObject::RegisterObjectCreator("Test::Stranger", []() -> ZSLObject* { return new Stranger; });
  }
  void TearDown() override { TenBytes::failRead = false; }
};

// A memory file that cannot seek: Seek stays where it is.
class StreamOnly : public MemoryFile {
 public:
  bool IsSeekable() override { return false; }
  uint64_t Seek(int64_t, int32_t) override { return GetPosition(); }
};

// A seekable file whose seeks back to an earlier position miss by a byte.
class MissingSeek : public MemoryFile {
 public:
  uint64_t Seek(int64_t distance, int32_t method) override {
    uint64_t here = GetPosition();
    if (method == 0 && static_cast<uint64_t>(distance) < here) return MemoryFile::Seek(distance + 1, 0);
    return MemoryFile::Seek(distance, method);
  }
};

std::vector<std::string> TableNames() {
  std::vector<std::string> names;
  for (const auto& row : MGLObject::s_builtinObjectCreators) {
    std::string name;
    for (const char16_t* p = row.pwszClassName; *p; ++p) name += static_cast<char>(*p);
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> FileNames() {
  std::istringstream in(ReadTestData("mirelgl/builtin_class_names.txt"));
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

// ---- the built-in table and the list ----

TEST_F(FactoryTest, TableHoldsTheNamesOfTheDataFileInByteOrder) {
  std::vector<std::string> file = FileNames();
  ASSERT_EQ(file.size(), 172u);
  std::vector<std::string> sorted = file;
  std::sort(sorted.begin(), sorted.end());  // LC_ALL=C sort: unsigned bytes
  EXPECT_EQ(TableNames(), sorted);
  // Every row by the search, the ends and the middle included.
  for (const std::string& name : file) {
    std::u16string wide = Wide(name);
    const MGLObject::BuiltinObjectCreator* row = MGLObject::FindBuiltinObjectCreator(wide.c_str());
    ASSERT_NE(row, nullptr) << name;
    EXPECT_EQ(std::u16string(row->pwszClassName), wide);
  }
  // Near misses: a prefix, an extension, a case change (one at the start
  // keeps the length, the middle and the end of a real name), empty and null.
  for (const char16_t* miss : {u"MirelGL::MGLSprit", u"MirelGL::MGLSpriteX", u"mirelGL::MGLSprite",
                               u"XirelGL::MGLSpriteAction", u"", u"A", u"Mir", u"\xFFFF",
                               static_cast<const char16_t*>(nullptr)})
    EXPECT_EQ(MGLObject::FindBuiltinObjectCreator(miss), nullptr);
}

TEST_F(FactoryTest, RegisteredClassesAreMadeThroughTheirRowsAndRecords) {
  struct Case {
    const char16_t* name;
    const ZSLRuntimeClass* rc;
  } cases[] = {
      {u"MirelGL::MGLObject", &MGLObject::m_RuntimeClass},
      {u"MirelGL::MGLVirtualInput", &MGLVirtualInput::m_RuntimeClass},
      {u"MirelGL::MGLVirtualInput::PollingTimer", &MGLVirtualInput::PollingTimer::m_RuntimeClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rc->m_pszClassName));
    const MGLObject::BuiltinObjectCreator* row = MGLObject::FindBuiltinObjectCreator(c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->pfnCreate, nullptr);
    EXPECT_EQ(c.rc->m_pfnCreateObject, row->pfnCreate);
    ZSLObject* object = MGLObject::CreateObjectByName(c.name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetRuntimeClass(), c.rc);
    delete object;
  }
  // A class of a later subsystem: its row waits for its registrar, which
  // comes with the composition library (linked here only through the
  // sanitized build's shared engine, which holds every library).
  const MGLObject::BuiltinObjectCreator* later = MGLObject::FindBuiltinObjectCreator(u"MirelGL::S3DBooleanMeshController");
  ASSERT_NE(later, nullptr);
  if (mglxCompositionObjectRegistrars == nullptr) {
    EXPECT_EQ(later->pfnCreate, nullptr);
    EXPECT_EQ(MGLObject::CreateObjectByName(u"MirelGL::S3DBooleanMeshController"), nullptr);
  } else {
    EXPECT_NE(later->pfnCreate, nullptr);
    ZSLObject* object = MGLObject::CreateObjectByName(u"MirelGL::S3DBooleanMeshController");
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetRuntimeClass()->m_pszClassName, "MirelGL::S3DBooleanMeshController");
    delete object;
  }
}

int g_madeBy = 0;
template <int N>
ZSLObject* Marked() {
  g_madeBy = N;
  return new MGLObject;
}

TEST_F(FactoryTest, TableFirstThenTheNewestPairOfTheList) {
  // A pair under a table name is never reached.
  MGLObject::RegisterObjectCreator("MirelGL::MGLObject", &Marked<1>);
  g_madeBy = 0;
  delete MGLObject::CreateObjectByName(u"MirelGL::MGLObject");
  EXPECT_EQ(g_madeBy, 0);
  // A new name is found on the list; a second pair shadows the first.
  EXPECT_EQ(MGLObject::RegisterObjectCreator("Test::Fresh", &Marked<2>), &Marked<2>);
  delete MGLObject::CreateObjectByName(u"Test::Fresh");
  EXPECT_EQ(g_madeBy, 2);
  MGLObject::RegisterObjectCreator("Test::Fresh", &Marked<3>);
  delete MGLObject::CreateObjectByName(u"Test::Fresh");
  EXPECT_EQ(g_madeBy, 3);
  // Exact length on the list: neither a prefix nor an extension matches.
  EXPECT_EQ(MGLObject::CreateObjectByName(u"Test::Fres"), nullptr);
  EXPECT_EQ(MGLObject::CreateObjectByName(u"Test::Fresh2"), nullptr);
  EXPECT_EQ(MGLObject::CreateObjectByName(nullptr), nullptr);
  // A pair without a creator ends the walk with null.
  MGLObject::RegisterObjectCreator("Test::Fresh", nullptr);
  g_madeBy = 0;
  EXPECT_EQ(MGLObject::CreateObjectByName(u"Test::Fresh"), nullptr);
  EXPECT_EQ(g_madeBy, 0);
}

TEST_F(FactoryTest, ListNamesAreShiftJISConverted) {
  // "テスト" in Shift-JIS.
  static const char name[] = "Test::\x83\x65\x83\x58\x83\x67";
  MGLObject::RegisterObjectCreator(name, &Marked<4>);
  g_madeBy = 0;
  delete MGLObject::CreateObjectByName(u"Test::テスト");
  EXPECT_EQ(g_madeBy, 4);
}

TEST_F(FactoryTest, ReleaseFreesEveryPairTheTableStays) {
  factory_test::SetAsideCreators aside;
  static int freed;
  freed = 0;  // each run counts its own release
  static MGLObject::ObjectCreatorPair own = {"Test::Own", nullptr, nullptr, [](void*) { ++freed; }};
  own.pNext = MGLObject::s_pFirstObjectCreatorPair;
  MGLObject::s_pFirstObjectCreatorPair = &own;
  MGLObject::ReleaseObjectCreators();
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(MGLObject::s_pFirstObjectCreatorPair, nullptr);
  EXPECT_EQ(MGLObject::CreateObjectByName(u"Test::TenBytes"), nullptr);
  ZSLObject* object = MGLObject::CreateObjectByName(u"MirelGL::MGLVirtualInput");
  EXPECT_NE(object, nullptr);
  delete object;
}

TEST_F(FactoryTest, CreatorsGiveNullWhenTheHeapFails) {
  ZSLHeapHandle small = zslHeapCreate(0, 4096, ZSL_HEAP_NO_MESSAGE, nullptr);
  ASSERT_NE(small, nullptr);
  zslHeapReleasesWhole(small);  // filled up below, then destroyed whole
  ZSLHeapHandle saved = zslExchangeGlobalHeap(small);
  zslHeapHookNoMemory([](int32_t) { return 1; });
  platform::FailNextCommits(1000000);
  // Use up the heap's own segment first.
  for (int i = 0; i < 100000 && zslHeapAllocate(small, 64, 0); ++i) {
  }
  ZSLObject* object = MGLObject::CreateObjectByName(u"MirelGL::MGLVirtualInput");
  ZSLObject* timer = MGLObject::CreateObjectByName(u"MirelGL::MGLVirtualInput::PollingTimer");
  platform::FailNextCommits(0);
  zslHeapHookNoMemory(nullptr);
  zslExchangeGlobalHeap(saved);
  zslHeapDestroy(small);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(timer, nullptr);
}

// ---- object records ----

TEST_F(FactoryTest, NullObjectIsTheLengthZeroAlone) {
  MemoryFile out;
  EXPECT_EQ(MGLObject::WriteObject(nullptr, &out), 0u);
  EXPECT_EQ(out.Contents(), (Bytes{0, 0, 0, 0}));
  MemoryFile in(Bytes{0, 0, 0, 0, 0xAA});
  EXPECT_EQ(MGLObject::ReadObject(&in), nullptr);
  EXPECT_EQ(in.GetPosition(), 4u);
}

TEST_F(FactoryTest, RootAndTimerRecordsHaveEmptyBodies) {
  MGLObject object;
  EXPECT_EQ(object.Duplicate(), nullptr);
  EXPECT_EQ(object.Reset(), 0u);
  EXPECT_TRUE(object.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_TRUE(object.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(object.DynamicCast(&MGLObject::m_RuntimeClass), &object);
  EXPECT_EQ(object.DynamicCast(&MSystem::SReference::m_RuntimeClass), nullptr);
  // The timer of the sprite library, made by name: count 23, the name in
  // UTF-16LE, body length 0.
  ZSLObject* timer = MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteTimer");
  ASSERT_NE(zsl_cast<MGLObject>(timer), nullptr);
  struct Case {
    MGLObject* object;
    const char* name;
  } cases[] = {{&object, "MirelGL::MGLObject"}, {zsl_cast<MGLObject>(timer), "MirelGL::MGLSpriteTimer"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFile out;
    ASSERT_EQ(MGLObject::WriteObject(c.object, &out), 0u);
    EXPECT_EQ(out.Contents(), Record(c.name, {}, 0));
    MemoryFile in(out.Contents());
    MGLObject* read = MGLObject::ReadObject(&in);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->GetClassName(), c.name);
    EXPECT_EQ(in.GetPosition(), out.Contents().size());
    delete read;
  }
  EXPECT_EQ(Record("MirelGL::MGLSpriteTimer", {}, 0)[0], 23);
  delete timer;
}

TEST_F(FactoryTest, BodyLengthIsPatchedAndReadingEndsAfterTheBody) {
  TenBytes object;
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&object, &out), 0u);
  const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(out.Contents(), Record("Test::TenBytes", body, 10));

  Bytes stream = out.Contents();
  stream.push_back(0x55);
  MemoryFile in(stream);
  MGLObject* read = MGLObject::ReadObject(&in);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(in.GetPosition(), stream.size() - 1);  // after all ten bytes, not six
  EXPECT_EQ(static_cast<TenBytes*>(read)->read[5], 6);
  delete read;
  // A stated length shorter than what ReadData took moves the stream back.
  Bytes shortLength = Record("Test::TenBytes", body, 2);
  MemoryFile back(shortLength);
  delete MGLObject::ReadObject(&back);
  EXPECT_EQ(back.GetPosition(), shortLength.size() - 8);
}

TEST_F(FactoryTest, StreamThatCannotSeekKeepsThePlaceholder) {
  TenBytes object;
  StreamOnly out;
  ASSERT_EQ(MGLObject::WriteObject(&object, &out), 0u);
  const Bytes body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(out.Contents(), Record("Test::TenBytes", body, 0x80000000u));
  // Reading goes on where ReadData stopped.
  StreamOnly in;
  Bytes stream = out.Contents();
  in.Write(stream.data(), static_cast<uint32_t>(stream.size()));
  in.MemoryFile::Seek(0, 0);
  MGLObject* read = MGLObject::ReadObject(&in);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(in.GetPosition(), stream.size() - 4);
  delete read;
}

TEST_F(FactoryTest, MissedPatchOnASeekableStreamIsAFailure) {
  TenBytes object;
  MissingSeek out;
  EXPECT_EQ(MGLObject::WriteObject(&object, &out), 1u);
  // A stream that refuses the body's bytes reports WriteData's failure.
  MemoryFile full;
  full.capacity = 4 + 28 + 4 + 3;
  EXPECT_EQ(MGLObject::WriteObject(&object, &full), 1u);
  // And one too short for the name fails at once.
  MemoryFile tiny;
  tiny.capacity = 10;
  EXPECT_EQ(MGLObject::WriteObject(&object, &tiny), 1u);
}

TEST_F(FactoryTest, BadNamesReadAsNull) {
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t consumed;
  };
  Bytes nullName;
  PutWord(nullName, 0xFFFFFFFF);
  Bytes below;
  PutWord(below, 0xFFFFFFFE);
  Bytes overlong;
  PutWord(overlong, 513);
  overlong.resize(4 + 2 * 513 + 4, 'A');
  Bytes huge;
  PutWord(huge, 0x7FFFFFFF);
  Bytes shortName;
  PutName(shortName, "Test::TenBytes");
  shortName.pop_back();
  Bytes noLength;
  PutName(noLength, "Test::TenBytes");
  noLength.push_back(0);
  const Case cases[] = {
      {"null name", nullName, 4},  {"count below -1", below, 4}, {"513 units", overlong, 4},
      {"2^31-1 units", huge, 4},   {"cut name", shortName, shortName.size()},
      {"cut length", noLength, noLength.size()},
      {"three bytes", Bytes{1, 0, 0}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFile in(c.stream);
    EXPECT_EQ(MGLObject::ReadObject(&in), nullptr);
    EXPECT_EQ(in.GetPosition(), c.consumed);
  }
}

TEST_F(FactoryTest, UnknownAndForeignRecordsArePassedOver) {
  Bytes stream = Record("Test::Unknown", Bytes(7, 0xEE), 7);
  const int before = Stranger::deleted;
  Bytes foreign = Record("Test::Stranger", Bytes(3, 0xDD), 3);
  stream.insert(stream.end(), foreign.begin(), foreign.end());
  TenBytes object;
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&object, &out), 0u);
  Bytes known = out.Contents();
  stream.insert(stream.end(), known.begin(), known.end());
  for (bool seekable : {true, false}) {
    SCOPED_TRACE(seekable);
    StreamOnly streamOnly;
    MemoryFile plain(stream);
    streamOnly.Write(stream.data(), static_cast<uint32_t>(stream.size()));
    streamOnly.MemoryFile::Seek(0, 0);
    MSystem::SFileInterface* in = seekable ? static_cast<MSystem::SFileInterface*>(&plain) : &streamOnly;
    EXPECT_EQ(MGLObject::ReadObject(in), nullptr);
    EXPECT_EQ(MGLObject::ReadObject(in), nullptr);
    MGLObject* read = MGLObject::ReadObject(in);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetRuntimeClass(), &TenBytes::m_RuntimeClass);
    delete read;
  }
  EXPECT_EQ(Stranger::deleted, before + 2);
}

TEST_F(FactoryTest, FailingReadDataGivesNull) {
  TenBytes object;
  MemoryFile out;
  ASSERT_EQ(MGLObject::WriteObject(&object, &out), 0u);
  TenBytes::failRead = true;
  MemoryFile in(out.Contents());
  EXPECT_EQ(MGLObject::ReadObject(&in), nullptr);
}

// ---- the saving mapper ----

TEST(ObjectSavingMapper, MappingByObjectThenByName) {
  MGLObject a, b, c;
  MGLObjectSavingMapper mapper;
  mapper.SetMapping(u"a", &a);
  mapper.SetMapping(u"b", &b);
  EXPECT_EQ(mapper.SetMapping(u"a2", &a), 0u);  // same object: renamed
  mapper.SetMapping(u"b", &c);                   // same name: object replaced
  EXPECT_EQ(mapper.GetCount(), 2u);
  EXPECT_EQ(std::u16string(mapper.GetObjectName(&a)), u"a2");
  EXPECT_EQ(mapper.GetObjectName(&b), nullptr);
  EXPECT_EQ(mapper.FindObject(u"b"), &c);
  EXPECT_EQ(mapper.FindObject(u"a"), nullptr);  // exact length
  EXPECT_EQ(mapper.FindObject(u"a22"), nullptr);
  // An entry holding the object wins over an earlier entry holding the name.
  mapper.SetMapping(u"c", &c);
  EXPECT_EQ(std::u16string(mapper.GetObjectName(&c)), u"c");
  EXPECT_EQ(mapper.GetCount(), 2u);
}

TEST(ObjectSavingMapper, References) {
  MGLObject mapped, unmapped;
  MGLObjectSavingMapper mapper;
  mapper.SetMapping(u"skin", &mapped);
  MemoryFile out;
  EXPECT_EQ(mapper.WriteReference(&out, &mapped), 0u);
  EXPECT_EQ(mapper.WriteReference(&out, &unmapped), 1u);
  EXPECT_EQ(mapper.WriteReference(&out, nullptr), 0u);
  Bytes expected;
  PutName(expected, "skin");
  PutWord(expected, 0);
  PutWord(expected, 0);
  EXPECT_EQ(out.Contents(), expected);
  MemoryFile in(out.Contents());
  EXPECT_EQ(mapper.ReadReference(&in), &mapped);
  EXPECT_EQ(mapper.ReadReference(&in), nullptr);
  EXPECT_EQ(mapper.ReadReference(&in), nullptr);
  EXPECT_EQ(mapper.ReadReference(&in), nullptr);  // end of the stream
  // A mapped object that is no MGLObject is not handed out.
  MGLObjectSavingMapper other;
  other.SetMapping(u"m", &mapper);
  MemoryFile name;
  other.WriteReference(&name, &mapper);
  name.Seek(0, 0);
  EXPECT_EQ(other.ReadReference(&name), nullptr);
}

TEST(ObjectSavingMapper, CurrentPerThread) {
  EXPECT_EQ(MGLObjectSavingMapper::GetCurrent(), nullptr);
  {
    MGLObjectSavingMapper mapper;
    mapper.Attach();
    EXPECT_EQ(MGLObjectSavingMapper::GetCurrent(), &mapper);
    MGLObjectSavingMapper* seen = &mapper;
    std::thread([&seen] { seen = MGLObjectSavingMapper::GetCurrent(); }).join();
    EXPECT_EQ(seen, nullptr);
    mapper.Detach();
    EXPECT_EQ(MGLObjectSavingMapper::GetCurrent(), nullptr);
    mapper.Attach();
  }
  // The destructor detached it.
  EXPECT_EQ(MGLObjectSavingMapper::GetCurrent(), nullptr);
  // Another kind of object under the key is no mapper.
  MGLObject stranger;
  MSystem::SThread::SetLocalStorageAs(u"MGLObjectSavingMapper", &stranger);
  EXPECT_EQ(MGLObjectSavingMapper::GetCurrent(), nullptr);
  MSystem::SThread::SetLocalStorageAs(u"MGLObjectSavingMapper", nullptr);
}

// ---- default materials ----

TEST(DefaultMaterials, SixAttributesOverTheDefaults) {
  struct Row {
    uint64_t flags;
    uint32_t mul, add, diffusion;
  } rows[] = {
      {0x10002, 0x00000000, 0x00FFFFFF, 256}, {0x10002, 0x00000000, 0x00000000, 256},
      {0x10002, 0x00FFFFFF, 0x00000000, 256}, {0x2, 0x00000000, 0x00FFFFFF, 256},
      {0x2, 0x00000000, 0x00000000, 256},     {0x2, 0x00FFFFFF, 0x00000000, 256},
  };
  const S3DSurfaceAttribute plain;
  for (int i = 0; i < kDefaultMaterials; ++i) {
    SCOPED_TRACE(i);
    S3DSurfaceAttribute expected = plain;
    expected.flagsShading = rows[i].flags;
    expected.colorBase = {rows[i].mul, rows[i].add};
    expected.nDiffusion = rows[i].diffusion;
    const S3DSurfaceAttribute& a = g_defaultMaterials[i].SurfaceAttribute();
    EXPECT_TRUE(a == expected);
  }
  // The attribute's own defaults.
  EXPECT_EQ(plain.flagsShading, 0u);
  EXPECT_EQ(plain.colorBase.rgbMul, 0x00FFFFFFu);
  EXPECT_EQ(plain.nDiffusion, 0);
  EXPECT_EQ(plain.nDeepnessPower, 256);
  EXPECT_EQ(plain.fpToonShadeThreshold, 0.5f);
  EXPECT_EQ(plain.fpToonShadeBrightness, 0.5f);
  EXPECT_EQ(plain.rgbSpecularColor, 0x00FFFFFFu);
  EXPECT_EQ(plain.fpBorderThicknessA, 1.0f);
  EXPECT_EQ(plain.colorBackLight.rgbMul, 0x00FFFFFFu);
  EXPECT_EQ(plain.fpRimLightDeepness, 0.1f);
  EXPECT_EQ(plain.rgbRimLightColor, 0x00FFFFFFu);
}

}  // namespace
}  // namespace MirelGL
