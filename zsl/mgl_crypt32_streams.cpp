#include "zsl/mgl_crypt32_streams.h"

#include <cstring>

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLEncrypt32OutputStream, "Kolmo::MGLEncrypt32OutputStream")
ZSL_IMPLEMENT_NAMED_CLASS(MGLDecrypt32InputStream, "Kolmo::MGLDecrypt32InputStream")

uint32_t MGLEncrypt32OutputStream::Write(const void* data, uint32_t bytes) {
  if (!m_output || m_failed) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  while (taken < bytes) {
    uint32_t k = AppendData(p + taken, bytes - taken);
    if (IsBlockFull()) {
      EncryptBlock();
      if (m_output->Write(GetBlock(), kBlockBytes) != kBlockBytes) {
        m_failed = true;
        return taken;
      }
    }
    taken += k;
  }
  return taken;
}

int32_t MGLEncrypt32OutputStream::Finish() {
  if (m_failed) return 1;
  if (GetCount() == 0) return 0;
  if (!m_output) return 1;
  PadBlock();
  uint32_t n = EncryptBlock();
  if (m_output->Write(GetBlock(), n) != n) {
    m_failed = true;
    return 1;
  }
  return 0;
}

uint32_t MGLDecrypt32InputStream::Read(void* buffer, uint32_t bytes) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  while (delivered < bytes) {
    if (m_position < m_fill) {
      uint32_t k = m_fill - m_position;
      if (k > bytes - delivered) k = bytes - delivered;
      std::memcpy(out + delivered, m_plain + m_position, k);
      m_position += k;
      delivered += k;
      continue;
    }
    if (!m_input || m_ended) break;
    uint8_t raw[kReadBytes];
    uint32_t got = m_input->Read(raw, kReadBytes);
    if (got > kReadBytes) got = kReadBytes;
    m_fill = m_position = 0;
    if (got == 0) m_ended = true;
    for (uint32_t at = 0; at < got;) {
      at += AppendData(raw + at, got - at);
      if (IsBlockFull()) {
        DecryptBlock();
        m_fill += FetchBlock(m_plain + m_fill);
      }
    }
    if (m_ended && GetCount() > 0) {
      PadBlock();
      uint32_t n = DecryptBlock();
      std::memcpy(m_plain + m_fill, GetBlock(), n);
      m_fill += n;
    }
  }
  return delivered;
}

}  // namespace Kolmo
