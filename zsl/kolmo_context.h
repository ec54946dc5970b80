// KolmoDecodeContext and KolmoEncodeContext: the old layer's Kolmo coders,
// one object per direction holding every coding mode.
//
// A preparation call switches the object into a mode and selects the
// routine that ReadDecoded (decoder) or EncodeSymbols (encoder) runs, and
// for the encoder the routine that finishes the stream. The modes are the
// coders of the newer contexts, shared rather than copied: the object keeps
// one gamma/Huffman context (the Huffman context is a gamma context) and
// one Kolmo/Kolmo-N context (likewise), both over the object's own bit
// reader or writer, so the coded streams are the newer coders' bit for bit.
// The block shuffle (mode BSHF) scrambles whole 32-byte blocks through an
// owned ZRIBshfBuffer.
//
// Coded bytes come from a file object or from a source decoder's decoded
// output (ReadNextData), and go to a file object or into a sink encoder's
// encode routine (WriteNextData). That is how two-stage encodings chain:
// Kolmo-N encoder -> block-shuffle encoder -> file, and on reading file ->
// block-shuffle decoder -> Kolmo-N decoder. Large buffers are allocated by
// the first preparation that needs them, from the default ZSL heap, and
// kept across preparations.
//
// Preloading (decoder, off unless StartPreloading is called): a thread with
// a message loop decodes requested byte counts ahead into the preload
// buffer. The event is signalled whenever the thread is idle; the owner
// waits for it before it touches the buffer or the decoding state, and
// resets it when it posts a request, so the two never run at once.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"
#include "zsl/zri_bshf_buffer.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_sync_object.h"
#include "zsl/zsl_thread.h"

constexpr uint32_t KOLMO_CONTEXT_INPUT_BUFFER = 65536;
constexpr int32_t KOLMO_GAMMA_FAILED = -1;  // GetGammaCode at the end of the data

class KolmoDecodeContext : public ZSLObject {
  ZSL_DECLARE_CLASS(KolmoDecodeContext, ZSLObject)
 public:
  explicit KolmoDecodeContext(uint32_t unused = 0);
  ~KolmoDecodeContext() override;
  KolmoDecodeContext(const KolmoDecodeContext&) = delete;
  KolmoDecodeContext& operator=(const KolmoDecodeContext&) = delete;

  // Input: a file object or a source decoder (each clears the other); both
  // borrowed.
  void AttachFile(ZSLFileObject* file);
  void AttachContext(KolmoDecodeContext* source);
  // Forgets every buffered coded byte and bit.
  void ResetInput();
  // Coded bytes for the bit reader: from the file, the source decoder's
  // ReadDecoded, or 0 without a source.
  virtual uint32_t ReadNextData(void* buffer, uint32_t n);

  // Runs the selected decode routine (taking preloaded bytes first when
  // preloading). Bytes delivered; fewer than n only at the end of the data.
  uint32_t ReadDecoded(void* buffer, uint32_t n);

  // Preparations; each selects the decode routine. 0, or 1 when out of
  // memory (the routine then delivers nothing).
  uint32_t PrepareToDecodeGamma();  // and InitGammaContext
  // Reads the kind bit of the next gamma block and forgets the current run.
  void InitGammaContext();
  uint32_t PrepareToDecodeHuffman(uint32_t updateFlag);
  uint32_t PrepareToDecodeKolmo();
  uint32_t PrepareToDecodeKolmoN();
  uint32_t PrepareToDecodeBSHF(const char* key);
  // Reloads the code register, clearing the zero-run and overrun counts;
  // the models keep their statistics.
  void RestartKolmoCode();
  // 16-bit Kolmo values (after PrepareToDecodeKolmo).
  uint32_t DecodeKolmoCodes16(int16_t* out, uint32_t n);

