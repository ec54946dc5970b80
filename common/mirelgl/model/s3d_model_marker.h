// S3DModelData::MarkerInfo: a named point of a model with an optional
// collider shape, following a bone. The record holds the values with their
// defaults; its XML element keeps whatever else was read with it.
#pragma once
#include <cstdint>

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
}  // namespace MirelGL
