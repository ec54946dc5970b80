// Hostile inputs for the older model file reader, the loader registry and
// the bone weight merge: null arguments, lying and huge counts, many
// records, odd texts, overlapping weight entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_model_builder.h"
#include "common/mirelgl/modelfile/s3d_model_mdf_loader.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"

namespace MirelGL {
namespace {

using MSystem::SChunkFile;
using Blob = std::vector<uint8_t>;

void Put32(Blob& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void PutText16(Blob& b, const std::u16string& s, bool terminate) {
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (terminate) b.insert(b.end(), {0, 0});
}

struct Chunk {
  std::string tag;
  Blob body;
  std::vector<Chunk> children;
};

void WriteChunk(SChunkFile& w, const Chunk& c) {
  ASSERT_EQ(w.Descend(c.tag.c_str()), 0);
  if (!c.body.empty()) {
    ASSERT_EQ(w.Write(c.body.data(), uint32_t(c.body.size())), c.body.size());
  }
  for (const Chunk& child : c.children) WriteChunk(w, child);
  ASSERT_EQ(w.Ascend(), 0);
}

Blob File(const std::vector<Chunk>& chunks) {
  test_support::MemoryFile out;
  SChunkFile w;
  SChunkFile::Header header;
  header.Initialize(0x03001200, "old model");
  EXPECT_EQ(w.Open(&out, false, 1, &header), 0);
  for (const Chunk& c : chunks) WriteChunk(w, c);
  w.Close();
  return out.Contents();
}

class MDFAttackTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    model = new S3DModelBuffer;
  }
  void TearDown() override {
    delete model;
    HeapBalancedTest::TearDown();
  }
  int32_t Read(const Blob& bytes) {
    test_support::MemoryFile file(bytes);
    S3DModelMDFLoader loader;
    return loader.ReadModel(model, &file);
  }
  S3DModelBuffer* model = nullptr;
};

TEST_F(MDFAttackTest, SectionReadersRefuseNullArguments) {
  const Blob bytes = File({{"texture ", {}, {}}});
  test_support::MemoryFile file(bytes);
  SChunkFile chunks;
  ASSERT_EQ(chunks.Open(&file, false, 0, nullptr), 0);
  ASSERT_EQ(chunks.Descend(nullptr), 0);
  S3DModelMDFLoader loader;
  EXPECT_EQ(loader.ReadTextures(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadSurfaces(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadGeometry(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadOtherChunk(nullptr, &chunks), 1);
  EXPECT_EQ(loader.ReadTextures(model, nullptr), 1);
  EXPECT_EQ(loader.ReadSurfaces(model, nullptr), 1);
  EXPECT_EQ(loader.ReadGeometry(model, nullptr), 1);
  EXPECT_EQ(loader.ReadOtherChunk(model, nullptr), 1);
  EXPECT_EQ(loader.ReadModel(nullptr, &file), 1);
  EXPECT_EQ(loader.ReadModel(model, nullptr), 1);
  chunks.Close();
}

// Many groups under one name, and many with falling names: the table must
// be filled in a time that grows about linearly with the chunk.
TEST_F(MDFAttackTest, PortionOfManyGroupsReadsInBoundedTime) {
  for (bool sameName : {true, false}) {
    constexpr uint32_t kGroups = 200000;
    Blob portion;
    Put32(portion, kGroups);
    for (uint32_t i = 0; i < kGroups; ++i) {
      if (sameName) {
        Put32(portion, 1);
        PutText16(portion, u"g", false);
      } else {
        const std::u16string name = u"g" + std::u16string(1, char16_t(0x4000 - i / 8)) + char16_t(0x4000 - i % 8);
        Put32(portion, static_cast<uint32_t>(name.size()));
        PutText16(portion, name, false);
      }
      Put32(portion, i);
      Put32(portion, 1);
    }
    ASSERT_EQ(Read(File({{"portion ", portion, {}}})), 0);
    EXPECT_EQ(model->GetMeshGroups().GetLength(), kGroups) << sameName;
    // Every group stays, in name order (equal names in the chunk's order).
    const auto& table = model->GetMeshGroups();
    for (uint32_t i = 1; i < table.GetLength(); ++i) {
      const auto* a = table.GetData()[i - 1];
      const auto* b = table.GetData()[i];
      const int32_t order = MSystem::SString::CompareText(a->m_strTag.GetString(), b->m_strTag.GetString());
      ASSERT_LE(order, 0) << i;
      if (order == 0) {
        ASSERT_LT(static_cast<const S3DModelBuffer::MeshGroup*>(a->m_pValue)->iFirstMesh,
                  static_cast<const S3DModelBuffer::MeshGroup*>(b->m_pValue)->iFirstMesh);
      }
    }
    ASSERT_NE(model->GetMeshGroupAs(sameName ? u"g" : u"g\x4000\x4000"), nullptr);
    delete model;
    model = new S3DModelBuffer;
  }
}

}  // namespace
}  // namespace MirelGL
