/*
 * Renders one stream's headers into output frames for a mixing server, into the copy buffer of one
 * of two blocks or, at a start, into a pending buffer that later blocks drain first. Initialize or
 * Reinitialize must succeed before Render; NextHeader then moves each spent header to the played
 * list, marked with the stream position where it ends. In DirectSound mode the same Render fills
 * the halves of a looping buffer as the play cursor leaves them. The channel takes no lock itself
 * and relies on the output lock that the server holds around its calls.
 */
#include "legacy/sound/e_wave_mixer_channel.h"

#include <algorithm>
#include <cstring>

#include "legacy/sound/e_wave_mixing_server.h"
#include "platform/audio_converter.h"
#include "platform/audio_output.h"
#include "zsl/zsl_heap.h"

namespace {

const char kNoStreamFormat[] = "無効な音声ストリームバッファを指定します。";
const char kConverterFailed[] = "ACM ストリームを開けませんでした。";
// Spent headers without an output frame that end one render step.
constexpr uint32_t kMaxEmptyHeaders = 16;

// The kernels read frames of channels x bits, the headers are cut by block
// align: the two must agree, or a frame would run past a header.
bool IsMixablePcm(const WAVEFORMATEX& f) {
  // Stereo 16-bit needs a block align of 4 (2 * 16 / 8), mono 8-bit one of 1; a padded layout is
  // refused.
  return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
         (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec != 0 &&
         f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

}  // namespace

// Channels live on the default heap like the streams that own them.
void* WAVE_MIXER_CHANNEL::operator new(size_t size) noexcept { return zslHeapAllocate(zslGetGlobalHeap(), size, 0); }
void WAVE_MIXER_CHANNEL::operator delete(void* pointer) noexcept { zslHeapFree(zslGetGlobalHeap(), pointer, 0); }

// The type is complete here, so the destructor and the class's own operator delete both run;
// deleting through a mere forward declaration would miss them. Null does nothing.
void DeleteWaveMixerChannel(WAVE_MIXER_CHANNEL* channel) { delete channel; }

// Leaving the server's list comes first: once the buffers are gone, a mixing pass must no longer
// find this channel.
WAVE_MIXER_CHANNEL::~WAVE_MIXER_CHANNEL() {
  if (server && listed) server->ForgetChannel(this);
  if (soundBuffer) platform::ReleaseAudioBuffer(soundBuffer);
  CloseConverter();
  FreeBuffers();
}

// The reference in the loop clears the members themselves, so a second call frees nothing twice. A
// null copy[0] also makes Reinitialize refuse the channel.
void WAVE_MIXER_CHANNEL::FreeBuffers() {
  for (uint8_t*& c : copy) {
    if (c) zslHeapFree(zslGetGlobalHeap(), c, 0);
    c = nullptr;
  }
  copyCapacity = 0;
}

// Drops decoded and compressed leftovers along with the converter, or the tail of the old data
// would be heard at the start of the next stream. It may be called when nothing is open.
void WAVE_MIXER_CHANNEL::CloseConverter() {
  if (converter) platform::CloseAudioConverter(converter);
  converter = nullptr;
  if (compressedFormat) zslHeapFree(zslGetGlobalHeap(), compressedFormat, 0);
  compressedFormat = nullptr;
  decoded.Clear();
  compressed.Clear();
}

// The copy buffers and the sound buffer stay allocated, which lets Reinitialize take the channel
// up again without new allocations.
void WAVE_MIXER_CHANNEL::Close() {
  CloseConverter();
  if (soundBuffer) platform::StopAudioBuffer(soundBuffer);
}

void WAVE_MIXER_CHANNEL::UpdateDirectSoundVolume() {
  if (!soundBuffer || !server || !stream) return;
  uint32_t master[2];
  server->GetVolume(master);
  int32_t volume, pan;
  // Master and stream volume multiply per side: a master of 32768 and a stream volume of 0.5 give
  // about 0.25 before the conversion to volume and pan.
  EWaveMixingServer::DirectSoundVolume(master[0] / 65535.0 * stream->m_fVolume[0],
                                       master[1] / 65535.0 * stream->m_fVolume[1], &volume, &pan);
  platform::SetAudioBufferVolume(soundBuffer, volume, pan);
}

bool WAVE_MIXER_CHANNEL::FillDirectSoundHalf(uint32_t half, const WAVEFORMATEX* output) {
  const uint32_t o = output->nBlockAlign;
  uint32_t frames = copyCapacity;
  // Rendering starts at offset 0 of the half's copy buffer, so copy[half] mirrors what the sound
  // buffer plays. PauseStream counts on that when it takes unheard frames back.
  const uint8_t* p = Render(static_cast<int32_t>(half), 0, &frames, output);
  const uint32_t made = p ? frames : 0;
  if (made) platform::WriteAudioBuffer(soundBuffer, half * copyCapacity * o, p, made * o);
  if (made < copyCapacity) {
    // The rest of the half is silence.
    zslFillPCMSilence(output, copy[half] + size_t{made} * o, copyCapacity - made);
    // With 4096 frames a half, a block align of 4 and 1000 frames made for half 1, the silence
    // starts at byte (4096 + 1000) * 4 = 20384. It is written to the copy buffer too, so both stay
    // alike.
    platform::WriteAudioBuffer(soundBuffer, (half * copyCapacity + made) * o, copy[half] + size_t{made} * o,
                               (copyCapacity - made) * o);
  }
  return made == copyCapacity;
}

// Serves a first start and a restart after a pause alike: savedPosition is 0 after Initialize and
// the paused position otherwise. Both halves are filled before playing begins, since the cursor
// runs into the second one without waiting for a service call.
void WAVE_MIXER_CHANNEL::StartDirectSound() {
  if (!soundBuffer) return;
  UpdateDirectSoundVolume();
  const WAVEFORMATEX* out = server->GetFormat();
  FillDirectSoundHalf(0, out);
  FillDirectSoundHalf(1, out);
  playingHalf = 0;
  baseFrame = savedPosition;
  platform::SetAudioBufferCursor(soundBuffer, 0);
  platform::PlayAudioBuffer(soundBuffer, true);
}

// Counts output frames from the stream's start. A cursor in half 0 while playingHalf is still 1
// has wrapped before ServiceDirectSound saw it, so a whole buffer is added: with 4096-frame halves
// and the cursor at frame 100, the result is baseFrame + 100 + 8192.
uint64_t WAVE_MIXER_CHANNEL::GetDirectSoundPosition() const {
  uint32_t cursor = 0;
  if (!soundBuffer || !platform::GetAudioBufferCursor(soundBuffer, &cursor)) return baseFrame;
  const uint32_t o = server->GetFormat()->nBlockAlign;
  const uint32_t frame = cursor / o, half = frame / copyCapacity;
  return baseFrame + frame + (half < playingHalf ? 2ull * copyCapacity : 0);
}

// Must run at least once while each half plays: the cursor alone cannot tell a full lap from no
// movement.
void WAVE_MIXER_CHANNEL::ServiceDirectSound() {
  uint32_t cursor = 0;
  if (!soundBuffer || !platform::GetAudioBufferCursor(soundBuffer, &cursor)) return;
  const uint32_t half = cursor / server->GetFormat()->nBlockAlign / copyCapacity;
  if (half == playingHalf) return;
  // The cursor left the half: it gets the next block, the other one plays.
  FillDirectSoundHalf(playingHalf, server->GetFormat());
  playingHalf = 1 - playingHalf;
  // Half 0 playing again means the cursor has gone once round, so the position of the buffer's
  // start moves on by both halves.
  if (playingHalf == 0) baseFrame += 2ull * copyCapacity;
}

// Old buffers go first, so the channel can be set up afresh at any time. The owner must be open,
// because its format and block length size the buffers. After a failure the channel must not be
// rendered from.
ZSLResult WAVE_MIXER_CHANNEL::Initialize(EWaveMixingServer* owner, EWaveStreamBuffer* source, WAVEHDR* first) {
  CloseConverter();
  FreeBuffers();
  if (soundBuffer) platform::ReleaseAudioBuffer(soundBuffer);
  soundBuffer = nullptr;
  server = owner;
  stream = source;
  const WAVEFORMATEX* f = source ? source->GetFormat() : nullptr;
  if (!f) return ZSLResultFromMessage(kNoStreamFormat);
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    format = *f;
    format.cbSize = 0;
    if (!IsMixablePcm(format)) return ZSLResultFromMessage(kNoStreamFormat);
  } else {
    const uint32_t size = WaveFormatSize(f);
    // The converter gets the format with its extra bytes, as compressed formats keep codec data
    // behind the fixed fields.
    converter = platform::OpenAudioConverter(reinterpret_cast<const uint8_t*>(f), size);
    if (!converter || f->nChannels < 1 || f->nChannels > 2 || f->nSamplesPerSec == 0) {
      CloseConverter();
      return ZSLResultFromMessage(kConverterFailed);
    }
    compressedFormat = static_cast<WAVEFORMATEX*>(zslHeapAllocate(zslGetGlobalHeap(), size, 0));
    if (!compressedFormat) {
      CloseConverter();
      return ZSLResultFromMessage(kConverterFailed);
    }
    std::memcpy(compressedFormat, f, size);
    // From here on format describes the decoded PCM, not the stream's data: 16 bits at the
    // stream's own channels and rate. Compressed sizes are checked against compressedFormat
    // instead.
    format = WAVEFORMATEX{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = f->nChannels;
    format.nSamplesPerSec = f->nSamplesPerSec;
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<uint16_t>(f->nChannels * 2);
    format.nAvgBytesPerSec = format.nBlockAlign * f->nSamplesPerSec;
  }
  const WAVEFORMATEX* out = owner->GetFormat();
  // One copy buffer is as long as one mixing block, so frame k of a copy belongs to frame k of its
  // block.
  copyCapacity = owner->GetBlockLength();
  for (uint8_t*& c : copy) {
    c = static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), size_t{copyCapacity} * out->nBlockAlign, 0));
    if (!c) {
      FreeBuffers();
      CloseConverter();
      return 1;
    }
  }
  if (owner->IsDirectSound()) {
    const platform::AudioOutputFormat pf{out->nSamplesPerSec, out->nChannels, out->wBitsPerSample};
    soundBuffer = platform::CreateAudioBuffer(owner->GetOutputDevice(), pf, 2 * copyCapacity * out->nBlockAlign);
    if (!soundBuffer) {
      FreeBuffers();
      CloseConverter();
      return ZSLResultFromMessage("DirectSoundBuffer の生成に失敗しました。");
    }
  }
  paused = source->m_fPaused;
  startFrame = 0;
  copyCount[0] = copyCount[1] = 0;
  savedPosition = 0;
  pending.Clear();
  headerOffset = 0;
  header = first;
  renderedFrames = 0;
  return 0;
}

