/*
 * Plays the sound of one opened source by decoding it block by block as the output asks for data.
 * Render joins a decoder to the output, StartAt places both at a frame, and OnStream then moves
 * samples from the decoder through the pending block to the output. Run, Pause, Stop and the seek
 * call StartAt whenever a fresh stream is needed. Reaching the end does not change the state: the
 * caller learns of it by polling GetEvent and calls Stop itself.
 */
#include "common/mirelgl/media/mgl_media_audio_graph.h"

#include <cmath>
#include <cstring>
#include <string>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "platform/audio_file_decoder.h"
#include "platform/path.h"
#include "platform/text.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

// The output is stopped and loses its listener before the decoder is closed, because OnStream
// reads from that decoder.
MGLMediaAudioGraph::~MGLMediaAudioGraph() {
  output.Stop();
  output.SetListener(nullptr);
  output.Close();
  platform::CloseAudioFileDecoder(decoder);
}

// A graph renders once: with a decoder in place, further calls return 1 and change nothing.
int32_t MGLMediaAudioGraph::RenderFile(const char16_t* path) {
  if (decoder || !path) return 1;
  std::string native;
  if (!platform::MapUtf8Path(platform::Utf16ToUtf8(path), &native)) return 1;
  return Render(platform::OpenAudioFileDecoder(native.c_str()));
}

int32_t MGLMediaAudioGraph::RenderSource(platform::MediaByteSource* source) {
  if (decoder || !source) return 1;
  return Render(platform::OpenAudioSourceDecoder(source));
}

// Takes over the opened decoder and closes it when the output refuses the format. The member is
// set only after success, so a failed graph can be rendered again.
int32_t MGLMediaAudioGraph::Render(platform::AudioFileDecoder* opened) {
  if (!opened) return 1;
  // 16 bits match the int16_t samples of pending and the two bytes per channel in FrameBytes.
  MGLSoundFormat wanted = {MGLSoundFormat::formatLinearPCM, platform::AudioFileDecoderRate(opened),
                           platform::AudioFileDecoderChannels(opened), 16};
  output.SetListener(this);
  if (output.Open(&wanted) != 0) {
    output.SetListener(nullptr);
    platform::CloseAudioFileDecoder(opened);
    return 1;
  }
  Lock hold(&lock);
  decoder = opened;
  format = wanted;
  length = platform::AudioFileDecoderLength(opened);
  ApplyVolume();
  return 0;
}

int32_t MGLMediaAudioGraph::StartAt(int64_t frame) {
  // Called before the lock is taken: Stop waits for the output's thread, which may itself be
  // waiting for the lock in OnStream.
  output.Stop();
  {
    Lock hold(&lock);
    if (!decoder) return 1;
    // The seek is skipped when the decoder already stands at the frame with nothing read ahead, as
    // on the first Run from 0.
    if (frame != decoded || inputEnded || pending.GetLength()) {
      if (!platform::SeekAudioFile(decoder, frame)) return 1;
    }
    decoded = frame;
    position = frame;
    runBase = frame;
    pending.Clear();
    pendingOffset = 0;
    inputEnded = false;
    completeSent = false;
  }
  if (output.PrepareStream(0) != 0) return 1;
  return output.Play(0);
}

int32_t MGLMediaAudioGraph::Run() {
  if (!decoder) return 1;
  if (state == stateRunning) return 0;
  if (state == statePaused) {
    if (output.Restart() != 0) return 1;
  } else if (StartAt(position) != 0) {
    return 1;
  }
  state = stateRunning;
  return 0;
}

int32_t MGLMediaAudioGraph::Pause() {
  if (!decoder) return 1;
  if (state == statePaused) return 0;
  // Starting from stopped and pausing at once leaves a stream in place, so a later Run needs just
  // a Restart.
  if (state == stateStopped && StartAt(position) != 0) return 1;
  output.Pause();
  state = statePaused;
  return 0;
}

int32_t MGLMediaAudioGraph::Stop() {
  if (!decoder) return 1;
  if (state == stateStopped) return 0;
  // Must come before the state changes, since CurrentFrame returns the old position once stopped.
  position = CurrentFrame();
  output.Stop();
  state = stateStopped;
  return 0;
}

int64_t MGLMediaAudioGraph::CurrentFrame() {
  if (state == stateStopped) return position;
  int64_t frame = runBase + output.GetPlayingPosition();
  Lock hold(&lock);
  // The output's count may run past the last decoded frame: with endFrame 10000 and a count of
  // 10240 from base 0, the result is 10000.
  if (inputEnded && frame > endFrame) frame = endFrame;
  return frame;
}

