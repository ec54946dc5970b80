/*
 * Opens a sound through a decoder, then either decodes all of it into a shared sample buffer or
 * streams it block by block. Open and Create both end in FinishOpening, which makes that choice;
 * PrepareOutput later loads the output. While streaming, the output calls OnStream, which moves
 * bytes from the decoder through `pcm` to the output and calls Stop at the end of a sound that
 * does not loop. ReadAudio and SeekAudio use the same decoder, `pcm` and `position` as a playing
 * stream, so a stream should be either read or played, not both at once.
 */
#include "common/mirelgl/media/mgl_audio_decoding_player.h"

#include <algorithm>
#include <cstring>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_threading_audio_decoder.h"

namespace MirelGL {

using Lock = MSystem::SCriticalSection::AutoLock;

ZSL_IMPLEMENT_NAMED_CLASS(MGLSharedSoundBytes, "MirelGL::MGLSharedSoundBytes")
ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioBufferReader, "MirelGL::MGLAudioBufferReader")

ZSLRuntimeClass MGLAudioDecodingPlayer::m_RuntimeClass = {"MirelGL::MGLAudioDecodingPlayer",
                                                          &MGLAudioPlayerInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLAudioDecodingPlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLAudioDecodingPlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Has to accept the same classes as DynamicCast, so a new base class needs a line in both.
bool MGLAudioDecodingPlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLAudioBufferReader::m_RuntimeClass.IsDerivedFrom(rc) ||
         MGLAudioInputStream::m_RuntimeClass.IsDerivedFrom(rc) || MGLSoundPlayerListener::IsInterfaceClass(rc);
}
// Each base class sits at its own address inside the object, so the cast goes through the matching
// face. The player interface is tested first, which makes a class shared by several faces resolve
// to the object's main identity.
ZSLObject* MGLAudioDecodingPlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLAudioPlayerInterface*>(this);
  if (MGLAudioBufferReader::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLAudioBufferReader*>(this);
  if (MGLAudioInputStream::m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<MGLAudioInputStream*>(this);
  if (MGLSoundPlayerListener::IsInterfaceClass(rc)) return MGLSoundPlayerListener::AsObjectPointer();
  return nullptr;
}

namespace {

// Open flags (compared as whole values).
constexpr int64_t kAuto = 0, kStatic = 1, kAutoStatic = 2, kDynamicOnMemory = 3;

// Reads a file from its position to its end; false when it holds more than
// an array can.
bool ReadWhole(MSystem::SFileInterface* file, MSystem::SArray<uint8_t>& out) {
  constexpr uint32_t kChunk = 65536;
  constexpr uint32_t kMaxBytes = 0x7FFFFFFF;
  out.Clear();
  for (;;) {
    uint32_t at = out.GetLength();
    // Keeps the length plus one more chunk within the limit, so the addition cannot overflow.
    if (at > kMaxBytes - kChunk) return false;
    out.SetLength(at + kChunk);
    uint32_t got = file->Read(out.GetData() + at, kChunk);
    // Cuts the array back to what was read. Short reads are fine, since only a read of 0 bytes
    // ends the loop: a file of 100,000 bytes takes reads of 65,536, 34,464 and 0.
    out.SetLength(at + got);
    if (got == 0) return true;
  }
}

// Shows the bytes as the file, read from their start.
void AttachMemoryFile(MSystem::SMemoryReferenceFile& file, void* data, uint32_t length) {
  file.AttachMemory(data, length);
  file.Seek(0, 0);
}

}  // namespace

MGLAudioDecodingPlayer::MGLAudioDecodingPlayer() {
  // These values reach the output when PrepareOutput first runs, unless SetVolume replaces them
  // earlier.
  for (float& v : volumes) v = 1.0f;
}

MGLAudioDecodingPlayer::~MGLAudioDecodingPlayer() {
  Close();
  // The output holds this object as its listener, so it is detached before the members are
  // destroyed.
  output.SetListener(nullptr);
}

MSystem::SFileInterface* MGLAudioDecodingPlayer::HeldFile() const {
  MSystem::SObject* target = fileRef.GetTarget();
  // Undoes the conversion in Create step by step: the reference holds the opener part of the file,
  // which need not share the file's address.
  return target ? static_cast<MSystem::SFileInterface*>(static_cast<MSystem::SFileOpener*>(target)) : nullptr;
}

const uint8_t* MGLAudioDecodingPlayer::StaticData() const {
  MGLSharedSoundBytes* s = samples.Get();
  return sourceKind == sourceStatic && s ? s->bytes.GetData() : nullptr;
}

uint32_t MGLAudioDecodingPlayer::StaticLength() const {
  MGLSharedSoundBytes* s = samples.Get();
  return sourceKind == sourceStatic && s ? s->bytes.GetLength() : 0;
}

// The text pointers in `from` belong to its source, which may be a decoder that FinishOpening
// deletes soon after. Each text is copied into `infoTexts` and the pointer in `info` is turned to
// that copy; a null text stays null.
void MGLAudioDecodingPlayer::CopyInfo(const MGLAudioOptionalInfo& from) {
  info = from;
  const char16_t* texts[4] = {from.title, from.vocalPlayer, from.composer, from.arranger};
  const char16_t** slots[4] = {&info.title, &info.vocalPlayer, &info.composer, &info.arranger};
  for (int i = 0; i < 4; ++i) {
    infoTexts[i] = texts[i] ? texts[i] : u"";
    *slots[i] = texts[i] ? infoTexts[i].GetString() : nullptr;
  }
}

int32_t MGLAudioDecodingPlayer::Open(const char16_t* file, int64_t flags, MSystem::SEnvironmentInterface* opener) {
  Close();
  if (!file) return 1;
  MGLAudioDecoderInterface* opened = MGLAudioDecoderManager::OpenAudioDecoder(file, opener);
  if (!opened) return 1;
  decoder = opened;
  ownsDecoder = true;
  path = file;
  // Closed here means "not from memory": FinishOpening changes it to sourceFile when the sound is
  // streamed.
  sourceKind = sourceClosed;
  return FinishOpening(flags);
}

int32_t MGLAudioDecodingPlayer::Create(MSystem::SFileInterface* file, bool takeOwnership, int64_t flags) {
  Close();
  if (!file) return 1;
  uint64_t length = file->GetLength();
  // With kAuto and the default limit of 4,194,304 bytes, a 3,000,000-byte file is copied and a
  // 5,000,000-byte file is read in place. The other two flags copy a file of any length that
  // ReadWhole accepts.
  bool copy = flags == kDynamicOnMemory || flags == kAutoStatic || (flags == kAuto && length <= staticLimit);
  fileRef.SetReference(static_cast<MSystem::SFileOpener*>(file));
  sourceKind = sourceClosed;
  MSystem::SFileInterface* source = file;
  bool own = takeOwnership;
  if (copy) {
    auto* bytes = new MGLSharedSoundBytes;
    encodedCopy = bytes;
    if (!ReadWhole(file, bytes->bytes)) {
      // The file is not deleted on this path, even with `takeOwnership` set, so it stays with the
      // caller.
      fileRef.ReleaseReference();
      encodedCopy.ReleaseReference();
      return 1;
    }
    AttachMemoryFile(memoryFile, bytes->bytes.GetData(), bytes->bytes.GetLength());
    if (takeOwnership) delete file;
    fileRef.ReleaseReference();
    sourceKind = sourceMemory;
    source = &memoryFile;
    // `memoryFile` is a member of the player, so the decoder must not take ownership of it.
    own = false;
  }
  decoder = MGLAudioDecoderManager::CreateAudioDecoder(source, own);
  if (!decoder) {
    Close();
    return 1;
  }
  ownsDecoder = true;
  return FinishOpening(flags);
}

// Expects an opened `decoder` and a `sourceKind` of closed or memory. It ends with a static or
// streaming sound, or closes everything and returns 1.
int32_t MGLAudioDecodingPlayer::FinishOpening(int64_t flags) {
  MGLAudioOptionalInfo raw = {};
  // The frame size is a divisor here and in most methods below, so a format that gives 0 is
  // refused at the start.
  if (decoder->GetFormat(&format) != 0 || FrameBytes() == 0) {
    Close();
    return 1;
  }
  if (decoder->GetOptinalInfo(&raw) != 0) raw = {};
  CopyInfo(raw);
  totalLength = std::max<int64_t>(decoder->GetTotalLength(), 0);
  position = 0;
  // In 64 bits: a long sound must not wrap into a small static size.
  const uint64_t frameBytes = FrameBytes();
  // The division comes before the product, so the product cannot overflow and a huge length
  // becomes UINT64_MAX. For scale, 1,073,742,000 frames of 4 bytes need 4,294,968,000 bytes, which
  // 32 bits would hold as 704.
  const uint64_t pcmBytes =
      static_cast<uint64_t>(totalLength) > UINT64_MAX / frameBytes ? UINT64_MAX : totalLength * frameBytes;
  // At 4 bytes a frame the default limit admits 1,048,576 frames, about 23.8 seconds at 44,100 Hz.
  // The test is on decoded size, so a small encoded file can still end up streamed.
  bool makeStatic = flags == kStatic || ((flags == kAuto || flags == kAutoStatic) && pcmBytes <= staticLimit);
  if (makeStatic) {
    // Reached by kStatic, and by the automatic flags when SetStaticLimit has raised the limit
    // above the cap. It also makes the cast to 32 bits below exact.
    if (pcmBytes > kMaxStaticBytes) {
      Close();
      return 1;
    }
    const uint32_t size = static_cast<uint32_t>(pcmBytes);
    auto* bytes = new MGLSharedSoundBytes;
    samples = bytes;
    bytes->bytes.SetLength(size);
    uint8_t* data = bytes->bytes.GetData();
    decoder->SeekPosition(0);
    uint32_t filled = 0;
    while (filled < size) {
      uint32_t n = decoder->DecodeNext();
      if (n == 0) break;
      // The last block is clipped to the room left, so a sound that decodes to more than its
      // stated length cannot write past the buffer. A count of 0 from either call ends the loop.
      uint32_t copied = decoder->ReadDecodedBuffer(data + filled, std::min(n, size - filled), 0);
      if (copied == 0) break;
      filled += copied;
    }
    // A short decode leaves the rest silent (8-bit silence is 0x80).
    if (filled < size && format.bitsPerSample == 8) std::memset(data + filled, 0x80, size - filled);
    // From here on the samples are the only source; a clone shares them and needs neither path,
    // file nor decoder.
    path = u"";
    fileRef.ReleaseReference();
    encodedCopy.ReleaseReference();
    if (ownsDecoder) delete decoder;
    decoder = nullptr;
    ownsDecoder = false;
    AttachMemoryFile(memoryFile, data, size);
    sourceKind = sourceStatic;
  } else {
    if (sourceKind == sourceClosed) sourceKind = sourceFile;
    // The old value of `ownsDecoder` goes to the wrapper first; after that the flag speaks of the
    // wrapper, which this player owns in every case.
    decoder = new MGLThreadingAudioDecoder(decoder, ownsDecoder);
    ownsDecoder = true;
  }
  return 0;
}

// Returns a player even when the sound could not be opened again; that clone is closed, and its
// Play returns 1. Loop region, volumes, position and observer are not carried over.
MGLAudioPlayerInterface* MGLAudioDecodingPlayer::ClonePlayer() {
  auto* clone = new MGLAudioDecodingPlayer;
  clone->syncMutex = syncMutex;
  clone->staticLimit = staticLimit;
  if (sourceKind == sourceStatic) {
    clone->sourceKind = sourceStatic;
    clone->format = format;
    clone->CopyInfo(info);
    clone->totalLength = totalLength;
    clone->samples = samples.Get();
    AttachMemoryFile(clone->memoryFile, const_cast<uint8_t*>(StaticData()), StaticLength());
    clone->PrepareOutput();
  } else if (sourceKind == sourceMemory && encodedCopy.Get()) {
    // A stream of its own over the same encoded bytes.
    MGLSharedSoundBytes* bytes = encodedCopy.Get();
    clone->encodedCopy = bytes;
    AttachMemoryFile(clone->memoryFile, bytes->bytes.GetData(), bytes->bytes.GetLength());
    clone->decoder = MGLAudioDecoderManager::CreateAudioDecoder(&clone->memoryFile, false);
    if (clone->decoder) {
      clone->ownsDecoder = true;
      // Set before FinishOpening, which would otherwise take a closed source for one read from a
      // file.
      clone->sourceKind = sourceMemory;
      clone->FinishOpening(modeOpenDynamicOnMemory);
    } else {
      clone->Close();
    }
  } else if (sourceKind == sourceFile) {
    if (path.GetLength()) {
      clone->Open(path.GetString(), modeOpenDynamicRead, nullptr);
    } else if (MSystem::SFileInterface* file = HeldFile()) {
      // Two streams over one file object would move each other's read position, so the clone gets
      // a duplicate, set back to its start.
      MSystem::SFileInterface* copy = file->Duplicate();
      if (copy) {
        copy->Seek(0, 0);
        if (clone->Create(copy, true, modeOpenDynamicRead) != 0) delete copy;
      }
    }
  }
  return clone;
}

int32_t MGLAudioDecodingPlayer::Close() {
  // The output is stopped and closed before `lock` is taken. OnStream needs that lock on the
  // output's thread, so an output that waits for its thread could not finish while it was held
  // here.
  Stop();
  if (prepared) {
    output.Close();
    prepared = false;
  }
  Lock hold(&lock);
  sourceKind = sourceClosed;
  path = u"";
  fileRef.ReleaseReference();
  if (ownsDecoder) delete decoder;
  decoder = nullptr;
  ownsDecoder = false;
  position = 0;
  totalLength = 0;
  pcm.FreeStorage();
  pendingOffset = 0;
  readCarry = 0;
  // The memory file shows the bytes of `samples` or `encodedCopy`, so it is emptied before those
  // references are released.
  AttachMemoryFile(memoryFile, nullptr, 0);
  samples.ReleaseReference();
  encodedCopy.ReleaseReference();
  return 0;
}

// Does nothing when the output is ready, so callers may call it freely. Whoever changes what a
// static output should hold has to clear `prepared` first, as SetLoop does.
int32_t MGLAudioDecodingPlayer::PrepareOutput() {
  if (prepared) return 0;
  if (sourceKind == sourceClosed) return 1;
  if (output.Open(&format) != 0) return 1;
  if (IsStreaming()) {
    output.SetListener(this);
    if (output.PrepareStream(0) != 0) return 1;
  } else {
    const uint64_t frameBytes = FrameBytes();
    const uint64_t size = StaticLength();
    uint64_t start = 0, end = size;
    if (looping) {
      // Turns the loop frames into byte offsets within the samples. With 4-byte frames, 10,000
      // bytes and a loop of [1000, 3000), start is 4,000 and end is cut from 12,000 to 10,000, so
      // the loaded frames are [1000, 2500).
      start = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(loopStart, 0)) * frameBytes, size);
      end = std::max(start, std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(loopEnd, 0)) * frameBytes, size));
      if (end == start) {
        start = 0;  // an empty region plays the whole sound
        end = size;
      }
    }
    // Only the region is written, because playLoop repeats the whole static buffer.
    if (output.WriteStatic(StaticData() + start, static_cast<uint32_t>(end - start)) != 0) return 1;
    loadedStart = static_cast<int64_t>(start / frameBytes);
    loadedEnd = static_cast<int64_t>(end / frameBytes);
  }
  output.SetVolume(volumes, std::min<uint32_t>(format.channels, 16));
  prepared = true;
  return 0;
}

