// ZRIBshfBuffer: the keyed bit shuffle of 32-byte blocks.
//
// Each block's 256 bits are permuted by a permutation P drawn from the key;
// bit n is bit 7 - (n mod 8) of byte n / 8 (bit 0 is the top bit of byte 0).
// EncodeBlock sets output bit n to input bit P(n); DecodeBlock sets output
// bit P(n) to input bit n, so it undoes EncodeBlock for the same key and
// block number.
//
// Building P for a block: s = key start, and the key start moves on by one
// for the next block (wrapping at the key length). With a = 0 (8-bit), for
// n = 0..255: a += key[s], s moves on (wrapping); while the byte a / 8 of
// the taken mask is full, a += 8; then probe from bit a: while that bit is
// taken, a += 1, except that from the last bit of a byte the probe goes on
// at the first bit of the byte after next (a += 9). The bit found is P(n)
// and is marked taken. The probe always ends: its start byte is not full,
// and stepping over every second byte comes back to it.
//
// The prepared key is at least 32 bytes (see PrepareKey); nothing stored
// with the data names the key, so a wrong key just yields other bytes.
#pragma once
#include <cstdint>

#include "zsl/e_string.h"
#include "zsl/zsl_object.h"

constexpr uint32_t ZRI_BSHF_BLOCK = 32;       // bytes per block
constexpr uint32_t ZRI_BSHF_KEY_MINIMUM = 32; // shorter keys are extended to this

// The key used when none is given, and the byte that starts the extension
// of a short key. Data scrambled without a key depends on both: they are
// fixed once and never change.
constexpr char ZRI_BSHF_DEFAULT_KEY[] = "Q";
constexpr uint8_t ZRI_BSHF_FILL_BYTE = 0xA5;

class ZRIBshfBuffer : public ZSLObject {
  ZSL_DECLARE_CLASS(ZRIBshfBuffer, ZSLObject)
 public:
  ZRIBshfBuffer() = default;
  ZRIBshfBuffer(const ZRIBshfBuffer&) = delete;
  ZRIBshfBuffer& operator=(const ZRIBshfBuffer&) = delete;

  // Takes the key text (8-bit characters up to the terminator; null or
  // empty: the default key). A key under 32 bytes gets the fill byte and
  // then key[i mod c] + key[i - 1] (c = the length after the fill byte) up
  // to 32 bytes; a longer one is kept whole. The key start goes back to 0.
  void PrepareKey(const char* key);

  // Permute the input block into the output block, each as the next block
  // of the stream.
  void EncodeBlock();
  void DecodeBlock();

  uint8_t* InputBlock() { return m_input; }
  const uint8_t* OutputBlock() const { return m_output; }
  const EString& Key() const { return m_key; }
  uint32_t KeyStart() const { return m_nKeyStart; }

 private:
  // The position P(n) of the next bit n, given the key position s and the
  // running a; marks it taken.
  uint32_t NextPosition(uint32_t* s, uint32_t* a);
  // Takes the block's key start and clears the output block and the mask.
  uint32_t BeginBlock();

  EString m_key;
  uint32_t m_nKeyStart = 0;
  uint8_t m_output[ZRI_BSHF_BLOCK] = {};
  uint8_t m_input[ZRI_BSHF_BLOCK] = {};
  uint8_t m_taken[ZRI_BSHF_BLOCK] = {};
};