  // The codec kernels (kolmo_context_kernels.cpp).
  // 0 when a bit is buffered (loading a word when none is), 1 at the end.
  uint32_t PrefetchBits();
  // 0, -1 for a 1 bit, 1 at the end of the data.
  int32_t GetABit();
  // The next n (0..32) bits, first bit most significant; 0 at the end.
  uint32_t GetNBits(uint32_t n);
  // A value of 1 or more; KOLMO_GAMMA_FAILED at the end.
  int32_t GetGammaCode();
  uint32_t DecodeGammaCodes(int8_t* out, uint32_t n);
  // A byte (a length); KOLMO_HUFFMAN_FAILED at the end.
  uint32_t GetHuffmanCode(Kolmo::AdaptiveHuffmanTree* tree);
  uint32_t GetLengthHuffman(Kolmo::AdaptiveHuffmanTree* tree);
  uint32_t DecodeHuffmanCodes(uint8_t* out, uint32_t n);
  // The entry's index (not counted) / its symbol (counted); -1 on failure.
  int32_t DecodeKolmoCodeIndex(Kolmo::AdaptiveFrequencyModel* model);
  int32_t DecodeKolmoCode(Kolmo::AdaptiveFrequencyModel* model);

  // Preloading: starts the thread once (0, or 1 when it cannot start);
  // RequestPreload asks it to decode n more bytes ahead.
  uint32_t StartPreloading();
  void RequestPreload(uint32_t n);
  bool IsPreloading() const { return m_bPreloading; }
  // Waits until the preload thread is idle and drops what it decoded ahead
  // (for a new stream after an ended one).
  void DropPreloaded();
  // The bit reader the coding modes read, for decoders that read a stream's
  // own header fields between modes.
  Kolmo::MGLDecodeBitStream* BitStream() { return &m_bits; }

  // State for inspection.
  uint32_t RunKind() const { return m_gamma.RunKind() ? 0xFFFFFFFFu : 0; }
  uint32_t RunLeft() const { return m_gamma.RunLeft(); }
  Kolmo::AdaptiveHuffmanTree* Tree(uint32_t entry) const { return m_gamma.Tree(entry); }
  Kolmo::AdaptiveFrequencyModel* OrderModel(uint32_t i) const { return m_kolmo.OrderModel(i); }
  const ZRIBshfBuffer* Shuffle() const { return m_pShuffle; }

 private:
  class Input : public MSystem::SInputStream {
   public:
    explicit Input(KolmoDecodeContext* owner) : m_pOwner(owner) {}
    uint32_t Read(void* buffer, uint32_t bytes) override { return m_pOwner->ReadNextData(buffer, bytes); }

   private:
    KolmoDecodeContext* m_pOwner;
  };
  class PreloadThread : public ZSLThread {
   public:
    explicit PreloadThread(KolmoDecodeContext* owner) : m_pOwner(owner) {}
    void ProcessMessage(const platform::ThreadMessage* message) override;

   private:
    KolmoDecodeContext* m_pOwner;
  };
  typedef uint32_t (KolmoDecodeContext::*DecodeRoutine)(void* buffer, uint32_t n);

  uint32_t DecodeNothing(void*, uint32_t) { return 0; }
  uint32_t DecodeGammaRoutine(void* buffer, uint32_t n);
  uint32_t DecodeHuffmanRoutine(void* buffer, uint32_t n);
  uint32_t DecodeKolmoRoutine(void* buffer, uint32_t n);
  uint32_t DecodeKolmoNRoutine(void* buffer, uint32_t n);
  uint32_t DecodeBSHFCodes(void* buffer, uint32_t n);
  uint32_t Decode(void* buffer, uint32_t n) { return (this->*m_pfnDecode)(buffer, n); }
  // On the preload thread: decodes n more bytes into the preload buffer.
  void Preload(uint32_t n);

  Input m_input{this};
  Kolmo::MGLDecodeBitStream m_bits{KOLMO_CONTEXT_INPUT_BUFFER, Kolmo::g_kolmoHeapMemory};
  ZSLFileObject* m_pFile = nullptr;
  KolmoDecodeContext* m_pSource = nullptr;
  DecodeRoutine m_pfnDecode = &KolmoDecodeContext::DecodeNothing;
  Kolmo::MGLHuffmanDecodeContext m_gamma{&m_bits};  // gamma and Huffman state
  Kolmo::MGLKolmoNDecodeContext m_kolmo{&m_bits};   // Kolmo and Kolmo-N state
  ZRIBshfBuffer* m_pShuffle = nullptr;
  uint32_t m_nShufflePosition = ZRI_BSHF_BLOCK;  // read position in the output block