ZSLResult WAVE_MIXER_CHANNEL::Reinitialize(EWaveMixingServer* owner, EWaveStreamBuffer* source, WAVEHDR* first) {
  const WAVEFORMATEX* f = source ? source->GetFormat() : nullptr;
  // Each test guards something that is kept: the copy buffers fit only the same block length, and
  // format stays as it was. On 1 the caller deletes the channel, so a half-changed state does no
  // harm.
  if (owner != server || source != stream || !f || copyCapacity != owner->GetBlockLength() || !copy[0] ||
      f->nChannels != format.nChannels || f->nSamplesPerSec != format.nSamplesPerSec ||
      owner->IsDirectSound() != (soundBuffer != nullptr))
    return 1;
  if (soundBuffer) platform::StopAudioBuffer(soundBuffer);
  if (f->wFormatTag == WAVE_FORMAT_PCM) {
    if (f->wBitsPerSample != format.wBitsPerSample || f->nBlockAlign != format.nBlockAlign || compressedFormat) return 1;
  } else {
    // A compressed stream gets a new converter.
    CloseConverter();
    const uint32_t size = WaveFormatSize(f);
    converter = platform::OpenAudioConverter(reinterpret_cast<const uint8_t*>(f), size);
    compressedFormat = static_cast<WAVEFORMATEX*>(zslHeapAllocate(zslGetGlobalHeap(), size, 0));
    if (!converter || !compressedFormat) {
      CloseConverter();
      return 1;
    }
    std::memcpy(compressedFormat, f, size);
  }
  paused = source->m_fPaused;
  startFrame = 0;
  copyCount[0] = copyCount[1] = 0;
  savedPosition = 0;
  pending.Clear();
  headerOffset = 0;
  header = first;
  renderedFrames = 0;
  return 0;
}