// A call during playback starts again: Stop takes a stream back to frame 0. A stream that was
// stopped and then moved by SeekPosition starts at the new position.
int32_t MGLAudioDecodingPlayer::Play(int64_t) {
  if (playing) Stop();
  if (sourceKind == sourceClosed) return 1;
  const bool wasPrepared = prepared;
  if (PrepareOutput() != 0) return 1;
  if (sourceKind == sourceStatic) {
    if (output.Play(looping ? int64_t(MGLSoundPlayerInterface::playLoop) : 0) != 0) return 1;
    // A loaded loop region starts at its own first frame.
    playBase = loadedStart;
    delivered = 0;
  } else {
    {
      Lock hold(&lock);
      playBase = position;
      delivered = 0;
    }
    // A fresh stream: an output played before keeps neither queued bytes
    // nor its played count.
    if (wasPrepared && output.PrepareStream(0) != 0) return 1;
    // Stop does nothing while `playing` is false, so an end of stream met in that first call would
    // go unhandled.
    playing = true;  // before the output asks for its first block
    paused = false;
    if (output.Play(0) != 0) {
      playing = false;
      return 1;
    }
    if (observer) observer->OnStreamStart(this);
  }
  playing = true;
  paused = false;
  return 0;
}

int32_t MGLAudioDecodingPlayer::Stop() {
  if (!playing) return 0;
  // Called without `lock`, for the same reason as in Close.
  output.Stop();
  {
    Lock hold(&lock);
    // A stream is rewound here, so the next Play starts at frame 0 unless a seek comes between.
    if (IsStreaming()) {
      pcm.Clear();
      pendingOffset = 0;
      readCarry = 0;
      if (decoder) decoder->SeekPosition(0);
      position = 0;
    }
    playing = false;
    paused = false;
  }
  // Called after the lock is released, so the observer can call methods of this player that take
  // it.
  if (observer) observer->OnStreamStop(this);
  return 0;
}

