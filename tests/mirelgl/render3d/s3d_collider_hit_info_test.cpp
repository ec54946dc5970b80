// The hit record: initial values, class words, the candidate filter, the
// chain of enclosing entries, the hit object and reflection; the colour
// values and the physics environment.
#include "common/mirelgl/render3d/s3d_collider_hit_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_color16.h"
#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "system/s_stack_buffer.h"

namespace s3d_collider_hit_info_test {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;

// Fills hit records by hand and checks what their methods return or store, mostly without running
// a scene query. MakeEntry gives an entry identity matrices and scale 1, so a test sets just the
// fields it is about. Records, entries and parent links sit on the stack and refer to each other
// by raw pointer, so they must stay in scope while a record uses them. The tests after the
// ColliderHitInfo group need no record: they compare colour arithmetic and the physics
// environment's floats with literal values.
Entry MakeEntry(uint64_t classes, ZSLObject* owner = nullptr) {
  Entry e{};
  e.maskClasses = classes;
  e.pOwner = owner;
  e.matRotation.SetIdentity();
  e.matInverse.SetIdentity();
  e.fpScale = 1.0f;
  return e;
}

TEST(ColliderHitInfo, StartsWithTheDocumentedValues) {
  S3DColliderHitInfo info;
  EXPECT_EQ(info.fpDistance, 1e30f);
  EXPECT_EQ(info.maskInclude, ~uint64_t{0});
  EXPECT_EQ(info.maskExclude, 0u);
  EXPECT_EQ(info.nUserValue, -1);
  EXPECT_EQ(info.nPrimitive, -1);
  EXPECT_EQ(info.iPrimitive, -1);
  // The default is the record's own address, which is no entry's owner. A null default would match
  // entries that have no owner.
  EXPECT_EQ(info.pSkipOwner, &info);
  EXPECT_EQ(info.rgbVertexColor, 0xFFFFFFu);
  EXPECT_EQ(info.rgbVertexColor2, 0u);
  EXPECT_EQ(info.pHitEntry, nullptr);
  EXPECT_EQ(info.pTriangleBlock, nullptr);
  EXPECT_EQ(info.ppExcludeEntries, nullptr);
  EXPECT_EQ(info.nExcludeEntries, 0u);
  EXPECT_EQ(info.pfnCallback, nullptr);
  EXPECT_EQ(info.pParentChain, nullptr);
  EXPECT_FALSE(info.matObject.Differs(S3DFloatMatrix()));
  EXPECT_EQ(info.sample.rgbNormal, S3DMaterialSample().rgbNormal);
}

TEST(ColliderHitInfo, FilterAppliesItsRulesInOrder) {
  // Used just as two owners with distinct addresses; their contents play no part.
  MSystem::SStackBuffer ownerA, ownerB;
  Entry listed = MakeEntry(1);
  Entry* excluded[] = {&listed};
  struct Case {
    const char* what;
    uint64_t classes;
    uint64_t include;
    uint64_t exclude;
    ZSLObject* owner;
    bool useList;
    bool ignored;
  };
  // An entry must share a bit with include and none with exclude, and exclude wins. Classes 0x3
  // pass include 0x1 but are still skipped because of exclude 0x2.
  const Case cases[] = {
      {"fresh record tests a non-zero word", 1, ~uint64_t{0}, 0, nullptr, false, false},
      {"fresh record tests a spare-bit word", uint64_t{1} << 60, ~uint64_t{0}, 0, nullptr, false, false},
      {"a zero word is skipped", 0, ~uint64_t{0}, 0, nullptr, false, true},
      {"no bit shared with include", 0x2, 0x1, 0, nullptr, false, true},
      {"a bit shared with both words", 0x3, 0x1, 0x2, nullptr, false, true},
      {"a bit shared with exclude only", 0x4, 0x1, 0x4, nullptr, false, true},
      {"the skipped owner", 0x1, ~uint64_t{0}, 0, &ownerA, false, true},
      {"another owner", 0x1, ~uint64_t{0}, 0, &ownerB, false, false},
  };
  for (const Case& c : cases) {
    S3DColliderHitInfo info;
    info.maskInclude = c.include;
    info.maskExclude = c.exclude;
    // The other cases keep the default skip owner, so their null owner is not taken for a match.
    if (c.owner == &ownerA || c.owner == &ownerB) info.pSkipOwner = &ownerA;
    const Entry e = MakeEntry(c.classes, c.owner);
    EXPECT_EQ(info.IsIgnoredEntry(&e), c.ignored) << c.what;
  }
  S3DColliderHitInfo info;
  EXPECT_FALSE(info.IsIgnoredEntry(&listed)) << "count 0 with a null list reads nothing";
  info.ppExcludeEntries = excluded;
  info.nExcludeEntries = 1;
  EXPECT_TRUE(info.IsIgnoredEntry(&listed));
  const Entry other = MakeEntry(1);
  EXPECT_FALSE(info.IsIgnoredEntry(&other));
  // Only the first count elements are read.
  Entry* two[] = {&const_cast<Entry&>(other), &listed};
  info.ppExcludeEntries = two;
  EXPECT_FALSE(info.IsIgnoredEntry(&listed));
}

TEST(ColliderHitInfo, ClassWordAccessorsKeepTheirWidths) {
  S3DColliderHitInfo info;
  info.maskExclude = 3;
  // The second argument names the bits to clear before the first is added: 3 with the bits of 7
  // cleared is 0, and 5 is then set.
  info.SetIgnoreSceneClasses(5, 7);
  EXPECT_EQ(info.GetIgnoreSceneClasses(), 5u);
  info.maskExclude = 2;
  // With nothing to clear, the old bit stays: 2 | 1 = 3.
  info.SetIgnoreSceneClasses(1, 0);
  EXPECT_EQ(info.GetIgnoreSceneClasses(), 3u);
  info.maskExclude = (uint64_t{1} << 63) | 0x15;
  // Clearing reaches the low 22 bits alone, so bit 63 survives while 0x15 gives way to 0x8.
  // 0x400000 is bit 22 and is dropped.
  info.SetIgnoreSceneClasses(0x400000u | 0x8, 0xFFFFFFFFu);
  EXPECT_EQ(info.maskExclude, (uint64_t{1} << 63) | 0x8) << "bits above 21 of the arguments count for nothing";

  // Only the low 22 bits of the argument land, in bits 22-43.
  info.maskExclude = 0x5 | (uint64_t{1} << 50) | (uint64_t{1} << 30);
  // Argument bit 0 lands in bit 22; argument bit 22 would land in bit 44 and is dropped. Old bit
  // 30 lies in the replaced range and goes, while 0x5 and bit 50 lie outside it and stay.
  info.SetIgnoreUserClasses(1u | (1u << 22));
  EXPECT_EQ(info.maskExclude, 0x5 | (uint64_t{1} << 50) | (uint64_t{1} << 22));
  // The getter does not mask: bits 44-53 come back too.
  info.maskExclude = (uint64_t{1} << 22) | (uint64_t{1} << 53) | (uint64_t{1} << 44);
  // The word is shifted down by 22 and cut to 32 bits: bit 22 becomes 0, bit 44 becomes 22 and bit
  // 53 becomes 31.
  EXPECT_EQ(info.GetIgnoreUserClasses(), 1u | (1u << 31) | (1u << 22));

  info.maskInclude = 0;
  // Unlike the ignore setter, this one takes all 32 bits, so argument bit 31 reaches bit 53.
  info.SetHitUserClasses(1u | (1u << 31));
  EXPECT_EQ(info.maskInclude, (uint64_t{1} << 22) | (uint64_t{1} << 53));
  EXPECT_EQ(info.GetHitUserClasses(), 1u | (1u << 31));
  info.maskInclude = ~uint64_t{0};
  info.SetHitUserClasses(0);
  // Writing 0 clears bits 22 to 53 and leaves the scene classes below and the ten bits above.
  EXPECT_EQ(info.maskInclude, kSceneClassMask | (uint64_t{0x3FF} << 54));
  info.SetHitSceneClasses(0xFFFFFFFFu);
  EXPECT_EQ(info.GetHitSceneClasses(), 0x3FFFFFu);
  info.SetHitSceneClasses(0x2);
  EXPECT_EQ(info.maskInclude, 0x2 | (uint64_t{0x3FF} << 54));
}

TEST(ColliderHitInfo, ChainQueriesTestTheEntryThenInnermostOutward) {
  MSystem::SStackBuffer ownerObject;
  S3DMaterial material;
  S3DColliderHitInfo info;
  EXPECT_EQ(info.FindUserClasses(nullptr, 0x41), 0u);
  EXPECT_EQ(info.FindClasses(nullptr, ~uint64_t{0}), 0u);
  EXPECT_EQ(info.FindOwnerOfClass(nullptr, &ZSLObject::m_RuntimeClass), nullptr);

  const Entry class6 = MakeEntry(uint64_t{1} << (22 + 6));
  // User class 6 is stored in bit 28 and comes back as 1 << 6. The result holds the shared bits,
  // not the whole question 0x41.
  EXPECT_EQ(info.FindUserClasses(&class6, 0x41), 0x40u);
  EXPECT_EQ(info.FindUserClasses(&class6, 0x1), 0u);

  // Chain: innermost link with a null entry (skipped), then class 0 owned
  // by a stack buffer, then classes 0 and 6 owned by a material.
  Entry inner = MakeEntry(uint64_t{1} << 22, &ownerObject);
  Entry outer = MakeEntry((uint64_t{1} << 22) | (uint64_t{1} << 28) | 0x5, &material);
  S3DColliderHitInfo::ParentLink linkOuter(&outer), linkInner(&inner), linkNull(nullptr);
  // Links are pushed from the outermost inward, so the last one pushed is the innermost and is
  // asked first.
  info.PushEnclosingEntry(linkOuter);
  info.PushEnclosingEntry(linkInner);
  info.PushEnclosingEntry(linkNull);
  const Entry plain = MakeEntry(0x1);
  // The search stops at the first entry with a match and does not merge: outer carries both
  // classes, yet the answer is 0x1 from inner.
  EXPECT_EQ(info.FindUserClasses(&plain, 0x41), 0x1u) << "the innermost carrying entry answers";
  EXPECT_EQ(info.FindUserClasses(nullptr, 0x40), 0x40u);
  EXPECT_EQ(info.FindUserClasses(&class6, 0x41), 0x40u) << "the entry itself comes first";
  // Neither plain nor inner has bit 2, so the answer comes from outer's 0x5.
  EXPECT_EQ(info.FindClasses(&plain, 0x4), 0x4u);
  EXPECT_EQ(info.FindClasses(&plain, 0x1), 0x1u);
  EXPECT_EQ(info.FindOwnerOfClass(&plain, &S3DMaterial::m_RuntimeClass), &material);
  // The nearest owner that passes for the class answers. The stack buffer passes for SObject but
  // not for S3DMaterial, so the line above had to go on to outer.
  EXPECT_EQ(info.FindOwnerOfClass(&plain, &MSystem::SObject::m_RuntimeClass), &ownerObject);

  S3DColliderHitInfo::EntryCursor cursor(info);
  std::vector<Entry*> walked;
  while (cursor.HasMore()) walked.push_back(cursor.Next());
  EXPECT_EQ(walked, (std::vector<Entry*>{nullptr, &inner, &outer}));
  EXPECT_EQ(cursor.Next(), nullptr);

  // A copy starts with an empty chain and keeps the rest.
  info.maskExclude = 0x77;
  S3DColliderHitInfo copy(info);
  EXPECT_EQ(copy.pParentChain, nullptr);
  EXPECT_EQ(copy.maskExclude, 0x77u);
  // The pointer is copied as it stands, so the copy's skip owner is the address of the first
  // record, not its own.
  EXPECT_EQ(copy.pSkipOwner, &info);
  EXPECT_EQ(copy.FindUserClasses(&plain, 0x41), 0u);

  // Links come off in the reverse order of the pushes, each being the head of the chain when it is
  // popped.
  info.PopEnclosingEntry(linkNull);
  info.PopEnclosingEntry(linkInner);
  EXPECT_EQ(info.pParentChain, &linkOuter);
  info.PopEnclosingEntry(linkOuter);
  EXPECT_EQ(info.pParentChain, nullptr);
}

// Keeps what a callback call received. The two vectors are stored by value, since the callback
// gets pointers to them.
struct CallbackLog {
  S3DColliderHitInfo* info = nullptr;
  S3DFloatVector first, second;
  Entry* entry = nullptr;
  int32_t value = -1;
};

int32_t LogCallback(S3DColliderHitInfo* info, const S3DFloatVector* first, const S3DFloatVector* second, Entry* entry,
                    int32_t value) {
  auto* log = static_cast<CallbackLog*>(info->pCallbackContext);
  *log = CallbackLog{info, *first, *second, entry, value};
  // Any value other than 0 would do: 0 is also the result when no callback is set, so 7 shows that
  // the return value is passed through.
  return 7;
}

TEST(ColliderHitInfo, CandidateCallbackGetsTheRecordAndArguments) {
  S3DColliderHitInfo info;
  const S3DFloatVector a{1, 2, 3}, b{4, 5, 6};
  Entry e = MakeEntry(1);
  EXPECT_EQ(info.CallCandidateCallback(&a, &b, &e, 9), 0);
  CallbackLog log;
  info.pfnCallback = LogCallback;
  info.pCallbackContext = &log;
  EXPECT_EQ(info.CallCandidateCallback(&a, &b, &e, 9), 7);
  EXPECT_EQ(log.info, &info);
  EXPECT_EQ(log.first.y, 2.0f);
  EXPECT_EQ(log.second.z, 6.0f);
  EXPECT_EQ(log.entry, &e);
  EXPECT_EQ(log.value, 9);
}

TEST(ColliderHitInfo, GetHitEntryPrefersTheSecondEntry) {
  S3DColliderHitInfo info;
  Entry a = MakeEntry(1), b = MakeEntry(1);
  EXPECT_EQ(info.GetHitEntry(), nullptr);
  info.pHitEntry = &a;
  EXPECT_EQ(info.GetHitEntry(), &a);
  info.pHitSubEntry = &b;
  EXPECT_EQ(info.GetHitEntry(), &b);
}

TEST(ColliderHitInfo, HitObjectComposesEntryTransformsOutward) {
  MSystem::SStackBuffer innerOwner, outerOwner;
  // Inner: a quarter turn about z, then moved by (1, 0, 0).
  Entry inner = MakeEntry(1, &innerOwner);
  // Elements are given row by row, so this matrix takes (1, 0, 0) to (0, 1, 0).
  inner.matRotation = S3DFloatMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1);
  inner.vPosition = S3DVector{1, 0, 0};
  inner.nUserValue = 3;
  // Outer: scaled by 2, moved by (0, 5, 0).
  Entry outer = MakeEntry(1, &outerOwner);
  outer.matRotation = S3DFloatMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2);
  outer.vPosition = S3DVector{0, 5, 0};
  outer.nUserValue = 8;
  S3DColliderHitInfo info;
  S3DColliderHitInfo::ParentLink link(&outer);
  info.PushEnclosingEntry(link);
  S3DColliderHitObject object;
  S3DColliderHitInfo::SetHitObject(object, info, &inner);
  // A point p of the inner entry lands at 2 (R p + (1, 0, 0)) + (0, 5, 0).
  const S3DFloatVector p{1, 0, 0};
  // Traced: R p = (0, 1, 0), moved to (1, 1, 0), scaled to (2, 2, 0), moved to (2, 7, 0).
  const S3DFloatVector q = object.matRotation * p + object.vTranslation;
  EXPECT_FLOAT_EQ(q.x, 2.0f);
  EXPECT_FLOAT_EQ(q.y, 7.0f);
  EXPECT_FLOAT_EQ(q.z, 0.0f);
  // Owner, user value and entry come from the outermost entry, although the call was given inner.
  EXPECT_EQ(object.pOwner, &outerOwner);
  EXPECT_EQ(object.nUserValue, 8);
  EXPECT_EQ(object.pEntry, &outer);

  // An entry whose primitive carries a transformation uses that one.
  S3DRenderBuffer::TransformRecord record{};
  record.matrix.SetIdentity();
  record.offset = S3DVector{0, 0, 4};
  S3DRenderBuffer::RenderEntry primitive{};
  primitive.pTransform = &record;
  Entry drawn = MakeEntry(1);
  drawn.pPrimitive = &primitive;
  // A decoy: if the entry's own position were used or added, x would be 100 and z at least 100.
  drawn.vPosition = S3DVector{100, 100, 100};
  S3DColliderHitInfo plain;
  S3DColliderHitInfo::SetHitObject(object, plain, &drawn);
  EXPECT_EQ(object.vTranslation.z, 4.0f);
  EXPECT_EQ(object.vTranslation.x, 0.0f);
}

