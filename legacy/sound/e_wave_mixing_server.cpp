/*
 * Mixes the channels of many streams into two blocks that take turns, and keeps the time by which
 * streams learn that a header has been heard. A wave output is driven by block completions and
 * periodic ticks in TaskLoop, stream output by RenderFrames, and timer output by a thread of its
 * own; in DirectSound mode each channel plays its own buffer and no block is mixed. Channels,
 * blocks and counters are shared between threads under EOutputLock. Methods that hold it call
 * others that take it, so one thread must be able to enter it repeatedly, while threads are joined
 * outside it.
 */
#include "legacy/sound/e_wave_mixing_server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "legacy/sound/e_sound_lock.h"
#include "platform/clock.h"
#include "platform/message_queue.h"
#include "platform/thread.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(EWaveMixingServer)

namespace {

const char kBadChannels[] = "無効なチャネル数を指定しています。";
const char kBadBits[] = "無効なビット分解能を指定しています。";
const char kNotOpen[] = "音声出力デバイスが開かれていません。";
const char kNullHeader[] = "無効な音声バッファハンドルが指定されています。";
const char kBadHeader[] = "不正な音声バッファハンドルです。";

// Block lengths are whole multiples of this many frames.
constexpr uint32_t kBlockRounding = 4096;
// The timer clock advances in steps of at least this many frames.
constexpr uint32_t kTimerStepFrames = 128;
constexpr uint32_t kTimerDiscardBytes = 16384;
constexpr uint32_t kTimerSleepMs = 30;

// The target or the source volume when a channel is taken out of the mix or changes sign.
const float kSilentPair[2] = {0.0f, 0.0f};

// Joins the two halves NextHeader stored. The value means something only once the header is in a
// played list.
uint64_t HeaderEnd(const WAVEHDR* h) { return h->dwFlags | uint64_t{h->dwLoops} << 32; }

}  // namespace

EWaveMixingServer::~EWaveMixingServer() { Close(); }

// Leaves *f untouched when it refuses. For 44100 Hz, 2 channels and 16 bits the block align is 4
// and the byte rate 176400.
ZSLResult EWaveMixingServer::MakeFormat(uint32_t rate, uint32_t channels, uint32_t bits, WAVEFORMATEX* f) {
  if (channels != 1 && channels != 2) return ZSLResultFromMessage(kBadChannels);
  if (bits != 8 && bits != 16) return ZSLResultFromMessage(kBadBits);
  if (rate == 0) return ZSL_INVALID_PARAMETER;
  *f = WAVEFORMATEX{};
  f->wFormatTag = WAVE_FORMAT_PCM;
  f->nChannels = static_cast<uint16_t>(channels);
  f->nSamplesPerSec = rate;
  f->wBitsPerSample = static_cast<uint16_t>(bits);
  f->nBlockAlign = static_cast<uint16_t>(bits / 8 * channels);
  f->nAvgBytesPerSec = f->nBlockAlign * rate;
  return 0;
}

// Rounds the length up: 500 ms at 44100 Hz are 22050 frames, which become 6 * 4096 = 24576, and a
// very short buffer still gets 4096. On failure the blocks already allocated stay for the caller's
// Close to free.
ZSLResult EWaveMixingServer::MakeBlocks(uint32_t bufferMs, uint32_t periodMs) {
  const WAVEFORMATEX& f = *m_pFormat;
  m_nPeriodMs = std::min(bufferMs, periodMs);
  const uint64_t frames = uint64_t{bufferMs} * f.nSamplesPerSec / 1000;
  const uint64_t rounded = std::max<uint64_t>((frames + kBlockRounding - 1) / kBlockRounding, 1) * kBlockRounding;
  // Two blocks must stay addressable in 32 bits.
  if (rounded * f.nBlockAlign > (1u << 30)) return ZSL_INVALID_PARAMETER;
  m_nBlockLength = static_cast<uint32_t>(rounded);
  m_nPlayedFrames = 0;
  m_nConsumedFrames = 0;
  m_nCurrentBlock = 0;
  for (int b = 0; b < 2; ++b) {
    m_pBlock[b] = static_cast<uint8_t*>(zslHeapAllocate(zslGetGlobalHeap(), size_t{m_nBlockLength} * f.nBlockAlign, 0));
    if (!m_pBlock[b]) return 1;
    zslFillPCMSilence(&f, m_pBlock[b], m_nBlockLength);
    // Both blocks start as fully mixed silence. A stream started now therefore enters them through
    // CatchUp, not through MixBlock.
    m_nMixedFrames[b] = m_nBlockLength;
    m_blockHeader[b] = WAVEHDR{};
    m_blockHeader[b].lpData = m_pBlock[b];
    m_blockHeader[b].dwBufferLength = m_blockHeader[b].dwBytesRecorded = m_nBlockLength * f.nBlockAlign;
  }
  m_nBlockStartTime = platform::TickCount();
  m_nPauseTime = 0;
  return 0;
}

// The device's task thread may already be running and reads the period under this lock. The lock
// ends with the call, so a caller can run Close after a failure without holding it.
bool EWaveMixingServer::MakeBlocksLocked(uint32_t bufferMs, uint32_t periodMs) {
  EOutputLock lock(this);
  return MakeBlocks(bufferMs, periodMs) == 0;
}

