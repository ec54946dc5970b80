// Script values: conversions of primitive and object values, the counted
// object reference, and the File constants built at start-up.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "vantor/vantor_file_constants.h"
#include "vantor/vantor_type.h"


namespace vantor_value_test {
using Vantor::LObject;
using Vantor::LString;
using Vantor::LType;
using Vantor::LValue;

// Counts its destructions and Dispose calls; converts to 42.
class Counted : public LObject {
 public:
  explicit Counted(int* disposed, int* destroyed) : m_disposed(disposed), m_destroyed(destroyed) {}
  ~Counted() override { ++*m_destroyed; }
  void Dispose() override { ++*m_disposed; }
  bool AsInteger(int64_t& value) override {
    value = 42;
    return true;
  }
  bool AsDouble(double& value) override {
    value = 4.5;
    return true;
  }
  bool AsString(LString& text) override {
    text = u"counted";
    return true;
  }
  int* m_disposed;
  int* m_destroyed;
};

LValue Double(double d) { return LValue(Vantor::typeDouble, std::bit_cast<uint64_t>(d)); }


TEST(VantorValue, PrimitiveConversions) {
  struct Case {
    LValue value;
    bool boolean;
    int64_t integer;
    double number;
    std::u16string text;
  } cases[] = {
      {LValue(Vantor::typeBoolean, 1), true, 1, 1.0, u"1"},
      {LValue(Vantor::typeBoolean, 0x100), false, 0, 0.0, u"0"},
      {LValue(Vantor::typeInt32, uint64_t(-7)), true, -7, -7.0, u"-7"},
      {LValue(Vantor::typeUint64, uint64_t(1) << 63), true, INT64_MIN, -9223372036854775808.0, u"-9223372036854775808"},
      {LValue(Vantor::typeInt64, 0), false, 0, 0.0, u"0"},
      {Double(-3.75), true, -3, -3.75, u"-3.75"},
      {Double(1e300), true, INT64_MIN, 1e300, LString().NumberOf(1e300)},
      {Double(0.0), false, 0, 0.0, LString().NumberOf(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.value.m_type.m_code << " slot " << c.value.m_slot);
    EXPECT_EQ(c.value.AsBoolean(), c.boolean);
    EXPECT_EQ(c.value.AsInteger(), c.integer);
    EXPECT_EQ(c.value.AsDouble(99.0), c.number);
    LString text;
    c.value.AsString(text);
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(c.value.IsNullObject());
  }
}

TEST(VantorValue, NaNAndHugeFloatingValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(Double(nan).AsBoolean());
  EXPECT_EQ(Double(nan).AsInteger(), INT64_MIN);
  EXPECT_EQ(Double(-1e300).AsInteger(), INT64_MIN);
  EXPECT_EQ(Double(std::numeric_limits<double>::infinity()).AsInteger(), INT64_MIN);
  EXPECT_TRUE(std::isnan(Double(nan).AsDouble()));
}

TEST(VantorValue, NullObjectValue) {
  LValue null;
  EXPECT_EQ(null.m_type.m_code, Vantor::typeObject);
  EXPECT_EQ(null.m_type.m_class, nullptr);
  EXPECT_TRUE(null.IsNullObject());
  EXPECT_FALSE(null.AsBoolean());
  EXPECT_EQ(null.AsInteger(), 0);
  EXPECT_EQ(null.AsDouble(2.5), 2.5);
  LString text(u"old");
  null.AsString(text);
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(LValue(static_cast<LObject*>(nullptr)).IsNullObject());
}

TEST(VantorValue, ObjectValuesHoldOneReference) {
  int disposed = 0, destroyed = 0;
  {
    LValue value(new Counted(&disposed, &destroyed));
    ASSERT_TRUE(value.m_object);
    EXPECT_EQ(value.m_slot, reinterpret_cast<uintptr_t>(value.m_object.Ptr()));
    EXPECT_FALSE(value.IsNullObject());
    EXPECT_TRUE(value.AsBoolean());
    EXPECT_EQ(value.AsInteger(), 42);
    EXPECT_EQ(value.AsDouble(), 4.5);
    LString text;
    value.AsString(text);
    EXPECT_EQ(text, u"counted");

    LValue copy(value);
    EXPECT_EQ(value.m_object->m_refCount.load(), 2);
    LValue assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(value.m_object->m_refCount.load(), 3);
    copy = LValue();
    EXPECT_EQ(value.m_object->m_refCount.load(), 2);
  }
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(VantorValue, PlainObjectConverts) {
  LValue value(new LObject);
  EXPECT_TRUE(value.AsBoolean());
  EXPECT_EQ(value.AsInteger(), 0);
  EXPECT_EQ(value.AsDouble(7.0), 7.0);
  LString text(u"old");
  value.AsString(text);
  EXPECT_EQ(text, u"");
}

TEST(VantorType, ConstructorsAndConstCopy) {
  auto alias = std::make_shared<LType::Alias>(u"Shapes.Id");
  LType t(Vantor::typeInt32, 0x1, alias);
  EXPECT_EQ(t.m_class, nullptr);
  EXPECT_EQ(t.GetComment(), nullptr);
  LType c(t, 1);
  EXPECT_EQ(c.m_modifiers, 0x401u);
  EXPECT_EQ(c.GetAlias(), alias);
  EXPECT_EQ(alias.use_count(), 3);
  EXPECT_EQ(LType(t, 0x103).m_modifiers, 0xC01u);  // only the low byte counts
  c.SetAlias(nullptr);
  EXPECT_EQ(alias.use_count(), 2);
  LType object;
  EXPECT_EQ(object.m_code, Vantor::typeObject);
  EXPECT_EQ(object.m_modifiers, 0u);
}

TEST(VantorType, SizesAndAlignmentsOfTheCodes) {
  const int32_t bytes[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
  for (int32_t code = 0; code <= 10; ++code) {
    EXPECT_EQ(LType(code).GetDataBytes(), bytes[code]) << code;
    EXPECT_EQ(LType(code).GetAlignBytes(), bytes[code]) << code;
  }
  for (int32_t code = 11; code <= 22; ++code) EXPECT_EQ(LType(code).GetDataBytes(), 8) << code;
  EXPECT_EQ(LType(23).GetDataBytes(), 0);
  EXPECT_EQ(LType(-1).GetDataBytes(), 0);
}

TEST(VantorFileConstants, FortyLongValuesInTheirOrder) {
  for (int i = 0; i < Vantor::kFileConstantCount; ++i) {
    EXPECT_EQ(Vantor::g_fileConstantValues[i].m_type.m_code, Vantor::typeInt64) << i;
    EXPECT_FALSE(Vantor::g_fileConstantValues[i].m_object);
  }
  auto valueOf = [](const char16_t* name) -> int64_t {
    for (int i = 0; i < Vantor::kFileConstantCount; ++i) {
      if (std::u16string(Vantor::g_fileConstantInfo[i].name) == name) return Vantor::g_fileConstantValues[i].AsInteger();
    }
    ADD_FAILURE() << "no constant";
    return -1;
  };
  EXPECT_EQ(valueOf(u"modeCreate"), 0x1A000);
  EXPECT_EQ(valueOf(u"modeCreate"), valueOf(u"modeWrite") | valueOf(u"modeCreateFlag") | valueOf(u"modeCreateDirsFlag"));
  EXPECT_EQ(valueOf(u"modeReadWrite"), 0x3000);
  EXPECT_EQ(valueOf(u"stateHasAttribute"), 1);
  EXPECT_EQ(valueOf(u"attrHidden"), 0x20000);
  EXPECT_EQ(valueOf(u"permissionMask"), 0x1FF);
  EXPECT_EQ(std::u16string(Vantor::g_fileConstantInfo[0].name), u"modeRead");
  EXPECT_EQ(std::u16string(Vantor::g_fileConstantInfo[39].name), u"permissionMask");
  EXPECT_EQ(Vantor::g_fileConstantInfo[20].declaredCode, Vantor::typeUint32);
  // The permission values repeat under both names.
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(Vantor::g_fileConstantValues[7 + i].AsInteger(), Vantor::g_fileConstantValues[27 + i].AsInteger()) << i;
  }
}

}  // namespace vantor_value_test
