// The Shade XML importer on hostile documents: cut at every byte, lying
// counts, degenerate geometry, and the model built from what it read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/modelfile/s3d_shade_xml_loader.h"
#include "support/heap_balance.h"
#include "support/memory_file.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"
#include "system/s_parser_error.h"

namespace MirelGL {
namespace s3d_shade_xml_attack_test {

// The tests assemble Shade XML text with Mesh and Shade and pass it to ReadAndBuild, which reads
// it from memory with a new loader and then builds a new model from whatever the loader holds.
// Beyond the one intact document that must read, the result of a read is ignored. What counts is
// that the build afterwards still returns 0 and the mesh count stays in bounds.
class Quiet : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t*) override { ++count; }
  uint32_t count = 0;
};

class ShadeAttackTest : public HeapBalancedTest {
 protected:
  // Clear comes before the base SetUp and again before the base TearDown, so what Start sets up
  // exists only between the two base calls.
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }
  // Read, then built into a fresh model; the read's result.
  static int32_t ReadAndBuild(const std::string& text, uint32_t* meshes = nullptr) {
    S3DShadeXMLLoader loader;
    Quiet errors;
    test_support::MemoryFile file(std::vector<uint8_t>(text.begin(), text.end()));
    const int32_t result = loader.ReadModelFile(&file, &errors);
    S3DModelBuffer model;
    // The build runs even when the read failed, and must succeed on a partly filled or empty
    // loader.
    EXPECT_EQ(loader.BuildModel(&model), 0);
    if (meshes) *meshes = model.GetPrimitiveRecordCount();
    return result;
  }
  // The positions open with a number of points, the faces with a number of integers. "9 2 3 0 1 2
  // 3 0 2 3" is nine integers: two faces, then a corner count and corners for each.
  static std::string Mesh(const std::string& positions, const std::string& faces, const std::string& uv = "") {
    return "<polygon_mesh string=\"m\"><int>0</int><vertices><positions>" + positions +
           "</positions></vertices><faces><face_vertices>" + faces + "</face_vertices>" + uv +
           "</faces></polygon_mesh>";
  }
  static std::string Shade(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><shade>"
           "<master_surface string=\"A\"><surface><flags><smooth_edges>1</smooth_edges></flags>"
           "<mapping_layer><type>0</type></mapping_layer></surface></master_surface>" +
           body + "</shade>";
  }
};

TEST_F(ShadeAttackTest, ADocumentCutAtEveryByte) {
  const std::string text =
      Shade("<part string=\"p\"><transformation>1 0 0 0 0 1 0 0 0 0 1 0 1 2 3 1</transformation>" +
            Mesh("4 0 0 0 1 0 0 1 1 0 0 1 0", "9 2 3 0 1 2 3 0 2 3", "<uv_layer>12 0 0 1 0 1 1 0 0 1 1 0 1</uv_layer>") +
            "</part>");
  uint32_t meshes = 0;
  ASSERT_EQ(ReadAndBuild(text, &meshes), 0);
  EXPECT_EQ(meshes, 1u);
  // The cuts run from the empty text to all but the last byte.
  for (size_t cut = 0; cut < text.size(); ++cut) ReadAndBuild(text.substr(0, cut));
}

TEST_F(ShadeAttackTest, LyingCountsAndDegenerateGeometry) {
  // 4294967296 is 2^32, which becomes 0 when cut to 32 bits and would then pass for a valid index.
  // 1e39 is beyond the range of a float.
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"huge position count", Mesh("2147483647 0 0 0", "5 1 3 0 1 2")},
      {"negative position count", Mesh("-1 0 0 0", "5 1 3 0 1 2")},
      {"huge face integer count", Mesh("3 0 0 0 1 0 0 0 1 0", "4294967296 1 3 0 1 2")},
      {"huge face count inside", Mesh("3 0 0 0 1 0 0 0 1 0", "5 2147483647 3 0 1 2")},
      {"huge corner count", Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 2147483647 0 1 2")},
      {"negative index", Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 -1 2")},
      {"index past 32 bits", Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 4294967296 2")},
      {"coincident corners", Mesh("3 0 0 0 0 0 0 0 0 0", "5 1 3 0 1 2")},
      {"NaN and infinities", Mesh("3 nan 0 0 inf 0 0 0 -inf 1e39", "5 1 3 0 1 2")},
      {"huge uv count", Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 1 2", "<uv_layer>2147483647 0 0</uv_layer>")},
      {"garbage between numbers", Mesh("3 0 0 0 x 1 0 0 0 1 0", "5 1 3 0 1 2")},
      {"w of zero", "<part string=\"p\"><transformation>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 0</transformation>" +
                        Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 1 2") + "</part>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadAndBuild(Shade(c.body));
  }
  // Parts nested as deep as the reader lets them.
  std::string deep;
  for (int i = 0; i < 250; ++i) deep += "<part string=\"p\">";
  deep += Mesh("3 0 0 0 1 0 0 0 1 0", "5 1 3 0 1 2");
  for (int i = 0; i < 250; ++i) deep += "</part>";
  uint32_t meshes = 0;
  ReadAndBuild(Shade(deep), &meshes);
  // A reader that gives up on the depth may leave no mesh, so both 0 and 1 are accepted.
  EXPECT_LE(meshes, 1u);
}

}  // namespace
}  // namespace MirelGL