int32_t MGLAudioDecodingPlayer::SetLoop(bool loop, int64_t start, int64_t end) {
  if (!loop) {
    looping = false;
    // A static output holding only a loop region gets the whole sound back.
    if (sourceKind == sourceStatic && prepared && (loadedStart != 0 || loadedEnd != totalLength)) {
      output.Close();
      prepared = false;
    }
    return 0;
  }
  // A negative bound asks for the one stored in the file, or else for the start or end of the
  // sound. For 1,000 frames without stored bounds, (-1, -1) gives [0, 1000), (500, 200) gives
  // [500, 1000) and (1200, 1500) gives [0, 1000). An end past the sound is kept: PrepareOutput
  // clamps it, and OnStream goes back when the decoder runs out.
  if (start < 0) start = (info.flags & MGLAudioOptionalInfo::flagLoopStart) ? info.loopStart : 0;
  if (end < 0) end = (info.flags & MGLAudioOptionalInfo::flagLoopEnd) ? info.loopEnd : totalLength;
  if (start < 0) start = 0;
  // An inverted or empty region, or one that starts past the sound, keeps
  // no loop end: the loop runs to the end of the sound.
  if (start >= end || start >= totalLength) {
    end = totalLength;
    if (start >= totalLength) start = 0;
  }
  if (sourceKind == sourceStatic) {
    // Setting the same region again keeps the loaded output.
    bool changed = !looping || start != loopStart || end != loopEnd;
    if (changed && prepared) {
      output.Close();
      prepared = false;
    }
    looping = true;
    loopStart = start;
    loopEnd = end;
    PrepareOutput();
  } else {
    // OnStream reads these three fields on the output's thread, so they change together under the
    // lock.
    Lock hold(&lock);
    looping = true;
    loopStart = start;
    loopEnd = end;
  }
  return 0;
}