ZSLResult EWaveMixingServer::OpenCommon(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels,
                                        uint32_t bits) {
  WAVEFORMATEX f;
  const ZSLResult r = MakeFormat(rate, channels, bits, &f);
  if (r) return r;
  if (bufferMs == 0) return ZSL_INVALID_PARAMETER;
  // Callers hold the lock here, which is why CloseForOpen has to run before: by now this Close
  // finds no thread to join.
  Close();
  m_pFormat = static_cast<WAVEFORMATEX*>(zslHeapAllocate(zslGetGlobalHeap(), sizeof f, 0));
  if (!m_pFormat) return 1;
  *m_pFormat = f;
  if (MakeBlocks(bufferMs, periodMs) != 0) {
    Close();
    return 1;
  }
  m_nMasterVolume[0] = m_nMasterVolume[1] = 0xFFFF;
  return 0;
}

// The parameters are checked before anything closes, so a refused call leaves the current output
// playing.
ZSLResult EWaveMixingServer::CloseForOpen(uint32_t bufferMs, uint32_t rate, uint32_t channels, uint32_t bits) {
  WAVEFORMATEX f;
  const ZSLResult r = MakeFormat(rate, channels, bits, &f);
  if (r) return r;
  if (bufferMs == 0) return ZSL_INVALID_PARAMETER;
  // Outside the lock: the old mode's clock or task thread is joined, and it
  // may be waiting for the lock.
  Close();
  return 0;
}

void EWaveMixingServer::FreeBlocks() {
  for (uint8_t*& block : m_pBlock) {
    if (block) zslHeapFree(zslGetGlobalHeap(), block, 0);
    block = nullptr;
  }
}

