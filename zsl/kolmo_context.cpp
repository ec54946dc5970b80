/*
 * Connects the coders to files or to other contexts, so that decoders or encoders can be chained,
 * each one feeding the next. A prepare call comes first and stores the routines for the chosen
 * coding in member function pointers. On the decoding side a worker thread can decode ahead into a
 * buffer; the m_preloadIdle event decides whether the worker or the caller may touch that buffer
 * and the decoder. On the encoding side Finish has to end the data, since bits or a partial block
 * may still be held.
 */
#include "zsl/kolmo_context.h"

#include <cstring>

#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(KolmoDecodeContext)
ZSL_IMPLEMENT_CLASS(KolmoEncodeContext)

namespace {

// The preload buffer never grows past this; a larger request is cut.
constexpr uint32_t kPreloadLimit = 0x40000000;

// The bit writer stores words big-endian, so bytes packed this way come out in their old order: 01
// 02 03 04 travels as 0x01020304.
inline uint32_t LoadBigEndian(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

// --- decoding ---

KolmoDecodeContext::KolmoDecodeContext(uint32_t) {
  m_bits.AttachInputStream(&m_input);
  // The memory is set before a prepare call can allocate, because the coders release their blocks
  // through the same pointer.
  m_gamma.UseMemory(Kolmo::g_kolmoHeapMemory);
  m_kolmo.UseMemory(Kolmo::g_kolmoHeapMemory);
}

KolmoDecodeContext::~KolmoDecodeContext() {
  if (m_pThread) {
    // A request still running finishes first: the quit message queues
    // behind it.
    m_pThread->PostThreadMessage(platform::WM_QUIT, 0, 0);
    // The worker uses the buffer, the event and this object, so it must have ended before they are
    // torn down.
    m_pThread->WaitForExit(ZSL_INFINITE, nullptr);
    delete m_pThread;
  }
  m_preloadIdle.Close();
  if (m_pPreload) zslHeapFree(nullptr, m_pPreload, 0);
  delete m_pShuffle;
}

// The file is borrowed and not deleted here. Bits buffered from an earlier input stay until
// ResetInput.
void KolmoDecodeContext::AttachFile(ZSLFileObject* file) {
  m_pFile = file;
  m_pSource = nullptr;
}

void KolmoDecodeContext::AttachContext(KolmoDecodeContext* source) {
  // A context that read from itself would call itself without end; it gets no source instead, and
  // its reads deliver 0 bytes.
  m_pSource = source == this ? nullptr : source;
  m_pFile = nullptr;
}

void KolmoDecodeContext::ResetInput() { m_bits.AttachInputStream(&m_input); }

// Going through ReadDecoded means that bytes the source has already preloaded are taken first.
uint32_t KolmoDecodeContext::ReadNextData(void* buffer, uint32_t n) {
  if (m_pFile) return m_pFile->Read(buffer, n);
  if (m_pSource) return m_pSource->ReadDecoded(buffer, n);
  return 0;
}

uint32_t KolmoDecodeContext::ReadDecoded(void* buffer, uint32_t n) {
  if (!m_bPreloading) return Decode(buffer, n);
  // After this wait the worker is idle, so this thread may use the buffer and, further down, the
  // decoder itself.
  m_preloadIdle.Wait(ZSL_INFINITE);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t held = m_nPreloadFill - m_nPreloadRead;
  const uint32_t take = held < n ? held : n;
  if (take) std::memcpy(out, m_pPreload + m_nPreloadRead, take);
  m_nPreloadRead += take;
  if (m_nPreloadRead == m_nPreloadFill) {
    m_nPreloadRead = m_nPreloadFill = 0;
  } else if (m_nPreloadRead > m_nPreloadFill / 2) {
    std::memmove(m_pPreload, m_pPreload + m_nPreloadRead, m_nPreloadFill - m_nPreloadRead);
    m_nPreloadFill -= m_nPreloadRead;
    m_nPreloadRead = 0;
  }
  // The decoder stands right behind the preloaded bytes, so decoding the remainder directly keeps
  // the order.
  return take + (take < n ? Decode(out + take, n - take) : 0);
}

uint32_t KolmoDecodeContext::PrepareToDecodeGamma() {
  m_pfnDecode = &KolmoDecodeContext::DecodeGammaRoutine;
  InitGammaContext();
  return 0;
}

// The qualified name picks the plain gamma preparation rather than the one taking an update flag,
// which serves Huffman coding on the same m_gamma object.
void KolmoDecodeContext::InitGammaContext() { m_gamma.Kolmo::MGLGammaDecodeContext::PrepareToDecode(); }

uint32_t KolmoDecodeContext::PrepareToDecodeHuffman(uint32_t updateFlag) {
  m_pfnDecode = &KolmoDecodeContext::DecodeHuffmanRoutine;
  return m_gamma.PrepareToDecode(updateFlag);
}

// The qualified call selects the order-1 coder, while PrepareToDecodeKolmoN uses the version of
// m_kolmo's own class. The decode routines are split the same way and must stay paired with their
// preparation. The first code bits are read here, so the input has to be attached before.
uint32_t KolmoDecodeContext::PrepareToDecodeKolmo() {
  m_pfnDecode = &KolmoDecodeContext::DecodeKolmoRoutine;
  return m_kolmo.Kolmo::MGLKolmoDecodeContext::PrepareToDecode();
}

uint32_t KolmoDecodeContext::PrepareToDecodeKolmoN() {
  m_pfnDecode = &KolmoDecodeContext::DecodeKolmoNRoutine;
  return m_kolmo.PrepareToDecode();
}

uint32_t KolmoDecodeContext::PrepareToDecodeBSHF(const char* key) {
  m_pfnDecode = &KolmoDecodeContext::DecodeBSHFCodes;
  if (!m_pShuffle) m_pShuffle = new ZRIBshfBuffer;
  m_pShuffle->PrepareKey(key);
  // A position at the block's end means that no decoded bytes are held, so the first read loads a
  // block.
  m_nShufflePosition = ZRI_BSHF_BLOCK;
  return 0;
}

// Loads 32 bits at once; when the input changes, ResetInput has to come first.
void KolmoDecodeContext::RestartKolmoCode() { m_kolmo.RestartDecoding(); }

// Counts values, not bytes. It neither waits for the worker nor takes from its buffer, so no
// preload request may be running.
uint32_t KolmoDecodeContext::DecodeKolmoCodes16(int16_t* out, uint32_t n) {
  return m_kolmo.Kolmo::MGLKolmoDecodeContext::DecodeSymbols(out, n);
}

uint32_t KolmoDecodeContext::DecodeGammaRoutine(void* buffer, uint32_t n) {
  return DecodeGammaCodes(static_cast<int8_t*>(buffer), n);
}

uint32_t KolmoDecodeContext::DecodeHuffmanRoutine(void* buffer, uint32_t n) {
  return DecodeHuffmanCodes(static_cast<uint8_t*>(buffer), n);
}

uint32_t KolmoDecodeContext::DecodeKolmoRoutine(void* buffer, uint32_t n) {
  return m_kolmo.Kolmo::MGLKolmoDecodeContext::DecodeSymbols(static_cast<uint8_t*>(buffer), n);
}

uint32_t KolmoDecodeContext::DecodeKolmoNRoutine(void* buffer, uint32_t n) {
  return m_kolmo.DecodeSymbols(static_cast<uint8_t*>(buffer), n);
}

uint32_t KolmoDecodeContext::DecodeBSHFCodes(void* buffer, uint32_t n) {
  if (!m_pShuffle) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t count = 0;
  while (count < n) {
    if (m_nShufflePosition >= ZRI_BSHF_BLOCK) {
      // The next 32 coded bytes, as the bit reader's words.
      uint8_t* block = m_pShuffle->InputBlock();
      for (uint32_t k = 0; k < ZRI_BSHF_BLOCK; k += 4) {
        uint32_t word;
        // An incomplete block is dropped and the bytes delivered so far are returned. The position
        // still marks an empty block, so a later call starts a new one.
        if (!m_bits.ReadBits(32, &word)) return count;
        block[k] = static_cast<uint8_t>(word >> 24);
        block[k + 1] = static_cast<uint8_t>(word >> 16);
        block[k + 2] = static_cast<uint8_t>(word >> 8);
        block[k + 3] = static_cast<uint8_t>(word);
      }
      m_pShuffle->DecodeBlock();
      m_nShufflePosition = 0;
    }
    // For n = 40 from an empty state this copies 32 bytes, then 8 of the next block, and keeps 24
    // for the next call.
    const uint32_t k = ZRI_BSHF_BLOCK - m_nShufflePosition < n - count ? ZRI_BSHF_BLOCK - m_nShufflePosition : n - count;
    std::memcpy(out + count, m_pShuffle->OutputBlock() + m_nShufflePosition, k);
    m_nShufflePosition += k;
    count += k;
  }
  return count;
}

// --- preloading ---

void KolmoDecodeContext::PreloadThread::ProcessMessage(const platform::ThreadMessage* message) {
  if (message->message == platform::WM_USER) m_pOwner->Preload(static_cast<uint32_t>(message->wParam));
}

uint32_t KolmoDecodeContext::StartPreloading() {
  if (m_bPreloading) return 0;
  // The event must start out set, because the first RequestPreload or read waits on it before the
  // worker has done anything.
  if (m_preloadIdle.CreateManualEvent(1) != ZSL_SUCCESS) return 1;
  m_pThread = new PreloadThread(this);
  if (m_pThread->Begin(0, 0, nullptr, 0) != ZSL_SUCCESS) {
    delete m_pThread;
    m_pThread = nullptr;
    m_preloadIdle.Close();
    return 1;
  }
  // Set last, so that after a failed start the reads still decode directly.
  m_bPreloading = true;
  return 0;
}

void KolmoDecodeContext::RequestPreload(uint32_t n) {
  if (!m_bPreloading || n == 0) return;
  m_preloadIdle.Wait(ZSL_INFINITE);
  // Reset must come before the post: a fast worker could otherwise set the event first, and the
  // late reset would leave every later wait hanging.
  m_preloadIdle.Reset();
  // Without a posted message no worker will set the event, so it is set here.
  if (!m_pThread->PostThreadMessage(platform::WM_USER, n, 0)) m_preloadIdle.Set();
}

// The dropped bytes are already decoded, so the decoder does not go back; the next read continues
// behind them.
void KolmoDecodeContext::DropPreloaded() {
  if (!m_bPreloading) return;
  m_preloadIdle.Wait(ZSL_INFINITE);
  m_nPreloadFill = m_nPreloadRead = 0;
}

void KolmoDecodeContext::Preload(uint32_t n) {
  // Written as a subtraction so that the sum cannot overflow. With 0x30000000 bytes held, a
  // request for 0x20000000 is cut to 0x10000000.
  if (n > kPreloadLimit - m_nPreloadFill) n = kPreloadLimit - m_nPreloadFill;
  if (m_nPreloadFill + n > m_nPreloadCapacity) {
    void* grown = zslHeapReallocate(nullptr, m_pPreload, m_nPreloadFill + n, 0);
    if (grown) {
      m_pPreload = static_cast<uint8_t*>(grown);
      m_nPreloadCapacity = m_nPreloadFill + n;
    } else {
      // The old buffer is still valid after a failed growth, so the request shrinks to the room
      // left in it.
      n = m_nPreloadCapacity - m_nPreloadFill;
    }
  }
  if (n) m_nPreloadFill += Decode(m_pPreload + m_nPreloadFill, n);
  // Reached on every path, even when nothing was decoded, because readers wait for it without a
  // time limit.
  m_preloadIdle.Set();
}

// --- encoding ---

KolmoEncodeContext::KolmoEncodeContext(uint32_t bufferSize) : m_bits(bufferSize, Kolmo::g_kolmoHeapMemory) {
  m_bits.AttachOutputStream(&m_output);
  m_gamma.UseMemory(Kolmo::g_kolmoHeapMemory);
  m_kolmo.UseMemory(Kolmo::g_kolmoHeapMemory);
}

// Writes nothing out; data still held is lost unless Finish was called before.
KolmoEncodeContext::~KolmoEncodeContext() { delete m_pShuffle; }

void KolmoEncodeContext::AttachFile(ZSLFileObject* file) {
  m_pFile = file;
  m_pSink = nullptr;
}

void KolmoEncodeContext::AttachContext(KolmoEncodeContext* sink) {
  m_pSink = sink == this ? nullptr : sink;
  m_pFile = nullptr;
}

// The result is the number of bytes taken, and the bit writer treats a smaller number than it
// offered as a final failure. With nothing attached that number is 0.
uint32_t KolmoEncodeContext::WriteNextData(const void* data, uint32_t n) {
  if (m_pFile) return m_pFile->Write(data, n);
  if (m_pSink) return m_pSink->EncodeSymbols(data, n);
  return 0;
}

uint32_t KolmoEncodeContext::PrepareToEncodeGamma() {
  m_pfnEncode = &KolmoEncodeContext::EncodeGammaRoutine;
  m_pfnFinish = &KolmoEncodeContext::Flush;
  return 0;
}

uint32_t KolmoEncodeContext::PrepareToEncodeHuffman(uint32_t updateFlag) {
  m_pfnEncode = &KolmoEncodeContext::EncodeHuffmanRoutine;
  m_pfnFinish = &KolmoEncodeContext::Flush;
  return m_gamma.PrepareToEncode(updateFlag);
}

uint32_t KolmoEncodeContext::PrepareToEncodeKolmo() {
  m_pfnEncode = &KolmoEncodeContext::EncodeKolmoRoutine;
  // The arithmetic coder holds bits in its registers, so ending it takes more than the plain flush
  // used for gamma and Huffman codes.
  m_pfnFinish = &KolmoEncodeContext::FinishKolmoCode;
  return m_kolmo.Kolmo::MGLKolmoEncodeContext::PrepareToEncode();
}

uint32_t KolmoEncodeContext::PrepareToEncodeKolmoN() {
  m_pfnEncode = &KolmoEncodeContext::EncodeKolmoNRoutine;
  m_pfnFinish = &KolmoEncodeContext::FinishKolmoCode;
  return m_kolmo.PrepareToEncode();
}

uint32_t KolmoEncodeContext::PrepareToEncodeBSHF(const char* key) {
  m_pfnEncode = &KolmoEncodeContext::EncodeBSHFCodes;
  m_pfnFinish = &KolmoEncodeContext::FinishBSHF;
  if (!m_pShuffle) m_pShuffle = new ZRIBshfBuffer;
  m_pShuffle->PrepareKey(key);
  // Bytes of a partial block from earlier use are discarded.
  m_nShuffleFill = 0;
  return 0;
}

uint32_t KolmoEncodeContext::EncodeSymbols(const void* data, uint32_t n) { return (this->*m_pfnEncode)(data, n); }

uint32_t KolmoEncodeContext::EncodeKolmoCodes16(const int16_t* in, uint32_t n) {
  return m_kolmo.Kolmo::MGLKolmoEncodeContext::EncodeSymbols(in, n);
}

uint32_t KolmoEncodeContext::Finish() { return (this->*m_pfnFinish)(); }

uint32_t KolmoEncodeContext::FinishKolmoCode() {
  // The registers must go into the bit writer before it is flushed, or the last symbols would be
  // missing.
  m_kolmo.FinishKolmoCode();
  return m_bits.Flush();
}

uint32_t KolmoEncodeContext::EncodeGammaRoutine(const void* data, uint32_t n) {
  return m_gamma.EncodeGammaCodes(static_cast<const int8_t*>(data), n);
}

uint32_t KolmoEncodeContext::EncodeHuffmanRoutine(const void* data, uint32_t n) {
  return m_gamma.EncodeSymbols(static_cast<const uint8_t*>(data), n);
}

uint32_t KolmoEncodeContext::EncodeKolmoRoutine(const void* data, uint32_t n) {
  return m_kolmo.Kolmo::MGLKolmoEncodeContext::EncodeSymbols(static_cast<const uint8_t*>(data), n);
}

uint32_t KolmoEncodeContext::EncodeKolmoNRoutine(const void* data, uint32_t n) {
  return m_kolmo.EncodeSymbols(static_cast<const uint8_t*>(data), n);
}

uint32_t KolmoEncodeContext::OutShuffledBlock() {
  // The bit writer holds whole words in this mode, so each word goes
  // straight into its byte buffer.
  m_pShuffle->EncodeBlock();
  const uint8_t* block = m_pShuffle->OutputBlock();
  for (uint32_t k = 0; k < ZRI_BSHF_BLOCK; k += 4)
    if (m_bits.OutNBits(LoadBigEndian(block + k), 32)) return 1;
  return 0;
}

uint32_t KolmoEncodeContext::EncodeBSHFCodes(const void* data, uint32_t n) {
  if (!m_pShuffle) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t* block = m_pShuffle->InputBlock();
  for (uint32_t i = 0; i < n; ++i) {
    block[m_nShuffleFill++] = in[i];
    if (m_nShuffleFill == ZRI_BSHF_BLOCK) {
      // Cleared before the block is written, so the fill stays in range even if writing fails. The
      // failed block's bytes count as taken; if it ends at the last byte the result is still n,
      // and the failure shows in Finish.
      m_nShuffleFill = 0;
      if (OutShuffledBlock()) return i + 1;
    }
  }
  return n;
}

uint32_t KolmoEncodeContext::FinishBSHF() {
  if (m_pShuffle && m_nShuffleFill) {
    // After 40 bytes, 8 are left and 24 zeros fill the block. The decoder delivers those zeros as
    // data, so the reader has to know the true length.
    std::memset(m_pShuffle->InputBlock() + m_nShuffleFill, 0, ZRI_BSHF_BLOCK - m_nShuffleFill);
    m_nShuffleFill = 0;
    OutShuffledBlock();  // a short write shows in the flush
  }
  return m_bits.Flush();
}

// Twice the position of the highest set bit, plus one: 5 gives k = 2 and 5 bits, while 0 and 1
// both give 1. Stopping at k = 31 keeps the shift below 32.
uint32_t KolmoEncodeContext::GetGammaCodeLength(uint32_t n) {
  uint32_t k = 0;
  while (k < 31 && (n >> (k + 1)) != 0) ++k;
  return 2 * k + 1;
}

uint32_t KolmoEncodeContext::EstimateGammaCodeBits(const int8_t* in, uint32_t n) {
  return Kolmo::MGLGammaEncodeContext::EstimateGammaCodeBits(in, n);
}
