// ZGLImage: the least of the old layer's image object that its decoder
// needs: a progress callback {function, user data} and an owner value, and
// ZGLImage::ZGLImageDecoder, which reports every decoded block to it.
#pragma once
#include <cstdint>

#include "kolmo/kolmo_decoder.h"

class ZGLImage {
 public:
  // (user data, owner value, blocks done, blocks in all): 0 continues.
  typedef int32_t (*ProgressFunc)(uintptr_t userData, uintptr_t ownerValue, uint32_t done, uint32_t total);

  void SetProgressCallback(ProgressFunc function, uintptr_t userData) {
    m_pfnProgress = function;
    m_nProgressData = userData;
  }
  void SetOwnerValue(uintptr_t value) { m_nOwnerValue = value; }
  // The callback's answer; 0 when no function is set.
  int32_t Progress(uint32_t done, uint32_t total) const {
    return m_pfnProgress ? m_pfnProgress(m_nProgressData, m_nOwnerValue, done, total) : 0;
  }

  class ZGLImageDecoder : public KolmoDecoder {
   public:
    explicit ZGLImageDecoder(ZGLImage* owner) : m_pOwner(owner) {}
    ~ZGLImageDecoder() override = default;
    int32_t OnDecodedBlock(uint32_t row, uint32_t column, const Kolmo::ZRIBlockRect& rect) override;

   private:
    ZGLImage* m_pOwner;
  };

 private:
  ProgressFunc m_pfnProgress = nullptr;
  uintptr_t m_nProgressData = 0;
  uintptr_t m_nOwnerValue = 0;
};