TEST(ColliderHitInfo, ReflectionMirrorsAboutTheNormal) {
  const float k = static_cast<float>(1.0 / std::sqrt(2.0));
  const S3DFloatVector r = S3DColliderHitInfo::Reflect(S3DFloatVector{k, -k, 0}, S3DFloatVector{0, 1, 0});
  // Exact comparison works here: the dot product is -k, and -k + 2k gives k without rounding.
  EXPECT_EQ(r.x, k);
  EXPECT_EQ(r.y, k);
  EXPECT_EQ(r.z, 0.0f);
  const S3DFloatVector head = S3DColliderHitInfo::Reflect(S3DFloatVector{0, 0, -1}, S3DFloatVector{0, 0, 1});
  EXPECT_EQ(head.z, 1.0f);
}

TEST(ColourValues, SaturationClampsToTheNearestBound) {
  struct Case {
    int32_t in;
    int16_t shortOut;
    uint8_t byteOut;
  };
  const Case cases[] = {{32767, 32767, 255}, {40000, 32767, 255},    {-40000, -32768, 0}, {-32768, -32768, 0},
                        {255, 255, 255},     {-1, -1, 0},            {0, 0, 0},           {256, 256, 255},
                        {INT32_MAX, 32767, 255}, {INT32_MIN, -32768, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SaturateShort(c.in), c.shortOut) << c.in;
    EXPECT_EQ(SaturateByte(c.in), c.byteOut) << c.in;
  }
}

