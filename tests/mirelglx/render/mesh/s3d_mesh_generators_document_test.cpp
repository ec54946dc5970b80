// The generators' properties through a composition document: written,
// read into a new controller and written again, every value comes back
// (the two-double properties, choices, colours, texts and integers).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "mesh_capture.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_generators_document_test {

class MeshGeneratorsDocumentTest : public HeapBalancedTest {};

// Runs one controller type through write, parse, read and write again, then compares texts,
// scalars and generated meshes. A failed ASSERT returns from this function only, so the calling
// test goes on to the next controller and firstHash keeps the caller's value.
template <class Controller>
void RoundTrip(const char* name, const std::function<void(Controller&)>& set, uint64_t* firstHash = nullptr) {
  SCOPED_TRACE(name);
  composer_test::TestComposer composer;
  Controller first;
  set(first);
  MSystem::SXMLDocument element;
  ASSERT_EQ(first.WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  MSystem::SXMLDocument doc;
  ASSERT_EQ(doc.ParseText(text.c_str(), nullptr), 0);
  MSystem::SXMLDocument* root = nullptr;
  // The parsed document is a container, so the element to read is looked up among its children. If
  // several have tag type 1, the last one wins.
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
  ASSERT_NE(root, nullptr);
  // Starts from its defaults and never sees the set callback, so a changed value can reach it only
  // through the document.
  Controller second;
  ASSERT_EQ(second.ReadElement(&composer, nullptr, *root), 0);
  MSystem::SXMLDocument again;
  ASSERT_EQ(second.WriteElement(0, again, 0), 0);
  // Equal texts alone would not reveal a property that both writes leave out; the scalar and mesh
  // comparisons below cover more of that.
  EXPECT_EQ(composer_test::XmlText(again), text);
  // Every scalar read back as written (the composer's number reader may be
  // one unit in the last place off: 0.375 reads as 0x1.8000000000001p-2).
  for (uint32_t p = 0; p < first.GetPropertyCount(); ++p)
    if (first.GetPropertyType(p) == typeScalar) {
      // The tolerance is relative: for 0.375 it is 3.75e-16, several units in the last place,
      // while a scalar of 0 must come back exactly.
      EXPECT_NEAR(second.GetScalar(p), first.GetScalar(p), 1e-15 * std::fabs(first.GetScalar(p))) << p;
    }
  // Equal settings otherwise: the meshes have the same sizes.
  const auto a = mesh_test::Generate(first, 2), b = mesh_test::Generate(second, 2);
  for (int k = 0; k < 2; ++k) {
    // Must stop here on a mismatch, because the loop below indexes b with a's size.
    ASSERT_EQ(a[k].size(), b[k].size());
    for (size_t m = 0; m < a[k].size(); ++m) {
      EXPECT_EQ(a[k][m].VertexCount(), b[k][m].VertexCount());
      EXPECT_EQ(a[k][m].indices, b[k][m].indices);
    }
  }
  // Hashes the second mesh list of the first controller, and is reached only when no ASSERT above
  // has failed.
  if (firstHash) *firstHash = mesh_test::HashMeshes(mesh_test::Generate(first, 2)[1]);
}

TEST_F(MeshGeneratorsDocumentTest, EveryControllersValuesSurviveADocument) {
  // The controller type is spelled out because a lambda gives the compiler nothing to deduce it
  // from through std::function.
  RoundTrip<S3DPolyhedronMeshController>("polyhedron", [](S3DPolyhedronMeshController& c) {
    c.SetString(0, u"star");
    c.SetString(1, u"cube");
    c.SetString(9, u"curved");
    c.SetBoolean(2, true);
    c.SetVector(3, S3DVector{1.5, -2.0, 0.25});
    c.SetVector(5, S3DVector{2.0, 3.0, 4.0});
    const double uv[2] = {0.5, 2.0};
    // 16 is the size in bytes of the two doubles.
    c.SetVectorX(8, uv, 16);
    c.SetVectorX(7, uv, 16);
    c.SetScalar(12, 0.375);
    c.SetInteger(13, 3);
  });
  RoundTrip<S3DStandardMeshController>("standard", [](S3DStandardMeshController& c) {
    c.SetString(0, u"torus");
    c.SetInteger(6, 7);
    c.SetInteger(7, 5);
    c.SetScalar(8, -45.0);
    c.SetVector(15, S3DVector{10.0, 20.0, 30.0});
    const double offset[2] = {0.125, -0.5};
    c.SetVectorX(14, offset, 16);
    c.SetScalar(22, 0.25);
  });
  RoundTrip<S3DCascadePlaneMeshController>("cascade", [](S3DCascadePlaneMeshController& c) {
    c.SetInteger(2, 6);
    c.SetInteger(3, 2);
    c.SetScalar(1, 0.75);
  });
  // Zero doubles as the "not reached" mark: if RoundTrip returns early, the check after it fails
  // too.
  uint64_t leaves = 0;
  RoundTrip<S3DTreeMeshBuilderController>(
      "tree",
      [](S3DTreeMeshBuilderController& c) {
        c.SetInteger(0, 99);
        c.SetString(19, u"both_pyramid");
        c.SetVector(8, S3DVector{200.0, 100.0, 50.0});
        c.SetScalar(26, 12.5);
        c.SetInteger(23, 3);
      },
      &leaves);
  EXPECT_NE(leaves, 0u);
  RoundTrip<S3DModelRefMeshController>("model", [](S3DModelRefMeshController& c) {
    c.SetString(0, u"m.mdl");
    c.SetString(1, u"body");
    c.SetInteger(2, 1);
    c.SetVector(4, S3DVector{2.0, 1.0, 0.5});
  });
}

}  // namespace
}  // namespace MirelGL