ZSLResult EWaveMixingServer::Open(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels,
                                  uint32_t bits) {
  WAVEFORMATEX f;
  ZSLResult r = MakeFormat(rate, channels, bits, &f);
  if (r) return r;
  if (bufferMs == 0) return ZSL_INVALID_PARAMETER;
  r = EWaveOutDevice::Open(&f);  // closes this server first
  if (r) return r;
  if (!MakeBlocksLocked(bufferMs, periodMs)) {
    Close();
    return 1;
  }
  EOutputLock lock(this);
  // The queue is held until both blocks are on it, so the first cannot run out before the second
  // is there.
  platform::PauseAudioBlocks(m_hWaveOut, true);
  m_mode = Mode::kWaveOut;
  // Each block is queued with the address of its header, by which OnBufferDone later tells the
  // blocks apart.
  for (WAVEHDR& h : m_blockHeader)
    if (!platform::QueueAudioBlock(m_hWaveOut, h.lpData, h.dwBufferLength, &h))
      zslTrace("m_hWaveOut = %08X\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hWaveOut)));
  platform::PauseAudioBlocks(m_hWaveOut, false);
  m_nBlockStartTime = platform::TickCount();
  m_nPauseTime = 0;
  return 0;
}

ZSLResult EWaveMixingServer::OpenDirectSound(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels,
                                             uint32_t bits) {
  WAVEFORMATEX f;
  ZSLResult r = MakeFormat(rate, channels, bits, &f);
  if (r) return r;
  if (bufferMs == 0) return ZSL_INVALID_PARAMETER;
  // The device part gives the task thread (the timer) and the primary output.
  r = EWaveOutDevice::Open(&f);
  if (r) {
    Close();
    return ZSLResultFromMessage("DirectSound の生成に失敗しました。");
  }
  // The channels' copy buffers take the block length; no mixing block plays.
  if (!MakeBlocksLocked(bufferMs, periodMs)) {
    Close();
    return 1;
  }
  EOutputLock lock(this);
  m_mode = Mode::kDirectSound;
  m_nMasterVolume[0] = m_nMasterVolume[1] = 0xFFFF;
  // The device itself stays at full volume; the master volume reaches the channels' buffers
  // through UpdateDirectSoundVolume.
  SetDeviceVolume(0xFFFFFFFFu);
  return 0;
}

// Turns two linear gains into DirectSound's hundredths of a decibel: the louder side sets the
// volume, the ratio of the sides the pan. 0.5 left and 0.25 right give volume -602 and pan -602,
// towards the left. A gain above 1 ends at 0, as the buffer cannot amplify.
void EWaveMixingServer::DirectSoundVolume(double left, double right, int32_t* volume, int32_t* pan) {
  // No number and below zero are silent, infinity a very large gain: the
  // logarithms below then stay numbers.
  auto sane = [](double v) { return v > 0 ? std::min(v, 1e9) : 0.0; };
  left = sane(left);
  right = sane(right);
  const double m = std::max(left, right);
  if (m < 0.000001) {
    *volume = -10000;
    *pan = 0;
    return;
  }
  const double q = std::min(left, right) / m;
  *volume = static_cast<int32_t>(std::clamp(std::trunc(2000 * std::log10(m)), -10000.0, 0.0));
  // The logarithm of a ratio near zero would run away, so a silent side gets the full pan at once.
  if (q < 0.000001) {
    *pan = left > right ? -10000 : 10000;
  } else {
    const double s = left > right ? 1.0 : -1.0;
    *pan = static_cast<int32_t>(std::clamp(std::trunc(2000 * std::log10(q) * s), -10000.0, 10000.0));
  }
}

ZSLResult EWaveMixingServer::OpenStreamOutput(EStreamBuffer* output, uint32_t bufferMs, uint32_t periodMs,
                                              uint32_t rate, uint32_t channels, uint32_t bits) {
  // Tested before the old mode closes, so a null output changes nothing.
  if (!output) return ZSL_INVALID_PARAMETER;
  const ZSLResult refused = CloseForOpen(bufferMs, rate, channels, bits);
  if (refused) return refused;
  EOutputLock lock(this);
  const ZSLResult r = OpenCommon(bufferMs, periodMs, rate, channels, bits);
  if (r) return r;
  m_pOutput = output;
  // The buffer stays the caller's and must live until Close, which still writes the last two
  // blocks to it.
  m_fOwnsOutput = 0;
  m_mode = Mode::kStreamOutput;
  return 0;
}

ZSLResult EWaveMixingServer::OpenTimerOutput(uint32_t bufferMs, uint32_t periodMs, uint32_t rate, uint32_t channels,
                                             uint32_t bits) {
  const ZSLResult refused = CloseForOpen(bufferMs, rate, channels, bits);
  if (refused) return refused;
  {
    EOutputLock lock(this);
    const ZSLResult r = OpenCommon(bufferMs, periodMs, rate, channels, bits);
    if (r) return r;
    m_pOutput = new EStreamBuffer;
    m_fOwnsOutput = 1;
    m_mode = Mode::kTimerOutput;
  }
  // The lock is free again from here on, since the new thread takes it on each pass and a failed
  // start calls Close.
  m_hMixingStarted = platform::CreateEvent(true, false);
  m_hMixingThread = platform::CreateThread(&MixingThreadProc, this, 0, &m_dwMixingThreadId);
  if (m_hMixingThread == platform::kNoHandle) {
    Close();
    return 1;
  }
  // The thread sets the event once its message queue exists. A WM_QUIT posted earlier could be
  // lost, and Close would then wait for the thread forever.
  platform::WaitForOne(m_hMixingStarted, platform::kInfinite);
  return 0;
}

void EWaveMixingServer::Close() {
  // The clock thread first, outside the lock it takes on every pass.
  if (m_hMixingThread != platform::kNoHandle) {
    platform::PostThreadMessage(m_dwMixingThreadId, platform::WM_QUIT, 0, 0);
    platform::WaitForOne(m_hMixingThread, platform::kInfinite);
    platform::CloseHandle(m_hMixingThread);
    m_hMixingThread = platform::kNoHandle;
  }
  if (m_hMixingStarted != platform::kNoHandle) platform::CloseHandle(m_hMixingStarted);
  m_hMixingStarted = platform::kNoHandle;
  {
    EOutputLock lock(this);
    // Takes the last channel until none is left, rather than counting, because stopping a stream
    // calls back into it and may change the list.
    while (m_channels.GetCount()) {
      WAVE_MIXER_CHANNEL* channel = m_channels[m_channels.GetCount() - 1];
      StopStream(channel->stream);
      ForgetChannel(channel);  // a channel without stream
    }
    if (m_pOutput && m_pFormat) {
      // Two calls write out both blocks, the current one first. The streams were stopped before,
      // so their unplayed part has been faded out.
      FlushBlock();
      FlushBlock();
    }
    if (m_fOwnsOutput) delete m_pOutput;
    m_pOutput = nullptr;
    m_fOwnsOutput = 0;
    // The blocks come off the device queue at once; completions still on
    // their way find the server closed and are dropped.
    if (m_mode == Mode::kWaveOut && m_hWaveOut) platform::ResetAudioBlocks(m_hWaveOut);
    m_mode = Mode::kClosed;
  }
  // The device closes (its callback has returned) before the blocks go.
  EWaveOutDevice::Close();
  FreeBlocks();
}

// Works for a channel that is not in the list too, where it only clears the flag; Close relies on
// that after StopStream.
void EWaveMixingServer::ForgetChannel(WAVE_MIXER_CHANNEL* channel) {
  EOutputLock lock(this);
  const int32_t i = m_channels.Find(channel);
  if (i >= 0) m_channels.RemoveAt(static_cast<uint32_t>(i));
  channel->listed = false;
}

// At most one channel per stream is listed, since PlayBufferWithLead queues further headers on the
// one it finds. The caller holds the lock.
WAVE_MIXER_CHANNEL* EWaveMixingServer::FindChannel(EWaveStreamBuffer* stream) const {
  for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
    if (m_channels[i]->stream == stream) return m_channels[i];
  return nullptr;
}

// The header only points at the data, so the data must stay in place until the header is reported
// done. Adding it to m_headers is what lets PlayBufferWithLead recognise it.
WAVEHDR* EWaveMixingServer::AllocateBuffer(EWaveStreamBuffer* stream, void* data, uint32_t length) {
  if (!m_pFormat || !data || length == 0) return nullptr;
  void* block = zslHeapAllocate(zslGetGlobalHeap(), sizeof(WAVEHDR), 0);
  if (!block) return nullptr;
  auto* header = new (block) WAVEHDR;
  header->lpData = static_cast<uint8_t*>(data);
  header->dwBufferLength = length;
  header->dwBytesRecorded = length;
  header->dwUser = reinterpret_cast<uintptr_t>(stream);
  EOutputLock lock(this);
  m_headers.Add(header);
  return header;
}

ZSLResult EWaveMixingServer::FreeBuffer(WAVEHDR* header) {
  if (!m_pFormat) return ZSLResultFromMessage(kNotOpen);
  EOutputLock lock(this);
  if (!header || !ReleaseHeader(header)) return ZSLResultFromMessage(kBadHeader);
  return 0;
}

// Gives the first frame of the current block that may still be changed: the time since the block
// began plus the lead, rounded up to 8 frames. At 44100 Hz, 100 ms played and a lead of 50 ms give
// 6615, so 6616. The result may lie beyond the block's end, which callers must allow for. Without
// a wave device it is simply what has been consumed.
uint32_t EWaveMixingServer::GetWritePosition(uint32_t leadMs) const {
  if (m_mode != Mode::kWaveOut) return m_nConsumedFrames;
  const uint32_t f = static_cast<uint32_t>(
      uint64_t{m_pFormat->nSamplesPerSec} * static_cast<uint32_t>(platform::TickCount() + leadMs - m_nBlockStartTime) / 1000);
  return f == 0 ? 0 : (f + 7) & ~7u;
}

// Adds a channel to frames that were mixed without it. It stops at the mixed count because
// MixBlock renders the channel itself from there on; an empty range does nothing.
void EWaveMixingServer::CatchUp(WAVE_MIXER_CHANNEL* channel, uint32_t block, uint32_t from, uint32_t to) {
  if (from >= to) return;
  uint32_t frames = to - from;
  const uint8_t* p = channel->Render(static_cast<int32_t>(block), from, &frames, m_pFormat);
  if (p && frames)
    zslMixPCM(m_pFormat, m_pBlock[block] + size_t{from} * m_pFormat->nBlockAlign, p, channel->stream->m_fVolume, frames);
}

ZSLResult EWaveMixingServer::PlayBufferWithLead(EWaveStreamBuffer* stream, WAVEHDR* header, uint32_t leadMs) {
  if (!m_pFormat) return ZSLResultFromMessage(kNotOpen);
  if (!header || !stream) return ZSLResultFromMessage(kNullHeader);
  EOutputLock lock(this);
  // Looks the pointer up without reading through it, so a stale or foreign handle is refused
  // before it is used.
  if (m_headers.Find(header) < 0) return ZSLResultFromMessage(kBadHeader);
  if (WAVE_MIXER_CHANNEL* listed = FindChannel(stream)) {
    // A listed channel without a header has rendered everything but still waits for its played
    // headers to be reported, so it can go on in place.
    if (!listed->header) {
      listed->header = header;
      listed->headerOffset = 0;
      listed->startFrame += m_nBlockLength;  // the channel had run dry
    } else {
      listed->queued.Add(header);
    }
    return 0;
  }
  WAVE_MIXER_CHANNEL* channel = stream->m_pMixerChannel;
  if (channel && channel->Reinitialize(this, stream, header) != 0) {
    // The stream lets go of the channel before it is deleted, so it does not keep a dangling
    // pointer if the new one fails.
    stream->m_pMixerChannel = nullptr;
    delete channel;
    channel = nullptr;
  }
  if (!channel) {
    channel = new WAVE_MIXER_CHANNEL;
    // The class's operator new is noexcept, so a failed allocation gives null here instead of an
    // exception.
    if (!channel) return 1;
    const ZSLResult r = channel->Initialize(this, stream, header);
    if (r) {
      // The channel is neither listed nor attached to the stream yet, so deleting it is enough;
      // the header stays with the caller.
      delete channel;
      return r;
    }
  }
  m_channels.Add(channel);
  channel->listed = true;
  stream->m_pMixerChannel = channel;
  if (!channel->paused && m_mode == Mode::kDirectSound) {
    channel->StartDirectSound();
  } else if (!channel->paused) {
    uint32_t frames = m_nBlockLength;
    // A block's worth is rendered ahead before the write position is read. Decoding may take a
    // while, and a position taken earlier would by then lie in frames already played.
    channel->Render(-1, 0, &frames, m_pFormat);
    const uint32_t w = GetWritePosition(leadMs);
    channel->startFrame = m_nPlayedFrames + w;
    const uint32_t c = m_nCurrentBlock, n = 1 - c;
    CatchUp(channel, c, w, m_nMixedFrames[c]);
    // If the lead passes the end of the current block, the rest counts into the next one. With
    // 4096 mixed frames in the current block, 1000 in the next and w = 4200, the first call does
    // nothing and this one fills frames 104 to 1000.
    CatchUp(channel, n, w > m_nMixedFrames[c] ? w - m_nMixedFrames[c] : 0, m_nMixedFrames[n]);
  }
  return 0;
}

// The stream hears of the header while it still exists, and only then is it released. The
// call-back runs under the lock and may stop or start streams, so callers take the header off its
// list first.
void EWaveMixingServer::ReleaseHeaderReported(WAVE_MIXER_CHANNEL* channel, WAVEHDR* header) {
  channel->stream->OnBufferDone(header, header->lpData, header->dwBufferLength);
  ReleaseHeader(header);
}

// A header goes in two passes: one marks it when the position reaches its end, the next reports
// it. After a removal the index stays, since the following header has moved into its place.
void EWaveMixingServer::ServicePlayed(WAVE_MIXER_CHANNEL* channel) {
  const uint64_t p = GetPlayingPosition(channel->stream);
  for (uint32_t i = 0; i < channel->played.GetCount();) {
    WAVEHDR* h = channel->played[i];
    if (h->dwUser == 1) {
      channel->played.RemoveAt(i);
      ReleaseHeaderReported(channel, h);
      continue;
    }
    if (HeaderEnd(h) <= p) h->dwUser = 1;  // reported on a later pass
    ++i;
  }
}

// Extends a block's mix by up to the given number of frames. Callers pass a signed difference,
// which is zero or negative when the block is already mixed that far; then nothing happens.
void EWaveMixingServer::MixBlock(uint32_t block, int64_t frames) {
  const int64_t left = int64_t{m_nBlockLength} - m_nMixedFrames[block];
  const uint32_t n = static_cast<uint32_t>(std::min(frames, left));
  if (frames <= 0 || n == 0) return;
  const uint32_t o = m_pFormat->nBlockAlign;
  uint8_t* at = m_pBlock[block] + size_t{m_nMixedFrames[block]} * o;
  // The channels are added on top of what is there, so the old contents must be cleared first.
  zslFillPCMSilence(m_pFormat, at, n);
  for (uint32_t i = m_channels.GetCount(); i-- > 0;) {
    if (i >= m_channels.GetCount()) continue;  // a call-back stopped streams
    WAVE_MIXER_CHANNEL* channel = m_channels[i];
    if (!channel->paused) {
      uint32_t got = n;
      const uint8_t* p = channel->Render(static_cast<int32_t>(block), m_nMixedFrames[block], &got, m_pFormat);
      if (p && got) zslMixPCM(m_pFormat, at, p, channel->stream->m_fVolume, got);
    }
    ServicePlayed(channel);
    // Looked up again because a call-back in ServicePlayed may have moved or removed the channel.
    // It leaves once it has no header and all its played ones are reported.
    const int32_t still = m_channels.Find(channel);
    if (still >= 0 && !channel->header && channel->played.GetCount() == 0) {
      channel->Close();
      m_channels.RemoveAt(static_cast<uint32_t>(still));
      channel->listed = false;
    }
  }
  // Raised only after the loop, because every channel renders at the same offset.
  m_nMixedFrames[block] += n;
}

// Hands over the whole current block, then empties it for reuse and makes the other current. The
// copy counts go with it, or a later volume change would rewrite frames that are gone.
// m_nPlayedFrames rises as m_nConsumedFrames falls to 0, so positions do not jump.
void EWaveMixingServer::FlushBlock() {
  const uint32_t c = m_nCurrentBlock;
  if (m_pOutput) m_pOutput->Write(m_pBlock[c], m_nBlockLength * m_pFormat->nBlockAlign);
  m_nMixedFrames[c] = 0;
  for (uint32_t i = 0; i < m_channels.GetCount(); ++i) m_channels[i]->copyCount[c] = 0;
  m_nCurrentBlock = 1 - c;
  m_nPlayedFrames += m_nBlockLength;
  m_nConsumedFrames = 0;
}

// No step crosses the end of a block: with 4096-frame blocks, 4000 consumed and 300 asked for, it
// takes 96, flushes, then takes 204. The next block is mixed as far as the current one is
// consumed, so it is complete when its turn comes.
void EWaveMixingServer::Advance(uint32_t frames) {
  while (frames > 0) {
    const uint32_t step = std::min(frames, m_nBlockLength - m_nConsumedFrames);
    m_nConsumedFrames += step;
    frames -= step;
    const uint32_t c = m_nCurrentBlock, n = 1 - c;
    MixBlock(c, int64_t{m_nBlockLength} - m_nMixedFrames[c]);
    MixBlock(n, int64_t{m_nConsumedFrames} - m_nMixedFrames[n]);
    if (m_nConsumedFrames >= m_nBlockLength) FlushBlock();
  }
}

// Output is written in whole blocks, so a call that does not reach a block's end adds nothing to
// the stream yet.
ZSLResult EWaveMixingServer::RenderFrames(uint32_t frames) {
  EOutputLock lock(this);
  if (m_mode != Mode::kStreamOutput) return 1;
  Advance(frames);
  return 0;
}

void EWaveMixingServer::Remix(WAVE_MIXER_CHANNEL* channel, const float* from, const float* to) {
  // The mix applied each volume clamped to [-1, 1], no number as 0: the
  // rewrite takes out and puts in those, or a volume beyond unity would be
  // taken out by more than it was mixed with.
  auto applied = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); };
  const float a[2] = {applied(from[0]), applied(from[1])}, b[2] = {applied(to[0]), applied(to[1])};
  // A change of sign goes through silence: each step stays within unity.
  if (a[0] * b[0] < 0 || a[1] * b[1] < 0) {
    RemixApplied(channel, a, kSilentPair);
    RemixApplied(channel, kSilentPair, b);
  } else {
    RemixApplied(channel, a, b);
  }
}

