#include "zsl/mgl_rsa96_streams.h"

#include <cstring>

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLEncryptRSA96OutputStream, "Kolmo::MGLEncryptRSA96OutputStream")
ZSL_IMPLEMENT_NAMED_CLASS(MGLDecryptRSA96InputStream, "Kolmo::MGLDecryptRSA96InputStream")

bool MGLEncryptRSA96OutputStream::Flush(uint32_t blocks) {
  for (uint32_t i = 0; i < blocks; ++i) EncryptBlock(m_plain + i * kPlainBytes, m_cipher + i * kCipherBytes);
  m_count = 0;
  uint32_t n = blocks * kCipherBytes;
  if (m_output->Write(m_cipher, n) != n) {
    m_failed = true;
    return false;
  }
  return true;
}

uint32_t MGLEncryptRSA96OutputStream::Write(const void* data, uint32_t bytes) {
  if (!m_output || m_failed) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  while (taken < bytes) {
    uint32_t k = kPlainBufferBytes - m_count;
    if (k > bytes - taken) k = bytes - taken;
    std::memcpy(m_plain + m_count, p + taken, k);
    m_count += k;
    if (m_count == kPlainBufferBytes && !Flush(kBlocks)) return taken;
    taken += k;
  }
  return taken;
}

int32_t MGLEncryptRSA96OutputStream::Finish() {
  if (m_failed) return 1;
  if (m_count == 0) return 0;
  if (!m_output) return 1;
  uint32_t blocks = (m_count + kPlainBytes - 1) / kPlainBytes;
  std::memset(m_plain + m_count, 0xFF, blocks * kPlainBytes - m_count);
  return Flush(blocks) ? 0 : 1;
}

uint32_t MGLDecryptRSA96InputStream::Read(void* buffer, uint32_t bytes) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  while (delivered < bytes) {
    if (m_offset < m_available) {
      uint32_t k = m_available - m_offset;
      if (k > bytes - delivered) k = bytes - delivered;
      std::memcpy(out + delivered, m_plain + m_offset, k);
      m_offset += k;
      delivered += k;
      continue;
    }
    if (!m_input || m_ended) break;
    uint32_t room = kCipherBufferBytes - m_held;
    uint32_t got = m_input->Read(m_cipher + m_held, room);
    if (got > room) got = room;
    if (got == 0) {
      m_ended = true;
      break;
    }
    m_held += got;
    uint32_t blocks = m_held / kCipherBytes;
    for (uint32_t i = 0; i < blocks; ++i) DecryptBlock(m_cipher + i * kCipherBytes, m_plain + i * kPlainBytes);
    m_available = blocks * kPlainBytes;
    m_offset = 0;
    uint32_t used = blocks * kCipherBytes;
    std::memmove(m_cipher, m_cipher + used, m_held - used);
    m_held -= used;
  }
  return delivered;
}

}  // namespace Kolmo