int32_t MGLAudioDecodingPlayer::Pause() {
  if (!playing || output.Pause() != 0) return 1;
  // The flag changes only after the output has agreed, so a failed call leaves it as it was;
  // Restart keeps the same order.
  paused = true;
  return 0;
}

int32_t MGLAudioDecodingPlayer::Restart() {
  if (!paused || output.Restart() != 0) return 1;
  paused = false;
  return 0;
}

int32_t MGLAudioDecodingPlayer::GetVolume(float* out, uint32_t channels) {
  channels = std::min<uint32_t>(channels, 16);
  // Once prepared, the output's own values are fetched first. Channels the sound does not have
  // return what was last stored.
  if (prepared) output.GetVolume(volumes, std::min<uint32_t>(std::max<uint32_t>(format.channels, 1), 16));
  for (uint32_t i = 0; i < channels; ++i) out[i] = volumes[i];
  return 0;
}

int32_t MGLAudioDecodingPlayer::SetVolume(const float* in, uint32_t channels) {
  channels = std::min<uint32_t>(channels, 16);
  for (uint32_t i = 0; i < channels; ++i) volumes[i] = in[i];
  // Before the output is prepared the values are only stored, and PrepareOutput passes them on.
  return prepared ? output.SetVolume(volumes, channels) : 0;
}

