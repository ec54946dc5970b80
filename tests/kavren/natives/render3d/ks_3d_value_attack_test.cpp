// Hostile calls on the 3D value classes: constructors run on receivers of
// other structure classes, and operands past the float range.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavren/natives/natives_test_support.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"

using namespace Kavren;
using kavren_test::ScriptCase;

namespace {

class Attack3D : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x30; }
};

// A constructor called directly on a value of a shorter structure class
// (8-byte Color3D, or the empty Structure for Color3D itself) must refuse
// it: the fresh buffer comes from the receiver's class, too small for the
// record the constructor writes.
TEST_F(Attack3D, ConstructorsRefuseAShorterReceiver) {
  enum Kind { kNumber, kVector, kVector4, kQuaternion, kMatrix3 };
  struct Row {
    const char16_t* cls;
    std::vector<Kind> arguments;
  } rows[] = {
      {u"Vector3D", {kNumber, kNumber, kNumber}},
      {u"Vector3D4", {kNumber, kNumber, kNumber, kNumber}},
      {u"Vector3D4", {kNumber, kNumber, kNumber}},
      {u"Color3D", {kNumber, kNumber}},
      {u"Quaternion", {kNumber, kNumber, kNumber, kNumber}},
      {u"Quaternion", {kQuaternion}},
      {u"Quaternion", {kMatrix3}},
      {u"Matrix3D", std::vector<Kind>(9, kNumber)},
      {u"Matrix3D", {kVector, kVector, kVector}},
      {u"Matrix3D", {kQuaternion}},
      {u"Matrix4D", {kMatrix3, kVector}},
      {u"Matrix4D", {kVector4, kVector4, kVector4, kVector4}},
      {u"Matrix4D", {kVector4}},
  };
  const char16_t* kKindClasses[] = {nullptr, u"Vector3D", u"Vector3D4", u"Quaternion", u"Matrix3D"};
  for (const Row& row : rows) {
    const std::u16string name(row.cls);
    KSClass* cls = vm->FindClass(row.cls);
    ASSERT_NE(cls, nullptr);
    const bool colour = name == u"Color3D";
    KSObject* self = ctx->NewObjectByClassName(colour ? u"Structure" : u"Color3D", colour ? 0 : 1);
    ASSERT_NE(self, nullptr);
    std::vector<KSObject*> args;
    for (Kind k : row.arguments)
      args.push_back(k == kNumber ? ctx->NewInteger(7, 7) : ctx->NewObjectByClassName(kKindClasses[k], 1));
    KSObject* result =
        ctx->CallMethodOfClass(self, cls, u"<init>", args.data(), static_cast<int32_t>(args.size()), 0, nullptr);
    EXPECT_TRUE(ctx->HasException()) << row.arguments.size();
    EXPECT_EQ(kavren_test::PendingMessage(ctx), name + u" の this ポインタが有効ではありません");
    ctx->ClearException();
    ctx->ReleaseObject(result);
    if (!colour) {
      // The receiver keeps its own record.
      const uint8_t* record = StructureRecord(self, 8);
      ASSERT_NE(record, nullptr);
      uint32_t words[2];
      std::memcpy(words, record, sizeof words);
      EXPECT_EQ(words[0], 0xFFFFFFu);
      EXPECT_EQ(words[1], 0u);
    }
    for (KSObject* a : args) ctx->ReleaseObject(a);
    ctx->ReleaseObject(self);
  }
}

}  // namespace
