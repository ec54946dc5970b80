// Colour values of hit-colour sampling.
//
// S3DColor16: four signed 16-bit channels in the byte order of a packed
// pixel (0 blue, 1 green, 2 red, 3 alpha); 0..255 are the pixel's levels
// and a factor of 128 stands for 1.0 in the fixed-point steps. Products
// keep their low 16 bits (no saturation); sums saturate.
// S3DFloatColor: red, green, blue, alpha as floats, 1.0 full level.
#pragma once
#include <cmath>
#include <cstdint>

namespace MirelGL {

// -32768..32767 (the sum with 32768 read as unsigned against 65535).
inline int16_t SaturateShort(int32_t value) {
  if (static_cast<uint32_t>(value) + 32768u <= 65535u) return static_cast<int16_t>(value);
  return value < 0 ? int16_t{-32768} : int16_t{32767};
}

// 0..255 (the value read as unsigned against 255).
inline uint8_t SaturateByte(int32_t value) {
  if (static_cast<uint32_t>(value) <= 255u) return static_cast<uint8_t>(value);
  return value < 0 ? uint8_t{0} : uint8_t{255};
}

struct S3DColor16 {
  int16_t c[4] = {0, 0, 0, 0};

  S3DColor16() = default;
  S3DColor16(const S3DColor16&) = default;
  S3DColor16& operator=(const S3DColor16&) = default;
  explicit S3DColor16(uint32_t pixel) {
    for (int k = 0; k < 4; ++k) c[k] = static_cast<int16_t>((pixel >> (8 * k)) & 0xFF);
  }

  S3DColor16& operator*=(int16_t factor) {
    for (int16_t& v : c) v = static_cast<int16_t>(static_cast<uint16_t>(int32_t{v} * factor));
    return *this;
  }
  S3DColor16& ShiftRight7() {
    for (int16_t& v : c) v = static_cast<int16_t>(v >> 7);
    return *this;
  }
  S3DColor16& operator+=(const S3DColor16& other) {
    for (int k = 0; k < 4; ++k) c[k] = SaturateShort(int32_t{c[k]} + other.c[k]);
    return *this;
  }
  S3DColor16 operator+(const S3DColor16& other) const {
    S3DColor16 r = *this;
    r += other;
    return r;
  }
  // factor x 128 rounded to nearest even and clamped to -128..128 (NaN 0);
  // each channel times that, low 16 bits, shifted right by 7.
  S3DColor16 operator*(double factor) const {
    double f = std::nearbyint(factor * 128.0);
    if (std::isnan(f)) f = 0.0;
    const int32_t k = f < -128.0 ? -128 : (f > 128.0 ? 128 : static_cast<int32_t>(f));
    S3DColor16 r;
    for (int i = 0; i < 4; ++i)
      r.c[i] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(int32_t{c[i]} * k)) >> 7);
    return r;
  }
  uint32_t ToPixel() const {
    uint32_t pixel = 0;
    for (int k = 0; k < 4; ++k) pixel |= uint32_t{SaturateByte(c[k])} << (8 * k);
    return pixel;
  }
};

struct S3DFloatColor {
  static constexpr float k = 1.0f / 255.0f;
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;

  S3DFloatColor() = default;
  S3DFloatColor(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}
  explicit S3DFloatColor(uint32_t pixel) { SetPixel(pixel); }
  void SetPixel(uint32_t pixel) {
    r = static_cast<float>((pixel >> 16) & 0xFF) * k;
    g = static_cast<float>((pixel >> 8) & 0xFF) * k;
    b = static_cast<float>(pixel & 0xFF) * k;
    a = static_cast<float>(pixel >> 24) * k;
  }
  // Channel x 255 (single precision) to nearest even, clamped; NaN 0.
  static uint32_t ToByte(float channel) {
    const float v = std::nearbyint(channel * 255.0f);
    if (!(v > 0.0f)) return 0;
    return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
  }
  uint32_t ToPixel() const { return (ToByte(a) << 24) | (ToByte(r) << 16) | (ToByte(g) << 8) | ToByte(b); }
};

}  // namespace MirelGL
