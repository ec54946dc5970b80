// S3DModelData::MarkerInfo: a named point of a model with an optional
// collider shape, following a bone. The record holds the values with their
// defaults; its XML element keeps whatever else was read with it.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_float_vector.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {
namespace S3DModelData {

class MarkerInfo : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MarkerInfo, MSystem::SObject)
 public:
  MarkerInfo() = default;
  // Every member, the element included.
  MarkerInfo(const MarkerInfo& other) = default;
  MarkerInfo& operator=(const MarkerInfo& other) = default;
  ~MarkerInfo() override;

  static constexpr int32_t kTypeCount = 5;
  static constexpr int32_t kShapeCount = 3;
  // "position", "bone_collider", "collision", "collider", "effector".
  static const char16_t* TypeName(int32_t type);
  // "sphere", "cube", "tube".
  static const char16_t* ShapeName(int32_t shape);

  // The element copied; a known element name sets the type, a known
  // "shape" the shape, every other attribute present its member. 0.
  int32_t ReadXML(const MSystem::SXMLDocument& source);
  // The own element named after the type with every member as attributes;
  // attributes it held besides them stay.
  void WriteXML();

  int32_t type = 0;   // 0 position, 1 bone collider, 2 collision, 3 collider, 4 effector
  int32_t shape = 0;  // 0 sphere, 1 cube, 2 tube
  int32_t collider_index = -1;
  float q0 = 1.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float dx = 0.0f, dy = 0.0f, dz = 1.0f;
  float sx = 1.0f, sy = 1.0f, sz = 1.0f;
  float radius = 1.0f;
  float length = 1.0f;
  MSystem::SString ref_bone;
  MSystem::SXMLDocument element;
};

}  // namespace S3DModelData

// What a render context offers for drawing marker shapes: the marker bit
// field that tags what it draws, a sphere, a box and a tube. A context
// without it draws no shapes; the transformations still run.
class S3DMarkerRenderInterface {
 public:
  virtual ~S3DMarkerRenderInterface() = default;
  virtual uint32_t GetMarkerBits() = 0;
  virtual void SetMarkerBits(uint32_t bits) = 0;
  virtual int32_t DrawSphere(const S3DFloatVector& centre, float radius, uint32_t flags) = 0;
  virtual int32_t DrawBox(const S3DFloatVector& centre, const S3DFloatVector& size, uint32_t flags) = 0;
  // A tube through count points.
  virtual int32_t DrawTube(const S3DFloatVector* points, uint32_t count, float radius) = 0;
};
}  // namespace MirelGL
