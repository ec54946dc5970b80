// The split of an instancing item's runs into near instances (drawn by the
// item with its own model) and far ones (drawn at once with a cheaper LOD
// model, optionally turned to face the camera as billboards), the core of
// the LOD model instance controller. Instances in the band just beyond the
// switch distance go to both lists.
//
// Rules that hold throughout:
// - Transforms are float 4x4: the 3x3 part in the first three entries of
//   rows 0-2, the position in their fourth entry. A record's second word
//   holds the add-colour alpha in its top byte.
// - Distances compare squared, as floats, against (distance)² and
//   (distance + band)², a distance or band below zero taken as zero.
// - The lists live in the splitter and only grow (their entries in use are
//   counted apart): a frame with the same instance count allocates nothing.
// - Counts are checked in 64 bits; a run past the instance count is cut.
//   Runs may overlap or repeat: the lists are sized by the sum of the cut
//   runs, not by the instance count.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DLODInstanceSplit {
 public:
  struct Settings {
    S3DVector scale{1.0, 1.0, 1.0};
    double distance = 100.0;
    double band = 0.0;
    bool billboard = false;
    bool rotationToAlpha = false;
    S3DVector top{0.0, -1.0, 0.0};
    S3DVector front{0.0, 0.0, -1.0};
    double dip = 45.0;  // degrees
  };
  struct Run {
    uint32_t first;
    uint32_t count;
  };
  struct Order {
    float depth;
    uint32_t index;
  };
  struct Input {
    S3DMatrix itemMatrix;
    S3DVector itemPosition{0.0, 0.0, 0.0};
    S3DVector camera{0.0, 0.0, 0.0};
    uint32_t count = 0;
    const S4DFloatMatrix* transforms = nullptr;
    const S3DColor* records = nullptr;
    const Run* runs = nullptr;  // null: one run over all
    uint32_t runCount = 0;
    bool withOrder = false;
  };

  // The add-colour alpha of an instance turned by angle (radians) about
  // the up axis: 128 for no turn, 0..255.
  static uint8_t AlphaOfTurn(float angle);

  // Fills the near and LOD lists; true when near instances remain.
  bool Split(const Settings& settings, const Input& input);

  uint32_t GetNearCount() const { return m_nNear; }
  uint32_t GetLodCount() const { return m_nLod; }
  const S4DFloatMatrix* GetNearTransforms() const { return m_near.GetData(); }
  const S3DColor* GetNearRecords() const { return m_nearRecords.GetData(); }
  const Order* GetNearOrder() const { return m_nearOrder.GetData(); }
  uint32_t GetNearOrderCount() const { return m_nOrder; }
  const S4DFloatMatrix* GetLodTransforms() const { return m_lod.GetData(); }
  const S3DColor* GetLodRecords() const { return m_lodRecords.GetData(); }

 private:
  void Reshape(const Settings& settings, const Input& input, const S3DVector& worldTop, const S3DVector& worldFront);

  MSystem::SArray<S4DFloatMatrix> m_lod;
  MSystem::SArray<S3DColor> m_lodRecords;
  MSystem::SArray<S4DFloatMatrix> m_near;
  MSystem::SArray<S3DColor> m_nearRecords;
  MSystem::SArray<Order> m_nearOrder;
  MSystem::SArray<float> m_lodWorld;  // world positions of the LOD entries, 3 each
  uint32_t m_nNear = 0;
  uint32_t m_nLod = 0;
  uint32_t m_nOrder = 0;
};

}  // namespace MirelGL
