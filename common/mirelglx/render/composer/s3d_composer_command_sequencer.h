// CommandSequencer: one text per key. "selector" shows the current key's
// text; every other method fires each passed key's text once while the
// time moves forward (modes 0 and 1 of the holder), or only a key exactly
// at the frame (other modes).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DSceneComposer::CommandSequencer : public S3DSceneComposer::Sequencer {
  ZSL_DECLARE_CLASS(CommandSequencer, S3DSceneComposer::Sequencer)
 public:
  CommandSequencer() = default;
  CommandSequencer(const CommandSequencer& other);
  ~CommandSequencer() override;

  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  void InsertKeyFrame(uint32_t index, const S3DKeyFrame& key) override;
  void RemoveKeyFrame(uint32_t index) override;
  void SwapKeyFrame(uint32_t index1, uint32_t index2) override;
  const char16_t* GetFrameCommand(double time, int32_t mode) override;
  Sequencer* Duplicate() override;

 private:
  MSystem::SObjectArray<MSystem::SString> m_texts;
  MSystem::SString m_default;
  int32_t m_nLastFired = -1;
  MSystem::SString m_fired;
};

}  // namespace MirelGL