// Changes the channel's share in frames already mixed, using the copies kept from before gain. In
// the current block only frames from the write position on are touched, in the next one all that
// were copied.
void EWaveMixingServer::RemixApplied(WAVE_MIXER_CHANNEL* channel, const float* from, const float* to) {
  const uint32_t o = m_pFormat->nBlockAlign;
  const uint32_t w = GetWritePosition(kMixAheadMs);
  const uint32_t c = m_nCurrentBlock, n = 1 - c;
  if (channel->copyCount[c] > w)
    zslRemixPCMVolume(m_pFormat, m_pBlock[c] + size_t{w} * o, channel->copy[c] + size_t{w} * o, to, from,
                      channel->copyCount[c] - w);
  if (channel->copyCount[n])
    zslRemixPCMVolume(m_pFormat, m_pBlock[n], channel->copy[n], to, from, channel->copyCount[n]);
}

// Takes the stream out of the mix and reports every header it still has, in playing order: played,
// current, queued. The channel stays with the stream for reuse.
ZSLResult EWaveMixingServer::StopStream(EWaveStreamBuffer* stream) {
  EOutputLock lock(this);
  WAVE_MIXER_CHANNEL* channel = FindChannel(stream);
  if (!channel) return 0;
  // Faded out of what is mixed; the stream keeps its own volume pair.
  if (!channel->paused && m_mode != Mode::kDirectSound) Remix(channel, stream->m_fVolume, kSilentPair);
  // Only now, as the fade above needs the counts to find the frames.
  channel->copyCount[0] = channel->copyCount[1] = 0;
  // Off the list before the call-backs start, so a StopStream from inside one finds no channel and
  // returns.
  ForgetChannel(channel);
  while (channel->played.GetCount()) {
    WAVEHDR* h = channel->played[0];
    channel->played.RemoveAt(0);
    ReleaseHeaderReported(channel, h);
  }
  if (WAVEHDR* h = channel->header) {
    channel->header = nullptr;
    ReleaseHeaderReported(channel, h);
  }
  while (channel->queued.GetCount()) {
    WAVEHDR* h = channel->queued[0];
    channel->queued.RemoveAt(0);
    ReleaseHeaderReported(channel, h);
  }
  channel->pending.Clear();
  channel->Close();
  return 0;
}

