// Digests of byte ranges: XXH3 with 128 bits (from the system's xxHash).
//
// A digest tells whether bytes arrived as they were written; it is no
// protection against someone who may also rewrite the digest. Its 16 bytes
// are the canonical form of xxHash (high half first, each half big-endian),
// so a stored digest means the same on every machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace platform {

struct Digest128 {
  uint8_t bytes[16] = {};
  bool operator==(const Digest128&) const = default;
};

// A digest computed over bytes given piece by piece.
class DigestState {
 public:
  DigestState();
  ~DigestState();
  DigestState(const DigestState&) = delete;
  DigestState& operator=(const DigestState&) = delete;

  void Update(const void* bytes, size_t length);
  Digest128 Final() const;

 private:
  // The library's state, held in place (its size is checked where it is
  // known).
  alignas(64) unsigned char m_state[640];
};

Digest128 DigestBytes(const void* bytes, size_t length);

// The digest of length bytes of an open file from offset on (the file's
// position is left alone). False when the file cannot be read or ends first.
bool DigestFileRange(FileHandle file, uint64_t offset, uint64_t length, Digest128* digest);

}  // namespace platform