void WAVE_MIXER_CHANNEL::NextHeader(uint64_t producedSoFar, const WAVEFORMATEX* output) {
  // The end is counted in stream frames, the unit of GetPlayingPosition, which it is later
  // compared with. With 48000 Hz output, a 24000 Hz stream and 9600 frames produced, it is 4800.
  // The caller must already have counted this header's last frames.
  const uint64_t end = (renderedFrames + producedSoFar) * format.nSamplesPerSec / output->nSamplesPerSec;
  header->dwUser = 0;  // played mark: not yet heard
  // The 64-bit end is split over two 32-bit fields that the channel does not otherwise use;
  // HeaderEnd joins them again.
  header->dwFlags = static_cast<uint32_t>(end);
  header->dwLoops = static_cast<uint32_t>(end >> 32);
  played.Add(header);
  headerOffset = 0;
  // Headers handed over while this one played come before the stream is asked for another, which
  // keeps them in the order they were given.
  if (queued.GetCount()) {
    header = queued[0];
    queued.RemoveAt(0);
  } else {
    header = stream ? stream->GetNextBuffer(server) : nullptr;
  }
}

// Makes up to want output frames from the current header and moves headerOffset past the source
// used. Setting headerOffset to the full length is how it tells Render that the header is spent.
uint32_t WAVE_MIXER_CHANNEL::RenderFromHeader(uint8_t* dst, uint32_t want, const WAVEFORMATEX* output) {
  const uint32_t ba = format.nBlockAlign;
  // The comparison comes first because the unsigned subtraction would wrap if the offset had
  // passed the length.
  const uint32_t available = header->dwBufferLength > headerOffset ? (header->dwBufferLength - headerOffset) / ba : 0;
  uint32_t source = zslConvertPCMFrameCount(output, &format, want, 0);
  uint32_t n = want;
  const bool shortHeader = available < source;
  if (shortHeader) {
    source = available;
    n = zslConvertPCMFrameCount(output, &format, source, 1);
    if (n != source && n > 0) --n;
    if (source == 0) n = 0;
  }
  if (n == 0) {
    headerOffset = header->dwBufferLength;  // spent: a partial frame cannot play
    return 0;
  }
  zslConvertPCM(output, dst, &format, header->lpData + headerOffset, n);
  // Rounding in the frame count may ask for more source than is left, so the header's own count is
  // the limit.
  const uint32_t used = std::min(zslConvertPCMFrameCount(output, &format, n, 0), available);
  headerOffset += used * ba;
  // A short header ends here; a partial frame left at its end cannot play.
  if (shortHeader || header->dwBufferLength - headerOffset < ba) headerOffset = header->dwBufferLength;
  return n;
}

