/*
 * Passes recorder calls on to one platform recorder, which EnumerateDevices and Open obtain
 * through CreateRecorder before using it. The other calls never create one: until then Close
 * succeeds with 0, Read delivers 0 bytes, IsRecording is false and the rest fail with 1. A
 * recorder given to SetRecorder beforehand takes the place of the automatic choice.
 */
#include "common/mirelgl/media/mgl_sound_recorder.h"

#include "common/mirelgl/media/mgl_win32mm_sound_recorder.h"
#include "common/mirelgl/media/mgl_win_core_audio_recorder.h"
#include "platform/audio_capture.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundRecorder, "MirelGL::MGLSoundRecorder")

MGLSoundRecorder::~MGLSoundRecorder() { SetRecorder(nullptr, false); }

// The pointer test lets the same recorder be set again to change only its ownership; setting null
// frees an owned recorder and just drops a borrowed one.
void MGLSoundRecorder::SetRecorder(MGLSoundRecorderInterface* recorder, bool owned) {
  if (m_pRecorder && m_bOwned && m_pRecorder != recorder) delete m_pRecorder;
  m_pRecorder = recorder;
  m_bOwned = owned;
}

bool MGLSoundRecorder::IsCoreAudioAvailable() {
  // Monitor sources alone are enough: 0 capture devices and 1 monitor source give 1 > 0.
  return platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::capture) +
             platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::monitor) >
         0;
}

void MGLSoundRecorder::CreateRecorder() {
  // Keeping the first recorder means Open passes its device index to the same object that listed
  // the names.
  if (m_pRecorder) return;
  if (IsCoreAudioAvailable()) SetRecorder(new MGLWinCoreAudioRecorder, true);
  else SetRecorder(new MGLWin32MMSoundRecorder, true);
}

uint32_t MGLSoundRecorder::EnumerateDevices(char16_t* nameBuffer, uint32_t length) {
  CreateRecorder();
  return m_pRecorder->EnumerateDevices(nameBuffer, length);
}

int32_t MGLSoundRecorder::Open(uint32_t device, const MGLSoundFormat* format) {
  CreateRecorder();
  return m_pRecorder->Open(device, format);
}

int32_t MGLSoundRecorder::Close() { return m_pRecorder ? m_pRecorder->Close() : 0; }
int32_t MGLSoundRecorder::PrepareStream(uint32_t bytes) { return m_pRecorder ? m_pRecorder->PrepareStream(bytes) : 1; }
uint32_t MGLSoundRecorder::Read(void* buffer, uint32_t bytes) { return m_pRecorder ? m_pRecorder->Read(buffer, bytes) : 0; }
int32_t MGLSoundRecorder::Start(int64_t flags) { return m_pRecorder ? m_pRecorder->Start(flags) : 1; }
int32_t MGLSoundRecorder::Stop() { return m_pRecorder ? m_pRecorder->Stop() : 1; }
int32_t MGLSoundRecorder::GetVolume(float* volumes, uint32_t count) {
  return m_pRecorder ? m_pRecorder->GetVolume(volumes, count) : 1;
}
int32_t MGLSoundRecorder::SetVolume(const float* volumes, uint32_t count) {
  return m_pRecorder ? m_pRecorder->SetVolume(volumes, count) : 1;
}
bool MGLSoundRecorder::IsRecording() { return m_pRecorder ? m_pRecorder->IsRecording() : false; }

}  // namespace MirelGL
