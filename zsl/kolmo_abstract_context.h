// The two abstract Kolmo coding contexts. A decoding context is an input
// stream whose Read yields plain data decoded from a bit stream; an encoding
// context is an output stream whose Write codes plain data into one, and
// whose Flush ends the code. Neither owns its bit stream: the caller keeps
// it alive at least as long as the context.
#pragma once
#include <cstdint>

#include "system/s_stream.h"
#include "zsl/kolmo_bit_stream.h"

namespace Kolmo {

class MGLAbstractDecodeContext : public MSystem::SInputStream {
  ZSL_DECLARE_CLASS(MGLAbstractDecodeContext, MSystem::SInputStream)
 public:
  explicit MGLAbstractDecodeContext(MGLDecodeBitStream* bits) : m_pBitStream(bits) {}
  MGLAbstractDecodeContext(const MGLAbstractDecodeContext&) = delete;
  MGLAbstractDecodeContext& operator=(const MGLAbstractDecodeContext&) = delete;

  // Where the context's tables come from; only before its first preparation.
  void UseMemory(const KolmoMemory& memory) { m_pMemory = &memory; }
  MGLDecodeBitStream* GetBitStream() const { return m_pBitStream; }

 protected:
  MGLDecodeBitStream* m_pBitStream;
  const KolmoMemory* m_pMemory = &g_kolmoStubMemory;
};

class MGLAbstractEncodeContext : public MSystem::SOutputStream {
  ZSL_DECLARE_CLASS(MGLAbstractEncodeContext, MSystem::SOutputStream)
 public:
  explicit MGLAbstractEncodeContext(MGLEncodeBitStream* bits) : m_pBitStream(bits) {}
  MGLAbstractEncodeContext(const MGLAbstractEncodeContext&) = delete;
  MGLAbstractEncodeContext& operator=(const MGLAbstractEncodeContext&) = delete;

  // Ends the code and flushes the bit stream: 0 on success, 1 when a write
  // of the bit stream fell short (now or earlier).
  virtual uint32_t Flush() { return m_pBitStream->Flush(); }

  // Where the context's tables come from; only before its first preparation.
  void UseMemory(const KolmoMemory& memory) { m_pMemory = &memory; }

 protected:
  MGLEncodeBitStream* m_pBitStream;
  const KolmoMemory* m_pMemory = &g_kolmoStubMemory;
};

}  // namespace Kolmo