  PreloadThread* m_pThread = nullptr;
  ZSLEventObject m_preloadIdle;
  bool m_bPreloading = false;
  uint8_t* m_pPreload = nullptr;
  uint32_t m_nPreloadFill = 0;
  uint32_t m_nPreloadRead = 0;
  uint32_t m_nPreloadCapacity = 0;
};

class KolmoEncodeContext : public ZSLObject {
  ZSL_DECLARE_CLASS(KolmoEncodeContext, ZSLObject)
 public:
  explicit KolmoEncodeContext(uint32_t bufferSize);
  ~KolmoEncodeContext() override;
  KolmoEncodeContext(const KolmoEncodeContext&) = delete;
  KolmoEncodeContext& operator=(const KolmoEncodeContext&) = delete;

  // Output: a file object or a sink encoder (each clears the other).
  void AttachFile(ZSLFileObject* file);
  void AttachContext(KolmoEncodeContext* sink);
  // Bytes taken: by the file's Write, the sink's EncodeSymbols, or 0.
  virtual uint32_t WriteNextData(const void* data, uint32_t n);

  // The bit writer: 0, or 1 when a write fell short (now or before).
  uint32_t OutNBits(uint32_t value, uint32_t n) { return m_bits.OutNBits(value, n); }
  uint32_t Flush() { return m_bits.Flush(); }
  // The bit writer the coding modes write, for encoders that write a
  // stream's own header fields between modes.
  Kolmo::MGLEncodeBitStream* BitStream() { return &m_bits; }

  // Preparations; each selects the encode and the finish routine. 0, or 1
  // when out of memory.
  uint32_t PrepareToEncodeGamma();
  uint32_t PrepareToEncodeHuffman(uint32_t updateFlag);
  uint32_t PrepareToEncodeKolmo();
  uint32_t PrepareToEncodeKolmoN();
  uint32_t PrepareToEncodeBSHF(const char* key);

  // Runs the encode routine: bytes consumed (fewer only where the mode stops
  // at a failed write).
  uint32_t EncodeSymbols(const void* data, uint32_t n);
  // 16-bit Kolmo values (after PrepareToEncodeKolmo).
  uint32_t EncodeKolmoCodes16(const int16_t* in, uint32_t n);
  // Runs the finish routine: 0, or 1 when a write fell short.
  uint32_t Finish();
  uint32_t FinishKolmoCode();  // the registers out, then Flush
  uint32_t FinishBSHF();       // the last block padded with zeros, then Flush

  static uint32_t GetGammaCodeLength(uint32_t n);
  static uint32_t EstimateGammaCodeBits(const int8_t* in, uint32_t n);

 private:
  class Output : public MSystem::SOutputStream {
   public:
    explicit Output(KolmoEncodeContext* owner) : m_pOwner(owner) {}
    uint32_t Write(const void* data, uint32_t bytes) override { return m_pOwner->WriteNextData(data, bytes); }

   private:
    KolmoEncodeContext* m_pOwner;
  };
  typedef uint32_t (KolmoEncodeContext::*EncodeRoutine)(const void* data, uint32_t n);
  typedef uint32_t (KolmoEncodeContext::*FinishRoutine)();

  uint32_t EncodeNothing(const void*, uint32_t) { return 0; }
  uint32_t EncodeGammaRoutine(const void* data, uint32_t n);
  uint32_t EncodeHuffmanRoutine(const void* data, uint32_t n);
  uint32_t EncodeKolmoRoutine(const void* data, uint32_t n);
  uint32_t EncodeKolmoNRoutine(const void* data, uint32_t n);
  uint32_t EncodeBSHFCodes(const void* data, uint32_t n);
  // Shuffles the full input block and appends it to the bit writer.
  uint32_t OutShuffledBlock();

  Output m_output{this};
  Kolmo::MGLEncodeBitStream m_bits;
  ZSLFileObject* m_pFile = nullptr;
  KolmoEncodeContext* m_pSink = nullptr;
  EncodeRoutine m_pfnEncode = &KolmoEncodeContext::EncodeNothing;
  FinishRoutine m_pfnFinish = &KolmoEncodeContext::Flush;
  Kolmo::MGLHuffmanEncodeContext m_gamma{&m_bits};
  Kolmo::MGLKolmoNEncodeContext m_kolmo{&m_bits};
  ZRIBshfBuffer* m_pShuffle = nullptr;
  uint32_t m_nShuffleFill = 0;  // bytes gathered in the input block
};