uint32_t WAVE_MIXER_CHANNEL::RenderFromConverter(uint8_t* dst, uint32_t want, const WAVEFORMATEX* output) {
  const uint32_t ba = format.nBlockAlign;
  const uint32_t source = zslConvertPCMFrameCount(output, &format, want, 0);
  // More compressed bytes from the header while the decoded PCM is short.
  if (decoded.GetLength() < source * ba && headerOffset < header->dwBufferLength) {
    const uint32_t wantPcm = source * ba - decoded.GetLength();
    uint32_t need = 0;
    // A converter that works in whole blocks may answer 0 for a small request, so the PCM size
    // doubles until it names a source size. The 2^30 bound ends the search when it never does.
    for (uint32_t pcm = wantPcm; need == 0 && pcm != 0 && pcm < (1u << 30); pcm *= 2)
      need = platform::AudioConverterSourceSize(converter, pcm);
    need = need > compressed.GetLength() ? need - compressed.GetLength() : 0;
    need = std::min(need, header->dwBufferLength - headerOffset);
    // With no size found and nothing held back, the rest of the header goes in at once; otherwise
    // the loop in Render would make no progress.
    if (need == 0 && compressed.GetLength() == 0) need = header->dwBufferLength - headerOffset;
    compressed.Write(header->lpData + headerOffset, need);
    // Taken before headerOffset moves, so the converter is told of a start with the first piece of
    // each header only.
    const bool start = headerOffset == 0;
    headerOffset += need;
    uint32_t room = 0;
    for (uint32_t c = compressed.GetLength(); room == 0 && c != 0 && c < (1u << 30); c *= 2)
      room = platform::AudioConverterOutputSize(converter, c);
    EStreamBuffer::BUFFER in = compressed.GetBuffer(0);
    if (room && in.nLength) {
      uint32_t used = 0, produced = 0;
      uint8_t* out = decoded.PutBuffer(room);
      platform::ConvertAudio(converter, in.pBuffer, in.nLength, out, room, start, &used, &produced);
      decoded.Flush(produced);
      // Input the converter did not use stays at the front and is joined by the next bytes, so a
      // compressed block may be split between two calls.
      compressed.SkipBuffer(used);
    }
    // What no whole block holds is dropped once the header is spent.
    if (headerOffset >= header->dwBufferLength && compressed.GetLength() < compressedFormat->nBlockAlign)
      compressed.Clear();
  }
  const uint32_t have = decoded.GetLength() / ba;
  uint32_t s = source, n = want;
  if (have < source) {
    s = have;
    n = zslConvertPCMFrameCount(output, &format, s, 1);
    if (n != s && n > 0) --n;
    if (s == 0) n = 0;
  }
  if (n == 0) return 0;
  const uint32_t used = std::min(zslConvertPCMFrameCount(output, &format, n, 0), have);
  // The request covers both the frames needed and the frames to be skipped, so the conversion
  // reads one contiguous piece.
  EStreamBuffer::BUFFER pcm = decoded.GetBuffer(std::max(used, s) * ba);
  zslConvertPCM(output, dst, &format, pcm.pBuffer, n);
  decoded.SkipBuffer(used * ba);
  return n;
}