ZSLResult EWaveMixingServer::PauseStream(EWaveStreamBuffer* stream) {
  if (!stream) return 0;
  EOutputLock lock(this);
  // Set even when the stream is not playing: the channel copies it when a header arrives and then
  // starts paused.
  stream->m_fPaused = 1;
  WAVE_MIXER_CHANNEL* channel = FindChannel(stream);
  if (!channel || channel->paused) return 0;
  if (m_mode == Mode::kDirectSound) {
    channel->savedPosition = channel->GetDirectSoundPosition();
    uint32_t cursor = 0;
    platform::GetAudioBufferCursor(channel->soundBuffer, &cursor);
    platform::StopAudioBuffer(channel->soundBuffer);
    // What the halves hold beyond the cursor goes back to the pending output.
    const uint32_t frame = cursor / m_pFormat->nBlockAlign;
    const uint32_t half = frame / m_nBlockLength, other = 1 - half;
    // Both halves count as full, because FillDirectSoundHalf pads the copies with silence.
    channel->copyCount[half] = m_nBlockLength;
    channel->copyCount[other] = m_nBlockLength;
    // If the cursor has already left playingHalf, that half is heard and not yet refilled, so only
    // the cursor's half goes back. Otherwise the other half holds the next block and follows. With
    // 4096-frame halves, playingHalf 1 and the cursor at frame 5000, 3192 frames of half 1 go
    // back, then 4096 of half 0.
    channel->ReturnToPending(static_cast<int32_t>(half), frame % m_nBlockLength,
                             half == channel->playingHalf ? static_cast<int32_t>(other) : -1, 0, m_pFormat);
    channel->paused = 1;
    return 0;
  }
  const uint32_t w = GetWritePosition(kMixAheadMs);
  // Signed, because a stream may be paused before its start has been reached; the position is then
  // 0.
  const int64_t saved = static_cast<int64_t>(m_nPlayedFrames) - static_cast<int64_t>(channel->startFrame) + w;
  channel->savedPosition = saved > 0 ? static_cast<uint64_t>(saved) : 0;
  Remix(channel, stream->m_fVolume, kSilentPair);
  const uint32_t c = m_nCurrentBlock;
  // Comes after Remix, since it clears the copy counts that the fade works from.
  channel->ReturnToPending(static_cast<int32_t>(c), w, static_cast<int32_t>(1 - c), 0, m_pFormat);
  channel->paused = 1;
  return 0;
}

