// Pose ids and pose texts (s3d_composer_pose_value.h).
#include "common/mirelglx/render/composer/s3d_composer_pose_value.h"

#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelglx/render/composer/s3d_composer_value_text.h"
#include "system/s_host_handle_table.h"

namespace MirelGL {

namespace {

// A table of its own, so pose ids neither use up nor reveal script handles.
// Never destroyed: poses that outlive static destruction still unlink from
// its entries.
MSystem::SHostHandleTable& PoseTable() {
  static MSystem::SHostHandleTable* table = new MSystem::SHostHandleTable;
  return *table;
}

}  // namespace

uint32_t S3DPoseIdOf(S3DModelPose* pose) { return pose ? PoseTable().Register(pose) : 0; }

S3DModelPose* S3DPoseOfId(uint32_t id) { return id ? PoseTable().Resolve<S3DModelPose>(id) : nullptr; }

void S3DSplitPoseText(S3DPoseTextFields& out, const char16_t* text) {
  out.count = 0;
  for (auto& f : out.field) f.SetString(u"");
  if (!text || !*text) return;
  const char16_t* p = text;
  while (out.count < 5) {
    const char16_t* end = p;
    while (*end && *end != u',') ++end;
    out.field[out.count++].SetString(p, static_cast<int32_t>(end - p));
    if (!*end) break;
    p = end + 1;
  }
}

double S3DPoseTextNumber(const MSystem::SString& field) {
  double d = 0.0;
  return ParseScalarText(d, field.GetString()) ? d : 0.0;
}

bool S3DIsPoseTextName(const MSystem::SString& name) {
  const char16_t* p = name.GetString();
  const uint32_t length = name.GetTextLength();
  if (!p || length == 0) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (p[i] == u',') return false;
  return true;
}

void S3DAppendPoseName(MSystem::SString& out, const MSystem::SString& name, double weight, bool always) {
  out += name;
  if (!always && weight == 0.0) return;
  out.AppendChar(u',');
  out += MSystem::SString(weight, 3);
}

}  // namespace MirelGL
