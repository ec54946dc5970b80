// Binary records whose bytes a holder reads as reals: a NaN or infinite
// real anywhere in the record is refused whole (0 bytes taken, the value
// unchanged), every finite one is taken as documents hold it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/mirelglx/render/mesh/s3d_bone_space.h"
#include "common/mirelglx/render/mesh/s3d_standard_mesh.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_binary_reals_test {

class BinaryRealsTest : public HeapBalancedTest {};

// A quiet NaN with a payload, a signalling one, both infinities.
double NotFinite(int which) {
  switch (which) {
    case 0: {
      const uint64_t bits = 0x7FF8000000000123ull;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case 1: return std::numeric_limits<double>::signaling_NaN();
    case 2: return std::numeric_limits<double>::infinity();
    default: return -std::numeric_limits<double>::infinity();
  }
}

// Finite values a document may hold, each taken as it is.
const double kFinite[] = {-0.0, 5e-324, std::numeric_limits<double>::max(), -1e300};

TEST_F(BinaryRealsTest, ABonesOriginalMatrixRefusesANonFiniteRealAnywhere) {
  auto* bone = new S3DBoneSerializer;
  double held[16];
  for (int i = 0; i < 16; ++i) held[i] = i * 0.25;
  ASSERT_EQ(bone->SetVectorX(S3DBoneSerializer::propOrgMatrix, held, sizeof held), 128u);
  for (int which = 0; which < 4; ++which) {
    for (int at = 0; at < 16; ++at) {
      SCOPED_TRACE(testing::Message() << "kind " << which << " at " << at);
      double bad[16];
      std::memcpy(bad, held, sizeof bad);
      bad[at] = NotFinite(which);
      // Unaligned, as a script's Pointer or a record's bytes may be.
      alignas(8) unsigned char bytes[129];
      std::memcpy(bytes + 1, bad, 128);
      EXPECT_EQ(bone->SetVectorX(S3DBoneSerializer::propOrgMatrix, bytes + 1, 128), 0u);
      EXPECT_EQ(std::memcmp(bone->GetOrgMatrix(), held, sizeof held), 0);
    }
  }
  for (double value : kFinite) {
    double good[16];
    std::memcpy(good, held, sizeof good);
    good[7] = value;
    EXPECT_EQ(bone->SetVectorX(S3DBoneSerializer::propOrgMatrix, good, sizeof good), 128u);
    EXPECT_EQ(std::memcmp(bone->GetOrgMatrix(), good, sizeof good), 0);
  }
  delete static_cast<S3DScene::Space*>(bone);
}

TEST_F(BinaryRealsTest, AGeneratorsTwoDoublePropertiesRefuseANonFiniteReal) {
  S3DStandardMeshController mesh;
  for (uint32_t index : {13u, 14u}) {  // texture scale, texture offset
    SCOPED_TRACE(index);
    const double held[2] = {2.0, 3.0};
    ASSERT_EQ(mesh.SetVectorX(index, held, 16), 16u);
    for (int which = 0; which < 4; ++which) {
      for (int at = 0; at < 2; ++at) {
        double bad[2] = {held[0], held[1]};
        bad[at] = NotFinite(which);
        EXPECT_EQ(mesh.SetVectorX(index, bad, 16), 0u) << which << " " << at;
        double back[2] = {};
        ASSERT_EQ(mesh.GetVectorX(back, 16, index), 16u);
        EXPECT_EQ(std::memcmp(back, held, 16), 0);
      }
    }
    for (double value : kFinite) {
      const double good[2] = {value, 1.0};
      EXPECT_EQ(mesh.SetVectorX(index, good, 16), 16u);
      double back[2] = {};
      ASSERT_EQ(mesh.GetVectorX(back, 16, index), 16u);
      EXPECT_EQ(std::memcmp(back, good, 16), 0);
    }
  }
}

}  // namespace s3d_binary_reals_test
}  // namespace MirelGL
