// The sprite parameter record: defaults and its 88-byte stream form.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mgl_sprite_parameter_test {

using Parameter = MGLSprite::Parameter;
using test_support::MemoryFile;
using Bytes = std::vector<uint8_t>;

// Appends the low bytes of v, lowest byte first, so Put(out, 0x11223344, 4) adds 44 33 22 11. Bits
// above the requested count are dropped.
void Put(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Passes the bit pattern of the double on unchanged; memcpy avoids reading it through a pointer of
// another type.
void PutDouble(Bytes& out, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  Put(out, v, 8);
}

// Nearly each field gets a value of its own, so two fields swapped in the stream change the bytes.
// The zoom differs from its default although the stream does not carry it.
Parameter Sample() {
  Parameter p;
  p.nFlags = 0x11223344;
  p.nSpriteFlags = 1;
  p.vDst = {200.0, -100.5, 3.25};
  p.vCenter = {50.0, 25.0};
  p.vZoom = {2.0, 0.5};
  p.zAngle = 90.0;
  p.xyCross = 45.0;
  p.nTransparency = 128;
  p.paramFilter = -1;
  p.paramFilter2 = 7;
  p.rgbColorParam = static_cast<int32_t>(0x80FF0000u);
  p.nVertexCount = 3;
  return p;
}

TEST(SpriteParameter, Defaults) {
  const Parameter p;
  EXPECT_EQ(p.nFlags, 16u);
  EXPECT_EQ(p.nSpriteFlags, 0u);
  EXPECT_EQ(p.vZoom.x, 1.0);
  EXPECT_EQ(p.vZoom.y, 1.0);
  EXPECT_EQ(p.xyCross, 90.0);
  EXPECT_EQ(p.zAngle, 0.0);
  EXPECT_EQ(p.vDst.z, 0.0);
  EXPECT_EQ(p.nVertexCount, 0);
  EXPECT_EQ(p.pVertices, nullptr);
}

TEST(SpriteParameter, StreamFormIsTheEightyEightBytes) {
  Bytes expected;
  Put(expected, 0x11223344, 4);
  Put(expected, 1, 4);
  // Seven doubles in stream order: the three of vDst, the two of vCenter, zAngle and xyCross. With
  // 8 bytes before and 24 after, 8 + 56 + 24 = 88; the zoom of 2.0 and 0.5 has no place here.
  for (double d : {200.0, -100.5, 3.25, 50.0, 25.0, 90.0, 45.0}) PutDouble(expected, d);
  Put(expected, 128, 4);
  Put(expected, 0xFFFFFFFF, 4);
  Put(expected, 7, 4);
  Put(expected, 0x80FF0000u, 4);
  Put(expected, 3, 4);
  // The last word is 0 even though pVertices is set below: the pointer itself never reaches the
  // stream.
  Put(expected, 0, 4);
  ASSERT_EQ(expected.size(), Parameter::kStreamBytes);

  S2DFloatVector points[3];
  Parameter p = Sample();
  p.pVertices = points;
  MemoryFile out;
  EXPECT_EQ(p.Write(&out), 0u);
  EXPECT_EQ(out.Contents(), expected);
  // A fresh record writes 16, 90.0 and zeros: still 88 bytes, last word 0.
  MemoryFile plain;
  EXPECT_EQ(Parameter().Write(&plain), 0u);
  Bytes fresh = plain.Contents();
  ASSERT_EQ(fresh.size(), 88u);
  EXPECT_EQ(fresh[0], 16);
  EXPECT_EQ(Bytes(fresh.end() - 4, fresh.end()), Bytes(4, 0));
}

TEST(SpriteParameter, ReadKeepsZoomAndVertexPointer) {
  S2DFloatVector mine[2];
  MemoryFile stream;
  Parameter source = Sample();
  ASSERT_EQ(source.Write(&stream), 0u);
  Bytes bytes = stream.Contents();
  bytes[84] = 0x5A;  // a non-zero last word is read and dropped
  MemoryFile in(bytes);

  Parameter p;
  // Differs from both the default 1.0 and the source's zoom, so a Read that reset or overwrote it
  // would show.
  p.vZoom = {3.0, 4.0};
  p.pVertices = mine;
  EXPECT_EQ(p.Read(&in), 0u);
  EXPECT_EQ(in.GetPosition(), 88u);
  EXPECT_EQ(p.vZoom.x, 3.0);
  EXPECT_EQ(p.vZoom.y, 4.0);
  EXPECT_EQ(p.pVertices, mine);
  EXPECT_EQ(p.nVertexCount, 3);
  EXPECT_EQ(p.nFlags, source.nFlags);
  EXPECT_EQ(p.vDst.y, -100.5);
  EXPECT_EQ(p.vCenter.x, 50.0);
  EXPECT_EQ(p.xyCross, 45.0);
  EXPECT_EQ(p.paramFilter, -1);
  EXPECT_EQ(p.rgbColorParam, source.rgbColorParam);
}

TEST(SpriteParameter, ShortStreamsReportOne) {
  // Reading 87 bytes fails and leaves the record as it was.
  MemoryFile stream;
  ASSERT_EQ(Sample().Write(&stream), 0u);
  Bytes bytes = stream.Contents();
  bytes.pop_back();
  MemoryFile in(bytes);
  Parameter p;
  EXPECT_EQ(p.Read(&in), 1u);
  // The default 16 survives although the first four bytes held a complete nFlags, so a failed Read
  // must not fill the record in part.
  EXPECT_EQ(p.nFlags, 16u);
  EXPECT_EQ(p.vDst.x, 0.0);
  // Writing into room for 40 bytes fails.
  MemoryFile small;
  small.capacity = 40;
  EXPECT_EQ(Sample().Write(&small), 1u);
}

}  // namespace
}  // namespace MirelGL