uint8_t* WAVE_MIXER_CHANNEL::Render(int32_t block, uint32_t offset, uint32_t* frames, const WAVEFORMATEX* output) {
  const uint32_t o = output->nBlockAlign;
  uint32_t want = *frames;
  if (block >= 0) want = std::min(want, copyCapacity > offset ? copyCapacity - offset : 0);
  uint8_t* dst = block < 0 ? pending.PutBuffer(want * o + o) : copy[block] + size_t{offset} * o;
  uint32_t produced = 0;
  // Pending frames are older than anything still in the headers, so they go out first. They are
  // frames made ahead at a start or taken back by a pause.
  if (block >= 0 && pending.GetLength() >= o) {
    const uint32_t take = std::min(want, pending.GetLength() / o);
    pending.Read(dst, take * o);
    produced = take;
  }
  uint32_t emptyHeaders = 0;
  while (produced < want && header) {
    const uint32_t before = headerOffset;
    const uint32_t n = converter ? RenderFromConverter(dst + size_t{produced} * o, want - produced, output)
                                 : RenderFromHeader(dst + size_t{produced} * o, want - produced, output);
    produced += n;
    // With a converter, a fully read header is spent only when its decoded PCM and compressed
    // bytes are used up too. Otherwise its end mark would lie before its last frames.
    const bool spent = headerOffset >= header->dwBufferLength &&
                       (!converter || (decoded.GetLength() < format.nBlockAlign && compressed.GetLength() == 0));
    emptyHeaders = n == 0 ? emptyHeaders + 1 : 0;
    if (spent) {
      NextHeader(produced, output);
      // Headers too short for one output frame (a rate far above the
      // output's): a looping stream supplies them without end, so a few in
      // a row end this step; the next step goes on.
      if (emptyHeaders >= kMaxEmptyHeaders) break;
    } else if (n == 0 && headerOffset == before) {
      break;  // nothing more comes out of this header now
    }
  }
  if (block < 0) {
    // Pending frames are not added to renderedFrames; they count when a later call moves them into
    // a block.
    pending.Flush(produced * o);
    *frames = pending.GetLength() / o;
    return nullptr;
  }
  *frames = produced;
  renderedFrames += produced;
  if (produced == 0) return nullptr;
  // copyCount is the end of the valid frames, not their number: 500 frames made at offset 1000
  // give 1500.
  copyCount[block] = produced + offset;
  return copy[block] + size_t{offset} * o;
}

// The result must be in playing order: the first block's frames, the second's, then what was
// pending. The stream buffer only appends, so rest collects the new order before it is written
// back. A negative block is left out.
void WAVE_MIXER_CHANNEL::ReturnToPending(int32_t blockFirst, uint32_t firstFrom, int32_t blockSecond,
                                         uint32_t secondFrom, const WAVEFORMATEX* output) {
  const uint32_t o = output->nBlockAlign;
  EStreamBuffer rest;
  uint32_t taken = 0;
  const int32_t blocks[2] = {blockFirst, blockSecond};
  const uint32_t froms[2] = {firstFrom, secondFrom};
  for (int i = 0; i < 2; ++i) {
    const int32_t b = blocks[i];
    if (b < 0 || copyCount[b] <= froms[i]) continue;
    const uint32_t n = copyCount[b] - froms[i];
    rest.Write(copy[b] + size_t{froms[i]} * o, n * o);
    taken += n;
  }
  for (EStreamBuffer::BUFFER piece = pending.GetBuffer(0); piece.nLength; piece = pending.GetBuffer(0)) {
    rest.Write(piece.pBuffer, piece.nLength);
    pending.SkipBuffer(piece.nLength);
  }
  for (EStreamBuffer::BUFFER piece = rest.GetBuffer(0); piece.nLength; piece = rest.GetBuffer(0)) {
    pending.Write(piece.pBuffer, piece.nLength);
    rest.SkipBuffer(piece.nLength);
  }
  copyCount[0] = copyCount[1] = 0;
  // These frames will be counted again when Render hands them out, so they are taken off here;
  // header ends worked out later would otherwise lie too far on.
  renderedFrames = renderedFrames > taken ? renderedFrames - taken : 0;
}
