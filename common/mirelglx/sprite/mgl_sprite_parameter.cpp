// The stream form of MGLSprite::Parameter: 88 bytes, little-endian.
//   0 nFlags  4 nSpriteFlags  8 vDst.x,y,z  32 vCenter.x,y  48 zAngle
//   56 xyCross  64 nTransparency  68 paramFilter  72 paramFilter2
//   76 rgbColorParam  80 vertex count  84 zero
#include <cstring>

#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {

namespace {

// Emits each value from its low byte up, so the stream is little-endian whatever the machine's
// byte order. The pointer moves on with no bounds check: the calls made on one Packer must fit its
// buffer. Write makes 8 word calls and 7 double calls, 32 + 56 = 88 bytes.
class Packer {
 public:
  explicit Packer(unsigned char* bytes) : m_p(bytes) {}
  void Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) *m_p++ = static_cast<unsigned char>(v >> (8 * i));
  }
  void Double(double d) {
    uint64_t v;
    // memcpy takes the bit pattern without breaking the aliasing rules, so -0.0 keeps its sign
    // bit.
    std::memcpy(&v, &d, sizeof v);
    for (int i = 0; i < 8; ++i) *m_p++ = static_cast<unsigned char>(v >> (8 * i));
  }

 private:
  unsigned char* m_p;
};

class Unpacker {
 public:
  explicit Unpacker(const unsigned char* bytes) : m_p(bytes) {}
  uint32_t Word() {
    uint32_t v = 0;
    // The byte is widened before the shift; as a signed int, 0x80 moved up 24 places would run
    // into the sign bit.
    for (int i = 0; i < 4; ++i) v |= uint32_t{*m_p++} << (8 * i);
    return v;
  }
  double Double() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{*m_p++} << (8 * i);
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }

 private:
  const unsigned char* m_p;
};

}  // namespace

ZSLResult MGLSprite::Parameter::Write(MSystem::SOutputStream* stream) const {
  unsigned char bytes[kStreamBytes];
  Packer out(bytes);
  out.Word(nFlags);
  out.Word(nSpriteFlags);
  out.Double(vDst.x);
  out.Double(vDst.y);
  out.Double(vDst.z);
  out.Double(vCenter.x);
  out.Double(vCenter.y);
  out.Double(zAngle);
  out.Double(xyCross);
  out.Word(static_cast<uint32_t>(nTransparency));
  out.Word(static_cast<uint32_t>(paramFilter));
  out.Word(static_cast<uint32_t>(paramFilter2));
  out.Word(static_cast<uint32_t>(rgbColorParam));
  // Only the count goes out, not the vertices themselves.
  out.Word(static_cast<uint32_t>(nVertexCount));
  out.Word(0);
  return stream->Write(bytes, kStreamBytes) == kStreamBytes ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult MGLSprite::Parameter::Read(MSystem::SInputStream* stream) {
  unsigned char bytes[kStreamBytes];
  // A short read returns before any field is assigned, so the parameter keeps its old values.
  if (stream->Read(bytes, kStreamBytes) != kStreamBytes) return ZSL_FAILURE;
  Unpacker in(bytes);
  // The order must match Write line for line, since a field is found only by how many bytes were
  // taken before it.
  nFlags = in.Word();
  nSpriteFlags = in.Word();
  vDst.x = in.Double();
  vDst.y = in.Double();
  vDst.z = in.Double();
  vCenter.x = in.Double();
  vCenter.y = in.Double();
  zAngle = in.Double();
  xyCross = in.Double();
  nTransparency = static_cast<int32_t>(in.Word());
  paramFilter = static_cast<int32_t>(in.Word());
  paramFilter2 = static_cast<int32_t>(in.Word());
  rgbColorParam = static_cast<int32_t>(in.Word());
  nVertexCount = static_cast<int32_t>(in.Word());
  in.Word();  // the zero word, dropped
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