bool MGLMediaAudioGraph::GetEvent(int32_t* code) {
  if (state == stateStopped) return false;
  int64_t frame = runBase + output.GetPlayingPosition();
  Lock hold(&lock);
  if (!inputEnded || completeSent || frame < endFrame) return false;
  completeSent = true;
  if (code) *code = kEventComplete;
  return true;
}

int32_t MGLMediaAudioGraph::GetDuration(double* seconds) {
  if (!decoder || !format.frequency) return 1;
  *seconds = static_cast<double>(length) / format.frequency;
  return 0;
}

int32_t MGLMediaAudioGraph::GetCurrentPosition(double* seconds) {
  if (!decoder || !format.frequency) return 1;
  *seconds = static_cast<double>(CurrentFrame()) / format.frequency;
  return 0;
}

int32_t MGLMediaAudioGraph::PutCurrentPosition(double seconds) {
  // Written as a negated comparison so that NaN is refused along with negative values.
  if (!decoder || !format.frequency || !(seconds >= 0.0)) return 1;
  int64_t frame = static_cast<int64_t>(std::llround(seconds * format.frequency));
  if (state == stateStopped) {
    position = frame;
    return 0;
  }
  bool paused = state == statePaused;
  if (StartAt(frame) != 0) {
    // StartAt has already stopped the output, so the state must follow it.
    state = stateStopped;
    return 1;
  }
  if (paused) output.Pause();
  return 0;
}

int32_t MGLMediaAudioGraph::GetStopTime(double* seconds) {
  if (!decoder || !format.frequency) return 1;
  Lock hold(&lock);
  *seconds = static_cast<double>(stopFrame < 0 ? length : stopFrame) / format.frequency;
  return 0;
}

int32_t MGLMediaAudioGraph::PutStopTime(double seconds) {
  if (!decoder || !format.frequency || !(seconds >= 0.0)) return 1;
  int64_t frame = static_cast<int64_t>(std::llround(seconds * format.frequency));
  Lock hold(&lock);
  // A stop at or past a known length is stored as -1. At 44100 Hz, 12 seconds is frame 529200,
  // which in a file of 441000 frames means its end.
  stopFrame = length > 0 && frame >= length ? -1 : frame;
  return 0;
}

void MGLMediaAudioGraph::ApplyVolume() {
  float factors[2];
  MGLDecibelsToVolumeFactors(volume, balance, &factors[0], &factors[1]);
  output.SetVolume(factors, 2);
}

int32_t MGLMediaAudioGraph::GetVolume(int32_t* value) {
  if (!decoder) return 1;
  *value = volume;
  return 0;
}
int32_t MGLMediaAudioGraph::PutVolume(int32_t value) {
  if (!decoder) return 1;
  volume = value < -10000 ? -10000 : value > 0 ? 0 : value;
  ApplyVolume();
  return 0;
}
int32_t MGLMediaAudioGraph::GetBalance(int32_t* value) {
  if (!decoder) return 1;
  *value = balance;
  return 0;
}
int32_t MGLMediaAudioGraph::PutBalance(int32_t value) {
  if (!decoder) return 1;
  balance = value < -10000 ? -10000 : value > 10000 ? 10000 : value;
  ApplyVolume();
  return 0;
}

// Leftover bytes go out first, and no new block is decoded until they are all written; this keeps
// the samples in order when the output takes part of a block.
int32_t MGLMediaAudioGraph::OnStream(MGLSoundPlayerInterface* player) {
  Lock hold(&lock);
  if (!decoder || !player) return 0;
  const uint32_t frameBytes = FrameBytes();
  uint32_t bytes = pending.GetLength() * 2;
  if (pendingOffset < bytes) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(pending.GetData());
    pendingOffset += player->Write(data + pendingOffset, bytes - pendingOffset);
    if (pendingOffset < bytes) return 0;
  }
  pending.Clear();
  pendingOffset = 0;
  if (inputEnded) return 0;
  uint32_t frames = kBlockFrames;
  // With stopFrame 10000 and decoded at 8192, 1808 frames are asked for. At or past the stop frame
  // it is 0, which ends the input below.
  if (stopFrame >= 0) frames = stopFrame > decoded ? static_cast<uint32_t>(std::min<int64_t>(frames, stopFrame - decoded)) : 0;
  uint32_t got = 0;
  if (frames) {
    pending.SetLength(frames * format.channels);
    got = platform::DecodeAudioFile(decoder, pending.GetData(), frames);
  }
  if (got == 0) {
    pending.Clear();
    inputEnded = true;
    endFrame = decoded;
    return 0;
  }
  // Cut to what was decoded, so that the next call does not send the unused tail of the block as
  // sound.
  pending.SetLength(got * format.channels);
  decoded += got;
  pendingOffset = player->Write(pending.GetData(), got * frameBytes);
  return 0;
}

}  // namespace MirelGL