// A static sound that plays to its end leaves `playing` set, so the output has to be asked as
// well.
bool MGLAudioDecodingPlayer::IsPlaying() { return playing && output.IsPlaying(); }

// While playing, the answer counts what the output has played. `position` would run ahead of it in
// a stream, since it counts frames already decoded.
int64_t MGLAudioDecodingPlayer::GetPosition() {
  if (playing) return playBase + output.GetPlayingPosition();
  return position;
}

void MGLAudioDecodingPlayer::SeekPosition(int64_t frame) {
  if (sourceKind == sourceClosed) return;
  if (sourceKind == sourceStatic) {
    if (PrepareOutput() != 0) return;
    // Clamped to the sound first: a far frame times its bytes overflows.
    const int64_t frameBytes = FrameBytes();
    const int64_t frames = frameBytes ? static_cast<int64_t>(StaticLength()) / frameBytes : 0;
    frame = std::clamp<int64_t>(frame, 0, frames);
    output.SeekPosition(frame * frameBytes);
    position = frame;
    return;
  }
  Lock hold(&lock);
  // `position` moves only when the decoder accepts the seek.
  if (decoder && decoder->SeekPosition(frame) == 0) position = frame;
  pcm.Clear();
  pendingOffset = 0;
  readCarry = 0;
}