ZSLResult EWaveMixingServer::RestartStream(EWaveStreamBuffer* stream) {
  if (!stream) return 0;
  EOutputLock lock(this);
  stream->m_fPaused = 0;
  WAVE_MIXER_CHANNEL* channel = FindChannel(stream);
  if (!channel || !channel->paused) return 0;
  if (m_mode == Mode::kDirectSound) {
    channel->paused = 0;
    channel->StartDirectSound();
    return 0;
  }
  const uint32_t w = GetWritePosition(kMixAheadMs);
  // Sets the start so that the position goes on from savedPosition at the write position. The
  // unsigned result may wrap: played 0, w 1000 and saved 5000 stand for -4000, and the signed
  // arithmetic in GetPlayingPosition gives 5000 again at frame 1000.
  channel->startFrame = m_nPlayedFrames + w - channel->savedPosition;
  channel->paused = 0;
  const uint32_t c = m_nCurrentBlock, n = 1 - c;
  // Render drains the pending frames first, so the stream goes on with those the pause took back.
  CatchUp(channel, c, w, m_nMixedFrames[c]);
  CatchUp(channel, n, 0, m_nMixedFrames[n]);
  return 0;
}

// The stream modes have no device to pause.
ZSLResult EWaveMixingServer::PauseDevice() {
  if (!m_pFormat) return ZSLResultFromMessage(kNotOpen);
  if (m_mode == Mode::kDirectSound) {
    // No primary buffer to stop: every channel's buffer stops.
    EOutputLock lock(this);
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
      if (!m_channels[i]->paused && m_channels[i]->soundBuffer) platform::StopAudioBuffer(m_channels[i]->soundBuffer);
    m_fDevicePaused = true;
    return 0;
  }
  if (m_mode != Mode::kWaveOut) return 0;
  EOutputLock lock(this);
  const ZSLResult r = EWaveOutDevice::PauseDevice();
  // Zero means not paused, so a tick count of 0 is stored as 1. A second pause keeps the first
  // time.
  if (r == 0 && m_nPauseTime == 0) m_nPauseTime = std::max<uint32_t>(platform::TickCount(), 1);
  return r;
}