TEST(ColourValues, Color16ScalesInFixedPoint) {
  struct Case {
    int16_t channel;
    double factor;
    int16_t out;
  };
  // The factor is limited to -1..1 and turned into 128ths, the product keeps 16 bits, and an
  // arithmetic shift by 7 follows. So 255 x 64 >> 7 = 127, but 255 x -64 >> 7 = -128, rounding
  // down. For 300 x 128 = 38400 the product wraps to -27136, and >> 7 gives -212.
  const Case cases[] = {
      {255, 0.5, 127},   {255, -0.5, -128}, {255, 2.0, 255},  {255, 1.0, 255},  {300, 1.0, -212},
      {255, -3.0, -255}, {100, NAN, 0},     {2, 0.25, 0},     {200, 0.75, 150},
      // 1/256 x 128 = 0.5 rounds to even 0; 3/256 x 128 = 1.5 rounds to 2.
      {128, 1.0 / 256, 0}, {128, 3.0 / 256, 2},
  };
  for (const Case& c : cases) {
    S3DColor16 colour;
    colour.c[0] = colour.c[3] = c.channel;
    const S3DColor16 scaled = colour * c.factor;
    EXPECT_EQ(scaled.c[0], c.out) << c.channel << " x " << c.factor;
    EXPECT_EQ(scaled.c[3], c.out);
  }
  S3DColor16 pixel(0x80FF1001u);
  // Channel 0 is the lowest byte of the pixel and channel 3 the highest.
  EXPECT_EQ(pixel.c[0], 0x01);
  EXPECT_EQ(pixel.c[1], 0x10);
  EXPECT_EQ(pixel.c[2], 0xFF);
  EXPECT_EQ(pixel.c[3], 0x80);
  EXPECT_EQ(pixel.ToPixel(), 0x80FF1001u);
  S3DColor16 m = pixel;
  // 64 stands for one half: 255 x 64 = 16320, and >> 7 gives 127.
  m *= 64;
  m.ShiftRight7();
  EXPECT_EQ(m.c[2], 127);
  EXPECT_EQ(m.c[3], 64);
  S3DColor16 big;
  big.c[0] = 30000;
  big.c[1] = -30000;
  big.c[2] = 200;
  big.c[3] = -5;
  // Sums saturate to 16 bits, unlike the products below, which wrap.
  const S3DColor16 sum = big + big;
  EXPECT_EQ(sum.c[0], 32767);
  EXPECT_EQ(sum.c[1], -32768);
  EXPECT_EQ(sum.ToPixel(), 0x00FF00FFu) << "bytes clamp to 0..255";
  big += big;
  EXPECT_EQ(big.c[2], 400);
  S3DColor16 wrap;
  wrap.c[0] = 300;
  wrap *= 128;
  EXPECT_EQ(wrap.c[0], -27136) << "products keep their low 16 bits";
}

