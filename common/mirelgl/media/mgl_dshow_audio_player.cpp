/*
 * Plays one sound file through a MGLMediaAudioGraph, turning milliseconds into the graph's seconds
 * and left and right factors into volume and balance. Open finds a real path and builds the graph;
 * Play, Pause, Restart and Stop then drive it and keep the playing and paused flags. Play starts
 * the monitor thread only for a loop; without one, the end is noticed when IsPlaying is asked.
 * Close ends the monitor before it deletes the graph, since each poll uses the graph.
 */
#include "common/mirelgl/media/mgl_dshow_audio_player.h"

#include <cmath>

#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "system/s_file.h"

namespace MirelGL {

ZSLRuntimeClass MGLDirectShowAudioPlayer::m_RuntimeClass = {"MirelGL::MGLDirectShowAudioPlayer",
                                                            &MGLAudioPlayerInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLDirectShowAudioPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLDirectShowAudioPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// SProcedure is a second base outside the chain of the runtime record, so it needs a test of its
// own here and a pointer of its own in DynamicCast.
bool MGLDirectShowAudioPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || SProcedure::IsProcedureRecord(rc);
}
ZSLObject* MGLDirectShowAudioPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return this;
  return SProcedure::IsProcedureRecord(rc) ? AsObjectPointer() : nullptr;
}

namespace {

// The file as a file of the file system, or null.
MSystem::SFile* AsPlainFile(MSystem::SFileInterface* file) {
  return file && file->IsKindOf(&MSystem::SFile::m_RuntimeClass) ? static_cast<MSystem::SFile*>(file) : nullptr;
}

}  // namespace

// Inside a destructor this is this class's Close, so a derived player must release its own parts
// in its own destructor.
MGLDirectShowAudioPlayer::~MGLDirectShowAudioPlayer() { Close(); }

int32_t MGLDirectShowAudioPlayer::Open(const char16_t* file, int64_t, MSystem::SEnvironmentInterface* opener) {
  Close();
  if (!file) return 1;
  MSystem::SString real;
  if (MSystem::GetRealPath(real, file) != 0 || real.GetLength() == 0) {
    // The graph renders by path, so the file is opened only to learn its name on the file system
    // and is deleted again. A file that is not an SFile has no such name and gives 1.
    MSystem::SFileInterface* opened =
        opener ? opener->OpenFile(file, kOpenFlags) : MSystem::OpenFile(file, kOpenFlags);
    MSystem::SFile* plain = AsPlainFile(opened);
    if (plain) real = plain->GetFileName();
    delete opened;
    if (!plain) return 1;
  }
  auto* rendered = new MGLMediaAudioGraph;
  int32_t status;
  {
    SyncLock hold(syncMutex);
    status = rendered->RenderFile(real.GetString());
  }
  // The member graph is set only after success. After a failure the player stays closed, as Close
  // ran at the start.
  if (status != 0) {
    delete rendered;
    return 1;
  }
  graph = rendered;
  path = real;
  return 0;
}

int32_t MGLDirectShowAudioPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) {
  MSystem::SFile* plain = AsPlainFile(file);
  if (!plain) return 1;
  MSystem::SString name = plain->GetFileName();
  int32_t status = Open(name.GetString(), flags, nullptr);
  // The graph opened the file by name, so the object itself is no longer needed. On failure it
  // still belongs to the caller.
  if (status == 0 && takeOwnership) delete file;
  return status;
}

// Only the mutex and the path carry over; loop, volume and position start fresh. The clone is
// returned even when its file does not open.
MGLAudioPlayerInterface* MGLDirectShowAudioPlayer::ClonePlayer() {
  auto* clone = new MGLDirectShowAudioPlayer;
  clone->syncMutex = syncMutex;
  if (path.GetLength()) clone->Open(path.GetString(), 0, nullptr);
  return clone;
}

void MGLDirectShowAudioPlayer::EndMonitor() {
  if (!monitorThread) return;
  monitorStop.SetSignal();
  // Close from inside the monitor's own call leaves the thread to end.
  if (monitorThread->IsCurrentThread()) return;
  // The monitor takes syncMutex; a caller holding it lets go while waiting.
  const int32_t levels = syncMutex ? syncMutex->UnlockAllShared() : 0;
  monitorThread->Wait(-1);
  // Puts back exactly what was given up: a caller two levels deep is two levels deep again.
  if (levels) syncMutex->Relock(levels);
  delete monitorThread;
  monitorThread = nullptr;
  monitorStop.Close();
  monitorRunning = false;
}

int32_t MGLDirectShowAudioPlayer::Close() {
  // Outside the lock, since the wait can be long. When OnLoopEnd closes the player on the monitor
  // thread, this returns with the thread still running; the null graph then makes OnMonitor end
  // it.
  EndMonitor();
  {
    SyncLock hold(syncMutex);
    delete graph;
    graph = nullptr;
  }
  path = u"";
  playing = false;
  paused = false;
  return 0;
}

void MGLDirectShowAudioPlayer::StartMonitor() {
  if (monitorRunning) {
    // A monitor that ended by itself leaves its thread object and monitorRunning behind. It is
    // collected here and a new one started; one still running is kept.
    if (monitorThread && monitorThread->Wait(0) == 0) {
      delete monitorThread;
      monitorThread = nullptr;
      monitorStop.Close();
      monitorRunning = false;
    } else {
      return;
    }
  }
  monitorStop.Close();
  // The event must exist before the thread begins, because Run waits on it at once.
  if (monitorStop.Create(0) != 0) return;
  monitorThread = new MSystem::SThread;
  if (monitorThread->BeginThread(this) != 0) {
    delete monitorThread;
    monitorThread = nullptr;
    return;
  }
  monitorRunning = true;
}