// Each call first finishes the block the output did not take whole, then decodes at most one new
// block. Only when nothing more can be decoded does it reach the end check below.
int32_t MGLAudioDecodingPlayer::OnStream(MGLSoundPlayerInterface* player) {
  {
    Lock hold(&lock);
    if (!decoder || !player || !IsStreaming()) return 0;
    const uint32_t frameBytes = FrameBytes();
    // `pcm` starts on a frame boundary; only its whole frames go to the
    // output. A decoded block need not end on one (16,384 bytes of 24-bit
    // stereo hold 2,730 frames and 4 bytes): the bytes of the frame it cuts
    // stay at the end of `pcm` and are completed by the next block.
    uint32_t whole = pcm.GetLength() - pcm.GetLength() % frameBytes;
    if (pendingOffset < whole) {
      uint32_t rest = whole - pendingOffset;
      uint32_t written = player->Write(pcm.GetData() + pendingOffset, rest);
      if (observer && written) observer->OnStreamData(this, pcm.GetData() + pendingOffset, written);
      pendingOffset += written;
      // The output is full. The rest waits in `pcm`, and no new block is decoded until it has
      // gone.
      if (written < rest) return 0;
    }
    const uint32_t kept = pcm.GetLength() - whole;
    // The two ranges can overlap, hence memmove.
    if (kept) std::memmove(pcm.GetData(), pcm.GetData() + whole, kept);
    pcm.SetLength(kept);
    pendingOffset = 0;
    uint32_t n = decoder->DecodeNext();
    if (n == 0 && looping) {
      decoder->SeekPosition(loopStart);
      position = loopStart;
      pcm.Clear();  // a frame the end of the file cut short is not played
      // If the loop start gives nothing either, `n` stays 0 and the end check below applies, so an
      // undecodable region cannot loop forever.
      n = decoder->DecodeNext();
    }
    if (n > 0) {
      uint32_t carried = pcm.GetLength();
      bool endsPass = false;
      // `position` counts whole frames, so the carried bytes belong to the frame at `position` and
      // are added to the new block. With 4-byte frames, loopEnd 10,000, position 9,000 and a block
      // of 16,384 bytes, the block would reach frame 13,096; 1,000 frames are left, so `n` becomes
      // 4,000.
      if (looping && position + (uint64_t{carried} + n) / frameBytes >= static_cast<uint64_t>(loopEnd)) {
        const uint64_t frames = position < loopEnd ? static_cast<uint64_t>(loopEnd - position) : 0;
        const uint64_t bytes = frames * frameBytes;
        // The carried bytes are less than one frame, so this happens only when no frame is left
        // before the loop end, as after a seek past it.
        if (bytes < carried) {
          carried = static_cast<uint32_t>(bytes);
          pcm.SetLength(carried);
        }
        n = static_cast<uint32_t>(std::min<uint64_t>(n, bytes - carried));
        endsPass = true;
      }
      pcm.SetLength(carried + n);
      // The first SetLength made room for the block; this one cuts `pcm` to the bytes really
      // copied.
      if (n) pcm.SetLength(carried + decoder->ReadDecodedBuffer(pcm.GetData() + carried, n, 0));
      whole = pcm.GetLength() - pcm.GetLength() % frameBytes;
      const int64_t frames = whole / frameBytes;
      position += frames;
      delivered += frames;
      if (whole) {
        pendingOffset = player->Write(pcm.GetData(), whole);
        if (observer && pendingOffset) observer->OnStreamData(this, pcm.GetData(), pendingOffset);
      }
      if (endsPass) {
        pcm.SetLength(whole);  // the pass ends on a whole frame
        // Whatever the output did not take is still in `pcm` and goes out first in the next call,
        // though `position` already stands at the loop start.
        decoder->SeekPosition(loopStart);
        position = loopStart;
      }
      return 0;
    }
  }
  // The end of a sound that does not loop: stop once the output has played
  // everything decoded (the decoded end, which a short file puts before
  // its stated length).
  int64_t end;
  {
    Lock hold(&lock);
    // A sound stated as 1,000 frames that decodes to only 900 ends at 900; waiting for 1,000 would
    // never finish.
    end = std::min(position, totalLength > 0 ? totalLength : position);
  }
  // The output still has decoded frames to play, so the stream stays open and a later call checks
  // again.
  if (GetPosition() < end) return 0;
  Stop();
  return 0;
}

