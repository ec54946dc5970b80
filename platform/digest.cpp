#include "platform/digest.h"

#define XXH_STATIC_LINKING_ONLY  // the state's layout, to hold it in place
#include <xxhash.h>
// The library's forms that choose their instructions (SSE2, AVX2, AVX-512)
// from the processor at run time; same results, about three times faster
// with AVX2.
#include <xxh_x86dispatch.h>

#include <new>
#include <vector>

namespace platform {

namespace {

Digest128 Canonical(XXH128_hash_t hash) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Digest128 digest;
  static_assert(sizeof(canonical.digest) == sizeof(digest.bytes));
  for (size_t i = 0; i < sizeof(digest.bytes); ++i) digest.bytes[i] = canonical.digest[i];
  return digest;
}

XXH3_state_t* State(unsigned char* state) { return reinterpret_cast<XXH3_state_t*>(state); }
const XXH3_state_t* State(const unsigned char* state) { return reinterpret_cast<const XXH3_state_t*>(state); }

}  // namespace

DigestState::DigestState() {
  static_assert(sizeof(XXH3_state_t) <= sizeof(m_state) && alignof(XXH3_state_t) <= 64);
  XXH3_INITSTATE(new (m_state) XXH3_state_t);
  XXH3_128bits_reset(State(m_state));
}

DigestState::~DigestState() = default;

void DigestState::Update(const void* bytes, size_t length) {
  if (length) XXH3_128bits_update(State(m_state), bytes, length);
}

Digest128 DigestState::Final() const { return Canonical(XXH3_128bits_digest(State(m_state))); }

Digest128 DigestBytes(const void* bytes, size_t length) { return Canonical(XXH3_128bits(bytes, length)); }

bool DigestFileRange(FileHandle file, uint64_t offset, uint64_t length, Digest128* digest) {
  // Blocks of 64 KiB stay in the processor's cache between the read and the
  // digest (larger ones, and reading ahead on a second thread, measured
  // slower).
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> block(static_cast<size_t>(length < kBlock ? length : kBlock));
  DigestState state;
  for (uint64_t done = 0; done < length;) {
    size_t want = static_cast<size_t>(length - done < kBlock ? length - done : kBlock);
    size_t got = 0;
    if (!ReadFileAt(file, offset + done, block.data(), want, &got) || got != want) return false;
    state.Update(block.data(), got);
    done += got;
  }
  *digest = state.Final();
  return true;
}

}  // namespace platform
