// The scene's light item and its shadow-map buffer.
#include "common/mirelglx/render/s3d_scene_light.h"

#include <cstring>

#include "system/s_file_interface.h"

namespace MirelGL {

void S3DScene::ShadowMapBuffer::SetShadowParameters(const Parameters& parameters) {
  m_shadow = parameters;
  // The whole-struct copy brings in the caller's raw count, so it is clamped afterwards: 12 is
  // stored as 7, giving 8 used cascades.
  m_shadow.cascadeCount = ClampCascadeCount(parameters.cascadeCount);
}

MGLSize S3DScene::ShadowMapBuffer::GetShadowImageSize(int32_t largestTexture) const {
  // Raising the limit to 1 first stops a zero or negative limit from becoming the result for a
  // larger size.
  const int32_t most = largestTexture < 1 ? 1 : largestTexture;
  auto keep = [most](int32_t v) { return v < 1 ? 1 : v > most ? most : v; };
  MGLSize size;
  size.w = keep(m_shadow.width);
  size.h = keep(m_shadow.height);
  return size;
}

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::Light, "MirelGL::S3DScene::Light")

S3DScene::Light::Light() { m_nDrawLayer = phaseLight; }

S3DScene::Light::~Light() {
  m_colorImage.ReleaseBuffer();
  m_depthImage.ReleaseBuffer();
  m_filterImage.ReleaseBuffer();
}

ZSLResult S3DScene::Light::WriteData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  // The zero fill supplies the entry's 8 trailing bytes, 184 to 191, which neither copy below
  // touches.
  uint8_t bytes[kSavedBytes] = {};
  PutSavedPart(bytes);
  std::memcpy(bytes + Item::kSavedBytes, &m_entry, kEntryFieldBytes);
  std::memcpy(bytes + Item::kSavedBytes + kEntryBytes, &m_shadow, sizeof m_shadow);
  return file->Write(bytes, kSavedBytes) == kSavedBytes ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult S3DScene::Light::ReadData(MSystem::SFileInterface* file) {
  if (!file) return ZSL_FAILURE;
  uint8_t bytes[kSavedBytes];
  if (file->Read(bytes, kSavedBytes) != kSavedBytes) return ZSL_FAILURE;
  // This is the last step that can fail, so the entry and parameters are assigned only after it.
  if (!TakeSavedPart(bytes)) return ZSL_FAILURE;
  S3DLightEntry entry;
  std::memcpy(static_cast<void*>(&entry), bytes + Item::kSavedBytes, kEntryFieldBytes);
  m_entry = entry;
  Parameters parameters;
  std::memcpy(&parameters, bytes + Item::kSavedBytes + kEntryBytes, sizeof parameters);
  // Going through the setter clamps a count read from the file, so -3 becomes 0; width and height
  // are stored as read.
  SetShadowParameters(parameters);
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
