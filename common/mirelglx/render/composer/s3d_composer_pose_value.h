// Pose blend values: the process-wide weak ids of their poses and their
// text form.
//
// Rules that hold throughout:
// - A pose is named inside a value by a 32-bit id from one process-wide
//   weak table: a pose registered twice keeps its id, a deleted pose's id
//   resolves to null, never to another pose (ids come back only after the
//   table's slots went through all their generations), and 0 is "none".
// - Pose texts are fields separated by ',': name, weight, second name,
//   second weight, factor; reading stops at the first missing ','. Weights
//   are written with three decimals without the process locale.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelPose;

// The pose's id (registering it on first use); 0 for null, or when the
// table is full of live poses.
uint32_t S3DPoseIdOf(S3DModelPose* pose);
// The pose of an id, or null for 0, an unknown id or a deleted pose.
S3DModelPose* S3DPoseOfId(uint32_t id);

// The five fields of a pose text; count = fields present (0 for a null or
// empty text).
struct S3DPoseTextFields {
  MSystem::SString field[5];
  uint32_t count = 0;
};
void S3DSplitPoseText(S3DPoseTextFields& out, const char16_t* text);
// A number field; 0 when it holds none.
double S3DPoseTextNumber(const MSystem::SString& field);
// Whether a pose name can stand in a pose text: one holding the field
// separator ',' reads back as another name (or a name and a weight).
bool S3DIsPoseTextName(const MSystem::SString& name);
// name[,weight] as a value has it: "name" for a weight of exactly 0.0.
void S3DAppendPoseName(MSystem::SString& out, const MSystem::SString& name, double weight, bool always);

// The value of a pose text; find(name) -> id gives the poses (0 none).
template <class Find>
void S3DParsePoseText(S3DPoseBlendValue& out, const char16_t* text, Find find) {
  out = S3DPoseBlendValue();
  S3DPoseTextFields f;
  S3DSplitPoseText(f, text);
  if (f.count == 0) return;
  out.pose1 = find(f.field[0].GetString());
  if (f.count > 1) out.weight1 = S3DPoseTextNumber(f.field[1]);
  if (f.count > 2) out.pose2 = find(f.field[2].GetString());
  if (f.count > 3) out.weight2 = S3DPoseTextNumber(f.field[3]);
  if (f.count > 4) out.factor = S3DPoseTextNumber(f.field[4]);
}

// The text of a value; name(out, id) -> bool names the poses. Empty when
// the first pose has no name (or none that can stand in a text).
template <class Name>
void S3DFormatPoseText(MSystem::SString& out, const S3DPoseBlendValue& value, Name name) {
  out.SetString(u"");
  MSystem::SString first, second;
  if (!value.pose1 || !name(first, value.pose1) || !S3DIsPoseTextName(first)) return;
  if (value.pose2 && name(second, value.pose2) && S3DIsPoseTextName(second)) {
    S3DAppendPoseName(out, first, value.weight1, true);
    out.AppendChar(u',');
    S3DAppendPoseName(out, second, value.weight2, true);
    out.AppendChar(u',');
    out += MSystem::SString(value.factor, 3);
    return;
  }
  S3DAppendPoseName(out, first, value.weight1, false);
}

}  // namespace MirelGL
