// Fuzzes the old 3D model file reader: the input is a model file. What
// reads is written again, read back, and its primitives are unresolved and
// resolved once more, so every pointer the reader made is walked. The same
// input is read as a bone model: its bones bend the tables, its cloth
// morphs attach, step and snap, and what read is written and read again.
#include <cstdint>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/e3d/e3d_bone_model.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "zsl/e_memory_file.h"

namespace {

void BonePass(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  EMemoryFile in;
  in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  E3DBonePolygonModel model;
  const ZSLResult read = model.ReadModelFile(&in);
  for (uint32_t i = 0; i < model.joints.GetCount(); ++i) model.joints.GetAt(i)->RotateZ(30.0);
  model.ApplyBones();
  const uint32_t seed = 7;
  model.AttachClothMorphs(&seed);
  ZGL_CLOTH_MORPH_STEP step{};
  step.gravity[1] = -9.8f;
  step.dt = 0.016f;
  step.gustTimeScale = 1.0f;
  model.SimulateCloth(&step);
  model.clothMorphs.FollowBoneCloth(&step);
  model.ApplyBones();
  if (read != 0) return;
  EMemoryFile out;
  if (out.Create(4096) != ZSL_SUCCESS || model.WriteModelFile(&out) != 0) return;
  std::vector<uint8_t> again(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EMemoryFile back;
  back.Attach(again.data(), static_cast<uint32_t>(again.size()));
  E3DBonePolygonModel copy;
  copy.ReadModelFile(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (kolmoInitializeTransformTables(), true);
  (void)ready;
  if (size > (1u << 20)) return 0;
  BonePass(data, size);
  std::vector<uint8_t> bytes(data, data + size);
  EMemoryFile in;
  in.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  E3DPolygonModel model;
  const ZSLResult read = model.ReadModelFile(&in);
  for (uint32_t i = 0; i < model.GetPrimitiveCount(); ++i) {
    E3D_PRIMITIVE_HEADER* record = model.GetPrimitive(i);
    model.ComputeMeshNormals(record);
    model.CommitPrimitive(record);
  }
  model.UnresolveAllPrimitives();
  model.ResolveAllPrimitives();
  if (read != 0) return 0;
  EMemoryFile out;
  if (out.Create(4096) != ZSL_SUCCESS || model.WriteModelFile(&out) != 0) return 0;
  std::vector<uint8_t> again(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EMemoryFile back;
  back.Attach(again.data(), static_cast<uint32_t>(again.size()));
  E3DPolygonModel copy;
  copy.ReadModelFile(&back);
  return 0;
}