ZSLResult EWaveMixingServer::RestartDevice() {
  if (!m_pFormat) return ZSLResultFromMessage(kNotOpen);
  if (m_mode == Mode::kDirectSound) {
    EOutputLock lock(this);
    if (m_fDevicePaused)
      for (uint32_t i = 0; i < m_channels.GetCount(); ++i)
        if (!m_channels[i]->paused && m_channels[i]->soundBuffer) platform::PlayAudioBuffer(m_channels[i]->soundBuffer, true);
    m_fDevicePaused = false;
    return 0;
  }
  if (m_mode != Mode::kWaveOut) return 0;
  EOutputLock lock(this);
  const ZSLResult r = EWaveOutDevice::RestartDevice();
  if (r == 0 && m_nPauseTime) {
    // Moves the block's start by the length of the pause, so that silence does not count as
    // playing time. Started at 1000, paused at 1500 and resumed at 4500, the start becomes 4000
    // and 500 ms still count as played.
    m_nBlockStartTime += platform::TickCount() - m_nPauseTime;
    m_nPauseTime = 0;
  }
  return r;
}

// Works in output frames and converts to the stream's rate at the end: 44100 frames at 44100 Hz
// are 22050 for a 22050 Hz stream. A stream that is not listed is at 0.
uint64_t EWaveMixingServer::GetPlayingPosition(EWaveStreamBuffer* stream) {
  EOutputLock lock(this);
  WAVE_MIXER_CHANNEL* channel = FindChannel(stream);
  if (!channel || !m_pFormat) return 0;
  uint64_t p;
  if (channel->paused) {
    p = channel->savedPosition;
  } else if (m_mode == Mode::kDirectSound) {
    p = channel->GetDirectSoundPosition();
  } else {
    uint64_t f = m_nConsumedFrames;
    if (m_mode == Mode::kWaveOut) {
      const uint32_t until = m_nPauseTime ? m_nPauseTime : platform::TickCount();
      // Held at the block's length, because a late completion would otherwise let the position run
      // on and then fall back when the clock restarts.
      f = std::min<uint64_t>(uint64_t{until - m_nBlockStartTime} * m_pFormat->nSamplesPerSec / 1000, m_nBlockLength);
    }
    const int64_t v = static_cast<int64_t>(m_nPlayedFrames + f) - static_cast<int64_t>(channel->startFrame);
    p = v > 0 ? static_cast<uint64_t>(v) : 0;
  }
  return p * channel->format.nSamplesPerSec / m_pFormat->nSamplesPerSec;
}

ZSLResult EWaveMixingServer::SetVolume(const uint32_t* pair) {
  if (!pair) return 0;
  EOutputLock lock(this);
  m_nMasterVolume[0] = std::min<uint32_t>(pair[0], 0xFFFF);
  m_nMasterVolume[1] = std::min<uint32_t>(pair[1], 0xFFFF);
  // Left goes into the low word and right into the high one, so the limit of 0xFFFF also keeps
  // left from spilling into right: 0x8000 and 0xFFFF become 0xFFFF8000.
  if (m_mode == Mode::kWaveOut) SetDeviceVolume(m_nMasterVolume[0] | m_nMasterVolume[1] << 16);
  if (m_mode == Mode::kDirectSound)
    for (uint32_t i = 0; i < m_channels.GetCount(); ++i) m_channels[i]->UpdateDirectSoundVolume();
  return 0;
}

ZSLResult EWaveMixingServer::SetStreamVolume(EWaveStreamBuffer* stream, const float* pair) {
  if (!stream || !pair) return 0;
  EOutputLock lock(this);
  WAVE_MIXER_CHANNEL* channel = FindChannel(stream);
  // Runs before the new pair is stored, as it needs the volume the frames were mixed with. A
  // paused channel has nothing in the mix, so storing is enough.
  if (channel && !channel->paused && m_pFormat && m_mode != Mode::kDirectSound) Remix(channel, stream->m_fVolume, pair);
  stream->m_fVolume[0] = pair[0];
  stream->m_fVolume[1] = pair[1];
  if (channel && m_mode == Mode::kDirectSound) channel->UpdateDirectSoundVolume();
  return 0;
}

// Completions (message 0x401) and a tick every mixing period.
uint32_t EWaveMixingServer::TaskLoop() {
  // Read afresh for each tick, under the lock, since MakeBlocks sets it from another thread.
  auto period = [this] {
    EOutputLock lock(this);
    return m_nPeriodMs;
  };
  uint32_t nextTick = platform::TickCount() + period();
  for (;;) {
    // The signed difference stays right when the tick count wraps, and a tick already due gives no
    // wait.
    const int32_t wait = static_cast<int32_t>(nextTick - platform::TickCount());
    size_t index = 0;
    platform::WaitForAnyOrMessage(nullptr, 0, wait > 0 ? static_cast<uint32_t>(wait) : 0, &index);
    platform::ThreadMessage message;
    while (platform::PeekMessage(&message, nullptr, 0, 0, true)) {
      if (message.message == platform::WM_QUIT) return 0;
      if (!message.window && message.message == kBufferDoneMessage)
        OnBufferDone(reinterpret_cast<WAVEHDR*>(message.wParam));
      if (!message.window && message.message == kTaskSyncMessage) platform::SetEvent(message.wParam);
    }
    if (static_cast<int32_t>(platform::TickCount() - nextTick) >= 0) {
      UpdateMixing();
      // Counted from now, so a late tick is not followed by a burst to make up for it.
      nextTick = platform::TickCount() + period();
    }
  }
}