int32_t MGLDirectShowAudioPlayer::Run() {
  // The stop event is also the poll timer: each pass waits up to 33 ms on it, so a signal ends the
  // loop without sitting out the period.
  while (monitorStop.Wait(kMonitorPeriodMs) == 4)
    if (OnMonitor()) break;
  return 0;
}

bool MGLDirectShowAudioPlayer::OnMonitor() {
  bool looped;
  {
    SyncLock hold(syncMutex);
    if (!graph) return true;
    int32_t code = 0;
    bool complete = graph->GetEvent(&code) && code == MGLMediaAudioGraph::kEventComplete;
    // GetPosition cuts off fractions, so one millisecond is allowed: with loopEnd 5000, a sound
    // that halts at 4999.9 reads as 4999 and still counts as the end.
    bool atEnd = complete || (looping && loopEnd > 0 && GetPosition() >= loopEnd - 1);
    if (!atEnd) return false;
    OnLoopEnd();
    if (!graph) return true;  // the hook closed the player
    looped = looping;
    if (looped) {
      // A loopStart of 1500 seeks to 1.5 seconds; a negative one counts as 0.
      graph->PutCurrentPosition(static_cast<double>(loopStart < 0 ? 0 : loopStart) / 1000.0);
      graph->Run();
    }
  }
  if (looped) return false;
  Stop();
  return true;
}

int32_t MGLDirectShowAudioPlayer::Play(int64_t) {
  if (!graph) return 1;
  if (looping) StartMonitor();
  SyncLock hold(syncMutex);
  graph->Run();
  playing = true;
  paused = false;
  return 0;
}

// Keeps the graph, so Play works again without Open. It also runs on the monitor thread, so it
// must not wait for the monitor.
int32_t MGLDirectShowAudioPlayer::Stop() {
  SyncLock hold(syncMutex);
  if (!graph) return 1;
  graph->Stop();
  playing = false;
  return 0;
}

int32_t MGLDirectShowAudioPlayer::SetLoop(bool loop, int64_t start, int64_t end) {
  {
    SyncLock hold(syncMutex);
    looping = loop;
    loopStart = start;
    loopEnd = end;
    double duration;
    if (graph && graph->GetDuration(&duration) == 0) {
      // The graph stops at the loop end only when that lies inside the file. For a sound of 60
      // seconds, an end of 45000 gives 45, while 0 or 90000 gives 60.
      double stop = duration;
      if (end > 0 && end / 1000.0 < duration) stop = end / 1000.0;
      graph->PutStopTime(stop);
    }
  }
  // A loop switched on during play needs the monitor that Play did not start.
  if (playing && looping) StartMonitor();
  return 0;
}

int32_t MGLDirectShowAudioPlayer::Pause() {
  SyncLock hold(syncMutex);
  if (!graph) return 1;
  graph->Pause();
  // playing stays true, so a paused sound still counts as playing in IsPlaying.
  paused = true;
  return 0;
}

int32_t MGLDirectShowAudioPlayer::Restart() {
  SyncLock hold(syncMutex);
  if (!graph) return 1;
  graph->Run();
  paused = false;
  return 0;
}

int32_t MGLDirectShowAudioPlayer::GetVolume(float* volumes, uint32_t channels) {
  SyncLock hold(syncMutex);
  if (!graph) return 1;
  int32_t volume = 0, balance = 0;
  if (graph->GetVolume(&volume) != 0) volume = 0;
  if (graph->GetBalance(&balance) != 0) balance = 0;
  float left, right;
  MGLDecibelsToVolumeFactors(volume, balance, &left, &right);
  if (channels >= 1) volumes[0] = left;
  if (channels >= 2) volumes[1] = right;
  return 0;
}

int32_t MGLDirectShowAudioPlayer::SetVolume(const float* volumes, uint32_t channels) {
  SyncLock hold(syncMutex);
  if (!graph) return 1;
  // No channels means full volume on both sides, one channel sets both, and of more than two only
  // the first two are used.
  float left = 1.0f, right = 1.0f;
  if (channels == 1) left = right = volumes[0];
  if (channels >= 2) {
    left = volumes[0];
    right = volumes[1];
  }
  int32_t volume, balance;
  MGLVolumeFactorsToDecibels(left, right, &volume, &balance);
  graph->PutVolume(volume);
  graph->PutBalance(balance);
  return 0;
}

bool MGLDirectShowAudioPlayer::IsPlaying() {
  if (playing && !looping) {
    bool complete;
    {
      SyncLock hold(syncMutex);
      int32_t code = 0;
      complete = graph && graph->GetEvent(&code) && code == MGLMediaAudioGraph::kEventComplete;
    }
    if (complete) {
      Stop();
      return false;
    }
  }
  return playing;
}

int64_t MGLDirectShowAudioPlayer::GetTotalLength() {
  SyncLock hold(syncMutex);
  double seconds;
  if (!graph || graph->GetDuration(&seconds) != 0) return 0;
  // Fractions of a millisecond are cut off, not rounded: 2.3456 seconds gives 2345.
  return static_cast<int64_t>(static_cast<uint64_t>(seconds * 1000.0));
}

int64_t MGLDirectShowAudioPlayer::GetPosition() {
  SyncLock hold(syncMutex);
  double seconds;
  if (!graph || graph->GetCurrentPosition(&seconds) != 0) return 0;
  return static_cast<int64_t>(static_cast<uint64_t>(seconds * 1000.0));
}

void MGLDirectShowAudioPlayer::SeekPosition(int64_t ms) {
  SyncLock hold(syncMutex);
  if (graph) graph->PutCurrentPosition(static_cast<double>(ms) / 1000.0);
}

}  // namespace MirelGL