int32_t MGLAudioDecodingPlayer::GetAudioFormat(MGLSoundFormat* out) {
  if (sourceKind == sourceClosed || !out) return 1;
  *out = format;
  return 0;
}

int32_t MGLAudioDecodingPlayer::GetAudioOptionalInfo(MGLMediaOptionalInfo* out) {
  if (sourceKind == sourceClosed || !out) return 1;
  out->m_nFlags = info.flags & 0x3F;
  out->m_nLoopStart = info.loopStart;
  out->m_nLoopEnd = info.loopEnd;
  MSystem::SString* texts[4] = {&out->m_strTitle, &out->m_strPlayer, &out->m_strComposer, &out->m_strArranger};
  // The shift relies on the four text flags being neighbouring bits in the order title, player,
  // composer, arranger. A text whose flag is clear is returned empty.
  for (int i = 0; i < 4; ++i) *texts[i] = (info.flags & (MGLAudioOptionalInfo::flagTitle << i)) ? infoTexts[i] : MSystem::SString();
  return 0;
}

uint32_t MGLAudioDecodingPlayer::ReadAudio(void* buffer, uint32_t frames) {
  const uint32_t frameBytes = FrameBytes();
  if (sourceKind == sourceClosed || frameBytes == 0 || !buffer) return 0;
  uint64_t wanted64 = uint64_t{frames} * frameBytes;
  // Limits the request to the largest whole number of frames that fits in 32 bits; with 6-byte
  // frames that is 4,294,967,292 bytes.
  uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(wanted64, UINT32_MAX / frameBytes * frameBytes));
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (sourceKind == sourceStatic) {
    uint32_t size = StaticLength();
    // For a static sound `pendingOffset` is the read position in bytes, separate from what the
    // output plays.
    uint32_t offset = std::min(pendingOffset, size);
    uint32_t n = std::min(wanted, size - offset);
    if (n) std::memcpy(out, StaticData() + offset, n);
    pendingOffset = offset + n;
    return n / frameBytes;
  }
  Lock hold(&lock);
  uint32_t done = 0;
  while (done < wanted) {
    if (pendingOffset < pcm.GetLength()) {
      uint32_t n = std::min(wanted - done, pcm.GetLength() - pendingOffset);
      std::memcpy(out + done, pcm.GetData() + pendingOffset, n);
      pendingOffset += n;
      done += n;
      continue;
    }
    // The bytes of a frame that the block before cut are part of the
    // position only once this block completes the frame.
    const uint32_t cut = (pcm.GetLength() + readCarry) % frameBytes;
    pcm.Clear();
    pendingOffset = 0;
    uint32_t n = decoder ? decoder->DecodeNext() : 0;
    if (n == 0) break;
    pcm.SetLength(n);
    pcm.SetLength(decoder->ReadDecodedBuffer(pcm.GetData(), n, 0));
    if (pcm.GetLength() == 0) break;
    readCarry = cut;
    // Counted when the block is decoded, so `position` can be ahead of the frames handed out so
    // far.
    position += (cut + pcm.GetLength()) / frameBytes;
  }
  return done / frameBytes;
}