void EWaveMixingServer::OnBufferDone(WAVEHDR* header) {
  EOutputLock lock(this);
  // Drops completions that arrive after the mode has changed, and headers that are not this
  // server's two blocks.
  if (m_mode != Mode::kWaveOut || (header != &m_blockHeader[0] && header != &m_blockHeader[1])) return;
  const uint32_t b = header == &m_blockHeader[0] ? 0 : 1;
  // The other block plays now; b is refilled behind it.
  m_nCurrentBlock = 1 - b;
  m_nMixedFrames[b] = 0;
  for (uint32_t i = 0; i < m_channels.GetCount(); ++i) m_channels[i]->copyCount[b] = 0;
  const uint32_t c = m_nCurrentBlock;
  // The block now playing must be complete before anything else, since the device is already
  // reading it.
  MixBlock(c, int64_t{m_nBlockLength} - m_nMixedFrames[c]);
  if (!platform::QueueAudioBlock(m_hWaveOut, header->lpData, header->dwBufferLength, header))
    zslTrace("m_hWaveOut = %08X\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_hWaveOut)));
  m_nPlayedFrames += m_nBlockLength;
  // Restarts the clock in the same locked step that counts the finished block, so the position
  // neither loses nor repeats a block. The MixBlock below needs it too, as its write position is
  // measured from here.
  m_nBlockStartTime = platform::TickCount();
  MixBlock(b, std::min(GetWritePosition(kMixAheadMs), m_nBlockLength));
}

// Follows ServicePlayed, but marks a header later. A paused channel is not refilled, yet headers
// already heard are still reported.
void EWaveMixingServer::ServiceDirectSoundChannel(WAVE_MIXER_CHANNEL* channel) {
  if (!channel->paused) channel->ServiceDirectSound();
  const uint64_t p = GetPlayingPosition(channel->stream);
  for (uint32_t i = 0; i < channel->played.GetCount();) {
    WAVEHDR* h = channel->played[i];
    if (h->dwUser == 1) {
      channel->played.RemoveAt(i);
      ReleaseHeaderReported(channel, h);
      continue;
    }
    // Heard once the buffer has played a block past its end.
    if (HeaderEnd(h) + m_nBlockLength <= p) h->dwUser = 1;
    ++i;
  }
  const int32_t still = m_channels.Find(channel);
  if (still >= 0 && !channel->header && channel->played.GetCount() == 0) {
    channel->Close();
    m_channels.RemoveAt(static_cast<uint32_t>(still));
    channel->listed = false;
  }
}

void EWaveMixingServer::UpdateMixing() {
  EOutputLock lock(this);
  if (m_mode == Mode::kDirectSound) {
    // Runs backwards and tests the index again, because reporting a header may remove channels
    // from the list.
    for (uint32_t i = m_channels.GetCount(); i-- > 0;)
      if (i < m_channels.GetCount()) ServiceDirectSoundChannel(m_channels[i]);
    return;
  }
  if (m_mode != Mode::kWaveOut) return;
  const uint32_t c = m_nCurrentBlock, n = 1 - c;
  MixBlock(c, int64_t{m_nBlockLength} - m_nMixedFrames[c]);
  // The next block is filled up to the same offset the current one has reached with its lead, so
  // the mix stays about one block ahead.
  MixBlock(n, int64_t{std::min(GetWritePosition(kMixAheadMs), m_nBlockLength)} - m_nMixedFrames[n]);
}

uint32_t EWaveMixingServer::MixingThreadProc(void* server) {
  qlnInitializeTask();
  const uint32_t result = static_cast<EWaveMixingServer*>(server)->MixingLoop();
  qlnCloseTask();
  return result;
}

// Turns elapsed time into frames for Advance and throws the output away, so streams run on and
// report their headers without a device.
uint32_t EWaveMixingServer::MixingLoop() {
  platform::EnsureMessageQueue();
  platform::SetEvent(m_hMixingStarted);
  uint32_t t = platform::TickCount();
  uint64_t rest = 0;
  for (;;) {
    platform::ThreadMessage message;
    if (platform::PeekMessage(&message, nullptr, 0, 0, true) && message.message == platform::WM_QUIT) break;
    {
      EOutputLock lock(this);
      const uint32_t now = platform::TickCount();
      // rest carries the fraction of a frame in thousandths: 31 ms at 44100 Hz are 1367100, so
      // 1367 frames and a rest of 100. Without it the clock would slowly fall behind.
      const uint64_t a = uint64_t{now - t} * m_pFormat->nSamplesPerSec + rest;
      const uint64_t f = a / 1000;
      if (f >= kTimerStepFrames) {
        // t moves only when frames are taken, so time too short for a step adds up until the next
        // pass.
        t = now;
        rest = a - f * 1000;
        Advance(static_cast<uint32_t>(std::min<uint64_t>(f, UINT32_MAX)));
        while (m_pOutput->GetLength()) m_pOutput->SkipBuffer(kTimerDiscardBytes);
      }
    }
    // Sleeps with the lock released, which gives other threads their turn at the server.
    platform::Sleep(kTimerSleepMs);
  }
  return 0;
}