TEST(ColourValues, FloatColorConvertsInSinglePrecision) {
  const S3DFloatColor red(0x80FF0000u);
  EXPECT_EQ(red.r, 1.0f);
  EXPECT_EQ(red.g, 0.0f);
  EXPECT_EQ(red.b, 0.0f);
  // Written as a product with the reciprocal because 128 / 255 may differ in the last bit, and the
  // comparison is exact.
  EXPECT_EQ(red.a, 128.0f * (1.0f / 255.0f));
  // 0.5 x 255 = 127.5 rounds to 128, which is 0x80.
  EXPECT_EQ(S3DFloatColor(0.5f, 0.5f, 0.5f, 1.0f).ToPixel(), 0xFF808080u);
  // NaN and negative channels become 0, and 7 is limited to 255.
  EXPECT_EQ(S3DFloatColor(NAN, -1.0f, 7.0f, 0.0f).ToPixel(), 0x000000FFu);
  S3DFloatColor c;
  EXPECT_EQ(c.a, 1.0f);
  c.SetPixel(0x01020304u);
  EXPECT_EQ(c.ToPixel(), 0x01020304u);
  // The multiplication puts v into all four bytes, so each channel is checked for a lossless round
  // trip over its whole range.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(S3DFloatColor(v * 0x01010101u).ToPixel(), v * 0x01010101u);
}

TEST(PhysicsEnvironment, DefaultsAndCopy) {
  const S3DPhysicsScene::Environment e;
  const float expected[8] = {0.0f, 9.8f, 0.0f, 0.0f, 0.0f, 0.0f, 0.01f, 0.5f};
  // The floats are copied out and compared by position, which needs eight of them without padding.
  static_assert(sizeof(S3DPhysicsScene::Environment) == 8 * sizeof(float));
  float got[8];
  std::memcpy(got, &e, sizeof(got));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], expected[i]) << i;
  S3DPhysicsScene::Environment changed;
  changed.fpResistance = 2.0f;
  const S3DPhysicsScene::Environment copy = changed;
  EXPECT_EQ(copy.fpResistance, 2.0f);
  EXPECT_EQ(copy.fpAccelerationY, 9.8f);
}

}  // namespace