int32_t MGLAudioDecodingPlayer::SeekAudio(uint64_t frame) {
  if (sourceKind == sourceStatic) {
    uint64_t offset = frame * FrameBytes();
    // Moves only the read position; the output is not touched. A frame past the end is held at the
    // end, where ReadAudio returns 0.
    pendingOffset = static_cast<uint32_t>(std::min<uint64_t>(offset, StaticLength()));
    return 0;
  }
  if (!decoder) return 1;
  Lock hold(&lock);
  if (decoder->SeekPosition(static_cast<int64_t>(frame)) == 0) position = static_cast<int64_t>(frame);
  pcm.Clear();
  pendingOffset = 0;
  readCarry = 0;
  return 0;
}

uint32_t MGLAudioDecodingPlayer::GetBufferLength() {
  // For a stream the memory file may hold encoded bytes, which are not samples, so the length is
  // given as 0.
  return sourceKind == sourceStatic ? static_cast<uint32_t>(memoryFile.GetLength()) : 0;
}

uint32_t MGLAudioDecodingPlayer::ReadBuffer(void* destination, uint32_t offset, uint32_t bytes) {
  uint32_t size = StaticLength();
  // Streams have a static length of 0 and end here. The test also keeps `size - offset` below from
  // wrapping.
  if (offset >= size || !destination) return 0;
  uint32_t n = std::min(bytes, size - offset);
  std::memcpy(destination, StaticData() + offset, n);
  return n;
}

bool MGLAudioDecodingPlayer::SetBufferObserver(MGLAudioBufferObserver* newObserver) {
  // Stored for streams too, where OnStream reports to it; the result only tells whether there is a
  // static buffer to read. Close keeps the pointer, so the observer has to outlive its use here or
  // be replaced.
  observer = newObserver;
  return sourceKind == sourceStatic;
}

}  // namespace MirelGL
