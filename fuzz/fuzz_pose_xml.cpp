// Arbitrary text (UTF-8) parsed as a document whose first "pose" element is
// read into a pose, written out and read again: the writer sees every pose
// the reader can make, and the second reading must give as many entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/mirelgl/model/s3d_model_pose.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "quiet_debug_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  MSystem::SString text;
  text.SetUTF8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  MSystem::SXMLDocument doc;
  doc.ParseText(text.GetString(), nullptr, static_cast<int32_t>(text.GetTextLength()));
  MSystem::SXMLDocument* element = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"pose");
  if (!element) return 0;
  MirelGL::S3DModelPose pose;
  pose.ReadPoseXML(element);
  MSystem::SXMLDocument out;
  MSystem::SXMLDocument* written = out.CreateElement();
  written->SetTag(u"pose");
  out.AddChild(written);
  pose.WritePoseXML(written);
  MirelGL::S3DModelPose again;
  again.ReadPoseXML(written);
  if (again.GetJointPoseCount() != pose.GetJointPoseCount() ||
      again.GetMorphTargetCount() != pose.GetMorphTargetCount() ||
      again.GetMeshSelectorCount() != pose.GetMeshSelectorCount() ||
      again.GetMaterialSelectorCount() != pose.GetMaterialSelectorCount())
    std::abort();
  return 0;
}
